/*
 * Checks our wildcard matching against Python's fnmatchcase on random pairs of short texts and
 * patterns. All pairs go to one python3 process as tab-separated lines, and answer i, "1" or "0",
 * belongs to pair i. Each pair is tried with the free function and with the StringBuffer member,
 * and both must agree with Python.
 */
#include "foundation/text/StringBuffer.h"
#include "foundation/text/StringFunctions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Pair {
    char mode; // 's': case-sensitive, 'i': without case
    std::string text;
    std::string pattern;
};

// With stars, about one position in four becomes "*". The alphabet must not hold a tab or newline,
// which separate fields and rows, nor "?" or "[", which fnmatch treats as special.
std::string randomString(std::mt19937 &rng, const std::string &alphabet, bool withStars) {
    std::uniform_int_distribution<int> length(0, 8);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) - 1);
    std::uniform_int_distribution<int> star(0, 3);
    std::string s;
    for (int n = length(rng); n > 0; --n)
        s.push_back(withStars && star(rng) == 0 ? '*' : alphabet[pick(rng)]);
    return s;
}

// Python's fnmatchcase, where '*' is the only special byte in these alphabets, lower-casing
// both sides for the case-insensitive rows.
const char *kScript = R"(import sys, fnmatch
out = []
for line in sys.stdin.read().split('\n'):
    if not line:
        continue
    mode, text, pattern = line.split('\t')
    if mode == 'i':
        text, pattern = text.lower(), pattern.lower()
    out.append('1' if fnmatch.fnmatchcase(text, pattern) else '0')
sys.stdout.write('\n'.join(out) + '\n')
)";

} // namespace

TEST(WildcardInterop, AgreesWithPythonFnmatch) {
    VT_REQUIRE_TOOL("python3", "python3");

    std::mt19937 rng(20240601);
    std::vector<Pair> pairs;
    for (int i = 0; i < 3000; ++i)
        pairs.push_back({'s', randomString(rng, "ab", false), randomString(rng, "ab", true)});
    // The pattern alphabet has both cases of each letter, so a text "a" often meets a pattern "A".
    for (int i = 0; i < 3000; ++i)
        pairs.push_back({'i', randomString(rng, "aB", false), randomString(rng, "aBAb", true)});
    // The corners of the empty text and the empty pattern.
    pairs.push_back({'s', "", ""});
    // Each star may match nothing, so two of them still match the empty text.
    pairs.push_back({'s', "", "**"});
    pairs.push_back({'s', "a", ""});

    std::string input;
    // An empty text and pattern still leave "s" and two tabs, so the script sees three fields and
    // answers the row.
    for (const auto &p : pairs)
        input += std::string(1, p.mode) + "\t" + p.text + "\t" + p.pattern + "\n";
    auto result = vantrel::test::runCommand({"python3", "-c", kScript}, input);
    ASSERT_EQ(result.exitCode, 0);

    std::istringstream lines(result.output);
    std::string line;
    size_t i = 0;
    int mismatches = 0;
    while (std::getline(lines, line) && i < pairs.size()) {
        const Pair &p = pairs[i++];
        bool expected = line == "1";
        bool caseSensitive = p.mode == 's';
        bool got = vantrel::matchesWildcard(p.text.c_str(), p.pattern.c_str(), caseSensitive);
        bool member =
            vantrel::StringBuffer(p.text.c_str()).matchesWildcard(p.pattern.c_str(), caseSensitive);
        // Both results are compared with Python separately, so a fault shared by the two is still
        // found.
        if (got != expected || member != expected) {
            if (++mismatches <= 20)
                ADD_FAILURE() << "text \"" << p.text << "\" pattern \"" << p.pattern << "\" "
                              << (caseSensitive ? "case-sensitive" : "without case") << ": python "
                              << expected << ", matchesWildcard " << got
                              << ", StringBuffer::matchesWildcard " << member;
        }
    }
    EXPECT_EQ(i, pairs.size()) << "python answered fewer lines than pairs";
    EXPECT_EQ(mismatches, 0);
}
