/*
 * Checks a server's certificate against the trusted CAs and the expected host, and turns OpenSSL's
 * verdict into the platform's trust codes. checkServer takes a counted reference to a shared trust
 * store, verifies the leaf with the chain the server sent, and passes the result through
 * trustCodeFor. The store is built on first need under a mutex and dropped by
 * setTlsExtraTrustFile, so the next check builds a new one.
 */
#include "platform/tls/TlsPeerChain.h"

#include "platform/tls/TlsHandles.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <mutex>

namespace vantrel::platform {

namespace {

// Debian's bundle of the system's trusted CAs (package ca-certificates).
constexpr const char *kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

// Guards the extra file's path and the shared store pointer. Verification runs outside it, on a
// reference of its own.
std::mutex g_trustMutex;
std::string g_extraTrustFile;
// Built on first use and rebuilt after the extra file changes; each check holds a reference.
X509_STORE *g_trustStore = nullptr;

// Gives back the check's reference on whichever return leaves checkServer.
struct StoreRef {
    X509_STORE *store;
    ~StoreRef() { X509_STORE_free(store); }
};

// Returns a reference that the caller must free, or null if no store could be made. The CA files
// are read only while building, so later changes on disk go unnoticed until the store is dropped.
X509_STORE *acquireTrustStore() {
    std::lock_guard<std::mutex> lock(g_trustMutex);
    if (!g_trustStore) {
        X509_STORE *store = X509_STORE_new();
        if (!store)
            return nullptr;
        // A missing bundle leaves only the extra file; a missing extra file leaves the bundle.
        X509_STORE_load_file(store, kSystemCaBundle);
        if (!g_extraTrustFile.empty())
            X509_STORE_load_file(store, g_extraTrustFile.c_str());
        ERR_clear_error();
        g_trustStore = store;
    }
    X509_STORE_up_ref(g_trustStore);
    return g_trustStore;
}

} // namespace

bool isIpLiteral(const char *host) {
    // 16 bytes fit an IPv6 address, the larger of the two. "::1" is a literal, "[::1]" is not.
    unsigned char address[16];
    return host &&
           (inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1);
}

std::string subjectLine(X509 *x) {
    if (!x)
        return {};
    BIO *bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    // Clearing ASN1_STRFLGS_ESC_MSB leaves non-ASCII letters as UTF-8 instead of backslash
    // escapes.
    X509_NAME_print_ex(bio, X509_get_subject_name(x), 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char *data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // The data points into the BIO's memory, so it is copied before the BIO is freed.
    std::string out(data && n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string());
    BIO_free(bio);
    return out;
}

void setTlsExtraTrustFile(const char *path) {
    std::lock_guard<std::mutex> lock(g_trustMutex);
    g_extraTrustFile = path ? path : "";
    // This drops the shared reference alone; a check in progress finishes on the old store. Null
    // or an empty path means no extra file.
    X509_STORE_free(g_trustStore);
    g_trustStore = nullptr;
}

TlsPeerChain::TlsPeerChain(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

TlsPeerChain::~TlsPeerChain() = default;

std::string TlsPeerChain::subject() const {
    return subjectLine(m_impl->leaf.get());
}

// Several OpenSSL results share one code. Those not listed, such as a key too small for the
// security level, become kTrustEFail, so an unknown failure cannot read as success.
uint32_t TlsPeerChain::trustCodeFor(int verifyResult) {
    switch (verifyResult) {
    case X509_V_OK:
        return 0;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return kCertEExpired;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_INVALID_NON_CA:
        return kCertERole;
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_PROXY_PATH_LENGTH_EXCEEDED:
        return kCertEPathLenConst;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
        return kCertECritical;
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE:
        return kCertEPurpose;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_AKID_SKID_MISMATCH:
    case X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH:
    case X509_V_ERR_SUBJECT_ISSUER_MISMATCH:
        return kCertEIssuerChaining;
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
    case X509_V_ERR_INVALID_EXTENSION:
        return kCertEMalformed;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return kCertEUntrustedRoot;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return kCertEChaining;
    case X509_V_ERR_CERT_REVOKED:
        return kCertERevoked;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
        return kCertERevocationFailure;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return kCertECnNoMatch;
    case X509_V_ERR_INVALID_PURPOSE:
        return kCertEWrongUsage;
    default:
        return kTrustEFail;
    }
}

// The return value says whether the check ran, not whether the server passed: an expired
// certificate gives true with kCertEExpired. Acceptance needs true and `policyError` 0, which
// starts as kTrustEFail so that early returns leave a failure.
bool TlsPeerChain::checkServer(const char *host, uint32_t &policyError, std::string &detail) const {
    policyError = kTrustEFail;
    detail.clear();
    if (!m_impl->leaf || !host || !*host)
        return false;
    X509_STORE *store = acquireTrustStore();
    if (!store)
        return false;
    StoreRef storeRef{store};
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    if (!ctx)
        return false;
    bool ran = false;
    // The certificates the server sent help to build the chain but are not trust anchors; those
    // come from the store.
    if (X509_STORE_CTX_init(ctx, store, m_impl->leaf.get(), m_impl->sent.get()) == 1) {
        X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx);
        X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
        X509_VERIFY_PARAM_set_auth_level(param, m_impl->securityLevel);
        // An address is compared with the certificate's IP entries and a name with its DNS names,
        // so the two need different setters.
        bool named = isIpLiteral(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host) == 1
                                       : X509_VERIFY_PARAM_set1_host(param, host, 0) == 1;
        // Refuses a wildcard that is only part of a label, such as "w*"; a whole-label "*" can
        // still match.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (named) {
            int rc = X509_verify_cert(ctx);
            // A negative result means that verification could not be carried out, so there is no
            // verdict to translate and the call returns false.
            if (rc >= 0) {
                int result = rc == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
                policyError = trustCodeFor(result);
                if (result != X509_V_OK)
                    detail = X509_verify_cert_error_string(result);
                ran = true;
            }
        }
    }
    X509_STORE_CTX_free(ctx);
    ERR_clear_error();
    return ran;
}

} // namespace vantrel::platform
