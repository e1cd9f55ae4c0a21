#!/usr/bin/env python3
"""The black list's saved file, read and written independently of the library.

The file is AES-128-CBC (openssl enc, zero IV, PKCS#7 padding) under the first 16 bytes of the
pass phrase's key derivation, MD5 of the phrase. Inside: u32 LE magic 0xB394A7E1, u32 LE length,
a bzip2 stream (bzip2 -d) of the records: u32 LE hash (zlib.crc32 & 0x0FFFFFFF), u32 LE length n,
n bytes, a zero byte; then u32 0xFFFFFFFF.

  blacklist-file.py read FILE PHRASE     prints the domains in file order; fails when a hash is
                                         wrong, the hashes do not ascend or the layout is off
  blacklist-file.py write FILE PHRASE DOMAIN...   writes such a file (records in hash order)
"""
import hashlib
import struct
import subprocess
import sys
import zlib

MAGIC = 0xB394A7E1


def key_hex(phrase):
    return hashlib.md5(phrase.encode()).hexdigest()


def openssl(args, data):
    return subprocess.run(["openssl", "enc", "-aes-128-cbc"] + args, input=data,
                          stdout=subprocess.PIPE, check=True).stdout


def read(path, phrase):
    with open(path, "rb") as f:
        enc = f.read()
    plain = openssl(["-d", "-K", key_hex(phrase), "-iv", "0" * 32], enc)
    magic, length = struct.unpack("<II", plain[:8])
    assert magic == MAGIC, hex(magic)
    records = subprocess.run(["bzip2", "-d"], input=plain[8:], stdout=subprocess.PIPE,
                             check=True).stdout
    assert len(records) == length, (len(records), length)
    pos, last = 0, -1
    while True:
        (h,) = struct.unpack_from("<I", records, pos)
        if h == 0xFFFFFFFF:
            assert pos + 4 == len(records)
            break
        (n,) = struct.unpack_from("<I", records, pos + 4)
        d = records[pos + 8:pos + 8 + n]
        assert records[pos + 8 + n] == 0
        assert h == zlib.crc32(d) & 0x0FFFFFFF, d
        assert h >= last, d
        last = h
        print(d.decode())
        pos += 9 + n


def write(path, phrase, domains):
    items = sorted(((zlib.crc32(d.encode()) & 0x0FFFFFFF, d.encode()) for d in domains))
    records = b"".join(struct.pack("<II", h, len(d)) + d + b"\0" for h, d in items)
    records += struct.pack("<I", 0xFFFFFFFF)
    import bz2
    plain = struct.pack("<II", MAGIC, len(records)) + bz2.compress(records, 3)
    with open(path, "wb") as f:
        f.write(openssl(["-e", "-K", key_hex(phrase), "-iv", "0" * 32], plain))


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2], sys.argv[3])
    else:
        write(sys.argv[2], sys.argv[3], sys.argv[4:])
