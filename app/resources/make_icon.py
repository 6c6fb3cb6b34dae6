#!/usr/bin/env python3
"""Draws the application icon (an orange rounded square with a white "Z" on transparent ground)
and writes it as a Windows .ico file with 16, 32 and 48 pixel images (32-bit BMP entries)."""
import struct
import sys


def pixel(size, x, y):
    # Rounded square, orange, with a white Z drawn as three strokes.
    r = size * 0.22
    m = size * 0.06
    lo, hi = m, size - m
    cx = min(max(x + 0.5, lo + r), hi - r)
    cy = min(max(y + 0.5, lo + r), hi - r)
    if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    t = size * 0.12
    a, b = size * 0.28, size * 0.72
    u, v = x + 0.5, y + 0.5
    top = a <= u <= b and a <= v <= a + t
    bottom = a <= u <= b and b - t <= v <= b
    # diagonal from top right to bottom left
    diag = a <= v <= b and abs((u - a) - (b - v)) <= t * 0.75
    if top or bottom or diag:
        return (255, 255, 255, 255)
    return (0x2a, 0x8c, 0xf5, 255)  # B, G, R: orange


def image(size):
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up
        rows.append(b"".join(bytes(pixel(size, x, y)) for x in range(size)))
    xor = b"".join(rows)
    mask_row = ((size + 31) // 32) * 4
    andmask = b"\0" * (mask_row * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(andmask), 0, 0, 0, 0)
    return header + xor + andmask


def main(path):
    sizes = [16, 32, 48]
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
