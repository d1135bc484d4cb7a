#!/usr/bin/env python3
"""Converts 8-bit BMP files (as platform/gdi writes them) to PNG files for looking at them.

    scripts/bmp2png.py [--scale N] FILE.bmp... : writes FILE.png beside each file
No dependencies beyond the standard library.
"""
import struct
import sys
import zlib


def bmp_to_png(path, scale):
    data = open(path, "rb").read()
    if data[:2] != b"BM":
        raise SystemExit(f"{path}: not a BMP file")
    off, = struct.unpack_from("<I", data, 10)
    hsize, w, h, planes, bits = struct.unpack_from("<IiiHH", data, 14)
    if bits != 8:
        raise SystemExit(f"{path}: not an 8-bit BMP")
    colours = struct.unpack_from("<I", data, 46)[0] or 256
    table = [data[14 + hsize + 4 * i:14 + hsize + 4 * i + 3] for i in range(colours)]
    stride = (w + 3) & ~3
    rows = []
    for r in range(abs(h)):
        src = r if h < 0 else abs(h) - 1 - r
        line = data[off + src * stride:off + src * stride + w]
        rgb = b"".join(bytes((table[p][2], table[p][1], table[p][0])) * scale for p in line)
        rows.extend([rgb] * scale)
    raw = b"".join(b"\0" + row for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w * scale, abs(h) * scale, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    out = path[:-4] + ".png" if path.lower().endswith(".bmp") else path + ".png"
    open(out, "wb").write(png)
    return out


def main():
    args = sys.argv[1:]
    scale = 1
    if args[:1] == ["--scale"]:
        scale, args = int(args[1]), args[2:]
    for path in args:
        print(bmp_to_png(path, scale))


if __name__ == "__main__":
    main()
