// Base64 of a 1 MiB buffer: ours against OpenSSL's EVP_EncodeBlock and EVP_DecodeBlock.
#include "foundation/core/Memory.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringBuffer.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace {

// 1048576 is 3 * 349525 + 1, so the last Base64 group holds a single byte and the encoded text
// ends in two padding characters.
constexpr size_t kSize = 1 << 20;

// The generator has a fixed seed and its output is defined by the standard, so the bytes are the
// same on every run. Each one is the low byte of a 32-bit value.
const std::vector<unsigned char> &input() {
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(kSize);
        std::mt19937 rng(1);
        for (auto &b : d)
            b = static_cast<unsigned char>(rng());
        return d;
    }();
    return data;
}

// Both decoders read this one text, made once by our encoder. It has no line breaks because
// EVP_DecodeBlock does not accept them inside the data. Its length is 349526 groups of 4, or
// 1398104 characters.
const std::string &encoded() {
    static const std::string text = [] {
        vantrel::ContentCoding cc;
        vantrel::StringBuffer sb;
        cc.encodeBase64NoCrLf(input().data(), kSize, sb);
        return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
    }();
    return text;
}

void Base64Encode_vantrel(benchmark::State &state) {
    vantrel::ContentCoding cc;
    for (auto _ : state) {
        // A new StringBuffer per iteration starts empty, so output never piles up across
        // iterations and its memory is part of the measured time.
        vantrel::StringBuffer sb;
        cc.encodeBase64NoCrLf(input().data(), kSize, sb);
        benchmark::DoNotOptimize(sb.getString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void Base64Encode_openssl(benchmark::State &state) {
    // Rounds up to whole groups of 3 bytes and adds one for the terminating NUL that
    // EVP_EncodeBlock writes: 349526 * 4 + 1 = 1398105.
    std::vector<unsigned char> out((kSize + 2) / 3 * 4 + 1);
    for (auto _ : state) {
        int n = EVP_EncodeBlock(out.data(), input().data(), static_cast<int>(kSize));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void Base64Decode_vantrel(benchmark::State &state) {
    const std::string &text = encoded();
    for (auto _ : state) {
        uint32_t n = 0;
        // The decoder returns a block that the caller owns and hands back through vtFree, so
        // allocation and release both count in the time.
        unsigned char *block = vantrel::ContentCoding::decodeBase64(
            text.data(), static_cast<uint32_t>(text.size()), &n);
        benchmark::DoNotOptimize(block);
        vantrel::vtFree(block);
    }
    // The rate counts decoded bytes, not characters of text, which makes it comparable with the
    // encode figures.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void Base64Decode_openssl(benchmark::State &state) {
    const std::string &text = encoded();
    // EVP_DecodeBlock writes 3 bytes for every 4 characters, padding included, so it produces
    // 1048578 bytes, two more than the input had. The buffer holds 1048581.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    for (auto _ : state) {
        int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                static_cast<int>(text.size()));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

} // namespace

BENCHMARK(Base64Encode_vantrel)->Name("Base64Encode/vantrel");
BENCHMARK(Base64Encode_openssl)->Name("Base64Encode/openssl");
BENCHMARK(Base64Decode_vantrel)->Name("Base64Decode/vantrel");
BENCHMARK(Base64Decode_openssl)->Name("Base64Decode/openssl");
