#pragma once
#include <cstdint>

namespace vantrel {

class DataBuffer;
class FileDataSource;
class LogBase;
class ReplacingOutputFile;
class XString;

// What the Gzip and UnixCompress facades share around their codecs: opening the input file,
// preparing the output file, texts to and from the bytes of a named charset, and whole-file
// reads and writes. Every routine logs why it failed.
class CodecFacadeHelp {
public:
    // The input file opened for reading, or null.
    static FileDataSource *openInput(XString &path, LogBase &log);
    // Prepares the output file, which appears only when committed (an existing file is replaced
    // then).
    static bool beginOutput(ReplacingOutputFile &out, XString &path, LogBase &log);

    // The text in the charset, after the byte-order mark of UTF-8, UTF-16LE or UTF-16BE; a name
    // that names no charset means the ANSI code page. Replaces `out`.
    static void textToBytes(XString &text, XString &charset, DataBuffer &out);
    // Whether the name names a charset; logs the name when it does not.
    static bool knownCharset(XString &charset, LogBase &log);
    // Decodes the bytes from the charset (known: see knownCharset) and appends the text, without
    // a leading byte-order mark.
    static bool appendText(const DataBuffer &bytes, XString &charset, XString &out, LogBase &log);

    static bool readFile(XString &path, DataBuffer &out, LogBase &log);
    static bool writeFile(XString &path, const DataBuffer &data, LogBase &log);
};

} // namespace vantrel
