// The S/MIME forms of a 1 MB and a 10 MB e-mail (a short text and one attachment), ours from the
// e-mail object to the MIME text of the signed (opaque or multipart/signed) or enveloped e-mail,
// beside OpenSSL signing or enveloping the e-mail's MIME text and writing the S/MIME message
// (CMS_sign or CMS_encrypt, then SMIME_write_CMS) with the same certificate and key (RSA-2048,
// SHA-256, AES-256-CBC). Ours also renders the e-mail (and, for multipart/signed, reads its
// content part back), which the peer is spared: it starts from the rendered text.
#include "bench/BenchInput.h"
#include "bench/crypto/CmsBenchSetup.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "mime/email/Email2.h"

#include <benchmark/benchmark.h>
#include <openssl/cms.h>

#include <memory>
#include <string>

namespace {

using vantrel::Email2;
using vantrel::bench::setup;
using vantrel::bench::usableSetup;

// From and to the benchmark signer, whose certificate and key the set-up put in the user's
// personal store.
std::unique_ptr<Email2> makeEmail(size_t size) {
    std::unique_ptr<Email2> email(Email2::createDefault());
    email->setFrom("Signer <signer@example.org>");
    email->addTo("Signer", "signer@example.org");
    email->setHeaderField("Subject", "Quarterly report");
    const std::string text = "The figures are attached.\r\n";
    email->setBodyUtf8(text.data(), static_cast<uint32_t>(text.size()), false);
    const std::vector<unsigned char> data = vantrel::bench::xorshiftBytes(size, 11);
    vantrel::StringBuffer type;
    email->addDataAttachment("figures.bin", "application/octet-stream", data.data(),
                             static_cast<uint32_t>(data.size()), type);
    return email;
}

Email2 &email(const benchmark::State &state) {
    static std::unique_ptr<Email2> small = makeEmail(1u << 20);
    static std::unique_ptr<Email2> large = makeEmail(10u << 20);
    return state.range(0) == 1 ? *small : *large;
}

// The MIME text the peer starts from: the e-mail as our sender renders it.
const std::string &mimeText(const benchmark::State &state) {
    static std::string small, large;
    std::string &text = state.range(0) == 1 ? small : large;
    if (text.empty()) {
        vantrel::StringBuffer out;
        email(state).getMime(&email(state), out, "VTX-", nullptr, 0, false);
        text.assign(out.getString(), static_cast<size_t>(out.getSize()));
    }
    return text;
}

size_t renderedSize(Email2 *wrapped) {
    vantrel::StringBuffer out;
    wrapped->getMime(wrapped, out, "VTX-", nullptr, 0, false);
    return static_cast<size_t>(out.getSize());
}

// SMIME_write_CMS of the message into memory; its length.
size_t peerWrite(CMS_ContentInfo *cms, BIO *data, int flags) {
    BIO *out = BIO_new(BIO_s_mem());
    SMIME_write_CMS(out, cms, data, flags);
    const size_t n = static_cast<size_t>(BIO_pending(out));
    BIO_free(out);
    return n;
}

template <class Wrap> void runOurs(benchmark::State &state, Wrap wrap) {
    if (!usableSetup(state))
        return;
    Email2 &source = email(state);
    const size_t bytes = mimeText(state).size();
    vantrel::LogNull log;
    for (auto _ : state) {
        std::unique_ptr<Email2> wrapped(wrap(source, log));
        if (!wrapped || renderedSize(wrapped.get()) < bytes)
            state.SkipWithError("wrapping failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void OpaqueSign_vantrel(benchmark::State &state) {
    runOurs(state,
            [](Email2 &e, vantrel::LogBase &log) { return e.createSignedEmail(false, &log); });
}

void OpaqueSign_openssl(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    const std::string &text = mimeText(state);
    for (auto _ : state) {
        BIO *in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        CMS_ContentInfo *cms = CMS_sign(setup().signer, setup().key, nullptr, in, CMS_BINARY);
        if (!cms || peerWrite(cms, nullptr, CMS_BINARY) < text.size())
            state.SkipWithError("signing failed");
        CMS_ContentInfo_free(cms);
        BIO_free(in);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void DetachedSign_vantrel(benchmark::State &state) {
    runOurs(state, [](Email2 &e, vantrel::LogBase &log) {
        return e.createDetachedSignedEmail(false, &log);
    });
}

void DetachedSign_openssl(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    const std::string &text = mimeText(state);
    const int flags = CMS_BINARY | CMS_DETACHED;
    for (auto _ : state) {
        BIO *in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        CMS_ContentInfo *cms = CMS_sign(setup().signer, setup().key, nullptr, in, flags);
        BIO *again = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        if (!cms || peerWrite(cms, again, flags) < text.size())
            state.SkipWithError("signing failed");
        CMS_ContentInfo_free(cms);
        BIO_free(again);
        BIO_free(in);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Encrypt_vantrel(benchmark::State &state) {
    runOurs(state, [](Email2 &e, vantrel::LogBase &log) { return e.createEncryptedEmail(&log); });
}

void Encrypt_openssl(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    const std::string &text = mimeText(state);
    for (auto _ : state) {
        BIO *in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        STACK_OF(X509) *to = sk_X509_new_null();
        sk_X509_push(to, setup().signer);
        CMS_ContentInfo *cms = CMS_encrypt(to, in, EVP_aes_256_cbc(), CMS_BINARY);
        if (!cms || peerWrite(cms, nullptr, CMS_BINARY) < text.size())
            state.SkipWithError("encryption failed");
        CMS_ContentInfo_free(cms);
        sk_X509_free(to);
        BIO_free(in);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

} // namespace

#define VANTREL_EMAIL_SMIME_BENCH(op)                                                              \
    BENCHMARK(op##_vantrel)                                                                        \
        ->Name("EmailSmime" #op "/vantrel")                                                        \
        ->Arg(1)                                                                                   \
        ->Arg(10)                                                                                  \
        ->Unit(benchmark::kMillisecond);                                                           \
    BENCHMARK(op##_openssl)                                                                        \
        ->Name("EmailSmime" #op "/openssl")                                                        \
        ->Arg(1)                                                                                   \
        ->Arg(10)                                                                                  \
        ->Unit(benchmark::kMillisecond)
VANTREL_EMAIL_SMIME_BENCH(OpaqueSign);
VANTREL_EMAIL_SMIME_BENCH(DetachedSign);
VANTREL_EMAIL_SMIME_BENCH(Encrypt);
