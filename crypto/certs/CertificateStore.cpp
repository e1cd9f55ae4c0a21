/*
 * Opens certificate stores from system locations, registry keys, files or memory, and then lists,
 * searches and changes their certificates. The public openers for system, registry and file stores
 * lead to three private helpers, which open the platform store, wrap it, and set the kind flag,
 * the location texts and the spec that describe, saveStore and getSpecString read later. Searches
 * run through findFirst with a predicate, except the lookup by issuer and serial number, which the
 * platform store does itself. Adding and removing change the platform store first and then call
 * saveStore, which writes to disk just for file stores.
 */
#include "crypto/certs/CertificateStore.h"

#include "crypto/certs/Certificate.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/VT_Registry.h"
#include "foundation/log/LogBase.h"
#include "platform/system/OsError.h"

#include <cstring>
#include <strings.h>

namespace vantrel {

namespace {

using platform::CertPtr;
using platform::CertStorePtr;
using platform::StoreLocation;

constexpr const char *kLibraryStorePath = "Software/Vantrel/SystemCertificates";

// The code comes either from getLastError, after a failed open, or straight from the return value
// of a store call, as in removeCertificate.
void logSystemError(LogBase &log, uint32_t code) {
    StringBuffer text;
    text.appendOsErrorText(code);
    log.logError(text.getString());
}

// Null becomes an empty string, so callers can test the size or compare without a null check of
// their own.
void trimmedCopy(const char *text, StringBuffer &out) {
    out.setString(text ? text : "");
    out.trimWhitespace();
}

// A text with "@" matches a whole address, another text a piece of the subject or RFC 822
// name. A text that is empty or blank names nobody: it would be a piece of every subject.
bool matchesSubjectText(const Certificate &cert, const char *text) {
    StringBuffer trimmed;
    trimmedCopy(text, trimmed);
    if (trimmed.getSize() == 0)
        return false;
    return std::strchr(text, '@') ? cert.hasEmailAddress(text) : cert.subjectContains(text);
}

// Trims both sides and ignores ASCII case, so a part held as "Sales " matches "SALES". An empty
// part fails even against an empty wanted text; without the size test, a blank search would match
// a certificate whose part is blank.
bool partEquals(const Certificate &cert, const char *key, const char *wanted) {
    StringBuffer part;
    if (!cert.getSubjectPart(key, part))
        return false;
    part.trimWhitespace();
    StringBuffer target;
    trimmedCopy(wanted, target);
    return part.getSize() > 0 && part.equalsIgnoreCaseSb(target);
}

} // namespace

// Leaves the three kind flags false. Until an opener sets one, describe gives "unknown" and
// saveStore returns true without writing.
CertificateStore::CertificateStore(CertStorePtr store) : m_store(std::move(store)) {}

CertificateStore::~CertificateStore() = default;

// The name selects the platform store, while the label is display text. The label goes into
// m_registryPath because describe prints that field, as in "(registry) HKEY_CURRENT_USER/[Current
// User Certificate Store]". For system stores, m_registryPath is therefore not a key path and must
// not be used to open one.
CertificateStore *CertificateStore::openSystem(StoreLocation where, const char *name, bool readOnly,
                                               const char *label, LogBase &log) {
    CertStorePtr store = platform::CertStore::openSystem(where, name, readOnly);
    if (!store) {
        logSystemError(log, platform::getLastError());
        return nullptr;
    }
    auto *out = new CertificateStore(store);
    out->m_isRegistryStore = true;
    out->m_registryPath.setString(label);
    if (where == StoreLocation::CurrentUser) {
        out->m_rootKeyName.setString("HKEY_CURRENT_USER");
        out->m_spec.setCurrentUserMy();
    } else {
        out->m_rootKeyName.setString("HKEY_LOCAL_MACHINE");
        out->m_spec.setLocalMachineMy();
    }
    return out;
}

CertificateStore *CertificateStore::openCurrentUserStore(bool readOnly, LogBase &log) {
    return openSystem(StoreLocation::CurrentUser, "MY", readOnly,
                      "[Current User Certificate Store]", log);
}

CertificateStore *CertificateStore::openCurrentUserCaStore(bool readOnly, LogBase &log) {
    return openSystem(StoreLocation::CurrentUser, "CA", readOnly,
                      "[CA Current User Certificate Store]", log);
}

CertificateStore *CertificateStore::openLocalMachineStore(bool readOnly, LogBase &log) {
    return openSystem(StoreLocation::LocalMachine, "MY", readOnly,
                      "[Local Machine Certificate Store]", log);
}

CertificateStore *CertificateStore::openLocalMachineCaStore(bool readOnly, LogBase &log) {
    return openSystem(StoreLocation::LocalMachine, "CA", readOnly,
                      "[CA Local Machine Certificate Store]", log);
}

CertificateStore *CertificateStore::openLocalMachineRootStore(bool readOnly, LogBase &log) {
    return openSystem(StoreLocation::LocalMachine, "ROOT", readOnly,
                      "[ROOT Local Machine Certificate Store]", log);
}

CertificateStore *CertificateStore::openLocalMachineAuthRootStore(bool readOnly, LogBase &log) {
    return openSystem(StoreLocation::LocalMachine, "AUTHROOT", readOnly,
                      "[AuthRoot Local Machine Certificate Store]", log);
}

// Picks one of four registry calls from create and machine. With create set, readOnly is not
// passed to the registry call but still reaches the platform store; the callers that set create
// pass false for it. A null key returns without a message of its own, leaving the report to the
// registry call, which received the log.
CertificateStore *CertificateStore::openRegistry(bool machine, const char *path, bool readOnly,
                                                 bool create, LogBase &log) {
    VT_Registry registry;
    HKEY key = create ? (machine ? registry.openOrCreateHklmPath(path, log)
                                 : registry.openOrCreateHkcuPath(path, log))
                      : (machine ? registry.openHklmPath(path, readOnly, log)
                                 : registry.openHkcuPath(path, readOnly, log));
    if (!key)
        return nullptr;
    CertStorePtr store = platform::CertStore::openRegistry(key, readOnly);
    // Closed once here for both outcomes, so neither return below leaves the key open. Nothing
    // after this line may use it.
    VT_Registry::closeKey(key);
    if (!store) {
        logSystemError(log, platform::getLastError());
        return nullptr;
    }
    auto *out = new CertificateStore(store);
    out->m_isRegistryStore = true;
    out->m_registryPath.setString(path);
    out->m_rootKeyName.setString(machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER");
    if (machine)
        out->m_spec.setMachineRegistry(path);
    else
        out->m_spec.setUserRegistry(path);
    return out;
}

CertificateStore *CertificateStore::openHklmRegistryStore(const char *path, bool readOnly,
                                                          LogBase &log) {
    return openRegistry(true, path, readOnly, false, log);
}

CertificateStore *CertificateStore::openHkcuRegistryStore(const char *path, bool readOnly,
                                                          LogBase &log) {
    return openRegistry(false, path, readOnly, false, log);
}

// Tries the existing key first and goes on to create when that fails for whatever reason. The
// failed first try can leave an error in the log even though the second call then succeeds, so a
// logged error alone does not mean that null was returned.
CertificateStore *CertificateStore::openOrCreateRegistryStore(const char *path, LogBase &log) {
    if (CertificateStore *store = openRegistry(true, path, false, false, log))
        return store;
    return openRegistry(true, path, false, true, log);
}

// Takes the same two steps as openOrCreateRegistryStore, under the current user's root.
CertificateStore *CertificateStore::openOrCreateHkcuRegistryStore(const char *path, LogBase &log) {
    if (CertificateStore *store = openRegistry(false, path, false, false, log))
        return store;
    return openRegistry(false, path, false, true, log);
}

// A read-only caller gets null when the plain open fails, so nothing is created for reading. For
// writing, the fallback repeats the plain open before it creates: a missing path is tried twice
// and made on the third call.
CertificateStore *CertificateStore::openLibraryStore(bool readOnly, LogBase &log) {
    if (CertificateStore *store = openHklmRegistryStore(kLibraryStorePath, readOnly, log))
        return store;
    return readOnly ? nullptr : openOrCreateRegistryStore(kLibraryStorePath, log);
}

CertificateStore *CertificateStore::openFile(const char *path, bool readOnly, bool createNew,
                                             LogBase &log) {
    CertStorePtr store = platform::CertStore::openFile(path, readOnly, createNew);
    if (!store) {
        // The error code is read right after the failed open, before the logging calls can replace
        // it.
        logSystemError(log, platform::getLastError());
        log.logData("filename", path);
        return nullptr;
    }
    auto *out = new CertificateStore(store);
    // saveStore needs both this flag and m_filePath: the flag makes it write, and the path tells
    // it where.
    out->m_isFileStore = true;
    out->m_filePath.setString(path);
    out->m_spec.setFile(path);
    return out;
}

CertificateStore *CertificateStore::openFileStore(const char *path, bool readOnly, LogBase &log) {
    return openFile(path, readOnly, false, log);
}

CertificateStore *CertificateStore::createFileStore(const char *path, LogBase &log) {
    return openFile(path, false, true, log);
}

// Sets no location text and leaves m_spec at its default. saveStore writes nothing for this kind,
// so changes stay within the platform store.
CertificateStore *CertificateStore::openMemoryStore(LogBase &) {
    auto *out = new CertificateStore(platform::CertStore::openMemory());
    out->m_isMemoryStore = true;
    return out;
}

// Copies the store pointer, not the certificates, so an addition made through one object shows in
// the other. The copy constructor is deleted, so the description is copied field by field, and a
// new field needs its own line here. Without m_isFileStore, for example, the duplicate's saveStore
// would return true and write nothing.
CertificateStore *CertificateStore::duplicate(LogBase &) const {
    auto *out = new CertificateStore(m_store);
    out->m_isRegistryStore = m_isRegistryStore;
    out->m_isFileStore = m_isFileStore;
    out->m_isMemoryStore = m_isMemoryStore;
    out->m_rootKeyName.setSb(m_rootKeyName);
    out->m_registryPath.setSb(m_registryPath);
    out->m_filePath.setSb(m_filePath);
    out->m_spec.copyFrom(m_spec);
    return out;
}

int CertificateStore::getNumCertificates() const {
    return m_store ? static_cast<int>(m_store->count()) : 0;
}

// The objects are allocated here and the array's user must free them, as ClsCertStore does with
// removeAllObjects. Without a platform store the array is left as it was.
void CertificateStore::getAllCertificates(ExtPtrArray &out) const {
    if (!m_store)
        return;
    for (const CertPtr &c : m_store->certificates())
        out.append(new Certificate(c));
}

// With three certificates, indexes 0 to 2 give an object, while -1 and 3 give null. The negative
// test comes before the casts to size_t, which would turn -1 into a huge number. Each call fetches
// the entire list, so a loop over all certificates is cheaper through getAllCertificates.
Certificate *CertificateStore::getCertificate(int index) const {
    if (!m_store || index < 0)
        return nullptr;
    std::vector<CertPtr> all = m_store->certificates();
    return static_cast<size_t>(index) < all.size()
               ? new Certificate(all[static_cast<size_t>(index)])
               : nullptr;
}

// Appends to the text without clearing it, so the caller decides what stands before the
// description.
void CertificateStore::describe(StringBuffer &out) const {
    if (m_isFileStore) {
        out.append("(file) ");
        out.appendSb(m_filePath);
    } else if (m_isRegistryStore) {
        out.append("(registry) ");
        out.appendSb(m_rootKeyName);
        out.append("/");
        out.appendSb(m_registryPath);
    } else if (m_isMemoryStore) {
        out.append("[In-Memory Certificate Store]");
    } else {
        out.append("unknown");
    }
}

void CertificateStore::getSpecString(StringBuffer &out) const {
    m_spec.serialize(out);
}

// Logs the subject of each certificate that is unexpired and has a key exchange key. The context
// entered at the top must be left at the end, so a new early return between the two would leave
// the log nested one level too deep.
void CertificateStore::logCertsWithPrivateKeys(LogBase &log) const {
    log.enterContext("certStore");
    StringBuffer where;
    describe(where);
    log.logData("certStoreLocation", where.getString());
    if (m_store) {
        for (const CertPtr &c : m_store->certificates()) {
            Certificate cert(c);
            if (cert.isExpired() || !cert.hasKeyExchangeKey())
                continue;
            StringBuffer dn;
            cert.getSubjectX500(dn);
            log.logData("certDN", dn.getString());
        }
    }
    log.leaveContext();
}

// Wraps each platform certificate in turn and asks the predicate. A match goes to the caller
// undeleted; a miss is deleted at once, so the predicate must not keep a reference to its
// argument. The template body stands in this source file, so new searches that use it belong here
// too.
template <class Match> Certificate *CertificateStore::findFirst(Match match) const {
    if (!m_store)
        return nullptr;
    for (const CertPtr &c : m_store->certificates()) {
        auto *cert = new Certificate(c);
        if (match(*cert))
            return cert;
        delete cert;
    }
    return nullptr;
}

// Expired certificates are found too. The text is neither trimmed nor stripped of separators here:
// "0a1b" finds "0A1B", but spaces or colons match only if getSerialNumber writes them as well.
Certificate *CertificateStore::findBySerial(const char *hex) const {
    if (!hex)
        return nullptr;
    return findFirst([hex](const Certificate &cert) {
        StringBuffer serial;
        cert.getSerialNumber(serial);
        return serial.equalsIgnoreCase(hex);
    });
}

Certificate *CertificateStore::findBySubjectCN(const char *name) const {
    if (!name)
        return nullptr;
    StringBuffer wanted;
    trimmedCopy(name, wanted);
    return findFirst([&wanted](const Certificate &cert) {
        StringBuffer cn;
        if (cert.isExpired() || !cert.getSubjectPart("CN", cn))
            return false;
        cn.trimWhitespace();
        // A blank name is refused before the comparison, because a blank search text would
        // otherwise equal it.
        if (cn.getSize() == 0)
            return false;
        if (cn.equalsIgnoreCaseSb(wanted))
            return true;
        // A name may be held with quotes around it, and the search text may lack them. For a
        // six-character name made of West in quotes, the copy starts at position 1 and takes 4
        // characters, giving West. The size must exceed 2: an empty pair of quotes would give an
        // empty name, and for a lone quote the size minus 2 would fall below zero.
        if (cn.getSize() > 2 && cn.charAt(0) == '"' && cn.lastChar() == '"') {
            StringBuffer inner;
            inner.appendN(cn.getString() + 1, cn.getSize() - 2);
            return inner.equalsIgnoreCaseSb(wanted);
        }
        return false;
    });
}

Certificate *CertificateStore::findByEmail(const char *address) const {
    if (!address)
        return nullptr;
    return findFirst([address](const Certificate &cert) {
        return !cert.isExpired() && cert.hasEmailAddress(address);
    });
}

Certificate *CertificateStore::findBySubjectO(const char *name) const {
    if (!name)
        return nullptr;
    return findFirst([name](const Certificate &cert) {
        return !cert.isExpired() && partEquals(cert, "O", name);
    });
}

// Priority goes by name part, not by position: the whole store is searched for the common name,
// then for the e-mail address, then for "O", and last for the remaining parts. A common name match
// in the tenth certificate thus beats an "O" match in the first. Every pass skips expired
// certificates, so the order of these calls decides the result but never lets an expired one in.
Certificate *CertificateStore::findBySubject(const char *text) const {
    if (!text)
        return nullptr;
    if (Certificate *c = findBySubjectCN(text))
        return c;
    if (Certificate *c = findByEmail(text))
        return c;
    if (Certificate *c = findBySubjectO(text))
        return c;
    return findFirst([text](const Certificate &cert) {
        if (cert.isExpired())
            return false;
        // The order of these keys does not affect the result, since a match on any of them returns
        // the same certificate.
        for (const char *key : {"OU", "L", "S", "C"})
            if (partEquals(cert, key, text))
                return true;
        return false;
    });
}

Certificate *CertificateStore::findBySubjectText(const char *text, bool allowExpired) const {
    if (!text)
        return nullptr;
    // The predicate copies the text pointer, not the characters. That is enough because findFirst
    // finishes with it before this method returns.
    return findFirst([=](const Certificate &cert) {
        if (!allowExpired && cert.isExpired())
            return false;
        return matchesSubjectText(cert, text);
    });
}

// Compares the whole text of getSubjectX500 exactly, without trimming or ignoring case as the name
// part searches do. The "certDN" values that logCertsWithPrivateKeys writes have the form expected
// here.
Certificate *CertificateStore::findBySubjectDN(const char *dn, bool allowExpired) const {
    if (!dn)
        return nullptr;
    return findFirst([=](const Certificate &cert) {
        if (!allowExpired && cert.isExpired())
            return false;
        StringBuffer subject;
        cert.getSubjectX500(subject);
        return subject.equals(dn);
    });
}

Certificate *CertificateStore::findForSecureEmail(const char *text, bool allowExpired) const {
    if (!text)
        return nullptr;
    return findFirst([=](const Certificate &cert) {
        if (!allowExpired && cert.isExpired())
            return false;
        return cert.forSecureEmail() && matchesSubjectText(cert, text);
    });
}

// Returns the platform's own certificate pointer, for callers that need no Certificate object;
// findByCertInfo wraps the same result. Neither applies an expiry test of its own.
CertPtr CertificateStore::findContextByCertInfo(const std::vector<uint8_t> &issuerDer,
                                                const std::vector<uint8_t> &serial) const {
    return m_store ? m_store->findByIssuerAndSerial(issuerDer, serial) : nullptr;
}

Certificate *CertificateStore::findByCertInfo(const std::vector<uint8_t> &issuerDer,
                                              const std::vector<uint8_t> &serial) const {
    CertPtr c = findContextByCertInfo(issuerDer, serial);
    return c ? new Certificate(c) : nullptr;
}

bool CertificateStore::addCertificate(Certificate *cert, LogBase &log) {
    if (!cert) {
        log.logError("NULL value passed to addCertificate");
        return false;
    }
    StringBuffer subject;
    cert->getSubjectName(subject);
    log.logData("adding_cert", subject.getString());
    StringBuffer where;
    describe(where);
    log.logData("cert_store_location", where.getString());
    // The context is dereferenced below, so this test must stay ahead of the store call.
    if (!m_store || !cert->getContext()) {
        log.logError("addCertificate internal error");
        return false;
    }
    const uint32_t rc =
        m_store->addCertificate(*cert->getContext(), platform::CERT_STORE_ADD_NEWER, nullptr);
    // The certificate is already in the open store at this point. A failed save returns false but
    // does not take it out again, so a later successful saveStore would still write it.
    if (rc == platform::kErrorSuccess) {
        if (!saveStore(log)) {
            log.logError("Failed to save cert store");
            return false;
        }
        log.logInfo("Successfully added certificate to certificate store.");
        return true;
    }
    // Nothing changed in the store, so this counts as success and returns without saving.
    if (rc == platform::kCryptEExists) {
        log.logInfo("Certificate already exists in store, no need to add.");
        return true;
    }
    StringBuffer text("(addCertificate) ");
    text.appendOsErrorText(rc);
    log.logError(text.getString());
    return false;
}

bool CertificateStore::removeCertificate(Certificate *cert, LogBase &log) {
    if (!cert)
        return false;
    if (!m_store || !cert->getContext()) {
        log.logError("removeCertificate internal error");
        return false;
    }
    // Goes by thumbprint rather than by object, so the certificate passed in may have come from
    // another store or from a file.
    const uint32_t rc = m_store->removeCertificate(cert->getContext()->sha1());
    if (rc != platform::kErrorSuccess) {
        logSystemError(log, rc);
        return false;
    }
    return saveStore(log);
}

// Returning true when there is nothing to write lets addCertificate and removeCertificate call
// this without checking the store's kind. A missing platform store counts as nothing to write.
bool CertificateStore::saveStore(LogBase &log) {
    if (!m_isFileStore || !m_store)
        return true;
    const uint32_t rc = m_store->saveToFile(m_filePath.getString());
    if (rc != platform::kErrorSuccess) {
        StringBuffer text("(savingCertStore) ");
        text.appendOsErrorText(rc);
        log.logError(text.getString());
        return false;
    }
    return true;
}

} // namespace vantrel
