// Base64 and quoted-printable per RFC 2045 (alphabet of RFC 4648), encoded words per RFC 2047.
#include "foundation/text/ContentCoding.h"
#include "foundation/charsets/CharsetNaming.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/core/Memory.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/StringFunctions.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace vantrel {

namespace {

// The longest text a StringBuffer holds, and so the largest output of any member here.
constexpr uint64_t kMaxOutput = INT_MAX - 1;

// The index of a character is its 6-bit value. The encoders index this string directly and
// Base64Table inverts it, so both directions depend on its order.
constexpr char kBase64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Upper case matters: upperHexValue, used by decodeQ, does not accept lower-case digits, so words
// written with them would not read back.
const char kHexDigits[] = "0123456789ABCDEF";

// Classes of bytes for the base64 decoders besides the values 0-63.
constexpr uint8_t kB64Foreign = 127; // in '+'..'z' but not in the alphabet
// Outside '+'..'z'. The strict decoder rejects such a byte, the lenient one counts it as the value
// 62.
constexpr uint8_t kB64OutOfRange = 128;
// Blank, TAB, CR and LF: skipped in both modes without moving the position in the group.
constexpr uint8_t kB64Skip = 129;
// "=" or a zero byte. Decoding stops there, so what follows is not looked at, even in strict mode.
constexpr uint8_t kB64End = 130;

// Maps each byte to its 6-bit value or to one of the classes above. Every class is 64 or more,
// which lets decodeBase64Block test four entries at once by OR-ing them.
struct Base64Table {
    uint8_t v[256];
    constexpr Base64Table() : v() {
        for (int i = 0; i < 256; ++i)
            v[i] = (i >= '+' && i <= 'z') ? kB64Foreign : kB64OutOfRange;
        // The steps go from general to particular and later ones overwrite earlier ones. "=" for
        // example lies within '+'..'z' and would stay kB64Foreign if the last assignment came
        // first.
        for (int i = 0; i < 64; ++i)
            v[static_cast<uint8_t>(kBase64Chars[i])] = static_cast<uint8_t>(i);
        v[uint8_t(' ')] = v[uint8_t('\t')] = v[uint8_t('\r')] = v[uint8_t('\n')] = kB64Skip;
        v[uint8_t('=')] = v[0] = kB64End;
    }
};
constexpr Base64Table kBase64Table;

inline void logError(LogBase *log, const char *text) {
    if (log)
        log->logError(text);
}

// The sum is formed in 64 bits so that it cannot wrap. Once this holds, the added size also fits
// the int that StringBuffer takes.
inline bool fitsIn(const StringBuffer &out, uint64_t more) {
    return static_cast<uint64_t>(out.getSize()) + more <= kMaxOutput;
}

// Returns false in every case, so that a caller can log and fail in one return statement.
bool refuseTooLarge(LogBase *log, const char *what) {
    logError(log, "The output would be too large");
    if (log)
        log->logData("operation", what);
    return false;
}

// Lower-case digits give -1, so decodeQ keeps "=e9" as those three characters while "=E9" becomes
// one byte.
inline int upperHexValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The printable ASCII bytes that the Q encoding writes as they are: all but "=", "?" and "_".
inline bool isQPlain(unsigned char c) {
    return (c >= 0x21 && c <= 0x3C) || c == 0x3E || (c >= 0x40 && c <= 0x5E) ||
           (c >= 0x60 && c <= 0x7E);
}

// Collects output in a local area and appends it to the StringBuffer in chunks.
class Stager {
public:
    // Keeps a reference, so `out` must outlive the stager. There is no flush on destruction: bytes
    // still staged are lost unless the user ends with flush() and checks its result.
    explicit Stager(StringBuffer &out) : m_out(out) {}
    // Room for `n` more bytes (at most the area's size); flushes first when needed.
    char *reserve(size_t n) {
        // The returned pointer is good until the next flush, and m_used does not move until
        // commit(). A request above the area's 8192 bytes would overrun it; the largest one in use
        // is 1024 * 4 + 2 = 4098.
        if (m_used + n > sizeof(m_area))
            flush();
        return m_area + m_used;
    }
    // `n` may be smaller than what was reserved, but not larger.
    void commit(size_t n) { m_used += n; }
    void put(char c) {
        reserve(1)[0] = c;
        ++m_used;
    }
    // Writes "=XX", the escape of quoted-printable; a dot (0x2E) becomes "=2E".
    void putHex(unsigned char c) {
        char *p = reserve(3);
        p[0] = '=';
        p[1] = kHexDigits[c >> 4];
        p[2] = kHexDigits[c & 15];
        m_used += 3;
    }
    // False when the StringBuffer refused to grow.
    bool flush() {
        // A failure is remembered for good, since a later append that succeeds would leave a gap
        // in the output. The area is emptied even then, so that reserve() can still give out room
        // until the user notices.
        if (m_used > 0 && !m_out.appendN(m_area, static_cast<int>(m_used)))
            m_failed = true;
        m_used = 0;
        return !m_failed;
    }
    bool failed() const { return m_failed; }

private:
    StringBuffer &m_out;
    char m_area[8192];
    size_t m_used = 0;
    bool m_failed = false;
};

// The four characters of one full group of three bytes.
inline void encodeGroup(const unsigned char *in, char *out) {
    // Three bytes make 24 bits, read as four 6-bit values from the top. "Man" is 0x4D616E, which
    // gives 19, 22, 5 and 46, or "TWFu". The first shift needs no mask because nothing lies above
    // bit 23.
    uint32_t v = (uint32_t(in[0]) << 16) | (uint32_t(in[1]) << 8) | in[2];
    out[0] = kBase64Chars[v >> 18];
    out[1] = kBase64Chars[(v >> 12) & 63];
    out[2] = kBase64Chars[(v >> 6) & 63];
    out[3] = kBase64Chars[v & 63];
}

// The final one or two bytes with their padding.
inline void encodeTail(const unsigned char *in, size_t rest, char *out) {
    // `rest` must be 1 or 2. The missing low bits of the last character are zero: "M" gives 19 and
    // 16, or "TQ==", and "Ma" gives 19, 22 and 4, or "TWE=".
    out[0] = kBase64Chars[in[0] >> 2];
    if (rest == 1) {
        out[1] = kBase64Chars[(in[0] & 3) << 4];
        out[2] = '=';
    } else {
        out[1] = kBase64Chars[((in[0] & 3) << 4) | (in[1] >> 4)];
        out[2] = kBase64Chars[(in[1] & 15) << 2];
    }
    out[3] = '=';
}

// Four characters for each started group of three bytes, so 4 bytes give 6 / 3 * 4 = 8. The result
// is 64 bits wide because a 32-bit length can need more than 32 bits once encoded.
inline uint64_t base64Length(uint64_t n) {
    return (n + 2) / 3 * 4;
}

// Base64 on one line into a new zero-terminated block.
char *encodeBase64Block(const void *bytes, uint32_t length, uint32_t *outLength) {
    if (outLength)
        *outLength = 0;
    // Null stands for empty input as well as for a result that is too large. Callers that must
    // tell these apart check for empty input first, as appendEncodedWordB does.
    if (!bytes || length == 0 || !outLength)
        return nullptr;
    uint64_t total = base64Length(length);
    if (total > kMaxOutput)
        return nullptr;
    char *block = static_cast<char *>(vtAlloc(total + 1));
    const unsigned char *in = static_cast<const unsigned char *>(bytes);
    size_t full = length / 3;
    char *p = block;
    for (size_t g = 0; g < full; ++g, in += 3, p += 4)
        encodeGroup(in, p);
    if (length % 3)
        encodeTail(in, length % 3, p);
    // The terminator lies in the extra byte allocated above and is not counted in the length. The
    // block belongs to the caller, who releases it with vtFree.
    block[total] = 0;
    *outLength = static_cast<uint32_t>(total);
    return block;
}

// Both base64 decoders. Returns null when `strict` and a byte outside the alphabet occurs.
unsigned char *decodeBase64Block(const char *text, uint32_t length, uint32_t *outLength,
                                 bool strict) {
    const unsigned char *in = reinterpret_cast<const unsigned char *>(text);
    // Each character yields at most three quarters of a byte, so the rounded-down product covers
    // the data. The 8 extra bytes hold the two zero bytes written at the end.
    unsigned char *block = static_cast<unsigned char *>(vtAlloc(uint64_t(length) * 3 / 4 + 8));
    unsigned char *out = block;
    uint32_t i = 0;
    // Position in the current group of four, 0 to 3. Skipped bytes leave it alone, so a line break
    // may fall inside a group.
    unsigned phase = 0;
    // Bits left over from the previous character, already shifted to the top of the next output
    // byte. If the text ends within a group they are dropped: "TQ==" writes 0x4D after the "Q" and
    // stops at the first "=".
    unsigned cur = 0;
    while (i < length) {
        // Runs of four alphabet characters at a group start: the common case.
        if (phase == 0) {
            while (length - i >= 4) {
                uint8_t a = kBase64Table.v[in[i]], b = kBase64Table.v[in[i + 1]];
                uint8_t c = kBase64Table.v[in[i + 2]], d = kBase64Table.v[in[i + 3]];
                // Values of the alphabet stay below 64 when OR-ed, while any class code sets a
                // higher bit. The group is then left unread for the loop below, which handles one
                // byte at a time and comes back here at the next group start.
                if ((a | b | c | d) >= 64)
                    break;
                uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | d;
                out[0] = static_cast<unsigned char>(v >> 16);
                out[1] = static_cast<unsigned char>(v >> 8);
                out[2] = static_cast<unsigned char>(v);
                out += 3;
                i += 4;
            }
            // The fast loop may have used up the text, and the read below would then go past its
            // end.
            if (i >= length)
                break;
        }
        unsigned v = kBase64Table.v[in[i++]];
        if (v == kB64Skip)
            continue;
        if (v == kB64End)
            break;
        // Only kB64Foreign and kB64OutOfRange get this far with a value of 64 or more, since the
        // skip and end classes were dealt with above. The partial result is released here because
        // the caller gets only null.
        if (v >= 64 && strict) {
            vtFree(block);
            return nullptr;
        }
        if (v == kB64OutOfRange)
            v = 62;
        // Each character adds 6 bits: the first only fills `cur`, and the other three each
        // complete one byte.
        switch (phase) {
        case 0:
            cur = (v << 2) & 0xFF;
            break;
        case 1:
            *out++ = static_cast<unsigned char>(cur | (v >> 4));
            cur = (v << 4) & 0xFF;
            break;
        case 2:
            *out++ = static_cast<unsigned char>(cur | (v >> 2));
            cur = (v << 6) & 0xFF;
            break;
        default:
            *out++ = static_cast<unsigned char>(cur | v);
            break;
        }
        phase = (phase + 1) & 3;
    }
    uint32_t n = static_cast<uint32_t>(out - block);
    // Two zero bytes, so that the result is terminated as a byte string and, when `n` is even, as
    // UTF-16 units too. Neither is counted in `n`.
    block[n] = 0;
    block[n + 1] = 0;
    *outLength = n;
    return block;
}

// An RFC 2047 charset token (RFC 2231 language suffixes included): printable ASCII without
// blank or especials.
bool isCharsetToken(const char *name) {
    if (!name || !*name)
        return false;
    // The loop ends at the zero byte before strchr can see it; strchr would find the terminator of
    // its own list and report a match. "*" is let through, as it introduces the language suffix.
    // Refusing "?" and line breaks keeps a name from ending the word or the header line early.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) {
        if (*p <= 0x20 || *p >= 0x7F || std::strchr("()<>@,;:\"/[]?.=", *p))
            return false;
    }
    return true;
}

// Returns false in every case, also without a log, so callers can return its result directly.
bool refuseCharset(const char *name, LogBase *log) {
    if (!log)
        return false;
    log->logError("Invalid charset name");
    // Shown with controls masked so that the log stays one line per entry.
    std::string shown = name ? name : "(null)";
    for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    log->logData("charset", shown.c_str());
    return false;
}

// Appends "=?charset" `marker` `encoded` "?=" and frees `encoded` (from encodeB or encodeQ); a
// null `encoded` or an output that does not fit is refused as too large for `what`.
bool appendWordText(const char *charset, const char *marker, char *encoded, uint32_t n,
                    StringBuffer &out, LogBase *log, const char *what) {
    if (!encoded)
        return refuseTooLarge(log, what);
    // Remembered so that a word of which only some parts could be appended is cut off again; `out`
    // then ends as it did before the call.
    const int startSize = out.getSize();
    bool ok = out.append("=?") && out.append(charset) && out.append(marker) &&
              out.appendN(encoded, static_cast<int>(n)) && out.append("?=");
    // Released before the result is looked at, so that success and failure both free it once.
    vtFree(encoded);
    if (!ok) {
        out.shorten(out.getSize() - startSize);
        return refuseTooLarge(log, what);
    }
    return true;
}

// --- Conversions between a code page and UTF-16LE ---

inline uint32_t unitAt(const unsigned char *p) {
    // Put together from single bytes, so neither the alignment of the buffer nor the byte order of
    // the machine matters.
    return p[0] | (uint32_t(p[1]) << 8);
}

inline bool isHighSurrogate(uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
inline bool isLowSurrogate(uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Converts through the code-page engine with a substitute for what does not convert, so that a
// header keeps its other characters. False only when the code page has no conversion.
bool convertSubstituting(int fromCodePage, int toCodePage, const unsigned char *s, size_t n,
                         const unsigned char *substitute, uint32_t substituteLength,
                         DataBuffer &out, LogBase *log) {
    // Nothing to convert counts as success and leaves `out` alone. Without this, a converter that
    // returned false here would look like a missing code page, as no output appears either.
    if (n == 0)
        return true;
    EncodingConvert ec;
    ec.setErrorAction(1);
    ec.setErrorBytes(substitute, substituteLength);
    // A false result from EncConvert is not yet a failure: if `out` grew, the text was converted
    // with substitutes in it. Only a false result with nothing appended is reported.
    uint32_t before = out.getSize();
    if (ec.EncConvert(fromCodePage, toCodePage, s, static_cast<uint32_t>(n), out) ||
        out.getSize() > before)
        return true;
    if (log) {
        log->logError("Code page conversion failed");
        // One of the two sides is 1200 (UTF-16LE) in both callers, so the other one is the code
        // page worth logging.
        log->logDataInt("codePage", fromCodePage == 1200 ? toCodePage : fromCodePage);
    }
    return false;
}

// Bytes in the code page to UTF-16LE, appended to `out`. What does not convert becomes U+FFFD.
bool toUtf16Le(int codePage, const unsigned char *s, size_t n, DataBuffer &out, LogBase *log) {
    static const unsigned char kReplacementLe[2] = {0xFD, 0xFF};
    return convertSubstituting(codePage, 1200, s, n, kReplacementLe, 2, out, log);
}

// UTF-16LE to bytes in the code page, appended to `out`. What does not convert becomes U+FFFD
// in UTF-8 and "?" elsewhere.
bool fromUtf16Le(int codePage, const unsigned char *s, size_t n, DataBuffer &out, LogBase *log) {
    static const unsigned char kReplacementUtf8[3] = {0xEF, 0xBF, 0xBD};
    static const unsigned char kQuestion[1] = {'?'};
    // 65001 is UTF-8, which can represent U+FFFD. Other code pages may have no such character and
    // get a plain "?".
    if (codePage == 65001)
        return convertSubstituting(1200, codePage, s, n, kReplacementUtf8, 3, out, log);
    return convertSubstituting(1200, codePage, s, n, kQuestion, 1, out, log);
}

// --- Encoded words ---

// One "=?charset?E?text?=" found in header text.
struct EncodedWord {
    size_t end = 0; // index just after "?="
    // `charset` and `text` point into the scanned text and are not zero-terminated; use them with
    // their lengths, and only while that text is unchanged.
    const char *charset = nullptr;
    size_t charsetLength = 0;
    char encoding = 0;
    const char *text = nullptr;
    size_t textLength = 0;
};

// Parses the word whose "=?" is at `pos`. False for a malformed word: no "?" after the charset,
// an empty charset or one holding blanks or controls, an encoding other than B or Q, or no
// closing "?=" on the same line. `noCloseUntil` remembers where an earlier search for "?="
// gave up, so that a line full of "=?" is not searched again for each one.
bool parseEncodedWord(const char *s, size_t n, size_t pos, EncodedWord &w, size_t &noCloseUntil) {
    // For "=?utf-8?Q?a?=" at 0, the charset starts at i = 2 and ends at q = 7, the encoding letter
    // is at 8, the text starts at t = 10, its closing "?=" is found at e = 11, and `end` becomes
    // 13.
    size_t i = pos + 2;
    size_t q = i;
    while (q < n && s[q] != '?') {
        unsigned char c = static_cast<unsigned char>(s[q]);
        if (c <= 0x20 || c == 0x7F)
            return false;
        ++q;
    }
    // q == i is the empty charset. The last condition makes s[q + 1] and s[q + 2] readable for the
    // checks that follow.
    if (q >= n || q == i || q + 2 >= n)
        return false;
    char enc = s[q + 1];
    if (enc != 'B' && enc != 'b' && enc != 'Q' && enc != 'q')
        return false;
    if (s[q + 2] != '?' || q + 3 >= n)
        return false;
    size_t t = q + 3;
    // An earlier search that started before `t` met no "?=" up to noCloseUntil, so one from `t`
    // would stop at the same place. This relies on one scan calling with growing positions and the
    // same noCloseUntil.
    if (t < noCloseUntil)
        return false;
    // The search starts behind the second "?", so Q text that begins with an escape, as in
    // "?Q?=41?=", is not taken for an empty word by its "?=".
    size_t e = t;
    while (true) {
        // Two characters are needed for "?=", so the search gives up at the last one. A line break
        // ends it too, as a word may not span lines.
        if (e + 1 >= n || s[e] == '\r' || s[e] == '\n') {
            noCloseUntil = e;
            return false;
        }
        if (s[e] == '?' && s[e + 1] == '=')
            break;
        ++e;
    }
    w.charset = s + i;
    w.charsetLength = q - i;
    w.encoding = enc;
    w.text = s + t;
    w.textLength = e - t;
    w.end = e + 2;
    return true;
}

// The decoded bytes of a word (empty for empty text).
std::string decodeWordBytes(const EncodedWord &w) {
    std::string bytes;
    // This return is needed, not just a shortcut: decodeQ takes a length below 1 to mean
    // zero-terminated text and would read on to the end of the whole header.
    if (w.textLength == 0)
        return bytes;
    uint32_t n = 0;
    unsigned char *block =
        (w.encoding == 'B' || w.encoding == 'b')
            ? ContentCoding::decodeBase64(w.text, static_cast<uint32_t>(w.textLength), &n)
            : ContentCoding::decodeQ(w.text, static_cast<int32_t>(w.textLength), &n);
    // The count is used rather than the terminator, so zero bytes in the decoded data survive.
    if (block)
        bytes.assign(reinterpret_cast<char *>(block), n);
    vtFree(block);
    return bytes;
}

inline bool isHeaderWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// True for n == 0 as well, so two words that touch count as adjacent.
bool allHeaderWhite(const char *s, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!isHeaderWhite(s[i]))
            return false;
    return true;
}

// Walks header text: `copyText(p, n)` receives the text outside encoded words, `word(w)` each
// encoded word. Whitespace between two adjacent words is not passed on (RFC 2047 section 6.2);
// a malformed "=?" is passed on as text.
template <class CopyText, class Word>
void scanEncodedWords(const char *s, size_t n, CopyText copyText, Word word) {
    size_t pos = 0;
    // Lives for one scan only; it is an index into `s` and would mean nothing for another text.
    size_t noCloseUntil = 0;
    bool afterWord = false;
    while (pos < n) {
        const char *hit = nullptr;
        for (size_t k = pos; k + 1 < n; ++k) {
            if (s[k] == '=' && s[k + 1] == '?') {
                hit = s + k;
                break;
            }
        }
        // No further "=?", so the rest goes out as text, trailing whitespace included.
        if (!hit) {
            copyText(s + pos, n - pos);
            return;
        }
        size_t at = static_cast<size_t>(hit - s);
        EncodedWord w;
        if (!parseEncodedWord(s, n, at, w, noCloseUntil)) {
            // Only the text up to and including this "=?" is passed on. The scan resumes right
            // behind it, so a well-formed word later in the line is still found. Whitespace after
            // the broken start is ordinary text again, hence the cleared flag.
            copyText(s + pos, at + 2 - pos);
            pos = at + 2;
            afterWord = false;
            continue;
        }
        // For two words with one blank between them the blank is dropped; with " x " between them
        // all three characters are kept. Whitespace before the first word is kept because
        // afterWord is still false. The length passed on may be 0, which the callbacks must
        // accept.
        if (!(afterWord && allHeaderWhite(s + pos, at - pos)))
            copyText(s + pos, at - pos);
        word(w);
        pos = w.end;
        afterWord = true;
    }
}

// The charset of a word without an RFC 2231 language suffix.
std::string wordCharset(const EncodedWord &w) {
    std::string cs(w.charset, w.charsetLength);
    // "utf-8*en" becomes "utf-8"; the language is not used.
    size_t star = cs.find('*');
    if (star != std::string::npos)
        cs.resize(star);
    return cs;
}

// The UTF-8 text of a word, or false when its charset cannot be converted yet.
bool wordToUtf8(const EncodedWord &w, std::string &out, LogBase *log) {
    std::string cs = wordCharset(w);
    // The label "8bit" is handled as UTF-8, so its bytes pass through unconverted.
    if (stricmpNullSafe(cs.c_str(), "8bit") == 0)
        cs = "utf-8";
    out = decodeWordBytes(w);
    // Three cases need no conversion and return the decoded bytes as they are: an empty word,
    // UTF-8, and a charset name that is not known. The last means that the result is not certain
    // to be valid UTF-8.
    if (out.empty() || stricmpNullSafe(cs.c_str(), "utf-8") == 0 ||
        !CharsetNaming::isKnownCharset(cs.c_str()))
        return true;
    // Converts in two steps, from the charset to UTF-16LE and from there to UTF-8. If either
    // fails, `out` still holds the unconverted bytes, so the caller must not use it after a false
    // result.
    int codePage = CharsetNaming::charsetToCodePage(cs.c_str());
    DataBuffer units;
    DataBuffer utf8;
    if (!toUtf16Le(codePage, reinterpret_cast<const unsigned char *>(out.data()), out.size(), units,
                   log) ||
        !fromUtf16Le(65001, units.getData2(), units.getSize(), utf8, log)) {
        if (log)
            log->logData("charset", cs.c_str());
        return false;
    }
    out.assign(reinterpret_cast<const char *>(utf8.getData2()), utf8.getSize());
    return true;
}

void decodeWordsToUtf8(StringBuffer &text, bool escapeCommas, bool *escaped, LogBase *log) {
    // The result is built apart because the scan reads from `text` itself and the words point into
    // it. If an append fails, `text` is left as it was. `escaped` may be null only when
    // escapeCommas is false.
    StringBuffer out;
    const char *s = text.getString();
    size_t n = static_cast<size_t>(text.getSize());
    bool ok = true;
    auto put = [&](const char *p, size_t len) {
        if (len > 0 && !out.appendN(p, static_cast<int>(len)))
            ok = false;
    };
    auto putDecoded = [&](const std::string &utf8) {
        if (!escapeCommas) {
            put(utf8.data(), utf8.size());
            return;
        }
        // "a,b" out of a word becomes "a_COMMA_b". Commas in the text between words go through
        // `put` and stay, so the two kinds can still be told apart.
        size_t start = 0;
        for (size_t k = 0; k < utf8.size(); ++k) {
            if (utf8[k] == ',') {
                put(utf8.data() + start, k - start);
                put("_COMMA_", 7);
                start = k + 1;
                *escaped = true;
            }
        }
        put(utf8.data() + start, utf8.size() - start);
    };
    scanEncodedWords(s, n, put, [&](const EncodedWord &w) {
        std::string utf8;
        if (wordToUtf8(w, utf8, log)) {
            putDecoded(utf8);
        } else {
            // Kept as it came, so that nothing is lost until the charset can be converted.
            const char *start = w.charset - 2;
            // w.end is an index into `s`, so taking off the index of the "=?" gives the length of
            // the whole word, markers included.
            putDecoded(std::string(start, w.end - static_cast<size_t>(start - s)));
        }
    });
    // Checked once at the end: a failed append does not stop the scan, but its partial result is
    // not used.
    if (!ok) {
        refuseTooLarge(log, "decodeEncodedWords");
        return;
    }
    // Counted, so that a zero byte from a word does not cut the text.
    text.clear();
    text.appendN(out.getString(), out.getSize());
}

// Cuts UTF-16LE text into pieces of at most `maxUnits` units, never between the two units of a
// surrogate pair, and calls `piece(startUnit, unitCount)` for each.
template <class Piece> bool forEachPiece(const DataBuffer &utf16, size_t maxUnits, Piece piece) {
    const unsigned char *p = utf16.getData2();
    const size_t units = utf16.getSize() / 2;
    size_t i = 0;
    while (i < units) {
        // With maxUnits 12 and a surrogate pair on units 11 and 12, the count drops to 11 and the
        // pair opens the next piece. The test count > 1 keeps a piece from shrinking to nothing,
        // which would make the loop run forever.
        size_t count = std::min(maxUnits, units - i);
        if (i + count < units && count > 1 && isHighSurrogate(unitAt(p + 2 * (i + count - 1))) &&
            isLowSurrogate(unitAt(p + 2 * (i + count))))
            --count;
        if (!piece(i, count))
            return false;
        i += count;
    }
    return true;
}

bool encodeFolded(const void *bytes, uint32_t length, const char *charset, StringBuffer &out,
                  LogBase *log, bool useB) {
    if (!bytes || length == 0)
        return true;
    // A value shorter than this, in bytes, becomes one word without any conversion. Longer ones
    // are cut as UTF-16 so that no character is split between two words. In UTF-8, 12 units are at
    // most 36 bytes or 48 base64 characters, and the 12 characters around them make 60, below the
    // limit of 75 in RFC 2047.
    const uint32_t threshold = useB ? 24 : 35;
    const size_t maxUnits = useB ? 12 : 17;
    auto appendWord = [&](const void *p, uint32_t n) {
        return useB ? ContentCoding::appendEncodedWordB(p, n, charset, out, log)
                    : ContentCoding::appendEncodedWordQ(p, n, charset, out, log);
    };
    if (length < threshold)
        return appendWord(bytes, length);
    // Mirrors the default in appendEncodedWordQ, which still receives the original `charset`. For
    // B there is no default, so a null or empty name is refused just below.
    const char *label = (!useB && (!charset || !*charset)) ? "utf-8" : charset;
    if (!isCharsetToken(label))
        return refuseCharset(label, log);
    // No header value comes near this; it keeps the UTF-16 form within a DataBuffer.
    if (uint64_t(length) * 4 > kMaxOutput)
        return refuseTooLarge(log, "encodeFolded");

    int codePage = CharsetNaming::charsetToCodePage(label);
    // A name without a code page is cut as if the bytes were UTF-8, while the words still carry
    // the name the caller gave.
    if (codePage == 0)
        codePage = 65001;
    DataBuffer utf16;
    if (!toUtf16Le(codePage, static_cast<const unsigned char *>(bytes), length, utf16, log))
        return false;

    const int startSize = out.getSize();
    DataBuffer pieceBytes;
    bool ok = forEachPiece(utf16, maxUnits, [&](size_t start, size_t count) {
        // The buffer is reused for each piece, and fromUtf16Le appends, so the previous piece must
        // go first.
        pieceBytes.clear();
        if (!fromUtf16Le(codePage, utf16.getData2() + 2 * start, 2 * count, pieceBytes, log))
            return false;
        // Folds the header between words, not before the first. The line break and TAB do not
        // become part of the value, since scanEncodedWords drops whitespace between adjacent
        // words.
        if (start > 0 && !out.append("\r\n\t"))
            return refuseTooLarge(log, "encodeFolded");
        return appendWord(pieceBytes.getData2(), pieceBytes.getSize());
    });
    // Also removes the words already appended, so that a failed call adds nothing to `out`.
    if (!ok)
        out.shorten(out.getSize() - startSize);
    return ok;
}

// Whether a value taken to be encoded already may go into a header as it is: no NUL and no
// line break other than a fold (CR LF followed by a blank or TAB).
bool isSafeHeaderText(const unsigned char *s, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (s[i] == 0 || s[i] == '\n')
            return false;
        // CR, LF and a blank or TAB must follow each other within the value; a CR among the last
        // two bytes is refused. The LF is then stepped over, because on its own the check above
        // would reject it.
        if (s[i] == '\r') {
            if (i + 2 >= n || s[i + 1] != '\n' || (s[i + 2] != ' ' && s[i + 2] != '\t'))
                return false;
            ++i;
        }
    }
    return true;
}

} // namespace

ContentCoding::ContentCoding() = default;

ContentCoding::~ContentCoding() = default;

void ContentCoding::setLineLength(int length) {
    // The minimum of 10 keeps lines longer than one escape of quoted-printable. For base64 it is
    // rounded up to whole groups, which makes 12.
    m_lineLength = length > 10 ? length : 10;
}

bool ContentCoding::encodeBase64Lines(const void *bytes, uint32_t length, int lineLength,
                                      StringBuffer &out, LogBase *log) const {
    if (!bytes || length == 0)
        return true;
    const uint64_t chars = base64Length(length);
    // Characters per line: the line length rounded up to whole groups.
    const uint64_t perLine = lineLength > 0 ? (uint64_t(lineLength) + 3) / 4 * 4 : 0;
    // The tail of one or two bytes is left out here, as it is encoded after the loop.
    const uint64_t fullGroups = length / 3;
    // One break per full line and one at the very end. With 57 bytes and 76 characters per line
    // there are 19 groups, so 76 / 76 + 1 = 2 breaks: the one that ends the line and the closing
    // one.
    const uint64_t breaks = perLine ? fullGroups * 4 / perLine + 1 : 0;
    const uint64_t total = chars + 2 * breaks;
    if (!fitsIn(out, total))
        return refuseTooLarge(log, "encodeBase64");
    out.expectNumBytes(static_cast<int>(total));

    const int startSize = out.getSize();
    Stager stage(out);
    const unsigned char *in = static_cast<const unsigned char *>(bytes);
    // 0 means no line breaks, and the checks below test for it before they use it.
    const uint64_t groupsPerLine = perLine / 4;
    // Groups are written in batches that end at a line end or fill half the staging area.
    const uint64_t kBatch = 1024;
    // Groups written on the current line. It returns to 0 as soon as the line is full, so the
    // batch size computed from it is never 0 and the loop makes progress.
    uint64_t groupInLine = 0;
    for (uint64_t g = 0; g < fullGroups;) {
        uint64_t count = std::min(fullGroups - g, kBatch);
        if (groupsPerLine)
            count = std::min(count, groupsPerLine - groupInLine);
        // The 2 extra bytes are for the CR LF that may follow this batch, which is written through
        // the same pointer without another reserve.
        char *p = stage.reserve(static_cast<size_t>(count) * 4 + 2);
        for (uint64_t k = 0; k < count; ++k, in += 3)
            encodeGroup(in, p + 4 * k);
        size_t used = static_cast<size_t>(count) * 4;
        g += count;
        groupInLine += count;
        if (groupsPerLine && groupInLine == groupsPerLine) {
            p[used++] = '\r';
            p[used++] = '\n';
            groupInLine = 0;
        }
        stage.commit(used);
    }
    // `in` has moved past all full groups and now points at the remaining one or two bytes.
    if (length % 3) {
        encodeTail(in, length % 3, stage.reserve(4));
        stage.commit(4);
    }
    if (perLine) {
        stage.put('\r');
        stage.put('\n');
    }
    // Batches may have reached `out` before the failure, so they are cut off again.
    if (!stage.flush()) {
        out.shorten(out.getSize() - startSize);
        return refuseTooLarge(log, "encodeBase64");
    }
    return true;
}

bool ContentCoding::encodeBase64(const void *bytes, uint32_t length, StringBuffer &out,
                                 LogBase *log) const {
    return encodeBase64Lines(bytes, length, m_lineLength, out, log);
}

bool ContentCoding::encodeBase64NoCrLf(const void *bytes, uint32_t length, StringBuffer &out,
                                       LogBase *log) const {
    return encodeBase64Lines(bytes, length, 0, out, log);
}

char *ContentCoding::encodeBase64NoCrLfAlloc(const void *bytes, uint32_t length,
                                             uint32_t *outLength) const {
    return encodeBase64Block(bytes, length, outLength);
}

char *ContentCoding::encodeB(const void *bytes, uint32_t length, uint32_t *outLength) {
    return encodeBase64Block(bytes, length, outLength);
}

// The lenient decoder: bytes outside the alphabet do not make it fail. Null means there was no
// input, while input that holds no data, such as "=", gives a block with length 0. The caller
// releases the block with vtFree.
unsigned char *ContentCoding::decodeBase64(const char *text, uint32_t length, uint32_t *outLength) {
    if (outLength)
        *outLength = 0;
    if (!text || length == 0 || !outLength)
        return nullptr;
    return decodeBase64Block(text, length, outLength, false);
}

unsigned char *ContentCoding::decodeBase64Checked(const char *text, uint32_t length,
                                                  uint32_t *outLength, bool *ok) {
    if (ok)
        *ok = false;
    if (!outLength)
        return nullptr;
    *outLength = 0;
    // Empty input returns null but sets `ok`, whereas a byte outside the alphabet returns null
    // with `ok` still false. The flag, not the pointer, therefore tells whether the text was
    // valid.
    if (!text || length == 0) {
        if (ok)
            *ok = true;
        return nullptr;
    }
    unsigned char *block = decodeBase64Block(text, length, outLength, true);
    if (block && ok)
        *ok = true;
    return block;
}

bool ContentCoding::decodeBase64ToSb(StringBuffer &out, const char *text, LogBase *log) {
    if (!text || !*text)
        return true;
    // The text ends at its first zero byte, and its length has to fit the 32 bits the decoder
    // takes.
    size_t length = std::strlen(text);
    if (length > UINT32_MAX)
        return refuseTooLarge(log, "decodeBase64");
    uint32_t n = 0;
    unsigned char *block = decodeBase64(text, static_cast<uint32_t>(length), &n);
    // fitsIn comes first, so the cast to int is not reached with a count it cannot hold. The bytes
    // are added to what `out` already has, unlike in decodeBase64ToDb, which replaces the content.
    bool ok = fitsIn(out, n) && out.appendN(block, static_cast<int>(n));
    vtFree(block);
    return ok || refuseTooLarge(log, "decodeBase64");
}

bool ContentCoding::decodeBase64ToDb(const char *text, uint32_t length, DataBuffer &out,
                                     LogBase *log) {
    uint32_t n = 0;
    bool ok = false;
    unsigned char *block = decodeBase64Checked(text, length, &n, &ok);
    if (!ok) {
        logError(log, "Invalid base64 data");
        return false;
    }
    // Valid but empty input leaves an empty buffer. On invalid input `out` keeps its old content,
    // as the return above comes first.
    if (!block) {
        out.clear();
        return true;
    }
    // The block is handed over and not freed here.
    out.takeData(block, n);
    return true;
}

bool ContentCoding::encodeQuotedPrintable(const void *bytes, uint32_t length, StringBuffer &out,
                                          LogBase *log) const {
    if (!bytes || length == 0)
        return true;
    const unsigned char *in = static_cast<const unsigned char *>(bytes);
    const int startSize = out.getSize();
    // A hint for the common case only: the output has at least this many bytes, and more with each
    // escape and soft break.
    if (fitsIn(out, length))
        out.expectNumBytes(static_cast<int>(length));
    const uint32_t lineLength = static_cast<uint32_t>(m_lineLength);
    // The test on the length comes first, so `i` may also be the index just past the end.
    auto crlfAt = [&](uint32_t i) { return i + 1 < length && in[i] == '\r' && in[i + 1] == '\n'; };

    Stager stage(out);
    uint32_t column = 0;
    for (uint32_t i = 0; i < length; ++i) {
        unsigned char c = in[i];
        // A dot at the start of a line has a meaning in SMTP, and a line starting with "From " has
        // one in mbox files, so the first character is escaped: "From " becomes "=46rom ". Column
        // 0 also occurs after a soft break. The length test keeps memcmp within the input.
        if (column == 0 && (c == '.' || (c == 'F' && length - i >= 5 &&
                                         std::memcmp(in + i + 1, "rom ", 4) == 0))) {
            stage.putHex(c);
            column += 3;
        } else if (c == 'F' && i > 0 && in[i - 1] == 0xFF && length - i >= 4 &&
                   std::memcmp(in + i, "FFFF", 4) == 0) {
            // "=FF" then "FFFF" would read back as the sign-extended form "=FFFFFFxx".
            stage.putHex(c);
            column += 3;
        } else if ((c >= '!' && c <= '<') || (c >= '>' && c <= '~')) {
            stage.put(static_cast<char>(c));
            column += 1;
        } else if (c == ' ' || c == '\t') {
            // Blanks at a line end are taken for padding by decoders, decodeQuotedPrintable
            // included, so they are written as "=20" or "=09". A blank before a soft break needs
            // no escape, because the "=" follows it.
            if (i + 1 == length || crlfAt(i + 1)) {
                stage.putHex(c);
                column += 3;
            } else {
                stage.put(static_cast<char>(c));
                column += 1;
            }
        } else if (crlfAt(i)) {
            // Only a full CR LF passes as a line break. A CR or LF on its own takes the branch
            // below and becomes "=0D" or "=0A", so binary data survives the decoder's line
            // handling.
            stage.put('\r');
            stage.put('\n');
            ++i;
            column = 0;
        } else {
            stage.putHex(c);
            column += 3;
        }
        // Tested after the character is written, so lines can run a little over the set length: at
        // 10, an escape starting in column 9 ends at 12 and the "=" makes 13. No soft break is
        // written at the end of the data or right before a real line break.
        if (column >= lineLength && i + 1 < length && !crlfAt(i + 1)) {
            char *p = stage.reserve(3);
            std::memcpy(p, "=\r\n", 3);
            stage.commit(3);
            column = 0;
        }
        // More input could not mend the output, so the loop ends early; flush() below then reports
        // the failure.
        if (stage.failed())
            break;
    }
    if (!stage.flush()) {
        out.shorten(out.getSize() - startSize);
        return refuseTooLarge(log, "encodeQuotedPrintable");
    }
    return true;
}

unsigned char *ContentCoding::decodeQuotedPrintable(const void *bytes, uint32_t length,
                                                    uint32_t *outLength) {
    if (outLength)
        *outLength = 0;
    if (!bytes || length == 0 || !outLength)
        return nullptr;
    const unsigned char *in = static_cast<const unsigned char *>(bytes);
    // A zero byte ends the input, and if it is the first byte there is nothing to decode.
    const void *nul = std::memchr(in, 0, length);
    if (nul)
        length = static_cast<uint32_t>(static_cast<const unsigned char *>(nul) - in);
    if (length == 0)
        return nullptr;
    // Every line end may grow from LF to CR LF; escapes only shrink.
    uint64_t lineEnds = 0;
    for (uint32_t i = 0; i < length; ++i)
        lineEnds += in[i] == '\n';
    uint64_t capacity = uint64_t(length) + lineEnds + 1;
    // Null here looks the same to the caller as empty input. The limit also keeps the 32-bit
    // indexes below from wrapping.
    if (capacity > kMaxOutput)
        return nullptr;
    unsigned char *block = static_cast<unsigned char *>(vtAlloc(capacity));
    unsigned char *out = block;

    uint32_t lineStart = 0;
    while (lineStart < length) {
        const unsigned char *lf = static_cast<const unsigned char *>(
            std::memchr(in + lineStart, '\n', length - lineStart));
        uint32_t lineEnd = lf ? static_cast<uint32_t>(lf - in) : length;
        // Blanks, TABs and CRs before the line end are dropped, so "a", blank, LF reads as just
        // "a". The line break itself is written again below as CR LF, whichever form it had.
        uint32_t end = lineEnd;
        while (end > lineStart &&
               (in[end - 1] == '\r' || in[end - 1] == ' ' || in[end - 1] == '\t'))
            --end;
        bool softBreak = false;
        uint32_t i = lineStart;
        while (i < end) {
            unsigned char c = in[i];
            if (c != '=') {
                *out++ = c;
                ++i;
                continue;
            }
            // "=" as the last character after trimming joins this line to the next, also when
            // blanks stood behind it.
            if (i + 1 == end) {
                softBreak = true;
                break;
            }
            // The bound is the trimmed end of the line, so an escape cannot reach into the next
            // one. `lo` is read only if `hi` is a digit: "=3D" gives 3 and 13, or 61, while "=3"
            // at a line end is kept as text.
            int hi = i + 2 < end ? hexDigitValue(in[i + 1]) : -1;
            int lo = hi >= 0 ? hexDigitValue(in[i + 2]) : -1;
            if (lo < 0) {
                // Not an escape: kept as it is (RFC 2045 section 6.7, note 2).
                *out++ = '=';
                ++i;
                continue;
            }
            // "=FFFFFF" and two digits: a byte written by an encoder that sign-extended it.
            if (hi == 15 && lo == 15 && i + 8 < end && std::memcmp(in + i + 3, "FFFF", 4) == 0 &&
                hexDigitValue(in[i + 7]) >= 0 && hexDigitValue(in[i + 8]) >= 0) {
                *out++ = static_cast<unsigned char>(hexDigitValue(in[i + 7]) * 16 +
                                                    hexDigitValue(in[i + 8]));
                // "=" and eight digits: "=FFFFFFE9" becomes the single byte 0xE9.
                i += 9;
                continue;
            }
            *out++ = static_cast<unsigned char>(hi * 16 + lo);
            i += 3;
        }
        // A last line without LF gets no line break added.
        if (lf && !softBreak) {
            *out++ = '\r';
            *out++ = '\n';
        }
        // Without an LF lineEnd equals `length`, so this passes it and ends the loop.
        lineStart = lineEnd + 1;
    }
    uint32_t n = static_cast<uint32_t>(out - block);
    block[n] = 0;
    *outLength = n;
    return block;
}

bool ContentCoding::decodeQuotedPrintableToDb(const void *bytes, uint32_t length, DataBuffer &out,
                                              LogBase *log) {
    uint32_t n = 0;
    unsigned char *block = decodeQuotedPrintable(bytes, length, &n);
    // Null covers empty input, a zero first byte and input that is too large; `out` is left as it
    // was in these cases. Text that decodes to nothing, such as a lone "=", is still a success.
    if (!block) {
        logError(log, "No quoted-printable data to decode");
        return false;
    }
    out.takeData(block, n);
    return true;
}

char *ContentCoding::encodeQ(const void *bytes, uint32_t length, uint32_t *outLength) {
    if (outLength)
        *outLength = 0;
    if (!bytes || length == 0 || !outLength)
        return nullptr;
    const unsigned char *in = static_cast<const unsigned char *>(bytes);
    // A first pass finds the exact size and the second writes it, so both must sort bytes the same
    // way. "a b=" counts 1 + 1 + 1 + 3 = 6 and is written as "a_b=3D".
    uint64_t total = 0;
    for (uint32_t i = 0; i < length; ++i)
        total += (isQPlain(in[i]) || in[i] == ' ') ? 1 : 3;
    if (total > kMaxOutput)
        return nullptr;
    char *block = static_cast<char *>(vtAlloc(total + 1));
    char *p = block;
    for (uint32_t i = 0; i < length; ++i) {
        unsigned char c = in[i];
        if (isQPlain(c)) {
            *p++ = static_cast<char>(c);
        } else if (c == ' ') {
            *p++ = '_';
        } else {
            *p++ = '=';
            *p++ = kHexDigits[c >> 4];
            *p++ = kHexDigits[c & 15];
        }
    }
    *p = 0;
    *outLength = static_cast<uint32_t>(total);
    return block;
}

unsigned char *ContentCoding::decodeQ(const char *text, int32_t length, uint32_t *outLength) {
    if (outLength)
        *outLength = 0;
    if (!text || !outLength)
        return nullptr;
    // A length below 1 means zero-terminated text, so a caller with an empty range must not call
    // this; decodeWordBytes returns before it.
    size_t n = length < 1 ? std::strlen(text) : static_cast<size_t>(length);
    if (n == 0 || n > kMaxOutput)
        return nullptr;
    const unsigned char *in = reinterpret_cast<const unsigned char *>(text);
    // Decoding never makes the text longer, so its own length plus the terminator is enough.
    unsigned char *block = static_cast<unsigned char *>(vtAlloc(n + 1));
    unsigned char *out = block;
    for (size_t i = 0; i < n; ++i) {
        // A byte that fits none of the branches is dropped without a substitute: controls, a raw
        // blank, "?" and 0x7F to 0x9F.
        unsigned char c = in[i];
        if (c == '_') {
            *out++ = ' ';
        } else if (c == '=') {
            // Both digits must lie within the text and be upper case. Otherwise the "=" is kept
            // and the characters after it are looked at on their own.
            int hi = i + 2 < n ? upperHexValue(in[i + 1]) : -1;
            int lo = hi >= 0 ? upperHexValue(in[i + 2]) : -1;
            if (lo >= 0) {
                *out++ = static_cast<unsigned char>(hi * 16 + lo);
                i += 2;
            } else {
                *out++ = '=';
            }
        } else if (isQPlain(c) || c >= 0xA0) {
            *out++ = c;
        }
    }
    uint32_t count = static_cast<uint32_t>(out - block);
    block[count] = 0;
    *outLength = count;
    return block;
}

bool ContentCoding::appendEncodedWordB(const void *bytes, uint32_t length, const char *charset,
                                       StringBuffer &out, LogBase *log) {
    // Must come before encodeB, whose null result for empty input would be reported as too large
    // by appendWordText.
    if (!bytes || length == 0)
        return true;
    // A null charset is refused here, while the Q form falls back to UTF-8.
    if (!isCharsetToken(charset))
        return refuseCharset(charset, log);
    uint32_t n = 0;
    char *b64 = encodeB(bytes, length, &n);
    // appendWordText takes over `b64` and frees it, also when it fails.
    return appendWordText(charset, "?B?", b64, n, out, log, "appendEncodedWordB");
}

bool ContentCoding::appendEncodedWordQ(const void *bytes, uint32_t length, const char *charset,
                                       StringBuffer &out, LogBase *log) {
    if (!bytes || length == 0)
        return true;
    // Set before the check below, which would refuse a null or empty name.
    if (!charset || !*charset)
        charset = "utf-8";
    if (!isCharsetToken(charset))
        return refuseCharset(charset, log);
    uint32_t n = 0;
    char *q = encodeQ(bytes, length, &n);
    return appendWordText(charset, "?Q?", q, n, out, log, "appendEncodedWordQ");
}

bool ContentCoding::appendEncodedWord(const void *bytes, uint32_t length, const char *charset,
                                      StringBuffer &out, LogBase *log) {
    if (!bytes || length == 0)
        return true;
    const unsigned char *in = static_cast<const unsigned char *>(bytes);
    // Only the first 100 bytes are searched for "?Q?" or "?B?"; in "=?utf-8?Q?a?=" the match is at
    // index 7. This is a guess from three characters, not a parse, so plain text holding them is
    // also passed on unencoded.
    uint32_t probe = length < 100 ? length : 100;
    for (uint32_t i = 0; i + 2 < probe; ++i) {
        if (in[i] == '?' && in[i + 2] == '?' &&
            (in[i + 1] == 'Q' || in[i + 1] == 'q' || in[i + 1] == 'B' || in[i + 1] == 'b')) {
            // Taken as encoded already, but a value that would break the header line is
            // encoded like any other.
            if (!isSafeHeaderText(in, length))
                break;
            if (fitsIn(out, length) && out.appendN(in, static_cast<int>(length)))
                return true;
            return refuseTooLarge(log, "appendEncodedWord");
        }
    }
    // Charsets for which the B form is used; the comparison ignores case. Any other name gets Q,
    // and so does a null charset, for which appendEncodedWordQ fills in UTF-8.
    static const char *const kBCharsets[] = {
        "shift_jis",  "shift-jis",    "iso-2022-jp", "euc-jp",      "euc-kr",     "iso-2022-kr",
        "gb2312",     "hz-gb-2312",   "euc-cn",      "cp-936",      "euc-tw",     "big5",
        "cp-950",     "cp-932",       "tis-620",     "windows-874", "iso-8859-9", "windows-1254",
        "iso-8859-6", "windows-1256", "cp-1256"};
    if (charset) {
        for (const char *name : kBCharsets)
            if (stricmpNullSafe(charset, name) == 0)
                return appendEncodedWordB(bytes, length, charset, out, log);
    }
    return appendEncodedWordQ(bytes, length, charset, out, log);
}

bool ContentCoding::encodeFoldedB(const void *bytes, uint32_t length, const char *charset,
                                  StringBuffer &out, LogBase *log) {
    return encodeFolded(bytes, length, charset, out, log, true);
}

bool ContentCoding::encodeFoldedQ(const void *bytes, uint32_t length, const char *charset,
                                  StringBuffer &out, LogBase *log) {
    return encodeFolded(bytes, length, charset, out, log, false);
}

void ContentCoding::decodeEncodedWordsToUtf8(StringBuffer &text, LogBase *log) {
    decodeWordsToUtf8(text, false, nullptr, log);
}

void ContentCoding::decodeEncodedWordsEscapeCommas(StringBuffer &text, bool &escaped,
                                                   LogBase *log) {
    // decodeWordsToUtf8 only ever sets the flag, so it has to start out false.
    escaped = false;
    decodeWordsToUtf8(text, true, &escaped, log);
}

bool ContentCoding::decodeEncodedWords(const StringBuffer &text, DataBuffer &out, LogBase *log) {
    const char *s = text.getString();
    // Taken so that a failed call can cut `out` back to its earlier content.
    const uint32_t startSize = out.getSize();
    bool ok = true;
    // After the first failed append nothing more is added, though the scan runs on to the end.
    auto put = [&](const void *p, size_t n) {
        if (ok && n > 0 && !out.append(p, static_cast<uint32_t>(n)))
            ok = false;
    };
    scanEncodedWords(s, static_cast<size_t>(text.getSize()), put, [&](const EncodedWord &w) {
        // The bytes stay in the charset of their word and are not converted, so words in different
        // charsets end up mixed in `out`.
        std::string bytes = decodeWordBytes(w);
        put(bytes.data(), bytes.size());
    });
    if (!ok) {
        out.shorten(out.getSize() - startSize);
        return refuseTooLarge(log, "decodeEncodedWords");
    }
    return true;
}

void ContentCoding::findEncodedWords(const char *text, size_t length,
                                     std::vector<std::pair<size_t, size_t>> &words) {
    if (!text)
        return;
    // Runs the same scan as the decoders, so it reports exactly the words they would decode, and a
    // malformed "=?" is left out. The text between words is ignored.
    scanEncodedWords(
        text, length, [](const char *, size_t) {},
        [&](const EncodedWord &w) {
            // The charset begins two characters after the start of the word. Each pair is a start
            // and the index just past the end: "a =?utf-8?Q?b?=" gives 2 and 15. Pairs are added
            // behind those `words` already holds.
            const size_t start = static_cast<size_t>(w.charset - 2 - text);
            words.emplace_back(start, w.end);
        });
}

} // namespace vantrel
