#!/usr/bin/env python3
"""Writes the toolbar images and the window icon of flashdesk as XPM files.

Each image is drawn below as a grid of characters, one per pixel; the
palette maps them to colours. Magenta is the image list's transparent
colour. The window icon is the 16 x 16 chip drawing doubled to 32 x 32.
Run it from anywhere; it writes next to itself. With --windows DIR it
writes instead, from the same drawings, what the Windows window loads from
its resources: imagelist2.bmp (the eleven images side by side, 24-bit, the
transparent pixels magenta) and flashdesk.ico (the window icon at 32 x 32
and 16 x 16, 32-bit with its transparency mask).
"""
import os
import struct
import sys

PALETTE = {
    '.': '#FF00FF',  # transparent (magenta)
    'k': '#000000',
    'w': '#FFFFFF',
    's': '#C0C0C0',
    'd': '#808080',
    'y': '#FFE060',
    'Y': '#C09020',
    'g': '#30C030',
    'G': '#107010',
    'r': '#E02020',
    'R': '#801010',
    'b': '#4080FF',
    'B': '#1030A0',
    'o': '#FF9020',
}

IMAGES = {
    # 1: Open HEX file - an opening folder
    'image01_open': [
        '................',
        '................',
        '................',
        '.kkkk...........',
        'kyyyyk..........',
        'kyyyyykkkkkkk...',
        'kyyyyyyyyyyyk...',
        'kyyykkkkkkkkkkk.',
        'kyykYYYYYYYYYYk.',
        'kykYYYYYYYYYYk..',
        'kykYYYYYYYYYYk..',
        'kkYYYYYYYYYYk...',
        'kkYYYYYYYYYYk...',
        'kkkkkkkkkkkk....',
        '................',
        '................',
    ],
    # 2: a diskette (not on a button)
    'image02_save': [
        '................',
        '.kkkkkkkkkkkkkk.',
        '.kBkwwwwwwwwkBk.',
        '.kBkwwwwwwwwkBk.',
        '.kBkwwwwwwwwkBk.',
        '.kBkwwwwwwwwkBk.',
        '.kBBkkkkkkkkBBk.',
        '.kBBBBBBBBBBBBk.',
        '.kBBkkkkkkkkBBk.',
        '.kBBksskkkskBBk.',
        '.kBBksskkkskBBk.',
        '.kBBksskkkskBBk.',
        '..kBkkkkkkkkBBk.',
        '...kkkkkkkkkkkk.',
        '................',
        '................',
    ],
    # 3: Clear memory - a page struck through in red
    'image03_clear': [
        '................',
        '..kkkkkkkkk.....',
        '..kwwwwwwwkk....',
        '..kwrrwwwwkwk...',
        '..kwrrrwwrrkkk..',
        '..kwwrrrrrrwwk..',
        '..kwwwrrrrwwwk..',
        '..kwwwrrrrwwwk..',
        '..kwwrrrrrrwwk..',
        '..kwrrrwwrrrwk..',
        '..kwrrwwwwrrwk..',
        '..kwwwwwwwwwwk..',
        '..kwwwwwwwwwwk..',
        '..kkkkkkkkkkkk..',
        '................',
        '................',
    ],
    # 4: a chip (not on a button)
    'image04_chip': [
        '................',
        '...k.k.k.k.k....',
        '...k.k.k.k.k....',
        '.kkkkkkkkkkkkk..',
        '.kdddddddddddk..',
        'kkdwdddddddddkk.',
        '.kdddddddddddk..',
        'kkdddddddddddkk.',
        '.kdddddddddddk..',
        'kkdddddddddddkk.',
        '.kdddddddddddk..',
        '.kkkkkkkkkkkkk..',
        '...k.k.k.k.k....',
        '...k.k.k.k.k....',
        '................',
        '................',
    ],
    # 5: a plug pulled apart (not on a button)
    'image05_unplugged': [
        '................',
        '................',
        '..k.k...........',
        '..k.k...........',
        '.kkkkk..........',
        '.ksssk..........',
        '.ksssk......kkk.',
        '..kdk......kssk.',
        '...k.......kssk.',
        '...k........kkk.',
        '...k.......k....',
        '...k......k.....',
        '...kkkkkkk......',
        '................',
        '................',
        '................',
    ],
    # 6: Connect - plug and socket joined
    'image06_connect': [
        '................',
        '................',
        '...k.k..........',
        '...k.k..........',
        '..kkkkk.........',
        '..kgggk.........',
        '..kgggk.........',
        '..kkkkk.........',
        '..kGGGk.........',
        '..kGGGk.........',
        '...kGk..........',
        '....k...........',
        '....k......kkk..',
        '....kkkkkkkk.k..',
        '...........kkk..',
        '................',
    ],
    # 7: reading back - an arrow up out of the chip (not on a button)
    'image07_read': [
        '.......k........',
        '......kbk.......',
        '.....kbbbk......',
        '....kbbbbbk.....',
        '......kbk.......',
        '......kbk.......',
        '......kbk.......',
        '..kkkkkkkkkkk...',
        '.kkdddddddddkk..',
        '..kdddddddddk...',
        '.kkdddddddddkk..',
        '..kdddddddddk...',
        '..kkkkkkkkkkk...',
        '...k.k.k.k.k....',
        '................',
        '................',
    ],
    # 8: Write - an arrow down into the chip
    'image08_write': [
        '......krk.......',
        '......krk.......',
        '......krk.......',
        '....kkkrkkk.....',
        '.....krrrk......',
        '......krk.......',
        '.......k........',
        '..kkkkkkkkkkk...',
        '.kkdddddddddkk..',
        '..kdddddddddk...',
        '.kkdddddddddkk..',
        '..kdddddddddk...',
        '..kkkkkkkkkkk...',
        '...k.k.k.k.k....',
        '................',
        '................',
    ],
    # 9: Erase - a lightning flash over the chip
    'image09_erase': [
        '........kkk.....',
        '.......kook.....',
        '......kook......',
        '.....kookkk.....',
        '....koooook.....',
        '.....kkkook.....',
        '......kook......',
        '..kkkkkokkkkk...',
        '.kkddddkddddkk..',
        '..kdddddddddk...',
        '.kkdddddddddkk..',
        '..kdddddddddk...',
        '..kkkkkkkkkkk...',
        '...k.k.k.k.k....',
        '................',
        '................',
    ],
    # 10: Run - a green play triangle
    'image10_run': [
        '................',
        '...kk...........',
        '...kgk..........',
        '...kggk.........',
        '...kgggk........',
        '...kggggk.......',
        '...kgggggk......',
        '...kggggggk.....',
        '...kgggggGk.....',
        '...kggggGk......',
        '...kgggGk.......',
        '...kggGk........',
        '...kgGk.........',
        '...kGk..........',
        '...kk...........',
        '................',
    ],
    # 11: Verify - a tick over the chip
    'image11_verify': [
        '..............k.',
        '.............kgk',
        '............kgk.',
        '...k.......kgk..',
        '..kgk.....kgk...',
        '...kgk...kgk....',
        '....kgk.kgk.....',
        '..kkkkgkgkkkk...',
        '.kkdddkgkddd.k..',
        '..kddddkddddk...',
        '.kkdddddddddkk..',
        '..kdddddddddk...',
        '..kkkkkkkkkkk...',
        '...k.k.k.k.k....',
        '................',
        '................',
    ],
}

# The window icon: a chip with a red arrow into it, doubled to 32 x 32.
ICON = [
    '.......rr.......',
    '.......rr.......',
    '.......rr.......',
    '.....rrrrrr.....',
    '......rrrr......',
    '.......rr.......',
    '..k.k.k.k.k.k...',
    '.kkkkkkkkkkkkkk.',
    '.kbbbbbbbbbbbbk.',
    '.kbwbbbbbbbbbbk.',
    '.kbbbbbbbbbbbbk.',
    '.kbbbbbbbbbbbbk.',
    '.kbbbbbbbbbbbbk.',
    '.kkkkkkkkkkkkkk.',
    '..k.k.k.k.k.k...',
    '................',
]


def write_xpm(path, name, rows):
    height = len(rows)
    width = len(rows[0])
    for row in rows:
        assert len(row) == width, (name, row)
    used = sorted({c for row in rows for c in row})
    lines = [f'"{width} {height} {len(used)} 1",']
    lines += [f'"{c} c {PALETTE[c]}",' for c in used]
    lines += [f'"{row}",' for row in rows]
    lines[-1] = lines[-1].rstrip(',')
    with open(path, 'w') as f:
        f.write('/* XPM */\n')
        f.write(f'static const char* const {name}_xpm[] = {{\n')
        f.write('\n'.join(lines))
        f.write('\n};\n')


def doubled(rows):
    out = []
    for row in rows:
        wide = ''.join(c * 2 for c in row)
        out += [wide, wide]
    return out


def rgb(c):
    value = int(PALETTE[c][1:], 16)
    return (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF


def bmp_rows(rows, with_alpha):
    """Bottom-up pixel rows in BGR (BGRA), each padded to four bytes."""
    out = b''
    for row in reversed(rows):
        line = b''
        for c in row:
            r, g, b = rgb(c)
            if with_alpha:
                line += bytes([b, g, r, 0 if c == '.' else 255])
            else:
                line += bytes([b, g, r])
        out += line + b'\0' * (-len(line) % 4)
    return out


def write_bmp_strip(path, images):
    height = len(images[0])
    rows = [''.join(image[y] for image in images) for y in range(height)]
    pixels = bmp_rows(rows, with_alpha=False)
    header = struct.pack('<IiiHHIIiiII', 40, len(rows[0]), height, 1, 24, 0, len(pixels),
                         2835, 2835, 0, 0)
    with open(path, 'wb') as f:
        f.write(b'BM' + struct.pack('<IHHI', 14 + len(header) + len(pixels), 0, 0, 14 + 40))
        f.write(header + pixels)


def icon_image(rows):
    """One image of an .ico: the header (height doubled for the mask), the
    BGRA pixels and the AND mask (1 for a transparent pixel)."""
    size = len(rows)
    pixels = bmp_rows(rows, with_alpha=True)
    mask = b''
    for row in reversed(rows):
        bits = 0
        line = b''
        for x, c in enumerate(row):
            bits = (bits << 1) | (1 if c == '.' else 0)
            if x % 8 == 7:
                line += bytes([bits])
                bits = 0
        mask += line + b'\0' * (-len(line) % 4)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask),
                         0, 0, 0, 0)
    return header + pixels + mask


def write_ico(path, images):
    datas = [icon_image(rows) for rows in images]
    out = struct.pack('<HHH', 0, 1, len(datas))
    offset = 6 + 16 * len(datas)
    for rows, data in zip(images, datas):
        size = len(rows)
        out += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, 'wb') as f:
        f.write(out + b''.join(datas))


def write_windows(folder):
    os.makedirs(folder, exist_ok=True)
    write_bmp_strip(os.path.join(folder, 'imagelist2.bmp'), list(IMAGES.values()))
    write_ico(os.path.join(folder, 'flashdesk.ico'), [doubled(ICON), ICON])


def main():
    if len(sys.argv) == 3 and sys.argv[1] == '--windows':
        write_windows(sys.argv[2])
        return
    here = os.path.dirname(os.path.abspath(__file__))
    for name, rows in IMAGES.items():
        assert len(rows) == 16, name
        write_xpm(os.path.join(here, name + '.xpm'), name, rows)
    write_xpm(os.path.join(here, 'window_icon.xpm'), 'window_icon', doubled(ICON))


if __name__ == '__main__':
    main()
