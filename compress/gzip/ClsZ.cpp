/*
 * Compresses and uncompresses LZW data between files, memory buffers and strings. Each compressing
 * or uncompressing method wraps its input as a DataSource and its destination as an Output, then
 * passes both to compress or uncompress, which call the codec and log a failure. File destinations
 * are prepared first and committed only after the codec succeeds, so a failed run does not replace
 * an existing file. String methods add a charset conversion before compressing or after
 * uncompressing. CodecFacadeHelp supplies the file and text steps.
 */
#include "include/compress/ClsZ.h"

#include "compress/codecs/LzwCodec.h"
#include "compress/gzip/CodecFacadeHelp.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/files/FileDataSource.h"
#include "foundation/log/LogBase.h"
#include "foundation/streams/MemoryDataSource.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "foundation/streams/ReplacingOutputFile.h"
#include "foundation/text/XString.h"

#include <memory>

namespace vantrel {

namespace {

void wrap(MemoryDataSource &source, const DataBuffer &in) {
    source.initializeMemSource(in.getData2(), in.getSize());
}

} // namespace

ClsZ::ClsZ() = default;

ClsZ::~ClsZ() = default;

// The codec reports success as 0, which is turned into true here. Committing a file output is left
// to the caller, so a false result must keep it from doing so.
bool ClsZ::compress(DataSource &source, Output &output) {
    if (lzwCompress(source, output, true) == 0)
        return true;
    getLog().logError("Failed to compress the data");
    return false;
}

// Any nonzero codec result is logged as invalid data, whatever its cause. Output produced before
// the failure is not taken back here.
bool ClsZ::uncompress(DataSource &source, Output &output) {
    if (lzwUncompress(source, output, true) == 0)
        return true;
    getLog().logError("Invalid compressed data");
    return false;
}

// Opens the input before preparing the output, so a missing input file ends the call before the
// destination is touched. `compressing` picks the direction; the other steps are the same for
// both.
bool ClsZ::fileToFile(XString &inPath, XString &outPath, bool compressing) {
    LogBase &log = getLog();
    std::unique_ptr<FileDataSource> source(CodecFacadeHelp::openInput(inPath, log));
    if (!source)
        return false;
    ReplacingOutputFile out;
    if (!CodecFacadeHelp::beginOutput(out, outPath, log))
        return false;
    // Returning here skips the commit, and without it the output file does not appear.
    if (!(compressing ? compress(*source, out) : uncompress(*source, out)))
        return false;
    return out.commit(&log);
}

bool ClsZ::CompressFile(XString &inPath, XString &outPath) {
    checkObject();
    FacadeContext ctx(*this, "CompressFile");
    return fileToFile(inPath, outPath, true);
}

bool ClsZ::UncompressFile(XString &inPath, XString &outPath) {
    checkObject();
    FacadeContext ctx(*this, "UncompressFile");
    return fileToFile(inPath, outPath, false);
}

bool ClsZ::CompressFileToMem(XString &inPath, DataBuffer &out) {
    checkObject();
    FacadeContext ctx(*this, "CompressFileToMem");
    // The unique_ptr takes over the source that openInput returns, so it is released on each way
    // out of the method.
    std::unique_ptr<FileDataSource> source(CodecFacadeHelp::openInput(inPath, getLog()));
    if (!source)
        return false;
    OutputDataBuffer output(&out);
    return compress(*source, output);
}

bool ClsZ::UncompressFileToMem(XString &inPath, DataBuffer &out) {
    checkObject();
    FacadeContext ctx(*this, "UncompressFileToMem");
    std::unique_ptr<FileDataSource> source(CodecFacadeHelp::openInput(inPath, getLog()));
    if (!source)
        return false;
    OutputDataBuffer output(&out);
    return uncompress(*source, output);
}

bool ClsZ::CompressMemToFile(const DataBuffer &in, XString &outPath) {
    checkObject();
    FacadeContext ctx(*this, "CompressMemToFile");
    ReplacingOutputFile out;
    if (!CodecFacadeHelp::beginOutput(out, outPath, getLog()))
        return false;
    MemoryDataSource source;
    wrap(source, in);
    // The && matters: commit must not run after a failed compress, or an incomplete file would
    // take the place of the old one.
    return compress(source, out) && out.commit(&getLog());
}

bool ClsZ::UncompressMemToFile(const DataBuffer &in, XString &outPath) {
    checkObject();
    FacadeContext ctx(*this, "UncompressMemToFile");
    ReplacingOutputFile out;
    if (!CodecFacadeHelp::beginOutput(out, outPath, getLog()))
        return false;
    MemoryDataSource source;
    wrap(source, in);
    return uncompress(source, out) && out.commit(&getLog());
}

bool ClsZ::CompressMemory(const DataBuffer &in, DataBuffer &out) {
    checkObject();
    FacadeContext ctx(*this, "CompressMemory");
    MemoryDataSource source;
    wrap(source, in);
    OutputDataBuffer output(&out);
    return compress(source, output);
}

bool ClsZ::UncompressMemory(const DataBuffer &in, DataBuffer &out) {
    checkObject();
    FacadeContext ctx(*this, "UncompressMemory");
    MemoryDataSource source;
    wrap(source, in);
    OutputDataBuffer output(&out);
    return uncompress(source, output);
}

// The text is compressed as bytes of the named charset, with a byte-order mark in front for UTF-8,
// UTF-16LE and UTF-16BE. An unknown name is not an error here and means the ANSI code page.
bool ClsZ::CompressString(XString &text, XString &charset, DataBuffer &out) {
    checkObject();
    FacadeContext ctx(*this, "CompressString");
    DataBuffer bytes;
    CodecFacadeHelp::textToBytes(text, charset, bytes);
    MemoryDataSource source;
    wrap(source, bytes);
    OutputDataBuffer output(&out);
    return compress(source, output);
}

bool ClsZ::CompressStringToFile(XString &text, XString &charset, XString &outPath) {
    checkObject();
    FacadeContext ctx(*this, "CompressStringToFile");
    // Prepared before the text is converted, so an unusable path ends the call before that work is
    // done.
    ReplacingOutputFile out;
    if (!CodecFacadeHelp::beginOutput(out, outPath, getLog()))
        return false;
    DataBuffer bytes;
    CodecFacadeHelp::textToBytes(text, charset, bytes);
    MemoryDataSource source;
    wrap(source, bytes);
    return compress(source, out) && out.commit(&getLog());
}

bool ClsZ::UncompressString(const DataBuffer &in, XString &charset, XString &out) {
    checkObject();
    FacadeContext ctx(*this, "UncompressString");
    // Refused up front, as appendText relies on a known charset and decompressing first would be
    // wasted work.
    if (!CodecFacadeHelp::knownCharset(charset, getLog()))
        return false;
    MemoryDataSource source;
    wrap(source, in);
    DataBuffer bytes;
    OutputDataBuffer output(&bytes);
    // Decodes fully into `bytes` before converting, so invalid compressed data leaves `out` as it
    // was. On success the text is added after what `out` already holds.
    return uncompress(source, output) && CodecFacadeHelp::appendText(bytes, charset, out, getLog());
}

bool ClsZ::UncompressFileToString(XString &inPath, XString &charset, XString &out) {
    checkObject();
    FacadeContext ctx(*this, "UncompressFileToString");
    if (!CodecFacadeHelp::knownCharset(charset, getLog()))
        return false;
    std::unique_ptr<FileDataSource> source(CodecFacadeHelp::openInput(inPath, getLog()));
    if (!source)
        return false;
    DataBuffer bytes;
    OutputDataBuffer output(&bytes);
    return uncompress(*source, output) &&
           CodecFacadeHelp::appendText(bytes, charset, out, getLog());
}

// No LZW is involved: the bytes go to the file as they are. ReadFile likewise returns a file's raw
// bytes.
bool ClsZ::WriteFile(XString &path, const DataBuffer &data) {
    checkObject();
    FacadeContext ctx(*this, "WriteFile");
    return CodecFacadeHelp::writeFile(path, data, getLog());
}

bool ClsZ::ReadFile(XString &path, DataBuffer &out) {
    checkObject();
    FacadeContext ctx(*this, "ReadFile");
    return CodecFacadeHelp::readFile(path, out, getLog());
}

} // namespace vantrel
