/*
 * Exposes a native ClsEmail through public types: each call converts its strings, paths and bytes,
 * runs the native method on m_email and converts the result back. Three small templates fix how
 * results look: textOf has no failure flag, textOrNull turns failure into a null string, and
 * bytesOf turns it into an empty array. Macros stamp out the methods that differ only in names.
 * Methods that yield another object wrap the native pointer with adoptResult and return it in a
 * unique_ptr. Serialization carries the email as its MIME text alone.
 */
#include <Vantrel/Email.h>

#include "binding/runtime/LastError.h"
#include "binding/runtime/NativeAccess.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCSP.h"
#include "include/crypto/ClsCert.h"
#include "include/mime/ClsEmail.h"
#include "include/foundation/ClsStringArray.h"
#include "platform/time/SysTime.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Vantrel {

namespace {

// A text result without a failure flag.
template <class Get> String textOf(Get get) {
    // A getter that writes nothing leaves this XString as constructed, so the caller sees the text
    // of an empty value and cannot tell a failure from a blank one. Where the native method
    // reports success, textOrNull keeps that difference.
    vantrel::XString out;
    get(out);
    return VtMarshal::XToString(&out);
}

// A text result whose failure flag makes it null.
template <class Get> String textOrNull(Get get) {
    // Text that the getter wrote before it failed is dropped with this local and does not reach
    // the caller.
    vantrel::XString out;
    if (!get(out))
        return String();
    return VtMarshal::XToString(&out);
}

// A byte result; a failure gives an empty array.
template <class Get> ByteArray bytesOf(Get get) {
    // Partial bytes from a failed call are discarded. The array alone does not tell a failure from
    // content of zero length, so callers who need to know must look at the last error.
    vantrel::DataBuffer out;
    if (!get(out))
        return ByteArray();
    return VtMarshal::DbToByteArray(out);
}

// Turns a date that the conversion rejects with out_of_range into a default DateTime, so that
// reading a date property does not throw for it. Other exception types still pass through to the
// caller.
DateTime dateOf(const vantrel::platform::SystemTime &st) {
    try {
        return VtMarshal::SystemTimeToDateTime(st);
    } catch (const std::out_of_range &) {
        return DateTime();
    }
}

} // namespace

Email::Email() : m_email(new vantrel::ClsEmail()) {}

// Takes over a native object produced elsewhere; it goes into the same member as one created here,
// so the caller must not free it. Null is replaced by a new empty email, because the methods below
// dereference m_email without testing it.
Email::Email(vantrel::ClsEmail *native) : m_email(native ? native : new vantrel::ClsEmail()) {}

// Rebuilds an email from the entry that GetObjectData writes. The key must be the same in both,
// and only what the MIME text carries comes back.
Email::Email(const SerializationInfo &info) : m_email(new vantrel::ClsEmail()) {
    vantrel::XString text = VtMarshal::ToX(info.GetString("mime"));
    // GetMime gives 8-bit text one character per byte in the ANSI code page; its ANSI form is
    // then the MIME text exactly, where the UTF-8 form would change every such byte.
    if (text.isAnsiConvertible()) {
        // For example, in code page 1252 the byte E9 arrives as one character. Its ANSI form is
        // again the single byte E9, while its UTF-8 form would be the two bytes C3 A9 and would
        // alter the message. The length is passed explicitly, so the copy does not rely on finding
        // a terminator.
        vantrel::StringBuffer mime;
        mime.appendN(text.getAnsi(), text.getSizeAnsi());
        m_email->SetFromMimeText(mime, true);
    } else {
        // Characters outside the ANSI code page cannot have come from single bytes in it, so here
        // the text itself is parsed and no byte form is chosen in this wrapper.
        m_email->SetFromMimeTextX(text, true);
    }
}

Email::~Email() = default;

// Stores the same text that GetMime returns, so a change to GetMime also changes the serialized
// form that the constructor above has to read.
void Email::GetObjectData(SerializationInfo &info) {
    info.AddValue("mime", GetMime());
}

// Pastes an X onto the public name to get the native one: AddTo calls AddToX. A member can be
// added here only if the native method follows that naming and takes the friendly name before the
// address.
#define VT_EMAIL_ADD_ONE(Member)                                                                   \
    bool Email::Member(const String &friendlyName, const String &emailAddress) {                   \
        vantrel::XString name = VtMarshal::ToX(friendlyName);                                      \
        vantrel::XString address = VtMarshal::ToX(emailAddress);                                   \
        return m_email->Member##X(name, address);                                                  \
    }
VT_EMAIL_ADD_ONE(AddTo)
VT_EMAIL_ADD_ONE(AddCC)
VT_EMAIL_ADD_ONE(AddBcc)
#undef VT_EMAIL_ADD_ONE

#define VT_EMAIL_ADD_LIST(Member)                                                                  \
    bool Email::Member(const String &commaSeparatedAddresses) {                                    \
        vantrel::XString list = VtMarshal::ToX(commaSeparatedAddresses);                           \
        return m_email->Member##X(list);                                                           \
    }
VT_EMAIL_ADD_LIST(AddMultipleTo)
VT_EMAIL_ADD_LIST(AddMultipleCC)
VT_EMAIL_ADD_LIST(AddMultipleBcc)
#undef VT_EMAIL_ADD_LIST

void Email::ClearTo() {
    m_email->ClearTo();
}

void Email::ClearCC() {
    m_email->ClearCC();
}

void Email::ClearBcc() {
    m_email->ClearBcc();
}

int32_t Email::get_NumTo() {
    return m_email->get_NumTo();
}

int32_t Email::get_NumCC() {
    return m_email->get_NumCC();
}

int32_t Email::get_NumBcc() {
    return m_email->get_NumBcc();
}

// Unlike the recipient macros, these take the native name as a separate argument, because it is
// not always the public name plus X; GetAlternativeBody maps to GetAltBody. The index goes to the
// native method unchecked, and its false becomes a null string.
#define VT_EMAIL_INDEX_TEXT_OR_NULL(Member, Facade)                                                \
    String Email::Member(int32_t index) {                                                          \
        return textOrNull([&](vantrel::XString &x) { return m_email->Facade(index, x); });        \
    }
// This variant is for native methods whose outcome is not passed on; the caller gets the contents
// of the XString whatever happened.
#define VT_EMAIL_INDEX_TEXT(Member, Facade)                                                        \
    String Email::Member(int32_t index) {                                                          \
        return textOf([&](vantrel::XString &x) { m_email->Facade(index, x); });                   \
    }
// The two kinds answer a bad index differently. If GetToX returns false, GetTo gives null, but
// GetToAddr for the same index gives whatever GetToAddrX left in the XString, so test GetTo or
// compare with get_NumTo to find the end of the list.
VT_EMAIL_INDEX_TEXT_OR_NULL(GetTo, GetToX)
VT_EMAIL_INDEX_TEXT_OR_NULL(GetCC, GetCCX)
VT_EMAIL_INDEX_TEXT_OR_NULL(GetBcc, GetBccX)
VT_EMAIL_INDEX_TEXT(GetToAddr, GetToAddrX)
VT_EMAIL_INDEX_TEXT(GetCcAddr, GetCcAddrX)
VT_EMAIL_INDEX_TEXT(GetBccAddr, GetBccAddrX)
VT_EMAIL_INDEX_TEXT(GetToName, GetToNameX)
VT_EMAIL_INDEX_TEXT(GetCcName, GetCcNameX)
VT_EMAIL_INDEX_TEXT(GetBccName, GetBccNameX)

#define VT_EMAIL_TEXT_PROPERTY(Name, Getter, Setter)                                               \
    String Email::get_##Name() {                                                                   \
        return textOf([&](vantrel::XString &x) { m_email->Getter(x); });                          \
    }                                                                                              \
    void Email::put_##Name(const String &value) {                                                  \
        vantrel::XString x = VtMarshal::ToX(value);                                                \
        m_email->Setter(x);                                                                        \
    }
VT_EMAIL_TEXT_PROPERTY(From, get_FromX, put_FromX)
VT_EMAIL_TEXT_PROPERTY(FromName, get_FromNameX, put_FromNameX)
VT_EMAIL_TEXT_PROPERTY(FromAddress, get_FromAddressX, put_FromAddressX)
VT_EMAIL_TEXT_PROPERTY(ReplyTo, get_ReplyToX, put_ReplyToX)
VT_EMAIL_TEXT_PROPERTY(BounceAddress, get_BounceAddressX, put_BounceAddressX)
VT_EMAIL_TEXT_PROPERTY(Body, get_BodyX, put_BodyX)
VT_EMAIL_TEXT_PROPERTY(Charset, get_CharsetX, put_Charset)
VT_EMAIL_TEXT_PROPERTY(Subject, get_SubjectX, put_SubjectX)
VT_EMAIL_TEXT_PROPERTY(Mailer, get_MailerX, put_MailerX)
VT_EMAIL_TEXT_PROPERTY(FileDistList, get_FileDistListX, put_FileDistListX)
#undef VT_EMAIL_TEXT_PROPERTY

void Email::SetHtmlBody(const String &html) {
    vantrel::XString x = VtMarshal::ToX(html);
    m_email->SetHtmlBody(x);
}

bool Email::AddHtmlAlternativeBody(const String &body) {
    vantrel::XString x = VtMarshal::ToX(body);
    return m_email->AddHtmlAltBodyX(x);
}

bool Email::AddPlainTextAlternativeBody(const String &body) {
    vantrel::XString x = VtMarshal::ToX(body);
    return m_email->AddPlainTextAltBodyX(x);
}

// A null string means the native call reported failure, which stays distinct from a body that is
// present but empty. The Body property goes through textOf and does not make that distinction.
String Email::GetPlainTextBody() {
    return textOrNull([&](vantrel::XString &x) { return m_email->GetPlainTextBodyX(x); });
}

String Email::GetHtmlBody() {
    return textOrNull([&](vantrel::XString &x) { return m_email->GetHtmlBodyX(x); });
}

bool Email::HasPlainTextBody() {
    return m_email->HasPlainTextBody();
}

bool Email::HasHtmlBody() {
    return m_email->HasHtmlBody();
}

int32_t Email::get_NumAlternatives() {
    return m_email->get_NumAlternatives();
}

// The index macros are used again here and further down, so they stay defined until after the
// header field getters.
VT_EMAIL_INDEX_TEXT_OR_NULL(GetAlternativeBody, GetAltBody)
VT_EMAIL_INDEX_TEXT_OR_NULL(GetAlternativeContentType, GetAlternativeContentTypeX)

ByteArray Email::GetMbPlainTextBody(const String &charset) {
    vantrel::XString cs = VtMarshal::ToX(charset);
    // The lambda captures cs by reference. That holds because bytesOf runs it before returning and
    // does not store it.
    return bytesOf([&](vantrel::DataBuffer &out) { return m_email->GetMbPlainTextBody(cs, out); });
}

ByteArray Email::GetMbHtmlBody(const String &charset) {
    vantrel::XString cs = VtMarshal::ToX(charset);
    return bytesOf([&](vantrel::DataBuffer &out) { return m_email->GetMbHtmlBody(cs, out); });
}

// The bytes are copied as they are, with no text conversion in this wrapper, so charset has to
// name the encoding they are already in.
void Email::SetMbPlainTextBody(const String &charset, const ByteArray &inData) {
    vantrel::XString cs = VtMarshal::ToX(charset);
    vantrel::DataBuffer db;
    VtMarshal::AppendToDb(inData, db);
    m_email->SetMbPlainTextBody(cs, db);
}

void Email::SetMbHtmlBody(const String &charset, const ByteArray &inData) {
    vantrel::XString cs = VtMarshal::ToX(charset);
    vantrel::DataBuffer db;
    VtMarshal::AppendToDb(inData, db);
    m_email->SetMbHtmlBody(cs, db);
}

bool Email::IsMultipartReport() {
    return m_email->IsMultipartReport();
}

// Null has two causes: the path could not be converted, or the native call refused the file. On
// success the result is the text the native call wrote to its output.
String Email::AddFileAttachment(const String &fileName) {
    vantrel::XString path;
    if (!VtMarshal::PathToX(fileName, path))
        return String();
    return textOrNull([&](vantrel::XString &x) { return m_email->AddFileAttachmentX(path, x); });
}

// The && keeps the native method from running with a path that was not converted.
bool Email::AddFileAttachment2(const String &fileName, const String &contentType) {
    vantrel::XString path;
    vantrel::XString type = VtMarshal::ToX(contentType);
    return VtMarshal::PathToX(fileName, path) && m_email->AddFileAttachment2(path, type);
}

// Here fileName only labels the attachment, since the content comes from memory, so it is
// converted as ordinary text and not as a path. If the bytes cannot be copied, the method returns
// false and the email is left as it was.
bool Email::AddDataAttachment(const String &fileName, const ByteArray &content) {
    vantrel::XString name = VtMarshal::ToX(fileName);
    vantrel::DataBuffer db;
    return VtMarshal::AppendToDb(content, db) && m_email->AddDataAttachmentX(name, db);
}

bool Email::AddDataAttachment2(const String &fileName, const ByteArray &content,
                               const String &contentType) {
    vantrel::XString name = VtMarshal::ToX(fileName);
    vantrel::XString type = VtMarshal::ToX(contentType);
    vantrel::DataBuffer db;
    return VtMarshal::AppendToDb(content, db) && m_email->AddDataAttachment2(name, db, type);
}

bool Email::AddStringAttachment(const String &fileName, const String &content) {
    vantrel::XString name = VtMarshal::ToX(fileName);
    vantrel::XString text = VtMarshal::ToX(content);
    return m_email->AddStringAttachmentX(name, text);
}

bool Email::AddStringAttachment2(const String &fileName, const String &content,
                                 const String &charset) {
    vantrel::XString name = VtMarshal::ToX(fileName);
    vantrel::XString text = VtMarshal::ToX(content);
    vantrel::XString cs = VtMarshal::ToX(charset);
    return m_email->AddStringAttachmentX2(name, text, cs);
}

int32_t Email::get_NumAttachments() {
    return m_email->get_NumAttachments();
}

VT_EMAIL_INDEX_TEXT_OR_NULL(GetAttachmentFilename, GetAttachmentFilenameX)
VT_EMAIL_INDEX_TEXT_OR_NULL(GetAttachmentContentType, GetAttachmentContentTypeX)
VT_EMAIL_INDEX_TEXT_OR_NULL(GetAttachmentContentID, GetAttachmentContentIdX)

int32_t Email::GetAttachmentSize(int32_t index) {
    return m_email->GetAttachmentSize(index);
}

// An empty array can mean a failed read as well as an empty attachment; GetAttachmentSize takes
// the same index.
ByteArray Email::GetAttachmentData(int32_t index) {
    return bytesOf([&](vantrel::DataBuffer &out) { return m_email->GetAttachmentData(index, out); });
}

// Covers both attachments and related items, with and without the CrLf variant. The charset is
// converted before the lambda runs and is captured by reference, and a false from the native call
// gives a null string.
#define VT_EMAIL_PART_STRING(Member, Facade)                                                       \
    String Email::Member(int32_t index, const String &charset) {                                   \
        vantrel::XString cs = VtMarshal::ToX(charset);                                             \
        return textOrNull([&](vantrel::XString &x) { return m_email->Facade(index, cs, x); });    \
    }
VT_EMAIL_PART_STRING(GetAttachmentString, GetAttachmentStringX)
VT_EMAIL_PART_STRING(GetAttachmentStringCrLf, GetAttachmentStringCrLfX)
VT_EMAIL_PART_STRING(GetRelatedString, GetRelatedStringX)
VT_EMAIL_PART_STRING(GetRelatedStringCrLf, GetRelatedStringCrLfX)
#undef VT_EMAIL_PART_STRING

String Email::GetAttachmentHeader(int32_t attachIndex, const String &fieldName) {
    vantrel::XString name = VtMarshal::ToX(fieldName);
    return textOrNull(
        [&](vantrel::XString &x) { return m_email->GetAttachmentHeaderX(attachIndex, name, x); });
}

void Email::AddAttachmentHeader(int32_t index, const String &fieldName, const String &fieldValue) {
    vantrel::XString name = VtMarshal::ToX(fieldName);
    vantrel::XString value = VtMarshal::ToX(fieldValue);
    m_email->AddAttachmentHeaderX(index, name, value);
}

// The new name is plain text for the message, not a path on disk, so it does not go through
// PathToX.
bool Email::SetAttachmentFilename(int32_t index, const String &filename) {
    vantrel::XString name = VtMarshal::ToX(filename);
    return m_email->SetAttachmentFilenameX(index, name);
}

bool Email::SetAttachmentCharset(int32_t index, const String &charset) {
    vantrel::XString cs = VtMarshal::ToX(charset);
    return m_email->SetAttachmentCharset(index, cs);
}

bool Email::DropSingleAttachment(int32_t index) {
    return m_email->DropSingleAttachment(index);
}

void Email::DropAttachments() {
    m_email->DropAttachments();
}

void Email::RemoveAttachmentPaths() {
    m_email->RemoveAttachmentPaths();
}

// Follows the pattern of AddFileAttachment: a failed path conversion returns null before the email
// is touched, and otherwise the native output is returned.
String Email::AddRelatedFile(const String &fileName) {
    vantrel::XString path;
    if (!VtMarshal::PathToX(fileName, path))
        return String();
    return textOrNull([&](vantrel::XString &x) { return m_email->AddRelatedContentX(path, x); });
}

// The name is only a label and the bytes are copied first, so a failed copy returns null without
// adding an item.
String Email::AddRelatedData(const String &fileName, const ByteArray &inData) {
    vantrel::XString name = VtMarshal::ToX(fileName);
    vantrel::DataBuffer db;
    if (!VtMarshal::AppendToDb(inData, db))
        return String();
    return textOrNull([&](vantrel::XString &x) { return m_email->AddRelatedDataX(name, db, x); });
}

int32_t Email::get_NumRelatedItems() {
    return m_email->get_NumRelatedItems();
}

VT_EMAIL_INDEX_TEXT_OR_NULL(GetRelatedFilename, GetRelatedFilenameX)
VT_EMAIL_INDEX_TEXT_OR_NULL(GetRelatedContentType, GetRelatedContentTypeX)
VT_EMAIL_INDEX_TEXT_OR_NULL(GetRelatedContentID, GetRelatedContentIdX)

ByteArray Email::GetRelatedData(int32_t index) {
    return bytesOf([&](vantrel::DataBuffer &out) { return m_email->GetRelatedData(index, out); });
}

void Email::DropRelatedItem(int32_t index) {
    m_email->DropRelatedItem(index);
}

void Email::DropRelatedItems() {
    m_email->DropRelatedItems();
}

int32_t Email::get_NumAttachedMessages() {
    return m_email->get_NumAttachedMessages();
}

// The caller owns the returned wrapper through the unique_ptr. GetSigningCert, Clone, CreateReply
// and the other methods that return objects use adoptResult in the same way, so native pointers do
// not leave this class bare.
std::unique_ptr<Email> Email::GetAttachedMessage(int32_t index) {
    return adoptResult<Email>(m_email->GetAttachedMessage(index));
}

// Has the same contract as GetToAddr: the index is not checked here and no failure is signalled.
String Email::GetAttachedMessageFilename(int32_t index) {
    return textOf([&](vantrel::XString &x) { m_email->GetAttachedMessageFilenameX(index, x); });
}

// Both a path that cannot be converted and a failed native read end in an empty array.
ByteArray Email::GetFileContent(const String &filename) {
    vantrel::XString path;
    if (!VtMarshal::PathToX(filename, path))
        return ByteArray();
    return bytesOf([&](vantrel::DataBuffer &out) { return m_email->GetFileContentX(path, out); });
}

// When the path conversion fails, the native email is not called, so its last error says nothing
// about this attempt. SaveAllAttachments and SaveRelatedItem behave alike.
bool Email::SaveAttachedFile(int32_t index, const String &directory) {
    vantrel::XString dir;
    return VtMarshal::PathToX(directory, dir) && m_email->SaveAttachedFileX(index, dir);
}

bool Email::SaveAllAttachments(const String &directory) {
    vantrel::XString dir;
    return VtMarshal::PathToX(directory, dir) && m_email->SaveAllAttachmentsX(dir);
}

bool Email::SaveRelatedItem(int32_t index, const String &directory) {
    vantrel::XString dir;
    return VtMarshal::PathToX(directory, dir) && m_email->SaveRelatedItem(index, dir);
}

bool Email::get_OverwriteExisting() {
    return m_email->get_OverwriteExisting();
}

void Email::put_OverwriteExisting(bool overwrite) {
    m_email->put_OverwriteExisting(overwrite);
}

bool Email::ZipAttachments(const String &zipFilename) {
    vantrel::XString name = VtMarshal::ToX(zipFilename);
    return m_email->ZipAttachments(name);
}

bool Email::UnzipAttachments() {
    return m_email->UnzipAttachments();
}

void Email::AddHeaderField(const String &fieldName, const String &fieldValue) {
    vantrel::XString name = VtMarshal::ToX(fieldName);
    vantrel::XString value = VtMarshal::ToX(fieldValue);
    m_email->AddHeaderFieldX(name, value);
}

String Email::GetHeaderField(const String &fieldName) {
    vantrel::XString name = VtMarshal::ToX(fieldName);
    return textOrNull([&](vantrel::XString &x) { return m_email->GetHeaderFieldX(name, x); });
}

void Email::RemoveHeaderField(const String &fieldName) {
    vantrel::XString name = VtMarshal::ToX(fieldName);
    // This native method takes the UTF-8 form and not an XString. The form is obtained from the
    // local name, which must stay alive until the call returns, so do not shorten its life.
    m_email->RemoveHeaderField(name.getUtf8());
}

int32_t Email::NumHeaderFields() {
    return m_email->NumHeaderFields();
}

// These are the last uses of the two index macros, which is why they are undefined right after.
// Neither getter reports failure, so bound the index with NumHeaderFields.
VT_EMAIL_INDEX_TEXT(GetHeaderFieldName, GetHeaderFieldNameX)
VT_EMAIL_INDEX_TEXT(GetHeaderFieldValue, GetHeaderFieldValueX)
#undef VT_EMAIL_INDEX_TEXT
#undef VT_EMAIL_INDEX_TEXT_OR_NULL

ByteArray Email::GetMbHeaderField(const String &fieldName, const String &charset) {
    vantrel::XString name = VtMarshal::ToX(fieldName);
    vantrel::XString cs = VtMarshal::ToX(charset);
    return bytesOf(
        [&](vantrel::DataBuffer &out) { return m_email->GetMbHeaderFieldX(name, cs, out); });
}

// Reads the native raw header text, not a list of fields; use the indexed getters for single
// fields.
String Email::get_Header() {
    return textOf([&](vantrel::XString &x) { m_email->get_RawHeaderX(x); });
}

String Email::get_Uidl() {
    return textOf([&](vantrel::XString &x) { m_email->get_UidlX(x); });
}

// The native getter fills st, and dateOf turns values that have no DateTime form into a default
// one, so a default result can mean an unusable date. get_LocalDate works the same way.
DateTime Email::get_EmailDate() {
    vantrel::platform::SystemTime st;
    m_email->get_EmailDate(st);
    return dateOf(st);
}

DateTime Email::get_LocalDate() {
    vantrel::platform::SystemTime st;
    m_email->get_LocalDate(st);
    return dateOf(st);
}

int32_t Email::get_Size() {
    return m_email->get_Size();
}

bool Email::get_ReturnReceipt() {
    return m_email->get_ReturnReceipt();
}

void Email::put_ReturnReceipt(bool on) {
    m_email->put_ReturnReceipt(on);
}

String Email::GenerateFilename() {
    return textOf([&](vantrel::XString &x) { m_email->GenerateFilenameX(x); });
}

// The public and native names differ only by the added X, as in the recipient macros. The result
// goes through textOf, so a failed encoding does not come back as null.
#define VT_EMAIL_ENCODE_TEXT(Member)                                                               \
    String Email::Member(const String &str, const String &charset) {                               \
        vantrel::XString text = VtMarshal::ToX(str);                                               \
        vantrel::XString cs = VtMarshal::ToX(charset);                                             \
        return textOf([&](vantrel::XString &x) { m_email->Member##X(text, cs, x); });             \
    }
// These two start from text. The byte variants below copy the caller's bytes unchanged, so there
// charset must describe data that is already encoded.
VT_EMAIL_ENCODE_TEXT(QEncodeString)
VT_EMAIL_ENCODE_TEXT(BEncodeString)
#undef VT_EMAIL_ENCODE_TEXT

#define VT_EMAIL_ENCODE_BYTES(Member)                                                              \
    String Email::Member(const ByteArray &inData, const String &charset) {                         \
        vantrel::DataBuffer db;                                                                    \
        VtMarshal::AppendToDb(inData, db);                                                         \
        vantrel::XString cs = VtMarshal::ToX(charset);                                             \
        return textOf([&](vantrel::XString &x) { m_email->Member##X(db, cs, x); });               \
    }
VT_EMAIL_ENCODE_BYTES(QEncodeBytes)
VT_EMAIL_ENCODE_BYTES(BEncodeBytes)
#undef VT_EMAIL_ENCODE_BYTES

bool Email::SetFromMimeText(const String &mimeText) {
    // The UTF-8 form goes straight to the facade: a large message is not copied a second time
    // as an XString's UTF-16 text first.
    const std::string utf8 = mimeText.utf8();
    vantrel::StringBuffer text;
    // The size is tested before the cast because appendN takes an int. A text of 3,000,000,000
    // bytes would otherwise turn into the count -1,294,967,296. The test is strict: 2,147,483,646
    // bytes pass and 2,147,483,647 do not.
    if (utf8.size() < static_cast<size_t>(INT32_MAX) &&
        text.appendN(utf8.data(), static_cast<int>(utf8.size())))
        return m_email->SetFromMimeText(text, true);
    // Reached when the text is too long for an int count or the append failed. The StringBuffer
    // may then hold only part of the message, so it is left unused and the conversion starts again
    // from the original string.
    vantrel::XString x = VtMarshal::ToX(mimeText);
    return m_email->SetFromMimeTextX(x, true);
}

bool Email::LoadEml(const String &mimeFilename) {
    vantrel::XString path;
    VtMarshal::PathToX(mimeFilename, path);
    return m_email->LoadEmlX(path);
}

bool Email::LoadXml(const String &xmlFilename) {
    vantrel::XString path;
    VtMarshal::PathToX(xmlFilename, path);
    return m_email->LoadXmlX(path);
}

// Takes the XML itself, while LoadXml takes the path of a file that holds it.
bool Email::SetFromXmlText(const String &xmlStr) {
    vantrel::XString xml = VtMarshal::ToX(xmlStr);
    return m_email->LoadXmlStringX(xml);
}

// Also supplies the serialized form through GetObjectData. The constructor that reads it back
// relies on how 8-bit text is represented here.
String Email::GetMime() {
    return textOf([&](vantrel::XString &x) { m_email->GetMimeX(x); });
}

String Email::GetXml() {
    return textOf([&](vantrel::XString &x) { m_email->GetXmlX(x); });
}

bool Email::SaveEml(const String &filename) {
    vantrel::XString path;
    VtMarshal::PathToX(filename, path);
    return m_email->SaveEmlX(path);
}

bool Email::SaveXml(const String &filename) {
    vantrel::XString path;
    VtMarshal::PathToX(filename, path);
    return m_email->SaveXmlX(path);
}

// The input path is converted before the lambda runs, and the text that comes back is what the
// native call wrote, with no null to mark a failure.
String Email::CreateTempMht(const String &inFilename) {
    vantrel::XString in;
    VtMarshal::PathToX(inFilename, in);
    return textOf([&](vantrel::XString &x) { m_email->CreateTempMhtX(in, x); });
}

bool Email::get_SendSigned() {
    return m_email->get_SendSigned();
}

void Email::put_SendSigned(bool on) {
    m_email->put_SendSigned(on);
}

bool Email::get_SendEncrypted() {
    return m_email->get_SendEncrypted();
}

void Email::put_SendEncrypted(bool on) {
    m_email->put_SendEncrypted(on);
}

// The native method takes a pointer, not a reference, so a null from NativeAccess is passed on and
// the native side decides what it means. SetEncryptCert and SetCSP do the same.
bool Email::SetSigningCert(Cert *cert) {
    return m_email->SetSigningCert(NativeAccess::native(cert));
}

std::unique_ptr<Cert> Email::GetSigningCert() {
    return adoptResult<Cert>(m_email->GetSigningCert());
}

bool Email::SetEncryptCert(Cert *cert) {
    return m_email->SetEncryptCert(NativeAccess::native(cert));
}

std::unique_ptr<Cert> Email::GetEncryptCert() {
    return adoptResult<Cert>(m_email->GetEncryptCert());
}

bool Email::SetCSP(Csp *csp) {
    return m_email->SetCSP(NativeAccess::native(csp));
}

bool Email::get_ReceivedSigned() {
    return m_email->get_ReceivedSigned();
}

bool Email::get_ReceivedEncrypted() {
    return m_email->get_ReceivedEncrypted();
}

bool Email::get_SignaturesValid() {
    return m_email->get_SignaturesValid();
}

bool Email::get_Decrypted() {
    return m_email->get_Decrypted();
}

String Email::get_SignedBy() {
    return textOf([&](vantrel::XString &x) { m_email->get_SignedByX(x); });
}

String Email::get_EncryptedBy() {
    return textOf([&](vantrel::XString &x) { m_email->get_EncryptedByX(x); });
}

std::unique_ptr<Cert> Email::GetSignedByCert() {
    return adoptResult<Cert>(m_email->GetSignedByCert());
}

std::unique_ptr<Cert> Email::GetEncryptedByCert() {
    return adoptResult<Cert>(m_email->GetEncryptedByCert());
}

// Each call hands over one pattern with its replacement. They can be read back by index with
// GetReplacePattern and GetReplaceString, or by pattern with GetReplaceString2.
bool Email::SetReplacePattern(const String &pattern, const String &replaceString) {
    vantrel::XString p = VtMarshal::ToX(pattern);
    vantrel::XString r = VtMarshal::ToX(replaceString);
    return m_email->SetReplacePatternX(p, r);
}

String Email::GetReplacePattern(int32_t index) {
    return textOrNull([&](vantrel::XString &x) { return m_email->GetReplacePatternX(index, x); });
}

// Null marks a failed lookup, so a replacement that is deliberately empty can still be recognized.
String Email::GetReplaceString(int32_t index) {
    return textOrNull([&](vantrel::XString &x) { return m_email->GetReplaceStringX(index, x); });
}

String Email::GetReplaceString2(const String &pattern) {
    vantrel::XString p = VtMarshal::ToX(pattern);
    return textOrNull([&](vantrel::XString &x) { return m_email->GetReplaceString2X(p, x); });
}

int32_t Email::get_NumReplacePatterns() {
    return m_email->get_NumReplacePatterns();
}

// The result is a separate wrapper that the caller owns. Replies and forwards are created along
// the same path.
std::unique_ptr<Email> Email::Clone() {
    return adoptResult<Email>(m_email->Clone());
}

std::unique_ptr<Email> Email::CreateReply() {
    return adoptResult<Email>(m_email->CreateReply());
}

std::unique_ptr<Email> Email::CreateForward() {
    return adoptResult<Email>(m_email->CreateForward());
}

bool Email::AesEncrypt(const String &password) {
    vantrel::XString pw = VtMarshal::ToX(password);
    return m_email->AesEncryptX(pw);
}

bool Email::AesDecrypt(const String &password) {
    vantrel::XString pw = VtMarshal::ToX(password);
    return m_email->AesDecryptX(pw);
}

void Email::UnSpamify() {
    m_email->UnSpamify();
}

// The public name speaks of domains, but the list is whatever the native ExtractBaseUrls returns,
// wrapped as a StringArray that the caller owns.
std::unique_ptr<StringArray> Email::GetLinkedDomains() {
    return adoptResult<StringArray>(m_email->ExtractBaseUrls());
}

// Reads the error state of this email's native object. After a call that returns another Email or
// a Cert, ask the object the call was made on, not the one it returned.
String Email::get_LastErrorText() {
    return lastErrorText(*m_email);
}

String Email::get_LastErrorXml() {
    return lastErrorXml(*m_email);
}

String Email::get_LastErrorHtml() {
    return lastErrorHtml(*m_email);
}

bool Email::SaveLastError(const String &path) {
    return saveLastError(*m_email, path);
}

// Leaves m_email in place, so the methods above still have an object to work on after this call.
void Email::Dispose() {}

} // namespace Vantrel
