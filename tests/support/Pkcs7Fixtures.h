#pragma once
// The signing and envelope fixtures of tests/data/crypto/pkcs7 (made by make-fixtures.py
// there): certificates placed in the temporary stores with their private keys in key
// containers (header-only, like CertFixtures.h).
#include "crypto/certs/Certificate.h"
#include "platform/certs/CertStore.h"
#include "platform/crypto/CryptProvider.h"
#include "platform/crypto/KeyContainers.h"
#include "platform/certs/PfxImport.h"
#include "tests/support/CertFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vantrel::test {

inline std::string pkcs7Path(const std::string &name) {
    return dataPath("crypto/pkcs7/" + name);
}

inline platform::CertPtr pkcs7Context(const std::string &name) {
    const std::vector<uint8_t> der = pemBody(readFileBytes(pkcs7Path(name + ".pem")));
    return platform::CertContext::create(der.data(), der.size());
}

// A Certificate of the fixture without a key link.
inline std::unique_ptr<Certificate> pkcs7Cert(const std::string &name) {
    return std::make_unique<Certificate>(pkcs7Context(name));
}

// Puts the fixture's key in the user's container of the same name and its certificate, linked
// to it, in the current user's MY store; returns the store's certificate.
inline std::unique_ptr<Certificate> installWithKey(const std::string &name) {
    platform::CertPtr c = pkcs7Context(name);
    EXPECT_TRUE(c) << name;
    if (!c)
        return nullptr;
    const std::vector<uint8_t> key = pemBody(readFileBytes(pkcs7Path(name + ".key")));
    platform::keyContainerCreate(false, name);
    EXPECT_EQ(platform::keyContainerWriteKey(false, name, key), 0u) << name;
    platform::KeyProvInfo link;
    link.container = name;
    link.provider = platform::kMsEnhancedProvider;
    c->setKeyProvInfo(&link);
    platform::CertStorePtr my =
        platform::CertStore::openSystem(platform::StoreLocation::CurrentUser, "MY", false);
    platform::CertPtr added;
    EXPECT_EQ(my->addCertificate(*c, platform::CERT_STORE_ADD_ALWAYS, &added), 0u) << name;
    return std::make_unique<Certificate>(added);
}

// The signer of signer.pfx as its import leaves it: the key in a new container of the user's
// set and the certificate, linked to it, in a memory store that no certificate search reaches.
struct PfxSigner {
    platform::CertStorePtr store;
    std::unique_ptr<Certificate> cert;
    std::vector<std::string> containers;
};

inline PfxSigner importSignerPfx() {
    PfxSigner out;
    const std::string pfx = readFileBytes(pkcs7Path("signer.pfx"));
    out.store =
        platform::pfxImportCertStore(reinterpret_cast<const uint8_t *>(pfx.data()), pfx.size(),
                                     "secret", platform::CRYPT_USER_KEYSET, &out.containers);
    EXPECT_TRUE(out.store);
    if (out.store)
        for (const platform::CertPtr &c : out.store->certificates())
            if (c->hasMatchingPrivateKey())
                out.cert = std::make_unique<Certificate>(c);
    EXPECT_TRUE(out.cert);
    return out;
}

// The PKCS#7 root in the machine's ROOT store and its intermediate in the machine's CA store.
inline void trustPkcs7Root(CryptoRoots &roots) {
    for (auto [store, name] : {std::pair{"ROOT", "root"}, std::pair{"CA", "inter"}}) {
        platform::CertStorePtr s =
            platform::CertStore::openSystem(platform::StoreLocation::LocalMachine, store, false);
        ASSERT_TRUE(s);
        ASSERT_EQ(s->addCertificate(*pkcs7Context(name), platform::CERT_STORE_ADD_ALWAYS, nullptr),
                  0u);
    }
    (void)roots;
    platform::resetChainEngine();
}

} // namespace vantrel::test
