"""Writes the demo's example image: a 256x256 RGBA brick pattern whose alpha
fades out towards the corners, as a PNG made with the standard library.

usage: python3 make_example_image.py OUTPUT.png
"""
import math
import struct
import sys
import zlib

SIZE = 256


def brick_pixel(x, y):
    row = y // 32
    shifted = (x + (row % 2) * 32) % 64
    mortar = y % 32 < 3 or shifted < 3
    grain = 0.85 + 0.15 * math.sin(x * 0.37 + y * 0.11) * math.cos(y * 0.23)
    if mortar:
        r, g, b = 190, 185, 175
    else:
        r, g, b = int(160 * grain + 20), int(70 * grain + 10), int(50 * grain + 10)
    dx, dy = x - SIZE / 2, y - SIZE / 2
    a = round(255 * math.exp(-(dx * dx + dy * dy) / (2 * 80.0 * 80.0)))
    return bytes((r, g, b, a))


def png(width, height, pixel):
    rows = b"".join(b"\0" + b"".join(pixel(x, y) for x in range(width)) for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    with open(sys.argv[1], "wb") as f:
        f.write(png(SIZE, SIZE, brick_pixel))
