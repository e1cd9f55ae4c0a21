/*
 * Reads a text file into a string and writes a string to a file, each through a charset given by
 * name. Reading loads all the bytes, resolves the name to a code page, skips that page's
 * byte-order mark and converts the rest to an encoding the string can be filled from. Writing has
 * the text converted together with its preamble and then saves the bytes. In both directions a
 * name that gives code page 0 falls back to the system's ANSI code page.
 */
#include "include/foundation/ClsFileSys.h"
#include "foundation/charsets/Charset.h"
#include "foundation/charsets/CharsetNaming.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/files/CF.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/XString.h"
#include "platform/system/CodePages.h"

#include <climits>
#include <cstring>

namespace vantrel {

namespace {

constexpr int32_t kUtf16Le = 1200;
constexpr int32_t kUtf16Be = 1201;
constexpr int32_t kUtf8 = 65001;

// The length of the code page's byte-order mark at the start of the bytes, or 0.
uint32_t bomLength(int32_t codePage, const DataBuffer &bytes) {
    const unsigned char *p = bytes.getData2();
    const uint32_t n = bytes.getSize();
    if (codePage == kUtf8 && n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return 3;
    if (codePage == kUtf16Le && n >= 2 && p[0] == 0xFF && p[1] == 0xFE)
        return 2;
    if (codePage == kUtf16Be && n >= 2 && p[0] == 0xFE && p[1] == 0xFF)
        return 2;
    return 0;
}

} // namespace

ClsFileSys::ClsFileSys() = default;

ClsFileSys::~ClsFileSys() = default;

bool ClsFileSys::ReadTextFile(XString &path, XString &charset, XString &out) {
    checkObject();
    FacadeContext ctx(*this, "ReadTextFile");
    LogBase &log = getLog();

    // The arguments are read before `out` is cleared: it may be one of them.
    const std::u16string pathUtf16 = path.toBstr();
    const std::string charsetName = charset.getUtf8();
    out.clear();

    DataBuffer bytes;
    if (!bytes.loadFileUnicode(pathUtf16, &log))
        return false;

    int32_t codePage = CharsetNaming::charsetToCodePage(charsetName.c_str());
    if (codePage == 0)
        codePage = platform::getAnsiCodePage();
    // Only the mark of the chosen code page counts: EF BB BF 41 read as UTF-8 gives skip 3 and
    // size 1, but under another charset all four bytes are converted. The skip never exceeds the
    // size, so the subtraction below cannot wrap.
    const uint32_t skip = bomLength(codePage, bytes);
    const unsigned char *data = bytes.getData2() ? bytes.getData2() + skip : nullptr;
    const uint32_t size = bytes.getSize() - skip;

    EncodingConvert conv;
    DataBuffer decoded;
    // UTF-16LE input is converted to UTF-8 and every other code page to UTF-16LE, so source and
    // target always differ. The choice also decides which setter fills `out` at the end.
    const int32_t target = codePage == kUtf16Le ? kUtf8 : kUtf16Le;
    // A false result only says that some characters did not convert; no output at all for
    // some input means the charset has no conversion.
    if (!conv.EncConvert(codePage, target, data, size, decoded) && size > 0 &&
        decoded.getSize() == 0) {
        log.logError("The charset cannot be converted");
        log.logData("charset", charsetName.c_str());
        log.logDataInt("codePage", codePage);
        return false;
    }
    // The setters take an int, so the size is checked before the cast could make it negative.
    if (decoded.getSize() > static_cast<uint32_t>(INT_MAX - 2)) {
        log.logError("The text is too large");
        return false;
    }
    const int n = static_cast<int>(decoded.getSize());
    if (target == kUtf8)
        return out.setFromUtf8N(reinterpret_cast<const char *>(decoded.getData2()), n);
    // The size is in bytes and the setter counts 16-bit units, hence the halving: 6 bytes are 3
    // units.
    return out.setFromUnicode2(reinterpret_cast<const char16_t *>(decoded.getData2()), n / 2);
}

bool ClsFileSys::WriteTextFile(XString &path, XString &charset, XString &text) {
    std::string pathUtf8;
    // An empty path is refused here because the conversion itself accepts it. The null log means
    // that a bad path shows only in the result.
    if (!CF::xPathToUtf8(path, pathUtf8, nullptr) || pathUtf8.empty())
        return false;
    Charset cs;
    cs.setByName(charset.getUtf8());
    if (cs.getCodePage() == 0)
        cs.setByCodePage(platform::getAnsiCodePage());
    DataBuffer bytes;
    text.getConvertedWithPreamble(cs, bytes);
    return bytes.saveToFileUtf8(pathUtf8.c_str(), nullptr);
}

} // namespace vantrel
