#include "crypto/hashes/HmacSha1.h"
#include "tests/support/CipherVectors.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using vantrel::HmacSha1Context;
using vantrel::test::toHex;

namespace {

const unsigned char *bytes(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// Feeds `s` to `feed` in random pieces (some empty).
template <class Feed> void inPieces(const std::string &s, std::mt19937 &rng, Feed feed) {
    size_t at = 0;
    while (at < s.size()) {
        const size_t n = std::min<size_t>(s.size() - at, rng() % 70);
        feed(bytes(s) + at, n);
        at += n;
    }
}

std::string mac(const std::string &key, const std::string &data, size_t length,
                std::mt19937 *pieces = nullptr) {
    HmacSha1Context ctx;
    vantrel::hmacSha1Begin(ctx);
    if (pieces) {
        inPieces(key, *pieces,
                 [&](const unsigned char *p, size_t n) { vantrel::hmacSha1Key(ctx, p, n); });
        inPieces(data, *pieces,
                 [&](const unsigned char *p, size_t n) { vantrel::hmacSha1Data(ctx, p, n); });
    } else {
        vantrel::hmacSha1Key(ctx, bytes(key), key.size());
        vantrel::hmacSha1Data(ctx, bytes(data), data.size());
    }
    unsigned char out[20] = {};
    vantrel::hmacSha1End(ctx, out, length);
    return toHex(out, length);
}

} // namespace

// RFC 2202's test cases, key and data in one call each and in random pieces, which also cross
// the 64-byte key block of the long keys.
TEST(HmacSha1, Rfc2202Vectors) {
    const auto vectors = vantrel::test::readCipherVectors("crypto/hmac-sha1.txt");
    ASSERT_EQ(vectors.size(), 7u);
    std::mt19937 rng(2202);
    for (const auto &v : vectors) {
        SCOPED_TRACE("line " + std::to_string(v.line));
        const std::string expected = v.text("Mac");
        const size_t length = expected.size() / 2;
        EXPECT_EQ(mac(v.bytes("Key"), v.bytes("Data"), length), expected);
        for (int round = 0; round < 5; ++round)
            EXPECT_EQ(mac(v.bytes("Key"), v.bytes("Data"), length, &rng), expected);
    }
}

// Key bytes given after data has started are ignored; a code asked longer than 20 bytes
// gives 20; an empty key and no data are a valid HMAC.
TEST(HmacSha1, KeyPhaseAndLengths) {
    HmacSha1Context ctx;
    vantrel::hmacSha1Begin(ctx);
    vantrel::hmacSha1Key(ctx, bytes("Jefe"), 4);
    vantrel::hmacSha1Data(ctx, bytes("what do ya want "), 16);
    vantrel::hmacSha1Key(ctx, bytes("ignored"), 7);
    vantrel::hmacSha1Data(ctx, bytes("for nothing?"), 12);
    unsigned char out[32];
    std::fill(std::begin(out), std::end(out), 0xEE);
    vantrel::hmacSha1End(ctx, out, sizeof out);
    EXPECT_EQ(toHex(out, 20), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    EXPECT_EQ(out[20], 0xEE);

    // Python: hmac.new(b"", b"", "sha1").hexdigest()
    EXPECT_EQ(mac("", "", 20), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
}
