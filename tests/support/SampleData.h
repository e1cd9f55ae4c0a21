#pragma once
#include <cstdint>
#include <random>
#include <string>

namespace vantrel::test {

// `n` bytes that exercise a compressor's paths: stretches of words (many short and long
// matches), runs of one byte (matches that overlap themselves) and random bytes (literals),
// in an order fixed by `seed`.
inline std::string mixedSample(size_t n, uint32_t seed) {
    static const char *const words[] = {"entry", "archive", "header", "shrink", "implode",
                                        "code",  "tree",    "the",    "of",     "window"};
    std::mt19937 gen(seed);
    std::string s;
    while (s.size() < n) {
        switch (gen() % 4) {
        case 0:
        case 1:
            for (int i = 0, words_n = 20 + static_cast<int>(gen() % 200); i < words_n; ++i) {
                s += words[gen() % 10];
                s += (gen() % 9 == 0) ? ".\n" : " ";
            }
            break;
        case 2:
            s.append(1 + gen() % 600, static_cast<char>(gen()));
            break;
        default:
            for (int i = 0, len = 1 + static_cast<int>(gen() % 300); i < len; ++i)
                s.push_back(static_cast<char>(gen()));
            break;
        }
    }
    s.resize(n);
    return s;
}

} // namespace vantrel::test
