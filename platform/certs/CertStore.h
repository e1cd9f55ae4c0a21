#pragma once
#include "platform/certs/CertContext.h"
#include "platform/system/Registry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::platform {

enum class StoreLocation { CurrentUser, LocalMachine };

// Dispositions of CertStore::addCertificate (CERT_STORE_ADD_*).
constexpr uint32_t CERT_STORE_ADD_NEW = 1;
constexpr uint32_t CERT_STORE_ADD_USE_EXISTING = 2;
constexpr uint32_t CERT_STORE_ADD_REPLACE_EXISTING = 3;
constexpr uint32_t CERT_STORE_ADD_ALWAYS = 4;
constexpr uint32_t CERT_STORE_ADD_NEWER = 6;

// The key path of the system stores below HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE.
extern const char *const kSystemStoresPath; // "Software/Microsoft/SystemCertificates"

// The CA bundle that the local machine's ROOT store also shows, read-only; by default Debian's
// /etc/ssl/certs/ca-certificates.crt. Null or an empty path turns it off.
void setSystemCaBundle(const char *path);
std::string systemCaBundle();

// Moves whenever this process changes a registry store or the bundle setting; the chain
// engine rebuilds its view of the system stores when it does.
uint64_t certStoreGeneration();

// A certificate store: its certificates (contexts that belong to it), CRLs, and where it keeps
// them. Registry stores write every change at once: each certificate is the value "Blob" (its
// serialized elements) of the key Certificates/<SHA-1 in upper-case hex> below the store's
// key, each CRL the same below CRLs/. File stores hold the serialized store layout and change
// the file only when saved. A store is used by one thread at a time.
class CertStore : public std::enable_shared_from_this<CertStore> {
public:
    struct Impl;

    static std::shared_ptr<CertStore> openMemory();
    // A system store ("MY", "CA", "ROOT", "AUTHROOT" ...): the registry store at
    // kSystemStoresPath/<name> of the location. A missing key opens empty when read-only and
    // is created otherwise. The ROOT and AUTHROOT stores read only certificates whose keys
    // are protected (regKeyIsProtected); the machine's ROOT store also shows the CA bundle,
    // whose certificates cannot be removed or changed. Null, with the last error set
    // (kErrorAccessDenied when writing is not allowed), on failure.
    static std::shared_ptr<CertStore> openSystem(StoreLocation where, const char *name,
                                                 bool readOnly);
    // The registry store at an open key (the store keeps its own handle). Opening for writing
    // needs a key opened with write access.
    static std::shared_ptr<CertStore> openRegistry(HKEY key, bool readOnly);
    // The file store of a UTF-8 path: read-only needs an existing file; otherwise a missing
    // file is created empty. With `createNew` a file that holds data fails (kErrorFileExists).
    // Content that is not a serialized store fails with kCryptEFileError.
    static std::shared_ptr<CertStore> openFile(const char *path, bool readOnly, bool createNew);
    // A memory store holding what the serialized bytes hold; null (kCryptEFileError) for bytes
    // of another layout.
    static std::shared_ptr<CertStore> openSerialized(const uint8_t *data, size_t count);
    ~CertStore();
    CertStore(const CertStore &) = delete;
    CertStore &operator=(const CertStore &) = delete;

    bool isReadOnly() const;
    bool isFileStore() const;
    // The store's contexts in enumeration order.
    std::vector<CertPtr> certificates() const;
    size_t count() const;
    // CertAddCertificateContextToStore: a certificate of the same SHA-1 thumbprint counts as
    // present. NEW and NEWER (which compares the validity start) fail with kCryptEExists when
    // one is present; USE_EXISTING answers it; REPLACE_EXISTING and ALWAYS replace it. The new
    // context (a copy with the certificate's properties) goes to `added` when given. A
    // read-only store answers kErrorAccessDenied.
    uint32_t addCertificate(const CertContext &cert, uint32_t disposition, CertPtr *added);
    // Removes this store's certificate of that thumbprint (kCryptENotFound when there is none).
    uint32_t removeCertificate(const std::vector<uint8_t> &sha1);
    // The certificate of the issuer name and serial number (both encoded), or null.
    CertPtr findByIssuerAndSerial(const std::vector<uint8_t> &issuerDer,
                                  const std::vector<uint8_t> &serial) const;

    // Adds a CRL (DER); one of the same bytes counts as present and succeeds.
    uint32_t addCrl(const uint8_t *der, size_t count);
    std::vector<std::vector<uint8_t>> crls() const;

    // The whole store in the serialized layout.
    std::vector<uint8_t> serialize() const;
    // Replaces the file with the serialized store (a temporary file renamed over it).
    uint32_t saveToFile(const char *path) const;
    // The file path of a file store.
    const std::string &filePath() const;

    // Writes a context's properties to the store (its registry value); 0 for other kinds.
    uint32_t persist(const CertContext &cert);

    Impl &impl() { return *m_impl; }
    explicit CertStore(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> m_impl;
};

using CertStorePtr = std::shared_ptr<CertStore>;

} // namespace vantrel::platform
