#pragma once
#include "tests/support/TestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {

// One known-answer vector of a digest data file: `text` repeated `repeat` times gives `digest`.
// The file holds "[Section]" lines (the algorithm) and "Key = value" lines: "Text" or "Hex"
// (the message), "Repeat" and "Digest", which ends the vector; '#' starts a comment.
struct DigestVector {
    std::string section;
    std::string text;
    uint32_t repeat = 1;
    std::string digest;
    int line = 0;
};

// The vectors of a file under tests/data; an unreadable line fails the running test.
std::vector<DigestVector> readDigestVectors(const std::string &relative);

} // namespace vantrel::test
