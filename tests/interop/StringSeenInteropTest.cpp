#include "foundation/containers/StringSeen.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using vantrel::StringSeen;

// Python draws 10^6 strings from one seed (a fifth of them repeats of earlier ones) and marks
// each as new ("n") or repeated ("d") with a set; a further 20 000 strings ("p") are never added.
// A repeat reported as new, or an added string not found afterwards, is a false negative.
TEST(StringSeenInterop, NoFalseNegativesAgainstPythonSet) {
    VT_REQUIRE_TOOL("python3", "python3");
    const char *script = R"(
import base64, random, sys
rng = random.Random(20240611)
n = 1000000
data = rng.randbytes(30 * n)
text = base64.b64encode(data).decode()
seen = set()
drawn = []
out = []
for i in range(n):
    r = data[30 * i:30 * i + 5]
    if drawn and r[1] < 51:
        s = drawn[int.from_bytes(r[2:5], 'little') % len(drawn)]
    else:
        s = text[40 * i:40 * i + 1 + r[0] % 24]
        drawn.append(s)
    out.append(('d' if s in seen else 'n') + s)
    seen.add(s)
# Probes are longer than any added string, so none of them was added.
probes = base64.b64encode(rng.randbytes(30 * 20000)).decode()
out.extend('p' + probes[40 * i:40 * i + 26 + i % 5] for i in range(20000))
sys.stdout.write('\n'.join(out) + '\n')
)";
    const auto result = vantrel::test::runCommand({"python3", "-c", script});
    ASSERT_EQ(result.exitCode, 0);

    StringSeen seen;
    std::istringstream lines(result.output);
    std::string line;
    int added = 0, repeats = 0, newReportedSeen = 0, probeHits = 0, falseNegatives = 0;
    std::vector<std::string> addedStrings;
    addedStrings.reserve(800000);
    while (std::getline(lines, line)) {
        ASSERT_FALSE(line.empty());
        const std::string s = line.substr(1);
        switch (line[0]) {
        case 'n':
            ++added;
            // Two 32-bit words per string: a new string may share a word with an earlier one
            // and be reported as seen; that is the price of the fingerprints, not a fault.
            if (!seen.add(s.c_str()))
                ++newReportedSeen;
            addedStrings.push_back(s);
            break;
        case 'd':
            ++repeats;
            if (seen.add(s.c_str()))
                ++falseNegatives;
            break;
        default:
            if (seen.contains(s.c_str()))
                ++probeHits;
        }
    }
    EXPECT_GT(added, 600000);
    EXPECT_GT(repeats, 150000);
    EXPECT_EQ(falseNegatives, 0);
    // The repeats above already looked up every string drawn twice; contains() is checked on
    // every third added string as well, which keeps the run short under the sanitizers.
    int missing = 0;
    for (size_t i = 0; i < addedStrings.size(); i += 3)
        if (!seen.contains(addedStrings[i].c_str()))
            ++missing;
    EXPECT_EQ(missing, 0);
    // About 2 * 10^6 words in a 2^32 space: roughly 5 in 10^4 new strings share a word.
    EXPECT_LT(newReportedSeen, added / 500);
    EXPECT_LT(probeHits, 10);
}
