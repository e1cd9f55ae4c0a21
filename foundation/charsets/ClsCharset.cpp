/*
 * Converts text between charsets in memory and in files, checks whether bytes fit a charset, and
 * finds or changes the charset of HTML pages. The charset setters resolve names to code pages, and
 * the conversion methods hand these to a local EncodingConvert after configure has given it the
 * error settings. recordInput and recordOutput keep the bytes of a call for the hex and
 * quoted-printable getters while m_saveLast is on. ConvertFileX loads smaller files whole and
 * passes large ones to convertStreamed, which works in pieces and records neither side.
 */
#include "include/foundation/ClsCharset.h"
#include "foundation/charsets/CharsetNaming.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/files/CF.h"
#include "foundation/files/FileSys.h"
#include "foundation/files/MemoryData.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/HtmlHelp.h"
#include "foundation/text/XString.h"
#include "platform/system/CodePages.h"
#include "platform/files/File.h"

#include <algorithm>
#include <string>

namespace vantrel {

namespace {

constexpr int32_t kUtf16Le = 1200;
constexpr int32_t kUtf16Be = 1201;
constexpr int32_t kUtf8 = 65001;
constexpr int32_t kUtf32Le = 65005;
constexpr int32_t kUtf32Be = 65006;
constexpr uint32_t kWholeFileLimit = 10000000;
// The bytes read per pass. The buffer being converted can be longer, as it also holds what the
// previous pass carried over.
constexpr uint32_t kPieceSize = 128000;
const char kNonConvertable[] = "Non-convertable characters may have been dropped or substituted";

// Whether the from-charset name, as stored, names an 8-bit charset that wide input may be
// narrowed for.
bool narrowableName(const StringBuffer &name) {
    // The test is on the name as the caller spelled it, not on the code page, so an alias outside
    // these spellings gives false even when it stands for the same code page.
    return name.beginsWith("iso-2022-") || name.beginsWith("iso-8859-") ||
           name.beginsWith("windows-") || name.equals("utf-8") || name.equals("ascii") ||
           name.equals("us-ascii");
}

// Code pages without a case here append nothing, and ConvertFileX takes the empty buffer to mean
// that no mark is written.
void appendBom(int32_t codePage, DataBuffer &out) {
    static const unsigned char utf8[] = {0xEF, 0xBB, 0xBF};
    static const unsigned char le16[] = {0xFF, 0xFE};
    static const unsigned char be16[] = {0xFE, 0xFF};
    static const unsigned char le32[] = {0xFF, 0xFE, 0x00, 0x00};
    static const unsigned char be32[] = {0x00, 0x00, 0xFE, 0xFF};
    switch (codePage) {
    case kUtf8:
        out.append(utf8, 3);
        break;
    case kUtf16Le:
        out.append(le16, 2);
        break;
    case kUtf16Be:
        out.append(be16, 2);
        break;
    case kUtf32Le:
        out.append(le32, 4);
        break;
    case kUtf32Be:
        out.append(be32, 4);
        break;
    default:
        break;
    }
}

// Code pages whose decoding depends on a shift state carried from earlier bytes.
bool isStatefulPage(int32_t codePage) {
    return codePage == 65000 || (codePage >= 50220 && codePage <= 50229);
}

// The length of the longest prefix of the piece that ends on a character boundary of the code
// page, so that the rest can be carried into the next piece. `last` says the piece ends the
// input, which is then taken whole.
uint32_t completePrefix(int32_t codePage, const unsigned char *p, uint32_t n, bool last) {
    // At the end of the input there is no next piece to carry into, so even a cut character goes
    // to the converter.
    if (last || n == 0)
        return n;
    if (codePage == kUtf8) {
        // Back up over continuation bytes to the lead byte of the last sequence.
        uint32_t i = n;
        int cont = 0;
        // A UTF-8 sequence has at most three continuation bytes. A run of four is malformed, and
        // the piece is then taken whole rather than carried along.
        while (i > 0 && cont < 4 && (p[i - 1] & 0xC0) == 0x80) {
            --i;
            ++cont;
        }
        if (i == 0 || cont >= 4)
            return n;
        const unsigned char lead = p[i - 1];
        // The number of continuation bytes the lead byte calls for; 0 for ASCII.
        const int need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        // With a piece ending in E2 82, cont is 1 and i is n - 1; the lead E2 needs 2, so the cut
        // falls at n - 2 and both bytes are carried. Had AC followed, cont would be 2 and the
        // piece would be taken whole.
        return need > cont ? i - 1 : n;
    }
    if (codePage == kUtf16Le || codePage == kUtf16Be) {
        // An odd last byte is half a unit and is left for the next piece.
        uint32_t m = n & ~1u;
        if (m >= 2) {
            const unsigned unit =
                codePage == kUtf16Le ? (p[m - 2] | (p[m - 1] << 8)) : ((p[m - 2] << 8) | p[m - 1]);
            // A high surrogate at the end waits for its low half. Converted apart, the two would
            // be lone surrogates instead of one character.
            if (unit >= 0xD800 && unit <= 0xDBFF)
                m -= 2;
        }
        return m;
    }
    if (codePage == kUtf32Le || codePage == kUtf32Be)
        return n & ~3u;
    uint32_t i = n;
    if (isStatefulPage(codePage)) {
        // Lines end in the initial shift state: cut after the last LF.
        while (i > 0 && p[i - 1] != '\n')
            --i;
        // Without an LF the piece is taken whole, so that the carried rest cannot grow with every
        // pass.
        return i > 0 ? i : n;
    }
    if (EncodingConvert::isMultiByteTablePage(codePage)) {
        // Bytes below 0x30 are never part of a multi-byte character in these pages.
        while (i > 0 && p[i - 1] >= 0x30)
            --i;
        // A piece ending in 20 83 41 is cut after the 20. The 83 41 may already be a whole
        // character, but it loses nothing by starting the next piece. With no byte below 0x30 the
        // piece is taken whole.
        return i > 0 ? i : n;
    }
    return n;
}

// Appends one code point as one to four bytes; U+20AC becomes E2 82 AC. The range is not checked
// here: decodeNumericReferences replaces surrogates and values above U+10FFFF before it calls.
void appendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Every character outside ASCII of the UTF-16 text as a decimal reference, so that the
// 8-bit named-reference decoder cannot lose it.
std::string toAsciiWithReferences(const std::u16string &units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as
            // "&#128512;". The extra step of i skips the low half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A surrogate without its partner is no character, so it goes out as U+FFFD,
            // "&#65533;".
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else {
            out += "&#";
            out += std::to_string(cp);
            out += ';';
        }
    }
    return out;
}

// The UTF-8 text with its decimal and hexadecimal references decoded into UTF-8. A reference
// takes all its digits and a following ';' when there is one; one to 0, to a surrogate or
// above U+10FFFF becomes U+FFFD; "&#" without digits stays.
std::string decodeNumericReferences(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // The length test asks for one more byte after "&#", which keeps the read of text[j] below
        // in range. A "&#" at the very end is copied as plain text.
        if (text[i] != '&' || i + 2 >= text.size() || text[i + 1] != '#') {
            out += text[i++];
            continue;
        }
        size_t j = i + 2;
        const bool hex = text[j] == 'x' || text[j] == 'X';
        if (hex)
            ++j;
        const size_t digitsAt = j;
        uint64_t value = 0;
        while (j < text.size()) {
            const auto c = static_cast<unsigned char>(text[j]);
            const int d = hex ? hexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
            if (d < 0)
                break;
            // Once the value passes the limit it stops growing while its digits are still
            // consumed. A reference with a very long number therefore cannot overflow and wrap
            // round to a valid character; it stays too large and becomes U+FFFD.
            if (value <= 0x10FFFF)
                value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d);
            ++j;
        }
        // Only the '&' is copied here. What follows it, such as "#x", then passes through the loop
        // as ordinary text.
        if (j == digitsAt) {
            out += text[i++];
            continue;
        }
        if (j < text.size() && text[j] == ';')
            ++j;
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            value = 0xFFFD;
        appendUtf8(out, static_cast<uint32_t>(value));
        i = j;
    }
    return out;
}

void setXFromSb(XString &out, const StringBuffer &sb) {
    out.setFromUtf8N(sb.getString(), sb.getSize());
}

} // namespace

ClsCharset::ClsCharset() {
    m_toCharset.setString("utf-8");
    m_fromCharset.setString("utf-8");
}

ClsCharset::~ClsCharset() = default;

void ClsCharset::get_FromCharsetX(XString &out) {
    checkObject();
    setXFromSb(out, m_fromCharset);
}

// An unknown name changes nothing and raises no error. Name and code page are stored together
// because both are read later: ConvertData tests the name to decide on narrowing, while the
// converter gets the number.
void ClsCharset::put_FromCharsetX(XString &name) {
    checkObject();
    const int32_t cp = CharsetNaming::charsetToCodePage(name.getUtf8());
    if (cp == 0)
        return;
    m_fromCharset.setString(name.getUtf8());
    m_fromCodePage = cp;
}

void ClsCharset::get_ToCharsetX(XString &out) {
    checkObject();
    setXFromSb(out, m_toCharset);
}

// Follows the same rule as the from charset. The number drives the conversions and the byte order
// mark, while the stored name is what convertHtmlBytes passes on.
void ClsCharset::put_ToCharsetX(XString &name) {
    checkObject();
    const int32_t cp = CharsetNaming::charsetToCodePage(name.getUtf8());
    if (cp == 0)
        return;
    m_toCharset.setString(name.getUtf8());
    m_toCodePage = cp;
}

// Only the code page is kept for this setting, so the name read back is the canonical one and may
// differ from the spelling that was set. It is empty when no alternate is set or the page has no
// name.
void ClsCharset::get_AltToCharsetX(XString &out) {
    checkObject();
    out.clear();
    if (m_altCodePage == 0)
        return;
    const char *name = CharsetNaming::canonicalName(static_cast<uint32_t>(m_altCodePage));
    if (name)
        out.setFromUtf8(name);
}

// An unknown name is ignored, so once an alternate is set this setter can replace it but not
// remove it.
void ClsCharset::put_AltToCharsetX(XString &name) {
    checkObject();
    const int32_t cp = CharsetNaming::charsetToCodePage(name.getUtf8());
    if (cp != 0)
        m_altCodePage = cp;
}

int32_t ClsCharset::get_ErrorAction() {
    checkObject();
    return m_errorAction;
}

void ClsCharset::put_ErrorAction(int32_t action) {
    checkObject();
    m_errorAction = action;
}

bool ClsCharset::get_SaveLast() {
    checkObject();
    return m_saveLast;
}

void ClsCharset::put_SaveLast(bool on) {
    checkObject();
    m_saveLast = on;
}

void ClsCharset::get_LastInputAsHexX(XString &out) {
    checkObject();
    StringBuffer sb;
    sb.appendHexSpaced(m_lastInput.getData2(), static_cast<int>(m_lastInput.getSize()));
    setXFromSb(out, sb);
}

void ClsCharset::get_LastOutputAsHexX(XString &out) {
    checkObject();
    StringBuffer sb;
    sb.appendHexSpaced(m_lastOutput.getData2(), static_cast<int>(m_lastOutput.getSize()));
    setXFromSb(out, sb);
}

void ClsCharset::get_LastInputAsQPX(XString &out) {
    checkObject();
    ContentCoding cc;
    // The very long line limit keeps the encoder from breaking the recorded bytes into short
    // lines.
    cc.setLineLength(9999999);
    StringBuffer sb;
    cc.encodeQuotedPrintable(m_lastInput.getData2(), m_lastInput.getSize(), sb);
    setXFromSb(out, sb);
}

void ClsCharset::get_LastOutputAsQPX(XString &out) {
    checkObject();
    ContentCoding cc;
    cc.setLineLength(9999999);
    StringBuffer sb;
    cc.encodeQuotedPrintable(m_lastOutput.getData2(), m_lastOutput.getSize(), sb);
    setXFromSb(out, sb);
}

void ClsCharset::get_VersionX(XString &out) {
    checkObject();
    out.setFromUtf8("10.0.1");
}

void ClsCharset::put_DefaultBytes(const DataBuffer &bytes) {
    checkObject();
    m_errorBytes.clear();
    m_errorBytes.append(bytes);
}

// Stores the substitute text as bytes of the charset named here, which is independent of the to
// charset. The text passes through UTF-16LE, whose length is given in bytes, hence the doubling.
// This converter is not configured, so the object's error settings play no part in the step.
void ClsCharset::put_DefaultStringX(XString &text, XString &charset) {
    checkObject();
    m_errorBytes.clear();
    const int32_t cp = CharsetNaming::charsetToCodePage(charset.getUtf8());
    const std::u16string units = text.toBstr();
    EncodingConvert conv;
    conv.EncConvert(kUtf16Le, cp, units.data(), static_cast<uint32_t>(units.size() * 2),
                    m_errorBytes);
}

// Clears both buffers even when saving is off, so that the bytes of an earlier call do not linger.
// It has to run before recordOutput, which only appends.
void ClsCharset::recordInput(const void *data, uint32_t size) {
    m_lastOutput.clear();
    m_lastInput.clear();
    if (m_saveLast && data && size > 0)
        m_lastInput.append(data, size);
}

void ClsCharset::recordOutput(const DataBuffer &out) {
    if (m_saveLast)
        m_lastOutput.append(out);
}

// Has to be called on each new converter before its first conversion; otherwise the caller's error
// action, alternate code page and substitute bytes would not take part.
void ClsCharset::configure(EncodingConvert &conv) const {
    conv.setErrorAction(m_errorAction);
    conv.setAltCodePage(m_altCodePage);
    conv.setErrorBytes(m_errorBytes.getData2(), m_errorBytes.getSize());
}

// Estimates the output room for n input bytes, in 64 bits because doubling a large n would
// overflow 32. It returns 0 for charset pairs it gives no estimate for.
uint64_t ClsCharset::convertDataRoom(uint32_t n) const {
    // The converter asks for this much room before it writes its last piece.
    constexpr uint64_t kHeadroom = 256;
    // One unit of two bytes is allowed for each input byte: 1000 bytes give 2256 with the
    // headroom.
    if (m_toCodePage == kUtf16Le || m_toCodePage == kUtf16Be)
        return 2 * static_cast<uint64_t>(n) + kHeadroom;
    // A UTF-16 unit needs at most three UTF-8 bytes, as a surrogate pair makes four from two
    // units. For 1000 bytes that is 500 * 3 + 256 = 1756.
    if ((m_fromCodePage == kUtf16Le || m_fromCodePage == kUtf16Be) && m_toCodePage == kUtf8)
        return static_cast<uint64_t>(n) / 2 * 3 + kHeadroom;
    return 0;
}

bool ClsCharset::ConvertData(const DataBuffer &in, DataBuffer &out) {
    checkObject();
    FacadeContext ctx(*this, "ConvertData");
    LogBase &log = getLog();

    // The input is read where it lies (the converter copies it first only when it lies in
    // the output); a copy is made only to narrow it.
    DataBuffer narrowed;
    const DataBuffer *source = &in;
    // Wide text handed over under an 8-bit charset name is brought down to one byte per character
    // first. The caller's buffer stays as it is, since the narrowing works on the copy.
    if (narrowableName(m_fromCharset) && in.allOddBytesZero()) {
        narrowed.append(in);
        narrowed.dropOddBytes();
        source = &narrowed;
    }

    // Records what the converter will read, which is the narrowed copy when one was made. This
    // must come before the conversion, because out may share its memory with the input.
    recordInput(source->getData2(), source->getSize());
    EncodingConvert conv;
    configure(conv);
    const bool ok =
        conv.EncConvert(m_fromCodePage, m_toCodePage, source->getData2(), source->getSize(), out);
    recordOutput(out);
    // A false result means that characters did not convert cleanly. The output is still recorded
    // and left with the caller.
    if (!ok) {
        log.logData("from_charset", m_fromCharset.getString());
        log.logData("to_charset", m_toCharset.getString());
        log.logError(kNonConvertable);
    }
    return ok;
}

// Returns false when a path, a read or a write fails. Characters that do not convert are only
// logged: the output file is still written and the result is true, unlike in ConvertData.
bool ClsCharset::ConvertFileX(XString &inPath, XString &outPath) {
    checkObject();
    FacadeContext ctx(*this, "ConvertFile");
    LogBase &log = getLog();
    std::string in, outName;
    if (!CF::xPathToUtf8(inPath, in, &log) || !CF::xPathToUtf8(outPath, outName, &log))
        return false;

    bool ok = false;
    // Success is reported through ok rather than the size, so an empty file, with size 0, is not
    // taken for an error.
    const uint32_t size = FileSys::fileSizeUtf8(in.c_str(), &log, &ok);
    if (!ok) {
        log.logError("Failed to get file size.");
        return false;
    }
    // Writing over the input would destroy it. Decided by file identity, so that another
    // spelling of the same path, a symlink or a hard link is refused as well.
    if (platform::isSameFile(in.c_str(), outName.c_str())) {
        log.logError("The output file is the input file");
        log.logData("filename", in.c_str());
        return false;
    }

    // Built before the choice of method, since both the whole-file and the streamed way write it
    // ahead of the text.
    DataBuffer bom;
    appendBom(m_toCodePage, bom);

    if (size >= kWholeFileLimit)
        return convertStreamed(in.c_str(), outName.c_str(), bom);

    DataBuffer data;
    if (!data.loadFileUtf8(in.c_str(), &log)) {
        log.logError("Failed to load input file");
        return false;
    }
    recordInput(data.getData2(), data.getSize());
    EncodingConvert conv;
    configure(conv);
    DataBuffer out;
    if (!conv.EncConvert(m_fromCodePage, m_toCodePage, data.getData2(), data.getSize(), out)) {
        log.logData("from_charset", m_fromCharset.getString());
        log.logData("to_charset", m_toCharset.getString());
        log.logData("filename", in.c_str());
        log.logError(kNonConvertable);
    }
    // The byte order mark is kept in a buffer of its own, so the recorded output does not include
    // it.
    recordOutput(out);
    const bool written =
        bom.getSize() > 0
            ? FileSys::writeFile2Utf8(outName.c_str(), bom.getData2(), bom.getSize(),
                                      out.getData2(), out.getSize(), &log)
            : FileSys::writeFileUtf8(outName.c_str(), out.getData2(), out.getSize(), &log);
    if (!written) {
        log.logError("Failed to write output file");
        return false;
    }
    return true;
}

// Converts a large file in pieces. A character cut by a piece boundary is carried into the
// next piece. The output is written to a temporary file that replaces the target only when
// everything was written, so a failure leaves an existing output file as it was.
bool ClsCharset::convertStreamed(const char *inPath, const char *outPath, const DataBuffer &bom) {
    LogBase &log = getLog();
    log.logError("Streaming file...");
    // Cleared and not filled again: after a streamed conversion the getters for the last input and
    // output show nothing, even with m_saveLast on.
    m_lastInput.clear();
    m_lastOutput.clear();

    MemoryData view;
    if (!view.setDataFromFileUtf8(inPath, &log)) {
        log.logError("Failed to open input file");
        return false;
    }
    bool sizeOk = false;
    const uint32_t size = FileSys::fileSizeUtf8(inPath, &log, &sizeOk);
    if (!sizeOk) {
        log.logError("Failed to get file size.");
        return false;
    }
    platform::FileReplacer writer;
    if (!writer.begin(outPath)) {
        log.logError("Failed to create output file");
        log.logData("filename", outPath);
        return false;
    }
    if (bom.getSize() > 0 && !writer.write(bom.getData2(), bom.getSize())) {
        log.logError("Failed to write output file");
        return false;
    }

    EncodingConvert conv;
    configure(conv);
    DataBuffer piece;
    DataBuffer out;
    bool allConverted = true;
    uint32_t offset = 0;
    while (offset < size) {
        // The final pass takes what is left. A file of 10000000 bytes is read as 78 full pieces,
        // 9984000 bytes, and one of 16000.
        const uint32_t take = std::min(kPieceSize, size - offset);
        const unsigned char *p = view.getData(offset, take);
        if (!p) {
            log.logError("Failed to read complete file");
            return false;
        }
        offset += take;
        // piece may still begin with bytes the previous pass could not use. Appending behind them
        // makes a cut character whole again.
        piece.append(p, take);
        // offset already counts this piece, so last holds on the final pass. completePrefix then
        // takes everything, and nothing is left over when the loop ends.
        const bool last = offset >= size;
        const uint32_t n = completePrefix(m_fromCodePage, piece.getData2(), piece.getSize(), last);
        out.clear();
        // A lossy piece does not stop the run. The flag only leads to the log entries after the
        // commit, and the result stays true, as for smaller files.
        if (!conv.EncConvert(m_fromCodePage, m_toCodePage, piece.getData2(), n, out))
            allConverted = false;
        if (out.getSize() > 0 && !writer.write(out.getData2(), out.getSize())) {
            log.logError("Failed to write output file");
            log.logData("filename", outPath);
            return false;
        }
        // Drops only what was converted. If a full first piece of UTF-8 ends in E2 82, n is
        // 127998, the two bytes move to the front, and the next pass works on up to 128002 bytes.
        piece.removeChunk(0, n);
    }
    if (!writer.commit()) {
        log.logError("Failed to write output file");
        log.logData("filename", outPath);
        return false;
    }
    if (!allConverted) {
        log.logData("from_charset", m_fromCharset.getString());
        log.logData("to_charset", m_toCharset.getString());
        log.logData("filename", inPath);
        log.logError(kNonConvertable);
    }
    return true;
}

// The source is taken as UTF-16LE whatever the from charset is set to; only the to charset and the
// error settings apply.
bool ClsCharset::ConvertFromUnicode(const DataBuffer &utf16, DataBuffer &out) {
    checkObject();
    FacadeContext ctx(*this, "ConvertFromUnicode");
    recordInput(utf16.getData2(), utf16.getSize());
    EncodingConvert conv;
    configure(conv);
    const bool ok = conv.EncConvert(kUtf16Le, m_toCodePage, utf16.getData2(), utf16.getSize(), out);
    recordOutput(out);
    if (!ok)
        getLog().logError(kNonConvertable);
    return ok;
}

bool ClsCharset::ConvertToUnicodeX(const DataBuffer &in, XString &out) {
    checkObject();
    FacadeContext ctx(*this, "ConvertToUnicode");
    recordInput(in.getData2(), in.getSize());
    const unsigned char *p = in.getData2();
    uint32_t n = in.getSize();
    // Skips a leading byte order mark so that it does not become the first character: FF FE 41 00
    // is converted as 41 00. The length is tested before the bytes are read, and the recorded
    // input above still has the mark.
    if (m_fromCodePage == kUtf16Le && n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        p += 2;
        n -= 2;
    }
    EncodingConvert conv;
    configure(conv);
    DataBuffer units;
    const bool ok = conv.EncConvert(m_fromCodePage, kUtf16Le, p, n, units);
    // The recorded output is the UTF-16LE bytes, taken before they become the string.
    recordOutput(units);
    if (!ok)
        getLog().logError(kNonConvertable);
    // The length counts units, hence half the byte size. The string is set even when ok is false,
    // so the caller gets whatever could be converted.
    out.setFromUnicode2(reinterpret_cast<const char16_t *>(units.getData2()),
                        static_cast<int>(units.getSize() / 2));
    return ok;
}

bool ClsCharset::VerifyDataX(XString &charset, const DataBuffer &bytes) {
    checkObject();
    FacadeContext ctx(*this, "VerifyData");
    return verify(charset.getUtf8(), bytes);
}

// Shared by the two public verify methods, which have already set up the log context. The check is
// a trial conversion to UTF-16LE whose output is thrown away: the bytes conform when it succeeds.
bool ClsCharset::verify(const char *charset, const DataBuffer &bytes) {
    LogBase &log = getLog();
    m_lastInput.clear();
    if (m_saveLast)
        m_lastInput.append(bytes);
    if (!CharsetNaming::isKnownCharset(charset)) {
        log.logError("Invalid charset name");
        log.logData("charset", charset);
        return false;
    }
    EncodingConvert conv;
    configure(conv);
    DataBuffer discard;
    if (!conv.convertFromName(charset, kUtf16Le, bytes.getData2(), bytes.getSize(), discard)) {
        log.logError("Data does not conform to charset");
        log.logData("charset", charset);
        return false;
    }
    return true;
}

bool ClsCharset::VerifyFileX(XString &charset, XString &path) {
    checkObject();
    FacadeContext ctx(*this, "VerifyFile");
    LogBase &log = getLog();
    const std::string name = charset.getUtf8();
    // Tested here as well as in verify, so that a wrong name is reported without reading the file.
    if (!CharsetNaming::isKnownCharset(name.c_str())) {
        log.logError("Invalid charset name");
        log.logData("charset", name.c_str());
        return false;
    }
    std::string file;
    DataBuffer data;
    if (!CF::xPathToUtf8(path, file, &log) || !data.loadFileUtf8(file.c_str(), &log))
        return false;
    return verify(name.c_str(), data);
}

bool ClsCharset::ConvertHtml(const DataBuffer &in, DataBuffer &out) {
    checkObject();
    FacadeContext ctx(*this, "ConvertHtml");
    convertHtmlBytes(in, out);
    return true;
}

// Works on a copy, because the charset conversion changes the buffer it is given. out is cleared
// only after the input has been copied and converted, so in and out may be the same buffer.
void ClsCharset::convertHtmlBytes(const DataBuffer &in, DataBuffer &out) {
    DataBuffer html;
    html.append(in);
    // Here the narrowing depends on the bytes alone; ConvertData also asks for a suitable from
    // charset name.
    if (html.allOddBytesZero())
        html.dropOddBytes();
    recordInput(html.getData2(), html.getSize());
    StringBuffer found;
    HtmlHelp::convertHtmlCharset(html, m_toCharset.getString(), m_fromCharset.getString(), found);
    out.clear();
    out.append(html);
    recordOutput(out);
}

bool ClsCharset::ConvertHtmlFileX(XString &inPath, XString &outPath) {
    checkObject();
    FacadeContext ctx(*this, "ConvertHtmlFile");
    LogBase &log = getLog();
    std::string inName, outName;
    if (!CF::xPathToUtf8(inPath, inName, &log) || !CF::xPathToUtf8(outPath, outName, &log))
        return false;
    DataBuffer in;
    if (!in.loadFileUtf8(inName.c_str(), &log)) {
        log.logError("Failed to load input file");
        return false;
    }
    // An empty page is refused before anything is written, so an existing output file stays as it
    // is.
    if (in.getSize() == 0) {
        log.logError("HTML file is empty.");
        log.logData("html_file", inName.c_str());
        return false;
    }
    DataBuffer out;
    convertHtmlBytes(in, out);
    // Unlike ConvertFileX, this method does not compare the two paths. The whole input is already
    // in memory when the write begins.
    if (!FileSys::writeFileUtf8(outName.c_str(), out.getData2(), out.getSize(), &log)) {
        log.logData("filename", outName.c_str());
        log.logError("Failed to write output file");
        return false;
    }
    return true;
}

bool ClsCharset::GetHtmlCharsetX(const DataBuffer &html, XString &out) {
    checkObject();
    FacadeContext ctx(*this, "GetHtmlCharset");
    return htmlCharset(html, out);
}

bool ClsCharset::GetHtmlFileCharsetX(XString &path, XString &out) {
    checkObject();
    FacadeContext ctx(*this, "GetHtmlFileCharset");
    // Cleared first, so that a path or read failure leaves an empty name rather than an old one.
    out.clear();
    std::string file;
    if (!CF::xPathToUtf8(path, file, &getLog()))
        return false;
    DataBuffer html;
    if (!html.loadFileUtf8(file.c_str(), &getLog())) {
        getLog().logError("Failed to read HTML file");
        return false;
    }
    return htmlCharset(html, out);
}

bool ClsCharset::htmlCharset(const DataBuffer &html, XString &out) {
    out.clear();
    DataBuffer copy;
    copy.append(html);
    // Zero bytes, as in a UTF-16 page, would end the text for functions that stop at a terminator.
    // Turning them into blanks on a copy keeps the whole page searchable and the caller's bytes
    // unchanged.
    copy.replaceChar(0, ' ');
    StringBuffer text;
    text.appendN(copy.getData2(), static_cast<int>(copy.getSize()));
    StringBuffer name;
    HtmlHelp::getCharset(text, name);
    setXFromSb(out, name);
    // False means that no charset was found, and out is then empty.
    return name.getSize() > 0;
}

// Decodes in three stages: the text is made pure ASCII, named references are decoded to 8-bit
// characters, and numeric references are decoded last, in UTF-8. Both a literal U+00E9 and
// "&eacute;" end as C3 A9: the first travels as "&#233;" until the last stage, the second becomes
// the byte E9 and is converted from code page 1252.
bool ClsCharset::HtmlEntityDecodeX(XString &text, XString &out) {
    checkObject();
    FacadeContext ctx(*this, "HtmlEntityDecode");
    StringBuffer sb;
    sb.setString(toAsciiWithReferences(text.toBstr()).c_str());
    sb.decodeHtmlEntities();
    EncodingConvert conv;
    DataBuffer utf8;
    // This has to come before the numeric references are decoded. Afterwards the text would hold
    // UTF-8 sequences, and reading those as code page 1252 would garble them.
    conv.EncConvert(1252, kUtf8, sb.getString(), static_cast<uint32_t>(sb.getSize()), utf8);
    const std::string decoded = decodeNumericReferences(
        std::string(reinterpret_cast<const char *>(utf8.getData2()), utf8.getSize()));
    out.clear();
    return out.setFromUtf8N(decoded.data(), static_cast<int>(decoded.size()));
}

bool ClsCharset::ReadFileX(XString &path, DataBuffer &out) {
    checkObject();
    FacadeContext ctx(*this, "ReadFile");
    if (FileSys::readFileX(path, out, &getLog()))
        return true;
    getLog().logError("Failed to read file");
    return false;
}

bool ClsCharset::WriteFileX(XString &path, const DataBuffer &bytes) {
    checkObject();
    FacadeContext ctx(*this, "WriteFile");
    return FileSys::writeFileX(path, bytes.getData2(), bytes.getSize(), &getLog());
}

// Trims a copy, so the caller's string is not changed. The result is 0 when the name is not known.
int32_t ClsCharset::CharsetToCodePageX(XString &name) {
    checkObject();
    StringBuffer sb;
    sb.setString(name.getUtf8());
    sb.trimWhitespace();
    return CharsetNaming::charsetToCodePage(sb.getString());
}

bool ClsCharset::CodePageToCharsetX(int32_t codePage, XString &out) {
    checkObject();
    out.clear();
    StringBuffer sb;
    // Negative numbers are turned away before the cast, which would make 4294967295 of -1. out was
    // cleared above, so it is empty whenever the result is false.
    if (codePage < 0 || !CharsetNaming::codePageToCharset(static_cast<uint32_t>(codePage), sb))
        return false;
    setXFromSb(out, sb);
    return true;
}

} // namespace vantrel
