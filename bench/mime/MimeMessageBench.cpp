// Whole messages parsed with every leaf decoded, and written again: ours beside GMime 3 (leaf
// content decoded to a null stream; g_mime_object_write_to_stream) and mimetic (leaf bodies
// through its base64 and quoted-printable decoders; the entity written into a string) when
// they are linked; every writer collects the text in memory but GMime's, which writes to
// a null stream. Three inputs: the messages of fuzz/corpus/mimeparse repeated to 50 MB,
// one 50 MB message with 20 base64 attachments, and one message with 5 000 small parts.
// VANTREL_BENCH_MIME_MB sets another size for the first two.
#include "bench/BenchInput.h"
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

size_t targetBytes() {
    const char *mb = std::getenv("VANTREL_BENCH_MIME_MB");
    return static_cast<size_t>(mb ? std::max(1, std::atoi(mb)) : 50) << 20;
}

struct Input {
    std::vector<std::string> messages; // the distinct messages
    std::vector<size_t> order;         // message indexes, repeated to the input size
    size_t bytes = 0;
};

Input repeatedCorpus() {
    Input in;
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(VANTREL_BENCH_MIME_MESSAGES, ec), end;
         !ec && it != end; it.increment(ec))
        paths.push_back(it->path());
    std::sort(paths.begin(), paths.end());
    for (const auto &path : paths) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        in.messages.push_back(text.str());
    }
    const size_t target = targetBytes();
    while (in.bytes < target && !in.messages.empty())
        for (size_t i = 0; i < in.messages.size() && in.bytes < target; ++i) {
            in.order.push_back(i);
            in.bytes += in.messages[i].size();
        }
    return in;
}

std::string base64Lines(const std::vector<unsigned char> &bytes) {
    vantrel::ContentCoding coder;
    coder.setLineLength(76);
    vantrel::StringBuffer out;
    coder.encodeBase64(bytes.data(), static_cast<uint32_t>(bytes.size()), out);
    return std::string(out.getString(), static_cast<size_t>(out.getSize()));
}

Input single(std::string text) {
    Input in;
    in.bytes = text.size();
    in.messages.push_back(std::move(text));
    in.order.push_back(0);
    return in;
}

Input attachments() {
    std::string text = "From: a@example.com\r\nTo: b@example.com\r\nSubject: attachments\r\n"
                       "MIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"==attach==\"\r\n\r\n"
                       "--==attach==\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                       "Twenty attachments follow.\r\n";
    const size_t each = (targetBytes() * 3 / 4 / 20) & ~size_t(7);
    for (int i = 0; i < 20; ++i) {
        text += "--==attach==\r\nContent-Type: application/octet-stream; name=\"file" +
                std::to_string(i) +
                ".bin\"\r\nContent-Transfer-Encoding: base64\r\n"
                "Content-Disposition: attachment; filename=\"file" +
                std::to_string(i) + ".bin\"\r\n\r\n";
        text += base64Lines(vantrel::bench::xorshiftBytes(each, 0x9E3779B97F4A7C15ull + i));
    }
    text += "--==attach==--\r\n";
    return single(std::move(text));
}

Input smallParts() {
    std::string text = "From: a@example.com\r\nSubject: many parts\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"==small==\"\r\n\r\n";
    for (int i = 0; i < 5000; ++i) {
        text += "--==small==\r\n";
        switch (i % 3) {
        case 0:
            text += "Content-Type: text/plain; charset=iso-8859-1\r\n"
                    "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                    "Part " +
                    std::to_string(i) + ": caf=E9 cr=E8me br=FBl=E9e, =\r\nsoft break.\r\n";
            break;
        case 1:
            text += "Content-Type: application/octet-stream\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n" +
                    base64Lines(vantrel::bench::xorshiftBytes(96, 77 + i));
            break;
        default:
            text += "Content-Type: text/plain; charset=utf-8\r\n\r\nPart " + std::to_string(i) +
                    " in plain 7-bit text.\r\n";
            break;
        }
    }
    text += "--==small==--\r\n";
    return single(std::move(text));
}

const Input &inputFor(int which) {
    static const Input corpus = repeatedCorpus();
    static const Input withAttachments = attachments();
    static const Input manyParts = smallParts();
    return which == 0 ? corpus : which == 1 ? withAttachments : manyParts;
}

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
    std::vector<std::unique_ptr<vantrel::MimeMessage2>> trees;
    for (const std::string &text : in.messages) {
        trees.push_back(std::make_unique<vantrel::MimeMessage2>());
        trees.back()->loadMime(text.data(), static_cast<uint32_t>(text.size()), true, nullptr);
    }
    for (auto _ : state) {
        for (size_t i : in.order) {
            vantrel::DataBuffer out;
            trees[i]->getMimeDb(out);
            benchmark::DoNotOptimize(out.getSize());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes));
}

#ifdef VANTREL_BENCH_HAVE_GMIME
GMimeMessage *gmimeParse(GMimeStream *stream) {
    g_mime_stream_reset(stream);
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    return message;
}

void decodeToNull(GMimeObject *, GMimeObject *part, gpointer sink) {
    if (!GMIME_IS_PART(part))
        return;
    if (GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(part)))
        g_mime_data_wrapper_write_to_stream(content, static_cast<GMimeStream *>(sink));
}

std::vector<GMimeStream *> gmimeStreams(const Input &in) {
    std::vector<GMimeStream *> streams;
    for (const std::string &text : in.messages)
        streams.push_back(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
    return streams;
}

void BM_ParseGmime(benchmark::State &state) {
    const Input &in = inputFor(static_cast<int>(state.range(0)));
    auto streams = gmimeStreams(in);
    GMimeStream *sink = g_mime_stream_null_new();
    for (auto _ : state) {
        for (size_t i : in.order) {
            GMimeMessage *message = gmimeParse(streams[i]);
            if (!message)
                continue;
            g_mime_message_foreach(message, decodeToNull, sink);
            g_object_unref(message);
        }
    }
    g_object_unref(sink);
    for (GMimeStream *s : streams)
        g_object_unref(s);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes));
}

void BM_WriteGmime(benchmark::State &state) {
    const Input &in = inputFor(static_cast<int>(state.range(0)));
    auto streams = gmimeStreams(in);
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
    size_t *count;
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
    int_type overflow(int_type c) override {
        if (c != traits_type::eof())
            text.push_back(static_cast<char>(c));
        return c;
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override {
        text.append(s, static_cast<size_t>(n));
        return n;
    }
};

size_t decodeLeaves(const mimetic::MimeEntity &entity) {
    size_t decoded = 0;
    std::vector<const mimetic::MimeEntity *> pending{&entity};
    while (!pending.empty()) {
        const mimetic::MimeEntity *e = pending.back();
        pending.pop_back();
        const auto &parts = e->body().parts();
        if (!parts.empty()) {
            for (const mimetic::MimeEntity *p : parts)
                pending.push_back(p);
            continue;
        }
        std::string mechanism = e->header().contentTransferEncoding().mechanism();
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
    const Kind kinds[] = {{"Corpus", 0}, {"Attachments", 1}, {"SmallParts", 2}};
    struct Impl {
        const char *name;
        void (*parse)(benchmark::State &);
        void (*write)(benchmark::State &);
    };
    std::vector<Impl> impls{{"vantrel", BM_ParseVantrel, BM_WriteVantrel}};
#ifdef VANTREL_BENCH_HAVE_GMIME
    g_mime_init();
    impls.push_back({"gmime", BM_ParseGmime, BM_WriteGmime});
#endif
#ifdef VANTREL_BENCH_HAVE_MIMETIC
    impls.push_back({"mimetic", BM_ParseMimetic, BM_WriteMimetic});
#endif
    for (const Kind &k : kinds) {
        for (const Impl &impl : impls) {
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

const bool g_registered = (registerAll(), true);

} // namespace
