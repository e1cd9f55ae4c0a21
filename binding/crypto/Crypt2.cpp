/*
 * Offers encryption, compression, hashing, signing, encoding and file work over a native ClsCrypt
 * in m_crypt. Settings such as algorithm, mode, key and IV are stored on that object first, and
 * the later operations run against it. Many operations come in four forms, for bytes or text going
 * in and for a binary result as bytes or, with the ENC suffix, as text. Results arrive by three
 * routes: an output buffer checked by bytesOf, a new buffer freed by adoptBytes, or text collected
 * by textOf. Encryption and decryption of bytes skip the copies and work on the caller's array.
 */
#include <Vantrel/Crypt2.h>

#include "binding/crypto/CryptShared.h"
#include "binding/runtime/LastError.h"
#include "binding/runtime/NativeAccess.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCert.h"
#include "include/crypto/ClsCrypt.h"

#include <memory>

namespace Vantrel {

using namespace cryptshared;

Crypt2::Crypt2() : m_crypt(new vantrel::ClsCrypt()) {}

// Takes over an existing native object together with its current settings.
Crypt2::Crypt2(vantrel::ClsCrypt *native) : m_crypt(native) {}

Crypt2::~Crypt2() = default;

String Crypt2::get_CryptAlgorithm() {
    return textOf([&](vantrel::XString &o) { m_crypt->get_CryptAlgorithm(o); });
}

void Crypt2::put_CryptAlgorithm(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    // Algorithm names for cipher and hash are passed as UTF-8 text, while mode, encoding and
    // compression names go over as an XString.
    m_crypt->put_CryptAlgorithm(x.getUtf8());
}

String Crypt2::get_CipherMode() {
    return textOf([&](vantrel::XString &o) { m_crypt->get_CipherModeX(o); });
}

void Crypt2::put_CipherMode(const String &mode) {
    vantrel::XString x = VtMarshal::ToX(mode);
    m_crypt->put_CipherModeX(x);
}

int32_t Crypt2::get_PaddingScheme() {
    return m_crypt->get_PaddingScheme();
}
void Crypt2::put_PaddingScheme(int32_t scheme) {
    m_crypt->put_PaddingScheme(scheme);
}
int32_t Crypt2::get_KeyLength() {
    return m_crypt->get_KeyLength();
}
void Crypt2::put_KeyLength(int32_t bits) {
    m_crypt->put_KeyLength(bits);
}

String Crypt2::get_EncodingMode() {
    // Reads the setting back from the native object, so the text is the native spelling and not a
    // copy kept by this class.
    return textOf([&](vantrel::XString &o) { m_crypt->get_EncodingModeX(o); });
}

void Crypt2::put_EncodingMode(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    m_crypt->put_EncodingModeX(x);
}

String Crypt2::get_HashAlgorithm() {
    return textOf([&](vantrel::XString &o) { m_crypt->get_HashAlgorithm(o); });
}

void Crypt2::put_HashAlgorithm(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    m_crypt->put_HashAlgorithm(x.getUtf8());
}

String Crypt2::get_CompressionAlgorithm() {
    return textOf([&](vantrel::XString &o) { m_crypt->get_CompressionAlgorithmX(o); });
}

void Crypt2::put_CompressionAlgorithm(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    m_crypt->put_CompressionAlgorithmX(x);
}

String Crypt2::get_Charset() {
    return getCharset(*m_crypt);
}

void Crypt2::put_Charset(const String &name) {
    putCharset(*m_crypt, name);
}

ByteArray Crypt2::get_IV() {
    return getIV(*m_crypt);
}

void Crypt2::put_IV(const ByteArray &iv) {
    putIV(*m_crypt, iv);
}

ByteArray Crypt2::get_SecretKey() {
    return getSecretKey(*m_crypt);
}

void Crypt2::put_SecretKey(const ByteArray &key) {
    // The shared helper copies the key into a buffer and wipes that buffer after the native object
    // has read it.
    putSecretKey(*m_crypt, key);
}

String Crypt2::get_Version() {
    return getVersion(*m_crypt);
}

void Crypt2::RandomizeIV() {
    m_crypt->RandomizeIV();
}

ByteArray Crypt2::GenerateSecretKey(const String &phrase) {
    vantrel::XString x = VtMarshal::ToX(phrase);
    // The key goes back to the caller and this method makes no call to put it in use;
    // put_SecretKey does that. An empty array means the native call failed or gave no bytes.
    return bytesOf([&](vantrel::DataBuffer &o) { return m_crypt->GenerateSecretKey(x, o); });
}

void Crypt2::SetEncodedKey(const String &key, const String &encoding) {
    vantrel::XString k = VtMarshal::ToX(key);
    vantrel::XString e = VtMarshal::ToX(encoding);
    // The key comes first and the name of its encoding second. Both are strings, so swapping them
    // would still compile.
    m_crypt->SetEncodedKey(k, e);
}

void Crypt2::SetEncodedIV(const String &iv, const String &encoding) {
    vantrel::XString v = VtMarshal::ToX(iv);
    vantrel::XString e = VtMarshal::ToX(encoding);
    m_crypt->SetEncodedIV(v, e);
}

String Crypt2::GetEncodedKey(const String &encoding) {
    vantrel::XString e = VtMarshal::ToX(encoding);
    // The encoding is chosen per call by the argument, so the same key can be read in one encoding
    // now and in another later.
    return textOf([&](vantrel::XString &o) { m_crypt->GetEncodedKey(e, o); });
}

String Crypt2::GetEncodedIV(const String &encoding) {
    vantrel::XString e = VtMarshal::ToX(encoding);
    return textOf([&](vantrel::XString &o) { m_crypt->GetEncodedIV(e, o); });
}

bool Crypt2::SetCSP(Csp *csp) {
    return m_crypt->SetCSP(NativeAccess::native(csp));
}

void Crypt2::SetSigningCert(Cert *cert) {
    m_crypt->SetSigningCertificate2(NativeAccess::native(cert));
}

void Crypt2::SetEncryptCert(Cert *cert) {
    m_crypt->SetEncryptCertificate2(NativeAccess::native(cert));
}

void Crypt2::SetVerifyCert(Cert *cert) {
    // The certificate for verifying is a setting of its own, apart from the ones for signing and
    // encrypting.
    m_crypt->SetVerifyCertificate(NativeAccess::native(cert));
}

std::unique_ptr<Cert> Crypt2::GetLastCert() {
    return adoptResult<Cert>(m_crypt->get_LastCert());
}

// The cipher reads the caller's array in place and writes its result straight into the
// returned one.
ByteArray Crypt2::EncryptBytes(const ByteArray &data) {
    // The view must be a named local: it supplies the input size below and is read again while the
    // cipher runs. It borrows the bytes of data, so the array must not change or go away before
    // the call ends.
    const BytesView in(data);
    // cryptResultRoom works out the space from the input size before any encryption happens, and
    // the lambda then fills a buffer of that room. If the native output can grow, for example
    // through a new padding, the room must grow with it.
    return VtMarshal::FillByteArray(
        m_crypt->cryptResultRoom(in.db().getSize()),
        [&](vantrel::DataBuffer &o) { return m_crypt->EncryptBytesInto(in.db(), o); });
}

ByteArray Crypt2::DecryptBytes(const ByteArray &data) {
    const BytesView in(data);
    // Uses the same room calculation as EncryptBytes, so a change to cryptResultRoom affects both
    // directions.
    return VtMarshal::FillByteArray(
        m_crypt->cryptResultRoom(in.db().getSize()),
        [&](vantrel::DataBuffer &o) { return m_crypt->DecryptBytesInto(in.db(), o); });
}

String Crypt2::EncryptBytesENC(const ByteArray &data) {
    const BytesView in(data);
    // The input is borrowed as in EncryptBytes, but the result is text and is collected in an
    // XString.
    return textOf([&](vantrel::XString &o) { m_crypt->EncryptBytesENC(in.db(), o); });
}

ByteArray Crypt2::DecryptBytesENC(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    // This native method returns a new DataBuffer instead of filling one. adoptBytes takes
    // ownership, copies the bytes out and frees it, and turns null into an empty array.
    return adoptBytes(m_crypt->DecryptBytesENC(x));
}

ByteArray Crypt2::EncryptString(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    return adoptBytes(m_crypt->EncryptX(x));
}

String Crypt2::DecryptString(const ByteArray &data) {
    vantrel::DataBuffer in = toDb(data);
    // Uses toDb, so the native call reads a private copy of the array, unlike DecryptBytes, which
    // borrows it.
    return textOf([&](vantrel::XString &o) { m_crypt->DecryptX(in, o); });
}

String Crypt2::EncryptStringENC(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    return textOf([&](vantrel::XString &o) { m_crypt->EncryptXENC(x, o); });
}

String Crypt2::DecryptStringENC(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    return textOf([&](vantrel::XString &o) { m_crypt->DecryptXENC(x, o); });
}

ByteArray Crypt2::CompressBytes(const ByteArray &data) {
    // The temporary buffer lasts until the full expression ends, which covers the native call and
    // the copying in adoptBytes.
    return adoptBytes(m_crypt->CompressBytes(toDb(data)));
}

ByteArray Crypt2::InflateBytes(const ByteArray &data) {
    return adoptBytes(m_crypt->InflateBytes(toDb(data)));
}

String Crypt2::CompressBytesENC(const ByteArray &data) {
    vantrel::DataBuffer in = toDb(data);
    return textOf([&](vantrel::XString &o) { m_crypt->CompressBytesENC(in, o); });
}

ByteArray Crypt2::InflateBytesENC(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    // Takes the text form that CompressBytesENC returns, so the encoding settings must be the same
    // on both sides.
    return adoptBytes(m_crypt->InflateBytesENC(x));
}

ByteArray Crypt2::CompressString(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    return adoptBytes(m_crypt->CompressX(x));
}

String Crypt2::InflateString(const ByteArray &data) {
    vantrel::DataBuffer in = toDb(data);
    return textOf([&](vantrel::XString &o) { m_crypt->InflateX(in, o); });
}

String Crypt2::CompressStringENC(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    return textOf([&](vantrel::XString &o) { m_crypt->CompressXENC(x, o); });
}

String Crypt2::InflateStringENC(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    return textOf([&](vantrel::XString &o) { m_crypt->InflateXENC(x, o); });
}

bool Crypt2::VtEncryptFile(const String &inPath, const String &outPath) {
    vantrel::XString in;
    vantrel::XString out;
    // The && chain fixes the order: both paths are converted first, and the native call runs if
    // both succeed. If a path does not convert, the method returns false without calling m_crypt,
    // so the last error does not describe that failure.
    return VtMarshal::PathToX(inPath, in) && VtMarshal::PathToX(outPath, out) &&
           m_crypt->VT_EncryptFile(in, out);
}

bool Crypt2::VtDecryptFile(const String &inPath, const String &outPath) {
    vantrel::XString in;
    vantrel::XString out;
    return VtMarshal::PathToX(inPath, in) && VtMarshal::PathToX(outPath, out) &&
           m_crypt->VT_DecryptFile(in, out);
}

ByteArray Crypt2::ReadFile(const String &path) {
    vantrel::XString x;
    // An unusable path gives an empty array before m_crypt is asked to do anything. An empty file
    // and a failed read look the same to the caller.
    if (!VtMarshal::PathToX(path, x))
        return ByteArray();
    return bytesOf([&](vantrel::DataBuffer &o) { return m_crypt->ReadFileX(x, o); });
}

bool Crypt2::WriteFile(const String &path, const ByteArray &data) {
    vantrel::XString x;
    // The data is copied after the path has converted, since && skips the right side otherwise.
    return VtMarshal::PathToX(path, x) && m_crypt->WriteFileX(x, toDb(data));
}

ByteArray Crypt2::HashBytes(const ByteArray &data) {
    const BytesView in(data);
    // Hashing borrows the input, so large arrays are not copied first.
    return bytesOf([&](vantrel::DataBuffer &o) { return m_crypt->HashBytes(in.db(), o); });
}

ByteArray Crypt2::HashString(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    return bytesOf([&](vantrel::DataBuffer &o) { return m_crypt->HashX(x, o); });
}

String Crypt2::HashBytesENC(const ByteArray &data) {
    const BytesView in(data);
    return textOf([&](vantrel::XString &o) { m_crypt->HashBytesENC(in.db(), o); });
}

String Crypt2::HashStringENC(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    return textOf([&](vantrel::XString &o) { m_crypt->HashXENC(x, o); });
}

ByteArray Crypt2::SignBytes(const ByteArray &data) {
    // Signing copies its input, and the returned native buffer is freed by adoptBytes.
    return adoptBytes(m_crypt->SignBytes(toDb(data)));
}

ByteArray Crypt2::SignString(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    return adoptBytes(m_crypt->SignX(x));
}

String Crypt2::SignBytesENC(const ByteArray &data) {
    vantrel::DataBuffer in = toDb(data);
    return textOf([&](vantrel::XString &o) { m_crypt->SignBytesENC(in, o); });
}

String Crypt2::SignStringENC(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    return textOf([&](vantrel::XString &o) { m_crypt->SignXENC(x, o); });
}

bool Crypt2::VerifyBytes(const ByteArray &data, const ByteArray &signature) {
    // Data first, then signature, both copied into temporaries that last for the call.
    return m_crypt->VerifyBytes(toDb(data), toDb(signature));
}

bool Crypt2::VerifyString(const String &text, const ByteArray &signature) {
    vantrel::XString x = VtMarshal::ToX(text);
    return m_crypt->VerifyX(x, toDb(signature));
}

bool Crypt2::VerifyBytesENC(const ByteArray &data, const String &signature) {
    vantrel::XString s = VtMarshal::ToX(signature);
    return m_crypt->VerifyBytesENC(toDb(data), s);
}

bool Crypt2::VerifyStringENC(const String &text, const String &signature) {
    vantrel::XString x = VtMarshal::ToX(text);
    vantrel::XString s = VtMarshal::ToX(signature);
    // The signature is text here, so it must be in the encoding the native object expects, as
    // SignStringENC produced it.
    return m_crypt->VerifyXENC(x, s);
}

String Crypt2::Encode(const ByteArray &data, const String &encoding) {
    vantrel::DataBuffer in = toDb(data);
    vantrel::XString e = VtMarshal::ToX(encoding);
    // The encoding is an argument here, so one call can use hex or Base64 without changing
    // EncodingMode through put_EncodingMode.
    return textOf([&](vantrel::XString &o) { m_crypt->Encode(in, e, o); });
}

ByteArray Crypt2::Decode(const String &text, const String &encoding) {
    vantrel::XString x = VtMarshal::ToX(text);
    vantrel::XString e = VtMarshal::ToX(encoding);
    vantrel::DataBuffer out;
    m_crypt->Decode(x, e, out);
    return VtMarshal::DbToByteArray(out);
}

ByteArray Crypt2::ByteSwap4321(const ByteArray &data) {
    vantrel::DataBuffer db = toDb(data);
    // Swaps inside the copy made by toDb, so the caller's array keeps its order. m_crypt is not
    // involved.
    db.byteSwap4321();
    return VtMarshal::DbToByteArray(db);
}

ByteArray Crypt2::Shorten(const ByteArray &data, int32_t numBytes) {
    vantrel::DataBuffer db = toDb(data);
    // Negative counts become 0 before the change to unsigned: 3 stays 3 and -5 becomes 0, whereas
    // a bare cast would turn -5 into 4294967291.
    db.shorten(numBytes > 0 ? static_cast<uint32_t>(numBytes) : 0);
    return VtMarshal::DbToByteArray(db);
}

String Crypt2::get_LastErrorText() {
    return lastErrorText(*m_crypt);
}
String Crypt2::get_LastErrorXml() {
    return lastErrorXml(*m_crypt);
}
String Crypt2::get_LastErrorHtml() {
    return lastErrorHtml(*m_crypt);
}
bool Crypt2::SaveLastError(const String &path) {
    return saveLastError(*m_crypt, path);
}

// Keeps key, IV and settings in place; they go when m_crypt is destroyed.
void Crypt2::Dispose() {}

} // namespace Vantrel
