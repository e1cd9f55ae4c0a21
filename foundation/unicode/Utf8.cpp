// UTF-8 (RFC 3629) well-formedness and conversion between UTF-8 and UTF-32.
#include "foundation/unicode/Utf8.h"

#include "foundation/containers/DataBuffer.h"

namespace vantrel {

namespace {

// Trailing bytes announced by a lead byte; leads from 0xF8 up announce sequences longer than
// four bytes, which are never legal.
int trailingBytes(unsigned char lead) {
    // A continuation byte (0x80 to 0xBF) also gives 0 here, the same as ASCII, so a zero does not
    // prove that the byte can stand alone. Callers must tell the two apart: isLegalUtf8 tests a
    // single byte against 0x80, and isWellFormedUtf8 refuses a computed length below 2 once ASCII
    // is handled.
    if (lead < 0xC0)
        return 0;
    if (lead < 0xE0)
        return 1;
    if (lead < 0xF0)
        return 2;
    if (lead < 0xF8)
        return 3;
    if (lead < 0xFC)
        return 4;
    return 5;
}

// The range the second byte must lie in after the lead; the ranges after 0xE0, 0xED, 0xF0 and
// 0xF4 exclude overlong forms, surrogates and values above U+10FFFF.
void secondByteRange(unsigned char lead, unsigned char &low, unsigned char &high) {
    low = 0x80;
    high = 0xBF;
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;
}

// Whether the n bytes could begin a well-formed sequence whose lead asks for more.
bool isLegalPrefix(const unsigned char *bytes, int32_t n) {
    unsigned char lead = bytes[0];
    // 0xC0 and 0xC1 could encode just values below 0x80, which is overlong, and leads from 0xF5 up
    // would exceed U+10FFFF.
    if (lead < 0xC2 || lead > 0xF4)
        return false;
    if (n < 2)
        return true;
    unsigned char low, high;
    secondByteRange(lead, low, high);
    if (bytes[1] < low || bytes[1] > high)
        return false;
    for (int32_t i = 2; i < n; ++i)
        if (bytes[i] < 0x80 || bytes[i] > 0xBF)
            return false;
    return true;
}

// Checks nothing itself: the n bytes must already have passed isLegalUtf8, which also keeps n
// within 1 to 4. For E2 82 AC the parts are 0x2000, 0x80 and 0x2C, which join to 0x20AC.
uint32_t decodeSequence(const unsigned char *p, int n) {
    switch (n) {
    case 1:
        return p[0];
    case 2:
        return (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
    case 3:
        return (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    default:
        return (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
    }
}

// Appending to the buffer being read could move its block: `in` itself, or a copy when it is
// `out`.
const DataBuffer &separateInput(const DataBuffer &in, const DataBuffer &out, DataBuffer &copy) {
    // Identity is judged by address. The caller owns `copy`, so the returned reference stays valid
    // while the caller appends to `out`.
    if (&in != &out)
        return in;
    copy = in;
    return copy;
}

bool utf8ToUtf32(const DataBuffer &utf8, DataBuffer &out, bool bigEndian) {
    DataBuffer copy;
    const DataBuffer &src = separateInput(utf8, out, copy);
    uint32_t n = src.getSize();
    const unsigned char *p = src.getData2();
    if (p == nullptr || n == 0)
        return true;
    // ASCII is the largest growth, four output bytes for one input byte. The sum is 64-bit because
    // n * 4 alone wraps in 32 bits from n = 0x40000000; a total that does not fit skips the
    // reservation and leaves the outcome to append.
    uint64_t needed = static_cast<uint64_t>(out.getSize()) + static_cast<uint64_t>(n) * 4;
    if (needed <= UINT32_MAX)
        out.ensureCapacity(static_cast<uint32_t>(needed));
    uint32_t i = 0;
    while (i < n) {
        int len = trailingBytes(p[i]) + 1;
        // The length is compared with what is left before isLegalUtf8 reads the trailing bytes.
        // Announced lengths of 5 and 6 fail inside isLegalUtf8, so decodeSequence gets at most 4.
        if (len > static_cast<int>(n - i) || !isLegalUtf8(p + i, len))
            return false;
        uint32_t v = decodeSequence(p + i, len);
        unsigned char b[4];
        // k counts from the lowest byte: U+20AC becomes AC 20 00 00 in little-endian order and 00
        // 00 20 AC in big-endian order.
        for (int k = 0; k < 4; ++k)
            b[bigEndian ? 3 - k : k] = static_cast<unsigned char>(v >> (8 * k));
        if (!out.append(b, 4))
            return false;
        i += static_cast<uint32_t>(len);
    }
    return true;
}

} // namespace

bool isLegalUtf8(const unsigned char *bytes, int32_t n) {
    if (bytes == nullptr || n < 1 || n > 4)
        return false;
    if (n == 1)
        return bytes[0] < 0x80;
    if (trailingBytes(bytes[0]) + 1 != n)
        return false;
    // Starts at the third byte because the second has a range that depends on the lead;
    // isLegalPrefix checks that one, and the lead as well. C0 80 passes the length test above and
    // is refused there.
    for (int32_t i = 2; i < n; ++i)
        if (bytes[i] < 0x80 || bytes[i] > 0xBF)
            return false;
    return isLegalPrefix(bytes, 2);
}

int32_t utf8SequenceLength(const unsigned char *bytes, int32_t available) {
    if (bytes == nullptr || available < 1)
        return 0;
    int32_t len = trailingBytes(bytes[0]) + 1;
    // With two bytes available, E2 82 gives 2, since a third byte could complete it, while E0 80
    // gives 1, because 0x80 is below the 0xA0 that E0 requires.
    if (len > available)
        return isLegalPrefix(bytes, available) ? available : 1;
    return isLegalUtf8(bytes, len) ? len : 1;
}

// `bytes` is not tested for null, so it must be readable for n bytes; with n = 0 it is not read.
bool isWellFormedUtf8(const unsigned char *bytes, uint32_t n) {
    uint32_t i = 0;
    while (i < n) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        const uint32_t len = static_cast<uint32_t>(trailingBytes(bytes[i])) + 1;
        if (len < 2 || len > n - i || !isLegalUtf8(bytes + i, static_cast<int32_t>(len)))
            return false;
        i += len;
    }
    return true;
}

bool utf8ToUtf32LE(const DataBuffer &utf8, DataBuffer &out) {
    return utf8ToUtf32(utf8, out, false);
}

bool utf8ToUtf32BE(const DataBuffer &utf8, DataBuffer &out) {
    return utf8ToUtf32(utf8, out, true);
}

bool utf32ToUtf8(const DataBuffer &utf32le, DataBuffer &out) {
    DataBuffer copy;
    const DataBuffer &src = separateInput(utf32le, out, copy);
    uint32_t n = src.getSize();
    const unsigned char *p = src.getData2();
    if (p == nullptr || n == 0)
        return true;
    // A stray tail spoils the result but not the conversion: 6 bytes still yield one converted
    // value, and then false.
    bool ok = n % 4 == 0;
    unsigned char chunk[256];
    uint32_t used = 0;
    for (uint32_t i = 0; i + 4 <= n; i += 4) {
        // The top byte is widened before its shift, since as an int a value from 0x80 up would be
        // shifted into the sign bit.
        uint32_t v = p[i] | p[i + 1] << 8 | p[i + 2] << 16 | static_cast<uint32_t>(p[i + 3]) << 24;
        if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) {
            v = 0xFFFD;
            ok = false;
        }
        // Four bytes is the longest form, so flushing at this point keeps the writes below inside
        // the chunk: at used = 252 a value still fits, at 253 the chunk is emptied first.
        if (used + 4 > sizeof chunk) {
            if (!out.append(chunk, used))
                return false;
            used = 0;
        }
        // The smallest form that holds the value is chosen, which rules out overlong output: 0xE9
        // gives C3 A9 and 0x1F600 gives F0 9F 98 80. The replacement value 0xFFFD takes the
        // three-byte branch.
        if (v < 0x80) {
            chunk[used++] = static_cast<unsigned char>(v);
        } else if (v < 0x800) {
            chunk[used++] = static_cast<unsigned char>(0xC0 | v >> 6);
            chunk[used++] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        } else if (v < 0x10000) {
            chunk[used++] = static_cast<unsigned char>(0xE0 | v >> 12);
            chunk[used++] = static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F));
            chunk[used++] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        } else {
            chunk[used++] = static_cast<unsigned char>(0xF0 | v >> 18);
            chunk[used++] = static_cast<unsigned char>(0x80 | (v >> 12 & 0x3F));
            chunk[used++] = static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F));
            chunk[used++] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        }
    }
    // Writes out what the last flush in the loop left behind.
    if (used > 0 && !out.append(chunk, used))
        return false;
    return ok;
}

} // namespace vantrel
