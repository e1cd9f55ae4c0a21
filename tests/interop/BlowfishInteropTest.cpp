// Both Blowfish classes against `openssl enc -bf-ecb/-bf-cbc` (OpenSSL's legacy provider).
#include "crypto/ciphers/BlowFish.h"
#include "crypto/ciphers/BlowFish2.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/CipherVectors.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using vantrel::BlowFish;
using vantrel::BlowFish2;
using vantrel::DataBuffer;
using vantrel::test::bytesOf;
using vantrel::test::fromBytes;
using vantrel::test::randomBytes;
using vantrel::test::resultBytes;
using vantrel::test::runCommand;
using vantrel::test::swap4;
using vantrel::test::toHex;

namespace {

// `openssl enc` over the input with a 128-bit key (its Blowfish key size); the IV only for
// CBC. With `pad` OpenSSL adds its PKCS#5 pad (to 8 bytes). Exit code -2 when OpenSSL lacks
// the legacy provider.
vantrel::test::CommandResult openssl(const std::string &cipher, bool decrypt,
                                     const std::string &key, const std::string &iv,
                                     const std::string &input, bool pad) {
    std::vector<std::string> argv = {"openssl",   "enc",     "-" + cipher, "-provider", "legacy",
                                     "-provider", "default", "-K",         toHex(key)};
    if (!iv.empty()) {
        argv.push_back("-iv");
        argv.push_back(toHex(iv));
    }
    if (decrypt)
        argv.push_back("-d");
    if (!pad)
        argv.push_back("-nopad");
    return runCommand(argv, input);
}

bool legacyProviderMissing() {
    const auto probe =
        openssl("bf-ecb", false, std::string(16, '\0'), "", std::string(8, '\0'), false);
    return probe.exitCode != 0 || toHex(probe.output) != "4ef997456198dd78";
}

} // namespace

// Random keys and sizes, ECB and CBC, in both directions: BlowFish2 as it is, and BlowFish
// through its word-order relation (every 4-byte group reversed before and after).
TEST(BlowfishInterop, MatchesOpensslEnc) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    if (legacyProviderMissing())
        GTEST_SKIP() << "openssl has no Blowfish: its legacy provider (ossl-modules/legacy.so) "
                        "is not available";
    std::mt19937 rng(67);
    for (int round = 0; round < 24; ++round) {
        const bool cbc = round % 2 == 1;
        const size_t size = 1 + rng() % 700;
        const std::string key = randomBytes(rng, 16);
        const std::string iv = cbc ? randomBytes(rng, 8) : std::string();
        const std::string plain = randomBytes(rng, size);
        SCOPED_TRACE((cbc ? "CBC, " : "ECB, ") + std::to_string(size) + " bytes");

        BlowFish2 bf2;
        bf2.setKeyBytes(fromBytes(key));
        bf2.setKeyLength(128);
        if (cbc) {
            bf2.setCbcMode();
            bf2.setIV(reinterpret_cast<const unsigned char *>(iv.data()));
        }
        // Our pad (scheme 0, to 16 bytes) goes to OpenSSL as data.
        const std::string ours = resultBytes(bf2.encryptBuffer(fromBytes(plain)));
        ASSERT_NE(ours, "<null>");
        std::string padded = plain;
        const size_t n = 16 - plain.size() % 16;
        padded.append(n, static_cast<char>(n));
        const auto theirs = openssl(cbc ? "bf-cbc" : "bf-ecb", false, key, iv, padded, false);
        ASSERT_EQ(theirs.exitCode, 0);
        EXPECT_EQ(toHex(ours), toHex(theirs.output));

        // OpenSSL's own PKCS#5 pad (to 8 bytes) passes our scheme-0 check on decryption.
        const auto pkcs5 = openssl(cbc ? "bf-cbc" : "bf-ecb", false, key, iv, plain, true);
        ASSERT_EQ(pkcs5.exitCode, 0);
        EXPECT_EQ(toHex(resultBytes(bf2.decryptBuffer(fromBytes(pkcs5.output)))), toHex(plain));

        if (cbc)
            continue;
        BlowFish bf;
        bf.setKeyBytes(fromBytes(key));
        bf.setKeyLength(128);
        const std::string le = resultBytes(bf.encryptBuffer(fromBytes(plain)));
        const auto be = openssl("bf-ecb", false, key, "", swap4(padded), false);
        ASSERT_EQ(be.exitCode, 0);
        EXPECT_EQ(toHex(le), toHex(swap4(be.output)));
        const auto back = openssl("bf-ecb", true, key, "", swap4(le), false);
        EXPECT_EQ(toHex(swap4(back.output)), toHex(padded));
    }
}
