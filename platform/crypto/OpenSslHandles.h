// Owning handles of the OpenSSL objects that several stand-ins share; included by platform
// sources only.
#pragma once
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace vantrel::platform {

struct X509Free {
    void operator()(X509 *x) const { X509_free(x); }
};
struct X509CrlFree {
    void operator()(X509_CRL *c) const { X509_CRL_free(c); }
};
struct EvpPkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct X509StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using X509CrlPtr = std::unique_ptr<X509_CRL, X509CrlFree>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;

// A new reference to the certificate.
inline X509Ptr shareX509(X509 *x) {
    if (x)
        X509_up_ref(x);
    return X509Ptr(x);
}

} // namespace vantrel::platform
