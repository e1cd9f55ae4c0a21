/*
 * Checks PBKDF2 with HMAC-SHA1 against the RFC 6070 vectors and for output lengths that end
 * inside, at and just past a 20-byte block. Both tests go through derive, which also watches for
 * writes beyond the requested length.
 */
#include "crypto/hashes/Pbkdf2.h"
#include "crypto/hashes/ShaContext.h"
#include "tests/support/CipherVectors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string derive(const std::string &password, const std::string &salt, uint32_t iterations,
                   size_t length) {
    // One extra byte holds 0xEE as a guard; it must survive the call, which shows that a partial
    // last block is cut to the asked length.
    std::vector<unsigned char> out(length + 1, 0xEE);
    vantrel::pbkdf2HmacSha1(reinterpret_cast<const unsigned char *>(password.data()),
                            password.size(), reinterpret_cast<const unsigned char *>(salt.data()),
                            salt.size(), iterations, out.data(), length);
    EXPECT_EQ(out[length], 0xEE) << "wrote past the asked length";
    return vantrel::test::toHex(out.data(), length);
}

} // namespace

// Both the processor's SHA extensions (where it has them) and the portable code.
TEST(Pbkdf2HmacSha1, Rfc6070Vectors) {
    const auto vectors = vantrel::test::readCipherVectors("crypto/pbkdf2-sha1.txt");
    ASSERT_EQ(vectors.size(), 5u);
    for (const bool hardware : {true, false}) {
        // The switch is static and outlives this test, so it is set back to true after the loop.
        vantrel::ShaContext::setHardwareAllowed(hardware);
        for (const auto &v : vectors) {
            SCOPED_TRACE("line " + std::to_string(v.line) + (hardware ? "" : ", portable"));
            const std::string expected = v.text("Key");
            EXPECT_EQ(derive(v.bytes("Password"), v.bytes("Salt"),
                             static_cast<uint32_t>(std::stoul(v.text("Iterations"))),
                             expected.size() / 2),
                      expected);
        }
    }
    vantrel::ShaContext::setHardwareAllowed(true);
}

// A shorter output is the prefix of a longer one, across the 20-byte blocks; 0 iterations
// count as 1.
TEST(Pbkdf2HmacSha1, PrefixesAndIterationFloor) {
    const std::string full = derive("password", "salt", 2, 66);
    // Each byte is two hex digits, so n = 21 compares 42 characters: one full block plus one byte
    // of the second.
    for (size_t n : {1u, 19u, 20u, 21u, 40u, 41u, 65u})
        EXPECT_EQ(derive("password", "salt", 2, n), full.substr(0, 2 * n)) << n;
    // This is the RFC 6070 result for one iteration with the same password and salt.
    EXPECT_EQ(derive("password", "salt", 0, 20), "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6");
}
