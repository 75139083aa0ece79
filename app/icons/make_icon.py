#!/usr/bin/env python3
"""Draws the Dishmere icon: a plate seen from above, with a rim band and a centre flower.

Writes the three images the program's icon holds (32x32 in two colours, 32x32 and 16x16 in
sixteen colours) as one Windows icon file, the sixteen-colour images as PNGs for the Linux
icon theme, and the theme's larger sizes (48 to 256 pixels) in true colour with smoothed
edges. Standard library only; the output is the same on every run.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# The classic sixteen-colour palette.
PALETTE16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
    (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, NAVY, GREY, SILVER, BLUE, WHITE, TEAL = 0, 4, 8, 7, 12, 15, 6
TRANSPARENT = None
# The icon theme's larger sizes, drawn in true colour.
LARGER_SIZES = (48, 64, 128, 256)


def point(dx, dy, outer, size, two_colour):
    """The palette index at (dx, dy) from the plate's centre, None outside the plate."""
    r = math.hypot(dx, dy)
    angle = math.atan2(dy, dx)
    if r > outer:
        return TRANSPARENT
    if two_colour:
        # Outline, rim band and flower in black on a white plate.
        ring = r > outer - 1.2 or abs(r - outer * 0.62) < 0.6
        petal = r < outer * 0.42 * (0.55 + 0.45 * abs(math.cos(2.5 * angle)))
        dots = abs(r - outer * 0.8) < 1.3 and math.cos(10 * angle) > 0.55
        return 0 if ring or petal or dots else 1
    if r > outer - max(1.2, size / 32):
        return GREY            # the plate's edge
    if r > outer * 0.66:
        dots = abs(r - outer * 0.83) < max(1.0, size / 24) and math.cos(10 * angle) > 0.5
        return WHITE if dots else BLUE  # the rim band with white dots
    if r > outer * 0.6:
        return SILVER          # the well line
    if r < outer * 0.42 * (0.55 + 0.45 * abs(math.cos(2.5 * angle))):
        return NAVY if r > outer * 0.12 else TEAL  # the centre flower
    return WHITE


def plate(size, two_colour):
    """Rows of palette indexes (None where transparent), one sample at each pixel's centre."""
    c = (size - 1) / 2.0
    outer = size / 2.0 - 0.5
    return [[point(x - c, y - c, outer, size, two_colour) for x in range(size)]
            for y in range(size)]


def smooth_plate(size, samples=4):
    """Rows of RGBA colours for the larger theme icons: the same drawing, each pixel the
    average of samples x samples points, so that the edges are not stair-stepped."""
    c = size / 2.0
    outer = size / 2.0 - 0.5
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            red = green = blue = alpha = 0
            for sy in range(samples):
                for sx in range(samples):
                    index = point(x + (sx + 0.5) / samples - c, y + (sy + 0.5) / samples - c,
                                  outer, size, False)
                    if index is not None:
                        r, g, b = PALETTE16[index]
                        red, green, blue, alpha = red + r, green + g, blue + b, alpha + 1
            if alpha:
                row.append((round(red / alpha), round(green / alpha), round(blue / alpha),
                            round(255 * alpha / samples ** 2)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def bmp_rows(rows, bits):
    """Bottom-up rows of a bitmap with `bits` per pixel, each padded to four bytes."""
    out = b""
    for row in reversed(rows):
        value, count, data = 0, 0, bytearray()
        for index in row:
            value = (value << bits) | (index or 0)
            count += bits
            if count == 8:
                data.append(value)
                value, count = 0, 0
        if count:
            data.append(value << (8 - count))
        while len(data) % 4:
            data.append(0)
        out += bytes(data)
    return out


def ico_image(rows, bits, palette):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0,
                         len(palette), 0)
    colours = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in palette)
    xor = bmp_rows([[i if i is not None else 0 for i in row] for row in rows], bits)
    mask = bmp_rows([[1 if i is None else 0 for i in row] for row in rows], 1)
    return header + colours + xor + mask


def write_ico(path, images):
    count = len(images)
    offset = 6 + 16 * count
    directory, blobs = b"", b""
    for rows, bits, palette in images:
        blob = ico_image(rows, bits, palette)
        size = len(rows)
        directory += struct.pack("<BBBBHHII", size, size, len(palette), 0, 1, bits,
                                 len(blob), offset)
        offset += len(blob)
        blobs += blob
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, count) + directory + blobs)


def rgba(rows):
    """Palette rows as RGBA colours."""
    return [[(0, 0, 0, 0) if index is None else PALETTE16[index] + (255,) for index in row]
            for row in rows]


def write_png(path, rows):
    """An RGBA PNG of rows of (red, green, blue, alpha)."""
    size = len(rows)
    raw = b""
    for row in rows:
        raw += b"\x00" + b"".join(bytes(colour) for colour in row)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


def main():
    mono = plate(32, True)
    large = plate(32, False)
    small = plate(16, False)
    write_ico(os.path.join(HERE, "dishmere.ico"),
              [(mono, 1, [(0, 0, 0), (255, 255, 255)]),
               (large, 4, PALETTE16), (small, 4, PALETTE16)])
    write_png(os.path.join(HERE, "dishmere-32.png"), rgba(large))
    write_png(os.path.join(HERE, "dishmere-16.png"), rgba(small))
    for size in LARGER_SIZES:
        write_png(os.path.join(HERE, f"dishmere-{size}.png"), smooth_plate(size))


if __name__ == "__main__":
    main()
