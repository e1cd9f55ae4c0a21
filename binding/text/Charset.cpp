/*
 * Converts and checks character sets of byte arrays, strings, HTML and files by forwarding to one
 * native converter. A call turns its arguments into native texts or buffers, runs the converter
 * and copies the result back into a public type. The settings live in the native object, so the
 * put methods and the conversions work on the same state. Text arguments mostly cross through ToX,
 * which means that a text too long to cross reaches the converter as an empty one.
 */
#include <Vantrel/Charset.h>

#include "binding/runtime/LastError.h"
#include "binding/runtime/TextFile.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/foundation/ClsCharset.h"

namespace Vantrel {

namespace {

// A string argument as an XString; a text too long for one becomes empty.
vantrel::DataBuffer toDb(const ByteArray &data) {
    // An array longer than a buffer holds gives an empty buffer, because the append then leaves it
    // unchanged.
    vantrel::DataBuffer db;
    VtMarshal::AppendToDb(data, db);
    return db;
}

} // namespace

Charset::Charset() : m_cs(new vantrel::ClsCharset()) {}

// A copy starts with a converter of its own in its initial state; the settings of the source are
// not carried over.
Charset::Charset(const Charset &) : m_cs(new vantrel::ClsCharset()) {}

// Assignment leaves the target's converter and settings as they are, in line with the copy
// constructor, which takes nothing from its source either.
Charset &Charset::operator=(const Charset &) {
    return *this;
}

Charset::~Charset() = default;

String Charset::get_FromCharset() {
    vantrel::XString out;
    m_cs->get_FromCharsetX(out);
    return VtMarshal::XToString(&out);
}

void Charset::put_FromCharset(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    m_cs->put_FromCharsetX(x);
}

String Charset::get_ToCharset() {
    vantrel::XString out;
    m_cs->get_ToCharsetX(out);
    return VtMarshal::XToString(&out);
}

void Charset::put_ToCharset(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    m_cs->put_ToCharsetX(x);
}

String Charset::get_AltToCharset() {
    vantrel::XString out;
    m_cs->get_AltToCharsetX(out);
    return VtMarshal::XToString(&out);
}

void Charset::put_AltToCharset(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    m_cs->put_AltToCharsetX(x);
}

int32_t Charset::get_ErrorAction() {
    return m_cs->get_ErrorAction();
}

void Charset::put_ErrorAction(int32_t action) {
    m_cs->put_ErrorAction(action);
}

bool Charset::get_SaveLast() {
    return m_cs->get_SaveLast();
}

void Charset::put_SaveLast(bool on) {
    m_cs->put_SaveLast(on);
}

String Charset::get_LastInputAsHex() {
    vantrel::XString out;
    m_cs->get_LastInputAsHexX(out);
    return VtMarshal::XToString(&out);
}

String Charset::get_LastOutputAsHex() {
    vantrel::XString out;
    m_cs->get_LastOutputAsHexX(out);
    return VtMarshal::XToString(&out);
}

String Charset::get_LastInputAsQP() {
    vantrel::XString out;
    m_cs->get_LastInputAsQPX(out);
    return VtMarshal::XToString(&out);
}

String Charset::get_LastOutputAsQP() {
    vantrel::XString out;
    m_cs->get_LastOutputAsQPX(out);
    return VtMarshal::XToString(&out);
}

String Charset::get_Version() {
    vantrel::XString out;
    m_cs->get_VersionX(out);
    return VtMarshal::XToString(&out);
}

void Charset::SetErrorBytes(const ByteArray &bytes) {
    // The bytes are copied into a temporary buffer that lasts until the end of this statement.
    m_cs->put_DefaultBytes(toDb(bytes));
}

void Charset::SetErrorString(const String &text, const String &charset) {
    vantrel::XString xText = VtMarshal::ToX(text);
    vantrel::XString xCharset = VtMarshal::ToX(charset);
    m_cs->put_DefaultStringX(xText, xCharset);
}

ByteArray Charset::ConvertData(const ByteArray &data) {
    // The input is read where it lies; the output is written into the result where its size
    // follows from the input's, else it is converted apart and copied.
    vantrel::DataBuffer in;
    // The size test keeps the cast from cutting the length: an array of 4 GiB would otherwise be
    // passed on with a length of 0 and one of 4 GiB + 5 with a length of 5. Such an array leaves
    // the input empty.
    if (data.size() <= UINT32_MAX)
        in.borrowData(data.data(), static_cast<uint32_t>(data.size()));
    const uint64_t room = m_cs->convertDataRoom(in.getSize());
    ByteArray result;
    // A room of 0 or one beyond 32 bits leaves the result empty, and the converter then writes
    // into a block that belongs to the output buffer.
    if (room > 0 && room <= UINT32_MAX)
        result.resize(room);
    vantrel::DataBuffer out;
    if (!result.empty()) {
        out.borrowData(result.data(), static_cast<uint32_t>(result.size()));
        // The buffer was lent the whole array, so its size now equals the room. Setting it to 0
        // makes the converter write from the front instead of behind the filler bytes.
        out.setDataSize(0);
    }
    if (!m_cs->ConvertData(in, out))
        return ByteArray();
    // A different address means the output lies in a block of the buffer's own, either because no
    // room was made or because it outgrew the room, and has to be copied. Otherwise the bytes are
    // already in the result, which is only cut to length: a room of 200 with 120 bytes written
    // shrinks to 120. Empty output needs no copy wherever it lies.
    if (out.getSize() > 0 && out.getData2() != result.data())
        return VtMarshal::DbToByteArray(out);
    result.resize(out.getSize());
    return result;
}

bool Charset::ConvertFile(const String &inPath, const String &outPath) {
    vantrel::XString in = VtMarshal::ToX(inPath);
    vantrel::XString out = VtMarshal::ToX(outPath);
    return m_cs->ConvertFileX(in, out);
}

ByteArray Charset::ConvertFromUnicode(const String &text) {
    vantrel::DataBuffer units;
    // The length is given in bytes, two for each UTF-16 unit: a text of 5 units passes 10 bytes,
    // in the machine's own byte order.
    units.append(text.utf16().data(), static_cast<uint32_t>(text.utf16().size() * 2));
    vantrel::DataBuffer out;
    if (!m_cs->ConvertFromUnicode(units, out))
        return ByteArray();
    return VtMarshal::DbToByteArray(out);
}

String Charset::ConvertToUnicode(const ByteArray &data) {
    vantrel::XString out;
    // What the converter left in the text is returned; if it wrote nothing, the result is the
    // empty string.
    m_cs->ConvertToUnicodeX(toDb(data), out);
    return VtMarshal::XToString(&out);
}

bool Charset::VerifyData(const String &charset, const ByteArray &data) {
    vantrel::XString x = VtMarshal::ToX(charset);
    return m_cs->VerifyDataX(x, toDb(data));
}

bool Charset::VerifyFile(const String &charset, const String &path) {
    vantrel::XString xCharset = VtMarshal::ToX(charset);
    vantrel::XString xPath = VtMarshal::ToX(path);
    return m_cs->VerifyFileX(xCharset, xPath);
}

ByteArray Charset::ConvertHtml(const ByteArray &html) {
    vantrel::DataBuffer out;
    m_cs->ConvertHtml(toDb(html), out);
    return VtMarshal::DbToByteArray(out);
}

bool Charset::ConvertHtmlFile(const String &inPath, const String &outPath) {
    vantrel::XString in = VtMarshal::ToX(inPath);
    vantrel::XString out = VtMarshal::ToX(outPath);
    return m_cs->ConvertHtmlFileX(in, out);
}

String Charset::GetHtmlCharset(const ByteArray &html) {
    vantrel::XString out;
    m_cs->GetHtmlCharsetX(toDb(html), out);
    return VtMarshal::XToString(&out);
}

String Charset::GetHtmlFileCharset(const String &path) {
    vantrel::XString xPath = VtMarshal::ToX(path);
    vantrel::XString out;
    m_cs->GetHtmlFileCharsetX(xPath, out);
    return VtMarshal::XToString(&out);
}

String Charset::HtmlEntityDecode(const String &text) {
    vantrel::XString in = VtMarshal::ToX(text);
    vantrel::XString out;
    m_cs->HtmlEntityDecodeX(in, out);
    return VtMarshal::XToString(&out);
}

ByteArray Charset::ReadFile(const String &path) {
    vantrel::XString xPath = VtMarshal::ToX(path);
    vantrel::DataBuffer out;
    // A failed read and an empty file both come back as an empty array.
    if (!m_cs->ReadFileX(xPath, out))
        return ByteArray();
    return VtMarshal::DbToByteArray(out);
}

bool Charset::WriteFile(const String &path, const ByteArray &data) {
    vantrel::XString xPath = VtMarshal::ToX(path);
    return m_cs->WriteFileX(xPath, toDb(data));
}

String Charset::ReadFileToString(const String &path, const String &charset) {
    // Handed to a shared helper without the converter, so the charset settings of this object play
    // no part; the charset argument alone is passed on. WriteStringToFile works the same way.
    return readFileToString(path, charset);
}

bool Charset::WriteStringToFile(const String &path, const String &text, const String &charset) {
    return writeStringToFile(path, text, charset);
}

int32_t Charset::CharsetToCodePage(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    return m_cs->CharsetToCodePageX(x);
}

String Charset::CodePageToCharset(int32_t codePage) {
    vantrel::XString out;
    // A code page the converter does not accept gives a default String, whatever the output text
    // holds.
    if (!m_cs->CodePageToCharsetX(codePage, out))
        return String();
    return VtMarshal::XToString(&out);
}

String Charset::get_LastErrorText() {
    return lastErrorText(*m_cs);
}

String Charset::get_LastErrorXml() {
    return lastErrorXml(*m_cs);
}

String Charset::get_LastErrorHtml() {
    return lastErrorHtml(*m_cs);
}

bool Charset::SaveLastError(const String &path) {
    return saveLastError(*m_cs, path);
}

// Releases nothing, so the object stays usable after the call.
void Charset::Dispose() {}

} // namespace Vantrel
