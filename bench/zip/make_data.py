#!/usr/bin/env python3
"""make_data.py small|large DIR: trees for the unpacking benchmark. Files are half text that
compresses about threefold, half random bytes, like a client package of programs and assets."""
import os
import random
import sys

kind, root = sys.argv[1], sys.argv[2]
rng = random.Random(7)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(4000)]


def content(size):
    text = bytearray()
    while len(text) < size // 2:
        text += b" ".join(rng.choices(words, k=64)) + b"\n"
    del text[size // 2:]
    return bytes(text) + os.urandom(size - len(text))


if kind == "small":
    count, total = 5000, 200 * 1024 * 1024
    for i in range(count):
        folder = os.path.join(root, f"dir{i // 100:02d}", f"sub{i % 7}")
        os.makedirs(folder, exist_ok=True)
        size = rng.randint(1, 2 * total // count)
        with open(os.path.join(folder, f"file{i:05d}.dat"), "wb") as f:
            f.write(content(size))
else:
    os.makedirs(root, exist_ok=True)
    for i in range(4):
        with open(os.path.join(root, f"large{i}.bin"), "wb") as f:
            for _ in range(25):
                f.write(content(4 * 1024 * 1024))
