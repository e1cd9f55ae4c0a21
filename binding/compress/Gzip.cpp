/*
 * Passes gzip work on to the native object in m_gz and converts arguments and results on the way.
 * Text travels as XString and bytes as DataBuffer, except in UncompressMemory, which decodes
 * through a ByteArraySink. File paths go through PathToX, which can refuse them; the native method
 * then isn't called. Failure shows as false or an empty array, and the LastError members read the
 * native object's log.
 */
#include <Vantrel/Gzip.h>

#include "binding/compress/ByteArraySink.h"
#include "binding/runtime/LastError.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsGzip.h"
#include "platform/time/SysTime.h"

#include <stdexcept>

namespace Vantrel {

Gzip::Gzip() : m_gz(new vantrel::ClsGzip()) {}

Gzip::Gzip(vantrel::ClsGzip *native) : m_gz(native) {}

Gzip::~Gzip() = default;

String Gzip::get_Filename() {
    vantrel::XString out;
    m_gz->get_Filename(out);
    return VtMarshal::XToString(&out);
}

void Gzip::put_Filename(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    m_gz->put_Filename(x);
}

String Gzip::get_Comment() {
    vantrel::XString out;
    m_gz->get_Comment(out);
    return VtMarshal::XToString(&out);
}

void Gzip::put_Comment(const String &comment) {
    vantrel::XString x = VtMarshal::ToX(comment);
    m_gz->put_Comment(x);
}

ByteArray Gzip::get_ExtraData() {
    vantrel::DataBuffer out;
    m_gz->get_ExtraData(out);
    return VtMarshal::DbToByteArray(out);
}

void Gzip::put_ExtraData(const ByteArray &data) {
    vantrel::DataBuffer db;
    VtMarshal::AppendToDb(data, db);
    m_gz->put_ExtraData(db);
}

DateTime Gzip::get_LastMod() {
    vantrel::platform::SystemTime st;
    // Without a stored time the result is a default DateTime, not an error.
    if (!m_gz->get_LastMod(st))
        return DateTime();
    // The stored time may lie outside what DateTime can hold; the conversion then throws
    // out_of_range, which is turned into the same default value as no time at all.
    try {
        return VtMarshal::SystemTimeToDateTime(st);
    } catch (const std::out_of_range &) {
        return DateTime();
    }
}

void Gzip::put_LastMod(const DateTime &time) {
    vantrel::platform::SystemTime st;
    VtMarshal::DateTimeToSystemTime(time, st);
    m_gz->put_LastMod(st);
}

bool Gzip::CompressFile(const String &inPath, const String &outPath) {
    vantrel::XString in;
    vantrel::XString out;
    // The && chain fixes the order: both paths are converted before the native call, and the first
    // refusal ends it with false, so no output is started for a bad path.
    return VtMarshal::PathToX(inPath, in) && VtMarshal::PathToX(outPath, out) &&
           m_gz->CompressFile(in, out);
}

bool Gzip::CompressFile2(const String &inPath, const String &storedName, const String &outPath) {
    vantrel::XString in;
    // The stored name is plain text for the native call, not a path to open here, so it goes
    // through ToX and can't be refused as the two paths can.
    vantrel::XString name = VtMarshal::ToX(storedName);
    vantrel::XString out;
    return VtMarshal::PathToX(inPath, in) && VtMarshal::PathToX(outPath, out) &&
           m_gz->CompressFile2(in, name, out);
}

bool Gzip::UncompressFile(const String &inPath, const String &outPath) {
    vantrel::XString in;
    vantrel::XString out;
    return VtMarshal::PathToX(inPath, in) && VtMarshal::PathToX(outPath, out) &&
           m_gz->UncompressFile(in, out);
}

ByteArray Gzip::CompressFileToMem(const String &inPath) {
    vantrel::XString in;
    vantrel::DataBuffer out;
    // Whatever the native call left in out before failing is dropped with the buffer; the caller
    // gets a fresh empty array.
    if (!VtMarshal::PathToX(inPath, in) || !m_gz->CompressFileToMem(in, out))
        return ByteArray();
    return VtMarshal::DbToByteArray(out);
}

ByteArray Gzip::UncompressFileToMem(const String &inPath) {
    vantrel::XString in;
    vantrel::DataBuffer out;
    if (!VtMarshal::PathToX(inPath, in) || !m_gz->UncompressFileToMem(in, out))
        return ByteArray();
    return VtMarshal::DbToByteArray(out);
}

bool Gzip::CompressMemToFile(const ByteArray &data, const String &outPath) {
    vantrel::DataBuffer in;
    vantrel::XString out;
    // The data is loaded into the buffer before the path is looked at; a failure of either step
    // ends the call before the native method runs.
    return VtMarshal::AppendToDb(data, in) && VtMarshal::PathToX(outPath, out) &&
           m_gz->CompressMemToFile(in, out);
}

bool Gzip::UncompressMemToFile(const ByteArray &data, const String &outPath) {
    vantrel::DataBuffer in;
    vantrel::XString out;
    return VtMarshal::AppendToDb(data, in) && VtMarshal::PathToX(outPath, out) &&
           m_gz->UncompressMemToFile(in, out);
}

ByteArray Gzip::CompressMemory(const ByteArray &data) {
    vantrel::DataBuffer in;
    vantrel::DataBuffer out;
    if (!VtMarshal::AppendToDb(data, in) || !m_gz->CompressMemory(in, out))
        return ByteArray();
    return VtMarshal::DbToByteArray(out);
}

ByteArray Gzip::UncompressMemory(const ByteArray &data) {
    // The data is read where it is and the result decoded straight into the returned array.
    ByteArray out;
    // The sink keeps a reference to out, so out must be declared first and outlive it.
    ByteArraySink sink(out);
    // A failed decode may already have put bytes into out, so a new empty array is returned
    // instead of the partial one.
    if (!m_gz->UncompressMemory(data.data(), data.size(), sink))
        return ByteArray();
    // Needed before returning, because the sink grows the array ahead of the data: 1000 bytes
    // followed by 100 leave an array of 1500, which this cuts to 1100.
    sink.finish();
    return out;
}

String Gzip::get_LastErrorText() {
    return lastErrorText(*m_gz);
}

String Gzip::get_LastErrorXml() {
    return lastErrorXml(*m_gz);
}

String Gzip::get_LastErrorHtml() {
    return lastErrorHtml(*m_gz);
}

bool Gzip::SaveLastError(const String &path) {
    return saveLastError(*m_gz, path);
}

// Does nothing, so the object remains usable after the call.
void Gzip::Dispose() {}

} // namespace Vantrel
