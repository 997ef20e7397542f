#!/usr/bin/env python3
"""Draws the control's two bitmaps: a telephone handset with ring waves.

  toolbox.bmp  24 x 24, 8 bits per pixel with a full 256-entry palette: the
               host's toolbox picture (hosts take the lower-left pixel as the
               transparent colour, so the background is a plain grey there)
  icon.bmp     22 x 22, 24 bits per pixel: what the control draws in its window

The .bmp files are committed; run this only to change the picture. It writes
the files byte by byte (no imaging library) so that the depth and palette size
are exactly the ones the hosts are promised, whatever a converter would pick.
"""
import os
import struct

# One character per pixel, top row first. 22 x 22; the toolbox version adds
# a one-pixel border of background around it.
HANDSET = [
    "......................",
    ".............o........",
    "..kkk.........o..o....",
    ".kHHHk.........o..o...",
    "kHhhhhk........o..o...",
    "kHhhhhk.........o..o..",
    "kHhhhk..........o..o..",
    ".khhhk.........o..o...",
    "..khhk.........o..o...",
    "..khhk........o..o....",
    "..khhhk..........o....",
    "...khhk...............",
    "...khhhk..............",
    "....khhhk.......kkk...",
    ".....khhhkk....kHHHk..",
    "......khhhhkkkkHhhhhk.",
    ".......kkhhhhhhhhhhhk.",
    ".........kkkhhhhhhhk..",
    "............kkkhhhk...",
    "...............kkk....",
    "......................",
    "......................",
]

COLOURS = {
    ".": (0xC0, 0xC0, 0xC0),  # background (transparent in toolboxes)
    "k": (0x10, 0x10, 0x30),  # outline
    "h": (0x20, 0x40, 0x90),  # handset body
    "H": (0x70, 0x90, 0xE0),  # highlight on the ear and mouth pieces
    "o": (0xD0, 0x30, 0x20),  # ring waves
}


def rows_with_border(rows, border):
    width = len(rows[0]) + 2 * border
    blank = "." * width
    return [blank] * border + ["." * border + r + "." * border for r in rows] + [blank] * border


def bmp_header(width, height, bits, palette_entries, pixel_bytes):
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, pixel_bytes,
                       2835, 2835, palette_entries, 0)
    offset = 14 + len(info) + 4 * palette_entries
    file_header = struct.pack("<2sIHHI", b"BM", offset + pixel_bytes, 0, 0, offset)
    return file_header + info


def write_8bit(path, rows):
    width, height = len(rows[0]), len(rows)
    used = sorted(set("".join(rows)), key=lambda c: "kHho.".index(c))
    palette = [COLOURS[c] for c in used]
    # Fill the rest of the table with a grey ramp: 256 real entries.
    palette += [(g, g, g) for g in range(256 - len(palette))]
    index = {c: i for i, c in enumerate(used)}
    stride = (width + 3) & ~3
    pixels = b"".join(bytes(index[c] for c in row).ljust(stride, b"\0") for row in reversed(rows))
    with open(path, "wb") as f:
        f.write(bmp_header(width, height, 8, 256, len(pixels)))
        f.write(b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette))
        f.write(pixels)


def write_24bit(path, rows):
    width, height = len(rows[0]), len(rows)
    stride = (width * 3 + 3) & ~3
    pixels = b"".join(
        b"".join(struct.pack("<BBB", *reversed(COLOURS[c])) for c in row).ljust(stride, b"\0")
        for row in reversed(rows))
    with open(path, "wb") as f:
        f.write(bmp_header(width, height, 24, 0, len(pixels)))
        f.write(pixels)


if __name__ == "__main__":
    assert len(HANDSET) == 22 and all(len(r) == 22 for r in HANDSET)
    here = os.path.dirname(os.path.abspath(__file__))
    write_8bit(os.path.join(here, "toolbox.bmp"), rows_with_border(HANDSET, 1))
    write_24bit(os.path.join(here, "icon.bmp"), HANDSET)
