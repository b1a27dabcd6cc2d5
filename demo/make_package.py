#!/usr/bin/env python3
"""make_package.py OUT.zip PROGRAM [--name NAME] [--mb N] [--seed S]

Builds the demo client package: the client program at the archive's top (it is unpacked into
<install folder>/Client), a few folders, and about N MB of files that look like a desktop
client's: settings and logs as text, libraries and data that compress partly, and real PNG
pictures of noise. The same seed gives the same archive, byte for byte. Prints the archive's
SHA-256. The package carries no PicCache: that folder belongs to the installed client."""
import argparse
import hashlib
import os
import random
import struct
import sys
import zipfile
import zlib

STAMP = (2024, 6, 1, 8, 0, 0)


def png(rng, w, h):
    # A gradient under noise: valid pictures that deflate about as badly as photos do.
    rows = bytearray()
    noise = rng.randbytes(w * h * 3)
    for y in range(h):
        rows.append(0)
        base = y * w * 3
        for x in range(w):
            i = base + x * 3
            rows += bytes(((x * 255 // w + noise[i] // 4) & 255,
                           (y * 255 // h + noise[i + 1] // 4) & 255,
                           (noise[i + 2] // 2 + 64) & 255))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


def text(rng, words, size):
    out = bytearray()
    while len(out) < size:
        line = b" ".join(rng.choices(words, k=rng.randint(4, 14)))
        out += line + b"\r\n"
    return bytes(out[:size])


def blob(rng, size):
    # Runs of random bytes between repeated tables, like code and assets: deflates to ~60 %.
    out = bytearray()
    table = rng.randbytes(4096)
    while len(out) < size:
        out += rng.randbytes(rng.randint(8192, 65536))
        out += table[: rng.randint(1024, 4096)] * rng.randint(2, 8)
    return bytes(out[:size])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("program", help="the client program to put at the archive's top")
    ap.add_argument("--name", help="its name in the archive (default: its file name)")
    ap.add_argument("--mb", type=float, default=150.0, help="about this many MB of files")
    ap.add_argument("--seed", type=int, default=2024)
    a = ap.parse_args()

    rng = random.Random(a.seed)
    words = [bytes(rng.choices(b"abcdefghijklmnopqrstuvwxyz", k=rng.randint(2, 10))) for _ in range(3000)]
    budget = int(a.mb * 1000 * 1000)
    files = []  # (name, bytes, deflate?)

    def add(name, data, deflate=True):
        files.append((name, data, deflate))

    add("config/client.ini", b"[Client]\r\nEdition=Standard\r\nServer=127.0.0.1\r\nPort=9981\r\n"
        b"[Display]\r\nTheme=blue\r\nLanguage=zh-CN\r\n")
    add("config/servers.xml", b'<?xml version="1.0" encoding="utf-8"?>\r\n<servers>\r\n' +
        b"".join(b'  <server id="%d" host="10.0.%d.%d" port="9981"/>\r\n' % (i, i // 250, i % 250)
                 for i in range(400)) + b"</servers>\r\n")
    add("docs/readme.txt", "Quorvane 标准版客户端 — 演示包\r\n".encode() + text(rng, words, 20000))
    add("docs/许可协议.txt", "演示用许可协议。\r\n".encode() + text(rng, words, 8000))
    add("system/version.txt", b"1.0.0.%d\r\n" % a.seed)
    add("plugins/", b"")  # an empty folder, kept as a folder entry

    used = sum(len(d) for _, d, _ in files)
    parts = [("logs/sample-%03d.log", 0.10, "text"), ("skins/默认/%03d.png", 0.15, "png"),
             ("lib/module%03d.dll", 0.30, "blob"), ("data/table%03d.dat", 0.45, "blob")]
    for pattern, share, kind in parts:
        want = int((budget - used) * share)
        i = 0
        while want > 0:
            if kind == "text":
                data = text(rng, words, min(want, rng.randint(50_000, 400_000)))
            elif kind == "png":
                side = rng.choice((128, 192, 256, 320))
                data = png(rng, side, side)
            else:
                data = blob(rng, min(want, rng.randint(500_000, 6_000_000)))
            # Pictures are compressed already: stored, as packers do.
            add(pattern % i, data, kind != "png")
            want -= len(data)
            i += 1

    with open(a.program, "rb") as f:
        program = f.read()
    name = a.name or os.path.basename(a.program)

    tmp = a.out + ".part"
    with zipfile.ZipFile(tmp, "w") as z:
        def write(arcname, data, deflate, mode):
            info = zipfile.ZipInfo(arcname, STAMP)
            info.create_system = 3
            info.external_attr = mode << 16
            info.compress_type = zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED
            z.writestr(info, data, compresslevel=6 if deflate else None)

        write(name, program, True, 0o100755)
        for arcname, data, deflate in files:
            if arcname.endswith("/"):
                write(arcname, b"", False, 0o40755)
            else:
                write(arcname, data, deflate, 0o100644)
    os.replace(tmp, a.out)

    h = hashlib.sha256()
    with open(a.out, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    print(h.hexdigest())


if __name__ == "__main__":
    sys.exit(main())
