#!/usr/bin/env python3
"""Draws the example page of the README (example-page.png): a heading in block letters,
text-like black lines, the six primary and secondary colours, ramps of each ink and of grey,
a rainbow band and a smooth colour disc. Uses only the standard library (zlib for PNG)."""
import math
import struct
import sys
import zlib

W, H = 840, 1188  # the shape of an A4 page's printable area

FONT = {  # 5 x 7 block letters, one string per row
    'Q': ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    'X': ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    'C': ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    'O': ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    'R': ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    'E': ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    'A': ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    'M': ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    'P': ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    'L': ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    'G': ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    'K': ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    'Y': ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    ' ': ["00000"] * 7,
}

px = bytearray(b'\xff' * (W * H * 3))


def put(x, y, rgb):
    if 0 <= x < W and 0 <= y < H:
        i = (y * W + x) * 3
        px[i:i + 3] = bytes(rgb)


def rect(x0, y0, x1, y1, rgb):
    for y in range(max(0, y0), min(H, y1)):
        row = bytes(rgb) * (min(W, x1) - max(0, x0))
        i = (y * W + max(0, x0)) * 3
        px[i:i + len(row)] = row


def text(x, y, s, size, rgb=(0, 0, 0)):
    for ch in s:
        for r, bits in enumerate(FONT[ch]):
            for c, b in enumerate(bits):
                if b == '1':
                    rect(x + c * size, y + r * size, x + (c + 1) * size, y + (r + 1) * size, rgb)
        x += 6 * size


def hue(h):
    h = (h % 1.0) * 6
    i, f = int(h), h - int(h)
    return [(1, f, 0), (1 - f, 1, 0), (0, 1, f), (0, 1 - f, 1), (f, 0, 1), (1, 0, 1 - f)][i]


# Heading and text-like lines.
text(40, 40, "QXCORE EXAMPLE PAGE", 6)
for line in range(9):
    y = 130 + line * 22
    x = 40
    words = [(line * 7 + k * 13) % 9 + 3 for k in range(12)]
    for w in words:
        if x + w * 8 > W - 40 - (200 if line == 8 else 0):
            break
        rect(x, y, x + w * 8, y + 9, (0, 0, 0))
        x += w * 8 + 12

# Colour patches: red, green, blue, cyan, magenta, yellow, black.
patches = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (0, 255, 255), (255, 0, 255), (255, 255, 0),
           (0, 0, 0)]
pw = (W - 80) // len(patches)
for i, c in enumerate(patches):
    rect(40 + i * pw + 4, 350, 40 + (i + 1) * pw - 4, 450, c)

# Ramps of each ink (as the complement colour) and of grey, light to full.
ramps = [((0, 255, 255), "C"), ((255, 0, 255), "M"), ((255, 255, 0), "Y"), ((0, 0, 0), "K")]
for r, (full, label) in enumerate(ramps):
    y0 = 490 + r * 60
    text(40, y0 + 10, label, 4)
    for x in range(90, W - 40):
        t = (x - 90) / (W - 130)
        c = [round(255 + (v - 255) * t) for v in full]
        for y in range(y0, y0 + 44):
            put(x, y, c)

# Rainbow band.
for x in range(40, W - 40):
    c = [round(255 * v) for v in hue((x - 40) / (W - 80))]
    for y in range(740, 800):
        put(x, y, c)

# A colour disc: hue around, white at the centre, dark at the rim.
cx, cy, R = W // 2, 990, 170
for y in range(cy - R, cy + R):
    for x in range(cx - R, cx + R):
        d = math.hypot(x - cx, y - cy) / R
        if d > 1:
            continue
        h = hue(math.atan2(y - cy, x - cx) / (2 * math.pi))
        sat = min(1.0, d * 1.6)
        val = 1.0 if d < 0.7 else 1.0 - (d - 0.7) / 0.3 * 0.75
        put(x, y, [round(255 * val * (1 - sat + sat * v)) for v in h])

# Corner marks at the edges of the printable area.
for x0, y0 in ((0, 0), (W - 30, 0), (0, H - 30), (W - 30, H - 30)):
    rect(x0, y0, x0 + 30, y0 + 3, (0, 0, 0))
    rect(x0 + (27 if x0 else 0), y0, x0 + (30 if x0 else 3), y0 + 30, (0, 0, 0))


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


raw = b''.join(b'\x00' + bytes(px[y * W * 3:(y + 1) * W * 3]) for y in range(H))
png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, 8, 2, 0, 0, 0)) +
       chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))
with open(sys.argv[1] if len(sys.argv) > 1 else 'example-page.png', 'wb') as f:
    f.write(png)
