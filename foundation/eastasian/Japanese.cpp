// ISO-2022-JP (RFC 1468) to and from Shift-JIS, at the byte level.
#include "foundation/eastasian/Japanese.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/text/ChunkedOutput.h"

namespace vantrel {

namespace {

// Re-encodes Japanese text by walking the input once with an index and a flag that says whether
// two-byte mode is on. Towards Shift-JIS, escape sequences set the flag and byte pairs are
// converted by arithmetic. In the other direction the flag decides when an escape must be written,
// and half-width katakana are widened through a table before taking the same arithmetic path as
// ordinary pairs. Malformed input clears a success flag but does not stop the scan unless the
// input ends inside a sequence. The flag is local to a call, so text split across calls starts
// again in single-byte mode.
constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kVoicedMark = 0xDE;
constexpr unsigned char kSemiVoicedMark = 0xDF;

// Indexed by the half-width byte minus 0xA1; each entry is a Shift-JIS code with the lead in its
// high byte.
const uint16_t kHalfToFull[0xDF - 0xA1 + 1] = {
#include "foundation/eastasian/HalfwidthKatakanaTable.inc"
};

bool isJisByte(unsigned char b) {
    return b >= 0x21 && b <= 0x7E;
}

// Stops at 0xEF because that lead reaches first JIS byte 0x7E, the last valid one; 0xF0 would give
// 0x7F or more.
bool isSjisLead(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF);
}

bool isSjisTrail(unsigned char b) {
    return b >= 0x40 && b <= 0xFC && b != 0x7F;
}

// The two JIS X 0208 bytes of a Shift-JIS pair (lead from isSjisLead, trail from isSjisTrail).
void sjisToJis(unsigned char lead, unsigned char trail, unsigned char &j1, unsigned char &j2) {
    // One lead covers two JIS rows, and a trail from 0x9F up selects the second, even one. 0x82
    // 0xA0 gives (0x12 << 1) = 0x24 and 0xA0 - 0x7E = 0x22.
    int rowOffset = lead < 0xA0 ? 0x70 : 0xB0;
    j1 = static_cast<unsigned char>(((lead - rowOffset) << 1) - (trail < 0x9F ? 1 : 0));
    // Trails skip 0x7F, so the offset grows by one after it: 0x7E gives 0x5F and 0x80 gives 0x60.
    j2 = static_cast<unsigned char>(trail - (trail >= 0x9F ? 0x7E : trail > 0x7F ? 0x20 : 0x1F));
}

} // namespace

Japanese::~Japanese() = default;

bool Japanese::iso2022JpToSjis(const unsigned char *in, uint32_t n, DataBuffer &out) const {
    if (in == nullptr || n == 0)
        return true;
    ChunkedOutput w(out);
    bool ok = true;
    bool twoByte = false;
    uint32_t i = 0;
    while (i < n) {
        unsigned char b = in[i];
        if (b == kEsc) {
            if (i + 1 >= n) {
                ok = false;
                break;
            }
            unsigned char intermediate = in[i + 1];
            if (intermediate != '$' && intermediate != '(') {
                ok = false;
                i += 2;
                continue;
            }
            if (i + 2 >= n) {
                ok = false;
                break;
            }
            unsigned char final = in[i + 2];
            // An unrecognised final byte leaves the current mode unchanged.
            if (intermediate == '$' && (final == 0x40 || final == 'B'))
                twoByte = true;
            else if (intermediate == '(' && (final == 'B' || final == 'J'))
                twoByte = false;
            else
                ok = false;
            i += 3;
            continue;
        }
        if (b == kCr || b == kLf) {
            twoByte = false;
            w.put(b);
            ++i;
            continue;
        }
        if (twoByte && isJisByte(b)) {
            if (i + 1 >= n) {
                ok = false;
                break;
            }
            unsigned char j2 = in[i + 1];
            if (!isJisByte(j2)) {
                // A lone first byte; the byte after it (an escape, a line end) keeps its meaning.
                ok = false;
                ++i;
                continue;
            }
            // Inverse of sjisToJis: 0x25 0x22 has an odd first byte, so it becomes 0x13 + 0x70 =
            // 0x83 and 0x22 + 0x1F = 0x41.
            w.put(static_cast<unsigned char>(((b + 1) >> 1) + (b < 0x5F ? 0x70 : 0xB0)));
            w.put(
                static_cast<unsigned char>(j2 + ((b & 1) != 0 ? (j2 > 0x5F ? 0x20 : 0x1F) : 0x7E)));
            i += 2;
            continue;
        }
        // In two-byte mode this also passes through bytes outside 0x21-0x7E, such as a space.
        w.put(b);
        ++i;
    }
    // The flush comes first in the condition so that it runs even when malformed input was met.
    return w.flush() && ok;
}

bool Japanese::sjisToIso2022Jp(const unsigned char *in, uint32_t n, DataBuffer &out) const {
    if (in == nullptr || n == 0)
        return true;
    ChunkedOutput w(out);
    bool ok = true;
    bool twoByte = false;
    // Both helpers write an escape only on a change of mode, so a run of two-byte characters
    // shares one.
    auto leave = [&] {
        if (twoByte) {
            w.put("\x1B(B");
            twoByte = false;
        }
    };
    auto enter = [&] {
        if (!twoByte) {
            w.put("\x1B$B");
            twoByte = true;
        }
    };
    uint32_t i = 0;
    while (i < n) {
        unsigned char b = in[i];
        if (b < 0x80) {
            leave();
            w.put(b);
            ++i;
            continue;
        }
        if (b >= 0xA1 && b <= 0xDF) {
            unsigned char first = b, second = 0;
            // Skips the katakana byte plus a sound mark that was merged into it.
            i += 1 + halfToFullKatakana(in + i + 1, n - i - 1, first, second, kShiftJisMode);
            unsigned char j1, j2;
            sjisToJis(first, second, j1, j2);
            enter();
            w.put(j1);
            w.put(j2);
            continue;
        }
        // User and vendor leads count here so that their trail is dropped with them; otherwise
        // 0xF0 0x41 would leave a stray "A".
        bool lead = isSjisLead(b) || (b >= 0xF0 && b <= 0xFC);
        if (!lead) {
            // 0x80, 0xA0 and 0xFD-0xFF have no JIS X 0208 form.
            ok = false;
            ++i;
            continue;
        }
        if (i + 1 >= n) {
            ok = false;
            break;
        }
        unsigned char trail = in[i + 1];
        if (!isSjisTrail(trail)) {
            // A lone lead byte; the byte after it is handled on its own.
            ok = false;
            ++i;
            continue;
        }
        if (!isSjisLead(b)) {
            // User-defined and vendor codes 0xF040-0xFCFC lie outside JIS X 0208.
            ok = false;
            i += 2;
            continue;
        }
        unsigned char j1, j2;
        sjisToJis(b, trail, j1, j2);
        enter();
        w.put(j1);
        w.put(j2);
        i += 2;
    }
    // Must precede the flush, and is also reached when a truncated pair ends the loop.
    leave();
    return w.flush() && ok;
}

int Japanese::halfToFullKatakana(const unsigned char *next, uint32_t remaining,
                                 unsigned char &first, unsigned char &second, int mode) const {
    unsigned char k = first;
    if (k < 0xA1 || k > 0xDF) {
        second = 0;
        return 0;
    }
    bool voiced = false, semiVoiced = false;
    if (mode == kShiftJisMode && next != nullptr && remaining > 0) {
        bool voiceable = k == 0xB3 || (k >= 0xB6 && k <= 0xC4) || (k >= 0xCA && k <= 0xCE);
        bool semiVoiceable = k >= 0xCA && k <= 0xCE;
        voiced = next[0] == kVoicedMark && voiceable;
        semiVoiced = next[0] == kSemiVoicedMark && semiVoiceable;
    }
    uint16_t code = kHalfToFull[k - 0xA1];
    unsigned char low = static_cast<unsigned char>(code & 0xFF);
    if (voiced) {
        // Voiced forms directly follow their plain ones, as 0x834A to 0x834B; 0x8345 is the
        // exception, with its voiced form at 0x8394.
        if ((low >= 0x4A && low <= 0x67) || (low >= 0x6E && low <= 0x7A))
            ++code;
        else if (code == 0x8345)
            code = 0x8394;
    } else if (semiVoiced && low >= 0x6E && low <= 0x7A) {
        // Here plain, voiced and semi-voiced forms are consecutive: 0x836E, 0x836F, 0x8370.
        code += 2;
    }
    first = static_cast<unsigned char>(code >> 8);
    second = static_cast<unsigned char>(code & 0xFF);
    return voiced || semiVoiced ? 1 : 0;
}

} // namespace vantrel
