/*
 * Opens or creates certificate stores of several kinds and returns each as a new ClsCertStore, or
 * null when the store could not be had. The store methods set up a FacadeContext under their own
 * name, call a static CertificateStore opener and pass its result through wrap. The two registry
 * methods share registryStore, which checks hive and path before touching the registry; the two
 * file methods check their trimmed path themselves. The plain open calls pass on m_readOnly, so it
 * has to be set before them; the create calls and the memory store take no such flag.
 */
#include "include/crypto/ClsCreateCS.h"

#include "crypto/certs/CertificateStore.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCertStore.h"

namespace vantrel {

namespace {

// Null passes straight through, so a failed open reaches the caller as null and not as a wrapper
// around nothing.
ClsCertStore *wrap(CertificateStore *store) {
    return store ? new ClsCertStore(store) : nullptr;
}

// Trims a copy, so the caller's text stays as it was. A text of nothing but blanks comes out with
// size 0 and is then refused like an empty one.
StringBuffer trimmed(XString &text) {
    StringBuffer sb;
    sb.setString(text.getUtf8());
    sb.trim();
    return sb;
}

} // namespace

void ClsCreateCS::get_VersionX(XString &out) {
    out.setFromUtf8("3.3.0");
}

ClsCertStore *ClsCreateCS::OpenCurrentUserStore() {
    FacadeContext frame(*this, "OpenCurrentUserStore");
    return wrap(CertificateStore::openCurrentUserStore(m_readOnly, getLog()));
}

ClsCertStore *ClsCreateCS::OpenLocalSystemStore() {
    FacadeContext frame(*this, "OpenLocalSystemStore");
    CertificateStore *store = CertificateStore::openLocalMachineStore(m_readOnly, getLog());
    if (!store)
        getLog().logError("Failed to open local machine certificate store");
    return wrap(store);
}

ClsCertStore *ClsCreateCS::OpenOutlookStore() {
    FacadeContext frame(*this, "OpenOutlookStore");
    return wrap(CertificateStore::openHkcuRegistryStore(
        "Software/Microsoft/SystemCertificates/AddressBook", m_readOnly, getLog()));
}

ClsCertStore *ClsCreateCS::OpenVantrelStore() {
    FacadeContext frame(*this, "OpenVantrelStore");
    return wrap(CertificateStore::openLibraryStore(m_readOnly, getLog()));
}

ClsCertStore *ClsCreateCS::CreateMemoryStore() {
    FacadeContext frame(*this, "CreateMemoryStore");
    return wrap(CertificateStore::openMemoryStore(getLog()));
}

// The path is checked before the hive, so when both are empty just the path error is logged.
ClsCertStore *ClsCreateCS::registryStore(XString &hiveText, XString &pathText, bool create) {
    StringBuffer hive = trimmed(hiveText);
    StringBuffer path = trimmed(pathText);
    if (path.getSize() == 0) {
        getLog().logError("No registry path specified");
        return nullptr;
    }
    if (hive.getSize() == 0) {
        getLog().logError("No registry hive specified");
        return nullptr;
    }
    // Case does not matter, so "currentuser" selects the user hive. Another spelling such as
    // "HKCU" is refused below and does not fall back to a default hive.
    const bool user = hive.equalsIgnoreCase("CurrentUser");
    if (!user && !hive.equalsIgnoreCase("LocalMachine")) {
        getLog().logError("Registry hive must be 'CurrentUser' or 'LocalMachine'");
        return nullptr;
    }
    // Points into the local copy of the path, so it holds no longer than this call.
    const char *p = path.getString();
    if (create)
        return wrap(user ? CertificateStore::openOrCreateHkcuRegistryStore(p, getLog())
                         : CertificateStore::openOrCreateRegistryStore(p, getLog()));
    return wrap(user ? CertificateStore::openHkcuRegistryStore(p, m_readOnly, getLog())
                     : CertificateStore::openHklmRegistryStore(p, m_readOnly, getLog()));
}

ClsCertStore *ClsCreateCS::CreateRegistryStoreX(XString &hive, XString &path) {
    FacadeContext frame(*this, "CreateRegistryStore");
    return registryStore(hive, path, true);
}

ClsCertStore *ClsCreateCS::OpenRegistryStoreX(XString &hive, XString &path) {
    FacadeContext frame(*this, "OpenRegistryStore");
    return registryStore(hive, path, false);
}

ClsCertStore *ClsCreateCS::CreateFileStoreX(XString &pathText) {
    FacadeContext frame(*this, "CreateFileStore");
    StringBuffer path = trimmed(pathText);
    if (path.getSize() == 0) {
        getLog().logError("No filename specified");
        return nullptr;
    }
    return wrap(CertificateStore::createFileStore(path.getString(), getLog()));
}

ClsCertStore *ClsCreateCS::OpenFileStoreX(XString &pathText) {
    FacadeContext frame(*this, "OpenFileStore");
    StringBuffer path = trimmed(pathText);
    if (path.getSize() == 0) {
        getLog().logError("No filename specified");
        return nullptr;
    }
    return wrap(CertificateStore::openFileStore(path.getString(), m_readOnly, getLog()));
}

} // namespace vantrel
