#pragma once
#include "foundation/core/ClsBase.h"

namespace vantrel {

class DataBuffer;
class DataSource;
class Output;
class XString;

// The facade of the public UnixCompress class: files, byte arrays and texts to and from the .Z
// form of the classic Unix compress utility, always with the magic 1F 9D and the flags byte
// 0x90. File outputs appear only once complete: a failed operation leaves no output file and an
// existing one as it was. Memory outputs are appended to the caller's buffer.
class ClsZ : public ClsBase {
public:
    ClsZ();
    ~ClsZ() override;

    bool CompressFile(XString &inPath, XString &outPath);
    bool UncompressFile(XString &inPath, XString &outPath);
    bool CompressFileToMem(XString &inPath, DataBuffer &out);
    bool UncompressFileToMem(XString &inPath, DataBuffer &out);
    bool CompressMemToFile(const DataBuffer &in, XString &outPath);
    bool UncompressMemToFile(const DataBuffer &in, XString &outPath);
    bool CompressMemory(const DataBuffer &in, DataBuffer &out);
    bool UncompressMemory(const DataBuffer &in, DataBuffer &out);

    // The text in the charset, after its byte-order mark where it has one (UTF-8, UTF-16LE,
    // UTF-16BE), compressed; a name that names no charset means the ANSI code page.
    bool CompressString(XString &text, XString &charset, DataBuffer &out);
    bool CompressStringToFile(XString &text, XString &charset, XString &outPath);
    // Uncompresses and appends the bytes decoded from the charset to `out` (not cleared). A
    // charset name that names no charset fails.
    bool UncompressString(const DataBuffer &in, XString &charset, XString &out);
    bool UncompressFileToString(XString &inPath, XString &charset, XString &out);

    bool WriteFile(XString &path, const DataBuffer &data);
    bool ReadFile(XString &path, DataBuffer &out);

private:
    // The codec over an opened source and output; logs the codec's failure.
    bool compress(DataSource &source, Output &output);
    bool uncompress(DataSource &source, Output &output);
    // The codec from the input file into the output file.
    bool fileToFile(XString &inPath, XString &outPath, bool compressing);
};

} // namespace vantrel
