// The mail periphery beside its peers:
// - BounceClassify: the bounce corpus (fuzz/corpus/bounce) repeated to N messages, each parsed
//   and classified (ClsEmail::SetFromMimeText, BounceCheck), beside flufl.bounce's
//   scan_message on email.message_from_bytes (bench/mime/flufl-scan.py in /usr/bin/python3,
//   timed by the script itself). N: VANTREL_BENCH_BOUNCE_MESSAGES, default 500.
// - BlackListLookup and BlackListBuild: IsBlackListed of H hosts on a list of D domains, and
//   building that list with one AddDomains call per domain, beside libpsl's
//   psl_registrable_domain with a std::unordered_set. D and H: VANTREL_BENCH_BLACKLIST_DOMAINS
//   (default 10000) and VANTREL_BENCH_BLACKLIST_HOSTS (default 100000).
// - DcfDecrypt: the content of a DCF decrypted (OmaDrm's DecryptedData) beside OpenSSL EVP
//   AES-128-CBC with padding. Size: VANTREL_BENCH_DCF_MB, default 8.
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "include/mime/ClsOmaDrm.h"
#include "mime/blacklist/BlackList2.h"
#include "mime/bounce/BounceCheck.h"
#include "mime/drm/OmaDrm.h"

#include "bench/BenchInput.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#ifdef VANTREL_BENCH_HAVE_PSL
#include <libpsl.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Times three unrelated mail helpers against a peer: bounce classification, domain black lists and
// DCF decryption. Each has a data function that builds its input once, on first use, with sizes
// read through envSize, and the benchmarks of a pair work on that same input. Fetching it comes
// before the timed loop, so preparation is not counted. Bounce classification reports its own
// times because its peer runs in another process; the other benchmarks use the library's clock.
size_t envSize(const char *name, size_t fallback) {
    const char *v = std::getenv(name);
    // Unset and empty both give the fallback. Text that does not start with a number gives 0, not
    // the fallback.
    return v && *v ? static_cast<size_t>(std::strtoull(v, nullptr, 10)) : fallback;
}

// Bounce classification.

struct BounceCorpus {
    // files[i] is the path of texts[i]: our side reads the loaded texts, the Python script gets
    // the paths.
    std::vector<std::string> files;
    std::vector<std::string> texts;
    // Messages per iteration, which may be more than there are texts; the texts are then used
    // again from the start.
    size_t count = 0;
};

const BounceCorpus &bounceCorpus() {
    static const BounceCorpus c = [] {
        BounceCorpus out;
        for (const auto &entry :
             std::filesystem::directory_iterator(VANTREL_SOURCE_DIR "/fuzz/corpus/bounce"))
            out.files.push_back(entry.path().string());
        // Directory order is unspecified, so sorting gives both sides and repeated runs the same
        // sequence.
        std::sort(out.files.begin(), out.files.end());
        for (const std::string &f : out.files) {
            // Binary mode keeps the line ends of the messages as they are in the file.
            std::ifstream in(f, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            out.texts.push_back(s.str());
        }
        out.count = envSize("VANTREL_BENCH_BOUNCE_MESSAGES", 500);
        return out;
    }();
    return c;
}

void BM_BounceOurs(benchmark::State &state) {
    const BounceCorpus &c = bounceCorpus();
    for (auto _ : state) {
        // Timed by hand, as flufl's side is, so that both land in one row of the ratio table.
        const auto start = std::chrono::steady_clock::now();
        int found = 0;
        for (size_t i = 0; i < c.count; ++i) {
            // With 120 texts and a count of 500, message 120 would be text 0 again.
            const std::string &text = c.texts[i % c.texts.size()];
            // Buffers, e-mail and checker are new for each message, so building and destroying
            // them is timed.
            vantrel::StringBuffer mime;
            mime.appendN(text.data(), static_cast<int>(text.size()));
            vantrel::ClsEmail email;
            email.SetFromMimeText(mime, true);
            vantrel::StringBuffer address, data;
            vantrel::BounceCheck check;
            // Adds 1 for any non-zero classification. The sum is there so that the work has a
            // result that is used.
            found += check.checkEmail(*email.getEmail2(), address, data) != 0;
        }
        benchmark::DoNotOptimize(found);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.count));
}

// The time comes from the script's output, so starting Python and the shell is left out of it.
void BM_BounceFlufl(benchmark::State &state) {
    const BounceCorpus &c = bounceCorpus();
    // The message count is the first argument and the sorted paths follow, quoted so that the
    // shell keeps a path with spaces whole. The string is built once, outside the loop.
    std::string command = "/usr/bin/python3 " VANTREL_SOURCE_DIR "/bench/mime/flufl-scan.py " +
                          std::to_string(c.count);
    for (const std::string &f : c.files)
        command += " '" + f + "'";
    command += " 2>/dev/null";
    for (auto _ : state) {
        FILE *p = popen(command.c_str(), "r");
        // A negative value stands for failure and covers both a process that did not start and
        // output that is not a number.
        double seconds = -1;
        if (p) {
            if (std::fscanf(p, "%lf", &seconds) != 1)
                seconds = -1;
            // Waits for the child to end, so that no finished process is left behind between
            // iterations.
            pclose(p);
        }
        if (seconds < 0) {
            state.SkipWithError("flufl.bounce did not run (python3-flufl.bounce)");
            // Leaves before SetIterationTime, so the failure value is never recorded as a time.
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.count));
}

// The black list.

struct Hosts {
    std::vector<std::string> domains; // one base domain each
    std::vector<std::string> queries; // hosts below listed and unlisted domains
};

const Hosts &hosts() {
    static const Hosts h = [] {
        Hosts out;
        // Two of the suffixes have two labels, so finding the base domain takes more than keeping
        // the last two labels.
        const char *tlds[] = {"com", "org", "net", "co.uk", "de", "info", "com.au", "fr"};
        const size_t domains = envSize("VANTREL_BENCH_BLACKLIST_DOMAINS", 10000);
        const size_t queries = envSize("VANTREL_BENCH_BLACKLIST_HOSTS", 100000);
        // 1000003 is prime and no factor of 7919, so numbers repeat only after 1000003 steps and
        // the default names all differ. Item 1 is site7919.org; item 200 is 1583800 % 1000003, so
        // site583797.com.
        for (size_t i = 0; i < domains; ++i)
            out.domains.push_back("site" + std::to_string(i * 7919 % 1000003) + "." + tlds[i % 8]);
        for (size_t i = 0; i < queries; ++i) {
            // Drawn from twice the number of domains: a value below `domains` is on the list, one
            // above is not. With the defaults the multiplier shares no factor with 20000, so the
            // 100000 queries hit each value five times and half of them are listed. Query 1 gives
            // 15761, which is unlisted.
            const size_t d = i * 2654435761u % (2 * domains);
            // Must stay the same formula as for the domains above, or no query would match. Query
            // 1 becomes mail1.site810987.org.
            const std::string base =
                "site" + std::to_string(d * 7919 % 1000003) + "." + tlds[d % 8];
            out.queries.push_back((i % 3 == 0 ? "www." : "mail" + std::to_string(i % 7) + ".") +
                                  base);
        }
        return out;
    }();
    return h;
}

const vantrel::BlackList2 &ourList() {
    // The list is allocated and deliberately kept: the static is a reference, so no destructor
    // runs at exit.
    static const vantrel::BlackList2 &list = *[] {
        auto *l = new vantrel::BlackList2();
        for (const std::string &d : hosts().domains)
            l->addDomains(d.c_str());
        return l;
    }();
    return list;
}

void BM_BlackListLookupOurs(benchmark::State &state) {
    const Hosts &h = hosts();
    // Fetched before the loop, so the lookups do not carry the cost of building the list.
    const vantrel::BlackList2 &list = ourList();
    for (auto _ : state) {
        size_t hits = 0;
        for (const std::string &q : h.queries)
            hits += list.isBlackListed(q.c_str());
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * h.queries.size()));
}

void BM_BlackListBuildOurs(benchmark::State &state) {
    const Hosts &h = hosts();
    for (auto _ : state) {
        // Starts empty in each iteration. Its destruction falls within the iteration as well, as
        // that of the set does in BM_BlackListBuildPsl.
        vantrel::BlackList2 list;
        for (const std::string &d : h.domains)
            list.addDomains(d.c_str());
        benchmark::DoNotOptimize(list.getCount());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * h.domains.size()));
}

#ifdef VANTREL_BENCH_HAVE_PSL
// libpsl answers with a pointer into the host string, or null when there is no registrable part,
// as for a bare public suffix. The host itself then serves as the key.
std::string registrable(const psl_ctx_t *psl, const std::string &host) {
    const char *d = psl_registrable_domain(psl, host.c_str());
    return d ? std::string(d) : host;
}

void BM_BlackListLookupPsl(benchmark::State &state) {
    const Hosts &h = hosts();
    const psl_ctx_t *psl = psl_builtin();
    std::unordered_set<std::string> set;
    // List entries and queries go through the same reduction, so mail1.site0.com is looked up as
    // site0.com and finds its entry.
    for (const std::string &d : h.domains)
        set.insert(registrable(psl, d));
    for (auto _ : state) {
        size_t hits = 0;
        // A set holds a key at most once, so this adds 0 or 1.
        for (const std::string &q : h.queries)
            hits += set.count(registrable(psl, q));
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * h.queries.size()));
}

void BM_BlackListBuildPsl(benchmark::State &state) {
    const Hosts &h = hosts();
    // The built-in list is static data of the library, so it is not freed.
    const psl_ctx_t *psl = psl_builtin();
    for (auto _ : state) {
        std::unordered_set<std::string> set;
        for (const std::string &d : h.domains)
            set.insert(registrable(psl, d));
        benchmark::DoNotOptimize(set.size());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * h.domains.size()));
}
// Registered inside the #ifdef, because the two functions exist only there.
BENCHMARK(BM_BlackListLookupPsl)->Name("BlackListLookup/libpsl")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlackListBuildPsl)->Name("BlackListBuild/libpsl")->Unit(benchmark::kMillisecond);
#endif

// DCF decryption.

const unsigned char kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Key and vector are shared by the encryption in dcf() and both decryptions. A change to the key
// also needs the text given to put_Base64Key to change.
const unsigned char kIv[16] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};

struct Dcf {
    std::vector<unsigned char> plain;
    std::vector<unsigned char> cipher;
};

const Dcf &dcf() {
    static const Dcf d = [] {
        Dcf out;
        out.plain = vantrel::bench::xorshiftBytes(envSize("VANTREL_BENCH_DCF_MB", 8) << 20, 77);
        // Padding adds 1 to 16 bytes, so 16 spare bytes are always enough. The default 8388608
        // bytes fill whole blocks and get a full extra one, 8388624 in all.
        out.cipher.resize(out.plain.size() + 16);
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        int n = 0, m = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, kIv);
        EVP_EncryptUpdate(ctx, out.cipher.data(), &n, out.plain.data(),
                          static_cast<int>(out.plain.size()));
        // Writes the padded last block directly behind the `n` bytes already produced; the resize
        // below then cuts the buffer to the true length.
        EVP_EncryptFinal_ex(ctx, out.cipher.data() + n, &m);
        out.cipher.resize(static_cast<size_t>(n + m));
        EVP_CIPHER_CTX_free(ctx);
        return out;
    }();
    return d;
}

void BM_DcfOurs(benchmark::State &state) {
    const Dcf &d = dcf();
    // The container is filled by hand with ciphertext made by OpenSSL, written to a file and
    // loaded again, because the timed object takes its input from a file. None of this is timed.
    vantrel::OmaDrm container;
    container.contentType.setString("application/octet-stream");
    container.iv.append(kIv, 16);
    container.encryptedData.append(d.cipher.data(), static_cast<uint32_t>(d.cipher.size()));
    vantrel::DataBuffer file;
    const std::string path = std::filesystem::temp_directory_path() / "vantrel-bench.dcf";
    vantrel::LogNull log;
    container.writeDcfFile(path.c_str(), log);
    vantrel::ClsOmaDrm drm;
    vantrel::XString xpath, key;
    xpath.setFromUtf8(path.c_str());
    key.setFromUtf8("AAECAwQFBgcICQoLDA0ODw==");
    const bool loaded = drm.LoadFile(xpath);
    // Removed before `loaded` is tested, so a failed load leaves no file behind. The timed loop
    // therefore does not read from this path.
    std::filesystem::remove(path);
    if (!loaded) {
        state.SkipWithError("the DCF did not load");
        return;
    }
    drm.put_Base64Key(key);
    for (auto _ : state) {
        vantrel::DataBuffer out;
        // Compares the length only, which catches a result with the padding still on or with data
        // cut off.
        if (!drm.get_DecryptedData(out) || out.getSize() != d.plain.size()) {
            state.SkipWithError("the DCF did not decrypt");
            break;
        }
        benchmark::DoNotOptimize(out.getData2());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.plain.size()));
}

void BM_DcfEvp(benchmark::State &state) {
    const Dcf &d = dcf();
    for (auto _ : state) {
        // Allocated anew in each iteration, as the DataBuffer is on our side. It has the cipher's
        // length, which leaves room for the padding that is taken off.
        std::vector<unsigned char> out(d.cipher.size());
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        int n = 0, m = 0;
        EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, kIv);
        EVP_DecryptUpdate(ctx, out.data(), &n, d.cipher.data(), static_cast<int>(d.cipher.size()));
        // Returns 1 only when the padding is well formed. By default the update yields 8388608
        // bytes and this step adds none, since the last block is all padding.
        if (EVP_DecryptFinal_ex(ctx, out.data() + n, &m) != 1) {
            state.SkipWithError("EVP did not decrypt");
            // The break skips the free below, so the context is released here.
            EVP_CIPHER_CTX_free(ctx);
            break;
        }
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.plain.size()));
}

} // namespace

// UseManualTime makes the library take the values given to SetIterationTime. Without it the flufl
// row would include starting Python.
BENCHMARK(BM_BounceOurs)->Name("BounceClassify/vantrel")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BounceFlufl)->Name("BounceClassify/flufl")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlackListLookupOurs)->Name("BlackListLookup/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlackListBuildOurs)->Name("BlackListBuild/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DcfOurs)->Name("DcfDecrypt/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DcfEvp)->Name("DcfDecrypt/evp")->Unit(benchmark::kMillisecond);
