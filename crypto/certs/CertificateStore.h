#pragma once
#include "crypto/certs/CertStoreDescription.h"
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"
#include "platform/certs/CertStore.h"

#include <vector>

namespace vantrel {

class Certificate;
class ExtPtrArray;
class LogBase;

// One open certificate store: a system store of the current user or the local machine, a
// registry store at a key path, a file store or a memory store. It lists, counts, finds, adds
// and removes certificates, saves file stores, and remembers how to reopen itself. Certificates
// it hands out are new objects owned by the caller and stay valid after the store is deleted.
class CertificateStore : public VantrelObject {
public:
    // Adopts an open platform store.
    explicit CertificateStore(platform::CertStorePtr store);
    ~CertificateStore() override;
    CertificateStore(const CertificateStore &) = delete;
    CertificateStore &operator=(const CertificateStore &) = delete;

    // Each opener returns a new store owned by the caller, or null with the reason logged.
    static CertificateStore *openCurrentUserStore(bool readOnly, LogBase &log);
    static CertificateStore *openCurrentUserCaStore(bool readOnly, LogBase &log);
    static CertificateStore *openLocalMachineStore(bool readOnly, LogBase &log);
    static CertificateStore *openLocalMachineCaStore(bool readOnly, LogBase &log);
    static CertificateStore *openLocalMachineRootStore(bool readOnly, LogBase &log);
    static CertificateStore *openLocalMachineAuthRootStore(bool readOnly, LogBase &log);
    // The registry store at an existing "/"-separated key path.
    static CertificateStore *openHklmRegistryStore(const char *path, bool readOnly, LogBase &log);
    static CertificateStore *openHkcuRegistryStore(const char *path, bool readOnly, LogBase &log);
    // The same for writing, creating the key path when it is missing.
    static CertificateStore *openOrCreateRegistryStore(const char *path, LogBase &log);
    static CertificateStore *openOrCreateHkcuRegistryStore(const char *path, LogBase &log);
    // HKEY_LOCAL_MACHINE "Software/Vantrel/SystemCertificates"; created only for writing.
    static CertificateStore *openLibraryStore(bool readOnly, LogBase &log);
    // A UTF-8 path; read-only needs an existing file, otherwise it is created when missing.
    static CertificateStore *openFileStore(const char *path, bool readOnly, LogBase &log);
    // A store for a new file: an existing file that holds data is refused.
    static CertificateStore *createFileStore(const char *path, LogBase &log);
    static CertificateStore *openMemoryStore(LogBase &log);
    // A second object over the same store, with the same description.
    CertificateStore *duplicate(LogBase &log) const;

    int getNumCertificates() const;
    // Appends a new Certificate per certificate, in enumeration order.
    void getAllCertificates(ExtPtrArray &out) const;
    Certificate *getCertificate(int index) const;
    // "(file) <path>", "(registry) <root>/<path or label>", "[In-Memory Certificate Store]" or
    // "unknown".
    void describe(StringBuffer &out) const;
    void getSpecString(StringBuffer &out) const;
    const CertStoreSpec &getSpec() const { return m_spec; }
    void logCertsWithPrivateKeys(LogBase &log) const;

    // Each gives the first match in enumeration order as a new Certificate, or null.
    // Unexpired means Certificate::isExpired is false; name parts are trimmed and compared
    // ignoring ASCII case.
    Certificate *findBySerial(const char *hex) const;
    Certificate *findBySubjectCN(const char *name) const;
    // Unexpired, and the address equals the "E" part or one of the RFC 822 names.
    Certificate *findByEmail(const char *address) const;
    Certificate *findBySubjectO(const char *name) const;
    Certificate *findBySubject(const char *text) const;
    // A text with "@" matches a whole address (hasEmailAddress); other texts are looked for in
    // the simple subject name and the RFC 822 name. An empty or blank text finds nothing.
    Certificate *findBySubjectText(const char *text, bool allowExpired) const;
    Certificate *findBySubjectDN(const char *dn, bool allowExpired) const;
    // As findBySubjectText, among the certificates for secure e-mail.
    Certificate *findForSecureEmail(const char *text, bool allowExpired) const;
    // The certificate that a signer's or recipient's certificate information names: its
    // issuer name and serial number (both as encoded).
    Certificate *findByCertInfo(const std::vector<uint8_t> &issuerDer,
                                const std::vector<uint8_t> &serial) const;
    platform::CertPtr findContextByCertInfo(const std::vector<uint8_t> &issuerDer,
                                            const std::vector<uint8_t> &serial) const;

    // Adds the certificate (a present or newer one counts as success) and saves a file store.
    bool addCertificate(Certificate *cert, LogBase &log);
    // Removes this store's certificate of the same SHA-1 thumbprint, then saves.
    bool removeCertificate(Certificate *cert, LogBase &log);
    // Writes a file store as a whole (a temporary file renamed over it); true at once for the
    // other kinds, which keep their changes by themselves or not at all.
    bool saveStore(LogBase &log);

    const platform::CertStorePtr &getStore() const { return m_store; }

private:
    static CertificateStore *openSystem(platform::StoreLocation where, const char *name,
                                        bool readOnly, const char *label, LogBase &log);
    static CertificateStore *openRegistry(bool machine, const char *path, bool readOnly,
                                          bool create, LogBase &log);
    static CertificateStore *openFile(const char *path, bool readOnly, bool createNew,
                                      LogBase &log);
    template <class Match> Certificate *findFirst(Match match) const;

    platform::CertStorePtr m_store;
    bool m_isFileStore = false;
    StringBuffer m_filePath;
    bool m_isRegistryStore = false;
    StringBuffer m_registryPath;
    StringBuffer m_rootKeyName;
    bool m_isMemoryStore = false;
    CertStoreSpec m_spec;
};

} // namespace vantrel
