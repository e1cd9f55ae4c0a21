// UTF-7 (RFC 2152) and the modified UTF-7 of IMAP mailbox names (RFC 3501 section 5.1.3).
#include "foundation/unicode/Utf7.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/text/ChunkedOutput.h"

#include <mutex>

namespace vantrel {

namespace {

// The character tables of one UTF-7 flavour, built once per process.
struct Utf7Tables {
    unsigned char shift;
    // Whether the shift character always closes a run and is written as shift plus '-'.
    bool shiftClosesRun;
    // The position of a character is its base64 value, so there must be exactly 64 of them.
    const char *alphabet;
    // Base64 value of each ASCII character, -1 outside the alphabet.
    signed char value[128];
    // Whether the encoder must base64-encode the ASCII character.
    bool mustEncode[128];
};

const char kDirectUtf7[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'(),-./:? \t\r\n";

// Both tables start without their lookup arrays; reach them through tables(), which fills them
// first.
Utf7Tables g_utf7 = {
    '+', false, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", {}, {}};
Utf7Tables g_imap = {
    '&', true, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,", {}, {}};
std::once_flag g_utf7Once;
std::once_flag g_imapOnce;

// Starts from "not base64, must be encoded" for every character, then opens the exceptions, so
// control characters missing from the direct set stay encoded.
void buildTables(Utf7Tables &t, bool imap) {
    for (int c = 0; c < 128; ++c) {
        t.value[c] = -1;
        t.mustEncode[c] = true;
    }
    for (int i = 0; i < 64; ++i)
        t.value[static_cast<unsigned char>(t.alphabet[i])] = static_cast<signed char>(i);
    if (imap) {
        for (int c = 0x20; c < 0x7F; ++c)
            t.mustEncode[c] = c == '&';
    } else {
        for (const char *p = kDirectUtf7; *p != 0; ++p)
            t.mustEncode[static_cast<unsigned char>(*p)] = false;
    }
}

// call_once makes concurrent first callers wait until the arrays are complete; afterwards they are
// only read.
const Utf7Tables &tables(bool imap) {
    if (imap) {
        std::call_once(g_imapOnce, [] { buildTables(g_imap, true); });
        return g_imap;
    }
    std::call_once(g_utf7Once, [] { buildTables(g_utf7, false); });
    return g_utf7;
}

// Reading and writing the same buffer would let an append move the block being read.
const DataBuffer &separateInput(const DataBuffer &in, const DataBuffer &out, DataBuffer &copy) {
    if (&in != &out)
        return in;
    copy = in;
    return copy;
}

// Collects 16 bits per unit and emits them six at a time. For IMAP, U+00E9 gives the sextets 0 and
// 14 ("AO") and leaves 1001, which closeRun pads to 100100 = 36 ("k"): "&AOk-".
bool encode(const DataBuffer &input, DataBuffer &out, bool imap) {
    DataBuffer copy;
    const DataBuffer &in = separateInput(input, out, copy);
    uint32_t n = in.getSize();
    const unsigned char *p = in.getData2();
    if (p == nullptr || n < 2)
        return n == 0;
    const Utf7Tables &t = tables(imap);

    ChunkedOutput w(out);
    bool inBase64 = false;
    uint32_t bits = 0;
    int bitCount = 0;
    auto closeRun = [&] {
        if (bitCount > 0)
            w.put(static_cast<unsigned char>(t.alphabet[(bits << (6 - bitCount)) & 0x3F]));
        // Each run starts on a fresh bit boundary, so no bits may carry over into the next one.
        bits = 0;
        bitCount = 0;
        w.put('-');
        inBase64 = false;
    };

    uint32_t i = 0;
    if ((p[0] | p[1] << 8) == 0xFEFF)
        i = 2;
    for (; i + 1 < n; i += 2) {
        uint32_t c = p[i] | p[i + 1] << 8;
        // The range test comes first because mustEncode has only 128 entries.
        bool encodeIt = c >= 0x80 || t.mustEncode[c];
        // Inside an open UTF-7 run '+' is encoded like any other unit, so U+00E9 and '+' give
        // "+AOkAKw-"; IMAP closes the run first, so U+00E9 and '&' give "&AOk-&-".
        if (encodeIt && c == t.shift && (!inBase64 || t.shiftClosesRun)) {
            if (inBase64)
                closeRun();
            w.put(t.shift);
            w.put('-');
            continue;
        }
        if (!encodeIt) {
            if (inBase64)
                closeRun();
            w.put(static_cast<unsigned char>(c));
            continue;
        }
        if (!inBase64) {
            w.put(t.shift);
            inBase64 = true;
        }
        bits = (bits << 16) | c;
        bitCount += 16;
        while (bitCount >= 6) {
            bitCount -= 6;
            w.put(static_cast<unsigned char>(t.alphabet[(bits >> bitCount) & 0x3F]));
        }
        // Keeps only the bits not yet written, at most 4 here, so the next shift by 16 cannot
        // overflow.
        bits &= (1u << bitCount) - 1;
    }
    if (inBase64)
        closeRun();
    // flush() stands first so that the converted text is written out even when the odd length
    // makes the result false.
    return w.flush() && n % 2 == 0;
}

bool decode(const DataBuffer &input, DataBuffer &out, bool imap) {
    DataBuffer copy;
    const DataBuffer &in = separateInput(input, out, copy);
    uint32_t n = in.getSize();
    const unsigned char *p = in.getData2();
    if (p == nullptr || n == 0)
        return true;
    const Utf7Tables &t = tables(imap);

    ChunkedOutput w(out);
    auto putUnit = [&w](uint32_t u) {
        w.put(static_cast<unsigned char>(u));
        w.put(static_cast<unsigned char>(u >> 8));
    };
    // Errors only clear this flag; decoding goes on to the end of the input.
    bool ok = true;
    bool inBase64 = false;
    bool sawBase64Char = false;
    bool gaveUnit = false;
    uint32_t bits = 0;
    int bitCount = 0;

    // Ends the run at p[i] (i == n at the end of the input) and returns the index of the byte
    // to handle next, outside base64.
    auto endRun = [&](uint32_t i) {
        inBase64 = false;
        // The encoder pads with zero bits, so a set bit here means a malformed run: "+AOk-" leaves
        // 00, while "+AOl-" leaves 01 and fails.
        bool leftover = (bits & ((1u << bitCount) - 1)) != 0;
        bits = 0;
        bitCount = 0;
        if (leftover)
            ok = false;
        if (i < n && (p[i] == t.shift || p[i] == '-')) {
            // A '-' directly after the shift character stands for the shift character itself, as
            // in "&-".
            if (p[i] == '-' && !sawBase64Char)
                putUnit(t.shift);
            else if (!gaveUnit)
                ok = false;
            return i + 1;
        }
        if (!gaveUnit)
            ok = false;
        // The byte that ended the run is not consumed; the main loop reads it again as direct
        // text.
        return i;
    };

    uint32_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (!inBase64) {
            if (c == t.shift) {
                inBase64 = true;
                sawBase64Char = false;
                gaveUnit = false;
            } else if (c < 0x80) {
                putUnit(c);
            } else {
                putUnit(0xFFFD);
                ok = false;
            }
            ++i;
            continue;
        }
        // In UTF-7 '+' has the value 62, so within a run it is data and does not end it.
        int v = c < 0x80 ? t.value[c] : -1;
        if (v < 0) {
            i = endRun(i);
            continue;
        }
        sawBase64Char = true;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        bitCount += 6;
        // A unit is complete at 16 bits: after three digits 18 are held, 16 go out and 2 stay for
        // the next unit.
        if (bitCount >= 16) {
            bitCount -= 16;
            putUnit(bits >> bitCount);
            gaveUnit = true;
        }
        bits &= (1u << bitCount) - 1;
        ++i;
    }
    // A run may end with the input instead of '-'; endRun still checks its leftover bits and that
    // it gave a unit.
    if (inBase64)
        endRun(n);
    return w.flush() && ok;
}

} // namespace

bool encodeUtf7(const DataBuffer &utf16le, DataBuffer &out) {
    return encode(utf16le, out, false);
}

bool decodeUtf7(const DataBuffer &utf7, DataBuffer &out) {
    return decode(utf7, out, false);
}

bool encodeImapUtf7(const DataBuffer &utf16le, DataBuffer &out) {
    return encode(utf16le, out, true);
}

// Needs text in the IMAP form: '+' is plain text here, but opens a run in decodeUtf7.
bool decodeImapUtf7(const DataBuffer &imapUtf7, DataBuffer &out) {
    return decode(imapUtf7, out, true);
}

} // namespace vantrel
