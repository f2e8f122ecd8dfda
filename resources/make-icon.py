#!/usr/bin/env python3
"""Draws the program's icon, an umbrella on a blue tile, as ombrel-32.png and
ombrel-64.png beside this script. Standard library only, so anyone can
regenerate the committed images: python3 resources/make-icon.py
"""
import math
import os
import struct
import zlib

SAMPLES = 4  # supersampling per axis, for smooth edges


def inside_tile(x, y):
    """A rounded square filling the unit square, corner radius 0.18."""
    r = 0.18
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and 0 <= x <= 1 and 0 <= y <= 1


def inside_canopy(x, y):
    """Upper half of a disc whose lower edge is cut into three scallops."""
    cx, cy, r = 0.5, 0.52, 0.36
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r or y > cy:
        return False
    # Each scallop is a small disc bitten out of the canopy's lower edge.
    w = 2 * r / 3
    for i in range(3):
        sx = cx - r + w * (i + 0.5)
        if (x - sx) ** 2 + (y - cy) ** 2 < (w / 2) ** 2 and y > cy - w / 2 * 0.55:
            return False
    return True


def inside_handle(x, y):
    """A shaft down from the canopy's middle ending in a hook to the left."""
    t = 0.035
    if abs(x - 0.5) <= t and 0.14 <= y <= 0.76:
        return True
    hx, hy, hr = 0.41, 0.76, 0.09
    d = math.hypot(x - hx, y - hy)
    return y >= hy and abs(d - hr) <= t


def pixel(x, y):
    """Colour of one sample point as (r, g, b, a)."""
    if not inside_tile(x, y):
        return (0, 0, 0, 0)
    if inside_canopy(x, y) or inside_handle(x, y):
        return (255, 255, 255, 255)
    # A vertical blue gradient.
    return (int(30 + 40 * y), int(90 + 60 * y), int(200 + 40 * y), 255)


def render(size):
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter type: none
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    r, g, b, a = pixel(x, y)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3]
            if alpha:
                colour = [round(acc[i] / alpha) for i in range(3)]
            else:
                colour = [0, 0, 0]
            row += bytes(colour + [round(alpha / SAMPLES ** 2)])
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, size):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    data = zlib.compress(render(size), 9)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", data))
        f.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for size in (32, 64):
        write_png(os.path.join(here, "ombrel-%d.png" % size), size)
