#pragma once
// The certificate fixtures of tests/data/crypto/certs (made by make-fixtures.py there) and the
// temporary registry, key-container and CA-bundle settings that certificate tests run under
// (header-only: it uses the library, which the support library does not link).
#include "platform/certs/CertStore.h"
#include "platform/certs/CertTrust.h"
#include "platform/crypto/KeyContainers.h"
#include "platform/system/Registry.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::test {

inline std::string certPath(const std::string &name) {
    return dataPath("crypto/certs/" + name);
}

// The bytes of the first PEM block of a fixture file (or the file itself when it holds none).
inline std::vector<uint8_t> pemBody(const std::string &text) {
    const size_t begin = text.find("-----BEGIN");
    if (begin == std::string::npos)
        return std::vector<uint8_t>(text.begin(), text.end());
    const size_t start = text.find('\n', begin);
    const size_t end = text.find("-----END", start);
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = start; i < end; ++i) {
        const size_t v = kAlphabet.find(text[i]);
        if (v == std::string::npos)
            continue;
        acc = acc << 6 | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

inline std::vector<uint8_t> fixtureDer(const std::string &name) {
    return pemBody(readFileBytes(certPath(name)));
}

inline platform::CertPtr fixtureContext(const std::string &name) {
    const std::vector<uint8_t> der = fixtureDer(name);
    return platform::CertContext::create(der.data(), der.size());
}

// Moves the registry and key-container roots into a temporary directory, turns the CA bundle
// off and makes the chain engine read the (empty) stores again; all is put back afterwards.
class CryptoRoots {
public:
    CryptoRoots() {
        hkcu = dir.file("hkcu");
        hklm = dir.file("hklm");
        platform::setRegistryRoots(hkcu.c_str(), hklm.c_str());
        platform::setKeyContainerRoots(dir.file("keys-user").c_str(),
                                       dir.file("keys-machine").c_str());
        platform::setSystemCaBundle("");
        platform::resetChainEngine();
    }
    ~CryptoRoots() {
        platform::setRegistryRoots(nullptr, nullptr);
        platform::setKeyContainerRoots(nullptr, nullptr);
        platform::setSystemCaBundle("");
        platform::resetChainEngine();
    }
    CryptoRoots(const CryptoRoots &) = delete;
    CryptoRoots &operator=(const CryptoRoots &) = delete;

    // Adds fixture certificates to a system store.
    void add(platform::StoreLocation where, const char *store,
             const std::vector<std::string> &names) {
        platform::CertStorePtr s = platform::CertStore::openSystem(where, store, false);
        ASSERT_TRUE(s) << store;
        for (const std::string &name : names) {
            platform::CertPtr c = fixtureContext(name);
            ASSERT_TRUE(c) << name;
            ASSERT_EQ(s->addCertificate(*c, platform::CERT_STORE_ADD_ALWAYS, nullptr), 0u) << name;
        }
    }
    // The test root in the machine's ROOT store and the intermediate in its CA store.
    void trustTestRoot() {
        add(platform::StoreLocation::LocalMachine, "ROOT", {"root-ca.pem"});
        add(platform::StoreLocation::LocalMachine, "CA", {"inter-ca.pem"});
    }

    TempDir dir;
    std::string hkcu;
    std::string hklm;
};

} // namespace vantrel::test

// Skips the test unless python3 can import python3-cryptography's module.
#define VT_REQUIRE_PYTHON_CRYPTOGRAPHY()                                                           \
    do {                                                                                           \
        VT_REQUIRE_TOOL("python3", "python3");                                                     \
        if (::vantrel::test::runCommand({"python3", "-c", "import cryptography"}).exitCode != 0)   \
            GTEST_SKIP() << "cryptography not found; install the Debian package "                  \
                            "python3-cryptography";                                                \
    } while (0)
