/*
 * Checks ShaContext against the openssl command line for SHA-1, SHA-256, SHA-384 and SHA-512. The
 * random inputs stay in memory for our side and go to files for openssl, whose output lines are
 * matched to them by position and file name. Each input is hashed twice, with the static hardware
 * switch on and then off, and the switch is turned on again before the next input.
 */
#include "crypto/hashes/ShaContext.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

using vantrel::ShaContext;

using vantrel::test::toHex;

namespace {

std::string ourDigest(int32_t type, const std::string &data) {
    ShaContext ctx(type);
    ctx.update(reinterpret_cast<const unsigned char *>(data.data()),
               static_cast<uint32_t>(data.size()));
    // 64 bytes hold the longest digest, that of SHA-512; digestSize() limits the hex to what the
    // type fills, 20 bytes for SHA-1.
    unsigned char out[64];
    ctx.final(out);
    return toHex(out, ctx.digestSize());
}

} // namespace

// 1000 inputs of random lengths (a third of them short, around the block boundaries) are
// written to files and digested by one `openssl dgst -r` run per algorithm; both our code
// paths must give openssl's digest for every file.
TEST(ShaInterop, RandomLengthsAgreeWithOpenssl) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    vantrel::test::TempDir dir;
    // The fixed seed gives the same lengths and bytes on each run, so a failure can be repeated.
    std::mt19937 rng(180);
    std::vector<std::string> inputs;
    std::vector<std::string> paths;
    for (int i = 0; i < 1000; ++i) {
        const size_t length = i % 3 == 0 ? rng() % 300 : rng() % 16384;
        std::string data(length, '\0');
        for (auto &c : data)
            c = static_cast<char>(rng());
        paths.push_back(dir.file("in" + std::to_string(i)));
        vantrel::test::writeFileBytes(paths.back(), data);
        inputs.push_back(std::move(data));
    }

    struct Case {
        const char *what;
        const char *option;
        int32_t type;
    };
    const Case cases[] = {
        {"SHA-1", "-sha1", ShaContext::kSha1},
        {"SHA-256", "-sha256", ShaContext::kSha256},
        {"SHA-384", "-sha384", ShaContext::kSha384},
        {"SHA-512", "-sha512", ShaContext::kSha512},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"openssl", "dgst", c.option, "-r"};
        args.insert(args.end(), paths.begin(), paths.end());
        const vantrel::test::CommandResult r = vantrel::test::runCommand(args);
        ASSERT_EQ(r.exitCode, 0);
        std::istringstream lines(r.output);
        for (size_t i = 0; i < inputs.size(); ++i) {
            SCOPED_TRACE("length " + std::to_string(inputs[i].size()));
            std::string expected, name;
            ASSERT_TRUE(lines >> expected >> name);
            // With -r a line reads digest, space, star, path, in the order of the arguments; a
            // skipped file would show here as a wrong name.
            ASSERT_EQ(name, "*" + paths[i]);
            for (bool hardware : {true, false}) {
                ShaContext::setHardwareAllowed(hardware);
                EXPECT_EQ(ourDigest(c.type, inputs[i]), expected)
                    << (hardware ? "default path" : "portable path");
            }
            // The loop ends with the switch off. Turning it on here keeps a later ASSERT that
            // leaves the test from passing the portable setting on to other tests.
            ShaContext::setHardwareAllowed(true);
        }
    }
}
