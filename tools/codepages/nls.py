"""Reads a code-page table file of the NLS format (c_NNN.nls), as shipped in Debian's libwine.

Layout relied on (every value a little-endian u16 word unless said otherwise):
  word 0        header size in words (13)
  word 1        code page number
  word 2        maximum character size: 1 single-byte page, 2 double-byte page
  word 3        default byte code: what the from-Unicode table holds for an unmapped character
  word 4        default Unicode value: what the to-Unicode tables hold for an undefined code
  word 5        Unicode value of the default byte code (its own genuine mapping)
  word 6        byte code of the default Unicode value (its own genuine mapping)
  words 7-12    lead-byte ranges as byte pairs (first, last), ended by a zero pair
  word 13 (= H) offset in words from word 13 to the word that precedes the from-Unicode table
  words 14-269  to-Unicode value of each single byte 0x00-0xFF (0 for a lead byte)
  word 270      size of the OEM glyph table (0 or 256), then that many words (not used here)
  next word     number of lead-byte ranges, 0 on a single-byte page; when non-zero, 256 words
                follow giving, for each byte, the offset in words from the first of those 256
                words to the byte's 256-word trail table (0: not a lead byte), then the tables
  word 13+H     one word (not used here), then the from-Unicode table: 65536 bytes on a
                single-byte page, 65536 words on a double-byte page (values of 0x100 and above
                are lead * 256 + trail); the file ends with it
The from-Unicode table is complete: besides the round-trip pairs it holds the best-fit
assignments (a character sent to a code that decodes to another character) and the default
byte code for every other character.
"""
import struct


class NlsTable:
    """One page: `to_unicode` maps codes (1-255, or lead * 256 + trail) to UTF-16 units and
    `from_unicode` maps UTF-16 units to codes, undefined entries left out."""

    def __init__(self, code_page, max_char_size, to_unicode, from_unicode, lead_bytes):
        self.code_page = code_page
        self.max_char_size = max_char_size
        self.to_unicode = to_unicode
        self.from_unicode = from_unicode
        self.lead_bytes = lead_bytes


def read_nls(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) % 2:
        raise ValueError("%s: odd length" % path)
    words = struct.unpack("<%dH" % (len(data) // 2), data)
    header = words[0]
    if header != 13:
        raise ValueError("%s: header of %d words" % (path, header))
    code_page, max_char, default_code, default_uni, default_code_uni, default_uni_code = words[1:7]
    if max_char not in (1, 2):
        raise ValueError("%s: maximum character size %d" % (path, max_char))
    wc_word = header + words[header] + 1
    single = words[header + 1:header + 257]
    pos = header + 257
    pos += 1 + words[pos]  # glyph table
    ranges = words[pos]
    trail_tables = {}
    if ranges:
        offsets = words[pos + 1:pos + 257]
        for lead in range(256):
            if offsets[lead]:
                start = pos + 1 + offsets[lead]
                trail_tables[lead] = words[start:start + 256]
        if max_char != 2:
            raise ValueError("%s: lead bytes on a single-byte page" % path)
    elif max_char != 1:
        raise ValueError("%s: double-byte page without lead bytes" % path)

    if max_char == 1:
        wc = data[wc_word * 2:wc_word * 2 + 65536]
    else:
        wc = words[wc_word:wc_word + 65536]
    if len(wc) != 65536 or wc_word * 2 + 65536 * max_char != len(data):
        raise ValueError("%s: from-Unicode table does not end the file" % path)

    def defined_unicode(code, u):
        return u != 0 and (u != default_uni or code == default_uni_code)

    to_unicode = {}
    for b in range(1, 256):
        if b not in trail_tables and defined_unicode(b, single[b]):
            to_unicode[b] = single[b]
    for lead, table in trail_tables.items():
        for trail in range(256):
            code = lead << 8 | trail
            if defined_unicode(code, table[trail]):
                to_unicode[code] = table[trail]

    from_unicode = {}
    for u in range(1, 65536):
        code = wc[u]
        if code == 0 or (code == default_code and u != default_code_uni):
            continue
        if code not in to_unicode:
            raise ValueError("%s: U+%04X goes to the undefined code 0x%X" % (path, u, code))
        from_unicode[u] = code
    return NlsTable(code_page, max_char, to_unicode, from_unicode, sorted(trail_tables))
