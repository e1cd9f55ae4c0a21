/*
 * Forwards encryption, hashing, signing and text encoding to a native ClsCrypt held in m_crypt.
 * Arguments are copied into a DataBuffer or XString, the native method fills an output object, and
 * bytesOf or textOf turns that into the public type. Algorithm, mode, key, IV and certificates are
 * set on m_crypt first and stay there for the later calls. Crypt2 offers a wider set of members
 * over the same native class, and both use the helpers in cryptshared. The hex conversions are the
 * exception, as they work without m_crypt.
 */
#include <Vantrel/Crypt.h>

#include "binding/crypto/CryptShared.h"
#include "binding/runtime/LastError.h"
#include "binding/runtime/NativeAccess.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCert.h"
#include "include/crypto/ClsCrypt.h"

#include <memory>

namespace Vantrel {

using namespace cryptshared;

Crypt::Crypt() : m_crypt(new vantrel::ClsCrypt()) {}

// Takes a native object that already exists, with whatever settings it carries, where the default
// constructor starts from a new one.
Crypt::Crypt(vantrel::ClsCrypt *native) : m_crypt(native) {}

Crypt::~Crypt() = default;

int32_t Crypt::get_KeyLength() {
    return m_crypt->get_KeyLength();
}
void Crypt::put_KeyLength(int32_t bits) {
    m_crypt->put_KeyLength(bits);
}

String Crypt::get_Charset() {
    return getCharset(*m_crypt);
}

void Crypt::put_Charset(const String &name) {
    // Charset, IV, key and version go through cryptshared so that Crypt and Crypt2 treat them
    // alike; a change there affects both classes.
    putCharset(*m_crypt, name);
}

ByteArray Crypt::get_IV() {
    return getIV(*m_crypt);
}

void Crypt::put_IV(const ByteArray &iv) {
    putIV(*m_crypt, iv);
}

ByteArray Crypt::get_SecretKey() {
    // The returned array is a copy of the key, so changing it does not change the key in use. To
    // replace the key, call put_SecretKey.
    return getSecretKey(*m_crypt);
}

void Crypt::put_SecretKey(const ByteArray &key) {
    putSecretKey(*m_crypt, key);
}

bool Crypt::get_UseStandardSearchCertStores() {
    return m_crypt->get_UseStandardSearchCertStores();
}

void Crypt::put_UseStandardSearchCertStores(bool use) {
    m_crypt->put_UseStandardSearchCertStores(use);
}

String Crypt::get_EncryptCertSubject() {
    // The lambda captures by reference, which is fine because textOf runs it before returning and
    // does not keep it.
    return textOf([&](vantrel::XString &o) { m_crypt->get_EncryptCertSubjectX(o); });
}

void Crypt::put_EncryptCertSubject(const String &subject) {
    vantrel::XString x = VtMarshal::ToX(subject);
    m_crypt->put_EncryptCertSubjectX(x);
}

String Crypt::get_SigningCertSubject() {
    return textOf([&](vantrel::XString &o) { m_crypt->get_SigningCertSubjectX(o); });
}

void Crypt::put_SigningCertSubject(const String &subject) {
    vantrel::XString x = VtMarshal::ToX(subject);
    m_crypt->put_SigningCertSubjectX(x);
}

String Crypt::get_LastAlgorithm() {
    return textOf([&](vantrel::XString &o) { m_crypt->get_LastAlgorithmX(o); });
}

String Crypt::get_LastCertSubject() {
    return textOf([&](vantrel::XString &o) { m_crypt->get_LastCertSubjectX(o); });
}

std::unique_ptr<Cert> Crypt::get_LastCert() {
    // The certificate comes back in a wrapper of its own, owned by the caller, rather than as a
    // reference to something inside Crypt.
    return adoptResult<Cert>(m_crypt->get_LastCert());
}

String Crypt::get_Version() {
    return getVersion(*m_crypt);
}

void Crypt::SetAlgorithmRijndael() {
    m_crypt->SetAlgorithmRijndael();
}
void Crypt::SetAlgorithmBlowfish() {
    m_crypt->SetAlgorithmBlowfish();
}
void Crypt::SetAlgorithmTwofish() {
    m_crypt->SetAlgorithmTwofish();
}
void Crypt::SetAlgorithmRSA() {
    m_crypt->SetAlgorithmRSA();
}
void Crypt::SetModeECB() {
    // The native cipher mode is a number here: 1 selects ECB and 0 selects CBC.
    // Crypt2::put_CipherMode sets the mode by name instead.
    m_crypt->put_CipherMode(1);
}
void Crypt::SetModeCBC() {
    m_crypt->put_CipherMode(0);
}

void Crypt::SetSecretKeyViaPassPhrase(const String &phrase) {
    vantrel::XString x = VtMarshal::ToX(phrase);
    // The native method is given the phrase in its ANSI form. Passing UTF-8 instead would give
    // different bytes for a phrase with non-ASCII letters, for example two bytes for an é that
    // takes one in Windows-1252, and so could give another key for the same phrase.
    m_crypt->PassPhraseToSecretKeyAnsi(x.getAnsi());
}

void Crypt::GenerateRandomIV() {
    // Changes the IV held by m_crypt and returns nothing. Whoever must decrypt the data later can
    // fetch the IV with get_IV.
    m_crypt->GenerateRandomIV();
}

bool Crypt::SetCSP(Csp *csp) {
    // Hands over the native provider behind the wrapper; the Csp object itself still belongs to
    // the caller.
    return m_crypt->SetCSP(NativeAccess::native(csp));
}

void Crypt::SetSigningCertificate(Cert *cert) {
    // Signing and encryption certificates are separate settings, so setting one here makes no call
    // that sets the other.
    m_crypt->SetSigningCertificate2(NativeAccess::native(cert));
}

void Crypt::SetEncryptCertificate(Cert *cert) {
    m_crypt->SetEncryptCertificate2(NativeAccess::native(cert));
}

bool Crypt::AddSearchCertStore(CertStore *store) {
    return m_crypt->AddSearchCertStore(NativeAccess::native(store));
}

ByteArray Crypt::Encrypt(const ByteArray &data) {
    // The input is a named copy because the lambda refers to it while bytesOf runs the native
    // call.
    vantrel::DataBuffer in = toDb(data);
    // bytesOf returns an empty array when the native call reports false. An empty result can thus
    // mean failure or an output with no bytes; the last-error members help to tell them apart.
    return bytesOf([&](vantrel::DataBuffer &o) { return m_crypt->Encrypt(in, o); });
}

ByteArray Crypt::Decrypt(const ByteArray &data) {
    vantrel::DataBuffer in = toDb(data);
    return bytesOf([&](vantrel::DataBuffer &o) { return m_crypt->Decrypt(in, o); });
}

ByteArray Crypt::EncryptStr(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    return bytesOf([&](vantrel::DataBuffer &o) { return m_crypt->EncryptStringX(x, o); });
}

String Crypt::DecryptStr(const ByteArray &data) {
    vantrel::DataBuffer in = toDb(data);
    // There is no success flag on this path: textOf ignores any result of the call and returns the
    // text left in the output. Failures have to be looked up in the last-error members.
    return textOf([&](vantrel::XString &o) { m_crypt->DecryptToStringX(in, o); });
}

ByteArray Crypt::ZipAndEncrypt(const ByteArray &data) {
    vantrel::DataBuffer in = toDb(data);
    return bytesOf([&](vantrel::DataBuffer &o) { return m_crypt->ZipAndEncrypt(in, o); });
}

ByteArray Crypt::DecryptAndUnzip(const ByteArray &data) {
    vantrel::DataBuffer in = toDb(data);
    // Undoes ZipAndEncrypt in the reverse order, decrypting before unzipping, so key, IV,
    // algorithm and mode must match those used to encrypt.
    return bytesOf([&](vantrel::DataBuffer &o) { return m_crypt->DecryptAndUnzip(in, o); });
}

ByteArray Crypt::ZipAndEncryptStr(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    return bytesOf([&](vantrel::DataBuffer &o) { return m_crypt->ZipAndEncryptStrX(x, o); });
}

String Crypt::DecryptAndUnzipStr(const ByteArray &data) {
    vantrel::DataBuffer in = toDb(data);
    return textOf([&](vantrel::XString &o) { m_crypt->DecryptAndUnzipStrX(in, o); });
}

ByteArray Crypt::HashSHA1(const ByteArray &data) {
    vantrel::DataBuffer in = toDb(data);
    return bytesOf([&](vantrel::DataBuffer &o) { return m_crypt->CalcSha1Hash(in, o); });
}

ByteArray Crypt::HashSHA1Str(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    // How the text becomes the bytes to be hashed is decided by the native method, not here. To
    // hash exact bytes, call HashSHA1.
    return bytesOf([&](vantrel::DataBuffer &o) { return m_crypt->CalcSha1HashStrX(x, o); });
}

ByteArray Crypt::DigestMD2(const ByteArray &data) {
    vantrel::DataBuffer in = toDb(data);
    return bytesOf([&](vantrel::DataBuffer &o) { return m_crypt->CalcMd2Hash(in, o); });
}

ByteArray Crypt::DigestMD2Str(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    return bytesOf([&](vantrel::DataBuffer &o) { return m_crypt->CalcMd2HashStrX(x, o); });
}

ByteArray Crypt::DigestMD5(const ByteArray &data) {
    vantrel::DataBuffer in = toDb(data);
    return bytesOf([&](vantrel::DataBuffer &o) { return m_crypt->CalcDigestMD5(in, o); });
}

ByteArray Crypt::DigestMD5Str(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    return bytesOf([&](vantrel::DataBuffer &o) { return m_crypt->CalcDigestMD5StrX(x, o); });
}

ByteArray Crypt::CreateSignature(const ByteArray &data) {
    vantrel::DataBuffer in = toDb(data);
    // The signature is returned on its own as bytes, in the form that VerifySignature takes as its
    // second argument.
    return bytesOf([&](vantrel::DataBuffer &o) { return m_crypt->CreateSignature(in, o); });
}

ByteArray Crypt::CreateSignatureStr(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    return bytesOf([&](vantrel::DataBuffer &o) { return m_crypt->CreateSignatureFromStr(x, o); });
}

bool Crypt::VerifySignature(const ByteArray &data, const ByteArray &signature) {
    // Both temporary buffers live until the end of the full expression, so they are valid for the
    // whole native call. Data comes first and signature second; both have the same type, so the
    // compiler would not notice a swap.
    return m_crypt->VerifySignature(toDb(data), toDb(signature));
}

bool Crypt::VerifySignatureStr(const String &text, const ByteArray &signature) {
    vantrel::XString x = VtMarshal::ToX(text);
    // The text goes over as an XString, as in CreateSignatureStr, so signing and verifying both
    // leave the conversion to bytes to the native class.
    return m_crypt->VerifySignatureStr(x, toDb(signature));
}

String Crypt::EncodeBase64(const ByteArray &data) {
    vantrel::DataBuffer in = toDb(data);
    return textOf([&](vantrel::XString &o) { m_crypt->Base64EncodeX(in, o); });
}

String Crypt::EncodeBase64Str(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    // Encodes text, while EncodeBase64 encodes raw bytes. DecodeBase64 gives bytes in either case,
    // so a caller who started from text must turn them back into a String.
    return textOf([&](vantrel::XString &o) { m_crypt->Base64EncodeStrX(x, o); });
}

ByteArray Crypt::DecodeBase64(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    return bytesOf([&](vantrel::DataBuffer &o) { return m_crypt->Base64DecodeX(x, o); });
}

String Crypt::EncodeQuotedPrintable(const ByteArray &data) {
    vantrel::DataBuffer in = toDb(data);
    return textOf([&](vantrel::XString &o) { m_crypt->QuotedPrintableEncodeX(in, o); });
}

String Crypt::EncodeQuotedPrintableStr(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    return textOf([&](vantrel::XString &o) { m_crypt->QuotedPrintableEncodeStrX(x, o); });
}

ByteArray Crypt::DecodeQuotedPrintable(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    return bytesOf([&](vantrel::DataBuffer &o) { return m_crypt->QuotedPrintableDecodeX(x, o); });
}

String Crypt::EncodeHex(const ByteArray &data) {
    vantrel::DataBuffer in = toDb(data);
    vantrel::StringBuffer sb;
    // Runs on the buffer alone and does not call m_crypt, so the last error is left as it was.
    in.toHexString(sb);
    return VtMarshal::Utf8ToString(sb.getString());
}

ByteArray Crypt::DecodeHex(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    vantrel::StringBuffer sb;
    // The hex conversion belongs to StringBuffer, so the text is first copied there as UTF-8, in
    // which hex digits are single bytes.
    sb.append(x.getUtf8());
    vantrel::DataBuffer out;
    sb.hexStringToBinary(out);
    return VtMarshal::DbToByteArray(out);
}

String Crypt::get_LastErrorText() {
    return lastErrorText(*m_crypt);
}
String Crypt::get_LastErrorXml() {
    return lastErrorXml(*m_crypt);
}
String Crypt::get_LastErrorHtml() {
    return lastErrorHtml(*m_crypt);
}
bool Crypt::SaveLastError(const String &path) {
    return saveLastError(*m_crypt, path);
}

// Does not clear the key or other settings; m_crypt keeps them until the object is destroyed.
void Crypt::Dispose() {}

} // namespace Vantrel
