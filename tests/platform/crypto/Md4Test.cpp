/*
 * Checks MD4 against known digests in three ways: in one call, in pieces passed to update() and
 * closed by final(), and with one object that takes a second message after final(). The first two
 * ways run over the same table of texts, and all comparisons are made on hex text.
 */
#include "platform/crypto/Md4.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::platform::Md4;
using vantrel::test::toHex;

namespace {

std::string md4Hex(const std::string &text) {
    unsigned char digest[Md4::kDigestSize];
    Md4::digest(text.data(), text.size(), digest);
    return toHex(digest, sizeof digest);
}

struct Case {
    const char *what;
    std::string text;
    std::string digest;
};

// The test suite of RFC 1320, appendix A.5.
const Case kRfcCases[] = {
    {"empty", "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {"one byte", "a", "bde52cb31de33e46245e05fbdbd6fb24"},
    {"three bytes", "abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {"message digest", "message digest", "d9130a8164549fe818874806e1c7014b"},
    {"alphabet", "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
    {"62 bytes: padding needs a second block",
     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "043f8582f241db351ce627e153e7f0e4"},
    {"80 bytes: more than one block",
     "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "e33b4ddc9c38f2199c3e7b164fcc0536"},
};

} // namespace

TEST(Md4, ReproducesTheRfcSuite) {
    for (const auto &c : kRfcCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(md4Hex(c.text), c.digest);
    }
}

// Feeding the same bytes in pieces of every size from 1 to 65 must give the one-shot digest:
// this walks every split of the partial-block buffer.
TEST(Md4, PiecesGiveTheSameDigest) {
    // For the empty text the inner loop makes no update() call, so final() alone must give the
    // digest.
    for (const auto &c : kRfcCases) {
        SCOPED_TRACE(c.what);
        // Sizes run past the 64-byte block: at 65 the 80-byte text arrives as 65 + 15, a whole
        // block with one byte left over, then a piece that joins that byte.
        for (size_t piece = 1; piece <= 65; ++piece) {
            Md4 md;
            for (size_t at = 0; at < c.text.size(); at += piece)
                md.update(c.text.data() + at, std::min(piece, c.text.size() - at));
            unsigned char digest[Md4::kDigestSize];
            md.final(digest);
            ASSERT_EQ(toHex(digest, sizeof digest), c.digest) << "piece size " << piece;
        }
    }
}

TEST(Md4, StartsOverAfterFinalAndIgnoresEmptyInput) {
    Md4 md;
    md.update("junk", 4);
    unsigned char digest[Md4::kDigestSize];
    md.final(digest);
    // A null pointer must add nothing even with a length of 10, and neither must a length of 0.
    // The digest expected below is that of "abc" alone, so it also fails if "junk" is still in the
    // state.
    md.update(nullptr, 10);
    md.update("abc", 0);
    md.update("abc", 3);
    md.final(digest);
    EXPECT_EQ(toHex(digest, sizeof digest), "a448017aaf21d8525fc10ae87aa6729d");
}
