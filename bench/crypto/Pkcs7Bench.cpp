// Signing, verifying, enveloping and opening 1 MB and 10 MB (RSA-2048, SHA-256, AES-256-CBC)
// through VT_Crypt, beside the same OpenSSL CMS calls made directly on the same key, certificate
// and trust root.
#include "bench/BenchInput.h"
#include "crypto/certs/Certificate.h"
#include "crypto/certs/VT_Crypt.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "platform/CertStore.h"
#include "platform/CertTrust.h"
#include "platform/CryptProvider.h"
#include "platform/KeyContainers.h"
#include "platform/Registry.h"

#include <benchmark/benchmark.h>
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

namespace {

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

X509 *pemCert(const std::string &text) {
    BIO *bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    X509 *x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return x;
}

std::vector<uint8_t> derOf(X509 *x) {
    unsigned char *der = nullptr;
    const int n = i2d_X509(x, &der);
    std::vector<uint8_t> out(der, der + n);
    OPENSSL_free(der);
    return out;
}

struct Setup {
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
        char tmpl[] = "/tmp/vantrel-bench-pkcs7-XXXXXX";
        dir = mkdtemp(tmpl);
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
        const std::string rm = "rm -rf '" + dir + "'";
        if (std::system(rm.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

const std::vector<unsigned char> &input(size_t size) {
    static std::vector<unsigned char> small = vantrel::bench::xorshiftBytes(1 << 20, 7);
    static std::vector<unsigned char> large = vantrel::bench::xorshiftBytes(10 << 20, 7);
    return size == small.size() ? small : large;
}

size_t sizeOf(const benchmark::State &state) {
    return static_cast<size_t>(state.range(0)) << 20;
}

std::vector<uint8_t> encode(CMS_ContentInfo *cms) {
    unsigned char *der = nullptr;
    const int n = i2d_CMS_ContentInfo(cms, &der);
    std::vector<uint8_t> out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

CMS_ContentInfo *decode(const std::vector<uint8_t> &der) {
    const unsigned char *p = der.data();
    return d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
}

std::vector<uint8_t> peerSign(const std::vector<unsigned char> &data) {
    BIO *in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    CMS_ContentInfo *cms = CMS_sign(setup().signer, setup().key, nullptr, in,
                                    CMS_BINARY | CMS_DETACHED | CMS_NOSMIMECAP);
    std::vector<uint8_t> out = encode(cms);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    return out;
}

std::vector<uint8_t> peerEncrypt(const std::vector<unsigned char> &data) {
    BIO *in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    STACK_OF(X509) *to = sk_X509_new_null();
    sk_X509_push(to, setup().signer);
    CMS_ContentInfo *cms = CMS_encrypt(to, in, EVP_aes_256_cbc(), CMS_BINARY);
    std::vector<uint8_t> out = encode(cms);
    CMS_ContentInfo_free(cms);
    sk_X509_free(to);
    BIO_free(in);
    return out;
}

void Sign_vantrel(benchmark::State &state) {
    const auto &data = input(sizeOf(state));
    vantrel::LogNull log;
    for (auto _ : state) {
        vantrel::VT_Crypt crypt;
        std::unique_ptr<vantrel::DataBuffer> sig(crypt.createDetachedSignature(
            setup().cert.get(), data.data(), static_cast<uint32_t>(data.size()), &log));
        if (!sig)
            state.SkipWithError("signing failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Sign_openssl(benchmark::State &state) {
    const auto &data = input(sizeOf(state));
    for (auto _ : state)
        if (peerSign(data).empty())
            state.SkipWithError("signing failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Verify_vantrel(benchmark::State &state) {
    const auto &data = input(sizeOf(state));
    const std::vector<uint8_t> der = peerSign(data);
    vantrel::DataBuffer sig;
    sig.append(der.data(), static_cast<uint32_t>(der.size()));
    vantrel::LogNull log;
    for (auto _ : state) {
        vantrel::VT_Crypt crypt;
        if (!crypt.verifyDetachedSignature(sig, data.data(), static_cast<uint32_t>(data.size()),
                                           nullptr, nullptr, &log))
            state.SkipWithError("verification failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Verify_openssl(benchmark::State &state) {
    const auto &data = input(sizeOf(state));
    const std::vector<uint8_t> der = peerSign(data);
    for (auto _ : state) {
        CMS_ContentInfo *cms = decode(der);
        BIO *content = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
        if (CMS_verify(cms, nullptr, setup().trust, content, nullptr, CMS_BINARY) != 1)
            state.SkipWithError("verification failed");
        BIO_free(content);
        CMS_ContentInfo_free(cms);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Encrypt_vantrel(benchmark::State &state) {
    const auto &data = input(sizeOf(state));
    vantrel::LogNull log;
    for (auto _ : state) {
        vantrel::VT_Crypt crypt;
        vantrel::DataBuffer out;
        if (!crypt.encrypt(data.data(), static_cast<uint32_t>(data.size()), out, setup().cert.get(),
                           &log))
            state.SkipWithError("encryption failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Encrypt_openssl(benchmark::State &state) {
    const auto &data = input(sizeOf(state));
    for (auto _ : state)
        if (peerEncrypt(data).empty())
            state.SkipWithError("encryption failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Decrypt_vantrel(benchmark::State &state) {
    const auto &data = input(sizeOf(state));
    const std::vector<uint8_t> der = peerEncrypt(data);
    vantrel::LogNull log;
    for (auto _ : state) {
        vantrel::VT_Crypt crypt;
        vantrel::DataBuffer out;
        if (!crypt.decrypt(der.data(), static_cast<uint32_t>(der.size()), out, nullptr, nullptr,
                           &log, nullptr) ||
            out.getSize() != data.size())
            state.SkipWithError("decryption failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Decrypt_openssl(benchmark::State &state) {
    const auto &data = input(sizeOf(state));
    const std::vector<uint8_t> der = peerEncrypt(data);
    for (auto _ : state) {
        CMS_ContentInfo *cms = decode(der);
        BIO *out = BIO_new(BIO_s_mem());
        if (CMS_decrypt(cms, setup().key, setup().signer, nullptr, out, CMS_BINARY) != 1 ||
            BIO_pending(out) != static_cast<int>(data.size()))
            state.SkipWithError("decryption failed");
        BIO_free(out);
        CMS_ContentInfo_free(cms);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

} // namespace

#define VANTREL_PKCS7_BENCH(op)                                                                    \
    BENCHMARK(op##_vantrel)                                                                        \
        ->Name("Pkcs7" #op "/vantrel")                                                             \
        ->Arg(1)                                                                                   \
        ->Arg(10)                                                                                  \
        ->Unit(benchmark::kMillisecond);                                                           \
    BENCHMARK(op##_openssl)                                                                        \
        ->Name("Pkcs7" #op "/openssl")                                                             \
        ->Arg(1)                                                                                   \
        ->Arg(10)                                                                                  \
        ->Unit(benchmark::kMillisecond)
VANTREL_PKCS7_BENCH(Sign);
VANTREL_PKCS7_BENCH(Verify);
VANTREL_PKCS7_BENCH(Encrypt);
VANTREL_PKCS7_BENCH(Decrypt);
