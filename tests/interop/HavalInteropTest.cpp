/*
 * Compares Haval digests with PHP's over a shared set of seeded random inputs. Each input is kept
 * in memory for the calls here and written to a file for PHP, whose whole output is then read back
 * one word per digest. Nothing labels those words, so both sides must go through files and digest
 * lengths in the same order.
 */
#include "crypto/hashes/Haval.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

using vantrel::Haval;

using vantrel::test::toHex;

namespace {

// Digest lengths in bits, in the order of the list inside the PHP script; change both together.
constexpr int kLengths[] = {128, 160, 192, 224, 256};

} // namespace

// 1000 inputs of random lengths, written to files and digested by one PHP run with
// hash("havalNNN,3") for the five lengths; hashBuffer, and hashFile on every tenth file,
// must give PHP's digests.
TEST(HavalInterop, RandomLengthsAgreeWithPhp) {
    VT_REQUIRE_TOOL("php", "php-cli");
    vantrel::test::TempDir dir;
    std::mt19937 rng(202);
    std::vector<std::string> inputs;
    std::vector<std::string> args = {
        "php", "-r",
        "foreach (array_slice($argv, 1) as $f) {\n"
        "    $d = file_get_contents($f);\n"
        "    foreach ([128, 160, 192, 224, 256] as $n) echo hash(\"haval$n,3\", $d), \"\\n\";\n"
        "}\n"};
    for (int i = 0; i < 1000; ++i) {
        // Every third input is under 400 bytes and may be empty; the others reach 8191.
        const size_t length = i % 3 == 0 ? rng() % 400 : rng() % 8192;
        std::string data(length, '\0');
        for (auto &c : data)
            c = static_cast<char>(rng());
        args.push_back(dir.file("in" + std::to_string(i)));
        vantrel::test::writeFileBytes(args.back(), data);
        inputs.push_back(std::move(data));
    }
    const vantrel::test::CommandResult r = vantrel::test::runCommand(args);
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream lines(r.output);
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE("length " + std::to_string(inputs[i].size()));
        for (int bits : kLengths) {
            SCOPED_TRACE(std::to_string(bits) + " bits");
            std::string expected;
            ASSERT_TRUE(lines >> expected);
            Haval haval;
            haval.fptlen = bits;
            // Room for the longest digest, 256 / 8 = 32 bytes.
            unsigned char out[32];
            haval.hashBuffer(reinterpret_cast<const unsigned char *>(inputs[i].data()),
                             static_cast<uint32_t>(inputs[i].size()), out);
            EXPECT_EQ(toHex(out, static_cast<size_t>(bits / 8)), expected);
            if (i % 10 == 0) {
                // Three entries ("php", "-r" and the script) precede the file names, so input 10
                // is args[13].
                ASSERT_EQ(haval.hashFile(args[i + 3].c_str(), out), 0);
                EXPECT_EQ(toHex(out, static_cast<size_t>(bits / 8)), expected);
            }
        }
    }
}
