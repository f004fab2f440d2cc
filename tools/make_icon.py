"""Draws the icon of taunt.exe, a speech bubble with an exclamation mark on a dark tile, and
writes it as a Windows .ico with 16, 24, 32 and 48 pixel images. Standard library only.

Usage: make_icon.py OUTPUT.ico       writes the icon (python3 tools/make_icon.py src/taunt.ico
                                     remakes the one the build uses)
       make_icon.py --check FILE.ico  fails unless FILE.ico is what this script draws
"""

import struct
import sys

SIZES = (16, 24, 32, 48)
SAMPLES = 8  # per pixel and axis: the edges are smoothed from 64 samples a pixel

TILE = (43, 45, 49)
BUBBLE = (244, 241, 234)
MARK = (214, 40, 40)


def rounded_box(left, top, right, bottom, radius):
    """A test for points inside a rectangle with rounded corners, in units of the icon."""

    def inside(x, y):
        if not (left <= x <= right and top <= y <= bottom):
            return False
        dx = max(left + radius - x, 0.0, x - (right - radius))
        dy = max(top + radius - y, 0.0, y - (bottom - radius))
        return dx * dx + dy * dy <= radius * radius

    return inside


def circle(cx, cy, radius):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def triangle(a, b, c):
    def side(p, q, x, y):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    def inside(x, y):
        signs = (side(a, b, x, y), side(b, c, x, y), side(c, a, x, y))
        return all(s >= 0 for s in signs) or all(s <= 0 for s in signs)

    return inside


def union(*shapes):
    return lambda x, y: any(shape(x, y) for shape in shapes)


# Back to front: each layer is a colour and the shape it covers.
LAYERS = (
    (TILE, rounded_box(0.03, 0.03, 0.97, 0.97, 0.18)),
    (BUBBLE, union(rounded_box(0.14, 0.17, 0.86, 0.69, 0.15),
                   triangle((0.28, 0.60), (0.48, 0.60), (0.24, 0.86)))),
    (MARK, union(rounded_box(0.445, 0.25, 0.555, 0.50, 0.05), circle(0.5, 0.59, 0.058))),
)


def pixels(size):
    """Rows from the top, each pixel as straight (red, green, blue, alpha) in 0..255."""
    rows = []
    for row in range(size):
        line = []
        for column in range(size):
            # Premultiplied colour and coverage, composited layer over layer.
            red = green = blue = alpha = 0.0
            for colour, shape in LAYERS:
                hits = sum(shape((column + (i + 0.5) / SAMPLES) / size,
                                 (row + (j + 0.5) / SAMPLES) / size)
                           for i in range(SAMPLES) for j in range(SAMPLES))
                cover = hits / SAMPLES ** 2
                red = colour[0] * cover + red * (1 - cover)
                green = colour[1] * cover + green * (1 - cover)
                blue = colour[2] * cover + blue * (1 - cover)
                alpha = cover + alpha * (1 - cover)
            if alpha == 0:
                line.append((0, 0, 0, 0))
            else:
                line.append((round(red / alpha), round(green / alpha), round(blue / alpha),
                             round(alpha * 255)))
        rows.append(line)
    return rows


def bitmap(size):
    """One image as an .ico holds it: a 32-bit DIB, bottom row first, then its AND mask."""
    rows = pixels(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((b, g, r, a)) for line in reversed(rows) for r, g, b, a in line)
    stride = (size + 31) // 32 * 4
    mask = bytearray()
    for line in reversed(rows):
        bits = bytearray(stride)
        for column, (_, _, _, a) in enumerate(line):
            if a == 0:
                bits[column // 8] |= 0x80 >> (column % 8)
        mask += bits
    return header + colour + bytes(mask)


def icon():
    images = [bitmap(size) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def main():
    arguments = sys.argv[1:]
    if arguments[:1] == ["--check"] and len(arguments) == 2:
        with open(arguments[1], "rb") as file:
            found = file.read()
        drawn = icon()
        if found != drawn:
            at = next((i for i, (a, b) in enumerate(zip(found, drawn)) if a != b),
                      min(len(found), len(drawn)))
            sys.exit(f"{arguments[1]} is not what make_icon.py draws: {len(found)} bytes, "
                     f"expected {len(drawn)}, first difference at byte {at}; remake it")
    elif len(arguments) == 1:
        with open(arguments[0], "wb") as file:
            file.write(icon())
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
