/*
 * Opens or creates certificate stores of several kinds and hands them out as CertStore objects.
 * The methods all go through the one native object in m_cs, which also takes the read-only
 * setting. A returned native store is adopted into a new CertStore owned by the caller. Errors of
 * opening or creating are read here, from m_cs, and not from the store.
 */
#include <Vantrel/CreateCS.h>

#include "binding/runtime/LastError.h"
#include "binding/runtime/NativeAccess.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCertStore.h"
#include "include/crypto/ClsCreateCS.h"

namespace Vantrel {

CreateCS::CreateCS() : m_cs(new vantrel::ClsCreateCS()) {}

CreateCS::~CreateCS() = default;

bool CreateCS::get_ReadOnly() {
    return m_cs->get_ReadOnly();
}

// The flag is kept by the native object, not passed to the open calls, so a caller who wants it to
// count should set it before opening a store.
void CreateCS::put_ReadOnly(bool value) {
    m_cs->put_ReadOnly(value);
}

String CreateCS::get_Version() {
    vantrel::XString x;
    m_cs->get_VersionX(x);
    return VtMarshal::XToString(&x);
}

std::unique_ptr<CertStore> CreateCS::OpenCurrentUserStore() {
    return adoptResult<CertStore>(m_cs->OpenCurrentUserStore());
}

std::unique_ptr<CertStore> CreateCS::OpenLocalSystemStore() {
    return adoptResult<CertStore>(m_cs->OpenLocalSystemStore());
}

std::unique_ptr<CertStore> CreateCS::OpenOutlookStore() {
    return adoptResult<CertStore>(m_cs->OpenOutlookStore());
}

std::unique_ptr<CertStore> CreateCS::OpenVantrelStore() {
    return adoptResult<CertStore>(m_cs->OpenVantrelStore());
}

std::unique_ptr<CertStore> CreateCS::CreateMemoryStore() {
    return adoptResult<CertStore>(m_cs->CreateMemoryStore());
}

std::unique_ptr<CertStore> CreateCS::CreateRegistryStore(const String &regRoot,
                                                         const String &regPath) {
    // Registry root and path are plain text and use ToX, while the file stores convert their names
    // with PathToX. Both parameters have the same type, so a swapped root and path would still
    // compile.
    vantrel::XString root = VtMarshal::ToX(regRoot);
    vantrel::XString path = VtMarshal::ToX(regPath);
    return adoptResult<CertStore>(m_cs->CreateRegistryStoreX(root, path));
}

std::unique_ptr<CertStore> CreateCS::OpenRegistryStore(const String &regRoot,
                                                       const String &regPath) {
    vantrel::XString root = VtMarshal::ToX(regRoot);
    vantrel::XString path = VtMarshal::ToX(regPath);
    return adoptResult<CertStore>(m_cs->OpenRegistryStoreX(root, path));
}

std::unique_ptr<CertStore> CreateCS::CreateFileStore(const String &filename) {
    vantrel::XString x;
    // PathToX fills an existing XString instead of returning one, hence the separate declaration.
    VtMarshal::PathToX(filename, x);
    return adoptResult<CertStore>(m_cs->CreateFileStoreX(x));
}

std::unique_ptr<CertStore> CreateCS::OpenFileStore(const String &filename) {
    vantrel::XString x;
    VtMarshal::PathToX(filename, x);
    return adoptResult<CertStore>(m_cs->OpenFileStoreX(x));
}

String CreateCS::get_LastErrorText() {
    return lastErrorText(*m_cs);
}

String CreateCS::get_LastErrorXml() {
    return lastErrorXml(*m_cs);
}

String CreateCS::get_LastErrorHtml() {
    return lastErrorHtml(*m_cs);
}

bool CreateCS::SaveLastError(const String &path) {
    return saveLastError(*m_cs, path);
}

// Does nothing; m_cs stays in use until the destructor runs.
void CreateCS::Dispose() {}

} // namespace Vantrel
