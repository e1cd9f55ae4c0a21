"""Writes and reads back the stored map payloads and blobs.

Run payload: byte 0 "a" (ASCII-transparent) or "x", byte 1 "u", then two sections read with
running values that start at 0. Single-byte section: triples (step u8, delta u16 LE), the code
advancing by step modulo 256 and the Unicode value by delta modulo 65536, ended by a step of 0.
Double-byte section: pairs (step u16 LE, delta u16 LE), both advancing modulo 65536, ended by a
step of 0. A reader inserts every pair in file order and a key keeps the value inserted first.

Override payload: byte 0 the flag, byte 1 "d", then u16 LE Unicode values to remove ended by 0,
triples (code u8, Unicode u16 LE) ended by a zero byte, pairs (code lead-first u16 BE, Unicode
u16 LE) ended by a zero code.

Blob: "c" + base64 of the compressed-buffer format: u32 LE magic 0xB394A7E1, u32 LE payload
length, one bzip2 stream of block size 3.
"""
import base64
import bz2
import heapq
import struct
from collections import defaultdict

BZIP2_BUFFER_MAGIC = 0xB394A7E1


class Table:
    """A page's assignments: `to` code -> Unicode, `fr` Unicode -> code (best-fit included),
    codes 1-255 single bytes, 0x100 and above lead * 256 + trail."""

    def __init__(self, to, fr, transparent=None):
        self.to = dict(to)
        self.fr = dict(fr)
        for u, c in self.fr.items():
            if c not in self.to:
                raise ValueError("U+%04X encodes to the undefined code 0x%X" % (u, c))
        if transparent is None:
            transparent = all(self.to.get(b) == b and self.fr.get(b) == b for b in range(1, 128))
        self.transparent = transparent


def _section_order(pairs, to, fr):
    """Orders one section so that first-inserted look-ups give `to` for every code and `fr` for
    every Unicode value: the pair that a key must answer with comes before the key's other
    pairs. Among the pairs free to go next, round-trip pairs come first, then best-fit pairs,
    then decode-only pairs, each in ascending Unicode order. Two neighbours never share a code
    (a step of 0 would end the section); where only such a pair is left, an already written
    pair is written again between them, which changes no look-up."""
    pairs = set(pairs)
    succ = defaultdict(list)
    waiting = dict.fromkeys(pairs, 0)
    rank = {}
    for p in pairs:
        code, uni = p
        by_code = (code, to[code]) if code in to else None
        by_uni = (fr[uni], uni) if uni in fr else None
        for first in (by_code, by_uni):
            if first is not None and first != p and first in pairs:
                succ[first].append(p)
                waiting[p] += 1
        rank[p] = {(True, True): 0, (False, True): 1, (True, False): 2}.get(
            (p == by_code, p == by_uni), 3)
    ready = [(rank[p], p[1], p[0]) for p in pairs if waiting[p] == 0]
    heapq.heapify(ready)
    out, written = [], []
    prev_code = None
    while ready:
        held = []
        while ready and ready[0][2] == prev_code:
            held.append(heapq.heappop(ready))
        if not ready:
            blocked_code = held[0][2]
            spacer = next((q for q in written if q[0] != prev_code and q[0] != blocked_code),
                          None)
            if spacer is None:
                raise ValueError("no spacer pair for code 0x%X" % blocked_code)
            out.append(spacer)
            prev_code = spacer[0]
            for h in held:
                heapq.heappush(ready, h)
            continue
        _, uni, code = heapq.heappop(ready)
        for h in held:
            heapq.heappush(ready, h)
        p = (code, uni)
        out.append(p)
        written.append(p)
        prev_code = code
        for q in succ[p]:
            waiting[q] -= 1
            if waiting[q] == 0:
                heapq.heappush(ready, (rank[q], q[1], q[0]))
    if len(written) != len(pairs):
        raise ValueError("cyclic first-value constraints")
    return out


def stored_pairs(table):
    """The pairs a run payload holds: every defined code with its character and every
    from-Unicode assignment, less what the ASCII-transparent flag already answers."""
    pairs = set(table.to.items()) | {(c, u) for u, c in table.fr.items()}
    if table.transparent:
        pairs = {(c, u) for c, u in pairs if not (c < 0x80 and u == c)}
    return pairs


def run_payload(table):
    pairs = stored_pairs(table)
    single = _section_order([p for p in pairs if p[0] < 0x100], table.to, table.fr)
    double = _section_order([p for p in pairs if p[0] >= 0x100], table.to, table.fr)
    out = bytearray(b"a" if table.transparent else b"x")
    out += b"u"
    code = uni = 0
    for c, u in single:
        out += struct.pack("<BH", (c - code) % 256, (u - uni) % 65536)
        code, uni = c, u
    out += b"\0"
    code = uni = 0
    for c, u in double:
        out += struct.pack("<HH", (c - code) % 65536, (u - uni) % 65536)
        code, uni = c, u
    out += b"\0\0"
    return bytes(out)


def read_run_payload(payload):
    """The flag and the pairs in insertion order, single-byte section first."""
    if len(payload) < 2 or payload[1:2] == b"d":
        raise ValueError("not a run payload")
    pos, code, uni, pairs = 2, 0, 0, []
    while True:
        step = payload[pos]
        pos += 1
        if step == 0:
            break
        code = (code + step) % 256
        uni = (uni + struct.unpack_from("<H", payload, pos)[0]) % 65536
        pos += 2
        pairs.append((code, uni))
    code = uni = 0
    while True:
        step = struct.unpack_from("<H", payload, pos)[0]
        pos += 2
        if step == 0:
            break
        code = (code + step) % 65536
        uni = (uni + struct.unpack_from("<H", payload, pos)[0]) % 65536
        pos += 2
        pairs.append((code, uni))
    if pos != len(payload):
        raise ValueError("bytes after the run payload")
    return payload[0:1] == b"a", pairs


def first_values(pairs):
    """The look-ups a reader gets from pairs inserted in this order."""
    to, fr = {}, {}
    for c, u in pairs:
        to.setdefault(c, u)
        fr.setdefault(u, c)
    return to, fr


def check_run_payload(table, payload):
    """Reads the payload back; raises if a look-up differs from the table, except where the
    format forces it, and returns those exceptions as text: a character that a single byte
    decodes to but that the table encodes as a double-byte code (the single-byte section is
    read first), and decode-only characters that the table does not encode at all."""
    flag, pairs = read_run_payload(payload)
    if flag != table.transparent:
        raise ValueError("ASCII flag read back wrong")
    to, fr = first_values(pairs)
    notes = []
    for c, u in table.to.items():
        if not (flag and c < 0x80) and to.get(c) != u:
            raise ValueError("code 0x%X reads back as %r, not U+%04X" % (c, to.get(c), u))
    for u, c in table.fr.items():
        if flag and u < 0x80 or fr.get(u) == c:
            continue
        if c >= 0x100 and fr.get(u, 0) < 0x100 and table.to.get(fr.get(u)) == u:
            notes.append("U+%04X encodes as 0x%X, not 0x%X" % (u, fr[u], c))
            continue
        raise ValueError("U+%04X reads back as %r, not 0x%X" % (u, fr.get(u), c))
    for u in sorted(fr):
        if u not in table.fr and not (flag and u < 0x80):
            notes.append("U+%04X (decode-only) encodes as 0x%X" % (u, fr[u]))
    return notes


def override_payload(base, target):
    """Changes the from-Unicode map of `base` into that of `target`."""
    removed = sorted(u for u in base.fr if u not in target.fr)
    changed = sorted(u for u, c in target.fr.items() if base.fr.get(u) != c)
    out = bytearray(b"a" if target.transparent else b"x")
    out += b"d"
    for u in removed:
        out += struct.pack("<H", u)
    out += b"\0\0"
    for u in changed:
        if target.fr[u] < 0x100:
            out += struct.pack("<BH", target.fr[u], u)
    out += b"\0"
    for u in changed:
        if target.fr[u] >= 0x100:
            out += struct.pack(">H", target.fr[u]) + struct.pack("<H", u)
    out += b"\0\0"
    return bytes(out)


def read_override(payload):
    """(removed Unicode values, single-byte (code, Unicode) pairs, double-byte pairs)."""
    if payload[1:2] != b"d":
        raise ValueError("not an override payload")
    pos, removed, single, double = 2, [], [], []
    while True:
        (u,) = struct.unpack_from("<H", payload, pos)
        pos += 2
        if u == 0:
            break
        removed.append(u)
    while payload[pos] != 0:
        single.append(struct.unpack_from("<BH", payload, pos))
        pos += 3
    pos += 1
    while True:
        (code,) = struct.unpack_from(">H", payload, pos)
        pos += 2
        if code == 0:
            break
        double.append((code, struct.unpack_from("<H", payload, pos)[0]))
        pos += 2
    if pos != len(payload):
        raise ValueError("bytes after the override payload")
    return removed, single, double


def apply_override(fr, payload):
    """`fr` (Unicode -> codes in insertion order) after the override."""
    removed, single, double = read_override(payload)
    for u in removed:
        fr.pop(u, None)
    for c, u in single + double:
        fr[u] = [c]
    return fr


def blob(payload):
    stream = bz2.compress(payload, compresslevel=3)
    if bz2.decompress(stream) != payload:
        raise ValueError("bzip2 round trip failed")
    buffer = struct.pack("<II", BZIP2_BUFFER_MAGIC, len(payload)) + stream
    return "c" + base64.b64encode(buffer).decode("ascii")


def unblob(text):
    raw = base64.b64decode(text[1:])
    if text[0] != "c":
        return raw
    magic, length = struct.unpack_from("<II", raw)
    if magic != BZIP2_BUFFER_MAGIC:
        raise ValueError("bad magic")
    payload = bz2.decompress(raw[8:])
    if len(payload) != length:
        raise ValueError("length mismatch")
    return payload
