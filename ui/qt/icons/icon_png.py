#!/usr/bin/env python3
"""Writes the window icon as PNG files for the desktop's icon theme.

The picture is the window's own 16 x 16 drawing (ICON in make_icons.py),
each pixel made a square of SIZE / 16 pixels, the transparent colour
transparent. Usage: icon_png.py OUTPUT_FOLDER SIZE...  writes
OUTPUT_FOLDER/SIZExSIZE/apps/flashdesk.png for each size (a multiple of 16).
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_icons  # noqa: E402  (the drawings)

TRANSPARENT = '.'


def rgba(c):
    if c == TRANSPARENT:
        return b'\0\0\0\0'
    value = int(make_icons.PALETTE[c][1:], 16)
    return bytes([(value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF, 0xFF])


def chunk(kind, data):
    body = kind + data
    return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)


def png(rows, size):
    scale = size // len(rows)
    raw = b''
    for row in rows:
        line = b'\0' + b''.join(rgba(c) * scale for c in row)  # filter type 0
        raw += line * scale
    header = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    rows = make_icons.ICON
    for size in map(int, argv[2:]):
        if size % len(rows) != 0:
            sys.exit(f'icon_png: {size} is not a multiple of {len(rows)}')
        folder = os.path.join(argv[1], f'{size}x{size}', 'apps')
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, 'flashdesk.png'), 'wb') as out:
            out.write(png(rows, size))


if __name__ == '__main__':
    main(sys.argv)
