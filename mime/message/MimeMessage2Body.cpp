// MIME part bodies (RFC 2045 sections 6.7 and 6.8): decoding on the way in, transfer encoding
// and charset conversion on the way out, and the NUL markers of zero-terminated MIME text.
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringFunctions.h"
#include "foundation/text/Uu.h"
#include "foundation/text/XString.h"
#include "mime/message/MimeMessage2.h"

#include <cstring>
#include <string>

namespace vantrel {

namespace {

// sizeof counts the terminating zero, so one is taken off: the marker is 8 characters long.
constexpr size_t kNulMarkerLength = sizeof(MimeMessage2::kNulMarker) - 1;

// The copies below go through a local block that is flushed when it is nearly full, so large
// bodies are not appended byte by byte.
class BlockWriter {
public:
    explicit BlockWriter(DataBuffer &out) : m_out(out) {}
    // The last bytes reach `out` only here, so `out` must outlive the writer and is incomplete
    // until the writer goes out of scope. escapeNulBytes and decodeNulMarkers rely on this and
    // never call flush themselves.
    ~BlockWriter() { flush(); }
    BlockWriter(const BlockWriter &) = delete;
    BlockWriter &operator=(const BlockWriter &) = delete;

    // Byte order is kept: whatever is waiting in the block goes out first, and a piece larger than
    // the whole block is then appended directly instead of being copied through it.
    void put(const void *bytes, size_t n) {
        if (m_used + n > sizeof(m_block)) {
            flush();
            if (n > sizeof(m_block)) {
                m_out.append(bytes, static_cast<uint32_t>(n));
                return;
            }
        }
        std::memcpy(m_block + m_used, bytes, n);
        m_used += n;
        // After each call at most 1950 bytes wait, so at least 98 are free. The 8-byte marker and
        // single bytes therefore fit without an early flush.
        if (m_used > 1950)
            flush();
    }
    void flush() {
        if (m_used)
            m_out.append(m_block, static_cast<uint32_t>(m_used));
        m_used = 0;
    }

private:
    DataBuffer &m_out;
    unsigned char m_block[2048];
    size_t m_used = 0;
};

// The body is not zero-terminated, so each comparison is bounded by the text's length. The bound
// is written as `i + n <= size` because `size - n` would wrap for a body shorter than the text.
bool containsNoCase(const DataBuffer &body, const char *text) {
    const size_t n = std::strlen(text);
    const unsigned char *p = body.getData2();
    const size_t size = body.getSize();
    for (size_t i = 0; i + n <= size; ++i)
        if (strnicmpNullSafe(reinterpret_cast<const char *>(p + i), text, static_cast<int>(n)) == 0)
            return true;
    return false;
}

// Whether a byte 0xC2 or 0xC3 is followed by an 8-bit byte: the sign that text is UTF-8.
bool hasUtf8LatinPair(const unsigned char *p, size_t n) {
    // 0xC2 and 0xC3 lead the UTF-8 forms of U+0080 to U+00FF: an e with acute accent is C3 A9.
    // Writing `i + 1 < n` keeps an empty body from wrapping the bound.
    for (size_t i = 0; i + 1 < n; ++i)
        if ((p[i] == 0xC2 || p[i] == 0xC3) && p[i + 1] >= 0x80)
            return true;
    return false;
}

// Replaces the bytes by their UTF-8 form. A conversion that writes nothing for non-empty input
// (a code page without a conversion) leaves the bytes as they are.
void toUtf8InPlace(DataBuffer &body, int codePage) {
    if (body.getSize() == 0)
        return;
    EncodingConvert conv;
    DataBuffer utf8;
    // The result goes to a second buffer because the source bytes are still being read, and
    // because they must survive when nothing is written.
    conv.EncConvert(codePage, 65001, body.getData2(), body.getSize(), utf8);
    if (utf8.getSize() > 0)
        body.takeBuffer(utf8);
}

// US-ASCII, the iso-8859 range and the Windows range 1250 to 1258, so Cyrillic, Greek and others
// count too. What matters to convertLeafToUtf8 is that bytes below 0x80 mean the same in them as
// in ASCII.
bool isSingleByteWesternOrAscii(int cp) {
    return cp == 20127 || (cp >= 28591 && cp <= 28605) || (cp >= 1250 && cp <= 1258);
}

// Base64 text less every byte outside the alphabet (line breaks and blanks may stay: the
// decoder skips them).
std::string alphabetOnly(const char *text, size_t n, int &skipped) {
    std::string out;
    out.reserve(n);
    skipped = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Padding, line breaks, blanks and tabs are kept and not counted, so the logged number
        // covers just the stray bytes, NUL bytes included.
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=' || c == '\r' ||
                          c == '\n' || c == ' ' || c == '\t';
        if (keep)
            out.push_back(static_cast<char>(c));
        else
            ++skipped;
    }
    return out;
}

// A null encoding matches no name, which sends it down the callers' plain-text path.
bool encodingIs(const char *encoding, const char *name) {
    return encoding && stricmpNullSafe(encoding, name) == 0;
}

// A part with an empty content type does not count as text, so the writer leaves its body
// unconverted.
bool beginsWithText(const StringBuffer &type) {
    return strnicmpNullSafe(type.getString(), "text/", 5) == 0;
}

} // namespace

void MimeMessage2::getBodyCopy(DataBuffer &out) const {
    out.clear();
    out.append(m_body);
}

void MimeMessage2::clearBody() {
    m_body.clear();
}

// Unlike setMimeBody, this neither restores NUL markers nor checks whether the bytes are UTF-8
// already: any code page other than 0 and 65001 is applied as given.
void MimeMessage2::setBodyFromText(const StringBuffer &text, const Charset &charset) {
    m_body.clear();
    m_body.appendSb(text);
    const int cp = charset.getCodePage();
    if (cp != 0 && cp != 65001)
        toUtf8InPlace(m_body, cp);
}

void MimeMessage2::setBodyFromEscaped(const char *text, uint32_t length) {
    m_body.clear();
    if (text)
        decodeNulMarkers(text, length, m_body);
}

// Decodes first, then judges the decoded bytes: they stay as they are, are converted by the given
// code page, or are converted as windows-1252. The part's own charset and header are not touched.
bool MimeMessage2::setBodyFromQP(const void *bytes, uint32_t length, const Charset &charset) {
    m_body.clear();
    ContentCoding::decodeQuotedPrintableToDb(bytes, length, m_body);
    const int cp = charset.getCodePage();
    if (cp == 0 || cp == 65001)
        return false;
    // These code pages skip the byte tests below. In UTF-16 and the East Asian sets, bytes such as
    // 0x82 or 0xC2 are normal pieces of characters, and in iso-8859-5 0xC2 and 0xC3 are letters,
    // so they would prove nothing.
    switch (cp) {
    case 1200:
    case 1201:
    case 932:
    case 936:
    case 949:
    case 950:
    case 28595:
    case 51932:
    case 51949:
    case 52936:
        toUtf8InPlace(m_body, cp);
        return false;
    default:
        break;
    }
    const unsigned char *p = m_body.getData2();
    const size_t n = m_body.getSize();
    bool utf8Seen = false;
    bool windowsByte = false;
    if (n >= 2) {
        for (size_t i = 0; i + 1 < n; ++i) {
            if ((p[i] == 0xC2 || p[i] == 0xC3) && p[i + 1] >= 0x80) {
                utf8Seen = true;
                break;
            }
            // In windows-1252 most of this range is printable, for example 0x92 is the curly
            // apostrophe, while iso-8859-1 has control codes there.
            if (p[i] >= 0x82 && p[i] <= 0x9F)
                windowsByte = true;
        }
    }
    // The byte pair alone is not enough here. The text must also mention "utf-8", as an HTML meta
    // tag does, before its bytes override the declared charset. convertLeafToUtf8 is content with
    // the pair.
    if (utf8Seen && containsNoCase(m_body, "utf-8"))
        return false;
    if (windowsByte && cp == 28591) {
        toUtf8InPlace(m_body, 1252);
        // The body may now hold characters that iso-8859-1 lacks, such as curly quotes.
        // textInCharset converts back by the part's charset, so the caller has to relabel the part
        // to keep them.
        return true;
    }
    toUtf8InPlace(m_body, cp);
    return false;
}

bool MimeMessage2::setBodyFromQP(const StringBuffer &text, const Charset &charset) {
    return setBodyFromQP(text.getString(), static_cast<uint32_t>(text.getSize()), charset);
}

void MimeMessage2::setBodyFromBase64(const void *bytes, uint32_t length, const Charset &charset,
                                     LogBase *log) {
    m_body.clear();
    const char *text = static_cast<const char *>(bytes);
    // The decoder ends its input at a zero byte; in a body that is a stray byte like any other.
    const bool hasNul = text && length > 0 && std::memchr(text, 0, length) != nullptr;
    // With a NUL byte present the first decode is skipped altogether, since it would stop there
    // and drop the rest. Otherwise the filtering copy is made only after a failed decode.
    if (hasNul || !ContentCoding::decodeBase64ToDb(text, length, m_body)) {
        // One stray byte must not cost the whole attachment.
        int skipped = 0;
        const std::string clean = alphabetOnly(text, length, skipped);
        if (log) {
            log->logError("Skipped bytes outside the base64 alphabet");
            log->logDataInt("numSkipped", skipped);
        }
        ContentCoding::decodeBase64ToDb(clean.data(), static_cast<uint32_t>(clean.size()), m_body);
    }
    const int cp = charset.getCodePage();
    if (cp == 0 || cp == 65001)
        return;
    // UTF-16 text in Latin letters has a zero byte in each character: "Hi" is 48 00 69 00. A 7-bit
    // body without any zero byte is therefore taken as plain ASCII under a UTF-16 label and kept.
    if (cp == 1200 && m_body.is7bit() && !m_body.containsChar(0))
        return;
    toUtf8InPlace(m_body, cp);
}

void MimeMessage2::setBodyFromBase64(const StringBuffer &text, const Charset &charset,
                                     LogBase *log) {
    setBodyFromBase64(text.getString(), static_cast<uint32_t>(text.getSize()), charset, log);
}

// The bytes must not lie in this node's own body, which is emptied before they are read.
void MimeMessage2::setMimeBody(const void *bytes, uint32_t length, const Charset &charset, int,
                               bool convert) {
    m_body.clear();
    if (!bytes)
        return;
    const char *text = static_cast<const char *>(bytes);
    // The marker is looked for only before the first raw NUL byte. Once one is found there, the
    // full length is decoded. So "a{[0000]}b", 10 bytes, becomes 3 bytes, while text whose raw NUL
    // comes before any marker is stored unchanged.
    const void *nul = std::memchr(text, 0, length);
    const size_t visible =
        nul ? static_cast<size_t>(static_cast<const char *>(nul) - text) : length;
    if (visible >= kNulMarkerLength &&
        memmem(text, visible, MimeMessage2::kNulMarker, kNulMarkerLength))
        decodeNulMarkers(text, length, m_body);
    else
        m_body.append(text, length);
    if (convert)
        convertLeafToUtf8(charset);
}

void MimeMessage2::convertLeafToUtf8(const Charset &charset) {
    const int cp = charset.getCodePage();
    const unsigned char *p = m_body.getData2();
    const size_t n = m_body.getSize();
    // 7-bit text reads the same in the charsets that extend ASCII; it is converted only from
    // the others (ISO-2022, UTF-7, UTF-16 ...).
    if (cp == 65001 || ((cp == 0 || isSingleByteWesternOrAscii(cp)) && m_body.is7bit()))
        return;
    // Without a charset, 8-bit text is read as iso-8859-1 unless it shows a UTF-8 pair: E9 20
    // becomes C3 A9 20, but C3 A9 stays.
    if (cp == 0) {
        if (!hasUtf8LatinPair(p, n))
            toUtf8InPlace(m_body, 28591);
        return;
    }
    // Converting here would encode UTF-8 a second time: C3 A9 would turn into C3 83 C2 A9. For
    // other code pages the pair is no evidence, so they are converted regardless.
    if (isSingleByteWesternOrAscii(cp) && hasUtf8LatinPair(p, n))
        return;
    toUtf8InPlace(m_body, cp);
}

// `convert` matters only for the unencoded and binary paths. The base64 and quoted-printable
// setters convert by the charset whatever it says; a charset without a code page keeps their bytes
// as decoded.
bool MimeMessage2::decodeLeafBody(const char *encoding, const void *bytes, uint32_t length,
                                  const Charset &charset, bool convert, LogBase *log) {
    if (encodingIs(encoding, "base64")) {
        setBodyFromBase64(bytes, length, charset, log);
        return false;
    }
    if (encodingIs(encoding, "quoted-printable"))
        return setBodyFromQP(bytes, length, charset);
    if (encodingIs(encoding, "binary")) {
        // RFC 2046 does not allow base64 on message/rfc822, so such a part is labelled 8bit and
        // its text is later written as it is.
        if (m_contentType.equalsIgnoreCase("message/rfc822")) {
            setMimeBody(bytes, length, charset, 0, convert);
            setEncoding("8bit");
            return false;
        }
        // Written back in base64. A text body is brought to UTF-8 like any other, since the
        // writer converts text bodies from UTF-8 into their charset.
        setBodyFromEscaped(static_cast<const char *>(bytes), length);
        if (convert)
            convertLeafToUtf8(charset);
        // This changes the label and the header field, not the body. It comes after the last use
        // of `encoding`, which may point at the cached name being replaced.
        setEncoding("base64");
        return false;
    }
    setMimeBody(bytes, length, charset, 0, convert);
    return false;
}

// Unlike decodeLeafBody, this never changes the part's encoding label; storing a matching one is
// up to the caller.
bool MimeMessage2::setBodyFromEncoded(const char *encoding, const StringBuffer &text,
                                      const Charset &charset, LogBase *log) {
    if (encodingIs(encoding, "base64")) {
        setBodyFromBase64(text, charset, log);
        return false;
    }
    if (encodingIs(encoding, "quoted-printable"))
        return setBodyFromQP(text, charset);
    setBodyFromText(text, charset);
    return false;
}

bool MimeMessage2::decodeUuencodedBody(LogBase *log) {
    if (!m_encoding.equalsIgnoreCase("X-UUencode"))
        return false;
    StringBuffer text;
    text.appendDb(m_body);
    Uu uu;
    DataBuffer decoded;
    // Decoding into a separate buffer leaves the body and its label as they were when it fails.
    if (!uu.uudecode(text, decoded, log))
        return false;
    m_body.takeBuffer(decoded);
    // The body is now raw bytes, and appendEncoded has no uuencode form: under the old label they
    // would be written without any encoding.
    setEncoding("base64");
    return true;
}

namespace {

// Any other name, such as 7bit, 8bit or an empty one, copies the bytes unchanged.
void appendEncoded(const DataBuffer &data, const StringBuffer &encoding, StringBuffer &out) {
    if (encoding.equalsIgnoreCase("base64")) {
        ContentCoding coder;
        coder.encodeBase64(data.getData2(), data.getSize(), out);
    } else if (encoding.equalsIgnoreCase("quoted-printable")) {
        ContentCoding coder;
        coder.encodeQuotedPrintable(data.getData2(), data.getSize(), out);
    } else {
        out.appendDb(data);
    }
}

} // namespace

void MimeMessage2::textInCharset(DataBuffer &out) const {
    const int cp = m_charset.getCodePage();
    // US-ASCII is left out because it could not carry the non-ASCII characters of the body; they
    // go out as UTF-8. Parts that are not text keep their bytes even when a charset is set.
    if (cp != 0 && cp != 65001 && cp != 20127 && beginsWithText(m_contentType)) {
        EncodingConvert conv;
        conv.EncConvert(65001, cp, m_body.getData2(), m_body.getSize(), out);
    } else {
        out.append(m_body);
    }
}

void MimeMessage2::getEncodedBody(StringBuffer &out) const {
    const int cp = m_charset.getCodePage();
    // The same test as in textInCharset, repeated so that a body needing no conversion is encoded
    // without being copied first. The two must be kept in step.
    if (cp != 0 && cp != 65001 && cp != 20127 && beginsWithText(m_contentType)) {
        DataBuffer converted;
        textInCharset(converted);
        appendEncoded(converted, m_encoding, out);
    } else {
        appendEncoded(m_body, m_encoding, out);
    }
}

void MimeMessage2::getEncodedBodyDb(DataBuffer &out) const {
    StringBuffer scratch;
    appendEncodedBody(out, scratch);
}

// A body without transfer encoding goes straight to `out`. An encoded one passes through
// `scratch`, which is cleared first because getEncodedBody appends and the previous part's text
// would be written again.
void MimeMessage2::appendEncodedBody(DataBuffer &out, StringBuffer &scratch) const {
    const bool encoded =
        m_encoding.equalsIgnoreCase("base64") || m_encoding.equalsIgnoreCase("quoted-printable");
    if (!encoded) {
        textInCharset(out);
        return;
    }
    scratch.clear();
    getEncodedBody(scratch);
    out.appendSb(scratch);
}

// An estimate, not an upper bound: growth from charset conversion is not counted, so it suits
// reserving space but not sizing a fixed buffer.
uint64_t MimeMessage2::encodedSizeHint() const {
    uint64_t size = static_cast<uint64_t>(m_header.getTextSize()) + 64;
    // For 7200 bytes this adds 9600 + 200 + 4 = 9804. The size is widened before the
    // multiplication, which would pass 32 bits from 1 GiB on.
    if (m_encoding.equalsIgnoreCase("base64"))
        size += uint64_t(m_body.getSize()) * 4 / 3 + m_body.getSize() / 36 + 4;
    else if (m_encoding.equalsIgnoreCase("quoted-printable"))
        size += uint64_t(m_body.getSize()) * 5 / 4;
    else
        size += m_body.getSize();
    return size;
}

void MimeMessage2::getEncodedBodyNoConvert(StringBuffer &out) const {
    // Quoted-printable is exempt because it can write a NUL byte as =00. A part already marked
    // base64 may take this branch too, with the same result as appendEncoded.
    if (!m_encoding.equalsIgnoreCase("quoted-printable") && m_body.containsChar(0)) {
        ContentCoding coder;
        coder.encodeBase64(m_body.getData2(), m_body.getSize(), out);
        return;
    }
    appendEncoded(m_body, m_encoding, out);
}

// Goes by the given code page alone: the part's content type, charset and transfer encoding play
// no role.
void MimeMessage2::getBodyQP(StringBuffer &out, int codePage) const {
    DataBuffer data;
    getBodyInCodePage(data, codePage);
    ContentCoding coder;
    coder.encodeQuotedPrintable(data.getData2(), data.getSize(), out);
}

void MimeMessage2::getBodyBase64(StringBuffer &out, int codePage) const {
    DataBuffer data;
    getBodyInCodePage(data, codePage);
    ContentCoding coder;
    coder.encodeBase64(data.getData2(), data.getSize(), out);
}

// Unlike textInCharset, this converts whatever the content type is, and converts to US-ASCII too
// when asked.
void MimeMessage2::getBodyInCodePage(DataBuffer &out, int codePage) const {
    if (codePage == 0 || codePage == 65001) {
        out.append(m_body);
        return;
    }
    EncodingConvert conv;
    conv.EncConvert(65001, codePage, m_body.getData2(), m_body.getSize(), out);
}

// The bytes a, NUL, b become "a{[0000]}b" and a final NUL, 11 bytes in all. Empty input gives that
// single NUL. The final byte is a terminator, so a length taken from `out` for use as text must
// leave it out.
void MimeMessage2::escapeNulBytes(const DataBuffer &in, DataBuffer &out) {
    BlockWriter w(out);
    const char *p = reinterpret_cast<const char *>(in.getData2());
    const char *end = p + in.getSize();
    while (p < end) {
        const char *nul =
            static_cast<const char *>(std::memchr(p, 0, static_cast<size_t>(end - p)));
        const char *stop = nul ? nul : end;
        w.put(p, static_cast<size_t>(stop - p));
        if (!nul)
            break;
        w.put(MimeMessage2::kNulMarker, kNulMarkerLength);
        p = nul + 1;
    }
    const char zero = 0;
    w.put(&zero, 1);
}

// The reverse of escapeNulBytes, except that a terminator counted in `length` is copied as data.
// It appends without clearing, so the setters empty the body first.
void MimeMessage2::decodeNulMarkers(const char *text, uint32_t length, DataBuffer &out) {
    if (!text)
        return;
    BlockWriter w(out);
    const char *p = text;
    const char *end = text + length;
    while (p < end) {
        // The search is bounded by what is left, so a marker cut off by `length` is not found and
        // its characters are copied as ordinary text.
        const char *marker = static_cast<const char *>(
            memmem(p, static_cast<size_t>(end - p), MimeMessage2::kNulMarker, kNulMarkerLength));
        const char *stop = marker ? marker : end;
        w.put(p, static_cast<size_t>(stop - p));
        if (!marker)
            break;
        const char zero = 0;
        w.put(&zero, 1);
        p = marker + kNulMarkerLength;
    }
}

bool MimeMessage2::newMessageRfc822(XString &mimeText) {
    return newMessageRfc822(mimeText.getUtf8Sb(), true);
}

bool MimeMessage2::newMessageRfc822(const StringBuffer &mimeText, bool convert) {
    // `mimeText` must not be this node's own raw text, which is emptied here before it is read.
    clear();
    setContentTypeWithParam("message/rfc822", Charset());
    // The charset is empty at this point, so with `convert` 8-bit text is read as iso-8859-1
    // unless it shows a UTF-8 pair.
    setMimeBody(mimeText.getString(), static_cast<uint32_t>(mimeText.getSize()), m_charset, 0,
                convert);
    return true;
}

} // namespace vantrel
