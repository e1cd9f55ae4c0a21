// Whole messages parsed with every leaf decoded, and written again: ours beside GMime 3 (leaf
// content decoded to a null stream; g_mime_object_write_to_stream) and mimetic (leaf bodies
// through its base64 and quoted-printable decoders; the entity written into a string) when
// they are linked; every writer collects the text in memory but GMime's, which writes to
// a null stream. Three inputs: the messages of fuzz/corpus/mimeparse repeated to 50 MB,
// one 50 MB message with 20 base64 attachments, and one message with 5 000 small parts.
// VANTREL_BENCH_MIME_MB sets another size for the first two.
#include "bench/mime/MimeBenchInputs.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringBuffer.h"
#include "mime/message/MimeMessage2.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#ifdef VANTREL_BENCH_HAVE_GMIME
#include <gmime/gmime.h>
#endif
#ifdef VANTREL_BENCH_HAVE_MIMETIC
#include <mimetic/mimetic.h>
#endif

namespace {

using namespace vantrel::bench::mime;

// Builds and destroys a complete message tree for each entry of order, all inside the time. The
// argument chooses the input through inputFor.
void BM_ParseVantrel(benchmark::State &state) {
    const Input &in = inputFor(static_cast<int>(state.range(0)));
    vantrel::LogNull log;
    for (auto _ : state) {
        for (size_t i : in.order) {
            const std::string &text = in.messages[i];
            vantrel::MimeMessage2 node;
            node.loadMime(text.data(), static_cast<uint32_t>(text.size()), true, &log);
            benchmark::DoNotOptimize(node.getNumParts());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes));
}

void BM_WriteVantrel(benchmark::State &state) {
    const Input &in = inputFor(static_cast<int>(state.range(0)));
    // The trees are parsed once, before the loop, and sit at the same index as their message, so
    // that only the writing is timed.
    std::vector<std::unique_ptr<vantrel::MimeMessage2>> trees;
    for (const std::string &text : in.messages) {
        trees.push_back(std::make_unique<vantrel::MimeMessage2>());
        trees.back()->loadMime(text.data(), static_cast<uint32_t>(text.size()), true, nullptr);
    }
    for (auto _ : state) {
        for (size_t i : in.order) {
            // A new buffer for each message, so its growth and release are part of the time, as
            // with the string in the mimetic benchmark.
            vantrel::DataBuffer out;
            trees[i]->getMimeDb(out);
            benchmark::DoNotOptimize(out.getSize());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes));
}

#ifdef VANTREL_BENCH_HAVE_GMIME
void BM_ParseGmime(benchmark::State &state) {
    gmimeReadAll(state, inputFor(static_cast<int>(state.range(0))));
}

void BM_WriteGmime(benchmark::State &state) {
    const Input &in = inputFor(static_cast<int>(state.range(0)));
    auto streams = gmimeStreams(in);
    // Parsed once before the loop. A null entry is kept for a message that failed, so the indexes
    // in order still match.
    std::vector<GMimeMessage *> messages;
    for (GMimeStream *s : streams)
        messages.push_back(gmimeParse(s));
    GMimeStream *sink = g_mime_stream_null_new();
    for (auto _ : state) {
        for (size_t i : in.order)
            if (messages[i])
                g_mime_object_write_to_stream(GMIME_OBJECT(messages[i]), nullptr, sink);
    }
    g_object_unref(sink);
    for (GMimeMessage *m : messages)
        if (m)
            g_object_unref(m);
    // Drops just this function's references, after the messages are released.
    for (GMimeStream *s : streams)
        g_object_unref(s);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes));
}
#endif

#ifdef VANTREL_BENCH_HAVE_MIMETIC
// Counts what is written to it and keeps nothing.
struct CountingIterator {
    using iterator_category = std::output_iterator_tag;
    using value_type = void;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = void;
    // Points to a counter outside the iterator, since algorithms copy their output iterators. All
    // copies add to the same total.
    size_t *count;
    // Returns the iterator itself, so *out = c ends up in operator=(char), which does the
    // counting. The increments have nothing to move.
    CountingIterator &operator*() { return *this; }
    CountingIterator &operator++() { return *this; }
    CountingIterator operator++(int) { return *this; }
    CountingIterator &operator=(char) {
        ++*count;
        return *this;
    }
};

// Collects what is written in one string, as our writer collects its text in one buffer.
class StringBuf : public std::streambuf {
public:
    std::string text;

protected:
    // No put area is ever set, so each single character written arrives here. The end-of-file
    // value carries no character and is not stored.
    int_type overflow(int_type c) override {
        if (c != traits_type::eof())
            text.push_back(static_cast<char>(c));
        return c;
    }
    // Appends a whole run at once; the base class would pass it on character by character through
    // overflow. Returning n tells the stream that all of it was taken.
    std::streamsize xsputn(const char *s, std::streamsize n) override {
        text.append(s, static_cast<size_t>(n));
        return n;
    }
};

// Walks the tree and returns the total decoded size of its leaves. For a multipart with the base64
// leaf "QUJD" and an unencoded leaf of 10 bytes it returns 3 + 10 = 13.
size_t decodeLeaves(const mimetic::MimeEntity &entity) {
    size_t decoded = 0;
    // A list of entities still to visit replaces recursion, so deep nesting does not use up the
    // call stack. Children are taken last first, which does not matter for a sum.
    std::vector<const mimetic::MimeEntity *> pending{&entity};
    while (!pending.empty()) {
        const mimetic::MimeEntity *e = pending.back();
        pending.pop_back();
        const auto &parts = e->body().parts();
        // An entity with parts is a container: its children are queued and its own body text is
        // not counted.
        if (!parts.empty()) {
            for (const mimetic::MimeEntity *p : parts)
                pending.push_back(p);
            continue;
        }
        std::string mechanism = e->header().contentTransferEncoding().mechanism();
        // Lower-cased because encoding names are case-insensitive, so "Base64" matches too. The
        // unsigned char parameter keeps tolower defined for bytes above 127.
        std::transform(mechanism.begin(), mechanism.end(), mechanism.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const mimetic::Body &body = e->body();
        CountingIterator out{&decoded};
        if (mechanism == "base64") {
            mimetic::Base64::Decoder codec;
            mimetic::decode(body.begin(), body.end(), codec, out);
        } else if (mechanism == "quoted-printable") {
            mimetic::QP::Decoder codec;
            mimetic::decode(body.begin(), body.end(), codec, out);
        } else {
            // Any other mechanism, or none, means the body is not decoded here and its size is
            // taken as it stands.
            decoded += body.size();
        }
    }
    return decoded;
}

void BM_ParseMimetic(benchmark::State &state) {
    const Input &in = inputFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (size_t i : in.order) {
            const std::string &text = in.messages[i];
            mimetic::MimeEntity entity(text.begin(), text.end());
            // Parsing alone leaves the leaf bodies encoded, so decoding them is a second step
            // inside the time. Using the sum keeps the compiler from dropping that work.
            benchmark::DoNotOptimize(decodeLeaves(entity));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes));
}

void BM_WriteMimetic(benchmark::State &state) {
    const Input &in = inputFor(static_cast<int>(state.range(0)));
    std::vector<std::unique_ptr<mimetic::MimeEntity>> entities;
    for (const std::string &text : in.messages)
        entities.push_back(std::make_unique<mimetic::MimeEntity>(text.begin(), text.end()));
    for (auto _ : state) {
        for (size_t i : in.order) {
            StringBuf buf;
            // Reserves a sixteenth more than the source, 17 MB for a message of 16 MB, so the
            // string need not grow while the output stays within that.
            buf.text.reserve(in.messages[i].size() + in.messages[i].size() / 16);
            std::ostream out(&buf);
            out << *entities[i];
            benchmark::DoNotOptimize(buf.text.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes));
}
#endif

void registerAll() {
    struct Kind {
        const char *name;
        int which;
    };
    // The number is passed on by Arg, comes back as state.range(0) and selects the input in
    // inputFor, so the two must agree.
    const Kind kinds[] = {{"Corpus", 0}, {"Attachments", 1}, {"SmallParts", 2}};
    struct Impl {
        const char *name;
        void (*parse)(benchmark::State &);
        void (*write)(benchmark::State &);
    };
    // Our functions are present in each build; the peers join only when they are linked.
    std::vector<Impl> impls{{"vantrel", BM_ParseVantrel, BM_WriteVantrel}};
#ifdef VANTREL_BENCH_HAVE_GMIME
    // Has to come before any GMime call, and the benchmarks run only after registration.
    g_mime_init();
    impls.push_back({"gmime", BM_ParseGmime, BM_WriteGmime});
#endif
#ifdef VANTREL_BENCH_HAVE_MIMETIC
    impls.push_back({"mimetic", BM_ParseMimetic, BM_WriteMimetic});
#endif
    for (const Kind &k : kinds) {
        for (const Impl &impl : impls) {
            // Each input is combined with each library, which gives names such as
            // MimeParseCorpus/vantrel/0. The joined string is a temporary that ends with the
            // statement; the library keeps its own copy of the name.
            benchmark::RegisterBenchmark(
                (std::string("MimeParse") + k.name + "/" + impl.name).c_str(), impl.parse)
                ->Arg(k.which)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(
                (std::string("MimeWrite") + k.name + "/" + impl.name).c_str(), impl.write)
                ->Arg(k.which)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

// Its initialisation calls registerAll before main starts, so no separate registration call is
// needed.
const bool g_registered = (registerAll(), true);

} // namespace
