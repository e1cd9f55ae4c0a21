"""Writes the seeds of fuzz/GzipMemberFuzz.cpp into fuzz/corpus/gzip/ and those of
fuzz/LzwUncompressFuzz.cpp into fuzz/corpus/lzw/, each after the byte that sets the target's
read size: gzip members from gzip and from Python with
every header field, several members, padding and damaged trailers; .Z streams from ncompress's
compress of several widths and a few made code by code (a CLEAR, the string being defined).

    python3 tools/compress_fuzz_seeds.py
"""
import gzip
import os
import struct
import subprocess
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GZIP_OUT = os.path.join(ROOT, 'fuzz', 'corpus', 'gzip')
LZW_OUT = os.path.join(ROOT, 'fuzz', 'corpus', 'lzw')

TEXT = b''.join(b'line %d: the quick brown fox jumps over the lazy dog %d\n' % (i, i * i)
                for i in range(60))
BINARY = bytes((i * 7919 + (i >> 3) * 31) & 0xFF for i in range(3000))


def tool(argv, data):
    run = subprocess.run(argv, input=data, stdout=subprocess.PIPE, check=False)
    # compress exits with 2 when the output is not smaller; it is written all the same.
    if run.returncode not in (0, 2):
        raise SystemExit('%s failed' % ' '.join(argv))
    return run.stdout


def member_with_fields(data):
    extra = b'AB\x03\x00xyz'
    head = struct.pack('<BBBBIBB', 0x1f, 0x8b, 8, 0x02 | 0x04 | 0x08 | 0x10, 987654321, 0, 3)
    head += struct.pack('<H', len(extra)) + extra + b'name.txt\0' + b'a comment\0'
    head += struct.pack('<H', zlib.crc32(head) & 0xffff)
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = c.compress(data) + c.flush()
    return head + body + struct.pack('<II', zlib.crc32(data), len(data))


def flip(b, from_end):
    b = bytearray(b)
    b[-from_end] ^= 0x01
    return bytes(b)


def lzw_codes(flags, codes):
    """A .Z stream of (code, width) pairs; a width of 0 pads to a multiple of `code` bits."""
    bits, nbits = 0, 0
    for code, width in codes:
        if width == 0:
            nbits += (code - nbits % code) % code
            continue
        bits |= code << nbits
        nbits += width
    return b'\x1f\x9d' + bytes([flags]) + bits.to_bytes((nbits + 7) // 8, 'little')


def write(out, name, data, index):
    # The targets take their first byte for the size of the chunks they read in.
    with open(os.path.join(out, name), 'wb') as f:
        f.write(bytes([(index * 37) & 0xFF]) + data)


def main():
    os.makedirs(GZIP_OUT, exist_ok=True)
    os.makedirs(LZW_OUT, exist_ok=True)
    g6 = tool(['gzip', '-c', '-6', '-n'], TEXT)
    g1 = tool(['gzip', '-c', '-1', '-n'], BINARY)
    empty = gzip.compress(b'', mtime=0)
    seeds = {
        'gzip-6-text': g6,
        'gzip-1-binary': g1,
        'gzip-9-binary': tool(['gzip', '-c', '-9', '-n'], BINARY),
        'python-every-field': member_with_fields(TEXT),
        'python-stored': gzip.compress(TEXT[:500], compresslevel=0, mtime=1),
        'two-members': g6 + g1,
        'three-members-one-empty': g6 + empty + g1,
        'empty-member': empty,
        'zero-padding': g6 + b'\0' * 64,
        'trailing-garbage': g6 + b'not a member',
        'bad-crc': flip(g6, 6),
        'bad-isize': flip(g6, 2),
        'no-trailer': g6[:-8],
        'cut-in-trailer': g6[:-3],
        'cut-in-data': g6[:len(g6) // 2],
        'bad-second-member': g6 + flip(g1, 8),
        'header-and-empty-trailer': b'\x1f\x8b\x08\0\0\0\0\0\0\x03' + b'\0' * 8,
    }
    for index, (name, data) in enumerate(seeds.items()):
        write(GZIP_OUT, name, data, index)

    lzw = {
        'compress-text': tool(['compress', '-c'], TEXT),
        'compress-binary': tool(['compress', '-c'], BINARY * 8),
        'compress-b9-short': tool(['compress', '-c', '-b9'], TEXT[:250]),
        'compress-b12': tool(['compress', '-c', '-b12'], BINARY * 8),
        'compress-b16': tool(['compress', '-c', '-b16'], TEXT),
        'compress-old-form-literals': tool(['compress', '-c', '-C'], bytes(range(256))),
        'empty': tool(['compress', '-c'], b''),
        'one-byte': tool(['compress', '-c'], b'a'),
        'clear-then-strings': lzw_codes(0x90, [(97, 9), (256, 9), (72, 0), (98, 9), (257, 9)]),
        'string-being-defined': lzw_codes(0x90, [(97, 9), (257, 9), (97, 9)]),
        'no-block-mode': lzw_codes(0x10, [(97, 9), (98, 9), (256, 9), (256, 9)]),
        'code-past-the-table': lzw_codes(0x90, [(97, 9), (300, 9)]),
    }
    for index, (name, data) in enumerate(lzw.items()):
        write(LZW_OUT, name, data, index)


if __name__ == '__main__':
    main()
