// The signer, its chain and its key as the PKCS#7 benchmarks use them: the fixtures of
// tests/data/crypto/pkcs7 in temporary stores and key containers for our side, the same
// certificates, key and trust root as OpenSSL objects for the peer's.
#pragma once
#include "crypto/certs/Certificate.h"
#include "platform/certs/CertStore.h"
#include "platform/certs/CertTrust.h"
#include "platform/crypto/CryptProvider.h"
#include "platform/crypto/KeyContainers.h"
#include "platform/system/Registry.h"

#include "bench/BenchWorkspace.h"

#include <malloc.h>
#include <openssl/cms.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::bench {

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline X509 *pemCert(const std::string &text) {
    BIO *bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    X509 *x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return x;
}

inline std::vector<uint8_t> derOf(X509 *x) {
    unsigned char *der = nullptr;
    const int n = i2d_X509(x, &der);
    std::vector<uint8_t> out(der, der + n);
    OPENSSL_free(der);
    return out;
}

struct Setup {
    vantrel::bench::BenchWorkspace work{"vantrel-bench-pkcs7"};
    std::string dir;
    X509 *signer = nullptr;
    X509 *inter = nullptr;
    X509 *root = nullptr;
    EVP_PKEY *key = nullptr;
    X509_STORE *trust = nullptr;
    std::unique_ptr<vantrel::Certificate> cert;

    Setup() {
        // glibc raises its mmap threshold only after large blocks were freed, so the first
        // benchmark would page-fault through every buffer and the later ones not: fix it above
        // the largest message for all of them.
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        if (!work.made())
            return;
        dir = work.dir();
        namespace p = vantrel::platform;
        p::setRegistryRoots((dir + "/hkcu").c_str(), (dir + "/hklm").c_str());
        p::setKeyContainerRoots((dir + "/ku").c_str(), (dir + "/km").c_str());
        p::setSystemCaBundle("");
        const std::string data = VANTREL_SOURCE_DIR "/tests/data/crypto/pkcs7/";
        signer = pemCert(readFile(data + "signer.pem"));
        inter = pemCert(readFile(data + "inter.pem"));
        root = pemCert(readFile(data + "root.pem"));
        const std::string keyText = readFile(data + "signer.key");
        BIO *bio = BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size()));
        key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        trust = X509_STORE_new();
        X509_STORE_add_cert(trust, root);
        X509_STORE_add_cert(trust, inter);

        auto add = [](p::StoreLocation where, const char *store, const std::vector<uint8_t> &der,
                      const p::KeyProvInfo *link) {
            auto c = p::CertContext::create(der.data(), der.size());
            if (link)
                c->setKeyProvInfo(link);
            p::CertPtr added;
            p::CertStore::openSystem(where, store, false)
                ->addCertificate(*c, p::CERT_STORE_ADD_ALWAYS, &added);
            return added;
        };
        add(p::StoreLocation::LocalMachine, "ROOT", derOf(root), nullptr);
        add(p::StoreLocation::LocalMachine, "CA", derOf(inter), nullptr);
        unsigned char *pkcs8 = nullptr;
        PKCS8_PRIV_KEY_INFO *p8 = EVP_PKEY2PKCS8(key);
        const int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &pkcs8);
        p::keyContainerCreate(false, "bench");
        p::keyContainerWriteKey(false, "bench", std::vector<uint8_t>(pkcs8, pkcs8 + n));
        OPENSSL_free(pkcs8);
        PKCS8_PRIV_KEY_INFO_free(p8);
        p::KeyProvInfo link;
        link.container = "bench";
        cert = std::make_unique<vantrel::Certificate>(
            add(p::StoreLocation::CurrentUser, "MY", derOf(signer), &link));
        p::resetChainEngine();
    }
    ~Setup() {
        vantrel::platform::setRegistryRoots(nullptr, nullptr);
        vantrel::platform::setKeyContainerRoots(nullptr, nullptr);
        X509_STORE_free(trust);
        X509_free(signer);
        X509_free(inter);
        X509_free(root);
        EVP_PKEY_free(key);
    }
};

inline Setup &setup() {
    static Setup s;
    return s;
}

// False, with the benchmark skipped, when there is no work directory for the stores and keys.
inline bool usableSetup(benchmark::State &state) {
    return setup().work.usable(state);
}

inline std::vector<uint8_t> encode(CMS_ContentInfo *cms) {
    unsigned char *der = nullptr;
    const int n = i2d_CMS_ContentInfo(cms, &der);
    std::vector<uint8_t> out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

inline CMS_ContentInfo *decode(const std::vector<uint8_t> &der) {
    const unsigned char *p = der.data();
    return d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
}

// OpenSSL's detached signature of the data (SHA-256, no S/MIME capabilities).
inline std::vector<uint8_t> peerSign(const std::vector<unsigned char> &data) {
    BIO *in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    CMS_ContentInfo *cms = CMS_sign(setup().signer, setup().key, nullptr, in,
                                    CMS_BINARY | CMS_DETACHED | CMS_NOSMIMECAP);
    std::vector<uint8_t> out = encode(cms);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    return out;
}

// OpenSSL's verification of a detached signature of the data against the trust root.
inline bool peerVerify(const std::vector<uint8_t> &der, const std::vector<unsigned char> &data) {
    CMS_ContentInfo *cms = decode(der);
    BIO *content = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    const bool ok = CMS_verify(cms, nullptr, setup().trust, content, nullptr, CMS_BINARY) == 1;
    BIO_free(content);
    CMS_ContentInfo_free(cms);
    return ok;
}

} // namespace vantrel::bench
