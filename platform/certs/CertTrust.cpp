#include "platform/certs/CertTrust.h"

#include "platform/certs/CertHandles.h"
#include "platform/certs/CertStore.h"
#include "platform/system/OsError.h"
#include "platform/system/Registry.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <mutex>

namespace vantrel::platform {

namespace {

// How long a view of the system stores serves before it is read again, for changes that other
// processes make; this process's own changes move certStoreGeneration at once.
constexpr auto kEngineLifetime = std::chrono::seconds(2);

struct Engine {
    X509_STORE *trusted = nullptr;
    std::vector<X509Ptr> untrusted;
    std::vector<X509CrlPtr> crls;
    uint64_t generation = 0;
    std::string roots;
    std::chrono::steady_clock::time_point built;
    ~Engine() { X509_STORE_free(trusted); }
};

std::mutex g_engineMutex;
std::shared_ptr<Engine> g_engine;

std::string rootsSignature() {
    return registryRootDirectory(HKEY_CURRENT_USER) + "\n" +
           registryRootDirectory(HKEY_LOCAL_MACHINE) + "\n" + systemCaBundle();
}

void addCrls(const std::vector<std::vector<uint8_t>> &encoded, std::vector<X509CrlPtr> &out) {
    for (const auto &der : encoded) {
        const unsigned char *p = der.data();
        if (X509_CRL *crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())))
            out.emplace_back(crl);
    }
}

std::shared_ptr<Engine> buildEngine() {
    auto engine = std::make_shared<Engine>();
    engine->generation = certStoreGeneration();
    engine->roots = rootsSignature();
    engine->built = std::chrono::steady_clock::now();
    engine->trusted = X509_STORE_new();
    struct Source {
        StoreLocation where;
        const char *name;
        bool trusted;
    };
    const Source sources[] = {
        {StoreLocation::CurrentUser, "ROOT", true},
        {StoreLocation::LocalMachine, "ROOT", true},
        {StoreLocation::LocalMachine, "AUTHROOT", true},
        {StoreLocation::CurrentUser, "CA", false},
        {StoreLocation::LocalMachine, "CA", false},
        {StoreLocation::CurrentUser, "MY", false},
        {StoreLocation::LocalMachine, "MY", false},
    };
    for (const Source &s : sources) {
        CertStorePtr store = CertStore::openSystem(s.where, s.name, true);
        if (!store)
            continue;
        for (const CertPtr &c : store->certificates()) {
            X509 *x = c->impl().x509.get();
            if (s.trusted) {
                if (engine->trusted)
                    X509_STORE_add_cert(engine->trusted, x);
            } else {
                engine->untrusted.push_back(shareX509(x));
            }
        }
        addCrls(store->crls(), engine->crls);
    }
    ERR_clear_error();
    return engine;
}

std::shared_ptr<Engine> currentEngine() {
    std::lock_guard<std::mutex> lock(g_engineMutex);
    const auto now = std::chrono::steady_clock::now();
    if (!g_engine || g_engine->generation != certStoreGeneration() ||
        now - g_engine->built > kEngineLifetime || g_engine->roots != rootsSignature())
        g_engine = buildEngine();
    return g_engine;
}

uint32_t bitFor(int error) {
    switch (error) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return CERT_TRUST_IS_UNTRUSTED_ROOT;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return CERT_TRUST_IS_PARTIAL_CHAIN;
    case X509_V_ERR_CERT_REVOKED:
        return CERT_TRUST_IS_REVOKED;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
        return CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT;
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
        return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    case X509_V_ERR_INVALID_EXTENSION:
        return CERT_TRUST_INVALID_EXTENSION;
    default:
        // A fault without a bit of its own: the chain must not read as trusted.
        return CERT_TRUST_IS_UNTRUSTED_ROOT;
    }
}

int collectFaults(int ok, X509_STORE_CTX *ctx) {
    if (!ok) {
        auto *bits = static_cast<uint32_t *>(X509_STORE_CTX_get_ex_data(ctx, 0));
        if (bits)
            *bits |= bitFor(X509_STORE_CTX_get_error(ctx));
    }
    return 1;
}

// One verification of the certificate; the context stays for the caller to read the chain.
struct Verification {
    std::shared_ptr<Engine> engine = currentEngine();
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    STACK_OF(X509) *untrusted = sk_X509_new_null();
    std::vector<CertPtr> ownStore;
    uint32_t bits = 0;
    int result = -1;

    explicit Verification(const CertContext &cert, const std::vector<CertPtr> *extra = nullptr) {
        if (!ctx || !untrusted || !engine->trusted)
            return;
        if (extra)
            for (const CertPtr &c : *extra)
                if (c)
                    sk_X509_push(untrusted, c->impl().x509.get());
        for (const X509Ptr &x : engine->untrusted)
            sk_X509_push(untrusted, x.get());
        if (CertStorePtr store = cert.store()) {
            ownStore = store->certificates();
            for (const CertPtr &c : ownStore)
                sk_X509_push(untrusted, c->impl().x509.get());
        }
        X509 *leaf = const_cast<X509 *>(cert.impl().x509.get());
        if (X509_STORE_CTX_init(ctx, engine->trusted, leaf, untrusted) != 1)
            return;
        X509_STORE_CTX_set_ex_data(ctx, 0, &bits);
        X509_STORE_CTX_set_verify_cb(ctx, collectFaults);
        result = X509_verify_cert(ctx);
    }
    ~Verification() {
        X509_STORE_CTX_free(ctx);
        sk_X509_free(untrusted);
        ERR_clear_error();
    }
    Verification(const Verification &) = delete;
    Verification &operator=(const Verification &) = delete;
};

} // namespace

bool certChainStatus(const CertContext &cert, uint32_t &errorStatus) {
    return certChainStatusWith(cert, {}, errorStatus);
}

bool certChainStatusWith(const CertContext &cert, const std::vector<CertPtr> &intermediates,
                         uint32_t &errorStatus) {
    errorStatus = 0;
    Verification v(cert, &intermediates);
    if (v.result < 0)
        return false;
    errorStatus = v.bits;
    return true;
}

uint32_t certRevocationStatus(const CertContext &cert) {
    Verification v(cert);
    X509 *leaf = const_cast<X509 *>(cert.impl().x509.get());
    X509 *issuer = nullptr;
    if (v.result >= 0) {
        STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(v.ctx);
        if (chain && sk_X509_num(chain) >= 2)
            issuer = sk_X509_value(chain, 1);
        else if (X509_check_issued(leaf, leaf) == X509_V_OK)
            issuer = leaf;
    }
    if (!issuer)
        return kCryptENoRevocationCheck;
    std::vector<X509CrlPtr> own;
    if (CertStorePtr store = cert.store())
        addCrls(store->crls(), own);
    EVP_PKEY *key = X509_get0_pubkey(issuer);
    bool fresh = false;
    bool stale = false;
    auto examine = [&](X509_CRL *crl) {
        if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_issuer_name(leaf)) != 0 || !key ||
            X509_CRL_verify(crl, key) != 1)
            return false;
        X509_REVOKED *entry = nullptr;
        if (X509_CRL_get0_by_serial(crl, &entry, X509_get_serialNumber(leaf)) == 1)
            return true;
        const ASN1_TIME *next = X509_CRL_get0_nextUpdate(crl);
        if (next && X509_cmp_current_time(next) < 0)
            stale = true;
        else
            fresh = true;
        return false;
    };
    for (const X509CrlPtr &crl : v.engine->crls)
        if (examine(crl.get()))
            return kCryptERevoked;
    for (const X509CrlPtr &crl : own)
        if (examine(crl.get()))
            return kCryptERevoked;
    ERR_clear_error();
    if (fresh)
        return kErrorSuccess;
    return stale ? kCryptERevocationOffline : kCryptENoRevocationCheck;
}

bool certSignedBy(const CertContext &cert, const CertContext &issuer) {
    X509 *child = const_cast<X509 *>(cert.impl().x509.get());
    X509 *parent = const_cast<X509 *>(issuer.impl().x509.get());
    EVP_PKEY *key = X509_get0_pubkey(parent);
    const bool ok =
        X509_check_issued(parent, child) == X509_V_OK && key && X509_verify(child, key) == 1;
    ERR_clear_error();
    return ok;
}

void resetChainEngine() {
    std::lock_guard<std::mutex> lock(g_engineMutex);
    g_engine.reset();
}

} // namespace vantrel::platform
