#!/usr/bin/env python3
"""Draws the application icons into icons/ (standard library only).

A rounded square with a teal gradient and a white clock mark, drawn at every size from the
same geometry (given on a 32-pixel grid and scaled). Coverage is the exact pixel area,
sampled on a fine grid where an edge crosses the pixel, so the small icon's edge pixels are
reproducible.

    make_icons.py            write icons/*.png, icons/icon.icns, icons/icon.ico, then check
    make_icons.py --check    only check the committed icons/32x32.png
"""
import math
import struct
import sys
import zlib
from pathlib import Path

ICONS = Path(__file__).resolve().parents[2] / "icons"

# Geometry on the 32-pixel grid.
MARGIN = 2.0
CORNER_RADIUS = 6.0
CLOCK_CENTRE = (16.0, 16.0)
RING_RADIUS = 8.0
RING_WIDTH = 2.25
HAND_WIDTH = 2.0
HANDS = [((16.0, 16.0), (16.0, 10.5)), ((16.0, 16.0), (20.0, 16.0))]

TOP_LEFT = (0x14, 0xB8, 0xA6)
BOTTOM_RIGHT = (0x0D, 0x94, 0x88)
WHITE = (0xFF, 0xFF, 0xFF)

SAMPLES = 32  # per axis, in pixels an edge crosses


def rounded_square_sdf(x, y, size):
    """Signed distance to the rounded square, in output pixels (negative inside)."""
    s = size / 32.0
    half = (32.0 - 2 * MARGIN) / 2 * s
    r = CORNER_RADIUS * s
    cx = cy = 16.0 * s
    qx = abs(x - cx) - (half - r)
    qy = abs(y - cy) - (half - r)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def segment_distance(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def clock_sdf(x, y, size):
    """Signed distance to the white mark: a ring with two round-capped hands."""
    s = size / 32.0
    gx, gy = x / s, y / s
    ring = abs(math.hypot(gx - CLOCK_CENTRE[0], gy - CLOCK_CENTRE[1]) - RING_RADIUS) - RING_WIDTH / 2
    hands = min(segment_distance(gx, gy, a, b) for a, b in HANDS) - HAND_WIDTH / 2
    return min(ring, hands) * s


def coverage(sdf, px, py, size):
    """Share of pixel (px, py) inside the shape whose signed distance is sdf."""
    centre = sdf(px + 0.5, py + 0.5, size)
    if centre <= -0.75:  # more than half a diagonal inside: the whole pixel is
        return 1.0
    if centre >= 0.75:
        return 0.0
    inside = 0
    step = 1.0 / SAMPLES
    for j in range(SAMPLES):
        for i in range(SAMPLES):
            if sdf(px + (i + 0.5) * step, py + (j + 0.5) * step, size) < 0:
                inside += 1
    return inside / (SAMPLES * SAMPLES)


def draw(size):
    """Straight-alpha RGBA rows, top to bottom."""
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            alpha = coverage(rounded_square_sdf, px, py, size)
            t = (px + py + 1.0) / (2.0 * size)
            base = [a + (b - a) * t for a, b in zip(TOP_LEFT, BOTTOM_RIGHT)]
            mark = coverage(clock_sdf, px, py, size) if alpha > 0 else 0.0
            rgb = [c + (w - c) * mark for c, w in zip(base, WHITE)]
            a8 = round(alpha * 255)
            if a8 == 0:
                rgb = [0, 0, 0]
            row.extend(round(c) for c in rgb)
            row.append(a8)
        rows.append(bytes(row))
    return rows


def png_bytes(rows, size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def read_png_rgba(data):
    """Decodes the 8-bit RGBA, non-interlaced PNGs this script writes."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 6, 0), "not 8-bit RGBA"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    pixels, previous = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, cur = line[0], bytearray(line[1:])
        for i in range(stride):
            left = cur[i - 4] if i >= 4 else 0
            up = previous[i]
            up_left = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                cur[i] = (cur[i] + left) & 0xFF
            elif kind == 2:
                cur[i] = (cur[i] + up) & 0xFF
            elif kind == 3:
                cur[i] = (cur[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else up_left)
                cur[i] = (cur[i] + pred) & 0xFF
        pixels.append(bytes(cur))
        previous = cur
    return width, height, pixels


def icns_bytes(entries):
    body = b"".join(kind + struct.pack(">I", len(png) + 8) + png for kind, png in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def ico_bytes(pngs):
    """An icon file whose images are stored as PNG."""
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = 6 + 16 * len(pngs)
    directory, images = b"", b""
    for size, png in pngs:
        dim = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
        images += png
    return header + directory + images


def check_small_icon(path):
    width, height, rows = read_png_rgba(path.read_bytes())
    alphas = [row[i + 3] for row in rows for i in range(0, len(row), 4)]
    counts = {
        "size": (width, height),
        "opaque": sum(a == 255 for a in alphas),
        "transparent": sum(a == 0 for a in alphas),
        "partial": sum(0 < a < 255 for a in alphas),
        "alpha(0,0)": rows[0][3],
        "alpha(16,16)": rows[16][16 * 4 + 3],
    }
    wanted = {"size": (32, 32), "opaque": 728, "transparent": 252, "partial": 44,
              "alpha(0,0)": 0, "alpha(16,16)": 255}
    for key, value in wanted.items():
        mark = "ok" if counts[key] == value else "WRONG"
        print(f"{path.name} {key}: {counts[key]} (want {value}) {mark}")
    return counts == wanted


def main():
    if "--check" not in sys.argv[1:]:
        ICONS.mkdir(exist_ok=True)
        pngs = {size: png_bytes(draw(size), size) for size in (16, 32, 48, 64, 128, 256)}
        (ICONS / "32x32.png").write_bytes(pngs[32])
        (ICONS / "128x128.png").write_bytes(pngs[128])
        (ICONS / "128x128@2x.png").write_bytes(pngs[256])
        # icp4/icp5: 16 and 32, ic07: 128, ic08 and ic13 (128@2x): 256
        (ICONS / "icon.icns").write_bytes(icns_bytes([
            (b"icp4", pngs[16]), (b"icp5", pngs[32]), (b"ic07", pngs[128]),
            (b"ic08", pngs[256]), (b"ic13", pngs[256])]))
        (ICONS / "icon.ico").write_bytes(ico_bytes([(s, pngs[s]) for s in (16, 32, 48, 64, 128, 256)]))
    return 0 if check_small_icon(ICONS / "32x32.png") else 1


if __name__ == "__main__":
    sys.exit(main())
