#!/usr/bin/env python3
"""Writes an archive of many one-byte stored entries record by record, without Zip64 records,
as writers do that let the end record's 16-bit counts wrap past 65535 entries. The entries are
named e000000, e000001, ...; entry i holds the letter chr(ord('a') + i % 26). The directory
size in the end record covers every central record; both counts are COUNT, by default the
number of entries modulo 65536.
Usage: make_many_entries.py ARCHIVE ENTRIES [COUNT]
"""
import struct
import sys
import zlib

path, entries = sys.argv[1], int(sys.argv[2])
count = int(sys.argv[3]) if len(sys.argv) > 3 else entries & 0xFFFF
dos_time, dos_date = 0x6000, 0x5A21
local, central = bytearray(), bytearray()
for i in range(entries):
    name = b"e%06d" % i
    data = bytes([ord("a") + i % 26])
    crc = zlib.crc32(data)
    offset = len(local)
    local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, dos_time, dos_date, crc, 1, 1,
                         len(name), 0) + name + data
    central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 10, 0, 0, dos_time, dos_date,
                           crc, 1, 1, len(name), 0, 0, 0, 0, 0x20, offset) + name
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(local), 0)
with open(path, "wb") as f:
    f.write(local + central + end)
