#!/usr/bin/env python3
"""Writes the images of the test web site (run from this directory; the outputs are committed).

Each image is a small solid-colour picture so that screenshots of the archived and the served
page can be compared: GIFs written by hand (one colour, uncompressed LZW codes), PNGs by zlib.
pic.dat is a PNG served under a name without an image extension.
"""
import struct
import zlib


def gif(w, h, rgb):
    # Two-colour palette, every pixel colour 0; LZW with 2-bit codes (clear, pixels, end).
    head = b"GIF89a" + struct.pack("<HHBBB", w, h, 0x80, 0, 0)
    palette = bytes(rgb) + b"\x00\x00\x00"
    image = b"," + struct.pack("<HHHHB", 0, 0, w, h, 0)
    # Code size 2: clear code 4 and end code 5 are 3 bits wide; emit clear + pixel per 3 pixels.
    codes = []
    for i in range(w * h):
        if i % 2 == 0:
            codes.append(4)
        codes.append(0)
    codes.append(5)
    bits, nbits, out = 0, 0, bytearray()
    for c in codes:
        bits |= c << nbits
        nbits += 3
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        out.append(bits & 0xFF)
    blocks = bytearray()
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        blocks += bytes([len(chunk)]) + chunk
    return head + palette + image + b"\x02" + bytes(blocks) + b"\x00;"


def png(w, h, rgb):
    raw = b"".join(b"\x00" + bytes(rgb) * w for _ in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


files = {
    "img/logo.gif": gif(40, 20, (200, 30, 30)),
    "img/button.gif": gif(30, 12, (30, 30, 200)),
    "img/cell.gif": gif(8, 8, (230, 230, 120)),
    "img/box.gif": gif(8, 8, (120, 230, 120)),
    "img/h1.gif": gif(8, 8, (120, 120, 230)),
    "img/ip.gif": gif(10, 10, (10, 160, 160)),
    "img/bg.png": png(8, 8, (240, 240, 255)),
    "img/thumb.png": png(24, 24, (90, 60, 30)),
    "img/pic.dat": png(16, 16, (160, 20, 160)),
    "ads/banner.gif": gif(60, 10, (250, 120, 0)),
    "private/secret.gif": gif(12, 12, (0, 0, 0)),
}
for name, data in files.items():
    with open(name, "wb") as f:
        f.write(data)
