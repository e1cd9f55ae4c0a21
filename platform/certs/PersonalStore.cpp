/*
 * Collects the certificates a TLS client may present, each paired with its private key, along with
 * the certificates that can serve as issuers above them. Opening reads either the PEM file set
 * beforehand or the system stores, and fills two lists: entries, the usable pairs addressed by
 * index, and all, the pool that issuer searches run over. A caller steps through findClientChain,
 * feeding each result back in as the start of the next search, then takes the intermediates from
 * chainFor. The file path is the state shared between stores, guarded by a mutex; a store's lists
 * are filled before open returns it.
 */
#include "platform/certs/PersonalStore.h"

#include "platform/certs/CertHandles.h"
#include "platform/certs/CertStore.h"
#include "platform/crypto/CryptProvider.h"
#include "platform/crypto/KeyContainers.h"
#include "platform/system/OsError.h"
#include "platform/tls/TlsHandles.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <mutex>

namespace vantrel::platform {

namespace {

std::mutex g_storeMutex;
std::string g_storeFile;

// Longest issuer chain followed above a store certificate.
constexpr int kMaxChainDepth = 8;

// With a null output pointer OpenSSL allocates the buffer itself, so it is freed here on each
// path. A failed encoding gives an empty string.
std::string derName(const X509_NAME *name) {
    unsigned char *der = nullptr;
    int n = i2d_X509_NAME(name, &der);
    std::string out;
    if (n > 0)
        out.assign(reinterpret_cast<const char *>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    return out;
}

// Compares names only; no signature is checked.
bool isSelfIssued(X509 *x) {
    return X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)) == 0;
}

// A store certificate that issued `child` (by name and signature), or null.
X509 *findIssuer(const std::vector<X509Ptr> &all, X509 *child) {
    // The first match in store order wins. Skipping child itself keeps a self-signed certificate
    // from being found as its own issuer.
    for (const auto &candidate : all) {
        if (candidate.get() != child && X509_check_issued(candidate.get(), child) == X509_V_OK)
            return candidate.get();
    }
    return nullptr;
}

void readStoreFile(const std::string &path, PersonalStore::Impl &impl) {
    BIO *bio = BIO_new_file(path.c_str(), "r");
    if (!bio)
        return;
    STACK_OF(X509_INFO) *infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!infos)
        return;
    // Keys are gathered first and matched after the whole file is read, so a key may stand before
    // or after its certificate.
    std::vector<EvpPkeyPtr> keys;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO *info = sk_X509_INFO_value(infos, i);
        if (info->x509)
            impl.all.push_back(shareX509(info->x509));
        if (info->x_pkey && info->x_pkey->dec_pkey) {
            // The info list owns this key and is freed below, so the vector needs a reference of
            // its own.
            EVP_PKEY_up_ref(info->x_pkey->dec_pkey);
            keys.emplace_back(info->x_pkey->dec_pkey);
        }
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    // A certificate belongs to the entries when one of the keys matches it.
    for (const auto &cert : impl.all) {
        for (const auto &key : keys) {
            if (X509_check_private_key(cert.get(), key.get()) == 1) {
                EVP_PKEY_up_ref(key.get());
                impl.entries.push_back({shareX509(cert.get()), EvpPkeyPtr(key.get())});
                // Stopping at the first match keeps a repeated key from entering the certificate
                // twice. One key may still serve several certificates.
                break;
            }
        }
    }
}

// The user's MY store: each certificate whose key link names a container holding its private
// key, with the certificates of MY and of the CA stores as possible issuers.
void readSystemStores(PersonalStore::Impl &impl) {
    CertStorePtr my = CertStore::openSystem(StoreLocation::CurrentUser, "MY", true);
    if (!my)
        return;
    for (const CertPtr &c : my->certificates()) {
        X509 *x = c->impl().x509.get();
        // Added before the key checks: a certificate without a usable key can still be an issuer.
        impl.all.push_back(shareX509(x));
        KeyProvInfo link;
        std::vector<uint8_t> pkcs8;
        if (!c->keyProvInfo(link) ||
            keyContainerReadKey((link.flags & CRYPT_MACHINE_KEYSET) != 0, link.container, pkcs8) !=
                kErrorSuccess ||
            pkcs8.empty())
            continue;
        // d2i functions advance the pointer they are given, hence the separate variable.
        const unsigned char *p = pkcs8.data();
        EvpPkeyPtr key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8.size())));
        if (key && X509_check_private_key(x, key.get()) == 1)
            impl.entries.push_back({shareX509(x), std::move(key)});
    }
    for (StoreLocation where : {StoreLocation::CurrentUser, StoreLocation::LocalMachine})
        if (CertStorePtr ca = CertStore::openSystem(where, "CA", true))
            for (const CertPtr &c : ca->certificates())
                impl.all.push_back(shareX509(c->impl().x509.get()));
}

} // namespace

// The chain leaves out the entry's own certificate and the self-issued root. For leaf, A, B and
// root it holds A then B. An index out of range gives an empty chain.
X509StackPtr PersonalStore::Impl::chainFor(int index) const {
    X509StackPtr chain(sk_X509_new_null());
    if (!chain || index < 0 || index >= static_cast<int>(entries.size()))
        return chain;
    X509 *current = entries[static_cast<size_t>(index)].certificate.get();
    for (int depth = 0; depth < kMaxChainDepth && !isSelfIssued(current); ++depth) {
        X509 *issuer = findIssuer(all, current);
        if (!issuer || isSelfIssued(issuer))
            break;
        // The stack holds its own reference, so the chain does not borrow from the store.
        X509_up_ref(issuer);
        sk_X509_push(chain.get(), issuer);
        current = issuer;
    }
    return chain;
}

void setPersonalStoreFile(const char *path) {
    std::lock_guard<std::mutex> lock(g_storeMutex);
    g_storeFile = path ? path : "";
}

PersonalStore::PersonalStore(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Defaulted here rather than in the header, where Impl is incomplete and unique_ptr could not
// delete it.
PersonalStore::~PersonalStore() = default;

std::unique_ptr<PersonalStore> PersonalStore::open() {
    std::string path;
    {
        // The path is copied under the lock and the file read without it; a later change affects
        // only stores opened afterwards.
        std::lock_guard<std::mutex> lock(g_storeMutex);
        path = g_storeFile;
    }
    auto impl = std::make_unique<Impl>();
    if (!path.empty())
        readStoreFile(path, *impl);
    else
        readSystemStores(*impl);
    // Failed key matches leave entries in OpenSSL's per-thread error queue, which could be
    // mistaken for errors of a later TLS call.
    ERR_clear_error();
    return std::unique_ptr<PersonalStore>(new PersonalStore(std::move(impl)));
}

int PersonalStore::count() const {
    return static_cast<int>(m_impl->entries.size());
}

int PersonalStore::findClientChain(const std::vector<std::string> &issuers, int after) const {
    // An after of 2 resumes at 3; any negative value starts at 0.
    for (int i = after < 0 ? 0 : after + 1; i < count(); ++i) {
        X509 *cert = m_impl->entries[static_cast<size_t>(i)].certificate.get();
        if (X509_check_purpose(cert, X509_PURPOSE_SSL_CLIENT, 0) != 1)
            continue;
        if (issuers.empty())
            return i;
        X509 *current = cert;
        // Depth 0 is the certificate itself, so up to eight issuers above it are examined as well.
        for (int depth = 0; current && depth <= kMaxChainDepth; ++depth) {
            // The issuer field is compared, so a root missing from the store still matches: with
            // leaf issued by A and A by R, the second step compares R's name. The match is on
            // exact DER bytes.
            std::string issuer = derName(X509_get_issuer_name(current));
            for (const auto &wanted : issuers) {
                if (wanted == issuer)
                    return i;
            }
            if (isSelfIssued(current))
                break;
            current = findIssuer(m_impl->all, current);
        }
    }
    return -1;
}

std::string PersonalStore::subject(int index) const {
    if (index < 0 || index >= count())
        return {};
    return subjectLine(m_impl->entries[static_cast<size_t>(index)].certificate.get());
}

} // namespace vantrel::platform
