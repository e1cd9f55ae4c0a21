// Header blocks (the headers of Python's email test messages, from fuzz/corpus/mime) repeated
// to 50 MB: loading them, writing them back, and parsing their To, Cc and From lists, ours
// beside GMime 3 (header-only messages through g_mime_parser_construct_message,
// g_mime_header_list_to_string, internet_address_list_parse) when it is linked.
// VANTREL_BENCH_MIME_MB sets another corpus size.
#include "foundation/charsets/Charset.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"
#include "mime/address/Rfc822Address.h"
#include "mime/header/MimeField.h"
#include "mime/header/MimeHeader.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifdef VANTREL_BENCH_HAVE_GMIME
#include <gmime/gmime.h>
#endif

namespace {

// Header blocks are held once and repeated through order, while the address values are stored
// again for each repetition. Everything is filled by corpus() and read-only afterwards.
struct Corpus {
    std::vector<std::string> blocks;    // the distinct header blocks
    std::vector<size_t> order;          // block indexes, repeated to the corpus size
    std::vector<std::string> addresses; // To, Cc and From values in corpus order
    size_t headerBytes = 0;
    size_t addressBytes = 0;
};

// Builds the corpus on the first call and returns the same object from then on. Each benchmark
// calls it before its loop, so reading the files is not timed.
const Corpus &corpus() {
    static const Corpus c = [] {
        Corpus out;
        // A directory that cannot be opened sets ec instead of throwing, which leaves the corpus
        // empty and the loops with nothing to do.
        std::error_code ec;
        for (std::filesystem::directory_iterator it(VANTREL_BENCH_MIME_CORPUS, ec), end;
             !ec && it != end; it.increment(ec)) {
            std::ifstream in(it->path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            std::string block = text.str();
            // A block without a blank line gets one more line end, so "To: a\n" becomes "To:
            // a\n\n". A parser of whole messages then finds the end of the header. A block that
            // has a blank line is kept as it is.
            if (block.find("\n\n") == std::string::npos &&
                block.find("\r\n\r\n") == std::string::npos)
                block += "\n";
            out.blocks.push_back(block);
        }
        // Holds the address values of block i at index i. They are extracted once here and reused
        // in each repetition below, and both address parsers are given these same strings.
        std::vector<std::vector<std::string>> lists(out.blocks.size());
        for (size_t i = 0; i < out.blocks.size(); ++i) {
            vantrel::MimeHeader header;
            header.loadMimeHeaderText(out.blocks[i].c_str());
            for (int k = 0; k < header.getNumFields(); ++k) {
                const vantrel::MimeField *f = header.getFieldAt(k);
                if (f->nameEquals("to") || f->nameEquals("cc") || f->nameEquals("from"))
                    lists[i].push_back(f->getValue());
            }
        }
        const char *mb = std::getenv("VANTREL_BENCH_MIME_MB");
        const size_t target = static_cast<size_t>(mb ? std::atoi(mb) : 50) << 20;
        // The size is checked between rounds only, so each block is repeated equally often and the
        // total may pass the target. With blocks of 3 MB together and a target of 50 MB, 17 rounds
        // give 51 MB.
        while (out.headerBytes < target && !out.blocks.empty()) {
            for (size_t i = 0; i < out.blocks.size(); ++i) {
                out.order.push_back(i);
                out.headerBytes += out.blocks[i].size();
                for (const auto &list : lists[i]) {
                    out.addresses.push_back(list);
                    out.addressBytes += list.size();
                }
            }
        }
        return out;
    }();
    return c;
}

// Constructs, fills and destroys one header per block, all inside the time.
void BM_LoadVantrel(benchmark::State &state) {
    const Corpus &c = corpus();
    for (auto _ : state) {
        for (size_t i : c.order) {
            vantrel::MimeHeader header;
            header.loadMimeHeaderText(c.blocks[i].c_str());
            benchmark::DoNotOptimize(header.getNumFields());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.headerBytes));
}

void BM_WriteVantrel(benchmark::State &state) {
    const Corpus &c = corpus();
    // Parsed once before the loop and indexed like blocks, so that only the writing is timed.
    std::vector<std::unique_ptr<vantrel::MimeHeader>> headers;
    for (const auto &block : c.blocks) {
        headers.push_back(std::make_unique<vantrel::MimeHeader>());
        headers.back()->loadMimeHeaderText(block.c_str());
    }
    vantrel::Charset utf8;
    utf8.setByName("utf-8");
    vantrel::StringBuffer out;
    for (auto _ : state) {
        for (size_t i : c.order) {
            // The one buffer is shared by all headers and cleared first, so each text starts from
            // empty.
            out.clear();
            headers[i]->getMimeHeaderText(out, nullptr, utf8);
            benchmark::DoNotOptimize(out.getSize());
        }
    }
    // Counts the bytes of the source blocks, not of the text written, so the write rates of both
    // libraries rest on the same number.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.headerBytes));
}

void BM_AddressesVantrel(benchmark::State &state) {
    const Corpus &c = corpus();
    vantrel::ExtPtrArray list;
    for (auto _ : state) {
        for (const auto &text : c.addresses) {
            vantrel::Rfc822Address::parseAddressList(text.c_str(), list, false);
            // The list is reused, so it must be emptied before the next parse. Releasing the
            // parsed addresses is part of the time, as the unref is on the GMime side.
            list.removeAllObjects();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.addressBytes));
}

#ifdef VANTREL_BENCH_HAVE_GMIME
// Makes a new memory stream for each call, so copying the block into it counts towards the load
// time. The parser and the stream are released here, while the message lives on and belongs to the
// caller. The result may be null.
GMimeMessage *gmimeParse(const std::string &block) {
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(block.data(), block.size());
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    return message;
}

void BM_LoadGmime(benchmark::State &state) {
    const Corpus &c = corpus();
    for (auto _ : state) {
        for (size_t i : c.order) {
            GMimeMessage *message = gmimeParse(c.blocks[i]);
            benchmark::DoNotOptimize(message);
            if (message)
                g_object_unref(message);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.headerBytes));
}

void BM_WriteGmime(benchmark::State &state) {
    const Corpus &c = corpus();
    // Keeps a null entry for a block that gave no message, so the indexes in order still match.
    // The loops below test for it.
    std::vector<GMimeMessage *> messages;
    for (const auto &block : c.blocks)
        messages.push_back(gmimeParse(block));
    for (auto _ : state) {
        for (size_t i : c.order) {
            if (!messages[i])
                continue;
            // The header list is borrowed from the message, but the returned string is the
            // caller's to free.
            char *text = g_mime_header_list_to_string(
                g_mime_object_get_header_list(GMIME_OBJECT(messages[i])), nullptr);
            benchmark::DoNotOptimize(text);
            g_free(text);
        }
    }
    for (GMimeMessage *m : messages)
        if (m)
            g_object_unref(m);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.headerBytes));
}

void BM_AddressesGmime(benchmark::State &state) {
    const Corpus &c = corpus();
    for (auto _ : state) {
        for (const auto &text : c.addresses) {
            // Null options select GMime's defaults. The result may be null, otherwise it is a
            // reference that has to be dropped.
            InternetAddressList *list = internet_address_list_parse(nullptr, text.c_str());
            benchmark::DoNotOptimize(list);
            if (list)
                g_object_unref(list);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.addressBytes));
}
#endif

void registerAll() {
    benchmark::RegisterBenchmark("MimeHeaderLoad/vantrel", BM_LoadVantrel)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("MimeHeaderWrite/vantrel", BM_WriteVantrel)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("AddressListParse/vantrel", BM_AddressesVantrel)
        ->Unit(benchmark::kMillisecond);
#ifdef VANTREL_BENCH_HAVE_GMIME
    // GMime must be initialised before it is used, and registering comes before any benchmark
    // runs.
    g_mime_init();
    benchmark::RegisterBenchmark("MimeHeaderLoad/gmime", BM_LoadGmime)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("MimeHeaderWrite/gmime", BM_WriteGmime)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("AddressListParse/gmime", BM_AddressesGmime)
        ->Unit(benchmark::kMillisecond);
#endif
}

// Initialising this constant runs registerAll before main, so the benchmarks are known when the
// library starts them. The comma expression exists to give the void call a value.
const bool g_registered = (registerAll(), true);

} // namespace
