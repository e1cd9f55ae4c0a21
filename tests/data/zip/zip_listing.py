#!/usr/bin/env python3
"""Prints what Python's zipfile reads from archives. For each archive a line "archive <path>",
then one line per entry:

    entry <name as UTF-8, hex> <header offset> <compressed size> <size> <CRC hex> <method>
          <central flags> <comment hex or ->

and a line "comment <archive comment hex or ->", or instead of these a line "refused" when
zipfile refuses the archive. Offsets are those zipfile uses, that is counted from the start of
the file even when a prefix was put in front of the archive.
Usage: zip_listing.py ARCHIVE...
"""
import sys
import zipfile


def hexOrDash(b):
    return b.hex() if b else "-"


for path in sys.argv[1:]:
    print("archive", path)
    try:
        with zipfile.ZipFile(path) as z:
            lines = []
            for i in z.infolist():
                lines.append(" ".join(str(x) for x in (
                    "entry", i.filename.encode("utf-8").hex(), i.header_offset,
                    i.compress_size, i.file_size, "%08x" % i.CRC, i.compress_type,
                    i.flag_bits, hexOrDash(i.comment))))
            lines.append("comment " + hexOrDash(z.comment))
        print("\n".join(lines))
    except zipfile.BadZipFile:
        print("refused")
