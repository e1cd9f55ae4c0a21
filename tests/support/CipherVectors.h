#pragma once
#include "tests/support/BufferHelpers.h"
#include "tests/support/TestSupport.h"

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vantrel::test {

// `n` bytes from the generator.
inline std::string randomBytes(std::mt19937 &rng, size_t n) {
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(rng());
    return s;
}

// The bytes of a result buffer handed to the caller, which is freed; "<null>" for none.
inline std::string resultBytes(DataBuffer *result) {
    std::unique_ptr<DataBuffer> owned(result);
    return owned ? bytesOf(*owned) : std::string("<null>");
}

// Each whole 4-byte group reversed, as the ciphers' byte swap does.
inline std::string swap4(std::string s) {
    for (size_t i = 0; i + 4 <= s.size(); i += 4) {
        std::swap(s[i], s[i + 3]);
        std::swap(s[i + 1], s[i + 2]);
    }
    return s;
}

// One vector of a block-cipher data file: its group and its "Field = value" lines.
struct CipherVector {
    std::string section;
    std::map<std::string, std::string> fields;
    int line = 0;

    bool has(const std::string &name) const { return fields.count(name) != 0; }
    const std::string &text(const std::string &name) const {
        static const std::string none;
        auto it = fields.find(name);
        return it == fields.end() ? none : it->second;
    }
    // The field's hexadecimal value as bytes; empty when the field is missing.
    std::string bytes(const std::string &name) const {
        const std::string &hex = text(name);
        std::string out;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return out;
    }
};

// The vectors of a file under tests/data. A "[NAME]" line starts a group, a vector is a run of
// "Field = value" lines ended by a blank line or the end of the file, and lines starting with
// '#' are skipped. An unreadable line fails the running test.
inline std::vector<CipherVector> readCipherVectors(const std::string &relative) {
    std::ifstream in(dataPath(relative));
    if (!in)
        ADD_FAILURE() << relative << ": cannot open";
    std::vector<CipherVector> out;
    CipherVector current;
    std::string section;
    std::string line;
    auto flush = [&] {
        if (!current.fields.empty())
            out.push_back(current);
        current = CipherVector();
    };
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '#')
            continue;
        if (line.empty()) {
            flush();
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            flush();
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const size_t eq = line.find(" = ");
        if (eq == std::string::npos) {
            ADD_FAILURE() << relative << ":" << number << ": unreadable line";
            continue;
        }
        if (current.fields.empty()) {
            current.section = section;
            current.line = number;
        }
        current.fields[line.substr(0, eq)] = line.substr(eq + 3);
    }
    flush();
    return out;
}

} // namespace vantrel::test
