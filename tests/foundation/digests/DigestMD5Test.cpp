/*
 * Checks MD5 digests of a string buffer and of a data buffer against the same known values, and
 * the lower-case hex writer that turns digests into text. The digest test compares through that
 * writer, so a fault there would show up in both tests.
 */
#include "foundation/digests/DigestMD5.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::DataBuffer;
using vantrel::DigestMD5;
using vantrel::StringBuffer;

namespace {

std::string hexOf(const unsigned char digest[16]) {
    StringBuffer sb;
    DigestMD5().toHexLower(digest, 16, sb);
    return sb.getString();
}

} // namespace

// RFC 1321 appendix A.5, and bytes after an embedded zero byte.
TEST(DigestMD5, StringAndDataDigests) {
    struct Case {
        const char *what;
        std::string text;
        const char *digest;
    };
    const Case cases[] = {
        {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"alphanumerics", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"eighty digits",
         "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {"embedded zero byte", std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
    };
    // One object serves all cases and both calls, so no digest may carry state over into the next.
    DigestMD5 md5;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char digest[16];
        // The length is passed explicitly because the last case holds a zero byte, where a C
        // string would end after "a".
        StringBuffer sb(c.text.data(), static_cast<int>(c.text.size()), 0);
        md5.digestString(sb, digest);
        EXPECT_EQ(hexOf(digest), c.digest);

        DataBuffer db;
        db.append(c.text);
        md5.digestData(db, digest);
        EXPECT_EQ(hexOf(digest), c.digest);
    }
}

TEST(DigestMD5, ToHexLowerAppends) {
    DigestMD5 md5;
    const unsigned char three[] = {0x00, 0xAB, 0xFF};
    StringBuffer sb("x=");
    md5.toHexLower(three, 3, sb);
    EXPECT_STREQ(sb.getString(), "x=00abff");
    // A zero length, a negative length and a null pointer each append nothing and keep the
    // existing text.
    md5.toHexLower(three, 0, sb);
    md5.toHexLower(three, -1, sb);
    md5.toHexLower(nullptr, 3, sb);
    EXPECT_STREQ(sb.getString(), "x=00abff");

    // Longer than one internal chunk.
    unsigned char all[300];
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        // The cast wraps at 256, so index 258 stores 0x02 and the expected text gets "02"; this is
        // why the digits are taken from i & 255.
        all[i] = static_cast<unsigned char>(i);
        static const char digits[] = "0123456789abcdef";
        expected.push_back(digits[(i & 255) >> 4]);
        expected.push_back(digits[i & 15]);
    }
    StringBuffer big;
    md5.toHexLower(all, 300, big);
    EXPECT_EQ(std::string(big.getString(), static_cast<size_t>(big.getSize())), expected);
}
