/*
 * Checks the library's CRC-32, MD5 and HMAC-MD5 against python3's zlib module and the openssl
 * command, given the same bytes. The inputs come from seeded generators, so a failing length can
 * be reproduced by another run. The CRC test writes its inputs to files, has one python process
 * hash them all and reads the answers back in the same order. The MD5 test starts openssl twice
 * per input, first plain and then keyed, and feeds the data through standard input.
 */
#include "foundation/digests/HmacMD5.h"
#include "foundation/digests/ZipCRC.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

using vantrel::HmacMD5;
using vantrel::ZipCRC;

using vantrel::test::toHex;

namespace {

std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng());
    return s;
}

// The key goes to openssl as a command line argument, which ends at the first NUL, so it is drawn
// from printable characters. The minus 1 keeps the array's own closing NUL out, leaving indexes 0
// to 64.
std::string randomKey(size_t n, uint32_t seed) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.";
    std::mt19937 rng(seed);
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(alphabet[rng() % (sizeof alphabet - 1)]);
    return s;
}

const unsigned char *bytes(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// The last blank-separated word of openssl dgst's "NAME(stdin)= digest" line.
std::string lastWord(const std::string &line) {
    std::istringstream in(line);
    std::string word, last;
    while (in >> word)
        last = word;
    return last;
}

// Some lengths sit at MD5's block limits: 55 bytes plus the 0x80 byte and the 8-byte bit count
// fill one 64-byte block, while 56 bytes need a second.
const std::vector<size_t> kLengths = {0,  1,  3,  15,  16,   55,    56,
                                      63, 64, 65, 127, 1000, 65537, (1u << 20) + 13};

} // namespace

TEST(DigestInterop, Crc32AgreesWithPythonZlib) {
    VT_REQUIRE_TOOL("python3", "python3");
    vantrel::test::TempDir dir;
    std::vector<std::string> args = {"python3", "-c",
                                     "import sys, zlib\n"
                                     "for p in sys.argv[1:]:\n"
                                     "    print(zlib.crc32(open(p, 'rb').read()))\n"};
    std::vector<std::string> inputs;
    for (size_t i = 0; i < kLengths.size(); ++i) {
        inputs.push_back(randomBytes(kLengths[i], static_cast<uint32_t>(100 + i)));
        std::string path = dir.file("in" + std::to_string(i));
        vantrel::test::writeFileBytes(path, inputs.back());
        args.push_back(path);
    }
    // This entry must stay last, since the final check takes inputs.back() as the nine digits with
    // the well-known CRC-32.
    inputs.push_back("123456789");
    vantrel::test::writeFileBytes(dir.file("check"), inputs.back());
    args.push_back(dir.file("check"));

    vantrel::test::CommandResult r = vantrel::test::runCommand(args);
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream lines(r.output);
    ZipCRC crc;
    for (const std::string &input : inputs) {
        SCOPED_TRACE("length " + std::to_string(input.size()));
        unsigned long expected = 0;
        ASSERT_TRUE(lines >> expected);
        EXPECT_EQ(ZipCRC::calcCRC(bytes(input), static_cast<int32_t>(input.size()), nullptr),
                  expected);
        // The update functions work on the running value, so the caller starts with all ones and
        // inverts the result.
        EXPECT_EQ(~ZipCRC::updatePortable(0xFFFFFFFF, bytes(input), input.size()), expected);
        EXPECT_EQ(~ZipCRC::updateFolding(0xFFFFFFFF, bytes(input), input.size()), expected);
    }
    EXPECT_EQ(ZipCRC::calcCRC(bytes(inputs.back()), 9, nullptr), 0xCBF43926u);
}

TEST(DigestInterop, Md5AndHmacMd5AgreeWithOpenssl) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    HmacMD5 md5;
    // HMAC-MD5 hashes keys longer than 64 bytes first, so 64 and 65 lie on either side of that
    // rule. The key lengths repeat: i = 7 pairs 63 bytes of data with the 16-byte key.
    const std::vector<size_t> keyLengths = {1, 16, 63, 64, 65, 100};
    for (size_t i = 0; i < kLengths.size(); ++i) {
        const std::string data = randomBytes(kLengths[i], static_cast<uint32_t>(200 + i));
        SCOPED_TRACE("length " + std::to_string(data.size()));

        vantrel::test::CommandResult r =
            vantrel::test::runCommand({"openssl", "dgst", "-md5"}, data);
        ASSERT_EQ(r.exitCode, 0);
        HmacMD5::Md5Context ctx;
        unsigned char digest[16];
        md5.md5Init(&ctx);
        md5.md5Update(&ctx, bytes(data), static_cast<uint32_t>(data.size()));
        md5.md5Final(digest, &ctx);
        EXPECT_EQ(toHex(digest, 16), lastWord(r.output));

        const std::string key = randomKey(keyLengths[i % keyLengths.size()], 300 + i);
        SCOPED_TRACE("key length " + std::to_string(key.size()));
        r = vantrel::test::runCommand({"openssl", "dgst", "-md5", "-hmac", key}, data);
        ASSERT_EQ(r.exitCode, 0);
        md5.hmacMd5(bytes(data), static_cast<uint32_t>(data.size()), bytes(key),
                    static_cast<int32_t>(key.size()), digest);
        EXPECT_EQ(toHex(digest, 16), lastWord(r.output));
    }
}
