#!/usr/bin/env python3
"""make_scale_package.py OUT.zip COUNT [--seed S]: a package of COUNT entries as `zip -r`
writes a client's tree: the program at the top, folders of 100 small files each (0.2 to 6 KB,
half text that deflates well, half that does not), every folder listed as its own entry.
The same seed gives the same archive. Prints the archive's SHA-256."""
import argparse
import hashlib
import random
import zipfile

STAMP = (2024, 6, 1, 8, 0, 0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("count", type=int)
    ap.add_argument("--seed", type=int, default=24)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    words = [bytes(rng.choices(b"abcdefghijklmnopqrstuvwxyz", k=rng.randint(2, 9))) for _ in range(2000)]

    def entry(name, folder=False):
        info = zipfile.ZipInfo(name, STAMP)
        info.create_system = 3
        info.external_attr = ((0o40755 if folder else 0o100644) << 16) | (0x10 if folder else 0)
        info.compress_type = zipfile.ZIP_STORED if folder else zipfile.ZIP_DEFLATED
        return info

    with zipfile.ZipFile(a.out, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        z.writestr(entry("qvClient"), b"\x7fELF client program\n" * 200)
        left = a.count - 1
        made = set()
        i = 0
        while left > 0:
            folder = f"res/pack{i // 2000:02d}/dir{i // 100:04d}/"
            for part in range(len("res/"), len(folder) + 1):
                prefix = folder[:part]
                if prefix.endswith("/") and prefix not in made and left > 0:
                    made.add(prefix)
                    z.writestr(entry(prefix, True), b"")
                    left -= 1
            if left == 0:
                break
            size = rng.randint(200, 6000)
            if i % 2:
                data = b" ".join(rng.choices(words, k=size // 5))[:size]
            else:
                data = rng.randbytes(size)
            z.writestr(entry(f"{folder}file{i:05d}.dat"), data)
            left -= 1
            i += 1
    h = hashlib.sha256()
    with open(a.out, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    print(h.hexdigest())


main()
