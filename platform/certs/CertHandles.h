// The OpenSSL objects behind the certificate stand-ins; included by platform sources only.
#pragma once
#include "platform/certs/CertContext.h"
#include "platform/crypto/OpenSslHandles.h"

#include <openssl/x509.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::platform {

struct CertContext::Impl {
    X509Ptr x509;
    std::vector<uint8_t> der;
    std::map<uint32_t, std::vector<uint8_t>> properties;
    // The SHA-1 of the encoding (contexts of the CA bundle are shared between threads, so it
    // is computed when the context is made, not on first use).
    std::vector<uint8_t> sha1;
    // The store holding the context, and whether the store may not change it (a certificate
    // of the CA bundle shown in the local machine's ROOT store).
    std::weak_ptr<CertStore> store;
    bool fixed = false;
};

// The private key in the container that the certificate's key link names; null when there is
// no link, no container or no key.
EvpPkeyPtr linkedPrivateKey(const CertContext &cert);

// The content bytes of an INTEGER's minimal DER encoding (the form of CertContext::serialNumber).
std::vector<uint8_t> integerContent(const ASN1_INTEGER *value);
// The DER encoding of a name.
std::vector<uint8_t> encodedName(const X509_NAME *name);

// A name in one of the CertNameToStrA forms, as UTF-8.
std::string nameToStr(const X509_NAME *name, uint32_t type);

} // namespace vantrel::platform
