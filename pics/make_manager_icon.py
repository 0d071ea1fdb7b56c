#!/usr/bin/env python3
"""Draws the application icon pics/manager_icon.ico (our own artwork).

A rounded indigo-to-teal tile with a pale database cylinder and an amber badge carrying a
white pulse line (time series). Every size is drawn from the same vector description with
4 x 4 supersampling; 16 to 64 are stored as 32-bit DIBs, 128 and 256 as PNG, as Windows
icons usually are. Only the Python standard library is used.

    python3 pics/make_manager_icon.py [output.ico]
"""
import math
import struct
import sys
import zlib
from pathlib import Path

SIZES = (16, 24, 32, 48, 64, 128, 256)
PNG_FROM = 128
SAMPLES = 4

TILE_TOP = (30, 58, 138)
TILE_BOTTOM = (14, 116, 144)
BODY_LIGHT = (240, 249, 255)
BODY_SHADE = (186, 214, 236)
TOP_FACE = (255, 255, 255)
RIM = (100, 130, 170)
BADGE = (245, 158, 11)
BADGE_RING = (255, 255, 255)
PULSE = (255, 255, 255)

# Geometry on a 256 x 256 canvas.
TILE = (8.0, 8.0, 248.0, 248.0, 52.0)  # left, top, right, bottom, corner radius
CYL_CX, CYL_RX, CYL_RY = 112.0, 70.0, 24.0
CYL_TOP, CYL_BOTTOM = 62.0, 188.0
BANDS = (104.0, 146.0)
BADGE_C, BADGE_R, BADGE_RING_W = (184.0, 184.0), 46.0, 7.0
PULSE_POINTS = ((154, 188), (169, 188), (177, 166), (189, 206), (199, 180), (214, 180))
PULSE_W = 7.0


def inside_rounded_rect(x, y, rect):
    left, top, right, bottom, radius = rect
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def ellipse_value(x, y, cx, cy):
    return ((x - cx) / CYL_RX) ** 2 + ((y - cy) / CYL_RY) ** 2


def near_ellipse_front(x, y, cy, width):
    """Whether (x, y) lies on the lower (front) half of the cylinder rim at height cy."""
    if y < cy:
        return False
    f = ellipse_value(x, y, CYL_CX, cy)
    gx = 2 * (x - CYL_CX) / CYL_RX ** 2
    gy = 2 * (y - cy) / CYL_RY ** 2
    grad = math.hypot(gx, gy) or 1e-9
    return abs(f - 1) / grad <= width / 2


def distance_to_segment(x, y, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def colour_at(x, y):
    """The colour (r, g, b) or None (transparent) at a point of the 256 canvas."""
    colour = None
    if inside_rounded_rect(x, y, TILE):
        colour = mix(TILE_TOP, TILE_BOTTOM, (y - TILE[1]) / (TILE[3] - TILE[1]))

    # Cylinder: body, bottom cap, top face, rims.
    in_body = abs(x - CYL_CX) <= CYL_RX and CYL_TOP <= y <= CYL_BOTTOM
    in_bottom = ellipse_value(x, y, CYL_CX, CYL_BOTTOM) <= 1
    if in_body or in_bottom:
        t = abs(x - (CYL_CX - CYL_RX * 0.35)) / (CYL_RX * 1.35)
        colour = mix(BODY_LIGHT, BODY_SHADE, min(1.0, t))
        for band in BANDS + (CYL_BOTTOM,):
            if near_ellipse_front(x, y, band, 5.0):
                colour = RIM
    if ellipse_value(x, y, CYL_CX, CYL_TOP) <= 1:
        colour = TOP_FACE
        if ellipse_value(x, y, CYL_CX, CYL_TOP) >= 0.72:
            colour = mix(TOP_FACE, RIM, 0.55)

    # Badge with its white ring and the pulse line.
    d = math.hypot(x - BADGE_C[0], y - BADGE_C[1])
    if d <= BADGE_R + BADGE_RING_W:
        colour = BADGE_RING
    if d <= BADGE_R:
        colour = mix(BADGE, (217, 119, 6), (y - (BADGE_C[1] - BADGE_R)) / (2 * BADGE_R))
        for a, b in zip(PULSE_POINTS, PULSE_POINTS[1:]):
            if distance_to_segment(x, y, a, b) <= PULSE_W / 2:
                colour = PULSE
    return colour


def render(size):
    """Rows of RGBA bytes, top row first."""
    scale = 256.0 / size
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * scale
                    y = (py + (sy + 0.5) / SAMPLES) * scale
                    c = colour_at(x, y)
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        a += 1
            n = SAMPLES * SAMPLES
            if a:
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png_bytes(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib_bytes(size, rows):
    mask_stride = ((size + 31) // 32) * 4
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for px in range(size):
            r, g, b, a = row[4 * px:4 * px + 4]
            pixels += bytes((b, g, r, a))
            if a == 0:
                bits[px // 8] |= 0x80 >> (px % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("manager_icon.ico")
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png_bytes(size, rows) if size >= PNG_FROM else dib_bytes(size, rows)))
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, blob in images:
        dim = 0 if size >= 256 else size
        data += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    data += b"".join(blob for _, blob in images)
    out.write_bytes(data)
    print(f"{out}: {len(images)} images, {len(data)} bytes")


if __name__ == "__main__":
    main()
