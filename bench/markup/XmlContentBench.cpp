// ZipContent and UnzipContent of a 10 MB XML text, ours beside zlib's raw deflate and inflate
// (RFC 1951, level 6, as the in-memory zip deflates). Ours also does what the members add to
// the codec: the copy through the in-memory zip, the base64 of the stored bytes and setting the
// node's content; zlib's side is the codec alone. MB/s count the plain bytes; "ratio" is
// plain/compressed.
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringBuffer.h"
#include "include/markup/ClsXml.h"
#include "markup/xml/TreeNode.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// 10 MB is 10,485,760 bytes. plainText() is cut to exactly this length, and both unzip benchmarks
// check their result against it.
constexpr size_t kPlainSize = 10u << 20;

// Records of a product catalogue: markup, numbers and repeated words, as XML content holds.
const std::string &plainText() {
    static const std::string text = [] {
        std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<catalog>\n";
        s.reserve(kPlainSize + 4096);
        for (uint64_t i = 0; s.size() < kPlainSize; ++i) {
            // The product wraps modulo 2^64, which scatters the counter yet gives the same text on
            // every run. The top 14 bits give a stock of 0 to 16383. For i = 0 the hash is 0, so
            // the first record is sku P0, stock 0, "Item 0 basic", price 0.0.
            const uint64_t h = i * 0x9E3779B97F4A7C15ull;
            s += "<product sku=\"P" + std::to_string(h % 1000003) + "\" stock=\"" +
                 std::to_string(h >> 50) + "\">\n<name>Item " + std::to_string(i) +
                 (i % 3 ? " deluxe" : " basic") + "</name>\n<price currency=\"EUR\">" +
                 std::to_string((h >> 20) % 10000) + "." + std::to_string(i % 100) +
                 "</price>\n</product>\n";
        }
        // The loop stops only after passing the target, so the tail is cut off. The text may end
        // inside a record, and the catalog element is never closed.
        s.resize(kPlainSize);
        return s;
    }();
    return text;
}

void setContent(vantrel::ClsXml &xml, const std::string &bytes) {
    xml.getCurrentNode()->setContentBytes(bytes.data(), static_cast<int>(bytes.size()));
}

std::string contentOf(vantrel::ClsXml &xml) {
    vantrel::StringBuffer sb;
    xml.get_Content(sb);
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// ZipContent's stored text and the size of the deflate stream inside it.
const std::string &zippedContent() {
    // Zipped once, on the first call, and kept. A failed ZipContent is kept as an empty string,
    // which the unzip benchmark tests for.
    static const std::string text = [] {
        vantrel::ClsXml xml;
        setContent(xml, plainText());
        return xml.ZipContent() ? contentOf(xml) : std::string();
    }();
    return text;
}

// The size of the deflate stream ZipContent stored.
uint64_t storedStreamSize() {
    // Base64 spends four characters on three bytes, so the stored text is decoded first; the ratio
    // then compares deflate streams on both sides.
    static const uint64_t size = [] {
        vantrel::DataBuffer stream;
        const std::string &text = zippedContent();
        vantrel::ContentCoding::decodeBase64ToDb(text.data(), static_cast<uint32_t>(text.size()),
                                                 stream);
        return uint64_t{stream.getSize()};
    }();
    return size;
}

std::vector<uint8_t> zlibDeflate(const std::string &in) {
    // The single deflate call below has to fit its whole output here; with no stream given,
    // deflateBound returns a conservative bound.
    std::vector<uint8_t> out(deflateBound(nullptr, static_cast<uLong>(in.size())) + 64);
    z_stream zs{};
    // Negative window bits select raw deflate, without zlib header or checksum, over a 32 KB
    // window.
    deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    // Anything but Z_STREAM_END means an incomplete stream, handed back as an empty vector that
    // callers take as failure.
    out.resize(rc == Z_STREAM_END ? zs.total_out : 0);
    deflateEnd(&zs);
    return out;
}

// Both directions count plain bytes, so zip and unzip speeds compare directly. A stream of
// 2,097,152 bytes gives a ratio of 5; a size of 0 gives 0 instead of a division by zero.
void report(benchmark::State &state, uint64_t compressed) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlainSize));
    state.counters["ratio"] =
        compressed == 0 ? 0.0 : static_cast<double>(kPlainSize) / static_cast<double>(compressed);
}

void XmlZipContentVantrel(benchmark::State &state) {
    vantrel::ClsXml xml;
    for (auto _ : state) {
        state.PauseTiming();
        // ZipContent leaves its result in the node, so the plain text is put back before each
        // pass, with the clock stopped.
        setContent(xml, plainText());
        state.ResumeTiming();
        if (!xml.ZipContent()) {
            state.SkipWithError("ZipContent failed");
            return;
        }
    }
    report(state, storedStreamSize());
}

void XmlZipContentZlib(benchmark::State &state) {
    uint64_t compressed = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> out = zlibDeflate(plainText());
        if (out.empty()) {
            state.SkipWithError("zlib deflate failed");
            return;
        }
        compressed = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    report(state, compressed);
}

void XmlUnzipContentVantrel(benchmark::State &state) {
    // This first call also does the zipping, ahead of the timed loop.
    if (zippedContent().empty()) {
        state.SkipWithError("ZipContent failed");
        return;
    }
    vantrel::ClsXml xml;
    for (auto _ : state) {
        state.PauseTiming();
        setContent(xml, zippedContent());
        state.ResumeTiming();
        if (!xml.UnzipContent() ||
            static_cast<size_t>(xml.getCurrentNode()->getContentLength()) != kPlainSize) {
            state.SkipWithError("UnzipContent failed");
            return;
        }
    }
    report(state, storedStreamSize());
}

void XmlUnzipContentZlib(benchmark::State &state) {
    // Packed once, and the output buffer is reused, so the loop times inflate with its setup and
    // teardown. An empty result from zlibDeflate shows up as an inflate failure.
    const std::vector<uint8_t> packed = zlibDeflate(plainText());
    std::vector<uint8_t> out(kPlainSize);
    for (auto _ : state) {
        z_stream zs{};
        // The window bits must match those in zlibDeflate, as a raw stream has no header to tell
        // them.
        inflateInit2(&zs, -15);
        zs.next_in = const_cast<Bytef *>(packed.data());
        zs.avail_in = static_cast<uInt>(packed.size());
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&zs, Z_FINISH);
        inflateEnd(&zs);
        if (rc != Z_STREAM_END || zs.total_out != kPlainSize) {
            state.SkipWithError("zlib inflate failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    report(state, packed.size());
}

} // namespace

// The part before the slash is shared by both implementations of an operation.
BENCHMARK(XmlZipContentVantrel)->Name("XmlZipContent/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK(XmlZipContentZlib)->Name("XmlZipContent/zlib")->Unit(benchmark::kMillisecond);
BENCHMARK(XmlUnzipContentVantrel)->Name("XmlUnzipContent/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK(XmlUnzipContentZlib)->Name("XmlUnzipContent/zlib")->Unit(benchmark::kMillisecond);
