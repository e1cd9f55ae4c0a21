// E-mail read from MIME: the MIME benchmarks' inputs made into e-mails (parse, normalise,
// convert) beside GMime 3 parsing them with every leaf's content decoded; and 1 MB and 10 MB
// S/MIME e-mails (made by OpenSSL: a detached SHA-256 signature, an AES-256-CBC envelope)
// read with the layer removed, beside OpenSSL's SMIME_read_CMS with CMS_verify or
// CMS_decrypt on the same key, certificates and trust root.
#include "bench/crypto/CmsBenchSetup.h"
#include "bench/mime/MimeBenchInputs.h"
#include "foundation/log/LogNull.h"
#include "mime/email/Email2.h"

#include <benchmark/benchmark.h>
#include <openssl/cms.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vantrel::bench::mime;
using vantrel::bench::setup;
using vantrel::bench::usableSetup;

// Times turning MIME text into a usable message, for plain inputs and for S/MIME mails whose layer
// has to come off. The plain benchmarks parse the messages of an input in its given order. For
// S/MIME, smimeMail builds the mails with OpenSSL, mail keeps them as statics, and readUnwrapped
// and peerUnwrapped open the same text with the two libraries. Both stop with an error when a
// signature or decryption fails, so a failed unwrap is not reported as a fast one. The key and
// certificates come from setup(), which usableSetup has to approve first.
void BM_ReadVantrel(benchmark::State &state) {
    const Input &in = inputFor(static_cast<int>(state.range(0)));
    vantrel::LogNull log;
    for (auto _ : state) {
        // `order` holds indexes into `messages`, and the parsing follows it instead of the storage
        // order.
        for (size_t i : in.order) {
            const std::string &text = in.messages[i];
            std::unique_ptr<vantrel::Email2> email(vantrel::Email2::createFromMimeBytes(
                text.data(), static_cast<uint32_t>(text.size()), false, false, &log));
            benchmark::DoNotOptimize(email->getNumParts());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes));
}

#ifdef VANTREL_BENCH_HAVE_GMIME
void BM_ReadGmime(benchmark::State &state) {
    gmimeReadAll(state, inputFor(static_cast<int>(state.range(0))));
}
#endif

// A text body of `size` bytes in lines of 76 characters, as a MIME entity.
std::string entity(size_t size) {
    std::string text = "Content-Type: text/plain; charset=us-ascii\r\n"
                       "Content-Transfer-Encoding: 7bit\r\n\r\n";
    // The noise is mapped to the letters a to z, which keeps the 7bit label true and keeps
    // boundary-like dashes out of the body.
    const std::vector<unsigned char> noise = vantrel::bench::xorshiftBytes(size, 99);
    size_t column = 0;
    for (size_t i = 0; i < size; ++i) {
        text.push_back(static_cast<char>('a' + noise[i] % 26));
        // A full line is 76 letters and CRLF. 1048576 bytes give 13797 full lines and 4 letters
        // more, which the final CRLF closes.
        if (++column == 76) {
            text += "\r\n";
            column = 0;
        }
    }
    return text + "\r\n";
}

// The pointer leads into the BIO's own memory and has no terminating NUL, so the bytes are copied
// by length and the string outlives the BIO.
std::string fromBio(BIO *bio) {
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(n));
}

// The e-mail OpenSSL makes: S/MIME text after a From and a Subject field.
std::string smimeMail(bool envelope, size_t size) {
    const std::string content = entity(size);
    // The BIO reads `content` in place without copying it, so the string has to live until the BIO
    // is freed.
    BIO *in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    CMS_ContentInfo *cms = nullptr;
    // CMS_BINARY switches off line-end translation; entity() already writes CRLF.
    int flags = CMS_BINARY;
    if (envelope) {
        STACK_OF(X509) *to = sk_X509_new_null();
        sk_X509_push(to, setup().signer);
        cms = CMS_encrypt(to, in, EVP_aes_256_cbc(), flags);
        // Frees the stack alone. The certificate in it was pushed without a new reference and
        // still belongs to setup().
        sk_X509_free(to);
    } else {
        STACK_OF(X509) *chain = sk_X509_new_null();
        sk_X509_push(chain, setup().inter);
        // Signed as it is written out (the way SMIME_write_CMS takes detached data).
        flags |= CMS_DETACHED | CMS_STREAM;
        // With CMS_STREAM this call leaves `in` unread; SMIME_write_CMS reads it later and
        // computes the digest while writing. CMS_NOSMIMECAP concerns the signed attributes only,
        // so it is not kept in `flags`.
        cms = CMS_sign(setup().signer, setup().key, chain, in, flags | CMS_NOSMIMECAP);
        sk_X509_free(chain);
    }
    BIO *out = BIO_new(BIO_s_mem());
    // An envelope already contains its content, so no data is passed. A detached signature needs
    // `in` for the clear-text part.
    SMIME_write_CMS(out, cms, envelope ? nullptr : in, flags);
    // The extra fields can go in front because the OpenSSL output starts with its own header
    // fields, so together they form one header.
    std::string text = "From: signer@example.org\r\nSubject: secure\r\n" + fromBio(out);
    BIO_free(out);
    BIO_free(in);
    CMS_ContentInfo_free(cms);
    return text;
}

// The first call builds all four mails, whichever is asked for, and uses the setup() keys, so
// usableSetup must have succeeded. A size other than 1 selects the 10 MB mail.
const std::string &mail(bool envelope, size_t megabytes) {
    static const std::string signed1 = smimeMail(false, 1 << 20);
    static const std::string signed10 = smimeMail(false, 10 << 20);
    static const std::string sealed1 = smimeMail(true, 1 << 20);
    static const std::string sealed10 = smimeMail(true, 10 << 20);
    if (envelope)
        return megabytes == 1 ? sealed1 : sealed10;
    return megabytes == 1 ? signed1 : signed10;
}

void readUnwrapped(benchmark::State &state, bool envelope) {
    if (!usableSetup(state))
        return;
    const std::string &text = mail(envelope, static_cast<size_t>(state.range(0)));
    vantrel::LogNull log;
    for (auto _ : state) {
        // The first flag is true here and false in BM_ReadVantrel, where no layer has to be
        // removed.
        std::unique_ptr<vantrel::Email2> email(vantrel::Email2::createFromMimeBytes(
            text.data(), static_cast<uint32_t>(text.size()), true, false, &log));
        // Checked in each iteration: a mail that was parsed but not verified or decrypted would
        // give a time for less work.
        if (envelope ? !email->getDecrypted() : !email->getSignaturesValid()) {
            state.SkipWithError("the layer did not come off");
            return;
        }
        benchmark::DoNotOptimize(email->getBodyDb().getSize());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void peerUnwrapped(benchmark::State &state, bool envelope) {
    if (!usableSetup(state))
        return;
    const std::string &text = mail(envelope, static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        BIO *in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        BIO *content = nullptr;
        // `content` is set for multipart/signed only. For an envelope it stays null, which
        // BIO_free accepts.
        CMS_ContentInfo *cms = SMIME_read_CMS(in, &content);
        BIO *out = BIO_new(BIO_s_mem());
        // CMS_verify gets no extra certificates and has to find the signer's in the message, then
        // checks it against the trust store.
        const int ok = envelope
                           ? CMS_decrypt(cms, setup().key, setup().signer, nullptr, out, CMS_BINARY)
                           : CMS_verify(cms, nullptr, setup().trust, content, out, CMS_BINARY);
        // Everything is released before `ok` is tested, so the error path needs no clean-up of its
        // own.
        BIO_free(out);
        BIO_free(content);
        BIO_free(in);
        CMS_ContentInfo_free(cms);
        if (ok != 1) {
            state.SkipWithError("OpenSSL did not open the message");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Registration takes functions with the state as their only argument, so these four small
// functions fix the `envelope` flag.
void BM_VerifyVantrel(benchmark::State &state) {
    readUnwrapped(state, false);
}
void BM_VerifyOpenssl(benchmark::State &state) {
    peerUnwrapped(state, false);
}
void BM_DecryptVantrel(benchmark::State &state) {
    readUnwrapped(state, true);
}
void BM_DecryptOpenssl(benchmark::State &state) {
    peerUnwrapped(state, true);
}

void registerAll() {
    // The numbers are passed on as the benchmark argument, which the read benchmarks hand to
    // inputFor.
    const std::pair<const char *, int> kinds[] = {
        {"Corpus", 0}, {"Attachments", 1}, {"SmallParts", 2}};
    for (const auto &[name, which] : kinds) {
        benchmark::RegisterBenchmark((std::string("EmailRead") + name + "/vantrel").c_str(),
                                     BM_ReadVantrel)
            ->Arg(which)
            ->Unit(benchmark::kMillisecond);
#ifdef VANTREL_BENCH_HAVE_GMIME
        // Runs once per kind in this loop; GMime allows repeated initialisation.
        g_mime_init();
        benchmark::RegisterBenchmark((std::string("EmailRead") + name + "/gmime").c_str(),
                                     BM_ReadGmime)
            ->Arg(which)
            ->Unit(benchmark::kMillisecond);
#endif
    }
    const std::pair<const char *, void (*)(benchmark::State &)> smime[] = {
        {"EmailVerify/vantrel", BM_VerifyVantrel},
        {"EmailVerify/openssl", BM_VerifyOpenssl},
        {"EmailDecrypt/vantrel", BM_DecryptVantrel},
        {"EmailDecrypt/openssl", BM_DecryptOpenssl}};
    // The arguments 1 and 10 are the megabytes that mail() chooses by.
    for (const auto &[name, fn] : smime)
        benchmark::RegisterBenchmark(name, fn)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
}

const bool g_registered = (registerAll(), true);

} // namespace
