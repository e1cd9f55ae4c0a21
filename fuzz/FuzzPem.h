// The fixture files the fuzz targets read: a whole file, and the DER bytes of a PEM block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vantrel::fuzz {

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The DER bytes of the first PEM block.
inline std::vector<uint8_t> pemBody(const std::string &text) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const size_t start = text.find('\n', text.find("-----BEGIN"));
    const size_t end = text.find("-----END", start);
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = start; i < end && i < text.size(); ++i) {
        const size_t v = kAlphabet.find(text[i]);
        if (v == std::string::npos)
            continue;
        acc = acc << 6 | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

} // namespace vantrel::fuzz
