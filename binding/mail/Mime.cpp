/*
 * Presents a native ClsMime to callers that use the binding's own String, ByteArray and
 * certificate types. A typical call fetches the native pointer through MIME_OR, leaves with a
 * fixed failure value if there is none, then converts the arguments, calls the native method and
 * converts the result back. Text results pass through textOf, byte results through a DataBuffer,
 * and parts or certificates come back as new wrapper objects owned by the caller. The methods work
 * on the one object in m_mime, so what a setter or loader changes there is what later calls on the
 * same Mime work with.
 */
#include <Vantrel/Cert.h>
#include <Vantrel/Csp.h>
#include <Vantrel/Mime.h>

#include "binding/runtime/LastError.h"
#include "binding/runtime/NativeAccess.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCSP.h"
#include "include/crypto/ClsCert.h"
#include "include/mime/ClsMime.h"

// A Mime adopted from a null native object has none: every member then gives its failure value.
#define MIME_OR(failure)                                                                           \
    vantrel::ClsMime *mime = m_mime.get();                                                         \
    if (mime == nullptr)                                                                           \
    return failure

namespace Vantrel {

namespace {

// Runs a native getter that fills an XString and turns the result into a String. The buffer's
// lifetime is kept in one place: out lives until XToString has read it. The callable runs before
// textOf returns, so a lambda may capture the caller's locals by reference, as GetHeaderField does
// with its converted name.
template <class Get> String textOf(Get get) {
    vantrel::XString out;
    get(out);
    return VtMarshal::XToString(&out);
}

} // namespace

Mime::Mime() : m_mime(new vantrel::ClsMime()) {}

// Takes the pointer as it comes, null included; the member functions cope with a null through
// MIME_OR. The default constructor, by contrast, starts with a fresh ClsMime.
Mime::Mime(vantrel::ClsMime *native) : m_mime(native) {}

// Defaulted here rather than in the class, at a point where ClsMime is a complete type, which a
// smart pointer that deletes it may need.
Mime::~Mime() = default;

String Mime::get_ContentType() {
    // MIME_OR declares the local mime that the rest of the body uses, so it must come first and
    // stand at the top level of the function; inside braces of its own, the name would be gone by
    // the next statement.
    MIME_OR(String());
    return textOf([mime](vantrel::XString &x) { mime->get_ContentTypeX(x); });
}

void Mime::put_ContentType(const String &value) {
    // The empty argument makes the macro end in a plain return, which is what a void function
    // needs. With no native object the new value is dropped silently.
    MIME_OR();
    vantrel::XString x = VtMarshal::ToX(value);
    mime->put_ContentTypeX(x);
}

String Mime::get_Encoding() {
    MIME_OR(String());
    return textOf([mime](vantrel::XString &x) { mime->get_EncodingX(x); });
}

void Mime::put_Encoding(const String &value) {
    MIME_OR();
    vantrel::XString x = VtMarshal::ToX(value);
    mime->put_EncodingX(x);
}

String Mime::get_Disposition() {
    MIME_OR(String());
    return textOf([mime](vantrel::XString &x) { mime->get_DispositionX(x); });
}

void Mime::put_Disposition(const String &value) {
    MIME_OR();
    vantrel::XString x = VtMarshal::ToX(value);
    mime->put_DispositionX(x);
}

String Mime::get_Charset() {
    MIME_OR(String());
    return textOf([mime](vantrel::XString &x) { mime->get_CharsetX(x); });
}

void Mime::put_Charset(const String &value) {
    MIME_OR();
    vantrel::XString x = VtMarshal::ToX(value);
    mime->put_CharsetX(x);
}

String Mime::get_Protocol() {
    MIME_OR(String());
    return textOf([mime](vantrel::XString &x) { mime->get_ProtocolX(x); });
}

void Mime::put_Protocol(const String &value) {
    MIME_OR();
    vantrel::XString x = VtMarshal::ToX(value);
    mime->put_ProtocolX(x);
}

String Mime::get_Micalg() {
    MIME_OR(String());
    return textOf([mime](vantrel::XString &x) { mime->get_MicalgX(x); });
}

void Mime::put_Micalg(const String &value) {
    MIME_OR();
    vantrel::XString x = VtMarshal::ToX(value);
    mime->put_MicalgX(x);
}

String Mime::get_Boundary() {
    MIME_OR(String());
    return textOf([mime](vantrel::XString &x) { mime->get_BoundaryX(x); });
}

void Mime::put_Boundary(const String &value) {
    MIME_OR();
    vantrel::XString x = VtMarshal::ToX(value);
    mime->put_BoundaryX(x);
}

String Mime::get_Name() {
    MIME_OR(String());
    return textOf([mime](vantrel::XString &x) { mime->get_NameX(x); });
}

void Mime::put_Name(const String &value) {
    MIME_OR();
    vantrel::XString x = VtMarshal::ToX(value);
    mime->put_NameX(x);
}

String Mime::get_Filename() {
    MIME_OR(String());
    return textOf([mime](vantrel::XString &x) { mime->get_FilenameX(x); });
}

void Mime::put_Filename(const String &value) {
    MIME_OR();
    vantrel::XString x = VtMarshal::ToX(value);
    mime->put_FilenameX(x);
}

int32_t Mime::get_NumParts() {
    // Zero means either no parts or no native object; the result alone does not tell them apart.
    MIME_OR(0);
    return mime->get_NumParts();
}

int32_t Mime::get_NumHeaderFields() {
    MIME_OR(0);
    return mime->get_NumHeaderFields();
}

int32_t Mime::get_NumSignerCerts() {
    MIME_OR(0);
    return mime->get_NumSignerCerts();
}

int32_t Mime::get_NumEncryptCerts() {
    MIME_OR(0);
    return mime->get_NumEncryptCerts();
}

bool Mime::get_UseMmDescription() {
    MIME_OR(false);
    return mime->get_UseMmDescription();
}

void Mime::put_UseMmDescription(bool on) {
    MIME_OR();
    mime->put_UseMmDescription(on);
}

bool Mime::get_UnwrapExtras() {
    MIME_OR(false);
    return mime->get_UnwrapExtras();
}

void Mime::put_UnwrapExtras(bool on) {
    MIME_OR();
    mime->put_UnwrapExtras(on);
}

String Mime::get_Version() {
    MIME_OR(String());
    return textOf([mime](vantrel::XString &x) { mime->get_VersionX(x); });
}

bool Mime::IsMultipart() {
    // False also stands for a missing native object, in this and the other tests down to
    // ContainsEncryptedParts.
    MIME_OR(false);
    return mime->IsMultipart();
}

bool Mime::IsMultipartMixed() {
    MIME_OR(false);
    return mime->IsMultipartMixed();
}

bool Mime::IsMultipartAlternative() {
    MIME_OR(false);
    return mime->IsMultipartAlternative();
}

bool Mime::IsMultipartRelated() {
    MIME_OR(false);
    return mime->IsMultipartRelated();
}

bool Mime::IsPlainText() {
    MIME_OR(false);
    return mime->IsPlainText();
}

bool Mime::IsHtml() {
    MIME_OR(false);
    return mime->IsHtml();
}

bool Mime::IsXml() {
    MIME_OR(false);
    return mime->IsXml();
}

bool Mime::IsText() {
    MIME_OR(false);
    return mime->IsText();
}

bool Mime::IsApplicationData() {
    MIME_OR(false);
    return mime->IsApplicationData();
}

bool Mime::IsImage() {
    MIME_OR(false);
    return mime->IsImage();
}

bool Mime::IsAudio() {
    MIME_OR(false);
    return mime->IsAudio();
}

bool Mime::IsVideo() {
    MIME_OR(false);
    return mime->IsVideo();
}

bool Mime::IsAttachment() {
    MIME_OR(false);
    return mime->IsAttachment();
}

bool Mime::IsSigned() {
    MIME_OR(false);
    return mime->IsSigned();
}

bool Mime::IsEncrypted() {
    MIME_OR(false);
    return mime->IsEncrypted();
}

bool Mime::ContainsSignedParts() {
    MIME_OR(false);
    return mime->ContainsSignedParts();
}

bool Mime::ContainsEncryptedParts() {
    MIME_OR(false);
    return mime->ContainsEncryptedParts();
}

bool Mime::NewMultipartMixed() {
    MIME_OR(false);
    return mime->NewMultipartMixed();
}

bool Mime::NewMultipartRelated() {
    MIME_OR(false);
    return mime->NewMultipartRelated();
}

bool Mime::NewMultipartAlternative() {
    MIME_OR(false);
    return mime->NewMultipartAlternative();
}

bool Mime::UnwrapSecurity() {
    MIME_OR(false);
    return mime->UnwrapSecurity();
}

std::unique_ptr<Mime> Mime::GetPart(int32_t index) {
    MIME_OR(nullptr);
    // adoptResult wraps the ClsMime returned for this index in a new Mime, which the unique_ptr
    // hands to the caller. The index is not checked here.
    return adoptResult<Mime>(mime->GetPart(index));
}

bool Mime::RemovePart(int32_t index) {
    MIME_OR(false);
    return mime->RemovePart(index);
}

bool Mime::AppendPart(Mime *other) {
    MIME_OR(false);
    // The part's native pointer is passed on without a null test, unlike in the certificate
    // methods below, so ClsMime::AppendPart is the one to settle that case.
    return mime->AppendPart(NativeAccess::native(other));
}

bool Mime::NewMessageRfc822(Mime *mimeObject) {
    MIME_OR(false);
    return mime->NewMessageRfc822(NativeAccess::native(mimeObject));
}

String Mime::GetHeaderField(const String &name) {
    MIME_OR(String());
    vantrel::XString x = VtMarshal::ToX(name);
    // x is captured by reference and read while out is being filled, so it has to be converted
    // before textOf is called.
    return textOf([mime, &x](vantrel::XString &out) { mime->GetHeaderFieldX(x, out); });
}

bool Mime::SetHeaderField(const String &name, const String &value) {
    MIME_OR(false);
    vantrel::XString n = VtMarshal::ToX(name);
    vantrel::XString v = VtMarshal::ToX(value);
    return mime->SetHeaderFieldX(n, v);
}

bool Mime::AddHeaderField(const String &name, const String &value) {
    MIME_OR(false);
    vantrel::XString n = VtMarshal::ToX(name);
    vantrel::XString v = VtMarshal::ToX(value);
    return mime->AddHeaderFieldX(n, v);
}

String Mime::GetHeaderFieldName(int32_t index) {
    MIME_OR(String());
    // The index is handed on unchecked; get_NumHeaderFields gives the number of fields to loop
    // over.
    return textOf([mime, index](vantrel::XString &out) { mime->GetHeaderFieldNameX(index, out); });
}

String Mime::GetHeaderFieldValue(int32_t index) {
    MIME_OR(String());
    return textOf(
        [mime, index](vantrel::XString &out) { mime->GetHeaderFieldValueX(index, out); });
}

bool Mime::LoadMime(const String &mimeMsg) {
    MIME_OR(false);
    vantrel::XString x = VtMarshal::ToX(mimeMsg);
    return mime->LoadMimeX(x);
}

bool Mime::LoadXml(const String &xml) {
    MIME_OR(false);
    vantrel::XString x = VtMarshal::ToX(xml);
    return mime->LoadXmlX(x);
}

bool Mime::SetBodyFromPlainText(const String &str) {
    MIME_OR(false);
    vantrel::XString x = VtMarshal::ToX(str);
    return mime->SetBodyFromPlainTextX(x);
}

bool Mime::SetBodyFromHtml(const String &str) {
    MIME_OR(false);
    vantrel::XString x = VtMarshal::ToX(str);
    return mime->SetBodyFromHtmlX(x);
}

bool Mime::SetBodyFromXml(const String &str) {
    MIME_OR(false);
    vantrel::XString x = VtMarshal::ToX(str);
    return mime->SetBodyFromXmlX(x);
}

bool Mime::LoadMimeFile(const String &fileName) {
    MIME_OR(false);
    vantrel::XString x;
    // On a false from PathToX the && stops there and no native load is tried. The ClsMime never
    // sees such a call, so get_LastErrorText does not describe that failure. The other path
    // methods down to SaveBody work the same way.
    return VtMarshal::PathToX(fileName, x) && mime->LoadMimeFileX(x);
}

bool Mime::LoadXmlFile(const String &fileName) {
    MIME_OR(false);
    vantrel::XString x;
    return VtMarshal::PathToX(fileName, x) && mime->LoadXmlFileX(x);
}

bool Mime::SaveMime(const String &filename) {
    MIME_OR(false);
    vantrel::XString x;
    // SaveMimeX is not reached when the path fails to convert.
    return VtMarshal::PathToX(filename, x) && mime->SaveMimeX(x);
}

bool Mime::SaveXml(const String &filename) {
    MIME_OR(false);
    vantrel::XString x;
    return VtMarshal::PathToX(filename, x) && mime->SaveXmlX(x);
}

bool Mime::AppendPartFromFile(const String &filename) {
    MIME_OR(false);
    vantrel::XString x;
    return VtMarshal::PathToX(filename, x) && mime->AppendPartFromFileX(x);
}

bool Mime::SetBodyFromFile(const String &fileName) {
    MIME_OR(false);
    vantrel::XString x;
    return VtMarshal::PathToX(fileName, x) && mime->SetBodyFromFileX(x);
}

bool Mime::SaveBody(const String &filename) {
    MIME_OR(false);
    vantrel::XString x;
    return VtMarshal::PathToX(filename, x) && mime->SaveBodyX(x);
}

String Mime::GetMime() {
    MIME_OR(String());
    return textOf([mime](vantrel::XString &x) { mime->GetMimeX(x); });
}

String Mime::GetXml() {
    MIME_OR(String());
    return textOf([mime](vantrel::XString &x) { mime->GetXmlX(x); });
}

String Mime::GetEntireHead() {
    MIME_OR(String());
    return textOf([mime](vantrel::XString &x) { mime->GetEntireHeadX(x); });
}

String Mime::GetEntireBody() {
    MIME_OR(String());
    return textOf([mime](vantrel::XString &x) { mime->GetEntireBodyX(x); });
}

String Mime::GetBodyEncoded() {
    MIME_OR(String());
    return textOf([mime](vantrel::XString &x) { mime->GetBodyEncodedX(x); });
}

String Mime::GetBodyDecoded() {
    MIME_OR(String());
    return textOf([mime](vantrel::XString &x) { mime->GetBodyDecodedX(x); });
}

bool Mime::LoadMimeBinary(const ByteArray &binData) {
    MIME_OR(false);
    vantrel::DataBuffer db;
    // AppendToDb adds to what the buffer holds, so each call uses a fresh db and bytes of an
    // earlier load cannot mix in. If it fails, the current message is left alone, because
    // LoadMimeBinary is not called.
    return VtMarshal::AppendToDb(binData, db) && mime->LoadMimeBinary(db);
}

bool Mime::SetBodyFromEncoded(const String &encoding, const String &str) {
    MIME_OR(false);
    vantrel::XString e = VtMarshal::ToX(encoding);
    vantrel::XString x = VtMarshal::ToX(str);
    // Encoding comes first and text second. Both are XStrings, so the compiler would not notice if
    // they were swapped.
    return mime->SetBodyFromEncodedX(e, x);
}

bool Mime::SetBodyFromBinary(const ByteArray &binData) {
    MIME_OR(false);
    vantrel::DataBuffer db;
    // A false from AppendToDb leaves the existing body as it was.
    return VtMarshal::AppendToDb(binData, db) && mime->SetBodyFromBinary(db);
}

ByteArray Mime::GetBodyBinary() {
    MIME_OR(ByteArray());
    vantrel::DataBuffer out;
    // No status is tested here: what the native call puts in out becomes the array. An empty array
    // can therefore mean an empty body as well as a missing native object.
    mime->GetBodyBinary(out);
    return VtMarshal::DbToByteArray(out);
}

bool Mime::ConvertToSigned(Cert *cert) {
    MIME_OR(false);
    vantrel::ClsCert *native = NativeAccess::native(cert);
    // A null native certificate makes the result false before ClsMime is involved.
    // AddDetachedSignature, AddDetachedSignature2, Encrypt and SetCSP use the same guard.
    return native && mime->ConvertToSigned(native);
}

bool Mime::AddDetachedSignature(Cert *cert) {
    MIME_OR(false);
    vantrel::ClsCert *native = NativeAccess::native(cert);
    return native && mime->AddDetachedSignature(native);
}

bool Mime::AddDetachedSignature2(Cert *cert, bool transferHeaderFields) {
    MIME_OR(false);
    vantrel::ClsCert *native = NativeAccess::native(cert);
    return native && mime->AddDetachedSignature2(native, transferHeaderFields);
}

bool Mime::Encrypt(Cert *cert) {
    MIME_OR(false);
    vantrel::ClsCert *native = NativeAccess::native(cert);
    return native && mime->Encrypt(native);
}

bool Mime::SetCSP(Csp *csp) {
    MIME_OR(false);
    vantrel::ClsCSP *native = NativeAccess::native(csp);
    return native && mime->SetCSP(native);
}

void Mime::SetVerifyCert(Cert *cert) {
    MIME_OR();
    // Being void, this method cannot report a missing certificate; without one, a verify
    // certificate set earlier stays in place.
    if (vantrel::ClsCert *native = NativeAccess::native(cert))
        mime->SetVerifyCert(native);
}

std::unique_ptr<Cert> Mime::GetSignerCert(int32_t index) {
    MIME_OR(nullptr);
    // The signer comes back as a new Cert that the caller owns.
    return adoptResult<Cert>(mime->GetSignerCert(index));
}

std::unique_ptr<Cert> Mime::GetEncryptCert(int32_t index) {
    MIME_OR(nullptr);
    return adoptResult<Cert>(mime->GetEncryptCert(index));
}

String Mime::get_LastErrorText() {
    MIME_OR(String());
    // The text is read from the native object, so a call that stopped in this wrapper, such as one
    // with a null certificate, leaves no trace in it.
    return lastErrorText(*mime);
}

String Mime::get_LastErrorXml() {
    MIME_OR(String());
    return lastErrorXml(*mime);
}

String Mime::get_LastErrorHtml() {
    MIME_OR(String());
    return lastErrorHtml(*mime);
}

bool Mime::SaveLastError(const String &path) {
    MIME_OR(false);
    return saveLastError(*mime, path);
}

// Does nothing, so a Mime still works afterwards; m_mime lets go of the native object when the
// wrapper is destroyed.
void Mime::Dispose() {}

} // namespace Vantrel
