#!/usr/bin/env python3
"""Writes a Zip archive to standard output, which the caller connects to a pipe, so zipfile
streams every entry (flag bit 3, sizes in data descriptors). Each argument DIR=NAME adds the
file DIR/NAME under NAME; a NAME ending in ".zip" is stored, the others deflated. Entries and
the archive carry comments.
Usage: zip_to_pipe.py DIR NAME... | cat > out.zip
"""
import os
import sys
import zipfile

base = sys.argv[1]
with zipfile.ZipFile(sys.stdout.buffer, "w") as z:
    for n, name in enumerate(sys.argv[2:]):
        with open(os.path.join(base, name), "rb") as f:
            data = f.read()
        info = zipfile.ZipInfo(name, date_time=(2024, 5, 6, 7, 8, 10))
        info.compress_type = zipfile.ZIP_STORED if name.endswith(".zip") else zipfile.ZIP_DEFLATED
        info.comment = ("note %d" % n).encode()
        with z.open(info, "w") as out:
            out.write(data)
    z.comment = b"written to a pipe"
