#!/usr/bin/env python3
"""Prints the to-Unicode tables of the outside decoders that the stored code-page tables are
checked against: Python's codecs, and glibc's iconv called through ctypes.

Output: for each page a line "= PAGE SOURCE", then one line "CODE UNIT" (hexadecimal) for every
single byte and, on multi-byte pages, every lead-trail pair that the decoder turns into exactly
one BMP character. Usage: oracle.py [PAGE ...] (all pages without arguments).
"""
import ctypes
import sys

MULTI_BYTE = {932, 936, 949, 950, 1361, 51932, 51936, 51949}

PYTHON = {
    37: "cp037", 437: "cp437", 500: "cp500", 720: "cp720", 737: "cp737", 775: "cp775",
    850: "cp850", 852: "cp852", 855: "cp855", 857: "cp857", 858: "cp858", 860: "cp860",
    861: "cp861", 862: "cp862", 863: "cp863", 864: "cp864", 865: "cp865", 866: "cp866",
    869: "cp869", 874: "cp874", 875: "cp875", 932: "cp932", 936: "gbk", 949: "cp949",
    950: "cp950", 1026: "cp1026", 1140: "cp1140", 1250: "cp1250", 1251: "cp1251",
    1252: "cp1252", 1253: "cp1253", 1254: "cp1254", 1255: "cp1255", 1256: "cp1256",
    1257: "cp1257", 1258: "cp1258", 1361: "johab", 10000: "mac_roman", 10004: "mac_arabic",
    10006: "mac_greek", 10007: "mac_cyrillic", 10010: "mac_romanian", 10029: "mac_latin2",
    10079: "mac_iceland", 10081: "mac_turkish", 10082: "mac_croatian", 20127: "ascii",
    20273: "cp273", 20424: "cp424", 20866: "koi8_r", 21866: "koi8_u", 28591: "latin_1",
    28592: "iso8859_2", 28593: "iso8859_3", 28594: "iso8859_4", 28595: "iso8859_5",
    28596: "iso8859_6", 28597: "iso8859_7", 28598: "iso8859_8", 28599: "iso8859_9",
    28600: "iso8859_10", 28601: "iso8859_11", 28603: "iso8859_13", 28605: "iso8859_15",
    38598: "iso8859_8", 51936: "gb2312", 51949: "euc_kr",
}

ICONV = {
    708: "ASMO-708", 870: "IBM870", 1047: "IBM1047", 1141: "IBM1141", 1142: "IBM1142",
    1143: "IBM1143", 1144: "IBM1144", 1145: "IBM1145", 1146: "IBM1146", 1147: "IBM1147",
    1148: "IBM1148", 1149: "IBM1149", 10017: "MAC-UK", 20106: "DIN_66003",
    20107: "SEN_850200_B", 20108: "NS_4551-1", 20261: "T.61-8BIT", 20269: "ISO_6937",
    20277: "IBM277", 20278: "IBM278", 20280: "IBM280", 20284: "IBM284", 20285: "IBM285",
    20290: "IBM290", 20297: "IBM297", 20420: "IBM420", 20423: "IBM423", 20871: "IBM871",
    20880: "IBM880", 20905: "IBM905", 21025: "IBM1025", 51932: "EUC-JP-MS",
}


class Iconv:
    """A glibc iconv decoder to UTF-16LE, reset before every call."""

    def __init__(self, name):
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        libc.iconv_open.restype = ctypes.c_void_p
        libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        libc.iconv.restype = ctypes.c_size_t
        libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p),
                               ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_char_p),
                               ctypes.POINTER(ctypes.c_size_t)]
        self._libc = libc
        self._cd = libc.iconv_open(b"UTF-16LE", name.encode())
        if self._cd is None or self._cd == ctypes.c_void_p(-1).value:
            raise ValueError("iconv does not know " + name)
        self._in = ctypes.create_string_buffer(8)
        self._out = ctypes.create_string_buffer(32)

    def decode(self, data):
        libc, fail = self._libc, ctypes.c_size_t(-1).value
        libc.iconv(self._cd, None, None, None, None)
        ctypes.memmove(self._in, data, len(data))
        ip = ctypes.c_char_p(ctypes.addressof(self._in))
        il = ctypes.c_size_t(len(data))
        op = ctypes.c_char_p(ctypes.addressof(self._out))
        ol = ctypes.c_size_t(32)
        if libc.iconv(self._cd, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op),
                      ctypes.byref(ol)) == fail or il.value:
            raise UnicodeError
        if libc.iconv(self._cd, None, None, ctypes.byref(op), ctypes.byref(ol)) == fail:
            raise UnicodeError
        return self._out.raw[:32 - ol.value].decode("utf-16-le")


def decoder(page):
    if page in PYTHON:
        name = PYTHON[page]
        return "python:" + name, lambda data: data.decode(name)
    name = ICONV[page]
    return "iconv:" + name, Iconv(name).decode


def one_char(decode, data):
    try:
        s = decode(data)
    except (UnicodeError, ValueError):
        return None
    if len(s) == 1 and ord(s) < 0x10000 and s != "\ufffd":
        return ord(s)
    return None


def table(page):
    """(source name, {code: unit})"""
    source, decode = decoder(page)
    out = {}
    for b in range(1, 256):
        u = one_char(decode, bytes([b]))
        if u is not None:
            out[b] = u
    if page in MULTI_BYTE:
        for lead in range(0x80, 0x100):
            if lead in out:
                continue
            for trail in range(1, 256):
                u = one_char(decode, bytes([lead, trail]))
                if u is not None:
                    out[lead << 8 | trail] = u
    return source, out


def pages():
    return sorted(set(PYTHON) | set(ICONV))


def main(argv):
    wanted = [int(a) for a in argv] or pages()
    lines = []
    for page in wanted:
        source, codes = table(page)
        lines.append("= %d %s" % (page, source))
        lines.extend("%X %04X" % (c, u) for c, u in sorted(codes.items()))
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1:])
