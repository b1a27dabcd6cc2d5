#!/usr/bin/env python3
"""Prints a raw Windows version resource (VS_VERSIONINFO) as KEY=VALUE lines: the fixed file
and product versions, then every string of its string tables. Usage: version_info.py FILE"""
import struct
import sys


def parse(data, off):
    length, value_len, kind = struct.unpack_from("<HHH", data, off)
    if length < 6 or off + length > len(data):
        raise ValueError("broken node at %d" % off)
    end = off + length
    p = off + 6
    key_end = p
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[p:key_end].decode("utf-16le")
    p = (key_end + 2 + 3) & ~3
    size = value_len * 2 if kind == 1 else value_len  # text values count UTF-16 units
    value = data[p:p + size]
    if kind == 1:
        value = value.decode("utf-16le").rstrip("\0")
    p = (p + size + 3) & ~3
    children = []
    while p + 6 <= end:
        child, p = parse(data, p)
        children.append(child)
        p = (p + 3) & ~3
    return (key, value, children), end


def main():
    data = open(sys.argv[1], "rb").read()
    (key, fixed, children), _ = parse(data, 0)
    if key != "VS_VERSION_INFO":
        sys.exit("not a version resource: %r" % key)
    sig, _, fms, fls, pms, pls = struct.unpack_from("<6I", fixed)
    if sig != 0xFEEF04BD:
        sys.exit("no fixed file information")
    print("FILEVERSION=%d.%d.%d.%d" % (fms >> 16, fms & 0xFFFF, fls >> 16, fls & 0xFFFF))
    print("PRODUCTVERSION=%d.%d.%d.%d" % (pms >> 16, pms & 0xFFFF, pls >> 16, pls & 0xFFFF))
    for name, _, tables in children:
        if name != "StringFileInfo":
            continue
        for table, _, strings in tables:
            print("StringTable=%s" % table)
            for k, v, _ in strings:
                print("%s=%s" % (k, v))


main()
