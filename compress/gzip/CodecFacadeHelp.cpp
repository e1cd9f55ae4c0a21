/*
 * Carries out the file and text steps around the gzip and LZW codecs. Paths are first converted to
 * UTF-8, and a failed conversion ends the call before any file is touched. Text goes out through
 * textToBytes and comes back through appendText, which strips the byte-order mark; knownCharset
 * has to be asked before appendText. The routines share no state.
 */
#include "compress/gzip/CodecFacadeHelp.h"

#include "foundation/charsets/Charset.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/files/CF.h"
#include "foundation/files/FileDataSource.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/streams/ReplacingOutputFile.h"
#include "foundation/text/XString.h"

#include <climits>
#include <string>

namespace vantrel {

namespace {

constexpr int32_t kUtf8CodePage = 65001;

} // namespace

// The caller owns the returned source and has to delete it.
FileDataSource *CodecFacadeHelp::openInput(XString &path, LogBase &log) {
    std::string file;
    if (!CF::xPathToUtf8(path, file, &log))
        return nullptr;
    return FileDataSource::openFileUtf8(file.c_str(), &log);
}

bool CodecFacadeHelp::beginOutput(ReplacingOutputFile &out, XString &path, LogBase &log) {
    std::string file;
    if (!CF::xPathToUtf8(path, file, &log))
        return false;
    return out.begin(file.c_str(), true, &log);
}

void CodecFacadeHelp::textToBytes(XString &text, XString &charset, DataBuffer &out) {
    Charset cs;
    cs.setByName(charset.getUtf8());
    // A character the charset lacks is replaced by the converter; the bytes are still the text.
    text.getConvertedWithPreamble(cs, out);
}

bool CodecFacadeHelp::knownCharset(XString &charset, LogBase &log) {
    Charset cs;
    cs.setByName(charset.getUtf8());
    // Code page 0 is the sign that setByName did not recognize the name.
    if (cs.getCodePage() != 0)
        return true;
    log.logError("Unrecognized charset");
    log.logData("charset", charset.getUtf8());
    return false;
}

bool CodecFacadeHelp::appendText(const DataBuffer &bytes, XString &charset, XString &out,
                                 LogBase &log) {
    Charset cs;
    cs.setByName(charset.getUtf8());
    EncodingConvert conv;
    DataBuffer utf8;
    // A false result only says that some characters did not convert; they are dropped.
    conv.EncConvert(cs.getCodePage(), kUtf8CodePage, bytes.getData2(), bytes.getSize(), utf8);
    // appendUtf8N takes its length as an int, so a larger size would not survive the cast below.
    if (utf8.getSize() > static_cast<uint32_t>(INT_MAX)) {
        log.logError("The text is too large");
        return false;
    }
    // The byte-order mark that textToBytes writes is not part of the text.
    const unsigned char *p = utf8.getData2();
    uint32_t n = utf8.getSize();
    // U+FEFF is EF BB BF in UTF-8, so one test after conversion serves UTF-16 input too. EF BB BF
    // 41 goes from 4 bytes to 1 and appends "A"; a mark alone leaves nothing to append and
    // succeeds.
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        p += 3;
        n -= 3;
    }
    if (n == 0)
        return true;
    if (!out.appendUtf8N(reinterpret_cast<const char *>(p), static_cast<int>(n))) {
        log.logError("The text is too large");
        return false;
    }
    return true;
}

bool CodecFacadeHelp::readFile(XString &path, DataBuffer &out, LogBase &log) {
    std::string file;
    if (!CF::xPathToUtf8(path, file, &log) || !out.loadFileUtf8(file.c_str(), &log)) {
        log.logError("Failed to read file");
        return false;
    }
    return true;
}

bool CodecFacadeHelp::writeFile(XString &path, const DataBuffer &data, LogBase &log) {
    std::string file;
    if (!CF::xPathToUtf8(path, file, &log))
        return false;
    return FileSys::writeFileUtf8(file.c_str(), data.getData2(), data.getSize(), &log);
}

} // namespace vantrel
