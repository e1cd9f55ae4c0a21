// Signing, verifying, enveloping and opening 1 MB and 10 MB (RSA-2048, SHA-256, AES-256-CBC)
// through VT_Crypt, beside the same OpenSSL CMS calls made directly on the same key, certificate
// and trust root.
#include "bench/BenchInput.h"
#include "bench/crypto/CmsBenchSetup.h"
#include "crypto/certs/Certificate.h"
#include "crypto/certs/VT_Crypt.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"

#include <benchmark/benchmark.h>
#include <openssl/cms.h>

#include <memory>
#include <vector>

namespace {

using vantrel::bench::decode;
using vantrel::bench::encode;
using vantrel::bench::peerSign;
using vantrel::bench::peerVerify;
using vantrel::bench::setup;
using vantrel::bench::usableSetup;

// Both buffers are made on the first call, whichever size is asked for. A size other than 1 MiB
// gets the 10 MiB buffer, so a new benchmark argument besides 1 and 10 needs a change here too.
const std::vector<unsigned char> &input(size_t size) {
    static std::vector<unsigned char> small = vantrel::bench::xorshiftBytes(1 << 20, 7);
    static std::vector<unsigned char> large = vantrel::bench::xorshiftBytes(10 << 20, 7);
    return size == small.size() ? small : large;
}

// The benchmark argument counts MiB: 10 becomes 10 << 20, which is 10485760 bytes.
size_t sizeOf(const benchmark::State &state) {
    return static_cast<size_t>(state.range(0)) << 20;
}

// Wraps the data for the setup's signer certificate as the only recipient and returns the encoded
// message. Encrypt_openssl times it, and both decrypt benchmarks use it to prepare their input.
std::vector<uint8_t> peerEncrypt(const std::vector<unsigned char> &data) {
    // A memory BIO made this way reads the caller's bytes in place, so data must stay alive and
    // unchanged until the BIO is freed.
    BIO *in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    STACK_OF(X509) *to = sk_X509_new_null();
    // Pushing stores the pointer without taking a reference. The certificate still belongs to the
    // setup, which is why the stack is later released with sk_X509_free, which leaves its elements
    // alone, and not with sk_X509_pop_free.
    sk_X509_push(to, setup().signer);
    // CMS_BINARY turns off the translation of line endings for MIME text, which would alter random
    // bytes that happen to contain a line feed. Without CMS_STREAM the content is read and
    // encrypted before the call returns, so encode gets a finished structure.
    CMS_ContentInfo *cms = CMS_encrypt(to, in, EVP_aes_256_cbc(), CMS_BINARY);
    std::vector<uint8_t> out = encode(cms);
    CMS_ContentInfo_free(cms);
    sk_X509_free(to);
    BIO_free(in);
    return out;
}

void Sign_vantrel(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    const auto &data = input(sizeOf(state));
    // One log object serves all iterations; it is created here so that its construction is not
    // timed.
    vantrel::LogNull log;
    for (auto _ : state) {
        // A new VT_Crypt per iteration keeps state from one signature out of the next. Its
        // construction and destruction are therefore part of the result.
        vantrel::VT_Crypt crypt;
        // Ownership of the signature buffer passes to the unique_ptr, which frees it within the
        // iteration. A null result is the failure signal.
        std::unique_ptr<vantrel::DataBuffer> sig(crypt.createDetachedSignature(
            setup().cert.get(), data.data(), static_cast<uint32_t>(data.size()), &log));
        if (!sig)
            state.SkipWithError("signing failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Sign_openssl(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    const auto &data = input(sizeOf(state));
    for (auto _ : state)
        if (peerSign(data).empty())
            state.SkipWithError("signing failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Verify_vantrel(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    const auto &data = input(sizeOf(state));
    // The signature to check is made by OpenSSL before timing starts, so both verify benchmarks
    // read the same kind of message, and ours is tested against a foreign encoder.
    const std::vector<uint8_t> der = peerSign(data);
    vantrel::DataBuffer sig;
    sig.append(der.data(), static_cast<uint32_t>(der.size()));
    vantrel::LogNull log;
    for (auto _ : state) {
        vantrel::VT_Crypt crypt;
        // The data is passed again next to the signature because a detached signature does not
        // carry the content it covers.
        if (!crypt.verifyDetachedSignature(sig, data.data(), static_cast<uint32_t>(data.size()),
                                           nullptr, nullptr, &log))
            state.SkipWithError("verification failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Verify_openssl(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    const auto &data = input(sizeOf(state));
    const std::vector<uint8_t> der = peerSign(data);
    for (auto _ : state)
        if (!peerVerify(der, data))
            state.SkipWithError("verification failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Encrypt_vantrel(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    const auto &data = input(sizeOf(state));
    vantrel::LogNull log;
    for (auto _ : state) {
        vantrel::VT_Crypt crypt;
        // The output buffer is local to the iteration, so each encryption starts with an empty one
        // and pays for its memory, as peerEncrypt does with the vector it returns.
        vantrel::DataBuffer out;
        if (!crypt.encrypt(data.data(), static_cast<uint32_t>(data.size()), out, setup().cert.get(),
                           &log))
            state.SkipWithError("encryption failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Encrypt_openssl(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    const auto &data = input(sizeOf(state));
    for (auto _ : state)
        if (peerEncrypt(data).empty())
            state.SkipWithError("encryption failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Decrypt_vantrel(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    const auto &data = input(sizeOf(state));
    // Encryption is done once, outside the loop. Both decrypt benchmarks open a message from
    // peerEncrypt, so they face the same structure and cipher.
    const std::vector<uint8_t> der = peerEncrypt(data);
    vantrel::LogNull log;
    for (auto _ : state) {
        vantrel::VT_Crypt crypt;
        vantrel::DataBuffer out;
        // Success alone is not enough: the plaintext must also have the original length, 1048576
        // bytes for the argument 1. The length is compared, the contents are not.
        if (!crypt.decrypt(der.data(), static_cast<uint32_t>(der.size()), out, nullptr, nullptr,
                           &log, nullptr) ||
            out.getSize() != data.size())
            state.SkipWithError("decryption failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Decrypt_openssl(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    const auto &data = input(sizeOf(state));
    const std::vector<uint8_t> der = peerEncrypt(data);
    for (auto _ : state) {
        // Decoding belongs inside the loop because our decrypt also starts from the encoded bytes
        // and has to parse them each time.
        CMS_ContentInfo *cms = decode(der);
        BIO *out = BIO_new(BIO_s_mem());
        // CMS_decrypt writes the plaintext to the memory BIO, and BIO_pending tells how many bytes
        // are waiting there. This gives the same length check as on our side.
        if (CMS_decrypt(cms, setup().key, setup().signer, nullptr, out, CMS_BINARY) != 1 ||
            BIO_pending(out) != static_cast<int>(data.size()))
            state.SkipWithError("decryption failed");
        // Both objects are made anew in each iteration and must be freed in it; otherwise every
        // pass would keep at least one copy of the 1 or 10 MiB message.
        BIO_free(out);
        CMS_ContentInfo_free(cms);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

} // namespace

// Registers both sides of one operation. For Sign, pasting gives the functions Sign_vantrel and
// Sign_openssl, and stringizing gives names such as Pkcs7Sign/vantrel, which the argument extends
// to Pkcs7Sign/vantrel/10. The last statement has no semicolon; the line using the macro supplies
// it.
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
// An operation listed here needs both an op_vantrel and an op_openssl function above, or the
// expansion does not compile.
VANTREL_PKCS7_BENCH(Sign);
VANTREL_PKCS7_BENCH(Verify);
VANTREL_PKCS7_BENCH(Encrypt);
VANTREL_PKCS7_BENCH(Decrypt);
