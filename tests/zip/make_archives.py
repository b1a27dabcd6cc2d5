#!/usr/bin/env python3
"""Makes the test archives with real tools (Info-ZIP zip, 7z, bsdtar, Python's zipfile) and
a manifest of what each must unpack to. Usage: make_archives.py OUTDIR"""
import binascii
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

OUT = os.path.abspath(sys.argv[1])
HERE = os.path.dirname(os.path.abspath(__file__))
MTIME = 1614834368  # 2021-03-04 05:06:08 UTC, even seconds so DOS times hold it exactly


def run(args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def make_basic(root):
    write(f"{root}/readme.txt", b"Quorvane client package\r\n" * 40)
    write(f"{root}/bin/run.sh", b"#!/bin/sh\necho run\n", 0o755)
    # Larger than the reader's buffers, incompressible and very compressible.
    write(f"{root}/data/random.bin", os.urandom(3 * 1024 * 1024 + 17))
    write(f"{root}/data/zeros.bin", bytes(5 * 1024 * 1024))
    write(f"{root}/empty.txt", b"")
    write(f"{root}/docs/中文 名字.txt", "客户端说明\n".encode("utf-8") * 10)
    write(f"{root}/deep/a/b/c/d/e.txt", b"deep\n")
    os.makedirs(f"{root}/empty_dir", exist_ok=True)
    set_times(root)


def set_times(root):
    for dirpath, dirs, files in os.walk(root):
        for name in files:
            p = os.path.join(dirpath, name)
            if not os.path.islink(p):
                os.utime(p, (MTIME, MTIME))


def manifest(root, name, links_as_files=False):
    """Lines: D <tab> path | F <tab> path <tab> size <tab> crc32 <tab> exec <tab> mtime."""
    lines = []
    for dirpath, dirs, files in os.walk(root):
        for d in sorted(dirs):
            p = os.path.join(dirpath, d)
            rel = os.path.relpath(p, root)
            if os.path.islink(p):
                target = os.readlink(p).encode()
                lines.append(f"F\t{rel}\t{len(target)}\t{zlib.crc32(target):08x}\t0\t-")
            else:
                lines.append(f"D\t{rel}")
        for f in sorted(files):
            p = os.path.join(dirpath, f)
            rel = os.path.relpath(p, root)
            if os.path.islink(p):
                target = os.readlink(p).encode()
                lines.append(f"F\t{rel}\t{len(target)}\t{zlib.crc32(target):08x}\t0\t-")
                continue
            data = open(p, "rb").read()
            ex = 1 if os.stat(p).st_mode & 0o111 else 0
            lines.append(f"F\t{rel}\t{len(data)}\t{zlib.crc32(data):08x}\t{ex}\t{int(os.stat(p).st_mtime)}")
    with open(os.path.join(OUT, name), "w", encoding="utf-8") as f:
        f.write("\n".join(sorted(lines)) + "\n")


def python_zip64(root, out):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for dirpath, dirs, files in os.walk(root):
            for d in dirs:
                z.write(os.path.join(dirpath, d), os.path.relpath(os.path.join(dirpath, d), root))
            for f in files:
                p = os.path.join(dirpath, f)
                info = zipfile.ZipInfo.from_file(p, os.path.relpath(p, root))
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(p, "rb") as src, z.open(info, "w", force_zip64=True) as dst:
                    shutil.copyfileobj(src, dst)


class RawNameInfo(zipfile.ZipInfo):
    """An entry whose name bytes are written as given, without the UTF-8 flag."""

    raw = b""

    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits & ~0x800


def gbk_names(out):
    # As made on Chinese Windows: code page 936, no UTF-8 flag. The second byte of 乗 is 0x5C.
    names = ["中文目录/表格.txt", "数据/乗.txt"]
    with zipfile.ZipFile(out, "w") as z:
        for i, name in enumerate(names):
            info = RawNameInfo(name.replace("/", "\\") if i == 1 else name, (2021, 3, 4, 5, 6, 8))
            info.raw = name.encode("gbk")
            info.create_system = 0
            z.writestr(info, f"gbk {i}\n".encode())
    lines = [f"D\t{d}" for d in ("中文目录", "数据")]
    for i, name in enumerate(names):
        data = f"gbk {i}\n".encode()
        lines.append(f"F\t{name}\t{len(data)}\t{zlib.crc32(data):08x}\t0\t-")
    with open(os.path.join(OUT, "gbk.manifest"), "w", encoding="utf-8") as f:
        f.write("\n".join(sorted(lines)) + "\n")


def many_entries(out, count=70000):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for i in range(count):
            z.writestr(f"m/{i:05d}", bytes([i & 0xFF]))


def big_offset(out):
    """A stored entry of 4 GiB + 16 zero bytes (a hole in a sparse file), then a small entry
    whose header lies beyond 4 GiB: ZIP64 sizes and offsets throughout."""
    big = (1 << 32) + 16
    crc = 0
    chunk = bytes(1 << 24)
    left = big
    while left:
        n = min(left, len(chunk))
        crc = zlib.crc32(chunk[:n] if n < len(chunk) else chunk, crc)
        left -= n
    small = b"beyond four gigabytes\n"
    entries = [(b"big.bin", big, crc, 0), (b"small.txt", len(small), zlib.crc32(small), None)]
    with open(out, "wb") as f:
        central = b""
        for name, size, c, _ in entries:
            offset = f.tell()
            extra = struct.pack("<HHQQ", 1, 16, size, size)
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0, 0x2A64, c,
                                0xFFFFFFFF, 0xFFFFFFFF, len(name), len(extra)) + name + extra)
            if name == b"small.txt":
                f.write(small)
            else:
                f.seek(size, 1)
            cextra = struct.pack("<HHQQQ", 1, 24, size, size, offset)
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 45, 0, 0, 0, 0x2A64, c,
                                   0xFFFFFFFF, 0xFFFFFFFF, len(name), len(cextra), 0, 0, 0,
                                   0o100644 << 16, 0xFFFFFFFF) + name + cextra
        cd_offset = f.tell()
        f.write(central)
        end64 = f.tell()
        f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 2, 2, len(central), cd_offset))
        f.write(struct.pack("<IIQI", 0x07064B50, 0, end64, 1))
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, 0xFFFFFFFF, 0xFFFFFFFF, 0))


def uudecode(source, out):
    data = b""
    with open(source) as f:
        for line in f:
            if line.startswith("begin ") or line.strip() in ("", "`", "end"):
                continue
            data += binascii.a2b_uu(line)
    with open(out, "wb") as f:
        f.write(data)


def streaming_zip64(out):
    """As a streaming writer leaves an archive (libarchive's, for one): every size in ZIP64
    fields and in 8-byte data descriptors without signature, the entries' disk numbers 0xFFFF
    with the 0 in their ZIP64 field, and an end record of nothing but 0xFFFF before a valid
    ZIP64 end record and locator."""
    files = [("stream/", b"", 0), ("stream/deflated.txt", b"written by a streaming writer\n" * 50, 8),
             ("stream/stored.bin", bytes(range(256)) * 3, 0), ("empty.txt", b"", 0)]
    archive, central = b"", b""
    for name, data, method in files:
        raw = name.encode()
        offset = len(archive)
        if method == 8:
            z = zlib.compressobj(6, zlib.DEFLATED, -15)
            packed = z.compress(data) + z.flush()
        else:
            packed = data
        crc = zlib.crc32(data)
        mode = 0o40755 if name.endswith("/") else 0o100644
        archive += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 8, method, 0x28C4, 0x5264, 0,
                               0xFFFFFFFF, 0xFFFFFFFF, len(raw), 32) + raw
        archive += struct.pack("<HHQQQI", 1, 28, 0, 0, offset, 0)
        archive += packed + struct.pack("<IQQ", crc, len(packed), len(data))
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x032D, 45, 8, method, 0x28C4,
                               0x5264, crc, 0xFFFFFFFF, 0xFFFFFFFF, len(raw), 32, 0, 0xFFFF, 0,
                               mode << 16, 0xFFFFFFFF) + raw
        central += struct.pack("<HHQQQI", 1, 28, len(data), len(packed), offset, 0)
    cd_offset = len(archive)
    end64 = cd_offset + len(central)
    archive += central
    archive += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 0x032D, 45, 0, 0, len(files), len(files),
                           len(central), cd_offset)
    archive += struct.pack("<IIQI", 0x07064B50, 0, end64, 1)
    archive += struct.pack("<IHHHHIIH", 0x06054B50, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                           0xFFFFFFFF, 0)
    with open(out, "wb") as f:
        f.write(archive)
    lines = ["D\tstream"]
    for name, data, _ in files:
        if not name.endswith("/"):
            lines.append(f"F\t{name}\t{len(data)}\t{zlib.crc32(data):08x}\t0\t-")
    with open(os.path.join(OUT, "stream_zip64.manifest"), "w", encoding="utf-8") as f:
        f.write("\n".join(sorted(lines)) + "\n")


def main():
    if os.path.isdir(OUT):
        shutil.rmtree(OUT)
    os.makedirs(OUT)
    trees = os.path.join(OUT, "trees")
    basic = os.path.join(trees, "basic")
    make_basic(basic)
    manifest(basic, "basic.manifest")
    for name, args in [
        ("zip_deflate.zip", ["zip", "-q", "-r"]),
        ("zip_store.zip", ["zip", "-q", "-r", "-Z", "store"]),
        ("zip_descriptors.zip", ["zip", "-q", "-r", "-fd"]),
        ("7z_deflate.zip", ["7z", "a", "-tzip", "-bd"]),
        ("7z_store.zip", ["7z", "a", "-tzip", "-bd", "-mx0"]),
        ("bsdtar_deflate.zip", ["bsdtar", "-c", "--format", "zip", "-f"]),
        ("bsdtar_store.zip", ["bsdtar", "-c", "--format", "zip", "--options", "zip:compression=store", "-f"]),
    ]:
        run(args + [os.path.join(OUT, name), "."], cwd=basic)
    # Written to a pipe, Info-ZIP cannot seek back and puts sizes in data descriptors.
    with open(os.path.join(OUT, "zip_stream.zip"), "wb") as f:
        subprocess.run(["zip", "-q", "-r", "-", "."], cwd=basic, check=True, stdout=f)
    python_zip64(basic, os.path.join(OUT, "py_zip64.zip"))

    links = os.path.join(trees, "links")
    write(f"{links}/target.txt", b"the real file\n")
    os.symlink("target.txt", f"{links}/link.txt")
    os.symlink("/etc", f"{links}/outside")
    set_times(links)
    run(["zip", "-q", "-r", "-y", os.path.join(OUT, "zip_symlinks.zip"), "."], cwd=links)
    manifest(links, "links.manifest")

    refused = os.path.join(trees, "refused")
    write(f"{refused}/secret.txt", b"secret data\n" * 10)
    write(f"{refused}/b.txt", b"bzip2 data\n" * 10)
    run(["zip", "-q", "-P", "secret", os.path.join(OUT, "encrypted.zip"), "secret.txt"], cwd=refused)
    run(["zip", "-q", "-Z", "bzip2", os.path.join(OUT, "bzip2.zip"), "b.txt"], cwd=refused)

    small = os.path.join(trees, "small")
    write(f"{small}/one.txt", b"first file, deflated " * 20)
    write(f"{small}/sub/two.txt", b"second")
    set_times(small)
    run(["zip", "-q", "-r", os.path.join(OUT, "small.zip"), "."], cwd=small)
    manifest(small, "small.manifest")

    gbk_names(os.path.join(OUT, "gbk.zip"))
    streaming_zip64(os.path.join(OUT, "stream_zip64.zip"))
    uudecode(os.path.join(HERE, "libarchive", "test_read_format_zip_with_invalid_traditional_eocd.zip.uu"),
             os.path.join(OUT, "libarchive_eocd.zip"))
    with open(os.path.join(OUT, "libarchive_eocd.manifest"), "w") as f:
        f.write("F\ttest1.txt\t0\t00000000\t0\t-\nF\ttest2.txt\t0\t00000000\t0\t-\n")
    many_entries(os.path.join(OUT, "many.zip"))
    big_offset(os.path.join(OUT, "big_offset.zip"))

    digest = bytes((i * 7) % 251 for i in range(3 * 1024 * 1024 + 5))
    write(os.path.join(OUT, "digest.bin"), digest)
    with open(os.path.join(OUT, "digest.bin.sha256"), "w") as f:
        f.write(hashlib.sha256(digest).hexdigest() + "\n")


main()
