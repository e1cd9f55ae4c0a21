/*
 * Forwards the choice and inspection of a cryptographic service provider to a native ClsCSP in
 * m_csp. A provider is named or picked from the Microsoft presets, and its algorithms and key
 * containers can then be listed by count and index. The hash and encryption algorithms in use are
 * set by name and read back through separate getters. Crypt and Crypt2 accept the finished object
 * through their SetCSP. Errors are kept on m_csp and read from there.
 */
#include <Vantrel/Csp.h>

#include "binding/runtime/LastError.h"
#include "binding/runtime/NativeAccess.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCSP.h"
#include "include/foundation/ClsStringArray.h"

namespace Vantrel {

namespace {

// Gives the lambda an empty XString to fill and converts what it wrote. Being in an unnamed
// namespace, it does not clash with the template of the same name in cryptshared.
template <class Get> String textOf(Get get) {
    vantrel::XString out;
    get(out);
    return VtMarshal::XToString(&out);
}

} // namespace

Csp::Csp() : m_csp(new vantrel::ClsCSP()) {}

Csp::~Csp() = default;

String Csp::get_ProviderName() {
    return textOf([this](vantrel::XString &x) { m_csp->get_ProviderNameX(x); });
}

void Csp::put_ProviderName(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    // Sets the name and returns nothing, and makes no call to Initialize, whose bool result
    // reports whether that step worked.
    m_csp->put_ProviderNameX(x);
}

String Csp::get_KeyContainerName() {
    return textOf([this](vantrel::XString &x) { m_csp->get_KeyContainerNameX(x); });
}

void Csp::put_KeyContainerName(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    m_csp->put_KeyContainerNameX(x);
}

int32_t Csp::get_ProviderType() {
    return m_csp->get_ProviderType();
}

String Csp::get_HashAlgorithm() {
    // Describes the algorithm currently in use. GetHashAlgorithm, which differs by little more
    // than the underscore, looks up an entry of the provider's list by index.
    return textOf([this](vantrel::XString &x) { m_csp->get_HashAlgorithmX(x); });
}

String Csp::get_EncryptAlgorithm() {
    return textOf([this](vantrel::XString &x) { m_csp->get_EncryptAlgorithmX(x); });
}

int32_t Csp::get_HashAlgorithmID() {
    return m_csp->get_HashAlgorithmID();
}

int32_t Csp::get_EncryptAlgorithmID() {
    return m_csp->get_EncryptAlgorithmID();
}

int32_t Csp::get_HashNumBits() {
    // Size for the current hash algorithm; the GetHashNumBits that takes an index answers for a
    // listed one.
    return m_csp->get_HashNumBits();
}

int32_t Csp::get_EncryptNumBits() {
    return m_csp->get_EncryptNumBits();
}

int32_t Csp::get_NumHashAlgorithms() {
    // Gives the number of entries to step through with GetHashAlgorithm and GetHashNumBits. The
    // other three algorithm kinds have a count and a pair of index getters in the same way.
    return m_csp->get_NumHashAlgorithms();
}

int32_t Csp::get_NumEncryptAlgorithms() {
    return m_csp->get_NumEncryptAlgorithms();
}

int32_t Csp::get_NumKeyExchangeAlgorithms() {
    return m_csp->get_NumKeyExchangeAlgorithms();
}

int32_t Csp::get_NumSignatureAlgorithms() {
    return m_csp->get_NumSignatureAlgorithms();
}

int32_t Csp::get_NumKeyContainers() {
    return m_csp->get_NumKeyContainers();
}

bool Csp::Initialize() {
    return m_csp->Initialize();
}

bool Csp::SetProviderMicrosoftBase() {
    // The preset methods return a bool, so a caller can try one provider and fall back to another
    // when it is refused.
    return m_csp->SetProviderMicrosoftBase();
}

bool Csp::SetProviderMicrosoftStrong() {
    return m_csp->SetProviderMicrosoftStrong();
}

bool Csp::SetProviderMicrosoftEnhanced() {
    return m_csp->SetProviderMicrosoftEnhanced();
}

bool Csp::SetProviderMicrosoftRsaAes() {
    return m_csp->SetProviderMicrosoftRsaAes();
}

std::unique_ptr<StringArray> Csp::GetKeyContainerNames() {
    // Returns the names together in a StringArray owned by the caller. The other way is to step
    // through them with get_NumKeyContainers and GetKeyContainerName.
    return adoptResult<StringArray>(m_csp->GetKeyContainerNames2());
}

String Csp::GetKeyContainerName(int32_t index) {
    return textOf([this, index](vantrel::XString &x) { m_csp->GetKeyContainerNameX(index, x); });
}

int32_t Csp::SetHashAlgorithm(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    // The int32_t of the native call is passed on unchanged, so it should not be read as the plain
    // true or false that HasHashAlgorithm gives.
    return m_csp->SetHashAlgorithmX(x);
}

int32_t Csp::SetEncryptAlgorithm(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    return m_csp->SetEncryptAlgorithmX(x);
}

bool Csp::HasHashAlgorithm(const String &name, int32_t numBits) {
    vantrel::XString x = VtMarshal::ToX(name);
    // Name and bit count are asked for together, since one algorithm name can exist in several
    // sizes.
    return m_csp->HasHashAlgorithmX(x, numBits);
}

bool Csp::HasEncryptAlgorithm(const String &name, int32_t numBits) {
    vantrel::XString x = VtMarshal::ToX(name);
    return m_csp->HasEncryptAlgorithmX(x, numBits);
}

String Csp::GetEncryptionAlgorithm(int32_t index) {
    // Use the same index with GetEncryptionNumBits to get the size that belongs to this name.
    return textOf([this, index](vantrel::XString &x) { m_csp->GetEncryptionAlgorithmX(index, x); });
}

String Csp::GetHashAlgorithm(int32_t index) {
    return textOf([this, index](vantrel::XString &x) { m_csp->GetHashAlgorithmX(index, x); });
}

String Csp::GetKeyExchangeAlgorithm(int32_t index) {
    return textOf(
        [this, index](vantrel::XString &x) { m_csp->GetKeyExchangeAlgorithmX(index, x); });
}

String Csp::GetSignatureAlgorithm(int32_t index) {
    return textOf([this, index](vantrel::XString &x) { m_csp->GetSignatureAlgorithmX(index, x); });
}

int32_t Csp::GetEncryptionNumBits(int32_t index) {
    return m_csp->GetEncryptionNumBits(index);
}

int32_t Csp::GetHashNumBits(int32_t index) {
    return m_csp->GetHashNumBits(index);
}

int32_t Csp::GetKeyExchangeNumBits(int32_t index) {
    return m_csp->GetKeyExchangeNumBits(index);
}

int32_t Csp::GetSignatureNumBits(int32_t index) {
    return m_csp->GetSignatureNumBits(index);
}

String Csp::get_LastErrorText() {
    return lastErrorText(*m_csp);
}

String Csp::get_LastErrorXml() {
    return lastErrorXml(*m_csp);
}

String Csp::get_LastErrorHtml() {
    return lastErrorHtml(*m_csp);
}

bool Csp::SaveLastError(const String &path) {
    return saveLastError(*m_csp, path);
}

// Leaves the provider object as it is; m_csp is released with the wrapper.
void Csp::Dispose() {}

} // namespace Vantrel
