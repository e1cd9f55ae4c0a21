// The OpenSSL objects behind the TLS classes of platform/; included by their sources only.
#pragma once
#include "platform/crypto/OpenSslHandles.h"
#include "platform/certs/PersonalStore.h"
#include "platform/tls/TlsPeerChain.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace vantrel::platform {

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
