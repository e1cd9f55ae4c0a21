#include "platform/certs/CertStore.h"

#include "platform/certs/CertHandles.h"
#include "platform/files/File.h"
#include "platform/system/OsError.h"
#include "platform/certs/SerializedStore.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <atomic>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>

namespace vantrel::platform {

const char *const kSystemStoresPath = "Software/Microsoft/SystemCertificates";

namespace {

constexpr const char *kDebianBundle = "/etc/ssl/certs/ca-certificates.crt";
// Upper bound of a store file and of the CA bundle read into memory.
constexpr uint64_t kMaxStoreFile = 256u << 20;

std::atomic<uint64_t> g_generation{1};

std::mutex g_bundleMutex;
bool g_bundleSet = false;
std::string g_bundlePath;
// The parsed bundle, kept while the file stays the same.
struct BundleCache {
    std::string path;
    int64_t mtime = 0;
    int64_t size = -1;
    std::vector<CertPtr> certs;
} g_bundle;

void bump() {
    g_generation.fetch_add(1, std::memory_order_relaxed);
}

std::string hexUpper(const std::vector<uint8_t> &bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

struct KeyCloser {
    HKEY key = nullptr;
    ~KeyCloser() {
        if (key)
            regCloseKey(key);
    }
};

// Opens (or creates) the "/"-separated path below `parent`.
uint32_t openPath(HKEY parent, const std::string &path, bool create, uint32_t access, HKEY *out) {
    *out = nullptr;
    HKEY current = parent;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos)
            next = path.size();
        const std::string name = path.substr(pos, next - pos);
        pos = next + 1;
        if (name.empty())
            continue;
        HKEY child = nullptr;
        uint32_t rc = create ? regCreateKey(current, name, access, &child)
                             : regOpenKey(current, name, access, &child);
        if (current != parent)
            regCloseKey(current);
        if (rc != kErrorSuccess)
            return rc;
        current = child;
    }
    if (current == parent)
        return regDuplicateKey(parent, out);
    *out = current;
    return kErrorSuccess;
}

bool protectedFile(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return false;
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    return stat(dir.c_str(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The certificates of the CA bundle, parsed again only when the file changes. A bundle that
// group or others may change is not read.
std::vector<CertPtr> bundleCertificates() {
    std::lock_guard<std::mutex> lock(g_bundleMutex);
    const std::string path = g_bundleSet ? g_bundlePath : std::string(kDebianBundle);
    if (path.empty())
        return {};
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !protectedFile(path))
        return {};
    const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (g_bundle.path == path && g_bundle.mtime == mtime && g_bundle.size == st.st_size)
        return g_bundle.certs;
    g_bundle = BundleCache{path, mtime, static_cast<int64_t>(st.st_size), {}};
    BIO *bio = BIO_new_file(path.c_str(), "r");
    while (bio) {
        X509 *x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        if (!x)
            break;
        unsigned char *der = nullptr;
        int n = i2d_X509(x, &der);
        X509_free(x);
        if (n > 0) {
            if (CertPtr c = CertContext::create(der, static_cast<size_t>(n))) {
                c->impl().fixed = true;
                g_bundle.certs.push_back(c);
            }
        }
        OPENSSL_free(der);
    }
    BIO_free(bio);
    ERR_clear_error();
    return g_bundle.certs;
}

StoreContext contextRecord(const CertContext &c) {
    StoreContext record;
    record.kind = kStoreElementCert;
    record.encoded = c.encoded();
    record.properties = c.properties();
    if (!record.properties.count(CERT_SHA1_HASH_PROP_ID))
        record.properties[CERT_SHA1_HASH_PROP_ID] = c.sha1();
    return record;
}

std::vector<uint8_t> sha1Of(const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> out(20);
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &n, EVP_sha1(), nullptr);
    return out;
}

} // namespace

struct CertStore::Impl {
    enum class Kind { Memory, Registry, File };
    Kind kind = Kind::Memory;
    bool readOnly = false;
    // Registry stores: their own key handle; ROOT and AUTHROOT read protected keys only.
    HKEY key = nullptr;
    bool protectedOnly = false;
    std::string path;
    std::vector<CertPtr> certs;
    std::vector<StoreContext> crls;
    // Contexts of other kinds (CTLs) that a file store keeps for saving.
    std::vector<StoreContext> others;

    ~Impl() {
        if (key)
            regCloseKey(key);
    }
};

CertStore::CertStore(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

CertStore::~CertStore() = default;

namespace {

CertStorePtr makeStore(std::unique_ptr<CertStore::Impl> impl) {
    return std::make_shared<CertStore>(std::move(impl));
}

// Adopts a context read from a store's own data.
CertPtr adoptContext(const CertStorePtr &store, const StoreContext &record) {
    CertPtr c = CertContext::create(record.encoded.data(), record.encoded.size());
    if (!c)
        return nullptr;
    c->impl().properties = record.properties;
    c->impl().properties.erase(CERT_SHA1_HASH_PROP_ID);
    c->impl().properties.erase(CERT_MD5_HASH_PROP_ID);
    c->impl().store = store;
    return c;
}

// Reads the values "Blob" of the subkeys of `group` ("Certificates" or "CRLs").
void readRegistryGroup(HKEY storeKey, const char *group, bool protectedOnly,
                       std::vector<StoreContext> &out) {
    HKEY groupKey = nullptr;
    if (regOpenKey(storeKey, group, KEY_READ, &groupKey) != kErrorSuccess)
        return;
    KeyCloser closeGroup{groupKey};
    std::vector<std::string> names;
    regListSubkeys(groupKey, names);
    for (const std::string &name : names) {
        HKEY entry = nullptr;
        if (regOpenKey(groupKey, name, KEY_READ, &entry) != kErrorSuccess)
            continue;
        KeyCloser closeEntry{entry};
        if (protectedOnly && !regKeyIsProtected(entry))
            continue;
        std::vector<uint8_t> blob;
        uint32_t type = 0;
        StoreContext record;
        if (regGetValue(entry, "Blob", &type, blob) == kErrorSuccess &&
            parseSerializedContext(blob.data(), blob.size(), record))
            out.push_back(std::move(record));
    }
}

void loadRegistry(const CertStorePtr &store) {
    CertStore::Impl &impl = store->impl();
    std::vector<StoreContext> records;
    readRegistryGroup(impl.key, "Certificates", impl.protectedOnly, records);
    for (const StoreContext &r : records)
        if (r.kind == kStoreElementCert)
            if (CertPtr c = adoptContext(store, r))
                impl.certs.push_back(c);
    readRegistryGroup(impl.key, "CRLs", impl.protectedOnly, impl.crls);
    ERR_clear_error();
}

// Writes one context below Certificates/ or CRLs/ of the store's key.
uint32_t writeRegistryEntry(HKEY storeKey, const char *group, const StoreContext &record) {
    HKEY entry = nullptr;
    const std::string path = std::string(group) + "/" + hexUpper(sha1Of(record.encoded));
    uint32_t rc = openPath(storeKey, path, true, KEY_ALL_ACCESS, &entry);
    if (rc != kErrorSuccess)
        return rc;
    KeyCloser close{entry};
    std::vector<uint8_t> blob;
    writeSerializedContext(record, blob);
    return regSetValue(entry, "Blob", REG_BINARY, blob.data(), static_cast<uint32_t>(blob.size()));
}

uint32_t deleteRegistryEntry(HKEY storeKey, const char *group, const std::vector<uint8_t> &sha1) {
    HKEY groupKey = nullptr;
    uint32_t rc = regOpenKey(storeKey, group, KEY_ALL_ACCESS, &groupKey);
    if (rc != kErrorSuccess)
        return rc == kErrorFileNotFound ? kErrorSuccess : rc;
    KeyCloser close{groupKey};
    rc = regDeleteKey(groupKey, hexUpper(sha1));
    return rc == kErrorFileNotFound ? kErrorSuccess : rc;
}

} // namespace

void setSystemCaBundle(const char *path) {
    {
        std::lock_guard<std::mutex> lock(g_bundleMutex);
        g_bundleSet = true;
        g_bundlePath = path ? path : "";
    }
    bump();
}

std::string systemCaBundle() {
    std::lock_guard<std::mutex> lock(g_bundleMutex);
    return g_bundleSet ? g_bundlePath : std::string(kDebianBundle);
}

uint64_t certStoreGeneration() {
    return g_generation.load(std::memory_order_relaxed);
}

CertStorePtr CertStore::openMemory() {
    return makeStore(std::make_unique<Impl>());
}

CertStorePtr CertStore::openSystem(StoreLocation where, const char *name, bool readOnly) {
    if (!name || !*name || std::string_view(name).find('/') != std::string_view::npos) {
        setLastError(kErrorInvalidParameter);
        return nullptr;
    }
    HKEY root = where == StoreLocation::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const std::string path = std::string(kSystemStoresPath) + "/" + name;
    HKEY key = nullptr;
    uint32_t rc = openPath(root, path, !readOnly, readOnly ? KEY_READ : KEY_ALL_ACCESS, &key);
    if (rc != kErrorSuccess && (!readOnly || rc != kErrorFileNotFound)) {
        setLastError(rc);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->kind = Impl::Kind::Registry;
    impl->readOnly = readOnly;
    impl->key = key;
    impl->protectedOnly = strcasecmp(name, "ROOT") == 0 || strcasecmp(name, "AUTHROOT") == 0;
    CertStorePtr store = makeStore(std::move(impl));
    if (key)
        loadRegistry(store);
    if (where == StoreLocation::LocalMachine && strcasecmp(name, "ROOT") == 0) {
        Impl &s = store->impl();
        for (const CertPtr &c : bundleCertificates()) {
            bool present = false;
            for (const CertPtr &have : s.certs)
                present = present || have->encoded() == c->encoded();
            if (!present)
                s.certs.push_back(c);
        }
    }
    return store;
}

CertStorePtr CertStore::openRegistry(HKEY key, bool readOnly) {
    HKEY own = nullptr;
    uint32_t rc = regDuplicateKey(key, &own);
    if (rc != kErrorSuccess) {
        setLastError(rc);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->kind = Impl::Kind::Registry;
    impl->readOnly = readOnly;
    impl->key = own;
    CertStorePtr store = makeStore(std::move(impl));
    loadRegistry(store);
    return store;
}

namespace {

// Fills a store from serialized bytes; false when they hold something else.
bool fillFromSerialized(const CertStorePtr &store, const uint8_t *data, size_t count) {
    std::vector<StoreContext> records;
    if (!parseSerializedStore(data, count, records))
        return false;
    CertStore::Impl &impl = store->impl();
    for (const StoreContext &r : records) {
        if (r.kind == kStoreElementCert) {
            CertPtr c = adoptContext(store, r);
            if (!c)
                return false;
            impl.certs.push_back(c);
        } else if (r.kind == kStoreElementCrl) {
            impl.crls.push_back(r);
        } else {
            impl.others.push_back(r);
        }
    }
    ERR_clear_error();
    return true;
}

} // namespace

CertStorePtr CertStore::openFile(const char *path, bool readOnly, bool createNew) {
    if (!path || !*path) {
        setLastError(kErrorInvalidParameter);
        return nullptr;
    }
    File file;
    const uint32_t access = readOnly ? kGenericRead : (kGenericRead | kGenericWrite);
    const uint32_t disposition = readOnly ? kOpenExisting : kOpenAlways;
    if (!file.open(path, access, disposition, kOpenNone))
        return nullptr;
    uint64_t size = 0;
    if (!file.getSize(size))
        return nullptr;
    if (createNew && size > 0) {
        setLastError(kErrorFileExists);
        return nullptr;
    }
    if (size > kMaxStoreFile) {
        setLastError(kCryptEFileError);
        return nullptr;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size && file.read(bytes.data(), size) != static_cast<int64_t>(size)) {
        setLastError(kCryptEFileError);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->kind = Impl::Kind::File;
    impl->readOnly = readOnly;
    impl->path = path;
    CertStorePtr store = makeStore(std::move(impl));
    if (!bytes.empty() && !fillFromSerialized(store, bytes.data(), bytes.size())) {
        setLastError(kCryptEFileError);
        return nullptr;
    }
    return store;
}

CertStorePtr CertStore::openSerialized(const uint8_t *data, size_t count) {
    CertStorePtr store = openMemory();
    if (!fillFromSerialized(store, data, count)) {
        setLastError(kCryptEFileError);
        return nullptr;
    }
    return store;
}

bool CertStore::isReadOnly() const {
    return m_impl->readOnly;
}

bool CertStore::isFileStore() const {
    return m_impl->kind == Impl::Kind::File;
}

const std::string &CertStore::filePath() const {
    return m_impl->path;
}

std::vector<CertPtr> CertStore::certificates() const {
    return m_impl->certs;
}

size_t CertStore::count() const {
    return m_impl->certs.size();
}

uint32_t CertStore::addCertificate(const CertContext &cert, uint32_t disposition, CertPtr *added) {
    if (added)
        added->reset();
    if (m_impl->readOnly)
        return kErrorAccessDenied;
    if (disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_NEWER || disposition == 5)
        return kErrorInvalidParameter;
    const std::vector<uint8_t> thumbprint = cert.sha1();
    size_t existing = m_impl->certs.size();
    for (size_t i = 0; i < m_impl->certs.size(); ++i)
        if (m_impl->certs[i]->sha1() == thumbprint)
            existing = i;
    const bool present = existing < m_impl->certs.size();
    if (present) {
        if (disposition == CERT_STORE_ADD_NEW)
            return kCryptEExists;
        if (disposition == CERT_STORE_ADD_NEWER &&
            cert.notBefore().value() <= m_impl->certs[existing]->notBefore().value())
            return kCryptEExists;
        if (disposition == CERT_STORE_ADD_USE_EXISTING) {
            if (added)
                *added = m_impl->certs[existing];
            return kErrorSuccess;
        }
        if (m_impl->certs[existing]->impl().fixed)
            return kErrorAccessDenied;
    }
    CertPtr copy = CertContext::create(cert.encoded().data(), cert.encoded().size());
    if (!copy)
        return getLastError();
    copy->impl().properties = cert.properties();
    copy->impl().store = weak_from_this();
    if (m_impl->kind == Impl::Kind::Registry) {
        if (!m_impl->key)
            return kErrorAccessDenied;
        uint32_t rc = writeRegistryEntry(m_impl->key, "Certificates", contextRecord(*copy));
        if (rc != kErrorSuccess)
            return rc;
        bump();
    }
    if (present)
        m_impl->certs[existing] = copy;
    else
        m_impl->certs.push_back(copy);
    if (added)
        *added = copy;
    return kErrorSuccess;
}

uint32_t CertStore::removeCertificate(const std::vector<uint8_t> &sha1) {
    for (size_t i = 0; i < m_impl->certs.size(); ++i) {
        if (m_impl->certs[i]->sha1() != sha1)
            continue;
        if (m_impl->readOnly || m_impl->certs[i]->impl().fixed)
            return kErrorAccessDenied;
        if (m_impl->kind == Impl::Kind::Registry) {
            uint32_t rc = deleteRegistryEntry(m_impl->key, "Certificates", sha1);
            if (rc != kErrorSuccess)
                return rc;
            bump();
        }
        m_impl->certs[i]->impl().store.reset();
        m_impl->certs.erase(m_impl->certs.begin() + static_cast<long>(i));
        return kErrorSuccess;
    }
    return kCryptENotFound;
}

CertPtr CertStore::findByIssuerAndSerial(const std::vector<uint8_t> &issuerDer,
                                         const std::vector<uint8_t> &serial) const {
    for (const CertPtr &c : m_impl->certs)
        if (c->serialNumber() == serial && c->issuerDer() == issuerDer)
            return c;
    return nullptr;
}

uint32_t CertStore::addCrl(const uint8_t *der, size_t count) {
    if (m_impl->readOnly)
        return kErrorAccessDenied;
    const unsigned char *p = der;
    X509_CRL *crl = der && count ? d2i_X509_CRL(nullptr, &p, static_cast<long>(count)) : nullptr;
    ERR_clear_error();
    if (!crl)
        return kCryptEAsn1BadTag;
    X509_CRL_free(crl);
    StoreContext record;
    record.kind = kStoreElementCrl;
    record.encoded.assign(der, p);
    for (const StoreContext &have : m_impl->crls)
        if (have.encoded == record.encoded)
            return kErrorSuccess;
    record.properties[CERT_SHA1_HASH_PROP_ID] = sha1Of(record.encoded);
    if (m_impl->kind == Impl::Kind::Registry) {
        if (!m_impl->key)
            return kErrorAccessDenied;
        uint32_t rc = writeRegistryEntry(m_impl->key, "CRLs", record);
        if (rc != kErrorSuccess)
            return rc;
        bump();
    }
    m_impl->crls.push_back(std::move(record));
    return kErrorSuccess;
}

std::vector<std::vector<uint8_t>> CertStore::crls() const {
    std::vector<std::vector<uint8_t>> out;
    for (const StoreContext &c : m_impl->crls)
        out.push_back(c.encoded);
    return out;
}

std::vector<uint8_t> CertStore::serialize() const {
    std::vector<StoreContext> records;
    for (const CertPtr &c : m_impl->certs)
        records.push_back(contextRecord(*c));
    records.insert(records.end(), m_impl->crls.begin(), m_impl->crls.end());
    records.insert(records.end(), m_impl->others.begin(), m_impl->others.end());
    std::vector<uint8_t> out;
    writeSerializedStore(records, out);
    return out;
}

uint32_t CertStore::saveToFile(const char *path) const {
    if (!path || !*path)
        return kErrorInvalidParameter;
    const std::vector<uint8_t> bytes = serialize();
    FileReplacer replacer;
    if (!replacer.begin(path) || !replacer.write(bytes.data(), bytes.size()) ||
        !replacer.commit()) {
        uint32_t rc = getLastError();
        return rc ? rc : kCryptEFileError;
    }
    return kErrorSuccess;
}

uint32_t CertStore::persist(const CertContext &cert) {
    if (m_impl->kind != Impl::Kind::Registry)
        return kErrorSuccess;
    if (m_impl->readOnly || !m_impl->key)
        return kErrorAccessDenied;
    uint32_t rc = writeRegistryEntry(m_impl->key, "Certificates", contextRecord(cert));
    if (rc == kErrorSuccess)
        bump();
    return rc;
}

} // namespace vantrel::platform
