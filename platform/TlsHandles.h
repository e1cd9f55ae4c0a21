// The OpenSSL objects behind the TLS classes of platform/; included by their sources only.
#pragma once
#include "platform/PersonalStore.h"
#include "platform/TlsPeerChain.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace vantrel::platform {

struct X509Free {
    void operator()(X509 *x) const { X509_free(x); }
};
struct EvpPkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct X509StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;

// A new reference to the certificate.
inline X509Ptr shareX509(X509 *x) {
    if (x)
        X509_up_ref(x);
    return X509Ptr(x);
}

// The subject of a certificate on one line ("O = Vantrel Tests, CN = localhost").
std::string subjectLine(X509 *x);
// An IPv4 or IPv6 address literal, as opposed to a host name.
bool isIpLiteral(const char *host);

struct TlsPeerChain::Impl {
    X509Ptr leaf;
    // Every certificate the server sent (the leaf included).
    X509StackPtr sent;
    // The security level the connection ran under; keys and digests below it fail the check.
    int securityLevel = 0;
};

struct PersonalStore::Impl {
    struct Entry {
        X509Ptr certificate;
        EvpPkeyPtr key;
    };
    // Certificates with their private keys.
    std::vector<Entry> entries;
    // Every certificate of the store, for building issuer chains.
    std::vector<X509Ptr> all;

    // The issuer chain of entry `index` above its certificate, without a self-signed root.
    X509StackPtr chainFor(int index) const;
};

} // namespace vantrel::platform
