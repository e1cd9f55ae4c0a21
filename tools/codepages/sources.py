"""The fall-back sources of the pages that libwine does not ship, and the derived pages.

Python's codecs and glibc's iconv (called through ctypes) give both directions; ICU's uconv and
glibc's locale charmaps give the to-Unicode table, whose inverse (lowest code first) is then the
from-Unicode table.
"""
import ctypes
import gzip
import re
import subprocess

from payload import Table


def _keep_single(to, fr):
    fr = {u: c for u, c in fr.items() if c in to}
    return Table(to, fr)


def _inverse(to):
    fr = {}
    for c in sorted(to):
        fr.setdefault(to[c], c)
    return fr


def python_codec(name):
    to, fr = {}, {}
    for b in range(1, 256):
        try:
            s = bytes([b]).decode(name)
        except UnicodeDecodeError:
            continue
        if len(s) == 1 and s != "\ufffd":
            to[b] = ord(s)
    for u in range(1, 65536):
        if 0xD800 <= u < 0xE000:
            continue
        try:
            e = chr(u).encode(name)
        except UnicodeEncodeError:
            continue
        if len(e) == 1 and e[0]:
            fr[u] = e[0]
    return _keep_single(to, fr)


class Iconv:
    """One glibc iconv conversion descriptor, reset before every call."""

    _libc = None

    def __init__(self, to_code, from_code):
        if Iconv._libc is None:
            libc = ctypes.CDLL("libc.so.6", use_errno=True)
            libc.iconv_open.restype = ctypes.c_void_p
            libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
            libc.iconv.restype = ctypes.c_size_t
            libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p),
                                   ctypes.POINTER(ctypes.c_size_t),
                                   ctypes.POINTER(ctypes.c_char_p),
                                   ctypes.POINTER(ctypes.c_size_t)]
            libc.iconv_close.argtypes = [ctypes.c_void_p]
            Iconv._libc = libc
        self._cd = Iconv._libc.iconv_open(to_code.encode(), from_code.encode())
        if self._cd is None or self._cd == ctypes.c_void_p(-1).value:
            raise ValueError("iconv does not know %s -> %s" % (from_code, to_code))
        self._in = ctypes.create_string_buffer(16)
        self._out = ctypes.create_string_buffer(64)

    def __call__(self, data):
        """The converted bytes, or None when the input is not wholly converted."""
        libc, fail = Iconv._libc, ctypes.c_size_t(-1).value
        libc.iconv(self._cd, None, None, None, None)
        ctypes.memmove(self._in, data, len(data))
        ip = ctypes.c_char_p(ctypes.addressof(self._in))
        il = ctypes.c_size_t(len(data))
        op = ctypes.c_char_p(ctypes.addressof(self._out))
        ol = ctypes.c_size_t(64)
        if libc.iconv(self._cd, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op),
                      ctypes.byref(ol)) == fail or il.value:
            return None
        if libc.iconv(self._cd, None, None, ctypes.byref(op), ctypes.byref(ol)) == fail:
            return None
        return self._out.raw[:64 - ol.value]


def iconv_single_byte(name):
    decode, encode = Iconv("UTF-16LE", name), Iconv(name, "UTF-16LE")
    to, fr = {}, {}
    for b in range(1, 256):
        out = decode(bytes([b]))
        if out is not None and len(out) == 2:
            u = int.from_bytes(out, "little")
            if u and u != 0xFFFD:
                to[b] = u
    for u in range(1, 65536):
        if 0xD800 <= u < 0xE000:
            continue
        out = encode(u.to_bytes(2, "little"))
        if out is not None and len(out) == 1 and out[0]:
            fr[u] = out[0]
    return _keep_single(to, fr)


def uconv_single_byte(name):
    to = {}
    for b in range(1, 256):
        run = subprocess.run(["uconv", "-f", name, "-t", "UTF-16LE", "--from-callback", "stop"],
                             input=bytes([b]), capture_output=True)
        if run.returncode == 0 and len(run.stdout) == 2:
            u = int.from_bytes(run.stdout, "little")
            if u and u != 0xFFFD:
                to[b] = u
    return Table(to, _inverse(to))


def glibc_charmap(path):
    to = {}
    with gzip.open(path, "rt", encoding="latin-1") as f:
        inside = False
        for line in f:
            if line.startswith("CHARMAP"):
                inside = True
            elif line.startswith("END CHARMAP"):
                break
            elif inside:
                m = re.match(r"<U([0-9A-Fa-f]{4})>\s+/x([0-9A-Fa-f]{2})\s", line)
                if m and int(m.group(2), 16) and int(m.group(1), 16):
                    to[int(m.group(2), 16)] = int(m.group(1), 16)
    return Table(to, _inverse(to))


def with_ascii(table):
    """The table with 0x01-0x7F mapping to themselves in both directions; the bytes' former
    characters stay decodable where other bytes carry them."""
    to = dict(table.to)
    fr = {u: c for u, c in table.fr.items() if u >= 0x80}
    for b in range(1, 128):
        to[b] = b
        fr[b] = b
    return Table(to, fr, True)


def replace_character(table, code, uni):
    """The table with `code` holding `uni` instead (its old character unmapped, best-fit
    assignments to the code dropped)."""
    old = table.to[code]
    to = dict(table.to)
    to[code] = uni
    fr = {u: c for u, c in table.fr.items() if c != code and u != old}
    fr[uni] = code
    return Table(to, fr, table.transparent)


def latin9_from_latin1_layout(table):
    """An EBCDIC page whose characters are those of a Latin-1 page with the ISO-8859-15
    replacements made at the same positions."""
    out = table
    for u in range(0xA0, 0x100):
        new = ord(bytes([u]).decode("iso8859_15"))
        if new != u and u in table.fr:
            out = replace_character(out, table.fr[u], new)
    return out


def _region_filter(base, convert, alternatives=True):
    """A page made of the codes of `base` that `convert` maps (code -> new code or None). A
    character whose code does not convert goes to the lowest converting code of the same
    character instead."""
    to = {}
    for c, u in base.to.items():
        n = convert(c)
        if n is not None:
            to[n] = u
    by_char = {}
    for c in sorted(base.to):
        n = convert(c)
        if n is not None:
            by_char.setdefault(base.to[c], n)
    fr = {}
    for u, c in base.fr.items():
        n = convert(c)
        if n is None and alternatives:
            n = by_char.get(base.to[c])
        if n is not None:
            fr[u] = n
    return Table(to, fr, base.transparent)


def sjis_to_euc(code):
    """The EUC-JP code of a Shift-JIS code: ASCII stays, half-width katakana gets the 0x8E
    prefix, double-byte codes of JIS X 0208 rows 1-94 become rows 0xA1-0xFE; None otherwise."""
    if code < 0x80:
        return code
    if 0xA1 <= code <= 0xDF:
        return 0x8E00 | code
    lead, trail = code >> 8, code & 0xFF
    if 0x81 <= lead <= 0x9F:
        row = (lead - 0x81) * 2 + 1
    elif 0xE0 <= lead <= 0xEF:
        row = (lead - 0xC1) * 2 + 1
    else:
        return None
    if 0x40 <= trail <= 0x7E:
        cell = trail - 0x3F
    elif 0x80 <= trail <= 0x9E:
        cell = trail - 0x40
    elif 0x9F <= trail <= 0xFC:
        row, cell = row + 1, trail - 0x9E
    else:
        return None
    return (row + 0xA0) << 8 | (cell + 0xA0)


def euc_region(code):
    """The code itself when it is ASCII or both of its bytes lie in 0xA1-0xFE, else None."""
    if code < 0x80:
        return code
    if code >= 0x100 and 0xA1 <= code >> 8 <= 0xFE and 0xA1 <= code & 0xFF <= 0xFE:
        return code
    return None


def euc_jp_from_932(t932):
    return _region_filter(t932, sjis_to_euc)


def euc_from_double_byte(table):
    return _region_filter(table, euc_region)
