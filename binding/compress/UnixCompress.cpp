/*
 * Gives callers the native ClsZ operations between files and memory in each combination,
 * converting arguments before the call and results after it. Paths must pass PathToX and input
 * bytes must fit into a DataBuffer before the native method runs. A failure at any step gives
 * false or an empty array, and the LastError members read the log of the same native object.
 */
#include <Vantrel/UnixCompress.h>

#include "binding/runtime/LastError.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsZ.h"

namespace Vantrel {

UnixCompress::UnixCompress() : m_z(new vantrel::ClsZ()) {}

UnixCompress::UnixCompress(vantrel::ClsZ *native) : m_z(native) {}

UnixCompress::~UnixCompress() = default;

bool UnixCompress::CompressFile(const String &inPath, const String &outPath) {
    vantrel::XString in;
    vantrel::XString out;
    // Evaluated left to right: a refused input or output path gives false before the native method
    // can touch a file.
    return VtMarshal::PathToX(inPath, in) && VtMarshal::PathToX(outPath, out) &&
           m_z->CompressFile(in, out);
}

bool UnixCompress::UncompressFile(const String &inPath, const String &outPath) {
    vantrel::XString in;
    vantrel::XString out;
    return VtMarshal::PathToX(inPath, in) && VtMarshal::PathToX(outPath, out) &&
           m_z->UncompressFile(in, out);
}

ByteArray UnixCompress::CompressFileToMem(const String &inPath) {
    vantrel::XString in;
    vantrel::DataBuffer out;
    // Both failures end alike, with an empty array; output written to the buffer before a failure
    // is discarded.
    if (!VtMarshal::PathToX(inPath, in) || !m_z->CompressFileToMem(in, out))
        return ByteArray();
    return VtMarshal::DbToByteArray(out);
}

ByteArray UnixCompress::UncompressFileToMem(const String &inPath) {
    vantrel::XString in;
    vantrel::DataBuffer out;
    if (!VtMarshal::PathToX(inPath, in) || !m_z->UncompressFileToMem(in, out))
        return ByteArray();
    return VtMarshal::DbToByteArray(out);
}

bool UnixCompress::CompressMemToFile(const ByteArray &data, const String &outPath) {
    vantrel::DataBuffer in;
    vantrel::XString out;
    // Here the input is memory, so only the output path can be refused; the bytes are buffered
    // before it is checked.
    return VtMarshal::AppendToDb(data, in) && VtMarshal::PathToX(outPath, out) &&
           m_z->CompressMemToFile(in, out);
}

bool UnixCompress::UncompressMemToFile(const ByteArray &data, const String &outPath) {
    vantrel::DataBuffer in;
    vantrel::XString out;
    return VtMarshal::AppendToDb(data, in) && VtMarshal::PathToX(outPath, out) &&
           m_z->UncompressMemToFile(in, out);
}

ByteArray UnixCompress::CompressMemory(const ByteArray &data) {
    vantrel::DataBuffer in;
    vantrel::DataBuffer out;
    // No path is involved, so the call fails only when the input can't be buffered or the native
    // method reports failure.
    if (!VtMarshal::AppendToDb(data, in) || !m_z->CompressMemory(in, out))
        return ByteArray();
    return VtMarshal::DbToByteArray(out);
}

// Goes through two DataBuffers, unlike Gzip's method of the same name, so input and result each
// exist a second time while the call runs.
ByteArray UnixCompress::UncompressMemory(const ByteArray &data) {
    vantrel::DataBuffer in;
    vantrel::DataBuffer out;
    if (!VtMarshal::AppendToDb(data, in) || !m_z->UncompressMemory(in, out))
        return ByteArray();
    return VtMarshal::DbToByteArray(out);
}

String UnixCompress::get_LastErrorText() {
    // The log belongs to the native object, so it is read through a helper that Gzip uses in the
    // same way.
    return lastErrorText(*m_z);
}

String UnixCompress::get_LastErrorXml() {
    return lastErrorXml(*m_z);
}

String UnixCompress::get_LastErrorHtml() {
    return lastErrorHtml(*m_z);
}

bool UnixCompress::SaveLastError(const String &path) {
    return saveLastError(*m_z, path);
}

// Releases nothing; the native object stays in place and later calls still work.
void UnixCompress::Dispose() {}

} // namespace Vantrel
