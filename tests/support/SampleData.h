#pragma once
#include <algorithm>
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

// A damaged copy of `s`: one to three bits flipped, bytes replaced, a cut, an insertion or a
// stretch copied over another, chosen by the generator.
inline std::string mutate(std::string s, std::mt19937 &rng) {
    if (s.empty())
        return std::string(1 + rng() % 8, static_cast<char>(rng()));
    auto at = [&] { return static_cast<size_t>(rng() % s.size()); };
    switch (rng() % 5) {
    case 0:
        for (uint32_t i = 0, n = 1 + rng() % 3; i < n; ++i)
            s[at()] ^= static_cast<char>(1u << (rng() % 8));
        break;
    case 1:
        for (uint32_t i = 0, n = 1 + rng() % 4; i < n; ++i)
            s[at()] = static_cast<char>(rng());
        break;
    case 2:
        s.resize(at());
        break;
    case 3:
        s.insert(at(), std::string(1 + rng() % 16, static_cast<char>(rng())));
        break;
    default: {
        const size_t from = at(), to = at();
        const size_t n = std::min<size_t>({1 + rng() % 64, s.size() - from, s.size() - to});
        s.replace(to, n, s.substr(from, n));
        break;
    }
    }
    return s;
}

} // namespace vantrel::test
