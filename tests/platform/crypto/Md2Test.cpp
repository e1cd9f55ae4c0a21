#include "platform/crypto/Md2.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using vantrel::platform::Md2;
using vantrel::test::toHex;

namespace {

struct Case {
    const char *what;
    std::string text;
    std::string digest;
};

// The test suite of RFC 1319, appendix A.5.
const Case kRfcCases[] = {
    {"empty: one block of padding", "", "8350e5a3e24c153df2275c9f80692773"},
    {"one byte", "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
    {"three bytes", "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
    {"message digest", "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
    {"alphabet", "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
    {"62 bytes", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "da33def2a42df13975352846c30338cd"},
    {"80 bytes: five whole blocks and a block of padding",
     "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "d5976f79d83d3a0dc9806c3c66f3efd8"},
};

} // namespace

// The suite fed at once and in pieces of every size from 1 to 17, which walks every split of
// the 16-byte block buffer; the object starts over after each digest.
TEST(Md2, ReproducesTheRfcSuiteWholeAndInPieces) {
    Md2 reused;
    for (const auto &c : kRfcCases) {
        SCOPED_TRACE(c.what);
        unsigned char digest[Md2::kDigestSize];
        Md2::digest(c.text.data(), c.text.size(), digest);
        EXPECT_EQ(toHex(digest, sizeof digest), c.digest);
        for (size_t piece = 1; piece <= 17; ++piece) {
            for (size_t at = 0; at < c.text.size(); at += piece)
                reused.update(c.text.data() + at, std::min(piece, c.text.size() - at));
            reused.final(digest);
            ASSERT_EQ(toHex(digest, sizeof digest), c.digest) << "piece size " << piece;
        }
    }
}
