#!/usr/bin/env python3
"""Writes the component library's standard palette files (.pal) into Palette/.

A palette file is the 1032-byte palette block: version 0x0300, count 256, 256 entries of red,
green, blue, flags (4), 4 trailing zero bytes. Entries: 10 below scale, 11..138 the beam levels
(11 the lowest, shown on a dark background), 139 saturation, 140 above scale, 141..147 the named
colours of the 2D and 3D views, 155..164 those of the width-versus-distance plot.
Run it again after changing a colour; the files are committed."""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def rainbow(k):
    anchors = [(0, (96, 0, 112)), (21, (0, 0, 255)), (42, (0, 255, 255)), (63, (0, 200, 0)),
               (84, (255, 255, 0)), (105, (255, 128, 0)), (126, (255, 0, 0))]
    if k >= 127:
        return (255, 255, 255)
    for (l0, c0), (l1, c1) in zip(anchors, anchors[1:]):
        if l0 <= k <= l1:
            f = (1 - math.cos(math.pi * (k - l0) / (l1 - l0))) / 2
            return tuple(int(a + (b - a) * f + 0.5) for a, b in zip(c0, c1))
    return anchors[-1][1]


def ramp(k, top):
    return tuple(int(c * k / 127 + 0.5) for c in top)


def palette(levels, scheme, wire, view3d):
    e = [(0, 0, 0)] * 256
    for k in range(128):
        # A 3D view draws every level as lines or lit faces: its lowest levels stay visible.
        e[11 + k] = levels(k) if not view3d or levels(0) != (0, 0, 0) else levels(16 + k * 111 // 127)
    if not view3d:
        e[11] = (0, 0, 0)  # the lowest level of a 2D palette is the dark background
    grey = scheme == "grey"
    e[10] = (0, 0, 96) if grey else (48, 48, 48)
    e[139] = (255, 48, 0) if grey else (255, 255, 255)
    e[140] = (160, 160, 255) if grey else (192, 192, 192)
    e[141] = (0, 0, 0)          # 2D background
    e[142] = (255, 255, 255)    # 2D text
    e[143] = (0, 255, 0) if grey else (255, 255, 255)  # 2D aperture
    e[144] = (0, 0, 0)          # 3D background
    e[145] = (255, 255, 255)    # 3D text
    e[146] = (0, 0, 0) if wire else (40, 40, 40)       # 3D fill under the lines
    e[147] = (255, 0, 255)      # special 2D marks
    e[155] = (96, 96, 96)       # plot grid
    e[156] = (255, 255, 255)    # grid text
    e[157] = (255, 80, 80)      # X symbols
    e[158] = (255, 150, 150)    # X curve
    e[159] = (80, 160, 255)     # Y symbols
    e[160] = (150, 200, 255)    # Y curve
    e[161] = (255, 255, 0)      # X current point
    e[162] = (0, 255, 255)      # Y current point
    e[163] = (128, 64, 64)      # X excluded
    e[164] = (64, 96, 128)      # Y excluded
    block = struct.pack("<HH", 0x300, 256)
    for r, g, b in e:
        block += bytes((r, g, b, 4))
    return block + b"\0\0\0\0"


FILES = {
    "~Default.pal": (rainbow, "colour", False),
    "Color 2D.pal": (rainbow, "colour", False),
    "Color 3D.pal": (rainbow, "colour", False),
    "Grayscale 2D.pal": (lambda k: ramp(k, (255, 255, 255)), "grey", False),
    "Grayscale 3D Solid.pal": (lambda k: ramp(k, (255, 255, 255)), "grey", False),
    "Grayscale 3D Wire.pal": (lambda k: ramp(k, (255, 255, 255)), "grey", True),
    "Yellow 3D Solid.pal": (lambda k: ramp(k, (255, 255, 0)), "colour", False),
    "Yellow 3D Wire.pal": (lambda k: ramp(k, (255, 255, 0)), "colour", True),
    "Green 3D Solid.pal": (lambda k: ramp(k, (0, 255, 0)), "colour", False),
    "Green 3D Wire.pal": (lambda k: ramp(k, (0, 255, 0)), "colour", True),
}

if __name__ == "__main__":
    out = os.path.join(HERE, "Palette")
    os.makedirs(out, exist_ok=True)
    for name, (levels, scheme, wire) in FILES.items():
        data = palette(levels, scheme, wire, "3D" in name)
        assert len(data) == 1032
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
