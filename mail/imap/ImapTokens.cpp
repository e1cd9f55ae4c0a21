/*
 * Turns one response text into a sorted list of opaque ranges, the quoted strings and literal
 * bytes, and answers queries from it. The constructor runs scan once; after that the list does not
 * change, so the text must not change either. The searches step over ranges through rangeAfter,
 * while the value readers look at the byte at a position and use the list to learn where a string
 * or literal ends. Positions are byte offsets from the start of the text, and npos stands for no
 * position.
 */
#include "mail/imap/ImapTokens.h"

#include "foundation/text/StringBuffer.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

namespace {

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The first position in [from, to) where the marker of `length` bytes starts, or npos.
uint32_t search(const char *data, uint32_t from, uint32_t to, const char *marker, uint32_t length,
                bool noCase) {
    if (length == 0 || to < from || to - from < length)
        return ImapTokens::npos;
    // memmem goes by length, so a NUL in the data does not end the exact search. The loop below
    // does the same while folding ASCII case.
    if (!noCase) {
        const void *hit = memmem(data + from, to - from, marker, length);
        return hit ? static_cast<uint32_t>(static_cast<const char *>(hit) - data)
                   : ImapTokens::npos;
    }
    const char first = lowerAscii(marker[0]);
    for (uint32_t at = from; at + length <= to; ++at) {
        if (lowerAscii(data[at]) != first)
            continue;
        uint32_t i = 1;
        while (i < length && lowerAscii(data[at + i]) == lowerAscii(marker[i]))
            ++i;
        if (i == length)
            return at;
    }
    return ImapTokens::npos;
}

} // namespace

// Null data becomes an empty text whatever size was passed, so the pointer arithmetic elsewhere
// has a real base.
ImapTokens::ImapTokens(const char *data, uint32_t size)
    : m_data(data ? data : ""), m_size(data ? size : 0) {
    scan();
}

ImapTokens::ImapTokens(const StringBuffer &text)
    : ImapTokens(text.getString(), static_cast<uint32_t>(text.getSize())) {}

// Walks the text line by line and records each range. For A {3} CR LF "x" B, the brace is at 2 and
// the CR at 5, so the literal is the range [7, 10) and the next line starts at 10. Its quote bytes
// are never looked at and cannot open a quoted string.
void ImapTokens::scan() {
    uint32_t pos = 0;
    while (pos < m_size) {
        // The line runs to the first LF that a CR precedes.
        uint32_t lineEnd = m_size;
        bool crlf = false;
        for (uint32_t at = pos; at < m_size;) {
            const void *lf = std::memchr(m_data + at, '\n', m_size - at);
            if (!lf)
                break;
            const uint32_t i = static_cast<uint32_t>(static_cast<const char *>(lf) - m_data);
            // A bare LF is part of the line. The test i > pos stops an LF at the line's start from
            // pairing with a CR that was the last byte of a literal.
            if (i > pos && m_data[i - 1] == '\r') {
                lineEnd = i - 1;
                crlf = true;
                break;
            }
            at = i + 1;
        }
        // Quoted strings of the line.
        for (uint32_t i = pos; i < lineEnd;) {
            const void *q = std::memchr(m_data + i, '"', lineEnd - i);
            if (!q)
                break;
            const uint32_t open = static_cast<uint32_t>(static_cast<const char *>(q) - m_data);
            uint32_t j = open + 1;
            // A backslash takes the next byte with it, so an escaped quote does not close the
            // string. Without a closing quote j stops at lineEnd, and the range ends there too.
            while (j < lineEnd && m_data[j] != '"')
                j += m_data[j] == '\\' && j + 1 < lineEnd ? 2 : 1;
            const uint32_t close = std::min(j + 1, lineEnd);
            m_ranges.push_back({open, close, npos});
            i = close;
        }
        // Text after the last CR LF can hold quoted strings but announce no literal, so the scan
        // is done.
        if (!crlf)
            break;
        uint32_t next = lineEnd + 2;
        // A literal: "{digits}" just before the CR LF.
        if (lineEnd > pos + 2 && m_data[lineEnd - 1] == '}') {
            uint32_t b = lineEnd - 1;
            while (b > pos && m_data[b - 1] >= '0' && m_data[b - 1] <= '9')
                --b;
            if (b < lineEnd - 1 && b > pos && m_data[b - 1] == '{') {
                uint64_t count = 0;
                // Stops as soon as the count exceeds the text, so a long run of digits cannot
                // overflow. In a text of 50 bytes, 99999 stops at 99, and the min below cuts that
                // to the bytes left.
                for (uint32_t d = b; d < lineEnd - 1 && count <= m_size; ++d)
                    count = count * 10 + static_cast<uint64_t>(m_data[d] - '0');
                const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, m_size - next));
                // A quoted string cut by the line end may hold the count; the literal wins.
                m_ranges.push_back({next, next + n, b - 1});
                next += n;
            }
        }
        pos = next;
    }
    // The ranges come in text order: a line's quoted strings, then the literal after its
    // CR LF, then the next line's.
}

// The comparison is strict: with a range [7, 10), position 9 gives that range and 10 gives the
// next one. A literal of zero bytes therefore never covers a position, though nextLiteral still
// reports it.
const ImapTokens::Range *ImapTokens::rangeAfter(uint32_t pos) const {
    // Ranges do not overlap and are sorted, so their ends are sorted too.
    auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), pos,
                               [](uint32_t p, const Range &r) { return p < r.end; });
    return it == m_ranges.end() ? nullptr : &*it;
}

bool ImapTokens::isPlain(uint32_t pos) const {
    if (pos >= m_size)
        return false;
    const Range *r = rangeAfter(pos);
    return !r || pos < r->begin;
}

uint32_t ImapTokens::find(const char *marker, uint32_t from, uint32_t to, bool noCase) const {
    if (!marker)
        return npos;
    const uint32_t length = static_cast<uint32_t>(std::strlen(marker));
    const uint32_t limit = std::min(to, m_size);
    uint32_t pos = from;
    while (pos < limit) {
        const Range *r = rangeAfter(pos);
        // A start inside a range moves to the range's end, since nothing in it may match.
        if (r && r->begin <= pos) {
            pos = r->end;
            continue;
        }
        // Each plain stretch is searched by itself, so a match cannot run from plain text into a
        // string or literal, or past the limit.
        const uint32_t segmentEnd = r ? std::min(r->begin, limit) : limit;
        uint32_t hit = search(m_data, pos, segmentEnd, marker, length, noCase);
        if (hit != npos)
            return hit;
        if (!r)
            break;
        pos = r->end;
    }
    return npos;
}

bool ImapTokens::nextLiteral(uint32_t from, uint32_t &brace, uint32_t &start,
                             uint32_t &count) const {
    // A literal's brace lies before its bytes, so no literal with its brace at or after `from` is
    // missed by starting at ranges that begin there. The first one found may still have its brace
    // before `from`, hence the second test in the loop. Quoted strings need the explicit npos
    // test, because npos is larger than any `from`.
    auto it = std::lower_bound(m_ranges.begin(), m_ranges.end(), from,
                               [](const Range &r, uint32_t p) { return r.begin < p; });
    for (; it != m_ranges.end(); ++it) {
        if (it->brace != npos && it->brace >= from) {
            brace = it->brace;
            start = it->begin;
            count = it->end - it->begin;
            return true;
        }
    }
    return false;
}

// On false, start and count may already hold the values of a later literal; use them only on true.
bool ImapTokens::literalAt(uint32_t pos, uint32_t &start, uint32_t &count) const {
    uint32_t brace = 0;
    return nextLiteral(pos, brace, start, count) && brace == pos;
}

uint32_t ImapTokens::skipWhite(uint32_t pos) const {
    while (pos < m_size && isWhite(m_data[pos]))
        ++pos;
    return pos;
}

uint32_t ImapTokens::skipBlanks(uint32_t pos) const {
    while (pos < m_size && m_data[pos] == ' ')
        ++pos;
    return pos;
}

bool ImapTokens::readNumber(uint32_t pos, uint32_t &value, uint32_t *end) const {
    uint64_t v = 0;
    uint32_t at = pos;
    while (at < m_size && m_data[at] >= '0' && m_data[at] <= '9') {
        v = v * 10 + static_cast<uint64_t>(m_data[at] - '0');
        // Checked after each digit, so the 64-bit value cannot overflow: 4294967295 is accepted,
        // 4294967296 fails at its tenth digit. On failure value and end keep what they had.
        if (v > UINT32_MAX)
            return false;
        ++at;
    }
    if (at == pos)
        return false;
    value = static_cast<uint32_t>(v);
    if (end)
        *end = at;
    return true;
}

// Brackets and braces do not end an atom, so BODY[HEADER] is read as one.
uint32_t ImapTokens::atomEnd(uint32_t pos) const {
    while (pos < m_size) {
        const char c = m_data[pos];
        if (c == ' ' || c == '(' || c == ')' || c == '"' || c == '\r' || c == '\n' || c == '\t')
            break;
        ++pos;
    }
    return pos;
}

// Appends to `out` without clearing it; a caller that reuses a buffer must clear it first.
bool ImapTokens::readString(uint32_t pos, StringBuffer &out, uint32_t &end, bool *isNil) const {
    if (isNil)
        *isNil = false;
    if (pos >= m_size || m_data[pos] == '(' || m_data[pos] == ')')
        return false;
    if (m_data[pos] == '"') {
        const Range *r = rangeAfter(pos);
        const uint32_t close = r && r->begin == pos ? r->end : m_size;
        uint32_t i = pos + 1;
        // Leaves out the closing quote if there is one. The test close > i keeps a lone opening
        // quote from being taken for its own closing quote.
        const uint32_t last = close > i && m_data[close - 1] == '"' ? close - 1 : close;
        // Drops each escaping backslash and keeps the byte after it: "a\"b" gives a"b.
        while (i < last) {
            if (m_data[i] == '\\' && i + 1 < last)
                ++i;
            out.appendChar(m_data[i]);
            ++i;
        }
        end = close;
        return true;
    }
    uint32_t start = 0;
    uint32_t count = 0;
    // A brace that announces no literal falls through and is read as an atom.
    if (m_data[pos] == '{' && literalAt(pos, start, count)) {
        out.appendN(m_data + start, static_cast<int>(count));
        end = start + count;
        return true;
    }
    end = atomEnd(pos);
    if (end == pos)
        return false;
    // Only a bare NIL gets here; a quoted "NIL" has returned above as ordinary text.
    if (end - pos == 3 && lowerAscii(m_data[pos]) == 'n' && lowerAscii(m_data[pos + 1]) == 'i' &&
        lowerAscii(m_data[pos + 2]) == 'l') {
        if (isNil)
            *isNil = true;
        return true;
    }
    out.appendN(m_data + pos, static_cast<int>(end - pos));
    return true;
}

uint32_t ImapTokens::valueEnd(uint32_t pos) const {
    if (pos >= m_size)
        return npos;
    if (m_data[pos] == '(') {
        // Counts parentheses in plain text only. In (a "b)" (c)) the one at 5 is inside a string,
        // so the depth goes 1, 2, 1, 0 and the result is 12, just past the last one.
        int64_t depth = 0;
        uint32_t at = pos;
        while (at < m_size) {
            const Range *r = rangeAfter(at);
            if (r && r->begin <= at) {
                at = r->end;
                continue;
            }
            const uint32_t segmentEnd = r ? r->begin : m_size;
            for (; at < segmentEnd; ++at) {
                if (m_data[at] == '(') {
                    ++depth;
                } else if (m_data[at] == ')' && --depth == 0) {
                    return at + 1;
                }
            }
        }
        return npos;
    }
    if (m_data[pos] == '"') {
        const Range *r = rangeAfter(pos);
        return r && r->begin == pos ? r->end : m_size;
    }
    uint32_t start = 0;
    uint32_t count = 0;
    if (m_data[pos] == '{' && literalAt(pos, start, count))
        return start + count;
    // An empty atom, as at a blank or a closing parenthesis, is no value and gives npos.
    const uint32_t end = atomEnd(pos);
    return end == pos ? npos : end;
}

} // namespace vantrel
