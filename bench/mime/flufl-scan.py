#!/usr/bin/env python3
"""flufl.bounce beside the bounce classifier's benchmark.

  flufl-scan.py COUNT FILE...   parses COUNT messages (the files repeated) with the email
                                package and runs scan_message on each; prints the seconds this
                                took, the files' reading left out
"""
import email
import sys
import time

from flufl.bounce import scan_message

count = int(sys.argv[1])
texts = [open(path, "rb").read() for path in sys.argv[2:]]
start = time.perf_counter()
found = 0
for i in range(count):
    found += len(scan_message(email.message_from_bytes(texts[i % len(texts)])))
print(time.perf_counter() - start, found)
