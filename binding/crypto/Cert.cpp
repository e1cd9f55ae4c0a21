/*
 * Exposes a native certificate object through String, ByteArray and DateTime. Load calls convert
 * their input and hand it to the native object, and the getters then query that same object, so a
 * load should come before the properties are read. Text properties share one path: textOf supplies
 * an empty XString, a small lambda has the native getter fill it, and the result is converted to a
 * String. Nothing is cached on this side.
 */
#include <Vantrel/Cert.h>

#include "binding/runtime/LastError.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCert.h"
#include "platform/time/SysTime.h"

namespace Vantrel {

namespace {

// The return value of get is ignored, so a native getter that fails shows up only as whatever text
// it left in out.
template <class Get> String textOf(Get get) {
    vantrel::XString out;
    get(out);
    return VtMarshal::XToString(&out);
}

} // namespace

// Unlike a parameterless ZipEntry, a new Cert has a native object from the start, which is why the
// members use m_cert without a null check.
Cert::Cert() : m_cert(new vantrel::ClsCert()) {}

// The pointer must not be null, since the members dereference it unchecked.
Cert::Cert(vantrel::ClsCert *native) : m_cert(native) {}

Cert::~Cert() = default;

bool Cert::LoadFromFile(const String &path) {
    vantrel::XString x;
    VtMarshal::PathToX(path, x);
    return m_cert->LoadFromFileX(x);
}

bool Cert::LoadFromBase64(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    return m_cert->LoadFromBase64X(x);
}

// The buffer is a local and is gone once the call returns, so the native side must not keep a
// reference to it.
bool Cert::LoadFromBinary(const ByteArray &bytes) {
    vantrel::DataBuffer db;
    VtMarshal::AppendToDb(bytes, db);
    return m_cert->LoadFromBinary(db);
}

bool Cert::SetFromEncoded(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    return m_cert->SetFromEncodedX(x);
}

String Cert::GetEncoded() {
    return textOf([this](vantrel::XString &x) { m_cert->GetEncodedX(x); });
}

bool Cert::SaveToFile(const String &path) {
    vantrel::XString x;
    VtMarshal::PathToX(path, x);
    return m_cert->SaveToFile(x);
}

bool Cert::HasPrivateKey() {
    return m_cert->HasPrivateKey();
}

// Side is pasted into the native method name and Key is passed as text: get_SubjectCN with Subject
// and "CN" ends up calling getSubjectPartX("CN", x).
#define VANTREL_CERT_PART(Member, Side, Key)                                                       \
    String Cert::Member() {                                                                        \
        return textOf([this](vantrel::XString &x) { m_cert->get##Side##PartX(Key, x); });          \
    }
// Each line defines one member, which also needs a declaration in the class or it will not
// compile.
VANTREL_CERT_PART(get_SubjectCN, Subject, "CN")
VANTREL_CERT_PART(get_SubjectO, Subject, "O")
VANTREL_CERT_PART(get_SubjectOU, Subject, "OU")
VANTREL_CERT_PART(get_SubjectL, Subject, "L")
VANTREL_CERT_PART(get_SubjectS, Subject, "S")
VANTREL_CERT_PART(get_SubjectC, Subject, "C")
VANTREL_CERT_PART(get_SubjectE, Subject, "E")
VANTREL_CERT_PART(get_IssuerCN, Issuer, "CN")
VANTREL_CERT_PART(get_IssuerO, Issuer, "O")
VANTREL_CERT_PART(get_IssuerOU, Issuer, "OU")
VANTREL_CERT_PART(get_IssuerL, Issuer, "L")
VANTREL_CERT_PART(get_IssuerS, Issuer, "S")
VANTREL_CERT_PART(get_IssuerC, Issuer, "C")
VANTREL_CERT_PART(get_IssuerE, Issuer, "E")
#undef VANTREL_CERT_PART

String Cert::get_SubjectDN() {
    return textOf([this](vantrel::XString &x) { m_cert->get_SubjectDNX(x); });
}

String Cert::get_IssuerDN() {
    return textOf([this](vantrel::XString &x) { m_cert->get_IssuerDNX(x); });
}

String Cert::get_SerialNumber() {
    return textOf([this](vantrel::XString &x) { m_cert->get_SerialNumberX(x); });
}

String Cert::get_Sha1Thumbprint() {
    return textOf([this](vantrel::XString &x) { m_cert->get_Sha1Thumbprint(x); });
}

// The time is converted with all its fields as the native call left them.
DateTime Cert::get_ValidFrom() {
    vantrel::platform::SystemTime st;
    m_cert->get_ValidFrom(st);
    return VtMarshal::SystemTimeToDateTime(st);
}

DateTime Cert::get_ValidTo() {
    vantrel::platform::SystemTime st;
    m_cert->get_ValidTo(st);
    return VtMarshal::SystemTimeToDateTime(st);
}

String Cert::get_Rfc822Name() {
    return textOf([this](vantrel::XString &x) { m_cert->get_Rfc822NameX(x); });
}

String Cert::get_Version() {
    return textOf([this](vantrel::XString &x) { m_cert->get_VersionX(x); });
}

bool Cert::get_ForSecureEmail() {
    return m_cert->get_ForSecureEmail();
}

bool Cert::get_ForServerAuthentication() {
    return m_cert->get_ForServerAuthentication();
}

bool Cert::get_ForClientAuthentication() {
    return m_cert->get_ForClientAuthentication();
}

bool Cert::get_ForCodeSigning() {
    return m_cert->get_ForCodeSigning();
}

bool Cert::get_ForTimeStamping() {
    return m_cert->get_ForTimeStamping();
}

bool Cert::get_SignatureVerified() {
    return m_cert->get_SignatureVerified();
}

bool Cert::get_TrustedRoot() {
    return m_cert->get_TrustedRoot();
}

// Asked of the native object on each call, so the answer is not remembered here between calls.
bool Cert::get_Expired() {
    return m_cert->get_Expired();
}

bool Cert::get_Revoked() {
    return m_cert->get_Revoked();
}

// The log helpers take the native object by reference, so they too depend on m_cert being set.
String Cert::get_LastErrorText() {
    return lastErrorText(*m_cert);
}

String Cert::get_LastErrorXml() {
    return lastErrorXml(*m_cert);
}

String Cert::get_LastErrorHtml() {
    return lastErrorHtml(*m_cert);
}

bool Cert::SaveLastError(const String &path) {
    return saveLastError(*m_cert, path);
}

// Does not release the native object; the certificate can still be queried afterwards.
void Cert::Dispose() {}

} // namespace Vantrel
