/*
 * Wraps a native zip entry so that callers work with String, ByteArray and DateTime while the
 * native object does the zip work. A typical call fetches the native pointer, converts its
 * arguments through VtMarshal, runs the native method, then converts what that method wrote into a
 * local buffer. Where a native result is checked, failure comes back as false or an empty value,
 * and the log getters are the place to look for detail. The members share m_entry, so what a
 * setter changes and what a getter reads belong to the same native entry.
 */
#include <Vantrel/ZipEntry.h>

#include "binding/runtime/NativeAccess.h"
#include "binding/runtime/VtMarshal.h"
#include "compress/zip/ZipDn.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "platform/time/SysTime.h"

#include <stdexcept>

// An entry made with the parameterless constructor has no native entry: every member then
// gives the neutral value.
#define ENTRY_OR(neutral)                                                                          \
    vantrel::ZipEntryDn *dn = m_entry.get();                                                       \
    if (dn == nullptr)                                                                             \
    return neutral

namespace Vantrel {

namespace {

String fromX(vantrel::XString &x) {
    return VtMarshal::XToString(&x);
}

// For results that arrive in a narrow StringBuffer; those delivered as an XString go through fromX
// instead.
String fromAnsi(const vantrel::StringBuffer &sb) {
    return VtMarshal::AnsiToString(sb.getString());
}

} // namespace

ZipEntry::ZipEntry() = default;

// A null pointer leaves the wrapper in the same state as the parameterless constructor does.
ZipEntry::ZipEntry(vantrel::ZipEntryDn *native) : m_entry(native) {}

ZipEntry::~ZipEntry() = default;

String ZipEntry::get_Comment() {
    ENTRY_OR(String());
    vantrel::XString out;
    dn->get_Comment(out);
    return fromX(out);
}

void ZipEntry::put_Comment(const String &comment) {
    // The empty argument makes the macro end in a plain return, as a void member needs, so a set
    // without a native entry is silently dropped.
    ENTRY_OR();
    vantrel::XString x = VtMarshal::ToX(comment);
    dn->put_Comment(x);
}

// Zero is also the answer when there is no native entry, so it does not prove by itself that the
// entry is empty.
uint32_t ZipEntry::get_CompressedLength() {
    ENTRY_OR(0);
    return dn->get_CompressedLength();
}

uint32_t ZipEntry::get_UncompressedLength() {
    ENTRY_OR(0);
    return dn->get_UncompressedLength();
}

int32_t ZipEntry::get_CompressionLevel() {
    ENTRY_OR(0);
    return dn->get_CompressionLevel();
}

void ZipEntry::put_CompressionLevel(int32_t level) {
    ENTRY_OR();
    dn->put_CompressionLevel(level);
}

int32_t ZipEntry::get_CompressionMethod() {
    ENTRY_OR(0);
    return dn->get_CompressionMethod();
}

void ZipEntry::put_CompressionMethod(int32_t method) {
    ENTRY_OR();
    dn->put_CompressionMethod(method);
}

int32_t ZipEntry::get_EntryID() {
    ENTRY_OR(0);
    return dn->get_EntryID();
}

int32_t ZipEntry::get_EntryType() {
    ENTRY_OR(0);
    return dn->get_EntryType();
}

// Works in whole seconds: a native time of 10:20:30.456 is returned as 10:20:30.000. A default
// DateTime stands for three cases: no native entry, a native call that returns false, and a date
// that cannot be converted.
DateTime ZipEntry::get_FileDateTime() {
    ENTRY_OR(DateTime());
    vantrel::platform::SystemTime st;
    if (!dn->get_FileDateTime(st))
        return DateTime();
    st.wMilliseconds = 0;
    // The conversion can throw for fields outside the DateTime range; without the catch, merely
    // reading this property could throw.
    try {
        return VtMarshal::SystemTimeToDateTime(st);
    } catch (const std::out_of_range &) {
        return DateTime();
    }
}

void ZipEntry::put_FileDateTime(const DateTime &time) {
    ENTRY_OR();
    vantrel::platform::SystemTime st;
    VtMarshal::DateTimeToSystemTime(time, st);
    // Dropping the fraction matches the getter, so a time set here reads back in whole seconds.
    // The weekday becomes 0 whatever the date is, so it carries no information for the native
    // side.
    st.wMilliseconds = 0;
    st.wDayOfWeek = 0;
    dn->put_FileDateTime(st);
}

String ZipEntry::get_FileName() {
    ENTRY_OR(String());
    vantrel::XString out;
    dn->get_FileName(out);
    return fromX(out);
}

void ZipEntry::put_FileName(const String &name) {
    ENTRY_OR();
    vantrel::XString x = VtMarshal::ToX(name);
    dn->put_FileName(x);
}

bool ZipEntry::get_IsDirectory() {
    ENTRY_OR(false);
    return dn->get_IsDirectory();
}

// The native call runs only if filling db succeeds, because && stops at the first false; the
// caller sees the same false for either failure.
bool ZipEntry::AppendData(const ByteArray &data) {
    ENTRY_OR(false);
    vantrel::DataBuffer db;
    return VtMarshal::AppendToDb(data, db) && dn->AppendData(db);
}

bool ZipEntry::ReplaceData(const ByteArray &data) {
    ENTRY_OR(false);
    vantrel::DataBuffer db;
    return VtMarshal::AppendToDb(data, db) && dn->ReplaceData(db);
}

ByteArray ZipEntry::Copy() {
    ENTRY_OR(ByteArray());
    vantrel::DataBuffer out;
    // On failure, anything already written to out is dropped, so the caller never gets partial
    // data.
    if (!dn->Copy(out))
        return ByteArray();
    return VtMarshal::DbToByteArray(out);
}

String ZipEntry::CopyToBase64() {
    ENTRY_OR(String());
    vantrel::StringBuffer out;
    if (!dn->CopyToBase64(out))
        return String();
    return fromAnsi(out);
}

String ZipEntry::CopyToHex() {
    ENTRY_OR(String());
    vantrel::StringBuffer out;
    if (!dn->CopyToHex(out))
        return String();
    return fromAnsi(out);
}

// If PathToX cannot convert dir, the native Extract is not called at all.
bool ZipEntry::Extract(const String &dir) {
    ENTRY_OR(false);
    vantrel::XString x;
    return VtMarshal::PathToX(dir, x) && dn->Extract(x);
}

bool ZipEntry::ExtractInto(const String &dir) {
    ENTRY_OR(false);
    vantrel::XString x;
    return VtMarshal::PathToX(dir, x) && dn->ExtractInto(x);
}

ByteArray ZipEntry::Inflate() {
    ENTRY_OR(ByteArray());
    vantrel::DataBuffer out;
    if (!dn->Inflate(out))
        return ByteArray();
    return VtMarshal::DbToByteArray(out);
}

String ZipEntry::InflateToString(bool crlf) {
    ENTRY_OR(String());
    vantrel::StringBuffer out;
    if (!dn->InflateToStringAnsi(crlf, out))
        return String();
    return fromAnsi(out);
}

String ZipEntry::InflateToString2() {
    ENTRY_OR(String());
    vantrel::StringBuffer out;
    if (!dn->InflateToStringAnsi2(out))
        return String();
    return fromAnsi(out);
}

// The charset is passed by name and the text comes back as an XString, hence fromX here where the
// other two variants use fromAnsi.
String ZipEntry::InflateToString3(const String &charset) {
    ENTRY_OR(String());
    vantrel::XString name = VtMarshal::ToX(charset);
    vantrel::XString out;
    if (!dn->InflateToUnicode(name, out))
        return String();
    return fromX(out);
}

// The caller owns the returned wrapper, which is separate from this one; this one keeps its own
// entry. The result can be null, so a loop over entries must test it before use.
std::unique_ptr<ZipEntry> ZipEntry::NextEntry() {
    ENTRY_OR(nullptr);
    return adoptResult<ZipEntry>(dn->NextEntry());
}

String ZipEntry::get_LastErrorText() {
    ENTRY_OR(String());
    vantrel::XString out;
    dn->GetLogText(out, true);
    return fromX(out);
}

String ZipEntry::get_LastErrorXml() {
    ENTRY_OR(String());
    vantrel::XString out;
    dn->GetLogXml(out, true);
    return fromX(out);
}

String ZipEntry::get_LastErrorHtml() {
    ENTRY_OR(String());
    vantrel::XString out;
    dn->GetLogHtml(out, true);
    return fromX(out);
}

// What gets written is the XML form of the log, not the plain text of get_LastErrorText.
bool ZipEntry::SaveLastError(const String &path) {
    ENTRY_OR(false);
    vantrel::XString x;
    return VtMarshal::PathToX(path, x) && dn->SaveXmlLog(x);
}

// Leaves m_entry untouched, so the other members go on working after the call.
void ZipEntry::Dispose() {}

} // namespace Vantrel

#undef ENTRY_OR
