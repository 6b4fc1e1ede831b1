#!/usr/bin/env python3
"""Draws the program's logo (512 x 512 RGBA PNG) into assets/logo.png.

The picture: a violet rounded square with a white tablet outline whose screen holds a
boot arrow. Shapes are signed distance fields, so edges come out anti-aliased without
any imaging library; the PNG is written with zlib by hand.
"""
import math
import os
import struct
import sys
import zlib

SIZE = 512


def rounded_box(px, py, cx, cy, hw, hh, r):
    """Signed distance from (px, py) to a rounded rectangle centred at (cx, cy)."""
    qx = abs(px - cx) - hw + r
    qy = abs(py - cy) - hh + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - r


def segment(px, py, ax, ay, bx, by):
    """Distance from (px, py) to the segment a-b."""
    vx, vy = bx - ax, by - ay
    wx, wy = px - ax, py - ay
    t = max(0.0, min(1.0, (wx * vx + wy * vy) / (vx * vx + vy * vy)))
    return math.hypot(wx - t * vx, wy - t * vy)


def coverage(d):
    """Anti-aliased coverage of a shape whose signed distance is d (one pixel ramp)."""
    return max(0.0, min(1.0, 0.5 - d))


def over(dst, src, a):
    """Source-over blend of an RGB colour with coverage a onto an RGBA pixel (straight alpha)."""
    r, g, b, da = dst
    oa = a + da * (1 - a)
    if oa <= 0:
        return (0.0, 0.0, 0.0, 0.0)
    mix = lambda s, d: (s * a + d * da * (1 - a)) / oa
    return (mix(src[0], r), mix(src[1], g), mix(src[2], b), oa)


def pixel(x, y):
    px, py = x + 0.5, y + 0.5
    c = SIZE / 2
    out = (0.0, 0.0, 0.0, 0.0)
    # Background: rounded square, violet at the top fading to a deeper indigo.
    bg = coverage(rounded_box(px, py, c, c, 240, 240, 112))
    if bg > 0:
        t = py / SIZE
        top, bottom = (0x9a, 0x74, 0xff), (0x52, 0x2a, 0xd9)
        col = tuple(top[i] * (1 - t) + bottom[i] * t for i in range(3))
        out = over(out, col, bg)
    # Tablet: a white body outline with a rounded screen cut out.
    body = rounded_box(px, py, c, c + 6, 124, 168, 34)
    screen = rounded_box(px, py, c, c + 6, 100, 144, 14)
    ring = max(body, -screen)
    out = over(out, (255, 255, 255), coverage(ring))
    # Screen glow: a soft lighter disc behind the arrow.
    glow = math.hypot(px - c, py - (c + 6))
    g = max(0.0, 1.0 - glow / 120.0) ** 2 * 0.35
    if g > 0 and screen < 0:
        out = over(out, (255, 255, 255), g)
    # Boot arrow: a thick chevron pointing up with a stem, in white.
    stem = segment(px, py, c, c + 88, c, c - 40) - 17
    left = segment(px, py, c, c - 62, c - 58, c - 4) - 17
    right = segment(px, py, c, c - 62, c + 58, c - 4) - 17
    out = over(out, (255, 255, 255), coverage(min(stem, left, right)))
    # Camera dot above the screen.
    dot = math.hypot(px - c, py - (c + 6 - 156)) - 6
    out = over(out, (0x7c, 0x4d, 0xff), coverage(dot) * (1 if ring < 0 else 0))
    return out


def write_png(path, rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rows)

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "assets", "logo.png")
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            r, g, b, a = pixel(x, y)
            row += [round(r), round(g), round(b), round(a * 255)]
        rows.append(row)
    write_png(path, rows)


if __name__ == "__main__":
    main()
