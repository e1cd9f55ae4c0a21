// The Mime facade beside its peers. S/MIME of a 1 MB and a 10 MB part (a short text and one
// binary attachment) signed opaque or detached, enveloped, and unwrapped (a detached signature
// verified, an envelope opened), ours from the loaded part to the rendered MIME text (or, for
// the unwrap, to the part in place), beside OpenSSL CMS with SMIME_write_CMS / SMIME_read_CMS
// on the same text, certificate and key (RSA-2048, SHA-256, AES-256-CBC). Ours also renders
// the part before signing and parses the content after the unwrap, which the peer is spared.
// And LoadMime + GetMime of the MIME parser's seed messages repeated to 50 MB beside GMime 3
// (parse, then g_mime_object_to_string).
#include "bench/BenchInput.h"
#include "bench/crypto/CmsBenchSetup.h"
#include "bench/mime/MimeBenchInputs.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCert.h"
#include "include/mime/ClsMime.h"

#include <benchmark/benchmark.h>
#include <openssl/cms.h>

#include <memory>
#include <string>

#ifdef VANTREL_BENCH_HAVE_GMIME
#include <gmime/gmime.h>
#endif

namespace {

using vantrel::ClsMime;
using vantrel::bench::setup;
using vantrel::bench::usableSetup;

// Builds the string from pointer and size, so a NUL byte in the MIME text would not cut it short.
std::string textOf(ClsMime &m) {
    vantrel::StringBuffer out;
    m.getMimeSb(out);
    return std::string(out.getString(), static_cast<size_t>(out.getSize()));
}

void load(ClsMime &m, const std::string &text) {
    vantrel::StringBuffer sb;
    sb.appendN(text.data(), static_cast<int>(text.size()));
    m.LoadMime(sb);
}

// Built on the first call from the shared setup, so the benchmarks call usableSetup before they
// reach it. Later calls return the same object.
vantrel::ClsCert &signerCert() {
    static vantrel::ClsCert cert(setup().cert.get(), true);
    return cert;
}

// The part of the benchmark as MIME text: a text and an attachment of `size` bytes.
std::string makePart(size_t size) {
    ClsMime m;
    vantrel::XString text;
    text.appendUtf8("The figures are attached.\r\n");
    m.SetBodyFromPlainTextX(text);
    ClsMime attachment;
    // The fixed seed gives the same attachment in each run, so results can be compared between
    // runs.
    const std::vector<unsigned char> data = vantrel::bench::xorshiftBytes(size, 11);
    vantrel::DataBuffer bytes;
    bytes.append(data.data(), static_cast<uint32_t>(data.size()));
    attachment.SetBodyFromBinary(bytes);
    vantrel::XString name;
    name.appendUtf8("figures.bin");
    attachment.put_FilenameX(name);
    // The attachment is a local that lives until after textOf has rendered the message on the next
    // line.
    m.AppendPart(&attachment);
    return textOf(m);
}

// Argument 1 selects the part with 1,048,576 attachment bytes, any other value the one with
// 10,485,760. Both are built on the first call, which therefore belongs outside the timed loop.
const std::string &part(const benchmark::State &state) {
    static const std::string small = makePart(1u << 20);
    static const std::string large = makePart(10u << 20);
    return state.range(0) == 1 ? small : large;
}

// The part wrapped by one of our members, as the unwrap benchmarks read it.
template <class Wrap> std::string wrapped(const benchmark::State &state, Wrap wrap) {
    ClsMime m;
    load(m, part(state));
    wrap(m);
    return textOf(m);
}

// Wraps the part once per size and keeps the text; an empty string marks a size not made yet. Both
// unwrap benchmarks for signatures read this text, so ours and OpenSSL verify the same bytes.
const std::string &detachedText(const benchmark::State &state) {
    static std::string small, large;
    std::string &text = state.range(0) == 1 ? small : large;
    if (text.empty())
        text = wrapped(state, [](ClsMime &m) { m.AddDetachedSignature(&signerCert()); });
    return text;
}

// Works like detachedText, with the part encrypted to the signer's certificate. That is why the
// OpenSSL side can open it with the setup's key and signer.
const std::string &envelopedText(const benchmark::State &state) {
    static std::string small, large;
    std::string &text = state.range(0) == 1 ? small : large;
    if (text.empty())
        text = wrapped(state, [](ClsMime &m) { m.Encrypt(&signerCert()); });
    return text;
}

// Ours: a fresh part loaded from `input` (not timed), then the member and, for the wrapping
// members, the rendered text.
template <class Op>
void runOurs(benchmark::State &state, const std::string &input, bool render, Op op) {
    for (auto _ : state) {
        // The member changes the object it is called on, so each iteration needs a newly loaded
        // one. Creating and loading it happens with the clock stopped.
        state.PauseTiming();
        auto m = std::make_unique<ClsMime>();
        load(*m, input);
        state.ResumeTiming();
        // A failure marks the run as failed but does not leave the loop body, so the object is
        // still released below.
        if (!op(*m))
            state.SkipWithError("the member failed");
        if (render) {
            vantrel::StringBuffer out;
            m->getMimeSb(out);
            benchmark::DoNotOptimize(out.getSize());
        }
        // Destroying the message is kept out of the time. The rendered buffer is already gone by
        // now, so its release is counted.
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
    // Counts the size of the plain part even when the input is the longer wrapped text. The
    // OpenSSL benchmarks count the same size, so the rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * part(state).size()));
}

// Renders into a memory BIO and returns the number of bytes written. Callers compare that with the
// size of the input: base64 of the content, or the clear text with a signature added, must be
// longer, so a smaller count means the write failed. data is the content for a detached signature
// and null otherwise; neither it nor cms is freed here.
size_t peerWrite(CMS_ContentInfo *cms, BIO *data, int flags) {
    BIO *out = BIO_new(BIO_s_mem());
    SMIME_write_CMS(out, cms, data, flags);
    const size_t n = static_cast<size_t>(BIO_pending(out));
    BIO_free(out);
    return n;
}

void ConvertToSigned_vantrel(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    runOurs(state, part(state), true, [](ClsMime &m) { return m.ConvertToSigned(&signerCert()); });
}

// Signs and renders afresh in each iteration, with creating and freeing the OpenSSL objects inside
// the time.
void ConvertToSigned_openssl(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    const std::string &text = part(state);
    for (auto _ : state) {
        BIO *in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        // CMS_BINARY keeps OpenSSL from translating line ends, so the bytes are signed as they
        // stand. Without CMS_DETACHED the content is embedded in the structure, and the writer
        // needs no data BIO.
        CMS_ContentInfo *cms = CMS_sign(setup().signer, setup().key, nullptr, in, CMS_BINARY);
        if (!cms || peerWrite(cms, nullptr, CMS_BINARY) < text.size())
            state.SkipWithError("signing failed");
        // Also reached after a failure, which is fine because OpenSSL's free functions accept
        // null.
        CMS_ContentInfo_free(cms);
        BIO_free(in);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void AddDetachedSignature_vantrel(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    runOurs(state, part(state), true,
            [](ClsMime &m) { return m.AddDetachedSignature(&signerCert()); });
}

void AddDetachedSignature_openssl(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    const std::string &text = part(state);
    // The same flags go to signing and to writing: CMS_DETACHED leaves the content out of the
    // structure and, together with a data BIO, makes the writer produce multipart/signed.
    const int flags = CMS_BINARY | CMS_DETACHED;
    for (auto _ : state) {
        BIO *in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        CMS_ContentInfo *cms = CMS_sign(setup().signer, setup().key, nullptr, in, flags);
        // Signing has read the first BIO to its end, so the writer gets a second one over the same
        // text. Both are read-only views of text, which must outlive them.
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
    if (!usableSetup(state))
        return;
    runOurs(state, part(state), true, [](ClsMime &m) { return m.Encrypt(&signerCert()); });
}

void Encrypt_openssl(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    const std::string &text = part(state);
    for (auto _ : state) {
        BIO *in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        STACK_OF(X509) *to = sk_X509_new_null();
        // The push takes no reference to the certificate. sk_X509_free below therefore releases
        // just the stack, and the certificate stays with the setup.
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

void UnwrapSigned_vantrel(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    // render is false because the result of an unwrap is the part in place; no text is written.
    runOurs(state, detachedText(state), false, [](ClsMime &m) { return m.UnwrapSecurity(); });
}

void UnwrapSigned_openssl(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    const std::string &text = detachedText(state);
    // The intermediate certificate is handed to CMS_verify as an extra one for building the chain
    // up to the trust store. The stack is the same for all iterations, so it is made once outside
    // the loop.
    STACK_OF(X509) *chain = sk_X509_new_null();
    sk_X509_push(chain, setup().inter);
    for (auto _ : state) {
        BIO *in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        BIO *content = nullptr;
        // For multipart/signed, content receives a new BIO with the signed text, which CMS_verify
        // needs because the structure does not hold it. It belongs to the caller and is freed
        // below; it stays null if there is no separate content.
        CMS_ContentInfo *cms = SMIME_read_CMS(in, &content);
        BIO *out = BIO_new(BIO_s_mem());
        if (!cms || CMS_verify(cms, chain, setup().trust, content, out, CMS_BINARY) != 1)
            state.SkipWithError("verification failed");
        CMS_ContentInfo_free(cms);
        BIO_free(out);
        BIO_free(content);
        BIO_free(in);
    }
    sk_X509_free(chain);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * part(state).size()));
}

void UnwrapEnveloped_vantrel(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    runOurs(state, envelopedText(state), false, [](ClsMime &m) { return m.UnwrapSecurity(); });
}

void UnwrapEnveloped_openssl(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    const std::string &text = envelopedText(state);
    for (auto _ : state) {
        BIO *in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        // An enveloped message carries its content inside the structure, so there is no detached
        // content to ask for.
        CMS_ContentInfo *cms = SMIME_read_CMS(in, nullptr);
        BIO *out = BIO_new(BIO_s_mem());
        // The certificate picks the recipient entry that the private key belongs to. Only a return
        // value of 1 means success.
        if (!cms || CMS_decrypt(cms, setup().key, setup().signer, nullptr, out, CMS_BINARY) != 1)
            state.SkipWithError("decryption failed");
        CMS_ContentInfo_free(cms);
        BIO_free(out);
        BIO_free(in);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * part(state).size()));
}

// Times the whole life of each message, from construction through loading and rendering to
// destruction, unlike runOurs, which stops the clock around the loading.
void LoadGetMime_vantrel(benchmark::State &state) {
    const vantrel::bench::mime::Input &in = vantrel::bench::mime::inputFor(0);
    for (auto _ : state) {
        for (size_t i : in.order) {
            ClsMime m;
            load(m, in.messages[i]);
            vantrel::XString out;
            m.GetMimeX(out);
            benchmark::DoNotOptimize(out.getSizeUtf8());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes));
}

#ifdef VANTREL_BENCH_HAVE_GMIME
void LoadGetMime_gmime(benchmark::State &state) {
    const vantrel::bench::mime::Input &in = vantrel::bench::mime::inputFor(0);
    // The streams are made once before the loop, and gmimeParse rewinds the one it is given. The
    // parse thus starts from text already in memory, as ours does.
    auto streams = vantrel::bench::mime::gmimeStreams(in);
    for (auto _ : state) {
        for (size_t i : in.order) {
            GMimeMessage *message = vantrel::bench::mime::gmimeParse(streams[i]);
            if (!message)
                continue;
            char *text = g_mime_object_to_string(GMIME_OBJECT(message), nullptr);
            benchmark::DoNotOptimize(text);
            // The string is newly allocated by GMime and owned by the caller, so it is freed in
            // each round.
            g_free(text);
            g_object_unref(message);
        }
    }
    for (GMimeStream *s : streams)
        g_object_unref(s);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes));
}
#endif

} // namespace

// Registers the pair of functions op_vantrel and op_openssl, each with the arguments 1 and 10 that
// part() reads as the size in MB. For Encrypt the runs are named MimeSmimeEncrypt/vantrel/1, /10
// and the same under openssl. The last statement has no semicolon, so the use supplies it.
#define VANTREL_MIME_SMIME_BENCH(op)                                                               \
    BENCHMARK(op##_vantrel)                                                                        \
        ->Name("MimeSmime" #op "/vantrel")                                                         \
        ->Arg(1)                                                                                   \
        ->Arg(10)                                                                                  \
        ->Unit(benchmark::kMillisecond);                                                           \
    BENCHMARK(op##_openssl)                                                                        \
        ->Name("MimeSmime" #op "/openssl")                                                         \
        ->Arg(1)                                                                                   \
        ->Arg(10)                                                                                  \
        ->Unit(benchmark::kMillisecond)
VANTREL_MIME_SMIME_BENCH(ConvertToSigned);
VANTREL_MIME_SMIME_BENCH(AddDetachedSignature);
VANTREL_MIME_SMIME_BENCH(Encrypt);
VANTREL_MIME_SMIME_BENCH(UnwrapSigned);
VANTREL_MIME_SMIME_BENCH(UnwrapEnveloped);

// Takes no argument, as the function reads the repeated corpus only.
BENCHMARK(LoadGetMime_vantrel)->Name("MimeLoadGetMime/vantrel")->Unit(benchmark::kMillisecond);
#ifdef VANTREL_BENCH_HAVE_GMIME
BENCHMARK(LoadGetMime_gmime)->Name("MimeLoadGetMime/gmime")->Unit(benchmark::kMillisecond);
#endif
