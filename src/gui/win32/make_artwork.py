#!/usr/bin/env python3
"""The Win32 window's pictures, drawn at build time: the program icon (a chip
with an upward arrow on a navy-to-teal tile, twelve images: 16, 32 and 48
pixels at 4 and 8 bits per pixel; 16 to 256 pixels at 24 bits per pixel) and
the 100 x 50 logo (the same chip and "DFU"), a 24-bit uncompressed bitmap.
The same motif as the Qt window's artwork.

Usage: make_artwork.py ICON_OUT LOGO_OUT
"""
import struct
import sys

NAVY = (0x1D, 0x35, 0x57)
TEAL = (0x1F, 0x8A, 0x8A)
CHIP = (0xF2, 0xF4, 0xF7)
PIN = (0xC9, 0xA2, 0x27)
ARROW = (0x2E, 0xA0, 0x5A)
WHITE = (0xFF, 0xFF, 0xFF)
SAMPLES = 3  # per axis, for smooth edges


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def in_round_rect(x, y, left, top, width, height, radius):
    if not (left <= x < left + width and top <= y < top + height):
        return False
    cx = min(max(x, left + radius), left + width - radius)
    cy = min(max(y, top + radius), top + height - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def chip_shapes(ox, oy, side):
    """The chip's shapes, topmost last: (test, colour) pairs."""
    body = side * 0.64
    inset = (side - body) / 2
    left, top = ox + inset, oy + inset
    shapes = []
    pin_len, pin_w = inset * 0.9, body / 10
    pins = []
    for i in range(4):
        along = body * (0.2 + 0.2 * i) - pin_w / 2
        pins += [(left + along, top - pin_len, pin_w, pin_len),
                 (left + along, top + body, pin_w, pin_len),
                 (left - pin_len, top + along, pin_len, pin_w),
                 (left + body, top + along, pin_len, pin_w)]
    shapes.append((lambda x, y: any(a <= x < a + w and b <= y < b + h for a, b, w, h in pins), PIN))
    shapes.append((lambda x, y: in_round_rect(x, y, left, top, body, body, body * 0.08), CHIP))
    cx = left + body / 2
    a_top, a_bottom = top + body * 0.14, top + body * 0.86
    head, shaft = body * 0.36, body * 0.16

    def in_arrow(x, y):
        if a_top + head <= y < a_bottom:
            return abs(x - cx) <= shaft / 2
        if a_top <= y < a_top + head:
            return abs(x - cx) <= (y - a_top) / head * (head + shaft) / 2
        return False

    shapes.append((in_arrow, ARROW))
    return shapes


# "DFU" in a 5 x 7 block font.
GLYPHS = {
    "D": ["1110", "1001", "1001", "1001", "1001", "1001", "1110"],
    "F": ["1111", "1000", "1000", "1110", "1000", "1000", "1000"],
    "U": ["1001", "1001", "1001", "1001", "1001", "1001", "0110"],
}


def text_shape(text, left, top, cell):
    def inside(x, y):
        col, row = int((x - left) // cell), int((y - top) // cell)
        if x < left or y < top or row >= 7:
            return False
        letter, bit = divmod(col, 5)
        if letter >= len(text) or bit >= 4:
            return False
        return GLYPHS[text[letter]][row][bit] == "1"
    return inside


def render(width, height, background, shapes):
    """Rows of (r, g, b, alpha) pixels, top row first; alpha 0..1."""
    rows = []
    n = SAMPLES * SAMPLES
    for py in range(height):
        row = []
        for px in range(width):
            acc, cover = [0.0, 0.0, 0.0], 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x, y = px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES
                    colour = background(x, y)
                    for test, c in shapes:
                        if test(x, y):
                            colour = c
                    if colour is not None:
                        cover += 1
                        for i in range(3):
                            acc[i] += colour[i]
            if cover:
                row.append(tuple(round(v / cover) for v in acc) + (cover / n,))
            else:
                row.append((0, 0, 0, 0.0))
        rows.append(row)
    return rows


def tile(size):
    def background(x, y):
        if not in_round_rect(x, y, 0, 0, size, size, size * 0.18):
            return None
        return mix(NAVY, TEAL, (x + y) / (2 * size))
    return render(size, size, background, chip_shapes(0, 0, size))


def logo():
    w, h = 100, 50

    def background(x, y):
        if in_round_rect(x, y, 0.5, 0.5, w - 1, h - 1, 6):
            return mix(NAVY, TEAL, (x / w + y / h) / 2)
        return WHITE
    shapes = chip_shapes(4, 5, 40) + [(text_shape("DFU", 51, 14, 3.1), WHITE)]
    return render(w, h, background, shapes)


def palette_4bit():
    base = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
            (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
            (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
    return base


def palette_8bit():
    cube = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
    greys = [(v, v, v) for v in range(8, 248, 6)][:40]
    return cube + greys


def nearest(palette, rgb, cache):
    if rgb not in cache:
        cache[rgb] = min(range(len(palette)),
                         key=lambda i: sum((palette[i][k] - rgb[k]) ** 2 for k in range(3)))
    return cache[rgb]


def dib(rows, bits):
    """A BITMAPINFOHEADER, colour table, bottom-up pixels and, for icons, an AND mask."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0, 0, 0)
    table, pixels = b"", bytearray()
    palette = {4: palette_4bit, 8: palette_8bit}.get(bits, lambda: None)()
    if palette:
        colours = palette + [(0, 0, 0)] * ((1 << bits) - len(palette))
        table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in colours)
    cache = {}
    for row in reversed(rows):
        line = bytearray()
        if bits == 24:
            for r, g, b, a in row:
                line += bytes((b, g, r)) if a >= 0.5 else b"\0\0\0"
        else:
            idx = [nearest(palette, p[:3], cache) if p[3] >= 0.5 else 0 for p in row]
            if bits == 8:
                line += bytes(idx)
            else:
                for i in range(0, len(idx), 2):
                    line.append((idx[i] << 4) | (idx[i + 1] if i + 1 < len(idx) else 0))
        line += b"\0" * (-len(line) % 4)
        pixels += line
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray((size + 7) // 8)
        for x, p in enumerate(row):
            if p[3] < 0.5:
                line[x // 8] |= 0x80 >> (x % 8)
        line += b"\0" * (-len(line) % 4)
        mask += line
    return header + table + bytes(pixels) + bytes(mask)


def write_icon(path):
    tiles = {size: tile(size) for size in (16, 32, 48, 64, 128, 256)}
    images = [(s, b) for b in (4, 8) for s in (16, 32, 48)]
    images += [(s, 24) for s in (16, 32, 48, 64, 128, 256)]
    blobs = [dib(tiles[s], b) for s, b in images]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for (s, b), blob in zip(images, blobs):
        colours = (1 << b) if b <= 8 else 0
        out += struct.pack("<BBBBHHII", s % 256, s % 256, colours % 256, 0, 1, b, len(blob), offset)
        offset += len(blob)
    for blob in blobs:
        out += blob
    open(path, "wb").write(out)


def write_logo(path):
    rows = logo()
    w, h = len(rows[0]), len(rows)
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for r, g, b, _ in row:
            line += bytes((b, g, r))
        line += b"\0" * (-len(line) % 4)
        pixels += line
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 3780, 3780, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    open(path, "wb").write(head + info + bytes(pixels))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    write_icon(sys.argv[1])
    write_logo(sys.argv[2])
