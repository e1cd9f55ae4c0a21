// 500 certificates in a file store: loading them with their chain status, and findBySubjectCN,
// beside OpenSSL's d2i_X509 and X509_verify_cert over the same certificates and trust root.
#include "crypto/certs/Certificate.h"
#include "crypto/certs/CertificateStore.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogNull.h"
#include "platform/certs/CertStore.h"
#include "platform/certs/CertTrust.h"
#include "platform/crypto/KeyContainers.h"
#include "platform/system/Registry.h"

#include "bench/BenchWorkspace.h"

#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Creates a root and this many leaf certificates, then times loading and verifying them all and
// finding one by its common name. The static Setup makes everything once: it keeps the
// certificates as DER bytes for OpenSSL and writes the same ones to a store file for the library.
// Each benchmark calls usableSetup() first, which triggers that work outside the timed loop and
// skips the benchmark without a work directory. The library side finds the root in its machine
// store, the OpenSSL side in peerTrust(). Every loop also checks its result, so a run with failed
// verification is not reported as a valid time.
constexpr int kCount = 500;

// The caller owns the key and has to free it with EVP_PKEY_free.
EVP_PKEY *newKey() {
    return EVP_EC_gen("P-256");
}

// Returns a signed certificate that the caller must free. A null issuer makes it self-issued, in
// which case subjectKey and issuerKey have to be the same key for the signature to verify.
X509 *makeCert(const char *cn, X509_NAME *issuer, EVP_PKEY *subjectKey, EVP_PKEY *issuerKey,
               long serial, bool ca) {
    X509 *x = X509_new();
    // The version field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    // Starting an hour in the past keeps the certificate valid despite small clock differences;
    // the end lies 20 years of 365 days ahead.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 365 * 20);
    // This pointer refers to the name inside the certificate, so the entries added below change
    // the certificate directly and the name must not be freed.
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>("DE"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>("Vantrel Bench"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
    // The issuer name is copied, so the caller keeps its own. Without an issuer the subject,
    // complete by now, is used for both.
    X509_set_issuer_name(x, issuer ? issuer : name);
    X509_set_pubkey(x, subjectKey);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    // Only the root may sign certificates; chain building rejects an issuer without the CA flag.
    const char *exts[][2] = {
        {"basicConstraints", ca ? "critical,CA:TRUE" : "CA:FALSE"},
        {"keyUsage", ca ? "keyCertSign,cRLSign" : "digitalSignature,keyEncipherment"},
        {"extendedKeyUsage", ca ? "serverAuth" : "serverAuth,emailProtection"},
    };
    for (const auto &e : exts)
        if (X509_EXTENSION *ext = X509V3_EXT_conf(nullptr, &ctx, e[0], e[1])) {
            // X509_add_ext stores a copy, which is why the extension is freed right after.
            // Position -1 appends it.
            X509_add_ext(x, ext, -1);
            X509_EXTENSION_free(ext);
        }
    // Must come last, because the signature covers every field set above.
    X509_sign(x, issuerKey, EVP_sha256());
    return x;
}

// Given a null pointer, i2d_X509 allocates the buffer itself, so it is freed here after copying. A
// failed encoding yields an empty vector.
std::vector<uint8_t> derOf(X509 *x) {
    unsigned char *der = nullptr;
    int n = i2d_X509(x, &der);
    std::vector<uint8_t> out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

// The certificates, the store file and the registry roots, made once.
struct Setup {
    vantrel::bench::BenchWorkspace work{"vantrel-bench-certs"};
    std::string dir;
    std::string storeFile;
    // One DER encoding per leaf, in the order of the numbers in their names.
    std::vector<std::vector<uint8_t>> leaves;
    std::vector<uint8_t> root;

    Setup() {
        if (!work.made())
            return;
        dir = work.dir();
        // The registry and key container roots are moved into the work directory before any store
        // is opened, so that the stores used below are the temporary ones.
        vantrel::platform::setRegistryRoots((dir + "/hkcu").c_str(), (dir + "/hklm").c_str());
        vantrel::platform::setKeyContainerRoots((dir + "/ku").c_str(), (dir + "/km").c_str());
        vantrel::platform::setSystemCaBundle("");
        EVP_PKEY *caKey = newKey();
        // Self-signed: no issuer name, and the same key as subject and signer.
        X509 *ca = makeCert("Bench Root", nullptr, caKey, caKey, 1, true);
        root = derOf(ca);
        auto rootContext = vantrel::platform::CertContext::create(root.data(), root.size());
        // Puts the root among the trusted ones; the trustedRoot() checks in the benchmarks depend
        // on it.
        vantrel::platform::CertStore::openSystem(vantrel::platform::StoreLocation::LocalMachine,
                                                 "ROOT", false)
            ->addCertificate(*rootContext, vantrel::platform::CERT_STORE_ADD_ALWAYS, nullptr);
        storeFile = dir + "/bench.sst";
        auto store = vantrel::platform::CertStore::openFile(storeFile.c_str(), false, false);
        // All leaves share one key, so only a single key pair is generated for them. They differ
        // in common name, leaf-0 to leaf-499, and serial number, 1000 to 1499.
        EVP_PKEY *leafKey = newKey();
        for (int i = 0; i < kCount; ++i) {
            const std::string cn = "leaf-" + std::to_string(i);
            X509 *leaf =
                makeCert(cn.c_str(), X509_get_subject_name(ca), leafKey, caKey, 1000 + i, false);
            // The encoding is copied before the certificate is freed, and the store entry below is
            // created from that copy.
            leaves.push_back(derOf(leaf));
            X509_free(leaf);
            auto c =
                vantrel::platform::CertContext::create(leaves.back().data(), leaves.back().size());
            store->addCertificate(*c, vantrel::platform::CERT_STORE_ADD_NEW, nullptr);
        }
        // Written after the loop, so the file that the benchmarks open holds all the leaves.
        store->saveToFile(storeFile.c_str());
        // From here on just the DER bytes are needed. The CA certificate had to live until now
        // because its subject name served as issuer in the loop.
        EVP_PKEY_free(leafKey);
        X509_free(ca);
        EVP_PKEY_free(caKey);
    }
    // Clears the redirected roots; the body runs before the work member is destroyed.
    ~Setup() {
        vantrel::platform::setRegistryRoots(nullptr, nullptr);
        vantrel::platform::setKeyContainerRoots(nullptr, nullptr);
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

// False, with the benchmark skipped, when there is no work directory for the stores.
bool usableSetup(benchmark::State &state) {
    // The first call runs the whole setup, so it has to come before the timed loop.
    return setup().work.usable(state);
}

// The peer's trust store: the same root.
X509_STORE *peerTrust() {
    // Built once and kept until the program ends. The store takes its own reference to the root,
    // so the local one is released.
    static X509_STORE *store = [] {
        X509_STORE *s = X509_STORE_new();
        // d2i_X509 moves the pointer it is given past the parsed data, hence the separate
        // variable.
        const unsigned char *p = setup().root.data();
        X509 *root = d2i_X509(nullptr, &p, static_cast<long>(setup().root.size()));
        X509_STORE_add_cert(s, root);
        X509_free(root);
        return s;
    }();
    return store;
}

// d2i_X509 of every certificate, then X509_verify_cert of each (the others as untrusted
// certificates, as the library's chain engine offers the certificate's own store).
int peerLoadAndVerify() {
    std::vector<X509 *> certs;
    STACK_OF(X509) *untrusted = sk_X509_new_null();
    for (const auto &der : setup().leaves) {
        const unsigned char *p = der.data();
        X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        certs.push_back(x);
        // The stack holds bare pointers; the certificates are still owned by the certs vector.
        sk_X509_push(untrusted, x);
    }
    int good = 0;
    for (X509 *x : certs) {
        X509_STORE_CTX *ctx = X509_STORE_CTX_new();
        X509_STORE_CTX_init(ctx, peerTrust(), x, untrusted);
        // X509_verify_cert returns 1 for success and zero or a negative value otherwise, so the
        // comparison keeps errors from being added to the count.
        good += X509_verify_cert(ctx) == 1;
        X509_STORE_CTX_free(ctx);
    }
    // Frees the stack alone. The certificates are freed one by one below, which must happen just
    // once for each.
    sk_X509_free(untrusted);
    for (X509 *x : certs)
        X509_free(x);
    return good;
}

void CertLoad_vantrel(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    // Done once before the loop, so results from earlier benchmarks in the same process do not
    // carry over into this one.
    vantrel::platform::resetChainEngine();
    vantrel::LogNull log;
    for (auto _ : state) {
        // Opening the store is part of each iteration, since loading is what is being measured.
        std::unique_ptr<vantrel::CertificateStore> store(
            vantrel::CertificateStore::openFileStore(setup().storeFile.c_str(), true, log));
        vantrel::ExtPtrArray all;
        store->getAllCertificates(all);
        int good = 0;
        for (int i = 0; i < all.getSize(); ++i) {
            auto *cert = all.elementAtT<vantrel::Certificate>(i);
            // A certificate counts only if its signature verifies, its chain ends in a trusted
            // root and its dates are valid. All 500 must pass.
            good += cert->signatureVerified() && cert->trustedRoot() && !cert->chainTimeInvalid();
        }
        all.removeAllObjects();
        if (good != kCount)
            state.SkipWithError("chain status differs");
        benchmark::DoNotOptimize(good);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void CertLoad_openssl(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    for (auto _ : state) {
        const int good = peerLoadAndVerify();
        // The same requirement as on the library side, so both times stand for equally complete
        // work.
        if (good != kCount)
            state.SkipWithError("verification failed");
        benchmark::DoNotOptimize(good);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// The last certificate by its common name, with the chain status of the one found.
void FindBySubjectCN_vantrel(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    vantrel::LogNull log;
    // Opened once outside the loop, so only the lookup and the status check are timed.
    std::unique_ptr<vantrel::CertificateStore> store(
        vantrel::CertificateStore::openFileStore(setup().storeFile.c_str(), true, log));
    // The wanted name is "leaf-499", the last certificate added to the store.
    const std::string wanted = "leaf-" + std::to_string(kCount - 1);
    for (auto _ : state) {
        std::unique_ptr<vantrel::Certificate> found(store->findBySubjectCN(wanted.c_str()));
        if (!found || !found->trustedRoot())
            state.SkipWithError("not found");
        benchmark::DoNotOptimize(found);
    }
    // One lookup counts as 500 items here and in the OpenSSL version, so the rate is in stored
    // certificates rather than lookups.
    state.SetItemsProcessed(state.iterations() * kCount);
}

void FindBySubjectCN_openssl(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    const std::string wanted = "leaf-" + std::to_string(kCount - 1);
    std::vector<X509 *> certs;
    for (const auto &der : setup().leaves) {
        const unsigned char *p = der.data();
        certs.push_back(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    }
    // The untrusted set is parsed and assembled before the loop; the search itself parses the
    // certificates again in every iteration.
    STACK_OF(X509) *untrusted = sk_X509_new_null();
    for (X509 *x : certs)
        sk_X509_push(untrusted, x);
    for (auto _ : state) {
        X509 *found = nullptr;
        for (const auto &der : setup().leaves) {
            const unsigned char *p = der.data();
            X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
            char cn[256];
            // Once a match is held, the first test skips the name comparison and the remaining
            // certificates are just parsed and freed. The name is compared without regard to case,
            // and a positive result for the end date means it still lies in the future.
            if (!found &&
                X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, cn, sizeof cn) >
                    0 &&
                OPENSSL_strcasecmp(cn, wanted.c_str()) == 0 &&
                X509_cmp_current_time(X509_get0_notAfter(x)) > 0) {
                found = x;
                // Skips the X509_free below, so the match stays alive for the verification and is
                // freed at the end of the iteration.
                continue;
            }
            X509_free(x);
        }
        X509_STORE_CTX *ctx = X509_STORE_CTX_new();
        // A new context for each iteration, with the same trust root as in the load benchmark.
        X509_STORE_CTX_init(ctx, peerTrust(), found, untrusted);
        if (!found || X509_verify_cert(ctx) != 1)
            state.SkipWithError("not found");
        X509_STORE_CTX_free(ctx);
        X509_free(found);
    }
    sk_X509_free(untrusted);
    for (X509 *x : certs)
        X509_free(x);
    state.SetItemsProcessed(state.iterations() * kCount);
}

} // namespace

// The number in the registered names is written out by hand and has to be changed together with
// kCount.
BENCHMARK(CertLoad_vantrel)->Name("CertLoad500/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK(CertLoad_openssl)->Name("CertLoad500/openssl")->Unit(benchmark::kMillisecond);
BENCHMARK(FindBySubjectCN_vantrel)
    ->Name("FindBySubjectCN500/vantrel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FindBySubjectCN_openssl)
    ->Name("FindBySubjectCN500/openssl")
    ->Unit(benchmark::kMillisecond);
