// The Email facade: header fields, the properties kept in fields, the library's own "VTX-"
// fields, RFC 2047 encoded words and the IMAP attachment look-ups.
#include "include/mime/ClsEmail.h"

#include "foundation/charsets/CharsetNaming.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "mime/email/Email2.h"
#include "mime/header/MimeField.h"
#include "platform/time/SysTime.h"
#include "platform/time/TimeZone.h"

#include <cstdio>
#include <string>

namespace vantrel {

namespace {

// out is always overwritten, so an empty buffer gives an empty string and not the caller's old
// text.
void setText(XString &out, const StringBuffer &text) {
    out.setFromUtf8(text.getString());
}

// One encoded word of the bytes: Q or B, the charset name as given.
void encodeWord(bool q, const void *bytes, uint32_t length, const char *charset,
                StringBuffer &out) {
    if (q)
        Email2::encodeWordQ(bytes, length, charset, out);
    else
        Email2::encodeWordB(bytes, length, charset, out);
}

} // namespace

void ClsEmail::AddHeaderFieldX(XString &name, XString &value) {
    AddHeaderField(name.getUtf8(), value.getUtf8());
}

// The caller gets no result: a null or empty name is dropped silently, an invalid one is dropped
// with a log entry. In both cases the e-mail and its charset stay untouched, as the checks come
// first.
void ClsEmail::AddHeaderField(const char *name, const char *value) {
    FacadeContext ctx(*this, "AddHeaderField");
    if (!name || !*name)
        return;
    // A name with ':', a blank, CR, LF or a control byte could start a field of its own.
    if (!MimeField::isValidName(name)) {
        getLog().logError("The header field name holds a character a field name cannot hold");
        getLog().logData("fieldName", name);
        return;
    }
    Email2 &email = *getEmail2();
    // Comes before the field is set, as in put_SubjectX, so that the e-mail's charset is settled
    // by the time the value is stored.
    adoptCharset(email, value);
    email.setHeaderField(name, value);
}

bool ClsEmail::GetHeaderFieldX(XString &name, XString &out) {
    StringBuffer value;
    const bool ok = GetHeaderField(name.getUtf8(), value);
    setText(out, value);
    return ok;
}

// A field that is there but empty counts as missing and gives false. The value is appended to out,
// so text already in it stays in front; GetHeaderFieldX replaces its out instead.
bool ClsEmail::GetHeaderField(const char *name, StringBuffer &out) {
    FacadeContext ctx(*this, "GetHeaderField");
    if (!name) {
        getLog().logError("Field name is missing");
        return false;
    }
    StringBuffer trimmed(name);
    trimmed.trimWhitespace();
    if (trimmed.getSize() == 0) {
        getLog().logError("Field name is missing");
        return false;
    }
    // Read into a buffer of its own, so that the result depends on this field alone and not on
    // what out held before.
    StringBuffer value;
    getEmail2()->getHeaderField(trimmed.getString(), value);
    out.appendSb(value);
    return value.getSize() > 0;
}

void ClsEmail::RemoveHeaderField(const char *name) {
    Email2 &email = *getEmail2();
    // The test ignores case, so "content-type" counts too. This branch only logs and does not
    // return; the call to removeHeaderField below is made for every name.
    if (name && email.isMultipart() && email.getNumParts() > 0 &&
        StringBuffer(name).equalsIgnoreCase("Content-Type")) {
        // Without its type and boundary the parts of a multipart e-mail could not be told apart.
        FacadeContext ctx(*this, "RemoveHeaderField");
        getLog().logInfo("The Content-Type of a multipart e-mail keeps its type and boundary");
    }
    email.removeHeaderField(name);
}

int ClsEmail::NumHeaderFields() {
    return getEmail2()->getNumHeaderFields();
}

// The index goes on unchecked and getHeaderNameAt decides about it. out is set in either case, so
// it never keeps the name from an earlier call in a loop over the fields.
bool ClsEmail::GetHeaderFieldNameX(int index, XString &out) {
    FacadeContext ctx(*this, "GetHeaderFieldName");
    StringBuffer text;
    const bool ok = getEmail2()->getHeaderNameAt(index, text);
    setText(out, text);
    return ok;
}

bool ClsEmail::GetHeaderFieldValueX(int index, XString &out) {
    FacadeContext ctx(*this, "GetHeaderFieldValue");
    StringBuffer text;
    const bool ok = getEmail2()->getHeaderValueAt(index, text);
    setText(out, text);
    return ok;
}

// The result is true in every case, so it does not tell whether the field exists. A blank name or
// a field without a value leaves out as it was. The bytes are appended without clearing out first,
// unlike in GetMbPlainTextBody.
bool ClsEmail::GetMbHeaderFieldX(XString &name, XString &charset, DataBuffer &out) {
    FacadeContext ctx(*this, "GetMbHeaderField2");
    StringBuffer trimmed(name.getUtf8());
    trimmed.trimWhitespace();
    StringBuffer value;
    if (trimmed.getSize() > 0)
        getEmail2()->getHeaderField(trimmed.getString(), value);
    if (value.getSize() == 0)
        return true;
    const char *cs = charset.getAnsi();
    // The value is already UTF-8, so an empty charset name or "utf-8" in any case needs no
    // conversion.
    if (!*cs || StringBuffer(cs).equalsIgnoreCase("utf-8"))
        out.appendSb(value);
    else
        EncodingConvert().convertToName(65001, cs, value.getString(),
                                        static_cast<uint32_t>(value.getSize()), out);
    return true;
}

void ClsEmail::get_RawHeaderX(XString &out) {
    StringBuffer text;
    getEmail2()->getHeaderText(text);
    setText(out, text);
}

void ClsEmail::get_SubjectX(XString &out) {
    StringBuffer text;
    getEmail2()->getSubject(text);
    setText(out, text);
}

void ClsEmail::put_SubjectX(XString &text) {
    Email2 &email = *getEmail2();
    adoptCharset(email, text.getUtf8());
    email.setHeaderField("subject", text.getUtf8());
}

void ClsEmail::get_MailerX(XString &out) {
    StringBuffer text;
    getEmail2()->getXMailer(text);
    setText(out, text);
}

void ClsEmail::put_MailerX(XString &text) {
    StringBuffer trimmed(text.getUtf8());
    trimmed.trimWhitespace();
    getEmail2()->setHeaderField("X-Mailer", trimmed.getString());
}

void ClsEmail::get_UidlX(XString &out) {
    StringBuffer text;
    getEmail2()->getXUidl(text);
    setText(out, text);
}

void ClsEmail::get_EmailDate(platform::SystemTime &out) {
    getEmail2()->getDateTime(out);
}

// A date in January gets the winter offset even when it is read in July. If the conversion fails,
// out holds the UTC time, so it is filled either way.
void ClsEmail::get_LocalDate(platform::SystemTime &out) {
    platform::SystemTime utc;
    getEmail2()->getDateTime(utc);
    // The offset in force at that date, not today's.
    if (!platform::utcToLocalTime(utc, out))
        out = utc;
}

int ClsEmail::get_Size() {
    return getEmail2()->getSize();
}

// Either sign is enough: the library's own field with the value "YES", or a
// Disposition-Notification-To that is not empty.
bool ClsEmail::get_ReturnReceipt() {
    Email2 &email = *getEmail2();
    StringBuffer flag, notify;
    email.getHeaderField("VTX-ReturnReceipt", flag);
    email.getHeaderField("Disposition-Notification-To", notify);
    return flag.equals("YES") || notify.getSize() > 0;
}

// Off removes the field instead of storing another value. Only the library's own field is touched,
// so an e-mail with a Disposition-Notification-To still reads as true afterwards.
void ClsEmail::put_ReturnReceipt(bool on) {
    if (on)
        getEmail2()->setHeaderField("VTX-ReturnReceipt", "YES");
    else
        getEmail2()->removeHeaderField("VTX-ReturnReceipt");
}

void ClsEmail::get_FileDistListX(XString &out) {
    StringBuffer text;
    getEmail2()->getHeaderField("VTX-FileDistList", text);
    setText(out, text);
}

void ClsEmail::put_FileDistListX(XString &text) {
    getEmail2()->setHeaderField("VTX-FileDistList", text.getUtf8());
}

void ClsEmail::GenerateFilenameX(XString &out) {
    StringBuffer text;
    getEmail2()->generateEmlFilename(text);
    setText(out, text);
}

namespace {

// The text converted from UTF-8 to the charset's code page (0 counts as UTF-8) as one word.
void encodeText(bool q, XString &text, XString &charset, StringBuffer &out) {
    const char *name = charset.getAnsi();
    int32_t codePage = CharsetNaming::charsetToCodePage(name);
    if (codePage == 0)
        codePage = 65001;
    DataBuffer bytes;
    const char *utf8 = text.getUtf8();
    // The length counts UTF-8 bytes and not characters: "é" counts as 2.
    const auto length = static_cast<uint32_t>(text.getSizeUtf8());
    if (codePage == 65001)
        bytes.append(utf8, length);
    else
        EncodingConvert().EncConvert(65001, codePage, utf8, length, bytes);
    // The word carries the charset's name as given, and its bytes must be in that charset. For "é"
    // in Q form, windows-1252 gives =?windows-1252?Q?=E9?= and utf-8 gives =?utf-8?Q?=C3=A9?=.
    encodeWord(q, bytes.getData2(), bytes.getSize(), name, out);
}

} // namespace

// The word is built in its own buffer and copied at the end, so out may be the same object as text
// or charset. The inner block ends the log context before out is written.
bool ClsEmail::QEncodeStringX(XString &text, XString &charset, XString &out) {
    StringBuffer word;
    {
        FacadeContext ctx(*this, "QEncodeString");
        encodeText(true, text, charset, word);
    }
    setText(out, word);
    return true;
}

bool ClsEmail::BEncodeStringX(XString &text, XString &charset, XString &out) {
    StringBuffer word;
    {
        FacadeContext ctx(*this, "BEncodeString");
        encodeText(false, text, charset, word);
    }
    setText(out, word);
    return true;
}

// The bytes are taken to be in the named charset already: nothing is converted and the name only
// labels them. The byte E9 with "windows-1252" gives the same word as QEncodeStringX gives for
// "é".
bool ClsEmail::QEncodeBytesX(const DataBuffer &data, XString &charset, XString &out) {
    FacadeContext ctx(*this, "QEncodeBytes");
    StringBuffer word;
    encodeWord(true, data.getData2(), data.getSize(), charset.getAnsi(), word);
    setText(out, word);
    return true;
}

bool ClsEmail::BEncodeBytesX(const DataBuffer &data, XString &charset, XString &out) {
    FacadeContext ctx(*this, "BEncodeBytes");
    StringBuffer word;
    encodeWord(false, data.getData2(), data.getSize(), charset.getAnsi(), word);
    setText(out, word);
    return true;
}

// Rests on GetHeaderField, so a field with an empty value counts as absent and blanks around the
// name do not matter.
bool ClsEmail::HasHeaderField(const char *name) {
    StringBuffer value;
    return GetHeaderField(name, value);
}

// A missing field is not reported: intValue then simply runs on an empty buffer. A caller who must
// tell the two apart asks HasHeaderField first.
int ClsEmail::GetHeaderFieldInt(const char *name) {
    StringBuffer value;
    GetHeaderField(name, value);
    return value.intValue();
}

// Prefers the size noted in a header field and asks the attachment itself only when that field is
// missing or empty.
int ClsEmail::GetImapAttachSize(int index) {
    char name[48];
    // The fields count from 1 and the index from 0, so index 0 reads vtx-imap-attach-sz-1. The
    // prefix takes 19 characters and an int at most 11, which with the terminator makes 31 of the
    // 48 bytes.
    std::snprintf(name, sizeof name, "vtx-imap-attach-sz-%d", index + 1);
    StringBuffer value;
    if (GetHeaderField(name, value))
        return value.intValue();
    return GetAttachmentSize(index);
}

// Follows GetImapAttachSize with the same shift from index 0 to field 1. An empty name field also
// falls back on the attachment's own file name.
bool ClsEmail::GetImapAttachFilenameX(int index, XString &out) {
    char name[48];
    std::snprintf(name, sizeof name, "vtx-imap-attach-nm-%d", index + 1);
    StringBuffer value;
    if (GetHeaderField(name, value)) {
        setText(out, value);
        return true;
    }
    return GetAttachmentFilenameX(index, out);
}

} // namespace vantrel
