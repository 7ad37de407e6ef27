#!/usr/bin/env python3
"""Checks that a screenshot is a real, rendered picture, not an empty or blank one.

png_check.py FILE WIDTH HEIGHT [RRGGBB]
    Reads the PNG (8-bit RGB or RGBA, as browsers write them), undoes its row filters and
    prints "ok WxH N colours" when it has the given size, at least three colours and, if
    given, the colour RRGGBB somewhere (so a browser's own error page does not pass for
    the page); or the reason it is not, with exit status 1.
"""

import struct
import sys
import zlib


def fail(reason):
    print(reason)
    sys.exit(1)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def main():
    path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    wanted = bytes.fromhex(sys.argv[4]) if len(sys.argv) > 4 else None
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("not a PNG file (%d bytes)" % len(data))
    offset, header, compressed = 8, None, b""
    while offset + 8 <= len(data):
        length, kind = struct.unpack("!I4s", data[offset:offset + 8])
        body = data[offset + 8:offset + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack("!IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break
        offset += 12 + length
    if header is None:
        fail("no IHDR chunk")
    w, h, depth, colour, _, _, interlace = header
    if (w, h) != (width, height):
        fail("size %dx%d, expected %dx%d" % (w, h, width, height))
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        fail("unexpected format: depth %d, colour type %d, interlace %d" % (depth, colour, interlace))
    channels = 3 if colour == 2 else 4
    stride = w * channels
    raw = zlib.decompress(compressed)
    if len(raw) != h * (stride + 1):
        fail("image data of %d bytes, expected %d" % (len(raw), h * (stride + 1)))
    previous = bytearray(stride)
    colours = set()
    for y in range(h):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = row[x - channels] if x >= channels else 0
            up = previous[x]
            upper_left = previous[x - channels] if x >= channels else 0
            if kind == 1:
                row[x] = (row[x] + left) & 0xFF
            elif kind == 2:
                row[x] = (row[x] + up) & 0xFF
            elif kind == 3:
                row[x] = (row[x] + ((left + up) >> 1)) & 0xFF
            elif kind == 4:
                row[x] = (row[x] + paeth(left, up, upper_left)) & 0xFF
            elif kind != 0:
                fail("unknown row filter %d" % kind)
        for x in range(0, stride, channels):
            colours.add(bytes(row[x:x + 3]))
        previous = row
    if len(colours) < 3:
        fail("blank: %d colours" % len(colours))
    if wanted is not None and wanted not in colours:
        fail("colour %s not in the picture" % sys.argv[4])
    print("ok %dx%d %d colours" % (w, h, len(colours)))


if __name__ == "__main__":
    main()
