// HTML 4.01 character entity references (W3C REC-html401, section 24) and XML 1.0 escapes.
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/core/Memory.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/StringFunctions.h"
#include "foundation/text/StringPair.h"
#include "foundation/text/XString.h"
#include "platform/system/CodePages.h"
#include "platform/files/File.h"
#include "platform/system/OsError.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vantrel {

namespace {

// Windows code page numbers, the form in which EncodingConvert takes its source and target
// encodings.
constexpr int kUtf8 = 65001;
constexpr int kUtf16 = 1200;
constexpr int kUtf16Be = 1201;
// One below INT_MAX, so that a text of this length plus its terminating zero can still be counted
// in an int.
constexpr int64_t kMaxText = INT_MAX - 1;

// The HTML 4.01 names of the ISO 8859-1 characters 0xA0-0xFF, by value.
constexpr const char *kLatin1Names[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
    "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
    "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
    "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
    "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
    "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
    "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

// The Windows-1252 characters of 0x80-0x9F that have an HTML 4.01 name.
struct WindowsEntity {
    // The single-byte code, used as the decoded value and, less 0x80, as the index of the
    // encoder's name table.
    unsigned char byte;
    const char *name;
    // The numeric form without '&' and ';'. Its value lies above 255, which matchNumericRef
    // rejects, so these references decode only through the table.
    const char *decimal;
};
constexpr WindowsEntity kWindowsEntities[] = {
    {0x80, "euro", "#8364"},   {0x82, "sbquo", "#8218"},  {0x84, "bdquo", "#8222"},
    {0x85, "hellip", "#8230"}, {0x86, "dagger", "#8224"}, {0x87, "Dagger", "#8225"},
    {0x88, "circ", "#710"},    {0x89, "permil", "#8240"}, {0x8A, "Scaron", "#352"},
    {0x8B, "lsaquo", "#8249"}, {0x8C, "OElig", "#338"},   {0x91, "lsquo", "#8216"},
    {0x92, "rsquo", "#8217"},  {0x93, "ldquo", "#8220"},  {0x94, "rdquo", "#8221"},
    {0x96, "ndash", "#8211"},  {0x97, "mdash", "#8212"},  {0x98, "tilde", "#732"},
    {0x99, "trade", "#8482"},  {0x9A, "scaron", "#353"},  {0x9B, "rsaquo", "#8250"},
    {0x9C, "oelig", "#339"},   {0x9F, "Yuml", "#376"},
};

// Space and format characters that decode to a blank, by name and decimal reference.
constexpr const char *kBlankEntities[] = {
    "ensp",  "#8194", "emsp",  "#8195", "thinsp", "#8201", "zwnj",
    "#8204", "zwj",   "#8205", "lrm",   "#8206",  "rlm",   "#8207",
};

// The longest reference body between '&' and ';' in the tables.
constexpr size_t kLongestName = 6;

using DecodeTable = std::unordered_map<std::string_view, unsigned char>;

// Reference body (between '&' and ';') -> byte, for decodeHtmlEntities.
const DecodeTable &decodeTable() {
    // Built once, on first use; C++ makes that initialization thread-safe. The string_view keys
    // point at string literals, so they stay valid for the whole run.
    static const DecodeTable table = [] {
        DecodeTable t;
        t.emplace("quot", '"');
        t.emplace("apos", '\'');
        t.emplace("amp", '&');
        t.emplace("lt", '<');
        t.emplace("gt", '>');
        // The index gives the byte: "eacute" is entry 73, and 0xA0 + 73 is 0xE9. Entry 0, "nbsp",
        // is the exception and decodes to a plain space instead of 0xA0.
        for (int i = 0; i < 96; ++i)
            t.emplace(kLatin1Names[i], static_cast<unsigned char>(i == 0 ? ' ' : 0xA0 + i));
        // Both spellings lead to the same byte: "euro" and "#8364" give 0x80.
        for (const auto &e : kWindowsEntities) {
            t.emplace(e.name, e.byte);
            t.emplace(e.decimal, e.byte);
        }
        // These characters have no byte of their own in the single-byte text, so the zero-width
        // ones become a space as well.
        for (const char *name : kBlankEntities)
            t.emplace(name, ' ');
        return t;
    }();
    return table;
}

// The names after which encodeXmlSpecial keeps an '&'.
const std::unordered_set<std::string_view> &xmlKeptNames() {
    // The lookup is case-sensitive, which is why "Eacute" and "eacute" are separate entries. A
    // name added here must not be longer than kLongestName, or startsKeptReference will not find
    // its ';'.
    static const std::unordered_set<std::string_view> names{
        "AElig",  "Aacute", "Acirc",  "Agrave", "Aring",  "Atilde", "Auml",   "Ccedil", "ETH",
        "Eacute", "Ecirc",  "Egrave", "Euml",   "Iacute", "Icirc",  "Igrave", "Iuml",   "OElig",
        "Oacute", "Ocirc",  "Ograve", "Oslash", "Otilde", "Ouml",   "THORN",  "Uacute", "Ucirc",
        "Ugrave", "Uuml",   "Yacute", "Yuml",   "aacute", "acirc",  "acute",  "aelig",  "agrave",
        "amp",    "apos",   "aring",  "atilde", "auml",   "brkbar", "bull",   "ccedil", "cedil",
        "cent",   "copy",   "curren", "deg",    "eacute", "ecirc",  "egrave", "eth",    "euml",
        "frac12", "frac14", "frac34", "gt",     "hibar",  "iacute", "icirc",  "iexcl",  "igrave",
        "iquest", "iuml",   "lt",     "micro",  "middot", "nbsp",   "not",    "ntilde", "oacute",
        "ocirc",  "oelig",  "ograve", "ordf",   "ordm",   "oslash", "otilde", "ouml",   "para",
        "plusmn", "pound",  "quot",   "raquo",  "reg",    "sect",   "shy",    "sup1",   "sup2",
        "sup3",   "szlig",  "thorn",  "uacute", "ucirc",  "ugrave", "uml",    "uuml",   "yacute",
        "yen",    "yuml",
    };
    return names;
}

// Whether the '&' at p starts "&#" or a name of xmlKeptNames followed by ';'.
bool startsKeptReference(const char *p, const char *end) {
    // "&#" is enough to keep the '&'; neither digits nor a closing ';' are looked for.
    if (p + 1 < end && p[1] == '#')
        return true;
    // At most seven bytes are searched, the longest name plus its ';', so a stray '&' in a long
    // text costs little. For an '&' that is the last byte the limit is 0 and the search finds
    // nothing.
    const size_t limit = std::min(static_cast<size_t>(end - p - 1), kLongestName + 1);
    const void *semi = std::memchr(p + 1, ';', limit);
    if (!semi)
        return false;
    const size_t length = static_cast<size_t>(static_cast<const char *>(semi) - (p + 1));
    // For "&;" the length is 0, and the empty name is not in the set.
    return xmlKeptNames().count(std::string_view(p + 1, length)) > 0;
}

// A first block for an escaped copy of `size` bytes: an eighth more, within the 32-bit size.
int roomForEscapes(int size) {
    // The sum is formed in 64 bits because it can pass INT_MAX: 800 gives 900, while 2,000,000,000
    // would give 2,250,000,000 and is cut to kMaxText. This is only a starting size; the encoders
    // still check each append.
    return static_cast<int>(std::min<int64_t>(static_cast<int64_t>(size) + size / 8, kMaxText));
}

inline bool isAsciiLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Changes only A-Z, so the result does not depend on the locale.
inline unsigned char lowerAscii(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

inline bool isDecimalDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

enum class RefKind { Hex, Decimal };

// Reads a numeric reference to 1-255 at p ("&#x41;" or "&#65;"; the ';' is optional). All
// digits belong to the reference; the value must lie in 1-255. Returns the bytes the
// reference takes (its digits and a following ';'), or 0 when p holds no such reference.
size_t matchNumericRef(const char *p, const char *end, RefKind kind, unsigned char &value) {
    // The lengths of "&#x" and "&#". The test below asks for at least one byte more than that,
    // which also makes reading p[2] valid in the hexadecimal case.
    const size_t prefix = kind == RefKind::Hex ? 3 : 2;
    if (static_cast<size_t>(end - p) <= prefix || p[0] != '&' || p[1] != '#')
        return 0;
    if (kind == RefKind::Hex && p[2] != 'x')
        return 0;
    const int base = kind == RefKind::Hex ? 16 : 10;
    const char *q = p + prefix;
    unsigned number = 0;
    while (q < end) {
        // The cast keeps bytes from 0x80 up from turning negative where char is signed.
        const unsigned char c = static_cast<unsigned char>(*q);
        const int digit =
            kind == RefKind::Hex ? hexDigitValue(c) : (isDecimalDigit(c) ? c - '0' : -1);
        if (digit < 0)
            break;
        // Saturates well above 255, so long digit runs cannot overflow.
        number =
            std::min(number * static_cast<unsigned>(base) + static_cast<unsigned>(digit), 0x10000u);
        ++q;
    }
    // Rejects a prefix without digits as well as values such as "&#0;" and "&#256;"; the caller
    // then keeps the text as it stands.
    if (q == p + prefix || number < 1 || number > 255)
        return 0;
    value = static_cast<unsigned char>(number);
    // In "&#x41;" the digits give 4 * 16 + 1 = 65, the ';' is taken too and 6 is returned. In
    // "&#65 " the blank ends the number, stays in the text and 4 is returned.
    if (q < end && *q == ';')
        ++q;
    return static_cast<size_t>(q - p);
}

// Reads a named (or table decimal) reference of the decoding table at p ("&amp;").
size_t matchTableRef(const char *p, const char *end, unsigned char &value) {
    // p must point at an '&' before end; the callers find it with memchr. The window is eight
    // bytes: the '&', the longest name and the ';'. Unlike in matchNumericRef, the ';' is required
    // here.
    const size_t available = static_cast<size_t>(end - p);
    const size_t limit = std::min(available, kLongestName + 2);
    const void *semi = std::memchr(p + 1, ';', limit > 1 ? limit - 1 : 0);
    if (!semi)
        return 0;
    const char *stop = static_cast<const char *>(semi);
    const auto &table = decodeTable();
    auto it = table.find(std::string_view(p + 1, static_cast<size_t>(stop - p - 1)));
    if (it == table.end())
        return 0;
    // value is written only on a match. The returned length covers both delimiters, so "&amp;"
    // gives 4 + 1 = 5.
    value = it->second;
    return static_cast<size_t>(stop - p) + 1;
}

// The length of `text` up to its first zero byte, at most `count`.
size_t boundedLength(const char *text, int count) {
    // Null, zero and negative counts all mean an empty text, so callers need no tests of their
    // own.
    if (!text || count < 1)
        return 0;
    const void *zero = std::memchr(text, 0, static_cast<size_t>(count));
    return zero ? static_cast<size_t>(static_cast<const char *>(zero) - text)
                : static_cast<size_t>(count);
}

// Appends the decoded text to out and returns how many references were replaced. Only the given
// kind is decoded: with Decimal, "&#x41;" is copied unchanged because 'x' is not a decimal digit.
int decodeCharRefs(const char *source, int length, StringBuffer &out, RefKind kind) {
    const size_t n = boundedLength(source, length);
    if (n == 0)
        return 0;
    const char *p = source;
    const char *end = source + n;
    int count = 0;
    while (p < end) {
        // Works in runs: everything up to the next '&' is copied in one piece, then the reference
        // there is tried.
        const void *amp = std::memchr(p, '&', static_cast<size_t>(end - p));
        const char *stop = amp ? static_cast<const char *>(amp) : end;
        out.appendN(p, static_cast<int>(stop - p));
        if (!amp)
            break;
        unsigned char value = 0;
        const size_t taken = matchNumericRef(stop, end, kind, value);
        if (taken > 0) {
            // The decoded character goes straight to out and is not scanned again, so "&#38;#65;"
            // becomes "&#65;" and not "A".
            out.appendChar(static_cast<char>(value));
            ++count;
            p = stop + taken;
        } else {
            // Only the '&' is passed over, so a reference directly behind it is still found:
            // "&&#65;" becomes "&A".
            out.appendChar('&');
            p = stop + 1;
        }
    }
    return count;
}

// The UTF-16LE bytes as code units.
std::u16string unitsOf(const DataBuffer &utf16) {
    // The size is halved from bytes to units, so an odd last byte is dropped. The copy is skipped
    // for an empty buffer, whose data pointer need not be valid for memcpy.
    std::u16string out(utf16.getSize() / 2, u'\0');
    if (!out.empty())
        std::memcpy(out.data(), utf16.getData2(), out.size() * 2);
    return out;
}

// UTF-16 units converted to the ANSI code page.
void unitsToAnsi(const char16_t *units, int count, DataBuffer &out) {
    // The upper bound keeps the byte count, twice the unit count, within the int range. When the
    // test fails out is left as it was, so callers pass a fresh buffer and see an empty result.
    if (!units || count < 1 || count > INT_MAX / 2)
        return;
    EncodingConvert().codePageToAnsi(kUtf16, units, static_cast<uint32_t>(count) * 2, out);
}

// Whether the converter knows both code pages: with a substitute for every character that
// does not convert, a known pair always writes something for a non-empty text.
bool conversionExists(int from, int to, const char *data, uint32_t length) {
    // The converted text is thrown away; only whether something was written matters. The "?"
    // substitute is what separates a text whose characters all fail to convert from a code page
    // pair that has no conversion.
    EncodingConvert probe;
    probe.setErrorAction(EncodingConvert::kSubstitute);
    probe.setErrorBytes("?", 1);
    DataBuffer out;
    probe.EncConvert(from, to, data, length, out);
    return out.getSize() > 0;
}

bool ansiPathToUtf8(const char *pathAnsi, std::string &out, LogBase &log) {
    // Cleared first, so that a failure does not leave an earlier path behind.
    out.clear();
    if (!pathAnsi || !*pathAnsi) {
        log.logError("No filename provided.");
        return false;
    }
    const size_t length = std::strlen(pathAnsi);
    DataBuffer utf8;
    // The length is tested before the cast to 32 bits; the || makes sure that the conversion runs
    // only for a length that fits.
    if (length > static_cast<size_t>(kMaxText) ||
        !EncodingConvert().ansiToCodePage(kUtf8, pathAnsi, static_cast<uint32_t>(length), utf8)) {
        log.logError("Failed to convert the ANSI path to UTF-8");
        return false;
    }
    out.assign(reinterpret_cast<const char *>(utf8.getData2()), utf8.getSize());
    return true;
}

// Call this before other work that follows a failed system call, because later system calls can
// replace the last error it reports.
void logOsError(LogBase &log) {
    StringBuffer err;
    err.appendLastWindowsError();
    log.logError(err.getString());
}

// Opens through the file-system layer, which logs why an open fails.
bool openForReading(platform::File &file, const char *pathUtf8, LogBase &log) {
    file = FileSys::openForReadingUtf8(pathUtf8, &log);
    return file.isOpen();
}

// The path a "file:///" address names: "file:///C|/dir/x" is "C:/dir/x", and
// "file:///home/x" is "/home/x". Other texts are taken as they are.
std::string cleanedPath(const char *pathUtf8) {
    // A null path becomes an empty one, which is shorter than the prefix and is returned at once.
    std::string path(pathUtf8 ? pathUtf8 : "");
    constexpr std::string_view prefix = "file:///";
    if (path.size() < prefix.size())
        return path;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lowerAscii(static_cast<unsigned char>(path[i])) != prefix[i])
            return path;
    // A drive is one letter followed by '|' or ':'. The size test comes first so that both
    // characters may be read.
    const bool drive = path.size() >= prefix.size() + 2 &&
                       isAsciiLetter(static_cast<unsigned char>(path[prefix.size()])) &&
                       (path[prefix.size() + 1] == '|' || path[prefix.size() + 1] == ':');
    // With a drive all eight prefix characters go. Without one only seven go, and the third slash
    // stays as the root of the path.
    path.erase(0, drive ? prefix.size() : prefix.size() - 1);
    std::replace(path.begin(), path.end(), '|', ':');
    return path;
}

} // namespace

// Replaces the text with a copy of bytes, or returns false and leaves it alone when the size does
// not fit. The copy is complete before the swap, so the old text is given up only once the new one
// exists.
bool StringBuffer::takeBytes(const DataBuffer &bytes) {
    if (bytes.getSize() > static_cast<uint32_t>(kMaxText))
        return false;
    // The growth setting is passed on because swapContent exchanges it as well; without this the
    // string would lose its own.
    StringBuffer fresh(bytes.getData2(), static_cast<int>(bytes.getSize()), m_extendSize);
    swapContent(fresh);
    return true;
}

// The fields must change places together. If one were left out, a string could hold one block with
// the size or capacity of the other.
void StringBuffer::swapContent(StringBuffer &other) {
    std::swap(m_data, other.m_data);
    std::swap(m_bufferSize, other.m_bufferSize);
    std::swap(m_dataSize, other.m_dataSize);
    std::swap(m_extendSize, other.m_extendSize);
    std::swap(m_growState, other.m_growState);
}

// ---- HTML and XML references

// The encoders build the new text in a second string; a result that would outgrow the 32-bit
// size leaves the text as it was.
void StringBuffer::encodeHtmlEntities() {
    check();
    StringBuffer out(m_extendSize);
    out.expectNumBytes(roomForEscapes(m_dataSize));
    // Indexed by the byte less 0x80, so 0x80 finds "euro" in slot 0. Bytes without an entry, such
    // as 0x81, stay null and are copied unchanged.
    const char *windowsNames[32] = {};
    for (const auto &e : kWindowsEntities)
        windowsNames[e.byte - 0x80] = e.name;
    for (int i = 0; i < m_dataSize; ++i) {
        // Unsigned, so that 0xE9 is 233 and not negative in the comparisons and table indexes
        // below.
        const unsigned char c = static_cast<unsigned char>(m_data[i]);
        const char *name = nullptr;
        switch (c) {
        case '"':
            name = "quot";
            break;
        case '\'':
            name = "apos";
            break;
        // An '&' is escaped even when it begins a reference: "&lt;" becomes "&amp;lt;".
        // encodeXmlSpecial is the one that keeps existing references.
        case '&':
            name = "amp";
            break;
        case '<':
            name = "lt";
            break;
        case '>':
            name = "gt";
            break;
        default:
            // Starts at 0xA1, so a 0xA0 byte is copied as it is and "nbsp" is not written. As an
            // example, 0xE9 - 0xA0 is 73, the entry "eacute".
            if (c >= 0xA1)
                name = kLatin1Names[c - 0xA0];
            else if (c >= 0x80 && c <= 0x9F)
                name = windowsNames[c - 0x80];
            break;
        }
        const bool appended = name ? out.appendChar('&') && out.append(name) && out.appendChar(';')
                                   : out.appendChar(static_cast<char>(c));
        if (!appended)
            return;
    }
    swapContent(out);
}

// Takes the name without '&' and ';' and returns its byte as 0-255, or -1 when it is unknown.
// Numeric bodies are found only if the table lists them: "#8364" gives 128, "#65" gives -1.
int StringBuffer::htmlEntityByte(const char *name, int length) {
    if (!name || length < 1)
        return -1;
    const auto &table = decodeTable();
    auto it = table.find(std::string_view(name, static_cast<size_t>(length)));
    return it == table.end() ? -1 : it->second;
}

void StringBuffer::decodeHtmlEntities() {
    check();
    // Without an '&' there is nothing to decode, and the second string is not built.
    if (!std::memchr(m_data, '&', static_cast<size_t>(m_dataSize)))
        return;
    StringBuffer out(m_extendSize);
    // A reference takes at least three bytes and yields one, so the result cannot be longer than
    // the source.
    out.expectNumBytes(m_dataSize);
    const char *p = m_data;
    const char *end = m_data + m_dataSize;
    while (p < end) {
        const void *amp = std::memchr(p, '&', static_cast<size_t>(end - p));
        const char *at = amp ? static_cast<const char *>(amp) : end;
        out.appendN(p, static_cast<int>(at - p));
        if (!amp)
            break;
        unsigned char value = 0;
        // The three forms do not overlap: the table's numeric entries lie above 255, and 'x' is
        // not a decimal digit. The table lookup comes first because it also covers the named
        // references.
        size_t taken = matchTableRef(at, end, value);
        if (taken == 0)
            taken = matchNumericRef(at, end, RefKind::Hex, value);
        if (taken == 0)
            taken = matchNumericRef(at, end, RefKind::Decimal, value);
        if (taken > 0) {
            // Decoding is a single pass: "&amp;lt;" becomes "&lt;" and is not decoded further.
            out.appendChar(static_cast<char>(value));
            p = at + taken;
        } else {
            // An unknown reference is kept literally, and the scan goes on right after its '&'.
            out.appendChar('&');
            p = at + 1;
        }
    }
    swapContent(out);
}

// Quotes and bytes above 0x7F are copied unchanged. Since "&lt;", "&gt;" and "&amp;" are
// themselves kept references, a second run over the result changes nothing.
void StringBuffer::encodeXmlSpecial() {
    check();
    StringBuffer out(m_extendSize);
    out.expectNumBytes(roomForEscapes(m_dataSize));
    const char *end = m_data + m_dataSize;
    for (const char *p = m_data; p < end; ++p) {
        bool appended = true;
        switch (*p) {
        case '<':
            appended = out.append("&lt;");
            break;
        case '>':
            appended = out.append("&gt;");
            break;
        case '&':
            // "a & b" becomes "a &amp; b", while the '&' of "&eacute;" or "&#233;" is kept.
            appended = out.append(startsKeptReference(p, end) ? "&" : "&amp;");
            break;
        default:
            appended = out.appendChar(*p);
            break;
        }
        if (!appended)
            return;
    }
    swapContent(out);
}

void StringBuffer::decodeXmlEntities4() {
    check();
    replaceAllOccurances("&lt;", "<");
    replaceAllOccurances("&gt;", ">");
    replaceAllOccurances("&quot;", "\"");
    // "&amp;" has to come last. Done first, it would turn "&amp;lt;" into "&lt;", and the next
    // step would decode that again to "<".
    replaceAllOccurances("&amp;", "&");
}

// Leaves "&quot;" in place, unlike decodeXmlEntities4; the order of the steps matters here for the
// same reason.
void StringBuffer::decodeXmlEntities3() {
    check();
    replaceAllOccurances("&lt;", "<");
    replaceAllOccurances("&gt;", ">");
    replaceAllOccurances("&amp;", "&");
}

// Appends to out without clearing it and returns the number of references decoded. source must lie
// outside out's own block, because the loop holds pointers into it while out may grow.
int StringBuffer::decodeHexCharRefs(const char *source, int length, StringBuffer &out) {
    out.check();
    return decodeCharRefs(source, length, out, RefKind::Hex);
}

int StringBuffer::decodeDecimalCharRefs(const char *source, int length, StringBuffer &out) {
    out.check();
    return decodeCharRefs(source, length, out, RefKind::Decimal);
}

bool StringBuffer::appendXmlContent(const char *text) {
    check();
    if (!text)
        return true;
    // Only a text with a line feed or a tab goes into a CDATA section; others are written with
    // escapes.
    if (!std::strchr(text, '\n') && !std::strchr(text, '\t'))
        return appendXmlEscaped(text);
    // "]]>" would end the section early: it is split as "]]" + "]]><![CDATA[" + ">".
    StringBuffer body(text);
    body.replaceAllOccurances("]]>", "]]]]><![CDATA[>");
    // Stops at the first append that fails. What was appended before it stays in the buffer, so
    // after false the text may end in an open section.
    return append("<![CDATA[") && appendSb(body) && append("]]>");
}

// Writes <tag key="value">content</tag> and a line feed. The tag and the keys are written as
// given, so the caller must pass valid XML names; only values and content are escaped. On false, a
// part of the element may already have been appended.
bool StringBuffer::appendXmlElement(const char *tag, const ExtPtrArray *attributes,
                                    const char *content) {
    check();
    const char *name = tag ? tag : "";
    bool ok = appendChar('<') && append(name);
    const int count = attributes ? attributes->getSize() : 0;
    for (int i = 0; ok && i < count; ++i) {
        // Null entries and entries with an empty key are passed over without an error.
        const StringPair *attr = attributes->elementAtT<StringPair>(i);
        if (!attr || !*attr->getKey())
            continue;
        ok = appendChar(' ') && append(attr->getKey()) && append("=\"");
        // A CDATA section is not allowed inside an attribute, so the value is always escaped;
        // TAB, LF and CR become references so that a parser's normalization keeps them.
        const char *p = attr->getValue();
        // Each round writes the run before the next TAB, LF or CR and then that character's
        // reference: "a", TAB, "b" becomes "a&#9;b". appendXmlEscapedN does not treat these three,
        // so they must not be part of a run.
        while (ok && *p) {
            const char *run = p;
            while (*p && *p != '\t' && *p != '\n' && *p != '\r')
                ++p;
            if (p > run)
                ok = appendXmlEscapedN(run, static_cast<int>(p - run));
            if (ok && *p) {
                ok = append(*p == '\t' ? "&#9;" : *p == '\n' ? "&#10;" : "&#13;");
                ++p;
            }
        }
        ok = ok && appendChar('"');
    }
    return ok && appendChar('>') && appendXmlContent(content) && append("</") && append(name) &&
           append(">\n");
}

bool StringBuffer::appendXmlEscaped(const char *text) {
    check();
    if (!text)
        return true;
    // The length is capped before the cast, so a longer text cannot turn into a negative count.
    return appendXmlEscapedN(
        text, static_cast<int>(std::min(std::strlen(text), static_cast<size_t>(kMaxText))));
}

bool StringBuffer::appendXmlEscapedN(const char *text, int count) {
    check();
    // The text ends at its first zero byte even if count is larger. Null or an empty text is a
    // success that appends nothing.
    const size_t n = boundedLength(text, count);
    if (n == 0)
        return true;
    // The text may lie in this buffer's own block.
    StringBuffer copy(text, static_cast<int>(n), 0);
    const char *p = copy.m_data;
    const char *end = p + n;
    while (p < end) {
        // strchr also matches a zero byte, but boundedLength has already ended the text before
        // one, so the loop stops only at the five special characters or at the end.
        const char *run = p;
        while (p < end && !std::strchr("&<>\"'", *p))
            ++p;
        // The run is empty when a special character comes first or follows another one, so appendN
        // has to accept a count of 0 as success.
        if (!appendN(run, static_cast<int>(p - run)))
            return false;
        if (p == end)
            break;
        const char *escape = nullptr;
        switch (*p) {
        case '&':
            escape = "&amp;";
            break;
        case '<':
            escape = "&lt;";
            break;
        case '>':
            escape = "&gt;";
            break;
        case '"':
            escape = "&quot;";
            break;
        // Only the apostrophe is left of the five characters at which the run stops.
        default:
            escape = "&apos;";
            break;
        }
        if (!append(escape))
            return false;
        ++p;
    }
    return true;
}

// ---- Numbers

const char *StringBuffer::intToString(int value) {
    // One buffer per thread: the pointer stays valid until this thread's next call.
    static thread_local char buffer[52];
    // to_chars writes no terminating zero, so one byte is held back for it. The longest result,
    // "-2147483648", has 11 characters, so the conversion cannot run out of room.
    auto result = std::to_chars(buffer, buffer + sizeof buffer - 1, value);
    *result.ptr = 0;
    return buffer;
}

int StringBuffer::intValue() const {
    check();
    return intValueOf(m_data);
}

double StringBuffer::doubleValue() const {
    check();
    const char *s = m_data;
    // from_chars accepts neither leading white space nor a '+', so both are skipped by hand.
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        ++s;
    // The '+' is skipped only when no second sign follows. "+-5" therefore still starts with '+'
    // at from_chars and gives 0 instead of -5.
    if (*s == '+' && s[1] != '+' && s[1] != '-')
        ++s;
    const char *end = s + std::strlen(s);
    double value = 0.0;
    // Reads the longest number at the start and ignores the rest, so "1.5abc" gives 1.5. The
    // decimal point is '.' in every locale.
    auto [ptr, ec] = std::from_chars(s, end, value, std::chars_format::general);
    // On a range error from_chars leaves value untouched but sets ptr behind the number, so the
    // result has to be chosen here; "1e999" gives infinity.
    if (ec == std::errc::result_out_of_range) {
        // Overflow gives infinity, underflow zero, as the C library's reader does.
        const bool negative = *s == '-';
        const char *e = s;
        while (e < ptr && *e != 'e' && *e != 'E')
            ++e;
        const bool tiny = e < ptr && e + 1 < ptr && e[1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        return negative ? -value : value;
    }
    // A text that does not start with a number gives 0.
    return ec == std::errc() ? value : 0.0;
}

// Reads white space, an optional sign, an optional "0x" and then hexadecimal digits up to the
// first other character. Null or a text without digits gives 0.
uint32_t StringBuffer::hexToInt(const char *text) {
    if (!text)
        return 0;
    const char *s = text;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
        hexDigitValue(static_cast<unsigned char>(s[2])) >= 0)
        s += 2;
    uint64_t value = 0;
    // Held at UINT32_MAX after each digit, so the 64-bit product cannot overflow however many
    // digits follow: "1FFFFFFFF" gives 0xFFFFFFFF.
    for (int d; (d = hexDigitValue(static_cast<unsigned char>(*s))) >= 0; ++s)
        value = std::min<uint64_t>(value * 16 + static_cast<uint64_t>(d), UINT32_MAX);
    const uint32_t v = static_cast<uint32_t>(value);
    // The minus sign is applied modulo 2^32: "-10" is 0 - 16, which gives 0xFFFFFFF0.
    return negative ? 0u - v : v;
}

bool StringBuffer::appendHexSpaced(const unsigned char *bytes, int count) {
    check();
    if (!bytes || count < 1)
        return true;
    static const char digits[] = "0123456789ABCDEF";
    // An upper bound, formed in 64 bits: three characters per byte plus the line feeds. For 16
    // bytes it is 49, while 32 digits, 8 blanks and 1 line feed make 41.
    const int64_t needed = static_cast<int64_t>(count) * 3 + count / 16;
    // Tested before anything is written, so on false the text is unchanged.
    if (needed > kMaxText - m_dataSize)
        return false;
    StringBuffer out(static_cast<int>(needed) + 1);
    for (int i = 0; i < count; ++i) {
        out.appendChar(digits[bytes[i] >> 4]);
        out.appendChar(digits[bytes[i] & 15]);
        // A blank follows every second byte and a line feed every sixteenth: 01 02 03 becomes
        // "0102 03". A full line ends in a blank and then the line feed.
        if (i % 2 == 1)
            out.appendChar(' ');
        if (i % 16 == 15)
            out.appendChar('\n');
    }
    return appendSb(out);
}

void StringBuffer::stripDirectory() {
    check();
    // Searches backwards for the last separator of either kind: "C:\a/b.txt" becomes "b.txt", and
    // "dir/" becomes empty. Without a separator the text stays as it is.
    for (int i = m_dataSize - 1; i >= 0; --i) {
        if (m_data[i] == '/' || m_data[i] == '\\') {
            removeChunk(0, i + 1);
            return;
        }
    }
}

// ---- Files

bool StringBuffer::loadFromFile(XString &path, LogBase &log) {
    check();
    return loadFromFileUtf8Path(path.getUtf8(), log);
}

// The file's bytes are read in behind the text already held. An open failure is logged by the
// file-system layer, so nothing is added here.
bool StringBuffer::loadFromFileUtf8Path(const char *pathUtf8, LogBase &log) {
    platform::File file;
    if (!openForReading(file, pathUtf8, log))
        return false;
    uint64_t size = 0;
    if (!file.getSize(size)) {
        logOsError(log);
        log.logData("filename", pathUtf8);
        log.logError("Failed to get file size");
        return false;
    }
    // An empty file returns false without a log entry, and the text is unchanged.
    if (size == 0)
        return false;
    // The size is compared in 64 bits before it is cut to an int for expectNumBytes. The 4 is
    // spare room behind the file's bytes.
    if (size > static_cast<uint64_t>(kMaxText - m_dataSize - 4) ||
        !expectNumBytes(static_cast<int>(size) + 4)) {
        log.logError("File is too large to load into memory");
        log.logData("filename", pathUtf8);
        log.logData("filesize", std::to_string(size).c_str());
        return false;
    }
    // Reads straight into the block. m_dataSize is raised only after a full read, so the failure
    // paths still have the old length and only need setTerminator to close the text there again.
    const int64_t got = file.read(m_data + m_dataSize, size);
    if (got < 0) {
        setTerminator();
        logOsError(log);
        log.logData("filename", pathUtf8);
        log.logError("Failed to read data from file");
        return false;
    }
    // Fewer bytes than the reported size counts as a failure, so a partly read file is not added
    // to the text.
    if (static_cast<uint64_t>(got) < size) {
        setTerminator();
        log.logData("filesize", std::to_string(size).c_str());
        log.logData("bytes_received", std::to_string(got).c_str());
        log.logData("filename", pathUtf8);
        log.logError("Failed to read the entire file");
        return false;
    }
    m_dataSize += static_cast<int>(size);
    setTerminator();

    // Viewed as unsigned because a plain char may be negative and would then not equal 0xFF or
    // 0xFE.
    const unsigned char *b = reinterpret_cast<const unsigned char *>(m_data);
    // FF FE marks little-endian UTF-16 and FE FF big-endian; either is converted, so the text ends
    // up as UTF-8.
    if (m_dataSize >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        // The converter reads the mark and leaves it out of the UTF-8 text.
        DataBuffer utf8;
        EncodingConvert().EncConvert(b[0] == 0xFF ? kUtf16 : kUtf16Be, kUtf8, m_data,
                                     static_cast<uint32_t>(m_dataSize), utf8);
        if (!takeBytes(utf8)) {
            log.logError("File is too large to load into memory");
            log.logData("filename", pathUtf8);
        }
    } else if (m_dataSize > 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        // The UTF-8 mark is cut off so that the text begins with its first character.
        removeChunk(0, 3);
    }
    return true;
}

bool StringBuffer::loadFromFileAnsi(const char *pathAnsi, LogBase &log) {
    check();
    XString path;
    path.setFromAnsi(pathAnsi);
    return loadFromFile(path, log);
}

StringBuffer *StringBuffer::createFromFileX(XString &path, LogBase &log) {
    const std::string cleaned = cleanedPath(path.getUtf8());
    uint64_t size = 0;
    {
        // This first open only finds the size for the block below. The inner scope ends it before
        // loadFromFileUtf8Path opens the file again and takes the size anew.
        platform::File file;
        if (!openForReading(file, cleaned.c_str(), log))
            return nullptr;
        if (!file.getSize(size)) {
            logOsError(log);
            log.logData("filename", cleaned.c_str());
            log.logError("Failed to get file size");
            return nullptr;
        }
    }
    // 204 is the 200 spare bytes of the new string plus the 4 that loading asks for, so neither
    // sum can pass the limit.
    if (size > static_cast<uint64_t>(kMaxText - 204)) {
        log.logError("File is too large to load into memory");
        log.logData("filename", cleaned.c_str());
        log.logData("filesize", std::to_string(size).c_str());
        return nullptr;
    }
    auto *sb = new StringBuffer(static_cast<int>(size) + 200);
    if (!sb->loadFromFileUtf8Path(cleaned.c_str(), log)) {
        delete sb;
        return nullptr;
    }
    return sb;
}

StringBuffer *StringBuffer::createFromFileUtf8(const char *pathUtf8, LogBase &log) {
    XString path;
    path.setFromUtf8(pathUtf8);
    return createFromFileX(path, log);
}

bool StringBuffer::saveToFileUtf8(const char *pathUtf8, LogBase &log) const {
    check();
    if (!pathUtf8 || !*pathUtf8) {
        log.logError("No filename provided.");
        return false;
    }
    // Passes exactly m_dataSize bytes, so the terminating zero is not part of the file and zero
    // bytes inside the text are.
    if (platform::writeWholeFile(pathUtf8, m_data, static_cast<uint64_t>(m_dataSize)))
        return true;
    // The system's error text is fetched before the first log call, which might itself change the
    // last error.
    StringBuffer err;
    err.appendLastWindowsError();
    log.logError("Failed to write file");
    log.logData("filename", pathUtf8);
    log.logData("osErrorInfo", err.getString());
    return false;
}

bool StringBuffer::saveToFileAnsi(const char *pathAnsi, LogBase &log) const {
    check();
    std::string path;
    // The helper has already logged why it failed.
    if (!ansiPathToUtf8(pathAnsi, path, log))
        return false;
    return saveToFileUtf8(path.c_str(), log);
}

// ---- Code pages

bool StringBuffer::convertEncoding(int fromCodePage, int toCodePage) {
    check();
    // An empty text succeeds for any pair of code pages, even one the converter does not know.
    if (m_dataSize == 0)
        return true;
    DataBuffer out;
    const bool ok = EncodingConvert().EncConvert(fromCodePage, toCodePage, m_data,
                                                 static_cast<uint32_t>(m_dataSize), out);
    // A failed conversion that wrote nothing either dropped every character or has a code
    // page without a conversion; in the second case the text stays rather than being lost.
    if (!ok && out.getSize() == 0 &&
        !conversionExists(fromCodePage, toCodePage, m_data, static_cast<uint32_t>(m_dataSize)))
        return false;
    // takeBytes comes first on purpose: after a conversion with losses the converted part still
    // replaces the text, and false reports the loss. With the operands swapped, the old text would
    // stay.
    return takeBytes(out) && ok;
}

// The ANSI code page is asked for at each call; the meaning of the result is that of
// convertEncoding.
bool StringBuffer::convertToAnsi(int fromCodePage) {
    return convertEncoding(fromCodePage, platform::getAnsiCodePage());
}

bool StringBuffer::convertFromAnsi(int toCodePage) {
    return convertEncoding(platform::getAnsiCodePage(), toCodePage);
}

bool StringBuffer::convertToOem(int fromCodePage) {
    return convertEncoding(fromCodePage, platform::getOemCodePage());
}

bool StringBuffer::convertFromOem(int toCodePage) {
    return convertEncoding(platform::getOemCodePage(), toCodePage);
}

bool StringBuffer::utf8ToAnsi() {
    return convertEncoding(kUtf8, platform::getAnsiCodePage());
}

void StringBuffer::ansiToUnicode(DataBuffer &out) const {
    check();
    // Cleared first, so that nothing from an earlier use remains even if the conversion fails.
    out.clear();
    EncodingConvert().ansiToCodePage(kUtf16, m_data, static_cast<uint32_t>(m_dataSize), out);
}

void StringBuffer::utf8ToUnicode(DataBuffer &out) const {
    check();
    out.clear();
    EncodingConvert().EncConvert(kUtf8, kUtf16, m_data, static_cast<uint32_t>(m_dataSize), out);
}

// Reads the bytes as ANSI text; utf8ToBstr is the counterpart for a string that holds UTF-8.
std::u16string StringBuffer::toBstr() const {
    check();
    DataBuffer utf16;
    ansiToUnicode(utf16);
    return unitsOf(utf16);
}

std::u16string StringBuffer::utf8ToBstr() const {
    check();
    std::u16string out;
    EncodingConvert().utf8ToBstr(*this, out);
    return out;
}

std::u16string StringBuffer::ansiToBstr(const char *text) {
    return StringBuffer(text).toBstr();
}

bool StringBuffer::appendBstr(const std::u16string *text) {
    check();
    if (!text || text->empty())
        return true;
    // The same limit as in unitsToAnsi, which would skip a longer text without a sign; testing it
    // here reports the failure to the caller.
    if (text->size() > static_cast<size_t>(INT_MAX / 2))
        return false;
    return appendUnicodeN(text->data(), static_cast<int>(text->size()));
}

// Does the same as appendBstr, including its check.
bool StringBuffer::appendBstrNoCheck(const std::u16string *text) {
    return appendBstr(text);
}

// A null pointer or a count below 1 leaves ansi empty, so nothing is added to the text.
bool StringBuffer::appendUnicodeN(const char16_t *units, int count) {
    check();
    DataBuffer ansi;
    unitsToAnsi(units, count, ansi);
    return appendDb(ansi);
}

// Returns a zero-terminated block from vtAlloc that belongs to the caller and must be released by
// the matching function. Null or empty input still gives a block, holding just the zero.
char *StringBuffer::unicodeToAnsiAlloc(const char16_t *units, int count) {
    DataBuffer ansi;
    unitsToAnsi(units, count, ansi);
    const uint32_t n = ansi.getSize();
    char *block = static_cast<char *>(vtAlloc(static_cast<size_t>(n) + 1));
    // An empty buffer may have no data pointer, and memcpy must not be given a null one even for 0
    // bytes.
    if (n > 0)
        std::memcpy(block, ansi.getData2(), n);
    block[n] = 0;
    return block;
}

} // namespace vantrel
