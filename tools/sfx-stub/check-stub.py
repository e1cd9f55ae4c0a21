#!/usr/bin/env python3
"""Checks a self-extractor stub with pefile (python3-pefile): what the library's executable editor
needs of it, and what makes the build reproducible.

usage: check-stub.py STUB.exe
Prints one line per problem and exits 1, or prints "ok".
"""
import sys

import pefile

RT_ICON = 3
RT_GROUP_ICON = 14


def problems(path):
    pe = pefile.PE(path)
    found = []
    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE['IMAGE_FILE_MACHINE_I386']:
        found.append('not an i386 program')
    if pe.OPTIONAL_HEADER.Magic != pefile.OPTIONAL_HEADER_MAGIC_PE:
        found.append('not PE32')
    if pe.OPTIONAL_HEADER.Subsystem != pefile.SUBSYSTEM_TYPE['IMAGE_SUBSYSTEM_WINDOWS_GUI']:
        found.append('not a GUI program')
    names = [s.Name.rstrip(b'\0').decode() for s in pe.sections]
    if not names or names[-1] != '.rsrc':
        found.append('the resources are not the last section: %s' % names)
    reloc = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_BASERELOC']]
    if '.reloc' in names or reloc.Size != 0:
        found.append('base relocations present')
    if pe.FILE_HEADER.TimeDateStamp != 0:
        found.append('TimeDateStamp is %d' % pe.FILE_HEADER.TimeDateStamp)
    if not pe.verify_checksum():
        found.append('wrong CheckSum')
    types = {}
    if hasattr(pe, 'DIRECTORY_ENTRY_RESOURCE'):
        types = {e.id: e for e in pe.DIRECTORY_ENTRY_RESOURCE.entries}
    icons = [e.id for e in types[RT_ICON].directory.entries] if RT_ICON in types else []
    if 1 not in icons:
        found.append('no icon number 1')
    if RT_GROUP_ICON not in types or not types[RT_GROUP_ICON].directory.entries:
        found.append('no group icon')
    for w in pe.get_warnings():
        found.append('pefile: ' + w)
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    found = problems(sys.argv[1])
    for p in found:
        print(p)
    if not found:
        print('ok')
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
