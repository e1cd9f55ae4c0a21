// StringBuffer and DataBuffer against std::string on the same work.
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Pairs each StringBuffer or DataBuffer operation with the same work on std::string: appending up
// to 1 MiB in pieces, and replacing a word throughout a text of that size. Every pass starts with
// a new object, so growing from empty is part of the time.
constexpr int kTotal = 1 << 20;
// The append loops advance by 16, the length of this text without its terminator: 65536 appends
// for 1 MiB.
const char kPiece[] = "0123456789abcdef";

void StringAppend_vantrel(benchmark::State &state) {
    for (auto _ : state) {
        vantrel::StringBuffer sb;
        for (int n = 0; n < kTotal; n += 16)
            sb.append(kPiece);
        benchmark::DoNotOptimize(sb.getString());
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

void StringAppend_std(benchmark::State &state) {
    for (auto _ : state) {
        std::string s;
        for (int n = 0; n < kTotal; n += 16)
            s.append(kPiece);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

// The sentence has 45 bytes, so 23302 copies make 1048590 bytes with one match in each. Replacing
// adds six bytes per match, 139812 in all.
std::string makeText() {
    std::string text;
    while (text.size() < static_cast<size_t>(kTotal))
        text += "The quick brown fox jumps over the lazy dog. ";
    return text;
}

void ReplaceAll_vantrel(benchmark::State &state) {
    const std::string text = makeText();
    for (auto _ : state) {
        // Replacing changes the text, so each pass needs a new copy; the copying is timed here and
        // in the std version alike.
        vantrel::StringBuffer sb(text.data(), static_cast<int>(text.size()), 0);
        benchmark::DoNotOptimize(sb.replaceAllOccurances("fox", "wolverine"));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void ReplaceAll_std(benchmark::State &state) {
    const std::string text = makeText();
    for (auto _ : state) {
        std::string s = text;
        // The usual single-pass replace-all: build the result into a second string.
        std::string out;
        out.reserve(s.size());
        size_t pos = 0, hit;
        while ((hit = s.find("fox", pos)) != std::string::npos) {
            out.append(s, pos, hit - pos);
            out.append("wolverine");
            // Continues behind the three bytes of the match, so inserted text is never searched.
            pos = hit + 3;
        }
        // Adds what follows the last match, or the whole text if there was none.
        out.append(s, pos, std::string::npos);
        s.swap(out);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BytesAppend_vantrel(benchmark::State &state) {
    // The piece sizes 1, 64 and 4096 all divide 1 MiB, so each run appends exactly kTotal bytes,
    // in 1048576, 16384 or 256 calls. Another size should divide it too, or the reported
    // throughput would be off.
    const size_t piece = static_cast<size_t>(state.range(0));
    std::string chunk(piece, 'x');
    for (auto _ : state) {
        vantrel::DataBuffer db;
        for (size_t n = 0; n < static_cast<size_t>(kTotal); n += piece)
            db.append(chunk.data(), static_cast<uint32_t>(piece));
        benchmark::DoNotOptimize(db.getData2());
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

void BytesAppend_std(benchmark::State &state) {
    const size_t piece = static_cast<size_t>(state.range(0));
    std::string chunk(piece, 'x');
    for (auto _ : state) {
        std::string s;
        for (size_t n = 0; n < static_cast<size_t>(kTotal); n += piece)
            s.append(chunk.data(), piece);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

} // namespace

BENCHMARK(StringAppend_vantrel)->Name("StringBufferAppend/vantrel");
BENCHMARK(StringAppend_std)->Name("StringBufferAppend/std_string");
BENCHMARK(ReplaceAll_vantrel)->Name("StringBufferReplaceAll/vantrel");
BENCHMARK(ReplaceAll_std)->Name("StringBufferReplaceAll/std_string");
// Small pieces show the cost per call, large ones mostly the copying.
BENCHMARK(BytesAppend_vantrel)->Name("DataBufferAppend/vantrel")->Arg(1)->Arg(64)->Arg(4096);
BENCHMARK(BytesAppend_std)->Name("DataBufferAppend/std_string")->Arg(1)->Arg(64)->Arg(4096);
