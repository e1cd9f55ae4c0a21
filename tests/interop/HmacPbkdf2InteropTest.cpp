// HMAC-SHA1 against Python's hmac and PBKDF2-HMAC-SHA1 against `openssl kdf`.
#include "crypto/hashes/HmacSha1.h"
#include "crypto/hashes/Pbkdf2.h"
#include "tests/support/CipherVectors.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

using vantrel::test::runCommand;
using vantrel::test::toHex;

namespace {

// Views the string's own storage, so the pointer is valid only while the string lives unchanged.
const unsigned char *bytes(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

std::string ourPbkdf2(const std::string &password, const std::string &salt, uint32_t iterations,
                      size_t length) {
    // Sized in advance, because the derivation writes exactly this many bytes straight into the
    // string.
    std::string out(length, '\0');
    vantrel::pbkdf2HmacSha1(bytes(password), password.size(), bytes(salt), salt.size(), iterations,
                            reinterpret_cast<unsigned char *>(out.data()), length);
    return out;
}

} // namespace

// Keys of 0 to 200 bytes (inside and past the 64-byte block) and data of random lengths, all
// checked in one Python run.
TEST(HmacSha1Interop, AgreesWithPythonHmac) {
    VT_REQUIRE_TOOL("python3", "python3");
    std::mt19937 rng(2104);
    std::ostringstream input;
    std::vector<std::string> ours;
    for (int i = 0; i < 300; ++i) {
        // The first 130 keys have lengths 0 to 129, which covers each length around the 64-byte
        // block; the rest are random up to 200.
        const std::string key = vantrel::test::randomBytes(rng, i < 130 ? i : rng() % 201);
        const std::string data = vantrel::test::randomBytes(rng, rng() % 400);
        // Hexadecimal keeps line ends and ';' in the random bytes from breaking the format. An
        // empty key or empty data leaves its side of the ';' empty, which fromhex reads as no
        // bytes.
        input << toHex(key) << ";" << toHex(data) << "\n";
        vantrel::HmacSha1Context ctx;
        // The context is used in a fixed order: begin, key, data, end. The result is the full
        // 20-byte SHA-1 MAC.
        vantrel::hmacSha1Begin(ctx);
        vantrel::hmacSha1Key(ctx, bytes(key), key.size());
        vantrel::hmacSha1Data(ctx, bytes(data), data.size());
        unsigned char mac[20];
        vantrel::hmacSha1End(ctx, mac, sizeof mac);
        ours.push_back(toHex(mac, sizeof mac));
    }
    const auto r = runCommand(
        {"python3", "-c",
         "import sys, hmac\n"
         "for line in sys.stdin:\n"
         "    k, d = line.strip().split(';')\n"
         "    print(hmac.new(bytes.fromhex(k), bytes.fromhex(d), 'sha1').hexdigest())\n"},
        input.str());
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream lines(r.output);
    std::string line;
    for (size_t i = 0; i < ours.size(); ++i) {
        // A missing line stops the test here instead of comparing against the previous one.
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(ours[i], line) << "vector " << i;
    }
}

// The derivations of WinZip AES (1000 iterations, salts of 8, 12 and 16 bytes, 34, 50 and 66
// bytes out) and a few others, as `openssl kdf` gives them.
TEST(Pbkdf2Interop, AgreesWithOpensslKdf) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    std::mt19937 rng(2898);
    // Password and salt are given as byte counts; the contents are random.
    struct Case {
        size_t password;
        size_t salt;
        uint32_t iterations;
        size_t length;
    };
    // PBKDF2 with SHA-1 yields 20 bytes per block, so 34, 50 and 66 bytes end inside the second,
    // third and fourth block, 1 takes part of the first, and 100 is five whole ones. Passwords of
    // 65, 128 and 200 bytes exceed the HMAC block of 64.
    const Case cases[] = {
        {8, 8, 1000, 34},   {16, 12, 1000, 50}, {128, 16, 1000, 66}, {0, 16, 1000, 66},
        {65, 16, 1000, 66}, {3, 1, 1, 1},       {200, 40, 7, 100},
    };
    for (const auto &c : cases) {
        const std::string password = vantrel::test::randomBytes(rng, c.password);
        const std::string salt = vantrel::test::randomBytes(rng, c.salt);
        SCOPED_TRACE(std::to_string(c.password) + "-byte password, " + std::to_string(c.salt) +
                     "-byte salt");
        std::vector<std::string> argv = {"openssl", "kdf",
                                         "-keylen", std::to_string(c.length),
                                         "-kdfopt", "digest:SHA1",
                                         "-kdfopt", "hexsalt:" + toHex(salt),
                                         "-kdfopt", "iter:" + std::to_string(c.iterations)};
        // openssl refuses an empty hexadecimal password; an empty text password is the same.
        argv.insert(argv.end(),
                    {"-kdfopt", password.empty() ? "pass:" : "hexpass:" + toHex(password)});
        // The algorithm name follows the options, so it is added last.
        argv.push_back("PBKDF2");
        const auto r = runCommand(argv);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        std::string hex;
        // openssl prints upper-case pairs with colons between them. Keeping only the hexadecimal
        // digits in lower case turns "3F:A0" into "3fa0", the form toHex gives.
        for (char ch : r.output)
            if (std::isxdigit(static_cast<unsigned char>(ch)))
                hex += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(toHex(ourPbkdf2(password, salt, c.iterations, c.length)), hex);
    }
}
