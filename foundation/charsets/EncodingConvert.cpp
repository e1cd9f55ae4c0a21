// Conversion between code pages through UTF-16LE (RFC 2781), with UTF-8 (RFC 3629) and the
// stored code-page tables on either side.
#include "foundation/charsets/EncodingConvert.h"

#include "foundation/charsets/AsciiRuns.h"
#include "foundation/charsets/CharsetNaming.h"
#include "foundation/charsets/ConvertState.h"
#include "foundation/charsets/EncodingUtf8.h"
#include "foundation/eastasian/Japanese.h"
#include "foundation/eastasian/Korean.h"
#include "foundation/charsets/UnicodeLookup.h"
#include "foundation/charsets/UtfBlocks.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/unicode/Utf7.h"
#include "foundation/unicode/Utf8.h"
#include "platform/system/CodePages.h"
#include "platform/system/Fatal.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace vantrel {

namespace {

// Pages that the code below converts by rule. Other numbers are either unwrapped to a plain
// double-byte page in convertRouted or must pass isTableCodePage.
constexpr int32_t kUtf16 = 1200;
constexpr int32_t kUtf16BE = 1201;
constexpr int32_t kUtf7 = 65000;
constexpr int32_t kUtf8 = 65001;
constexpr int32_t kUtf32 = 65005;
constexpr int32_t kUtf32BE = 65006;

// Input bytes converted between two checks of the output's free space.
constexpr uint32_t kChunk = 16384;
// The high bit of eight bytes, and the high nine bits of four UTF-16LE units.
constexpr uint64_t kHighBits = 0x8080808080808080ull;
// Laid out for a little-endian load: each 16-bit lane keeps bits 7 to 15, so a masked result of
// zero proves that all four units are below 0x80. U+007F passes, U+0080 does not.
constexpr uint64_t kNonAsciiUnits = 0xFF80FF80FF80FF80ull;

bool isIso2022Jp(int32_t cp) {
    return cp == 50220 || cp == 50221 || cp == 50222;
}

// Whether (lead, trail) has the shape of a double-byte character of the page, assigned or not.
bool isWellFormedPair(int32_t cp, unsigned char lead, unsigned char trail) {
    // Both bounds are inclusive.
    auto in = [](unsigned char b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    switch (cp) {
    case 932:
    case 10001:
        // Leads 0xA0 to 0xDF are left out because Shift-JIS uses that range for single bytes such
        // as half-width katakana. Trail 0x7F is not valid either, so 0x81 0x7F is no pair.
        return (in(lead, 0x81, 0x9F) || in(lead, 0xE0, 0xFC)) &&
               (in(trail, 0x40, 0x7E) || in(trail, 0x80, 0xFC));
    case 936:
    case 51936:
        return in(lead, 0x81, 0xFE) && (in(trail, 0x40, 0x7E) || in(trail, 0x80, 0xFE));
    case 949:
        return in(lead, 0x81, 0xFE) &&
               (in(trail, 0x41, 0x5A) || in(trail, 0x61, 0x7A) || in(trail, 0x81, 0xFE));
    case 950:
        return in(lead, 0x81, 0xFE) && (in(trail, 0x40, 0x7E) || in(trail, 0xA1, 0xFE));
    case 51932:
        // In EUC-JP 0x8E introduces one half-width katakana byte. The three-byte form that starts
        // with 0x8F has no two-byte shape, so it yields false here.
        return (lead == 0x8E && in(trail, 0xA1, 0xDF)) ||
               (in(lead, 0xA1, 0xFE) && in(trail, 0xA1, 0xFE));
    case 51949:
        return in(lead, 0xA1, 0xFE) && in(trail, 0xA1, 0xFE);
    case 1361:
        return (in(lead, 0x84, 0xD3) || in(lead, 0xD8, 0xDE) || in(lead, 0xE0, 0xF9)) &&
               (in(trail, 0x31, 0x7E) || in(trail, 0x81, 0xFE));
    default:
        // For a page not listed, toUnicodeMulti treats an unmapped byte as a single bad byte and
        // goes on with the next one.
        return false;
    }
}

// Mac Arabic text as the 10004 table expects it: right-to-left runs reversed, then the
// right-to-left forms of digits and punctuation replaced by their plain forms.
void macArabicFixups(std::string &text) {
    // The byte values that form a run. Values outside the set, such as 0xA5, 0xAC or 0xC1, end the
    // run and keep their place.
    auto rtl = [](unsigned char b) {
        return b == 0x81 || b == 0x8C || b == 0x93 || b == 0x98 || b == 0x9B ||
               (b >= 0xA0 && b <= 0xA4) || (b >= 0xA6 && b <= 0xAB) || (b >= 0xAD && b <= 0xBA) ||
               (b >= 0xBC && b <= 0xBE) || b == 0xC0 || (b >= 0xDB && b <= 0xDF) ||
               (b >= 0xFB && b <= 0xFD);
    };
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        if (!rtl(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && rtl(static_cast<unsigned char>(text[j])))
            ++j;
        // Reverses the half-open range from i to j; a run of one byte would not change. The bytes
        // 0xB1 0xB2 0xB3 become 0xB3 0xB2 0xB1 here and 0x33 0x32 0x31 in the loop below.
        if (j - i >= 2)
            std::reverse(text.begin() + static_cast<std::ptrdiff_t>(i),
                         text.begin() + static_cast<std::ptrdiff_t>(j));
        i = j;
    }
    // This has to follow the reversal: 0xB1 turns into 0x31, which is outside the right-to-left
    // set, so replacing first would break up the runs. The text keeps its length, which
    // convertRouted relies on when it goes on using the old count.
    for (char &c : text) {
        auto b = static_cast<unsigned char>(c);
        // Tested on the original byte, so the 0xA0 that 0x81 turns into is not lowered again to
        // 0x20. 0xA5 and 0xAC lie inside the first range but stay as they are.
        bool minus80 = (b >= 0xA0 && b <= 0xBA && b != 0xA5 && b != 0xAC) ||
                       (b >= 0xBC && b <= 0xBE) || (b >= 0xDB && b <= 0xDF) ||
                       (b >= 0xFB && b <= 0xFD);
        if (minus80)
            c = static_cast<char>(b - 0x80);
        else if (b == 0x81)
            c = static_cast<char>(0xA0);
    }
}

// Appends the 16-bit units with their two bytes exchanged; an odd final byte is dropped.
bool swapUnits(const unsigned char *p, uint32_t n, DataBuffer &out) {
    // Five bytes are cut to four. The loss is not reported here, so convertDirect notes the odd
    // length itself before it calls.
    n &= ~1u;
    if (n == 0)
        return true;
    // The sum is formed in 64 bits first, so that the 32-bit addition in the next call cannot
    // wrap. On failure nothing has been appended.
    if (static_cast<uint64_t>(out.getSize()) + n > UINT32_MAX ||
        !out.ensureCapacity(out.getSize() + n))
        return false;
    uint32_t at = out.getSize();
    // Fetched after the capacity call, since growing may move the block.
    unsigned char *w = out.getData2() + at;
    for (uint32_t i = 0; i < n; i += 2) {
        w[i] = p[i + 1];
        w[i + 1] = p[i];
    }
    // The swapped bytes were written beyond the buffer's size and become part of its contents with
    // this call.
    out.setDataSize(at + n);
    return true;
}

// The bytes the UTF-8 encoder may look at: it needs at most one sequence, and the count must
// fit its 32-bit parameter.
int32_t window(uint64_t remaining) {
    return static_cast<int32_t>(std::min<uint64_t>(remaining, 8));
}

// Puts the unit together from bytes, low byte first, so it works at any alignment and on any host
// byte order. Two readable bytes are required at p.
uint16_t unitAt(const unsigned char *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

bool isHighSurrogate(uint16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}

bool isLowSurrogate(uint16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Skips a leading byte-order mark of a UTF-8 or UTF-16 source; a UTF-16 mark decides the byte
// order of the rest.
void skipByteOrderMark(int32_t from, const unsigned char *&p, uint32_t &n, bool &bigEndian) {
    // At most one mark is skipped. A UTF-16 mark overrides the declared order: a 1200 source that
    // starts with FE FF is read as big-endian. Without a mark the caller's value of bigEndian
    // stands. UTF-32 sources pass through unchanged.
    if (from == kUtf8 && n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        p += 3;
        n -= 3;
    } else if ((from == kUtf16 || from == kUtf16BE) && n >= 2) {
        if (p[0] == 0xFE && p[1] == 0xFF) {
            bigEndian = true;
            p += 2;
            n -= 2;
        } else if (p[0] == 0xFF && p[1] == 0xFE) {
            bigEndian = false;
            p += 2;
            n -= 2;
        }
    }
}

} // namespace

// Fallback output of the first pass of a two-pass conversion, kept beside the UTF-16
// intermediate: each span holds bytes for the final output and the offset in the intermediate
// before which they stand. The second pass copies them verbatim.
struct EncodingConvert::Spans {
    // `at` is a byte offset in the UTF-16 intermediate, while `start` and `length` select a piece
    // of `bytes`. Offsets are stored instead of pointers because `bytes` may move as it grows.
    struct Span {
        uint32_t at;
        uint32_t start;
        uint32_t length;
    };
    // Sorted by `at`, since spans are added while the intermediate only grows. Spans with equal
    // offsets keep the order in which they were added, and nextAt and emitUpTo depend on this
    // order.
    std::vector<Span> list;
    std::string bytes;
    // Index of the first span not yet written out; it only moves forward, so a Spans object serves
    // one second pass.
    size_t next = 0;

    void add(uint32_t at, const unsigned char *p, uint32_t n) {
        list.push_back({at, static_cast<uint32_t>(bytes.size()), n});
        bytes.append(reinterpret_cast<const char *>(p), n);
    }
    // UINT64_MAX stands for no further span. No 32-bit offset reaches it, and the smaller of it
    // and the input length is simply the input length.
    uint64_t nextAt() const { return next < list.size() ? list[next].at : UINT64_MAX; }
    // Copies the spans that stand at or before offset `at` of the intermediate.
    void emitUpTo(uint64_t at, Output &o);
};

// Appends to a DataBuffer through a cursor that the inner loops keep in locals: cursor() and
// limit() bound the free space, set() hands the cursor back, make() grows the block.
class EncodingConvert::Output {
public:
    // Output starts behind what the buffer already holds. `expected` is an estimate that merely
    // saves regrowth: a failed reservation is not reported here, because make() checks the space
    // again before bytes are written.
    Output(DataBuffer &db, uint64_t expected, bool wide) : m_db(db), m_wide(wide) {
        m_size = db.getSize();
        uint64_t want = std::min<uint64_t>(static_cast<uint64_t>(m_size) + expected, UINT32_MAX);
        if (want > db.getCapacity())
            db.ensureCapacity(static_cast<uint32_t>(want));
        refresh();
    }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    // Bytes placed through the cursor count as buffer contents once the size is handed back. Doing
    // it in the destructor means that early returns also keep the output recorded so far by set().
    ~Output() { m_db.setDataSize(m_size); }

    // The pointer goes stale as soon as make(), write() or suspend() may have grown the block. The
    // conversion loops therefore call set() before a fallback and fetch the cursor again
    // afterwards.
    unsigned char *cursor() { return m_base + m_size; }
    unsigned char *limit() { return m_base + m_capacity; }
    void set(unsigned char *w) { m_size = static_cast<uint32_t>(w - m_base); }
    // Makes room for `need` more bytes, growing by at least `hint`; false when the 32-bit
    // size would be passed.
    bool make(uint64_t need, uint64_t hint) {
        // The test for a null block keeps a request for zero bytes from succeeding while there is
        // no block to point into.
        if (m_base && m_capacity - m_size >= need)
            return true;
        uint64_t needed = static_cast<uint64_t>(m_size) + need;
        if (needed > UINT32_MAX) {
            m_failed = true;
            return false;
        }
        // Takes the largest of the exact need, the hint, and half as much again plus 64. With size
        // 1000, need 10 and hint 20 the candidates are 1010, 1020 and 1564, so the block is asked
        // to hold 1564. Growing in proportion keeps the number of regrowths low.
        uint64_t target = std::max<uint64_t>(needed, static_cast<uint64_t>(m_size) + hint);
        target = std::max<uint64_t>(target, static_cast<uint64_t>(m_size) + m_size / 2 + 64);
        target = std::min<uint64_t>(target, UINT32_MAX);
        // The buffer does not know of bytes written through the cursor, so its size is brought up
        // to date before it may reallocate.
        m_db.setDataSize(m_size);
        if (!m_db.ensureCapacity(static_cast<uint32_t>(target))) {
            m_failed = true;
            return false;
        }
        refresh();
        return true;
    }
    void write(const void *p, uint32_t n) {
        // A failed make() drops the bytes silently here, but it leaves m_failed set, and the
        // conversion methods fold that into their result at the end. The source must not lie
        // inside this block, which may move.
        if (n == 0 || !make(n, n))
            return;
        std::memcpy(m_base + m_size, p, n);
        m_size += n;
    }
    void put2(unsigned char a, unsigned char b) {
        unsigned char two[2] = {a, b};
        write(two, 2);
    }
    uint32_t size() const { return m_size; }
    // Once set, the flag stays set, so one check at the end of a conversion covers all earlier
    // writes.
    bool failed() const { return m_failed; }
    // Whether this output is UTF-16 text (hexadecimal references are then written as UTF-16).
    bool wide() const { return m_wide; }
    // For code that appends to the buffer itself: hand it over, then resume().
    DataBuffer &suspend() {
        m_db.setDataSize(m_size);
        return m_db;
    }
    // Reads back both size and block, because the code that appended in between may have changed
    // either.
    void resume() {
        m_size = m_db.getSize();
        refresh();
    }

private:
    // With no block the capacity counts as zero, so the free space worked out in make() is zero as
    // well.
    void refresh() {
        m_base = m_db.getData2();
        m_capacity = m_base ? m_db.getCapacity() : 0;
    }

    DataBuffer &m_db;
    unsigned char *m_base = nullptr;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
    bool m_wide;
    bool m_failed = false;
};

void EncodingConvert::Spans::emitUpTo(uint64_t at, Output &o) {
    // The index advances before the write, so each span goes out at most once. Callers pass
    // UINT64_MAX after their loop to flush whatever is left.
    while (next < list.size() && list[next].at <= at) {
        const Span &s = list[next++];
        o.write(bytes.data() + s.start, s.length);
    }
}

EncodingConvert::EncodingConvert() = default;

// Takes over the error settings alone. The state of a conversion in progress, such as the span
// pointer, stays with the other object.
EncodingConvert::EncodingConvert(const EncodingConvert &other) : VantrelObject(other) {
    copySettings(other);
}

EncodingConvert &EncodingConvert::operator=(const EncodingConvert &other) {
    check();
    if (this != &other)
        copySettings(other);
    return *this;
}

EncodingConvert::~EncodingConvert() {
    check();
    // Takes away the mark that check() compares with kCheckByte, so a destroyed object no longer
    // carries it.
    m_magic = 0;
}

void EncodingConvert::check() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "EncodingConvert");
}

void EncodingConvert::copySettings(const EncodingConvert &other) {
    // Checks the source object; the assignment operator has already checked this one.
    other.check();
    m_errorAction = other.m_errorAction;
    m_altCodePage = other.m_altCodePage;
    m_errorByteCount = other.m_errorByteCount;
    std::memcpy(m_errorBytes, other.m_errorBytes, sizeof m_errorBytes);
}

void EncodingConvert::setErrorAction(int32_t action) {
    check();
    m_errorAction = action;
}

void EncodingConvert::setAltCodePage(int32_t codePage) {
    check();
    m_altCodePage = codePage;
}

// A null pointer counts as zero bytes, and more than kMaxErrorBytes are cut off without notice.
// With a count of zero, kSubstitute writes nothing for a bad character, though the conversion
// still returns false.
void EncodingConvert::setErrorBytes(const void *bytes, uint32_t count) {
    check();
    if (!bytes)
        count = 0;
    m_errorByteCount = std::min(count, kMaxErrorBytes);
    if (m_errorByteCount)
        std::memcpy(m_errorBytes, bytes, m_errorByteCount);
}

int32_t EncodingConvert::getErrorAction() const {
    check();
    return m_errorAction;
}

int32_t EncodingConvert::getAltCodePage() const {
    check();
    return m_altCodePage;
}

uint32_t EncodingConvert::getErrorByteCount() const {
    check();
    return m_errorByteCount;
}

const unsigned char *EncodingConvert::getErrorBytes() const {
    check();
    return m_errorBytes;
}

bool EncodingConvert::EncConvert(int32_t from, int32_t to, const void *data, uint32_t length,
                                 DataBuffer &out) {
    check();
    const auto *p = static_cast<const unsigned char *>(data);
    // A target of 0 means keep the source page. Both cases append the input as it is, without
    // validation and with any byte-order mark still in place.
    if (to == 0 || to == from)
        return out.append(p, length);
    if (!p || length == 0)
        return true;
    // The output may grow while the input is read: never read from inside its block.
    auto at = reinterpret_cast<uintptr_t>(p);
    auto block = reinterpret_cast<uintptr_t>(out.getData2());
    // Two ranges overlap when each starts before the other ends. With a block at 1000 of capacity
    // 100 and ten input bytes at 1050, both 1050 < 1100 and 1060 > 1000 hold, so the input is
    // copied. The whole capacity counts, not just the used part.
    if (block && at < block + out.getCapacity() && at + length > block) {
        DataBuffer copy;
        copy.append(p, length);
        // Recurses once at most, because the copy has a block of its own and cannot overlap `out`.
        return EncConvert(from, to, copy.getData2(), length, out);
    }
    return convertRouted(from, to, p, length, out);
}

// Tests for a lossless conversion by converting the result back with a fresh converter and
// comparing bytes. The converted text stays in `out` even when the answer is false. UTF-8 input
// with a byte-order mark fails on the way to UTF-16: the mark is skipped, so the way back comes
// out three bytes short.
bool EncodingConvert::convertExactly(int32_t from, int32_t to, const void *data, uint32_t length,
                                     DataBuffer &out) {
    // `out` may already hold other text, so just the part added from here on is converted back.
    const uint32_t start = out.getSize();
    if (!EncConvert(from, to, data, length, out))
        return false;
    // These are the cases in which EncConvert copied the input or had nothing to do, so there is
    // nothing to compare.
    if (to == 0 || to == from || !data || length == 0)
        return true;
    DataBuffer back;
    EncodingConvert reverse;
    if (!reverse.EncConvert(to, from, out.getData2() + start, out.getSize() - start, back))
        return false;
    // Sizes are compared first, which keeps memcmp within both buffers.
    return back.getSize() == length && std::memcmp(back.getData2(), data, length) == 0;
}

bool EncodingConvert::convertRouted(int32_t from, int32_t to, const unsigned char *p, uint32_t n,
                                    DataBuffer &out) {
    // The escape-based Korean form is first unwrapped to plain 949 bytes, which is what the local
    // holds, and then converted like any 949 text. Text that was decoded before an error is still
    // converted; the result is then false.
    if (from == 50225) {
        DataBuffer sjis;
        bool ok = Korean().decodeIso2022Kr(p, n, sjis);
        if (sjis.getSize() == 0)
            return ok;
        return EncConvert(949, to, sjis.getData2(), sjis.getSize(), out) && ok;
    }
    // The three Japanese forms share this route through page 932. Going back through EncConvert
    // means that a target of 932 gets the unwrapped bytes appended as they are.
    if (isIso2022Jp(from)) {
        DataBuffer sjis;
        bool ok = Japanese().iso2022JpToSjis(p, n, sjis);
        if (sjis.getSize() == 0)
            return ok;
        return EncConvert(932, to, sjis.getData2(), sjis.getSize(), out) && ok;
    }
    // Declared at this level because p points into it for the rest of the method. The count n
    // stays valid since the fixups do not change the length.
    std::string fixed;
    if (from == 10004) {
        fixed.assign(reinterpret_cast<const char *>(p), n);
        macArabicFixups(fixed);
        p = reinterpret_cast<const unsigned char *>(fixed.data());
    }
    // Fallbacks use these two: m_lastSource to turn a unit back into source bytes, m_lastTarget as
    // the alternate page when none is set. They are set after the ISO-2022 sources were unwrapped,
    // so they name a page such as 949 and not its wrapped form.
    m_secondPass = false;
    m_lastSource = from;
    m_lastTarget = to;

    // UTF-7 is written from a complete UTF-16 text. Unlike the 1201 and ISO-2022 targets below, a
    // first step that reports any bad character ends the conversion here, and nothing reaches
    // `out`.
    if (to == kUtf7) {
        DataBuffer utf16;
        if (!convertDirect(from, kUtf16, p, n, utf16))
            return false;
        return encodeUtf7(utf16, out);
    }
    // UTF-32 is made from UTF-8 under the same rule: a flawed first step leaves `out` as it was.
    if (to == kUtf32 || to == kUtf32BE) {
        DataBuffer utf8;
        if (!convertDirect(from, kUtf8, p, n, utf8))
            return false;
        return to == kUtf32 ? utf8ToUtf32LE(utf8, out) : utf8ToUtf32BE(utf8, out);
    }
    if (to == kUtf16BE) {
        // The inner conversion writes little-endian units, so fallback text converted to the last
        // target has to be little-endian too. The swap below then turns all of it round together.
        m_lastTarget = kUtf16;
        DataBuffer utf16;
        bool ok = convertDirect(from, kUtf16, p, n, utf16);
        // The swap stands before `ok` so that the good part is written even when some characters
        // failed.
        return swapUnits(utf16.getData2(), utf16.getSize(), out) && ok;
    }
    // Converts to the plain double-byte page first and wraps that in escape sequences afterwards.
    // If no bytes result, the wrapper is not called.
    if (isIso2022Jp(to) || to == 50225) {
        int32_t inner = to == 50225 ? 949 : 932;
        DataBuffer bytes;
        bool ok = convertDirect(from, inner, p, n, bytes);
        if (bytes.getSize() == 0)
            return ok;
        bool wrapped = to == 50225
                           ? Korean().encodeIso2022Kr(bytes.getData2(), bytes.getSize(), out)
                           : Japanese().sjisToIso2022Jp(bytes.getData2(), bytes.getSize(), out);
        return ok && wrapped;
    }
    return convertDirect(from, to, p, n, out);
}

bool EncodingConvert::convertDirect(int32_t from, int32_t to, const unsigned char *p, uint32_t n,
                                    DataBuffer &out) {
    if (!p || n == 0)
        return true;
    // Starts from the declared order, which a UTF-16 byte-order mark may then change. For UTF-32
    // the flag has no effect, as it is read in the UTF-16 branch alone.
    bool bigEndian = from == kUtf16BE || from == kUtf32BE;
    // The bytes of a single character re-converted for a fallback carry no byte-order mark.
    if (!m_reconverting)
        skipByteOrderMark(from, p, n, bigEndian);
    // Input that consisted of nothing but a byte-order mark succeeds with no output.
    if (n == 0)
        return true;

    // Bring the source to UTF-16LE or UTF-8. A UTF-16 source is little-endian from here on,
    // whichever of 1200 and 1201 it was declared as.
    DataBuffer converted;
    bool ok = true;
    int32_t src = from;
    if (from == kUtf16 || from == kUtf16BE) {
        src = kUtf16;
        if (bigEndian) {
            // A lost final byte is a lost character.
            ok = (n & 1) == 0;
            if (!swapUnits(p, n, converted))
                return false;
            p = converted.getData2();
            n = converted.getSize();
        }
    } else if (from == to) {
        // Reached through the wrapped routes: 932 to 50220 asks for 932 to 932, and 65001 to 65005
        // asks for UTF-8 to UTF-8. The bytes are passed on unchecked, apart from a UTF-8 mark
        // already skipped. UTF-16 sources take the branch above instead.
        return out.append(p, n);
    } else if (from == kUtf32 || from == kUtf32BE) {
        DataBuffer utf32;
        if (from == kUtf32BE) {
            // UTF-32 needs whole groups of four: seven bytes are cut to four and the result
            // becomes false. Fewer than four leave nothing and return false at once.
            ok = (n & 3) == 0;
            n &= ~3u;
            if (n == 0)
                return ok;
            // The bytes are swapped in a buffer of their own, because the input belongs to the
            // caller.
            utf32.append(p, n);
            utf32.byteSwap4321();
        } else {
            utf32.borrowData(p, n);
        }
        // The call stands before `ok` so that it runs even after a lost tail.
        ok = utf32ToUtf8(utf32, converted) && ok;
        p = converted.getData2();
        n = converted.getSize();
        src = kUtf8;
    } else if (from == kUtf7) {
        DataBuffer utf7;
        utf7.borrowData(p, n);
        ok = decodeUtf7(utf7, converted);
        p = converted.getData2();
        n = converted.getSize();
        src = kUtf16;
    }
    if (!p || n == 0)
        return ok;

    // In each of these returns the work comes before `ok`. Output is therefore written even if
    // bytes were lost while the source was prepared, and the loss shows in the result alone.
    if (src == kUtf16 && to == kUtf16)
        return out.append(p, n) && ok;
    if (src == kUtf16 && to == kUtf8)
        return utf16ToUtf8(p, n, out) && ok;
    if (src == kUtf16)
        return fromUnicodeTable(to, p, n, out) && ok;
    if (src == kUtf8 && to == kUtf16)
        return utf8ToUtf16(p, n, out) && ok;
    if (to == kUtf16)
        return toUnicodeTable(src, p, n, out) && ok;
    // What gets here began as UTF-32 and is now UTF-8; UTF-8 declared as such was already appended
    // above. It is still read character by character, so that bad sequences get the chosen error
    // action.
    if (src == kUtf8 && to == kUtf8)
        return utf8ToUtf8(p, n, out) && ok;

    // Two passes through UTF-16LE; both sides must be known before any work is done.
    if ((src != kUtf8 && !isTableCodePage(src)) || (to != kUtf8 && !isTableCodePage(to)))
        return false;
    // Reserves two bytes of UTF-16 for each source byte, as an estimate; the first pass can still
    // grow it.
    DataBuffer temp;
    temp.ensureCapacity(
        static_cast<uint32_t>(std::min<uint64_t>(2 * static_cast<uint64_t>(n) + 4, UINT32_MAX)));
    Spans spans;
    // While marking, fallback bytes go into `spans` and not into the intermediate. They are
    // already in their final form, and the second pass would otherwise convert them once more or
    // reject them.
    m_marking = true;
    m_secondPass = false;
    m_spans = &spans;
    // A failure in this pass does not stop the second one: the characters that could be read are
    // still converted.
    bool first = src == kUtf8 ? utf8ToUtf16(p, n, temp) : toUnicodeTable(src, p, n, temp);
    m_marking = false;
    m_secondPass = true;
    // Reserves one output byte per UTF-16 unit, which is exact for ASCII text and grows as needed
    // for the rest.
    out.ensureCapacity(static_cast<uint32_t>(std::min<uint64_t>(
        static_cast<uint64_t>(out.getSize()) + temp.getSize() / 2 + 4, UINT32_MAX)));
    bool second = to == kUtf8 ? utf16ToUtf8(temp.getData2(), temp.getSize(), out)
                              : fromUnicodeTable(to, temp.getData2(), temp.getSize(), out);
    // The pointer must be cleared before returning, since the spans live in this stack frame.
    m_secondPass = false;
    m_spans = nullptr;
    return first && second && ok;
}

bool EncodingConvert::fromUnicodeTable(int32_t to, const unsigned char *p, uint32_t n,
                                       DataBuffer &out) {
    // An unknown page is turned down before `out` is touched.
    const CodeMap *map = isTableCodePage(to) ? fromUnicodeMap(to) : nullptr;
    if (!map)
        return false;
    // A single byte holds no unit at all, so there is nothing to convert.
    if (n == 1)
        return false;
    // A lost final byte is a lost character.
    bool ok = (n & 1) == 0;
    n &= ~1u;
    // Spans matter in the second pass alone. In a one-pass conversion nextSpan stays at
    // UINT64_MAX, and fallbacks are written straight away.
    Spans *spans = m_secondPass ? m_spans : nullptr;
    uint64_t nextSpan = spans ? spans->nextAt() : UINT64_MAX;
    bool arabicDigits = to == 28596 || to == 1256;
    bool ascii = map->isAsciiTransparent();
    // Blocks of eight units, each to one byte, where no unit needs changing before the look-up.
    const bool blocks = !arabicDigits && !isMultiByteTablePage(to);
    // Where a block is tried next.
    uint32_t retry =
        blocks && ascii_runs::chosenPath() != ascii_runs::Path::Scalar ? 0 : UINT32_MAX;
    Output o(out, n / 2 + 4, false);
    uint32_t i = 0;
    while (i < n) {
        // Takes out every span at or before i, so the next span lies strictly beyond i and the
        // chunk computed below is not empty.
        if (i >= nextSpan) {
            spans->emitUpTo(i, o);
            nextSpan = spans->nextAt();
        }
        // A unit gives at most two bytes, and a pair is never split by fallback output.
        uint64_t limit = std::min<uint64_t>(n, nextSpan);
        uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(limit, i + kChunk));
        // With i and end as byte offsets, end - i is two bytes for each unit, the most that one
        // can give. The extra four leave room for storing two bytes when a single one is kept.
        if (!o.make(end - i + 4, end - i))
            return false;
        unsigned char *w = o.cursor();
        for (; i < end; i += 2) {
            if (i >= retry) {
                if (ascii) {
                    // The returned run counts input bytes, two per unit, so the output moves on by
                    // half of it.
                    const size_t run = ascii_runs::narrow(p + i, end - i, w);
                    i += static_cast<uint32_t>(run);
                    w += run / 2;
                }
                while (i + 16 <= end) {
                    uint64_t eight = 0;
                    uint32_t wrong = 0;
                    for (uint32_t k = 0; k < 8; ++k) {
                        const uint16_t u = unitAt(p + i + 2 * k);
                        // A table entry holds the output bytes in its low bits and their number
                        // above kLengthShift. An ASCII unit gets an entry of the same form, so
                        // both kinds can be tested alike below.
                        const uint32_t e =
                            ascii && u < 0x80 ? (1u << CodeMap::kLengthShift | u) : map->unit(u);
                        // The expression is zero only for length 1. An unmapped unit has entry 0
                        // and gives 0 ^ 1 = 1, so one such unit spoils the block. Neither w nor i
                        // has moved by then, and the code below does those units again one at a
                        // time.
                        wrong |= (e >> CodeMap::kLengthShift) ^ 1;
                        eight |= static_cast<uint64_t>(e & 0xFF) << (8 * k);
                    }
                    if (wrong)
                        break;
                    std::memcpy(w, &eight, 8);
                    w += 8;
                    i += 16;
                }
                // Eight units go through the slow path before blocks are tried again, so text full
                // of unmapped units does not pay for a failed block at each step.
                retry = i + 16;
                // Everything up to `end` is used up, and the read below would go past it.
                if (i >= end)
                    break;
            }
            uint16_t u = unitAt(p + i);
            // Both Arabic digit rows start at a multiple of 16, so the low four bits are the
            // digit's value: U+0665 gives '0' + 5 = '5', and U+06F3 gives '3'.
            if (arabicDigits && ((u >= 0x0660 && u <= 0x0669) || (u >= 0x06F0 && u <= 0x06F9)))
                u = static_cast<uint16_t>('0' + (u & 0x0F));
            if (ascii && u < 0x80) {
                *w++ = static_cast<unsigned char>(u);
                continue;
            }
            uint32_t e = map->unit(u);
            if (e) {
                // Both bytes are stored without a test, and the cursor then moves by the entry's
                // length, so a spare second byte is overwritten by the next character.
                w[0] = static_cast<unsigned char>(e);
                w[1] = static_cast<unsigned char>(e >> 8);
                w += e >> CodeMap::kLengthShift;
                continue;
            }
            // U+0000 without an entry in the page still becomes a zero byte and does not count as
            // a failure. This must come after the look-up, so that a page's own entry wins.
            if (u == 0) {
                *w++ = 0;
                continue;
            }
            ok = false;
            // A surrogate pair is one character.
            uint32_t len = 2;
            // The test uses `limit` and not `end`: a pair may cross the end of a chunk, but its
            // halves must not be joined across a span of fallback output.
            if (isHighSurrogate(u) && i + 4 <= limit && isLowSurrogate(unitAt(p + i + 2)))
                len = 4;
            if (m_errorAction != kDrop) {
                // The position has to be recorded before the fallback writes, and the space
                // reserved anew afterwards, as the fallback used some of it and may have moved the
                // block.
                o.set(w);
                unitFallback(p + i, len, o);
                if (!o.make(end - i + 4, end - i))
                    return false;
                w = o.cursor();
            }
            // The loop header adds the other two bytes. After a pair at the end of a chunk, i may
            // lie one unit past `end`, which the next round allows for.
            i += len - 2;
        }
        o.set(w);
    }
    // Writes spans that stand at the very end of the intermediate. If no source character could be
    // read, the loop did not run at all and all fallback output is written here.
    if (spans)
        spans->emitUpTo(UINT64_MAX, o);
    return ok && !o.failed();
}

bool EncodingConvert::toUnicodeTable(int32_t from, const unsigned char *p, uint32_t n,
                                     DataBuffer &out) {
    if (!isTableCodePage(from))
        return false;
    // Both branches fetch their map before they create an Output, so a page without a map leaves
    // `out` alone.
    if (isMultiByteTablePage(from)) {
        const CodeMap *map = multiByteToUnicodeMap(from);
        if (!map)
            return false;
        Output o(out, 2 * static_cast<uint64_t>(n), true);
        return toUnicodeMulti(from, *map, p, n, o);
    }
    const UnicodeLookup *map = singleByteToUnicodeMap(from);
    if (!map)
        return false;
    Output o(out, 2 * static_cast<uint64_t>(n), true);
    return toUnicodeSingle(*map, p, n, o);
}

bool EncodingConvert::toUnicodeSingle(const UnicodeLookup &map, const unsigned char *p, uint32_t n,
                                      Output &o) {
    const uint16_t *table = map.entries();
    bool asciiSame = true;
    // Finds out whether bytes 1 to 0x7F map to themselves, which tells the block converter if it
    // may treat them as plain ASCII. One differing entry ends the search.
    for (unsigned b = 1; b < 0x80 && asciiSame; ++b)
        asciiSame = table[b] == b;
    bool ok = true;
    uint32_t i = 0;
    // Where the block converter is tried next.
    uint32_t retry = 0;
    while (i < n) {
        uint32_t end = std::min(n, i + kChunk);
        if (!o.make(2 * (end - i), 2 * (end - i)))
            return false;
        unsigned char *w = o.cursor();
        for (; i < end; ++i) {
            if (i >= retry) {
                // The converter returns the number of bytes it took, and each became one two-byte
                // unit.
                const size_t taken = utf_blocks::tableToUtf16(table, asciiSame, p + i, end - i, w);
                i += static_cast<uint32_t>(taken);
                w += 2 * taken;
                retry = i + 16;
                if (i >= end)
                    break;
            }
            unsigned char b = p[i];
            uint16_t u = table[b];
            // An entry of 0 marks an unassigned byte, except for byte 0 itself, which really is
            // U+0000.
            if (u != 0 || b == 0) {
                w[0] = static_cast<unsigned char>(u);
                w[1] = static_cast<unsigned char>(u >> 8);
                w += 2;
                continue;
            }
            ok = false;
            if (m_errorAction != kDrop) {
                o.set(w);
                bytesFallback(Kind::SingleByte, p + i, 1, o);
                // Here i still points at the failed byte, so this reserves at least enough for the
                // bytes after it. The loop header then steps over the byte.
                if (!o.make(2 * (end - i), 2 * (end - i)))
                    return false;
                w = o.cursor();
            }
        }
        o.set(w);
    }
    return ok && !o.failed();
}

bool EncodingConvert::toUnicodeMulti(int32_t from, const CodeMap &map, const unsigned char *p,
                                     uint32_t n, Output &o) {
    // The loop tries a two-byte key first, then plain ASCII, then a one-byte key. The order
    // matters: a lead byte that also has a single-byte entry must first be tried with its
    // successor.
    bool ascii = map.isAsciiTransparent();
    bool ok = true;
    uint32_t i = 0;
    while (i < n) {
        // Every byte gives at most two bytes; a pair may end one byte past the chunk.
        uint32_t end = std::min(n, i + kChunk);
        if (!o.make(2 * (end - i) + 2, 2 * (end - i)))
            return false;
        unsigned char *w = o.cursor();
        while (i < end) {
            unsigned char b = p[i];
            uint32_t e;
            // The maps hold keys of one and two bytes only, so longer keys are never looked up.
            if (i + 1 < n && map.hasLead(b) && (e = map.pair(b, p[i + 1])) != 0) {
                w[0] = static_cast<unsigned char>(e);
                w[1] = static_cast<unsigned char>(e >> 8);
                w += e >> CodeMap::kLengthShift;
                i += 2;
                continue;
            }
            // A zero byte becomes U+0000 on all pages, whether or not the map is transparent for
            // ASCII.
            if (b == 0 || (ascii && b < 0x80)) {
                w[0] = b;
                w[1] = 0;
                w += 2;
                ++i;
                continue;
            }
            if ((e = map.single(b)) != 0) {
                w[0] = static_cast<unsigned char>(e);
                w[1] = static_cast<unsigned char>(e >> 8);
                w += e >> CodeMap::kLengthShift;
                ++i;
                continue;
            }
            ok = false;
            // An unassigned character of the page's double-byte shape is skipped whole; any
            // other byte alone, so that a bad lead byte does not take the next character along.
            uint32_t len = i + 1 < n && isWellFormedPair(from, b, p[i + 1]) ? 2 : 1;
            if (m_errorAction != kDrop) {
                o.set(w);
                bytesFallback(len == 2 ? Kind::DoubleByte : Kind::SingleByte, p + i, len, o);
                if (!o.make(2 * (end - i) + 2, 2 * (end - i)))
                    return false;
                w = o.cursor();
            }
            i += len;
        }
        o.set(w);
    }
    return ok && !o.failed();
}

// Works from the fastest method to the slowest: blocks, ASCII runs, well-formed sequences decoded
// in place, and last the shared encoder for whatever these refuse. As the encoder settles the
// doubtful input, the fast paths must accept nothing that it would reject.
bool EncodingConvert::utf8ToUtf16(const unsigned char *p, uint32_t n, DataBuffer &out) {
    Output o(out, 2 * static_cast<uint64_t>(n), true);
    const EncodingUtf8 &encoder = EncodingUtf8::instance();
    ConvertState state;
    bool ok = true;
    uint32_t i = 0;
    // Where the block converter is tried next: after it stops, the loop below takes at least a
    // block's worth of bytes first.
    uint32_t retry = 0;
    while (i < n) {
        // A byte gives at most two bytes; a sequence may end three bytes past the chunk; the
        // block converter writes a little past its output.
        uint32_t end = std::min(n, i + kChunk);
        if (!o.make(2 * (end - i) + 8 + utf_blocks::kSlack, 2 * (end - i)))
            return false;
        unsigned char *w = o.cursor();
        while (i < end) {
            if (i >= retry) {
                size_t written = 0;
                // Returns the input bytes taken, while the output bytes come back through
                // `written`; the two differ as soon as the text is not all of one width.
                i += static_cast<uint32_t>(utf_blocks::utf8ToUtf16(p + i, end - i, w, &written));
                w += written;
                retry = i + 16;
                if (i >= end)
                    break;
            }
            unsigned char b = p[i];
            if (b < 0x80) {
                // Runs of ASCII are widened a block at a time, then eight bytes at a time.
                const size_t run = ascii_runs::widen(p + i, end - i, w);
                i += static_cast<uint32_t>(run);
                w += 2 * run;
                uint64_t eight;
                // The bounds test comes first, so the eight-byte load in the comma expression
                // cannot read past `end`. The copy through memcpy makes any alignment acceptable.
                while (i + 8 <= end && (std::memcpy(&eight, p + i, 8), (eight & kHighBits) == 0)) {
                    for (int k = 0; k < 8; ++k) {
                        w[2 * k] = p[i + k];
                        w[2 * k + 1] = 0;
                    }
                    w += 16;
                    i += 8;
                }
                // Guarantees progress: near the end of a chunk both fast paths may take nothing,
                // and this step then uses up the byte that led into the branch.
                if (i < end && p[i] < 0x80) {
                    w[0] = p[i++];
                    w[1] = 0;
                    w += 2;
                }
                continue;
            }
            // The well-formed forms directly; everything else as the shared UTF-8 encoder
            // reads it.
            if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
                // C3 A9 gives 3 << 6 | 0x29 = 0xE9. Leads C0 and C1 were kept out by the test
                // above, since they can only encode values below 0x80 in overlong form.
                uint32_t u = (b & 0x1Fu) << 6 | (p[i + 1] & 0x3Fu);
                w[0] = static_cast<unsigned char>(u);
                w[1] = static_cast<unsigned char>(u >> 8);
                w += 2;
                i += 2;
                continue;
            }
            if ((b & 0xF0) == 0xE0 && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 &&
                (p[i + 2] & 0xC0) == 0x80) {
                uint32_t u = (b & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu);
                // E2 82 AC gives 0x20AC and passes. E0 80 80 is overlong and ED A0 80 would be the
                // surrogate 0xD800; both fail here and fall through to the encoder.
                if (u >= 0x800 && (u < 0xD800 || u > 0xDFFF)) {
                    w[0] = static_cast<unsigned char>(u);
                    w[1] = static_cast<unsigned char>(u >> 8);
                    w += 2;
                    i += 3;
                    continue;
                }
            }
            if (b >= 0xF0 && b <= 0xF4 && i + 3 < n && (p[i + 1] & 0xC0) == 0x80 &&
                (p[i + 2] & 0xC0) == 0x80 && (p[i + 3] & 0xC0) == 0x80) {
                uint32_t v = (b & 0x07u) << 18 | (p[i + 1] & 0x3Fu) << 12 |
                             (p[i + 2] & 0x3Fu) << 6 | (p[i + 3] & 0x3Fu);
                // F0 9F 98 80 gives 0x1F600. Less 0x10000 that is 0xF600, whose upper ten bits
                // 0x3D make D83D and whose lower ten bits 0x200 make DE00. F4 90 80 80 would be
                // 0x110000 and is refused.
                if (v >= 0x10000 && v <= 0x10FFFF) {
                    v -= 0x10000;
                    const uint32_t high = 0xD800 | v >> 10;
                    const uint32_t low = 0xDC00 | (v & 0x3FF);
                    w[0] = static_cast<unsigned char>(high);
                    w[1] = static_cast<unsigned char>(high >> 8);
                    w[2] = static_cast<unsigned char>(low);
                    w[3] = static_cast<unsigned char>(low >> 8);
                    w += 4;
                    i += 4;
                    continue;
                }
            }
            char16_t units[2];
            int32_t count = 0;
            int32_t r = encoder.decode(state, p + i, window(n - i), units, count);
            if (r > 0) {
                for (int32_t k = 0; k < count; ++k) {
                    w[0] = static_cast<unsigned char>(units[k]);
                    w[1] = static_cast<unsigned char>(units[k] >> 8);
                    w += 2;
                }
                i += static_cast<uint32_t>(r);
                continue;
            }
            // Values below -2 carry a count: -5 means that three bytes were taken without
            // producing a unit. That is no error, so `ok` is left alone.
            if (r < -2) {
                i += static_cast<uint32_t>(-2 - r);
                continue;
            }
            ok = false;
            // Dropping moves on by a single byte, so the remainder of a broken sequence is looked
            // at again. The other actions treat the sequence as a whole.
            if (m_errorAction == kDrop) {
                ++i;
                continue;
            }
            // The lower bound of 1 makes sure that the loop moves forward.
            int32_t len = std::max(1, utf8SequenceLength(p + i, window(n - i)));
            o.set(w);
            bytesFallback(Kind::Utf8Sequence, p + i, static_cast<uint32_t>(len), o);
            i += static_cast<uint32_t>(len);
            // A sequence may have carried i past `end`. The test prevents the unsigned difference
            // from wrapping to a huge request.
            if (!o.make(2 * (end > i ? end - i : 0) + 8 + utf_blocks::kSlack,
                        2 * (end > i ? end - i : 0)))
                return false;
            w = o.cursor();
        }
        o.set(w);
    }
    return ok && !o.failed();
}

bool EncodingConvert::utf16ToUtf8(const unsigned char *p, uint32_t n, DataBuffer &out) {
    if (n == 1)
        return false;
    bool ok = (n & 1) == 0;
    n &= ~1u;
    // As in fromUnicodeTable, the spans of the first pass are merged in between units as their
    // offsets are reached.
    Spans *spans = m_secondPass ? m_spans : nullptr;
    uint64_t nextSpan = spans ? spans->nextAt() : UINT64_MAX;
    const EncodingUtf8 &encoder = EncodingUtf8::instance();
    ConvertState state;
    Output o(out, n / 2 + 4, false);
    uint32_t i = 0;
    // Where the block converter is tried next.
    uint32_t retry = 0;
    while (i < n) {
        if (i >= nextSpan) {
            spans->emitUpTo(i, o);
            nextSpan = spans->nextAt();
        }
        // A unit gives at most three bytes, a pair four; a pair is never split by fallback
        // output, but may end one unit past the chunk; the block converter writes a little past
        // its output.
        uint64_t limit = std::min<uint64_t>(n, nextSpan);
        uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(limit, i + kChunk));
        // Three bytes for each unit: a full chunk of 16384 bytes has 8192 units and needs 24576
        // bytes, plus the reserve. A pair needs four bytes for two units, which this covers as
        // well.
        uint64_t room = (end - i) / 2 * 3 + 8 + utf_blocks::kSlack;
        if (!o.make(room, room))
            return false;
        unsigned char *w = o.cursor();
        while (i < end) {
            if (i >= retry) {
                size_t written = 0;
                i += static_cast<uint32_t>(utf_blocks::utf16ToUtf8(p + i, end - i, w, &written));
                w += written;
                retry = i + 16;
                if (i >= end)
                    break;
            }
            uint32_t u = unitAt(p + i);
            if (u < 0x80) {
                *w++ = static_cast<unsigned char>(u);
                i += 2;
                // Runs of ASCII a block at a time, then four units at a time.
                const size_t run = ascii_runs::narrow(p + i, end - i, w);
                i += static_cast<uint32_t>(run);
                w += run / 2;
                uint64_t four;
                while (i + 8 <= end &&
                       (std::memcpy(&four, p + i, 8), (four & kNonAsciiUnits) == 0)) {
                    // The units are known to be ASCII, so their low bytes at every second position
                    // are the output.
                    w[0] = p[i];
                    w[1] = p[i + 2];
                    w[2] = p[i + 4];
                    w[3] = p[i + 6];
                    w += 4;
                    i += 8;
                }
                continue;
            }
            // The units outside the surrogates and whole surrogate pairs directly; lone
            // surrogates as the shared UTF-8 encoder takes them.
            if (u < 0x800) {
                // U+00E9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
                w[0] = static_cast<unsigned char>(0xC0 | u >> 6);
                w[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
                w += 2;
                i += 2;
                continue;
            }
            if (u < 0xD800 || u > 0xDFFF) {
                w[0] = static_cast<unsigned char>(0xE0 | u >> 12);
                w[1] = static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F));
                w[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
                w += 3;
                i += 2;
                continue;
            }
            // A high surrogate followed by a low one: the character above U+FFFF.
            if (u < 0xDC00 && i + 4 <= limit) {
                // The test above has left just high surrogates here. It uses `limit` so that a
                // high surrogate before a span is not joined with a low one after it.
                const uint32_t low = unitAt(p + i + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, the reverse
                    // of the split in utf8ToUtf16.
                    const uint32_t v = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                    w[0] = static_cast<unsigned char>(0xF0 | v >> 18);
                    w[1] = static_cast<unsigned char>(0x80 | (v >> 12 & 0x3F));
                    w[2] = static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F));
                    w[3] = static_cast<unsigned char>(0x80 | (v & 0x3F));
                    w += 4;
                    i += 4;
                    continue;
                }
            }
            o.set(w);
            // The encoder appends to the buffer itself, so the size must be handed over before the
            // call and read back after it.
            DataBuffer &db = o.suspend();
            int32_t r = encoder.encode(state, p + i, window(limit - i), db);
            o.resume();
            if (r > 0) {
                i += static_cast<uint32_t>(r);
            } else {
                // A refused unit is one lone surrogate, so the fallback covers two bytes and the
                // loop moves on by the same two.
                ok = false;
                if (m_errorAction != kDrop)
                    unitFallback(p + i, 2, o);
                i += 2;
            }
            room = (end > i ? end - i : 0) / 2 * 3 + 8 + utf_blocks::kSlack;
            if (!o.make(room, room))
                return false;
            w = o.cursor();
        }
        o.set(w);
    }
    // The loop ends at n, so a span recorded at offset n, behind the last unit, is still waiting
    // here.
    if (spans)
        spans->emitUpTo(UINT64_MAX, o);
    return ok && !o.failed();
}

bool EncodingConvert::utf8ToUtf8(const unsigned char *p, uint32_t n, DataBuffer &out) {
    const EncodingUtf8 &encoder = EncodingUtf8::instance();
    ConvertState state;
    bool ok = true;
    Output o(out, n, false);
    for (uint32_t i = 0; i < n;) {
        char16_t units[2];
        int32_t count = 0;
        int32_t r = encoder.decode(state, p + i, window(n - i), units, count);
        if (r > 0) {
            // Holds the largest case, a surrogate pair of two units. Each unit is laid out low
            // byte first, as the encoder's encode expects.
            unsigned char utf16[4];
            for (int32_t k = 0; k < count; ++k) {
                utf16[2 * k] = static_cast<unsigned char>(units[k]);
                utf16[2 * k + 1] = static_cast<unsigned char>(units[k] >> 8);
            }
            DataBuffer &db = o.suspend();
            encoder.encode(state, utf16, 2 * count, db);
            o.resume();
            i += static_cast<uint32_t>(r);
            continue;
        }
        if (r < -2) {
            i += static_cast<uint32_t>(-2 - r);
            continue;
        }
        ok = false;
        if (m_errorAction == kDrop) {
            ++i;
            continue;
        }
        int32_t len = std::max(1, utf8SequenceLength(p + i, window(n - i)));
        bytesFallback(Kind::Utf8Sequence, p + i, static_cast<uint32_t>(len), o);
        i += static_cast<uint32_t>(len);
    }
    return ok && !o.failed();
}

// During the first of two passes the bytes are noted at the output's current size. Callers must
// therefore have handed back their cursor with set(), or the span would stand at an earlier place.
void EncodingConvert::writeFallback(const unsigned char *bytes, uint32_t n, Output &o) {
    if (n == 0)
        return;
    if (m_marking && m_spans)
        m_spans->add(o.size(), bytes, n);
    else
        o.write(bytes, n);
}

// Writes one reference for the whole character, with its bytes in the order given: 0x81 0x40
// becomes &#x8140; as text.
void EncodingConvert::writeHexReference(const unsigned char *bytes, uint32_t n, Output &o) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text = "&#x";
    for (uint32_t i = 0; i < n; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    text += ';';
    // Into UTF-16 output the reference is UTF-16 text like the characters around it.
    if (o.wide() && !m_marking) {
        // Each character gets a zero high byte, so '&' becomes 26 00. While marking this is
        // skipped, because the span goes to the final output and not into the UTF-16 intermediate.
        std::string wide;
        for (char c : text) {
            wide += c;
            wide += '\0';
        }
        text.swap(wide);
    }
    writeFallback(reinterpret_cast<const unsigned char *>(text.data()),
                  static_cast<uint32_t>(text.size()), o);
}

// Converts one character in the middle of another conversion, using the same object. The settings
// and running state are saved and put back around the nested call. Callers ignore the result and
// write whatever bytes came out.
bool EncodingConvert::reconvert(bool direct, int32_t from, int32_t to, const unsigned char *bytes,
                                uint32_t n, DataBuffer &out) {
    int32_t action = m_errorAction;
    int32_t lastSource = m_lastSource;
    int32_t lastTarget = m_lastTarget;
    bool marking = m_marking;
    bool secondPass = m_secondPass;
    Spans *spans = m_spans;
    bool reconverting = m_reconverting;
    m_reconverting = true;
    // With kDrop the nested conversion produces no fallback of its own, which rules out endless
    // recursion when the character is missing from the other page as well.
    m_errorAction = kDrop;
    m_marking = false;
    m_secondPass = false;
    m_spans = nullptr;
    // The direct form goes past the routing and the same-page shortcut. The other one may pass
    // through convertRouted, which overwrites m_lastSource and m_lastTarget; that is why both are
    // restored below.
    bool ok = direct ? convertDirect(from, to, bytes, n, out) : EncConvert(from, to, bytes, n, out);
    m_errorAction = action;
    m_lastSource = lastSource;
    m_lastTarget = lastTarget;
    m_marking = marking;
    m_secondPass = secondPass;
    m_spans = spans;
    m_reconverting = reconverting;
    return ok;
}

void EncodingConvert::unitFallback(const unsigned char *unit, uint32_t n, Output &o) {
    // Without an alternate page the conversion's own target is used.
    int32_t alternate = m_altCodePage != 0 ? m_altCodePage : m_lastTarget;
    if (m_secondPass) {
        // The unit came from the source page: its own bytes stand for it.
        switch (m_errorAction) {
        case kSubstitute:
            o.write(m_errorBytes, m_errorByteCount);
            return;
        case kPassThrough:
        case kHexReference: {
            DataBuffer source;
            // Recovers the source bytes of the character. If a 1252 text holds the euro sign and
            // the target lacks it, unit U+20AC turns back into byte 0x80, which is passed through
            // or written as &#x80; in the output.
            reconvert(true, kUtf16, m_lastSource, unit, n, source);
            if (m_errorAction == kPassThrough)
                o.write(source.getData2(), source.getSize());
            else if (source.getSize() > 0)
                writeHexReference(source.getData2(), source.getSize(), o);
            return;
        }
        // The remaining actions do not depend on the pass and go on to the switch below.
        default:
            break;
        }
    }
    switch (m_errorAction) {
    case kPassThrough:
        writeFallback(unit, n, o);
        break;
    case kSubstitute:
        writeFallback(m_errorBytes, m_errorByteCount, o);
        break;
    case kHexReference:
        writeHexReference(unit, n, o);
        break;
    case kAlternateCodePage: {
        DataBuffer converted;
        reconvert(false, kUtf16, alternate, unit, n, converted);
        writeFallback(converted.getData2(), converted.getSize(), o);
        break;
    }
    // kDrop and kByteAsUnit write nothing for a unit; the latter has a meaning for single source
    // bytes alone.
    default:
        break;
    }
}

void EncodingConvert::bytesFallback(Kind kind, const unsigned char *bytes, uint32_t n, Output &o) {
    switch (m_errorAction) {
    case kPassThrough:
        writeFallback(bytes, n, o);
        break;
    case kSubstitute:
        writeFallback(m_errorBytes, m_errorByteCount, o);
        break;
    case kHexReference:
        writeHexReference(bytes, n, o);
        break;
    case kAlternateCodePage: {
        if (m_secondPass)
            break;
        // The UTF-8 decoder also runs on text that began as UTF-32. The failing bytes are then
        // UTF-8, whatever m_lastSource says.
        int32_t source = kind == Kind::Utf8Sequence ? kUtf8 : m_lastSource;
        int32_t alternate = m_altCodePage != 0 ? m_altCodePage : m_lastTarget;
        DataBuffer converted;
        reconvert(false, source, alternate, bytes, n, converted);
        writeFallback(converted.getData2(), converted.getSize(), o);
        break;
    }
    // Byte 0x81 becomes the unit U+0081. It is put into the intermediate even while marking, so
    // the second pass converts it like any other character. Double-byte characters and UTF-8
    // sequences yield nothing.
    case kByteAsUnit:
        // The byte as a UTF-16 unit is text of the output, never a verbatim span.
        if (kind == Kind::SingleByte)
            o.put2(bytes[0], 0);
        break;
    default:
        break;
    }
}

bool EncodingConvert::ansiToCodePage(int32_t to, const void *data, uint32_t length,
                                     DataBuffer &out) {
    check();
    // The system's page is asked for on each call. If it equals the target, EncConvert just
    // appends the input.
    return EncConvert(platform::getAnsiCodePage(), to, data, length, out);
}

bool EncodingConvert::codePageToAnsi(int32_t from, const void *data, uint32_t length,
                                     DataBuffer &out) {
    check();
    return EncConvert(from, platform::getAnsiCodePage(), data, length, out);
}

bool EncodingConvert::oemToCodePage(int32_t to, const void *data, uint32_t length,
                                    DataBuffer &out) {
    check();
    return EncConvert(platform::getOemCodePage(), to, data, length, out);
}

bool EncodingConvert::codePageToOem(int32_t from, const void *data, uint32_t length,
                                    DataBuffer &out) {
    check();
    return EncConvert(from, platform::getOemCodePage(), data, length, out);
}

// Both names are resolved before any conversion, so a null or unknown name returns false with
// `out` unchanged.
bool EncodingConvert::convertByNames(const char *fromCharset, const char *toCharset,
                                     const void *data, uint32_t length, DataBuffer &out) {
    check();
    m_secondPass = false;
    int32_t from = fromCharset ? CharsetNaming::charsetToCodePage(fromCharset) : 0;
    if (from == 0)
        return false;
    int32_t to = toCharset ? CharsetNaming::charsetToCodePage(toCharset) : 0;
    // Must be refused here, because EncConvert would take a target of 0 as a request to copy the
    // input unchanged.
    if (to == 0)
        return false;
    return EncConvert(from, to, data, length, out);
}

bool EncodingConvert::convertFromName(const char *fromCharset, int32_t to, const void *data,
                                      uint32_t length, DataBuffer &out) {
    check();
    m_secondPass = false;
    int32_t from = fromCharset ? CharsetNaming::charsetToCodePage(fromCharset) : 0;
    if (from == 0)
        return false;
    // The numeric target is passed on as given, so a 0 here does mean a plain copy.
    return EncConvert(from, to, data, length, out);
}

bool EncodingConvert::convertToName(int32_t from, const char *toCharset, const void *data,
                                    uint32_t length, DataBuffer &out) {
    check();
    m_secondPass = false;
    int32_t to = toCharset ? CharsetNaming::charsetToCodePage(toCharset) : 0;
    if (to == 0)
        return false;
    return EncConvert(from, to, data, length, out);
}

bool EncodingConvert::convertWithBom(int32_t from, int32_t to, const void *data, uint32_t length,
                                     DataBuffer &out) {
    check();
    // Resolved up front, so that the mark is chosen by the page the text will really have.
    if (to == 0)
        to = from;
    static const unsigned char kUtf8Bom[] = {0xEF, 0xBB, 0xBF};
    static const unsigned char kLeBom[] = {0xFF, 0xFE};
    static const unsigned char kBeBom[] = {0xFE, 0xFF};
    // The mark is written before the conversion and is there even for empty input or after a
    // failure. Other targets, UTF-32 among them, get none.
    if (to == kUtf8)
        out.append(kUtf8Bom, 3);
    else if (to == kUtf16)
        out.append(kLeBom, 2);
    else if (to == kUtf16BE)
        out.append(kBeBom, 2);
    return EncConvert(from, to, data, length, out);
}

void EncodingConvert::utf8ToBstr(const StringBuffer &utf8, std::u16string &out) {
    check();
    out.clear();
    if (utf8.getSize() <= 0)
        return;
    DataBuffer utf16;
    EncConvert(kUtf8, kUtf16, utf8.getString(), static_cast<uint32_t>(utf8.getSize()), utf16);
    // Less than one whole unit means that nothing could be read as UTF-8, for example a lone byte
    // 0xE9 that was dropped. The same bytes are then read once more in the system's ANSI page.
    if (utf16.getSize() < 2) {
        utf16.clear();
        EncConvert(platform::getAnsiCodePage(), kUtf16, utf8.getString(),
                   static_cast<uint32_t>(utf8.getSize()), utf16);
    }
    const unsigned char *u = utf16.getData2();
    uint32_t units = utf16.getSize() / 2;
    out.resize(units);
    // Puts the units together from little-endian bytes, independent of the host's byte order.
    for (uint32_t i = 0; i < units; ++i)
        out[i] = static_cast<char16_t>(u[2 * i] | u[2 * i + 1] << 8);
}

bool EncodingConvert::bstrToUtf8(const std::u16string *text, DataBuffer &out) {
    check();
    // A null text succeeds and leaves `out` as it was, whereas the overload below clears it even
    // for an empty string.
    if (!text)
        return true;
    return bstrToUtf8(*text, out);
}

bool EncodingConvert::bstrToUtf8(const std::u16string &text, DataBuffer &out) {
    check();
    // Replaces the previous contents, unlike the conversion methods that append.
    out.clear();
    DataBuffer units;
    units.appendBstr(text);
    return EncConvert(kUtf16, kUtf8, units.getData2(), units.getSize(), out);
}

} // namespace vantrel
