#include "crypto/hashes/Sha1.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::Sha1Context;

namespace {

std::string digestOf(Sha1Context &ctx) {
    unsigned char out[20];
    vantrel::sha1End(ctx, out);
    return vantrel::test::toHex(out, sizeof out);
}

const unsigned char *bytes(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

} // namespace

// FIPS 180-2's two-block message fed whole and byte by byte; the context starts over after
// sha1End, and a null pointer adds nothing.
TEST(Sha1, BeginUpdateEnd) {
    const std::string msg = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::string expected = "84983e441c3bd26ebaae4aa1f95129e5e54670f1";
    Sha1Context ctx;
    vantrel::sha1Begin(ctx);
    vantrel::sha1Update(ctx, bytes(msg), msg.size());
    EXPECT_EQ(digestOf(ctx), expected);

    for (char c : msg)
        vantrel::sha1Update(ctx, reinterpret_cast<const unsigned char *>(&c), 1);
    vantrel::sha1Update(ctx, nullptr, 5);
    EXPECT_EQ(digestOf(ctx), expected);

    vantrel::sha1Begin(ctx);
    EXPECT_EQ(digestOf(ctx), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}
