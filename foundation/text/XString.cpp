/*
 * Holds one text in up to three forms, UTF-8, ANSI and UTF-16, and converts between them only when
 * a form is needed. A flag per form tells which buffers hold the current text: the ensure methods
 * build a missing form from a valid one, and mutators change one form and then declare it the only
 * valid one. Reading can therefore change the object. Comparisons and XML escaping also rely on a
 * remembered answer to whether the text survives the ANSI code page. The charset operations turn
 * the text into bytes of a named code page, or such bytes into text, around file access and
 * transfer encodings.
 */
#include "foundation/text/XString.h"
#include "foundation/charsets/Charset.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/VantrelUrl.h"
#include "foundation/time/DateParser.h"
#include "platform/system/CodePages.h"

#include <climits>
#include <cstring>

namespace vantrel {

namespace {

constexpr int kUtf8 = 65001;
constexpr int kUtf16 = 1200;
constexpr unsigned char kUtf8Mark[] = {0xEF, 0xBB, 0xBF};
constexpr unsigned char kUtf16Mark[] = {0xFF, 0xFE};
// One UTF-16 zero unit. It closes m_unicode so that the buffer can be handed out as a
// zero-terminated text, and it is left out of the sizes that unicodeByteCount reports.
constexpr unsigned char kTerminator[] = {0, 0};

// Asked again on each call, so a change of the system's ANSI page shows up as a mismatch with
// m_ansiCodePage or m_losslessCodePage, and the form or answer kept for the old page is no longer
// used.
int currentAnsi() {
    return platform::getAnsiCodePage();
}

// Converts one of the string's own forms. The converter reads a leading byte-order mark of a
// UTF-8 or UTF-16 source as a mark and drops it (a leading U+FFFE even swaps the rest); inside
// an XString that leading character is text, so a mark of our own goes in front of it.
bool convertForm(int from, int to, const unsigned char *p, uint32_t n, DataBuffer &out,
                 bool withPreamble = false) {
    EncodingConvert ec;
    DataBuffer guarded;
    // The extra mark is needed only for a real conversion. The UTF-8 bytes EF BB BF 41, for
    // example, go to the converter as seven bytes; it drops the first three, and the leading
    // U+FEFF of the text survives.
    if (to != 0 && to != from && p) {
        const bool utf8Mark = from == kUtf8 && n >= 3 && std::memcmp(p, kUtf8Mark, 3) == 0;
        const bool utf16Mark = from == kUtf16 && n >= 2 &&
                               ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF));
        if (utf8Mark || utf16Mark) {
            if (utf8Mark)
                guarded.append(kUtf8Mark, 3);
            else
                guarded.append(kUtf16Mark, 2);
            if (!guarded.append(p, n))
                return false;
            // From here on p points into guarded, which therefore has to live until the conversion
            // below has returned.
            p = guarded.getData2();
            n = guarded.getSize();
        }
    }
    return withPreamble ? ec.convertWithBom(from, to, p, n, out)
                        : ec.EncConvert(from, to, p, n, out);
}

const unsigned char *bytesOf(const StringBuffer &sb) {
    return reinterpret_cast<const unsigned char *>(sb.getString());
}

uint32_t sizeOf(const StringBuffer &sb) {
    return static_cast<uint32_t>(sb.getSize());
}

// Replaces the string's text by the converter output; false when it does not fit.
bool assignSb(StringBuffer &sb, const DataBuffer &bytes) {
    sb.clear();
    if (!sb.appendDb(bytes)) {
        sb.clear();
        return false;
    }
    sb.minimizeMemoryUsage();
    return true;
}

// The test for zero keeps memcmp away from the pointers of empty buffers, which may be null.
bool sameBytes(const DataBuffer &a, const unsigned char *b, uint32_t n) {
    return a.getSize() == n && (n == 0 || std::memcmp(a.getData2(), b, n) == 0);
}

// Adding 32 takes "A" (65) to "a" (97). Other units come back unchanged, so accented letters that
// differ in case stay different.
char16_t foldAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// Whether the UTF-16 texts are equal with ASCII letters compared without case.
bool sameUnitsIgnoringAsciiCase(XString &a, XString &b) {
    // getSizeUnicode builds the UTF-16 form and gives bytes, hence the division by two. Texts of
    // unequal length are told apart before any unit is read.
    const int n = a.getSizeUnicode() / 2;
    if (n != b.getSizeUnicode() / 2)
        return false;
    for (int i = 0; i < n; ++i)
        if (foldAscii(a.charAt(i)) != foldAscii(b.charAt(i)))
            return false;
    return true;
}

// The length of a zero-terminated text, 0 for null, -1 when it does not fit an int.
int textLength(const char *text) {
    if (!text)
        return 0;
    const size_t n = std::strlen(text);
    // The limit leaves room for a terminator within the int range. Callers take the negative
    // result as a failure and clear the string.
    return n > static_cast<size_t>(INT_MAX - 1) ? -1 : static_cast<int>(n);
}

} // namespace

XString::XString() : m_ansiCodePage(currentAnsi()), m_losslessCodePage(currentAnsi()) {
    m_unicode.append(kTerminator, 2);
    m_ansi.minimizeMemoryUsage();
    m_utf8.minimizeMemoryUsage();
}

XString::XString(const XString &other) : XString() {
    copyFromX(other);
}

XString &XString::operator=(const XString &other) {
    copyFromX(other);
    return *this;
}

XString::~XString() = default;

// ---- state helpers

bool XString::ansiCurrent() const {
    return m_ansiValid && m_ansiCodePage == currentAnsi();
}

// Called after m_utf8 has been changed. The other two buffers keep their old bytes, but their
// flags are off, so the ensure methods rebuild them before use. The remembered lossless answer
// belonged to the earlier text and is dropped as well.
void XString::onlyUtf8Valid() {
    m_utf8Valid = 1;
    m_ansiValid = 0;
    m_unicodeValid = 0;
    m_lossless = static_cast<int32_t>(Lossless::Unknown);
}

// Leaves m_ansiCodePage alone: the caller must have made the ANSI form current with ensureAnsi, or
// set the page itself as setFromAnsiN does.
void XString::onlyAnsiValid() {
    m_ansiValid = 1;
    m_utf8Valid = 0;
    m_unicodeValid = 0;
    m_lossless = static_cast<int32_t>(Lossless::Unknown);
}

void XString::onlyUnicodeValid() {
    m_unicodeValid = 1;
    m_utf8Valid = 0;
    m_ansiValid = 0;
    m_lossless = static_cast<int32_t>(Lossless::Unknown);
}

const unsigned char *XString::unicodeBytes() const {
    return m_unicode.getData2();
}

// The size without the terminator. minimizeMemoryUsage can leave m_unicode without even that, and
// the test then gives 0 where the unsigned subtraction would wrap to a huge count.
uint32_t XString::unicodeByteCount() const {
    return m_unicode.getSize() >= 2 ? m_unicode.getSize() - 2 : 0;
}

int XString::unicodeCount() const {
    return static_cast<int>(unicodeByteCount() / 2);
}

// Stores the units followed by the terminator. If either append fails, the buffer goes back to a
// lone terminator, so it still reads as an empty zero-terminated text. The flags are left to the
// caller.
bool XString::assignUnicode(const void *bytes, uint32_t n) {
    m_unicode.clear();
    if (!m_unicode.append(bytes, n) || !m_unicode.append(kTerminator, 2)) {
        m_unicode.clear();
        m_unicode.append(kTerminator, 2);
        return false;
    }
    return true;
}

// ---- form building

void XString::ensureUtf8() {
    if (m_utf8Valid)
        return;
    DataBuffer out;
    // The UTF-16 form holds every character; an ANSI form made from it may have lost some.
    if (m_unicodeValid) {
        // A size above 3 means at least one unit besides the two-byte terminator: "a" takes 4
        // bytes, an empty text 2. An empty text skips the converter and leaves out empty.
        if (m_unicode.getSize() > 3)
            convertForm(kUtf16, kUtf8, unicodeBytes(), unicodeByteCount(), out);
    } else if (m_ansiValid) {
        convertForm(m_ansiCodePage, kUtf8, bytesOf(m_ansi), sizeOf(m_ansi), out);
    } else {
        // With no valid form there is no text to convert, so the string becomes a proper empty one
        // with all forms valid.
        clear();
        return;
    }
    // When the result does not fit, the flag stays off and m_utf8 is empty. The form the text came
    // from remains valid.
    if (assignSb(m_utf8, out))
        m_utf8Valid = 1;
}

void XString::ensureAnsi() {
    if (ansiCurrent())
        return;
    const int cp = currentAnsi();
    // An ANSI form of an earlier code page is the text only in that page.
    if (m_ansiValid && !m_utf8Valid && !m_unicodeValid)
        ensureUnicode();
    DataBuffer out;
    // Reached with the old ANSI bytes no longer needed, since either UTF-8 or UTF-16 now holds the
    // text. Converting from them avoids reading m_ansi in the wrong page.
    if (m_utf8Valid) {
        convertForm(kUtf8, cp, bytesOf(m_utf8), sizeOf(m_utf8), out);
    } else if (m_unicodeValid) {
        if (m_unicode.getSize() > 3)
            convertForm(kUtf16, cp, unicodeBytes(), unicodeByteCount(), out);
    } else {
        clear();
        return;
    }
    // The page is recorded together with the flag because ansiCurrent needs both to agree before
    // it accepts the form.
    m_ansiValid = assignSb(m_ansi, out) ? 1 : 0;
    m_ansiCodePage = cp;
}

void XString::ensureUnicode() {
    if (m_unicodeValid)
        return;
    m_unicode.clear();
    if (m_utf8Valid) {
        convertForm(kUtf8, kUtf16, bytesOf(m_utf8), sizeOf(m_utf8), m_unicode);
    } else if (m_ansiValid) {
        convertForm(m_ansiCodePage, kUtf16, bytesOf(m_ansi), sizeOf(m_ansi), m_unicode);
    } else {
        clear();
        return;
    }
    // UTF-16 comes in two-byte units, so an odd last byte cannot be part of one. Five bytes are
    // cut to four, which keeps the terminator aligned with the units before it.
    if (m_unicode.getSize() % 2)
        m_unicode.shorten(1);
    if (m_unicode.append(kTerminator, 2)) {
        m_unicodeValid = 1;
    } else {
        m_unicode.clear();
        m_unicode.append(kTerminator, 2);
    }
}

// ---- setters

void XString::clear() {
    m_lossless = static_cast<int32_t>(Lossless::Unknown);
    m_losslessCodePage = currentAnsi();
    m_ansiCodePage = currentAnsi();
    m_unicode.clear();
    m_unicode.append(kTerminator, 2);
    m_ansi.clear();
    m_utf8.clear();
    // Three empty buffers all stand for the same empty text, so each form counts as valid and the
    // ensure methods have nothing to convert.
    m_unicodeValid = m_ansiValid = m_utf8Valid = 1;
}

bool XString::setFromAnsi(const char *text) {
    const int n = textLength(text);
    if (n < 0) {
        clear();
        return false;
    }
    return setFromAnsiN(text, n);
}

// Takes count bytes, zeros included, as text in the current ANSI page. A null pointer or a count
// of zero or less gives the empty string and counts as success.
bool XString::setFromAnsiN(const char *bytes, int count) {
    if (!bytes || count <= 0) {
        clear();
        return true;
    }
    // The bytes may come from this object's own buffer, for example through getAnsi, so they are
    // copied before clear() empties it. A copy of another size than count means that it failed.
    StringBuffer copy(bytes, count, 0);
    if (copy.getSize() != count) {
        clear();
        return false;
    }
    clear();
    m_ansi.appendSb(copy);
    onlyAnsiValid();
    m_ansiCodePage = currentAnsi();
    // Text that arrives as ANSI is lossless in that page by definition. This must follow
    // onlyAnsiValid, which resets the answer to unknown.
    m_lossless = static_cast<int32_t>(Lossless::Yes);
    m_losslessCodePage = m_ansiCodePage;
    return true;
}

bool XString::setFromUtf8(const char *text) {
    const int n = textLength(text);
    if (n < 0) {
        clear();
        return false;
    }
    return setFromUtf8N(text, n);
}

bool XString::setFromUtf8N(const char *bytes, int count) {
    if (!bytes || count <= 0) {
        clear();
        return true;
    }
    // Copied ahead of clear() for the same reason as in setFromAnsiN: the source may be this
    // string's own text. If the copy falls short, the string is left empty and the result is
    // false.
    StringBuffer copy(bytes, count, 0);
    clear();
    if (copy.getSize() != count)
        return false;
    m_utf8.appendSb(copy);
    onlyUtf8Valid();
    return true;
}

bool XString::setFromAnsiOrUtf8(const char *text, bool isUtf8) {
    return isUtf8 ? setFromUtf8(text) : setFromAnsi(text);
}

// Counts units up to the zero unit, stopping at INT_MAX / 2. A null text counts as length 0 and so
// clears the string.
bool XString::setFromUnicode(const char16_t *text) {
    int n = 0;
    if (text)
        while (text[n] && n < INT_MAX / 2)
            ++n;
    return setFromUnicode2(text, n);
}

bool XString::setFromUnicode2(const char16_t *units, int count) {
    if (!units || count <= 0) {
        clear();
        return true;
    }
    // Even a count of INT_MAX gives 4294967294 bytes, which still fits in 32 unsigned bits.
    const uint32_t n = static_cast<uint32_t>(count) * 2;
    // The units may lie inside this object's own buffer.
    std::u16string copy(units, static_cast<size_t>(count));
    // After this the string is empty with all forms valid, so a failing assignUnicode leaves a
    // consistent empty string. Only a stored text turns the other two forms off.
    clear();
    if (!assignUnicode(copy.data(), n))
        return false;
    onlyUnicodeValid();
    return true;
}

bool XString::setFromBstr(const std::u16string &text) {
    // Up to this many units the byte count still fits an int: 1073741823 units take 2147483646
    // bytes. The length comes from the string object, so zero units inside the text are kept.
    if (text.size() > static_cast<size_t>(INT_MAX / 2)) {
        clear();
        return false;
    }
    return setFromUnicode2(text.data(), static_cast<int>(text.size()));
}

// Copies the flags and code pages along with the buffers, so forms already built for the other
// string need not be converted again. Copying from itself has to stop early, because the buffers
// are cleared before they are filled.
void XString::copyFromX(const XString &other) {
    if (&other == this)
        return;
    m_lossless = other.m_lossless;
    m_losslessCodePage = other.m_losslessCodePage;
    m_ansiCodePage = other.m_ansiCodePage;
    m_unicodeValid = other.m_unicodeValid;
    m_ansiValid = other.m_ansiValid;
    m_utf8Valid = other.m_utf8Valid;
    m_unicode.clear();
    m_unicode.append(other.m_unicode);
    m_ansi.clear();
    m_ansi.appendSb(other.m_ansi);
    m_utf8.clear();
    m_utf8.appendSb(other.m_utf8);
}

// Keeps one form and releases the memory of the others. The flags are settled first, since the
// second half clears the buffers whose flag is off.
void XString::minimizeMemoryUsage() {
    if (m_utf8Valid) {
        m_ansiValid = 0;
        m_unicodeValid = 0;
    } else if (m_ansiValid) {
        m_unicodeValid = 0;
    }
    if (!m_utf8Valid) {
        m_utf8.clear();
        m_utf8.minimizeMemoryUsage();
    }
    if (!m_ansiValid) {
        m_ansi.clear();
        m_ansi.minimizeMemoryUsage();
    }
    if (!m_unicodeValid) {
        m_unicode.clear();
        m_unicode.shrinkToFit();
    }
}

// ---- getters

const char *XString::getUtf8() {
    ensureUtf8();
    // The pointer leads into m_utf8 and holds only until that buffer is next changed, so a caller
    // who needs the text for longer has to copy it.
    return m_utf8.getString();
}

const char *XString::getAnsi() {
    ensureAnsi();
    return m_ansi.getString();
}

const char16_t *XString::getUnicode() {
    ensureUnicode();
    return reinterpret_cast<const char16_t *>(m_unicode.getData2());
}

const StringBuffer &XString::getUtf8Sb() {
    ensureUtf8();
    return m_utf8;
}

// Gives the buffer as it stands, without building the form. It may hold the bytes of an earlier
// text while its flag is off, so ask isUtf8Valid first; the other raw getters have the same rule.
const StringBuffer &XString::getUtf8SbRaw() const {
    return m_utf8;
}

const StringBuffer &XString::getAnsiSbRaw() const {
    return m_ansi;
}

const DataBuffer &XString::getUnicodeDbRaw() const {
    return m_unicode;
}

bool XString::isUtf8Valid() const {
    return m_utf8Valid;
}

bool XString::isAnsiValid() const {
    return ansiCurrent();
}

bool XString::isUnicodeValid() const {
    return m_unicodeValid;
}

// The converter reports characters it could not map at all, but a best-fit mapping (U+0100 to
// "A" in 1252) counts as converted. A text converts without loss when its ANSI bytes read back
// as the same text, so the answer comes from that round trip.
bool XString::isAnsiConvertible() {
    const int cp = currentAnsi();
    // A remembered answer counts only for the page it was found with. After a change of page the
    // round trip has to be made again.
    if (m_losslessCodePage != cp)
        m_lossless = static_cast<int32_t>(Lossless::Unknown);
    if (m_lossless == static_cast<int32_t>(Lossless::Yes))
        return true;
    if (m_lossless == static_cast<int32_t>(Lossless::No))
        return false;
    // With ANSI as the only form, the bytes are the text itself if their page is the current one,
    // and nothing can be lost. If the page is an earlier one, the text goes through UTF-16 first
    // and is then tested against the current page.
    if (!m_unicodeValid && !m_utf8Valid) {
        if (ansiCurrent())
            return true;
        ensureUnicode();
    }
    DataBuffer ansi, back;
    bool lossless;
    if (m_unicodeValid) {
        lossless = convertForm(kUtf16, cp, unicodeBytes(), unicodeByteCount(), ansi);
        if (lossless) {
            // In page 1252, U+0100 goes out as "A" and comes back as U+0041. The bytes differ, so
            // the answer is no although the first conversion reported success.
            convertForm(cp, kUtf16, ansi.getData2(), ansi.getSize(), back);
            lossless = sameBytes(back, unicodeBytes(), unicodeByteCount());
        }
    } else {
        lossless = convertForm(kUtf8, cp, bytesOf(m_utf8), sizeOf(m_utf8), ansi);
        if (lossless) {
            convertForm(cp, kUtf8, ansi.getData2(), ansi.getSize(), back);
            lossless = sameBytes(back, bytesOf(m_utf8), sizeOf(m_utf8));
        }
    }
    // The trial conversion has produced the ANSI form anyway, so it is kept, lossy or not. The
    // source was UTF-16 or UTF-8, and that form stays valid beside it.
    m_ansiValid = assignSb(m_ansi, ansi) ? 1 : 0;
    m_ansiCodePage = cp;
    m_lossless = static_cast<int32_t>(lossless ? Lossless::Yes : Lossless::No);
    m_losslessCodePage = cp;
    return lossless;
}

int XString::getSizeUtf8() {
    ensureUtf8();
    return m_utf8.getSize();
}

int XString::getSizeAnsi() {
    ensureAnsi();
    return m_ansi.getSize();
}

int XString::getSizeUnicode() {
    ensureUnicode();
    return static_cast<int>(unicodeByteCount());
}

// Gives the ANSI byte count when that form is current, otherwise the number of UTF-16 units, where
// a character above U+FFFF counts as two.
int XString::getNumChars() {
    if (ansiCurrent())
        return m_ansi.getSize();
    ensureUnicode();
    return unicodeCount();
}

// Bounded by the UTF-16 text itself: with a multi-byte ANSI page the ANSI byte count that
// getNumChars may give exceeds the number of units.
char16_t XString::charAt(int index) {
    ensureUnicode();
    if (index < 0 || index >= unicodeCount())
        return 0;
    // Puts the unit together from its low byte and its high byte, so the bytes 00 01 give U+0100.
    const unsigned char *p = unicodeBytes() + static_cast<size_t>(index) * 2;
    return static_cast<char16_t>(p[0] | p[1] << 8);
}

char XString::ansiCharAt(int index) {
    ensureAnsi();
    return m_ansi.charAt(index);
}

char XString::lastAnsiChar() {
    ensureAnsi();
    return m_ansi.lastChar();
}

// Positions are UTF-16 units. A negative start counts as 0 without shortening count, and a
// negative count gives an empty result. The part is copied out before it is stored, so out may be
// this string itself.
void XString::substring(int start, int count, XString &out) {
    ensureUnicode();
    const int n = unicodeCount();
    if (start < 0)
        start = 0;
    if (count < 0)
        count = 0;
    if (n == 0 || start >= n) {
        out.clear();
        return;
    }
    // With five units, start 3 and count 10 leave 2 units. Comparing with n - start avoids the sum
    // start + count, which could overflow an int.
    if (count > n - start)
        count = n - start;
    std::u16string part(static_cast<size_t>(count), u'\0');
    if (count > 0)
        std::memcpy(part.data(), unicodeBytes() + static_cast<size_t>(start) * 2,
                    static_cast<size_t>(count) * 2);
    out.setFromUnicode2(part.data(), count);
}

int XString::intValue() {
    return getUtf8Sb().intValue();
}

double XString::doubleValue() {
    return getUtf8Sb().doubleValue();
}

std::u16string XString::toBstr() {
    ensureUnicode();
    std::u16string out(static_cast<size_t>(unicodeCount()), u'\0');
    if (!out.empty())
        std::memcpy(out.data(), unicodeBytes(), unicodeByteCount());
    return out;
}

// A charset without a positive code page falls back to the current ANSI page, so the conversions
// always get a usable number.
int XString::codePageOf(const Charset &charset) {
    const int cp = charset.getCodePage();
    return cp > 0 ? cp : currentAnsi();
}

int XString::codePageOfName(const char *name) {
    Charset charset;
    charset.setByName(name);
    return codePageOf(charset);
}

// Uses the UTF-16 form directly when there is one. Otherwise it goes through UTF-8, which
// ensureUtf8 can also build from an ANSI form of an earlier page.
bool XString::convertTo(int codePage, bool withPreamble, DataBuffer &out) {
    if (m_unicodeValid)
        return convertForm(kUtf16, codePage, unicodeBytes(), unicodeByteCount(), out, withPreamble);
    ensureUtf8();
    return convertForm(kUtf8, codePage, bytesOf(m_utf8), sizeOf(m_utf8), out, withPreamble);
}

// Looks at a form that is already valid, so no conversion is made just to learn whether there is
// text. With no valid form the text counts as empty.
bool XString::isEmptyText() const {
    if (m_utf8Valid)
        return m_utf8.getSize() == 0;
    if (m_ansiValid)
        return m_ansi.getSize() == 0;
    return !m_unicodeValid || unicodeByteCount() == 0;
}

bool XString::getConverted(const Charset &charset, DataBuffer &out) {
    out.clear();
    if (isEmptyText())
        return true;
    return convertTo(codePageOf(charset), false, out);
}

bool XString::getConvertedWithPreamble(const Charset &charset, DataBuffer &out) {
    out.clear();
    // An empty text gives no bytes at all, not even the preamble.
    if (isEmptyText())
        return true;
    return convertTo(codePageOf(charset), true, out);
}

// Reads the text as an ISO 8601 date.
bool XString::getSystemTime(platform::SystemTime &out) {
    return DateParser::parseIso8601(getUtf8Sb(), &out);
}

// ---- comparisons

bool XString::equalsX(XString &other) {
    if (&other == this)
        return true;
    if (other.ansiCurrent()) {
        // ANSI bytes are compared only when both texts survive the conversion. Otherwise two
        // different texts could end up as the same bytes, such as U+0100 and "A" in page 1252, and
        // would wrongly count as equal.
        if (isAnsiConvertible() && other.isAnsiConvertible()) {
            ensureAnsi();
            return m_ansi.equalsSb(other.m_ansi);
        }
    } else if (other.m_utf8Valid) {
        ensureUtf8();
        return m_utf8.equalsSb(other.m_utf8);
    }
    ensureUnicode();
    other.ensureUnicode();
    // The added 2 takes the other text's terminator into the comparison, because the size of
    // m_unicode includes its own.
    return sameBytes(m_unicode, other.unicodeBytes(), other.unicodeByteCount() + 2);
}

bool XString::equalsIgnoreCaseX(XString &other) {
    if (&other == this)
        return true;
    if (other.ansiCurrent() && isAnsiConvertible() && other.isAnsiConvertible()) {
        ensureAnsi();
        return m_ansi.equalsIgnoreCaseSb(other.m_ansi);
    }
    // On this path only ASCII letters are folded, and every other unit has to match exactly.
    return sameUnitsIgnoringAsciiCase(*this, other);
}

bool XString::equalsUtf8(const char *text) {
    ensureUtf8();
    return m_utf8.equals(text);
}

bool XString::equalsAnsi(const char *text) {
    if (!isAnsiConvertible())
        return false;
    ensureAnsi();
    return m_ansi.equals(text);
}

bool XString::equalsIgnoreCaseAnsi(const char *text) {
    if (!isAnsiConvertible())
        return false;
    ensureAnsi();
    return m_ansi.equalsIgnoreCase(text);
}

bool XString::equalsIgnoreCaseUtf8(const char *text) {
    XString other;
    other.setFromUtf8(text);
    return sameUnitsIgnoringAsciiCase(*this, other);
}

int XString::compareAnsi(const char *text) {
    XString other;
    other.setFromAnsi(text);
    return compareX(other);
}

// Orders by the ANSI forms first and uses the UTF-16 units to break a tie, so 0 is not returned
// merely because two texts look alike in ANSI. In page 1252, U+0100 and "A" tie as ANSI, and then
// 0x0100 against 0x0041 gives 1.
int XString::compareX(XString &other) {
    if (&other == this)
        return 0;
    ensureAnsi();
    other.ensureAnsi();
    int r = m_ansi.compareStr(other.m_ansi.getString());
    if (r != 0)
        return r;
    ensureUnicode();
    other.ensureUnicode();
    const int n = unicodeCount(), m = other.unicodeCount();
    for (int i = 0; i < n && i < m; ++i) {
        const char16_t a = charAt(i), b = other.charAt(i);
        if (a != b)
            return a < b ? -1 : 1;
    }
    // When one text is the beginning of the other, the shorter one comes first.
    return n == m ? 0 : (n < m ? -1 : 1);
}

// ---- searches

bool XString::beginsWithUtf8(const char *text) {
    ensureUtf8();
    return m_utf8.beginsWith(text);
}

bool XString::beginsWithAnsi(const char *text) {
    ensureAnsi();
    return m_ansi.beginsWith(text);
}

bool XString::endsWithUtf8(const char *text) {
    ensureUtf8();
    return m_utf8.endsWith(text);
}

bool XString::matchesWildcardUtf8(const char *pattern, bool caseSensitive) {
    ensureUtf8();
    return m_utf8.matchesWildcard(pattern, caseSensitive);
}

bool XString::matchesWildcardAnsi(const char *pattern, bool caseSensitive) {
    ensureAnsi();
    return m_ansi.matchesWildcard(pattern, caseSensitive);
}

bool XString::containsSubstringUtf8(const char *text) {
    ensureUtf8();
    return m_utf8.containsSubstring(text);
}

bool XString::containsSubstringAnsi(const char *text) {
    ensureAnsi();
    return m_ansi.containsSubstring(text);
}

bool XString::containsSubstringNoCaseAnsi(const char *text) {
    ensureAnsi();
    return m_ansi.containsSubstringNoCase(text);
}

bool XString::containsSubstringNoCaseUtf8(const char *text) {
    if (!text)
        return false;
    // The needle goes through the same conversion to the ANSI page as the text, so the search
    // compares bytes of one page. ansiNeedle points into this local string, which must outlive the
    // search.
    XString needle;
    needle.setFromUtf8(text);
    const char *ansiNeedle = needle.getAnsi();
    ensureAnsi();
    return m_ansi.containsSubstringNoCase(ansiNeedle);
}

int XString::indexOfUtf8(const char *text) {
    if (!text)
        return -1;
    ensureUtf8();
    const char *base = m_utf8.getString();
    // strstr stops at the first zero byte, so a match behind a zero inside the text is not found.
    // An empty needle matches at position 0.
    const char *hit = std::strstr(base, text);
    if (!hit)
        return -1;
    if (hit == base)
        return 0;
    // Turns the byte offset into a position in UTF-16 units by measuring the text before the
    // match. In "é=1" the "=" lies at byte 2, but the result is 1. The new string has only its
    // UTF-8 form, so getNumChars counts units and not ANSI bytes.
    XString before;
    before.setFromUtf8N(base, static_cast<int>(hit - base));
    return before.getNumChars();
}

int XString::indexOfAnsi(const char *text) {
    if (!text)
        return -1;
    ensureAnsi();
    const char *base = m_ansi.getString();
    const char *hit = std::strstr(base, text);
    // A byte offset into the ANSI form, which in a multi-byte page can be larger than the UTF-16
    // position of the same match.
    return hit ? static_cast<int>(hit - base) : -1;
}

// ---- ANSI mutators

bool XString::appendAnsi(const char *text) {
    ensureAnsi();
    if (!m_ansi.append(text))
        return false;
    // Reached only after a successful append, so a failure leaves the other forms marked valid.
    // From now on UTF-8 and UTF-16 are rebuilt from the ANSI bytes when asked for. The ANSI
    // mutators below follow the same order: make the form current, change it, then drop the
    // others.
    onlyAnsiValid();
    return true;
}

bool XString::appendAnsiN(const char *bytes, int count) {
    ensureAnsi();
    if (!m_ansi.appendN(bytes, count))
        return false;
    onlyAnsiValid();
    return true;
}

bool XString::prependAnsi(const char *text) {
    ensureAnsi();
    if (!m_ansi.prepend(text))
        return false;
    onlyAnsiValid();
    return true;
}

void XString::shortenAnsi(int count) {
    ensureAnsi();
    m_ansi.shorten(count);
    onlyAnsiValid();
}

void XString::toLowerCase() {
    ensureAnsi();
    m_ansi.toLowerCase();
    onlyAnsiValid();
}

void XString::toUpperCase() {
    ensureAnsi();
    m_ansi.toUpperCase();
    onlyAnsiValid();
}

void XString::removeCharOccurances(char c) {
    ensureAnsi();
    m_ansi.removeCharOccurances(c);
    onlyAnsiValid();
}

void XString::replaceChar(char from, char to) {
    ensureAnsi();
    m_ansi.replaceChar(from, to);
    onlyAnsiValid();
}

void XString::chopAtFirstChar(char c) {
    ensureAnsi();
    m_ansi.chopAtFirstChar(c);
    onlyAnsiValid();
}

void XString::appendLastWindowsErrorAnsi() {
    ensureAnsi();
    m_ansi.appendLastWindowsError();
    onlyAnsiValid();
}

bool XString::encodeHtmlEntities() {
    ensureAnsi();
    m_ansi.encodeHtmlEntities();
    onlyAnsiValid();
    return true;
}

bool XString::decodeHtmlEntities() {
    ensureAnsi();
    m_ansi.decodeHtmlEntities();
    onlyAnsiValid();
    return true;
}

// ---- UTF-8 mutators

bool XString::appendUtf8(const char *text) {
    // The UTF-8 mutators start by building their form, because m_utf8 may still hold the bytes of
    // an earlier text.
    ensureUtf8();
    if (!m_utf8.append(text))
        return false;
    onlyUtf8Valid();
    return true;
}

bool XString::appendUtf8N(const char *bytes, int count) {
    ensureUtf8();
    if (!m_utf8.appendN(bytes, count))
        return false;
    onlyUtf8Valid();
    return true;
}

bool XString::prependUtf8(const char *text) {
    ensureUtf8();
    if (!m_utf8.prepend(text))
        return false;
    onlyUtf8Valid();
    return true;
}

bool XString::appendInt(int value) {
    ensureUtf8();
    if (!m_utf8.appendInt(value))
        return false;
    onlyUtf8Valid();
    return true;
}

bool XString::appendHexSpaced(const unsigned char *bytes, int count) {
    ensureUtf8();
    if (!m_utf8.appendHexSpaced(bytes, count))
        return false;
    onlyUtf8Valid();
    return true;
}

void XString::trim() {
    ensureUtf8();
    m_utf8.trim();
    onlyUtf8Valid();
}

void XString::trimWhitespace() {
    ensureUtf8();
    m_utf8.trimWhitespace();
    onlyUtf8Valid();
}

void XString::trimInsideSpaces() {
    ensureUtf8();
    m_utf8.trimInsideSpaces();
    onlyUtf8Valid();
}

void XString::toLF() {
    ensureUtf8();
    m_utf8.toLF();
    onlyUtf8Valid();
}

void XString::toCRLF() {
    ensureUtf8();
    m_utf8.toCRLF();
    onlyUtf8Valid();
}

int XString::replaceAllOccurancesUtf8(const char *needle, const char *replacement) {
    ensureUtf8();
    const int n = m_utf8.replaceAllOccurances(needle, replacement);
    // Without a replacement the text is the same, so the other forms and the lossless answer stay
    // usable.
    if (n > 0)
        onlyUtf8Valid();
    return n;
}

bool XString::replaceFirstOccuranceUtf8(const char *needle, const char *replacement) {
    ensureUtf8();
    if (!m_utf8.replaceFirstOccurance(needle, replacement))
        return false;
    onlyUtf8Valid();
    return true;
}

// ---- UTF-16 mutators

bool XString::appendUnicode(const char16_t *text) {
    // A null text leaves n at 0, and appendUnicodeN then adds nothing.
    int n = 0;
    if (text)
        while (text[n] && n < INT_MAX / 2)
            ++n;
    return appendUnicodeN(text, n);
}

bool XString::appendUnicodeN(const char16_t *units, int count) {
    ensureUnicode();
    std::u16string copy;
    if (units && count > 0)
        copy.assign(units, static_cast<size_t>(count));
    // The present size already includes the terminator, so the sum is the final size: "ab" takes 6
    // bytes, and three more units make 12. It is formed in 64 bits because a 32-bit sum could wrap
    // and pass the test.
    const uint64_t total = static_cast<uint64_t>(m_unicode.getSize()) + copy.size() * 2;
    if (total > UINT32_MAX)
        return false;
    // The old terminator has to go before the new units are added, or a zero unit would end up in
    // the middle of the text.
    m_unicode.shorten(2);
    m_unicode.append(copy.data(), static_cast<uint32_t>(copy.size() * 2));
    m_unicode.append(kTerminator, 2);
    onlyUnicodeValid();
    return true;
}

// True when ANSI is the only form, and so is the text, or when a round trip in the current page
// has shown that nothing is lost. It does not start that test: an unknown answer counts as not
// exact.
bool XString::ansiIsExact() const {
    return ansiCurrent() && ((!m_utf8Valid && !m_unicodeValid) ||
                             (m_lossless == static_cast<int32_t>(Lossless::Yes) &&
                              m_losslessCodePage == currentAnsi()));
}

// Works on the ANSI form when it holds the text exactly (every escape is ASCII), else on
// UTF-8: a lossy ANSI form must not become the only one.
bool XString::encodeXmlSpecial() {
    if (ansiIsExact()) {
        m_ansi.encodeXmlSpecial();
        onlyAnsiValid();
    } else {
        ensureUtf8();
        m_utf8.encodeXmlSpecial();
        onlyUtf8Valid();
    }
    return true;
}

bool XString::decodeXmlSpecial() {
    // Chooses the form by the same rule as encodeXmlSpecial.
    if (ansiIsExact()) {
        m_ansi.decodeXmlEntities3();
        onlyAnsiValid();
    } else {
        ensureUtf8();
        m_utf8.decodeXmlEntities3();
        onlyUtf8Valid();
    }
    return true;
}

// A lossy ANSI form is not the other's text, so the ANSI form is taken only when it holds the
// text exactly.
bool XString::appendX(XString &other) {
    if (&other == this) {
        // Appending changes the buffer that would be read at the same time, so the string is added
        // from a separate copy. The copy is a different object, and the call goes no deeper than
        // one level.
        XString copy(other);
        return appendX(copy);
    }
    if (other.ansiIsExact())
        return appendAnsiN(other.m_ansi.getString(), other.m_ansi.getSize());
    if (other.m_utf8Valid)
        return appendUtf8N(other.m_utf8.getString(), other.m_utf8.getSize());
    // Left for a text whose ANSI form is not exact and that has no UTF-8 form. If its only form is
    // ANSI of an earlier page, ensureUnicode still reads the bytes in that page.
    other.ensureUnicode();
    return appendUnicodeN(reinterpret_cast<const char16_t *>(other.unicodeBytes()),
                          other.unicodeCount());
}

// ---- charset operations

// A path with a NUL inside would name a shorter path than the caller checked.
bool XString::hasNoNul(XString &path) {
    const char *p = path.getUtf8();
    // strlen stops at the first zero byte while getSizeUtf8 counts them all, so the two agree only
    // when there is none inside.
    return std::strlen(p) == static_cast<size_t>(path.getSizeUtf8());
}

bool XString::readFile(XString &path, XString &charset) {
    // Either argument may be this object, which is cleared first.
    const bool pathOk = hasNoNul(path);
    const std::string pathUtf8 = path.getUtf8();
    const int cp = codePageOfName(charset.getUtf8());
    clear();
    DataBuffer file;
    if (!pathOk || !file.loadFileUtf8(pathUtf8.c_str(), nullptr))
        return false;
    return setFromCodePageBytes(file, cp);
}

bool XString::writeToFile(XString &path, XString &charset) {
    if (!hasNoNul(path))
        return false;
    const int cp = codePageOfName(charset.getUtf8());
    ensureUtf8();
    DataBuffer out;
    convertForm(kUtf8, cp, bytesOf(m_utf8), sizeOf(m_utf8), out);
    // The result tells whether the file was saved; the outcome of the conversion is not part of
    // it.
    return out.saveToFileUtf8(path.getUtf8(), nullptr);
}

// Takes bytes from outside, so it calls the converter directly and not through convertForm: here a
// leading byte-order mark really is a mark and should disappear. In page 1200 the bytes FF FE 41
// 00 become "A".
bool XString::setFromCodePageBytes(const DataBuffer &bytes, int codePage) {
    DataBuffer utf8;
    EncodingConvert ec;
    ec.EncConvert(codePage, kUtf8, bytes.getData2(), bytes.getSize(), utf8);
    if (utf8.getSize() > static_cast<uint32_t>(INT_MAX - 1)) {
        clear();
        return false;
    }
    return setFromUtf8N(reinterpret_cast<const char *>(utf8.getData2()),
                        static_cast<int>(utf8.getSize()));
}

// Undoes the escapes first, which gives raw bytes, and then reads those bytes in the named
// charset. With page 1252, "%E9" becomes the byte E9 and then "é", stored as C3 A9. The bytes are
// collected in a buffer of their own, so the text is intact until it is replaced.
bool XString::urlDecodeCharset(const char *charset) {
    ensureUtf8();
    DataBuffer bytes;
    if (!VantrelUrl::urlDecode(m_utf8, bytes))
        return false;
    setFromCodePageBytes(bytes, codePageOfName(charset));
    return true;
}

bool XString::base64DecodeCharset(const char *charset) {
    ensureUtf8();
    uint32_t n = 0;
    // Decodes from m_utf8 into a separate block, and the string is replaced only afterwards, once
    // the bytes have been read in the named charset.
    unsigned char *p = ContentCoding::decodeBase64(m_utf8.getString(), sizeOf(m_utf8), &n);
    // The decoder's block (or none) becomes the buffer's own.
    DataBuffer bytes;
    bytes.takeData(p, n);
    setFromCodePageBytes(bytes, codePageOfName(charset));
    return true;
}

bool XString::qpDecodeCharset(const char *charset) {
    ensureUtf8();
    uint32_t n = 0;
    unsigned char *p = ContentCoding::decodeQuotedPrintable(m_utf8.getString(), sizeOf(m_utf8), &n);
    // The decoder's block (or none) becomes the buffer's own.
    DataBuffer bytes;
    bytes.takeData(p, n);
    setFromCodePageBytes(bytes, codePageOfName(charset));
    return true;
}

// Converts to the named charset before escaping, so the charset decides the result: "é" becomes
// "%E9" in page 1252 but "%C3%A9" in UTF-8. The escaped text is plain ASCII and can be stored as
// UTF-8. If encoding fails, the text stays as it was.
bool XString::urlEncodeCharset(const char *charset) {
    DataBuffer bytes;
    Charset cs;
    cs.setByName(charset);
    getConverted(cs, bytes);
    StringBuffer out;
    if (!VantrelUrl::urlEncode(bytes, out))
        return false;
    return setFromUtf8N(out.getString(), out.getSize());
}

bool XString::base64EncodeCharset(const char *charset) {
    DataBuffer bytes;
    Charset cs;
    cs.setByName(charset);
    getConverted(cs, bytes);
    StringBuffer out;
    ContentCoding coder;
    // The result is built in out and stored only on success, so a failure leaves the text
    // unchanged.
    if (!coder.encodeBase64NoCrLf(bytes.getData2(), bytes.getSize(), out))
        return false;
    return setFromUtf8N(out.getString(), out.getSize());
}

bool XString::qpEncodeCharset(const char *charset) {
    DataBuffer bytes;
    Charset cs;
    cs.setByName(charset);
    getConverted(cs, bytes);
    StringBuffer out;
    ContentCoding coder;
    if (!coder.encodeQuotedPrintable(bytes.getData2(), bytes.getSize(), out))
        return false;
    return setFromUtf8N(out.getString(), out.getSize());
}

bool XString::hexEncodeCharset(const char *charset) {
    DataBuffer bytes;
    Charset cs;
    cs.setByName(charset);
    getConverted(cs, bytes);
    StringBuffer out;
    bytes.toHexString(out);
    // Each byte gives two digits, so 3 bytes must give 6 characters. Any other length means the
    // output is incomplete, and the text is then kept. The product is taken in 64 bits because
    // twice a 32-bit size may not fit in 32.
    if (out.getSize() != static_cast<int64_t>(bytes.getSize()) * 2)
        return false;
    return setFromUtf8N(out.getString(), out.getSize());
}

// The text becomes the date in the ISO 8601 form.
bool XString::loadSystemTime(const platform::SystemTime &time) {
    StringBuffer sb;
    // The date is written to a local buffer first, so a time that cannot be formatted leaves the
    // present text in place.
    if (!DateParser::systemTimeToIso8601(&time, sb))
        return false;
    return setFromUtf8(sb.getString());
}

} // namespace vantrel
