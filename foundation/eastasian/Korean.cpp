// ISO-2022-KR (RFC 1557) to and from code page 949, at the byte level.
#include "foundation/eastasian/Korean.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/text/ChunkedOutput.h"

namespace vantrel {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kSo = 0x0E;
constexpr unsigned char kSi = 0x0F;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kLf = 0x0A;

// The 94 values each half of a KS X 1001 code takes in 7-bit form. Space (0x20) and DEL (0x7F) lie
// outside, so the decoder copies them singly even in double-byte mode.
bool isKscByte(unsigned char b) {
    return b >= 0x21 && b <= 0x7E;
}

// The same 94 values with the high bit set: 0x21 + 0x80 = 0xA1 and 0x7E + 0x80 = 0xFE.
bool isKscCodeByte(unsigned char b) {
    return b >= 0xA1 && b <= 0xFE;
}

} // namespace

Korean::~Korean() = default;

bool Korean::decodeIso2022Kr(const unsigned char *in, uint32_t n, DataBuffer &out) const {
    if (in == nullptr || n == 0)
        return true;
    ChunkedOutput w(out);
    bool ok = true;
    bool doubleByte = false;
    uint32_t i = 0;
    while (i < n) {
        unsigned char b = in[i];
        if (b == kEsc) {
            // The length test comes first so that a sequence cut off by the end of the input is
            // not read past it. Any other escape loses just its ESC byte: what follows is decoded
            // as ordinary input, and the result becomes false.
            if (i + 3 < n && in[i + 1] == '$' && in[i + 2] == ')' && in[i + 3] == 'C') {
                i += 4;
            } else {
                ok = false;
                ++i;
            }
            continue;
        }
        if (b == kSo || b == kSi) {
            doubleByte = b == kSo;
            ++i;
            continue;
        }
        // Resetting here confines a missing SI to its own line; otherwise the text of the
        // following lines would be paired up as Korean.
        if (b == kCr || b == kLf) {
            doubleByte = false;
            w.put(b);
            ++i;
            continue;
        }
        if (doubleByte && isKscByte(b)) {
            if (i + 1 >= n) {
                ok = false;
                break;
            }
            unsigned char b2 = in[i + 1];
            if (!isKscByte(b2)) {
                // A lone first byte; the byte after it (SI, a line end) keeps its meaning.
                ok = false;
                ++i;
                continue;
            }
            // 0x30 0x21 becomes 0xB0 0xA1. Both bytes are at most 0x7E here, so the sum stays
            // within a byte.
            w.put(static_cast<unsigned char>(b + 0x80));
            w.put(static_cast<unsigned char>(b2 + 0x80));
            i += 2;
            continue;
        }
        w.put(b);
        ++i;
    }
    // The flush stands first so that it also runs after malformed input; with `ok` first, the
    // bytes converted so far could stay unwritten.
    return w.flush() && ok;
}

bool Korean::encodeIso2022Kr(const unsigned char *in, uint32_t n, DataBuffer &out) const {
    if (in == nullptr || n == 0)
        return true;
    ChunkedOutput w(out);
    // Written before the text is looked at, so pure ASCII input also gets these four bytes in
    // front.
    for (unsigned char b : {kEsc, static_cast<unsigned char>('$'), static_cast<unsigned char>(')'),
                            static_cast<unsigned char>('C')})
        w.put(b);
    bool ok = true;
    bool doubleByte = false;
    uint32_t i = 0;
    while (i < n) {
        unsigned char b = in[i];
        if (b < 0x80) {
            // Line ends pass through here too, so a Korean run is closed with SI before its CR or
            // LF.
            if (doubleByte) {
                w.put(kSi);
                doubleByte = false;
            }
            w.put(b);
            ++i;
            continue;
        }
        if (i + 1 >= n) {
            ok = false;
            break;
        }
        unsigned char trail = in[i + 1];
        if (!isKscCodeByte(b) || !isKscCodeByte(trail)) {
            // Code page 949's own codes pair a lead 0x81-0xFE with a trail 0x41-0xFE; anything
            // that is not a KS X 1001 code is dropped, a byte that cannot be a trail is kept.
            ok = false;
            // 0x81 0x41 is skipped as a pair, while 0xB0 0x0A loses just the 0xB0 and the line
            // feed is handled on the next round.
            i += trail >= 0x41 && b >= 0x81 && b <= 0xFE ? 2 : 1;
            continue;
        }
        if (!doubleByte) {
            w.put(kSo);
            doubleByte = true;
        }
        w.put(static_cast<unsigned char>(b - 0x80));
        w.put(static_cast<unsigned char>(trail - 0x80));
        i += 2;
    }
    if (doubleByte)
        w.put(kSi);
    return w.flush() && ok;
}

} // namespace vantrel
