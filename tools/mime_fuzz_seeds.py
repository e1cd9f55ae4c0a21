"""Writes the seeds of fuzz/MimeHeaderFuzz.cpp into fuzz/corpus/mime/: the header blocks of the
messages of Python's email test data (found through the test.test_email package, Debian's
libpython3.11-testsuite) and the header fixtures under tests/data/mime/headers/.

    python3 tools/mime_fuzz_seeds.py
"""
import glob
import os

import test.test_email

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, 'fuzz', 'corpus', 'mime')


def header_block(raw):
    ends = [i for i in (raw.find(b'\r\n\r\n'), raw.find(b'\n\n')) if i >= 0]
    return raw if not ends else raw[:min(ends)] + b'\n'


def main():
    os.makedirs(OUT, exist_ok=True)
    data = os.path.join(os.path.dirname(test.test_email.__file__), 'data')
    sources = sorted(glob.glob(os.path.join(data, 'msg_*.txt')))
    sources += sorted(glob.glob(os.path.join(ROOT, 'tests', 'data', 'mime', 'headers', '*.eml')))
    for path in sources:
        name = os.path.splitext(os.path.basename(path))[0]
        with open(path, 'rb') as f:
            block = header_block(f.read())
        with open(os.path.join(OUT, name), 'wb') as f:
            f.write(block)
    print('%d seeds in %s' % (len(sources), OUT))


if __name__ == '__main__':
    main()
