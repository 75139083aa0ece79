#!/usr/bin/python3
"""Generate one GIF picture per brand listed in Prices.txt.

Each picture is a china plate seen from above: a gilt edge, a decorated rim
band, a well line and a decorated centre.  The design of a brand comes from a
fixed colour/motif table (by the brand's position in Prices.txt) plus a few
details drawn from a random generator seeded with SEED and the brand text, so
the output is the same on every run.

Only the Python 3 standard library is used; the GIF89a encoder (with LZW
compression) is written out below.

Usage:  /usr/bin/python3 make_pictures.py      (run from anywhere)
"""

import csv
import hashlib
import math
import os
import random
import struct
import sys

SEED = "Dishmere sample pictures v1"
SIZE = 128          # picture width and height in pixels
SUPER = 3           # supersampling per axis (anti-aliasing)
FORBIDDEN = set('/\\:*?"<>|')

HERE = os.path.dirname(os.path.abspath(__file__))

# ---------------------------------------------------------------------------
# Colour schemes: body (glaze), primary, secondary, accent (edge / gilt line).
# ---------------------------------------------------------------------------
BACKGROUND = (236, 232, 226)
SHADOW = (196, 191, 184)

SCHEMES = [
    # body              primary          secondary        accent
    ((250, 250, 246), (28, 58, 140), (96, 136, 204), (196, 160, 64)),    # cobalt
    ((252, 246, 236), (176, 58, 84), (112, 156, 88), (200, 164, 72)),    # rose
    ((248, 250, 244), (46, 110, 70), (150, 190, 110), (180, 140, 60)),   # green
    ((250, 248, 240), (32, 32, 36), (200, 168, 80), (168, 40, 44)),      # black/gold
    ((250, 242, 228), (182, 90, 40), (60, 92, 112), (214, 176, 90)),     # terracotta
    ((250, 248, 252), (108, 78, 160), (188, 158, 212), (160, 162, 172)), # lavender
    ((246, 250, 250), (20, 120, 130), (236, 146, 70), (196, 158, 60)),   # teal
    ((252, 248, 232), (120, 22, 42), (202, 152, 62), (42, 62, 104)),     # burgundy
]

RIM_MOTIFS = ["dots", "petals", "scallops", "key", "leaves", "lattice"]
CENTRE_MOTIFS = ["rosette", "rings", "star", "wreath"]

# Colour indices used by the renderer (into the per-picture base colour list).
BG, SH, BODY, PRI, SEC, ACC = range(6)

# Plate geometry (pixels, centre of the picture is the origin).
R_PLATE = 61.0      # outer edge of the plate
R_EDGE = 59.4       # inside of the gilt edge line
R_BAND_OUT = 58.0   # outer edge of the rim band
R_BAND_IN = 46.5    # inner edge of the rim band
R_WELL_OUT = 45.0   # well line
R_WELL_IN = 43.6

# Greek-key-like meander unit, outer row first ('#' = primary colour).
KEY_UNIT = [
    "#######",
    "......#",
    ".####.#",
    ".#..#.#",
    ".#.##.#",
    ".#....#",
    ".######",
]


def read_brands(path):
    """Brands in order of first appearance in Prices.txt."""
    brands = []
    with open(path, "r", encoding="utf-8", newline="") as f:
        for row in csv.reader(f):
            if not row:
                continue
            if len(row) != 3:
                raise ValueError("bad record: %r" % (row,))
            brand = row[0]
            if FORBIDDEN & set(brand):
                raise ValueError("brand not usable as file name: %r" % brand)
            if brand not in brands:
                brands.append(brand)
    return brands


def make_design(index, brand):
    digest = hashlib.sha256((SEED + "\0" + brand).encode("utf-8")).digest()
    rng = random.Random(int.from_bytes(digest[:8], "big"))
    scheme = SCHEMES[index % len(SCHEMES)]
    return {
        "colours": [BACKGROUND, SHADOW] + list(scheme),
        "rim": RIM_MOTIFS[index % len(RIM_MOTIFS)],
        "centre": CENTRE_MOTIFS[(index + digest[8]) % len(CENTRE_MOTIFS)],
        "rim_count": rng.choice([14, 16, 18, 20, 24]),
        "centre_count": rng.choice([5, 6, 8, 10, 12]),
        "key_units": rng.choice([26, 28, 30]),
        "swap": rng.random() < 0.5,   # swap primary/secondary in the centre
        "turn": rng.random() * math.pi,  # rotation of the centre motif
    }


# ---------------------------------------------------------------------------
# Rendering: a colour index for every sample point.
# ---------------------------------------------------------------------------
def nearest_angle(theta, n):
    """Angular distance from theta to the nearest of n equally spaced angles."""
    step = 2 * math.pi / n
    return (theta + step / 2) % step - step / 2


def rim_colour(d, r, t):
    n = d["rim_count"]
    mid = (R_BAND_IN + R_BAND_OUT) / 2
    half = (R_BAND_OUT - R_BAND_IN) / 2
    motif = d["rim"]
    if motif == "dots":
        if r > R_BAND_OUT - 1.2 or r < R_BAND_IN + 1.2:
            return PRI
        phi = nearest_angle(t, n)
        if math.hypot(r - mid, phi * mid) < 3.0:
            return SEC
        phi2 = nearest_angle(t + math.pi / n, n)
        if math.hypot(r - mid, phi2 * mid) < 1.3:
            return ACC
        return BODY
    if motif == "petals":
        phi = nearest_angle(t, n)
        a = half * 0.72                            # radial half-width
        b = (math.pi * mid / n) * 0.92            # half-length along the rim
        u, v = (r - mid) / a, (phi * mid) / b
        if abs(u) < 1.0 - v * v:                  # pointed (lens-shaped) petal
            if abs(u) < 0.16 and abs(v) < 0.75:
                return SEC          # vein
            return PRI
        phi2 = nearest_angle(t + math.pi / n, n)
        if math.hypot(r - (R_BAND_OUT - 2.0), phi2 * mid) < 1.4:
            return ACC
        return BODY
    if motif == "scallops":
        phi = nearest_angle(t, n)
        s = abs(phi) / (math.pi / n)              # 0 at scallop middle, 1 at join
        edge = R_BAND_IN + 2.0 + 5.0 * math.sqrt(max(0.0, 1 - s * s))
        if r >= edge:
            if math.hypot(r - (R_BAND_OUT - 2.6), phi * mid) < 1.6:
                return BODY
            return PRI
        if r >= edge - 1.0:
            return ACC
        if math.hypot(r - (R_BAND_IN + 2.2), phi * mid) < 1.2:
            return SEC
        return BODY
    if motif == "key":
        units = d["key_units"]
        w = len(KEY_UNIT[0])
        h = len(KEY_UNIT)
        row = int((R_BAND_OUT - r) / (R_BAND_OUT - R_BAND_IN) * h)
        row = min(max(row, 0), h - 1)
        col = int((t % (2 * math.pi)) / (2 * math.pi) * units * w) % w
        return PRI if KEY_UNIT[row][col] == "#" else BODY
    if motif == "leaves":
        k = n // 2
        vine = mid + 2.6 * math.sin(k * t)
        if abs(r - vine) < 0.55:
            return PRI
        step = 2 * math.pi / k
        for j in (-1, 0, 1):
            base = (round(t / step) + j) * step
            # one leaf on each side of the vine where it crosses the middle
            for off, side in ((0.0, 1), (0.5, -1)):
                ct = base + off * step
                cr = mid + side * 2.6
                dt = (t - ct) * mid - side * 1.2
                dr = r - cr
                ang = 0.6 * side
                x = dt * math.cos(ang) + dr * math.sin(ang)
                y = -dt * math.sin(ang) + dr * math.cos(ang)
                if abs(y) < 1.9 * (1 - (x / 3.6) ** 2):
                    return SEC
        if math.hypot(r - mid, nearest_angle(t + step / 4, k) * mid) < 1.1:
            return ACC
        return BODY
    if motif == "lattice":
        if r > R_BAND_OUT - 1.0 or r < R_BAND_IN + 1.0:
            return SEC
        u = (t % (2 * math.pi)) / (2 * math.pi) * n * 2   # cells along the rim
        v = (r - R_BAND_IN) / (R_BAND_OUT - R_BAND_IN)    # 0..1 across
        fu = u % 1.0
        a = abs(fu - v)
        b = abs(fu - (1 - v))
        if min(a, 1 - a) < 0.09 or min(b, 1 - b) < 0.09:
            return PRI
        if abs(fu - 0.5) < 0.16 and abs(v - 0.5) < 0.16:
            return ACC
        return BODY
    raise ValueError(motif)


def centre_colour(d, r, t):
    n = d["centre_count"]
    p, s = (SEC, PRI) if d["swap"] else (PRI, SEC)
    t = t + d["turn"]
    motif = d["centre"]
    if abs(r - 38.5) < 0.6:
        return ACC
    if motif == "rosette":
        if r < 5.0:
            return ACC
        if r < 6.0:
            return BODY
        if r < 24.0 * (0.55 + 0.45 * abs(math.cos(n * t / 2))):
            return p if r < 18.0 * (0.55 + 0.45 * abs(math.cos(n * t / 2))) else s
        if abs(r - 30.0) < 1.0:
            return s
        return BODY
    if motif == "rings":
        if r < 4.0:
            return p
        for rad, col, wid in ((10.0, s, 1.2), (17.0, p, 2.2), (24.0, s, 1.2),
                              (31.0, p, 2.2)):
            if abs(r - rad) < wid:
                return col
        if abs(r - 27.5) < 1.6:
            phi = nearest_angle(t, n * 3)
            if abs(phi * r) < 1.2:
                return ACC
        return BODY
    if motif == "star":
        phi = abs(nearest_angle(t, n)) / (math.pi / n)   # 0 at a point, 1 between
        outer = 26.0 * (1 - 0.55 * phi)
        if r < outer:
            if r < outer - 3.0 and r < 13.0:
                return s if r > 4.0 else ACC
            return p
        phi2 = nearest_angle(t + math.pi / n, n)
        if math.hypot(r - 31.0, phi2 * 31.0) < 2.2:
            return s
        return BODY
    if motif == "wreath":
        # small flower in the middle
        if r < 3.0:
            return ACC
        phi = nearest_angle(t, 5)
        if math.hypot(r - 7.0, phi * 7.0) < 4.2:
            return p
        # ring of small dots and leaves
        if abs(r - 28.0) < 0.5:
            return s
        phi = nearest_angle(t, n * 2)
        x = phi * 28.0
        y = r - 28.0
        if (x / 3.0) ** 2 + ((abs(y) - 2.2) / 1.4) ** 2 < 1.0:
            return s
        phi = nearest_angle(t + math.pi / (n * 2), n * 2)
        if math.hypot(r - 28.0, phi * 28.0) < 1.5:
            return p
        return BODY
    raise ValueError(motif)


def sample(d, x, y):
    r = math.hypot(x, y)
    if r >= R_PLATE:
        return SH if math.hypot(x - 1.5, y - 2.0) < R_PLATE else BG
    if r >= R_EDGE:
        return ACC
    if r >= R_BAND_OUT:
        return BODY
    if r >= R_BAND_IN:
        return rim_colour(d, r, math.atan2(y, x))
    if r >= R_WELL_OUT:
        return BODY
    if r >= R_WELL_IN:
        return PRI
    return centre_colour(d, r, math.atan2(y, x))


def build_palette(base):
    """Base colours plus 1/4, 1/2, 3/4 blends of every pair (for edges)."""
    pal = list(base)
    for i in range(len(base)):
        for j in range(i + 1, len(base)):
            for w in (0.25, 0.5, 0.75):
                pal.append(tuple(int(round(base[i][k] * (1 - w) + base[j][k] * w))
                                 for k in range(3)))
    return pal


def render(d):
    base = d["colours"]
    pal = build_palette(base)
    cache = {}
    pixels = bytearray()
    c = SIZE / 2.0
    offs = [(k + 0.5) / SUPER for k in range(SUPER)]
    nsamp = SUPER * SUPER
    for py in range(SIZE):
        for px in range(SIZE):
            counts = [0] * len(base)
            for oy in offs:
                for ox in offs:
                    counts[sample(d, px + ox - c, py + oy - c)] += 1
            key = tuple(counts)
            idx = cache.get(key)
            if idx is None:
                rgb = [sum(counts[i] * base[i][k] for i in range(len(base))) / nsamp
                       for k in range(3)]
                idx = min(range(len(pal)),
                          key=lambda i: sum((pal[i][k] - rgb[k]) ** 2 for k in range(3)))
                cache[key] = idx
            pixels.append(idx)
    return pal, bytes(pixels)


# ---------------------------------------------------------------------------
# GIF89a encoder with variable-width LZW compression.
# ---------------------------------------------------------------------------
def lzw_compress(indices, min_code_size):
    clear = 1 << min_code_size
    eoi = clear + 1
    out = bytearray()
    bitbuf = 0
    nbits = 0

    def emit(code, width):
        nonlocal bitbuf, nbits
        bitbuf |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(bitbuf & 0xFF)
            bitbuf >>= 8
            nbits -= 8

    def reset():
        return {}, eoi + 1, min_code_size + 1

    table, next_code, width = reset()
    emit(clear, width)
    if not indices:
        emit(eoi, width)
    else:
        prefix = indices[0]
        for k in indices[1:]:
            key = (prefix << 8) | k
            code = table.get(key)
            if code is not None:
                prefix = code
                continue
            emit(prefix, width)
            if next_code < 4096:
                table[key] = next_code
                # The decoder adds this entry one code later, so the width
                # grows once the code just assigned no longer fits.
                if next_code == (1 << width) and width < 12:
                    width += 1
                next_code += 1
            else:
                emit(clear, width)
                table, next_code, width = reset()
            prefix = k
        emit(prefix, width)
        emit(eoi, width)
    if nbits:
        out.append(bitbuf & 0xFF)
    return bytes(out)


def gif_bytes(width, height, palette, pixels, comment=None):
    if len(palette) > 256:
        raise ValueError("too many colours")
    bits = 1
    while (1 << bits) < len(palette):
        bits += 1
    table = list(palette) + [(0, 0, 0)] * ((1 << bits) - len(palette))
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0x80 | ((bits - 1) << 4) | (bits - 1),
                       0, 0)
    for rgb in table:
        out += bytes(rgb)
    if comment:
        data = comment.encode("ascii")
        out += b"\x21\xfe"
        for i in range(0, len(data), 255):
            chunk = data[i:i + 255]
            out += bytes([len(chunk)]) + chunk
        out += b"\x00"
    out += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
    min_code_size = max(2, bits)
    out.append(min_code_size)
    data = lzw_compress(pixels, min_code_size)
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out += bytes([len(chunk)]) + chunk
    out += b"\x00\x3b"
    return bytes(out)


def main():
    brands = read_brands(os.path.join(HERE, "Prices.txt"))
    for i, brand in enumerate(brands):
        d = make_design(i, brand)
        pal, pixels = render(d)
        data = gif_bytes(SIZE, SIZE, pal, pixels,
                         comment="Dishmere sample pattern (generated)")
        path = os.path.join(HERE, brand + ".gif")
        with open(path, "wb") as f:
            f.write(data)
        print("%-30s %-8s %-8s %5d bytes" % (brand, d["rim"], d["centre"], len(data)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
