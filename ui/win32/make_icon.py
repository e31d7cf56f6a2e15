#!/usr/bin/env python3
"""Writes the application's icon (resource 128) as a .ico file: a globe
under a satellite in 32x32 and 16x16 pixels with the 16 colours of the
classic palette, drawn as the Qt build draws it (ui/zeltrano_icon.cpp):
the same shapes, pens and brushes in a 32-unit square, scaled to the size,
without antialiasing, transparent around them.

Usage: make_icon.py OUTPUT.ico
"""
import math
import struct
import sys

# The classic 16-colour palette (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
NAVY, GREEN, SILVER, GREY, RED, YELLOW, BLUE, WHITE = 4, 2, 7, 8, 9, 11, 12, 15


def ellipse(rect):
    x, y, w, h = rect
    cx, cy, rx, ry = x + w / 2, y + h / 2, w / 2, h / 2

    def inside(u, v):
        return ((u - cx) / rx) ** 2 + ((v - cy) / ry) ** 2 < 1

    def distance(u, v):
        dx, dy = (u - cx) / rx, (v - cy) / ry
        d = math.hypot(dx, dy)
        if d == 0:
            return min(rx, ry)
        gradient = math.hypot(dx / rx, dy / ry) / d
        return abs(d - 1) / gradient

    return inside, distance


def rectangle(rect):
    x, y, w, h = rect

    def inside(u, v):
        return x < u < x + w and y < v < y + h

    def distance(u, v):
        outside_x = max(x - u, 0, u - x - w)
        outside_y = max(y - v, 0, v - y - h)
        if outside_x or outside_y:
            return math.hypot(outside_x, outside_y)
        return min(u - x, x + w - u, v - y, y + h - v)

    return inside, distance


def line(start, end):
    (x0, y0), (x1, y1) = start, end

    def distance(u, v):
        dx, dy = x1 - x0, y1 - y0
        t = max(0, min(1, ((u - x0) * dx + (v - y0) * dy) / (dx * dx + dy * dy)))
        return math.hypot(u - x0 - t * dx, v - y0 - t * dy)

    return None, distance


def lower_left_arc(rect):
    """Qt's arc from 180 degrees over 90 degrees: the quarter from the left
    end of the circle down to its bottom."""
    _, circle = ellipse(rect)
    x, y, w, h = rect

    def distance(u, v):
        if u > x + w / 2 or v < y + h / 2:
            return math.inf
        return circle(u, v)

    return None, distance


# (shape, pen colour or None, pen width, brush colour or None), in the order
# of drawing.
SHAPES = [
    (ellipse((2, 8, 22, 22)), NAVY, 1, BLUE),
    (ellipse((6, 13, 8, 6)), None, 0, GREEN),
    (ellipse((13, 20, 7, 6)), None, 0, GREEN),
    (ellipse((8, 8, 10, 22)), WHITE, 1, None),
    (line((2, 19), (24, 19)), WHITE, 1, None),
    (rectangle((19, 2, 4, 3)), GREY, 1, SILVER),
    (rectangle((27, 2, 4, 3)), GREY, 1, SILVER),
    (rectangle((23, 1, 4, 5)), GREY, 1, YELLOW),
    (lower_left_arc((17, 5, 8, 8)), RED, 1.5, None),
]


def draw(size):
    """The colour index of every pixel, rows from the top; None is
    transparent. A pixel takes what covers its top left corner, as aliased
    drawing does (a hair below and right of it, so that a line between two
    rows takes one of them); a pen is at least one pixel wide."""
    unit = 32 / size
    pixels = [[None] * size for _ in range(size)]
    for row in range(size):
        for column in range(size):
            u, v = (column + 0.01) * unit, (row + 0.01) * unit
            for (inside, distance), pen, width, brush in SHAPES:
                if brush is not None and inside(u, v):
                    pixels[row][column] = brush
                if pen is not None and distance(u, v) <= max(width, unit) / 2:
                    pixels[row][column] = pen
    return pixels


def icon_image(size):
    """BITMAPINFOHEADER, palette, XOR bitmap (4 bits) and AND mask, rows
    from the bottom, each padded to 4 bytes."""
    pixels = draw(size)
    xor_stride = (size * 4 + 31) // 32 * 4
    and_stride = (size + 31) // 32 * 4
    xor_bits = bytearray()
    and_bits = bytearray()
    for row in reversed(pixels):
        packed = bytearray(xor_stride)
        mask = bytearray(and_stride)
        for column, index in enumerate(row):
            if index is None:
                mask[column // 8] |= 0x80 >> (column % 8)
                index = 0
            packed[column // 2] |= index << (4 if column % 2 == 0 else 0)
        xor_bits += packed
        and_bits += mask
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0,
                         len(xor_bits) + len(and_bits), 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    return header + palette + bytes(xor_bits) + bytes(and_bits)


def main():
    images = [(size, icon_image(size)) for size in (32, 16)]
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    data = b""
    for size, image in images:
        directory += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(image), offset + len(data))
        data += image
    with open(sys.argv[1], "wb") as out:
        out.write(directory + data)


if __name__ == "__main__":
    main()
