#!/usr/bin/env python3
"""Writes the seeds of fuzz/SimpleArchiveFuzz.cpp into fuzz/corpus/simple/: simple archives (the format of
compress/sfx/SimpleArchive.h) behind a short stub, plain and encrypted with the target's password
"fuzz" (AES-CBC by `openssl enc`, the archive key: MD5 of the password, then MD5 of the password
and "~"). Run it from anywhere; it needs python3 and openssl."""
import hashlib
import os
import struct
import subprocess
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'fuzz', 'corpus', 'simple')
START = (0xA0C5D000 | 0x0300071E, 0x4B00E000 | 0x0096002D)
TAG = 0x6D27E59B
PASSWORD = b'fuzz'


def key(bits):
    first = hashlib.md5(PASSWORD).digest()
    second = hashlib.md5(PASSWORD + b'~').digest()
    return first + (second[:8] if bits == 192 else second if bits == 256 else b'')


def seal(data, bits):
    cipher = {128: 'aes-128-cbc', 192: 'aes-192-cbc', 256: 'aes-256-cbc'}[bits]
    return subprocess.run(['openssl', 'enc', '-' + cipher, '-K', key(bits).hex(), '-iv', '0' * 32],
                          input=data, capture_output=True, check=True).stdout


def text(b):
    return struct.pack('<H', len(b)) + b


def archive(records, bits=None, settings=((b'appTitle', b'Seed'),)):
    out = b'MZ stub\0' + struct.pack('<II', *START)
    out += struct.pack('<IBB', 1, 1 if bits else 0, {None: 2, 192: 1, 256: 2}[bits])
    for name, value in settings:
        out += text(name) + text(value)
    out += struct.pack('<H', 0)
    if bits:
        check = seal(b'VtOk', bits)
        out += bytes([len(check)]) + check
    for kind, name, chunks in records:
        if bits:
            name = seal(name, bits)
        out += struct.pack('<IB', TAG, kind) + text(name) + struct.pack('<QI', 0x01D9A00012345600, 0x20)
        if kind == 2:
            for stored, data in chunks:
                body = data if stored else zlib.compress(data, 6)[2:-4]
                if bits:
                    body = seal(body, bits)
                out += struct.pack('<I', len(body) | (0x80000000 if stored else 0)) + body
            out += struct.pack('<I', 0)
    return out + struct.pack('<IB', TAG, 0)


def main():
    records = [
        (1, b'dir/sub', []),
        (2, b'dir/a.txt', [(False, b'hello ' * 200), (True, b'stored tail')]),
        (2, b'empty.bin', []),
        (2, b'b.jpg', [(True, bytes(range(256)))]),
    ]
    seeds = {
        'plain.bin': archive(records),
        'aes256.bin': archive(records, 256),
        'aes192.bin': archive(records, 192),
        'unsafe.bin': archive([(2, b'../x', [(True, b'x')]), (2, b'a/../../y', [(True, b'y')])]),
        'settings-only.bin': archive([], settings=((b'noInterface', b'true'), (b'unzipDir', b''))),
    }
    for name, data in seeds.items():
        with open(os.path.join(HERE, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
