/*
 * Checks MD5 in its stepwise and one-call forms, and the keyed HMAC built on it, against published
 * and computed digests. The stepwise form runs init, any number of updates, then final, and the
 * context carries the state between them. The helpers wrap that sequence so that the same text can
 * be hashed in pieces of a chosen size and compared with the one-call result. The remaining tests
 * cover null and empty input, the bit counter, and how keys are fitted to the block size.
 */
#include "foundation/digests/HmacMD5.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using vantrel::HmacMD5;

using vantrel::test::toHex;

namespace {

const unsigned char *bytes(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

std::string md5InPieces(const std::string &text, size_t piece) {
    HmacMD5 md5;
    HmacMD5::Md5Context ctx;
    md5.md5Init(&ctx);
    // For an empty text the loop makes no update at all, so final runs directly on a fresh
    // context. The last piece is cut to what is left.
    for (size_t pos = 0; pos < text.size(); pos += piece)
        md5.md5Update(&ctx, bytes(text) + pos,
                      static_cast<uint32_t>(std::min(piece, text.size() - pos)));
    unsigned char digest[16];
    md5.md5Final(digest, &ctx);
    return toHex(digest, 16);
}

std::string hmac(const std::string &key, const std::string &data) {
    unsigned char digest[16];
    HmacMD5().hmacMd5(bytes(data), static_cast<uint32_t>(data.size()), bytes(key),
                      static_cast<int32_t>(key.size()), digest);
    return toHex(digest, 16);
}

} // namespace

// RFC 1321 appendix A.5, plus the usual million "a".
TEST(HmacMD5, Rfc1321SuiteWholeAndInPieces) {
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
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The longest text has 80 bytes, so a piece of 81 always means a single update, while the
        // smaller sizes fill the 64-byte block in many different steps.
        for (size_t piece = 1; piece <= 81; ++piece)
            ASSERT_EQ(md5InPieces(c.text, piece), c.digest) << "pieces of " << piece;
        unsigned char whole[16];
        HmacMD5().md5(bytes(c.text), static_cast<uint32_t>(c.text.size()), whole);
        EXPECT_EQ(toHex(whole, 16), c.digest) << "in one call";
    }
    EXPECT_EQ(md5InPieces(std::string(1000000, 'a'), 1000000), "7707d6ae4e027c70eea2a935c2296f21");
    // 4093 leaves 61 when divided by 64, so the updates start at shifting offsets within a block.
    EXPECT_EQ(md5InPieces(std::string(1000000, 'a'), 4093), "7707d6ae4e027c70eea2a935c2296f21");
}

// The one-call digest pads its tail into one or two blocks: lengths on either side of the
// 56- and 64-byte edges (digests from Python's hashlib) and a null pointer.
TEST(HmacMD5, OneCallDigestAtBlockEdges) {
    // Padding needs one marker byte and eight length bytes. 55 + 9 = 64 just fits one block, while
    // 56 needs a second; 119 and 120 sit on the same edge one block later.
    const struct {
        size_t length;
        const char *digest;
    } cases[] = {
        {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
        {57, "1c805dd236c35cab25fcb1bc73802c51"},  {63, "a62f6d59e837867693f042f5b8f5a236"},
        {64, "7160b8fb5e9e4023d549c3971fbaeead"},  {65, "70bd662e7aefbda85a0f7244167b7897"},
        {119, "e84905d4214f4d1ca56c2cdcc152b143"}, {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"},
        {128, "10b2da1a82f16d99a81a7203fe9f02cb"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        std::string text;
        // The multiplier 7 is odd, so the byte values do not repeat within 256 positions and a
        // misplaced byte cannot go unnoticed as it could in uniform text.
        for (size_t i = 0; i < c.length; ++i)
            text.push_back(static_cast<char>((i * 7 + 3) & 255));
        unsigned char digest[16];
        HmacMD5().md5(bytes(text), static_cast<uint32_t>(text.size()), digest);
        EXPECT_EQ(toHex(digest, 16), c.digest);
        EXPECT_EQ(md5InPieces(text, 13), c.digest);
    }
    unsigned char digest[16];
    // With a null pointer the length of 5 is ignored and the result is the digest of the empty
    // message.
    HmacMD5().md5(nullptr, 5, digest);
    EXPECT_EQ(toHex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(HmacMD5, FinalZeroesContextAndNullsAreIgnored) {
    HmacMD5 md5;
    HmacMD5::Md5Context ctx;
    md5.md5Init(&ctx);
    md5.md5Update(&ctx, bytes("abc"), 3);
    // Null data, a zero length and a null context are each ignored, so the digest is still that of
    // "abc" alone.
    md5.md5Update(&ctx, nullptr, 10);
    md5.md5Update(&ctx, bytes("xyz"), 0);
    md5.md5Update(nullptr, bytes("abc"), 3);
    unsigned char digest[16];
    md5.md5Final(digest, &ctx);
    EXPECT_EQ(toHex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
    HmacMD5::Md5Context zero;
    // memset clears padding bytes too, which the bytewise comparison below would otherwise trip
    // over.
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
    md5.md5Init(nullptr);
    // A null context must leave the digest buffer as it was, so it still holds the earlier result.
    md5.md5Final(digest, nullptr);
    EXPECT_EQ(toHex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
}

// The bit count is 64 bits: its low word carries into the high word.
TEST(HmacMD5, BitCountCarriesIntoHighWord) {
    HmacMD5 md5;
    HmacMD5::Md5Context ctx;
    md5.md5Init(&ctx);
    // This is 2^32 - 8 bits. One more byte adds 8, which brings the low word to 0 and carries 1
    // into the high word; the two bytes after it add 16 without a carry.
    ctx.count[0] = 0xFFFFFFF8u;
    md5.md5Update(&ctx, bytes("a"), 1);
    EXPECT_EQ(ctx.count[0], 0u);
    EXPECT_EQ(ctx.count[1], 1u);
    md5.md5Update(&ctx, bytes("bc"), 2);
    EXPECT_EQ(ctx.count[0], 16u);
    EXPECT_EQ(ctx.count[1], 1u);
}

// RFC 2202 section 2.
TEST(HmacMD5, Rfc2202Cases) {
    std::string key4;
    // The key is the 25 bytes with the values 1 to 25.
    for (int i = 1; i <= 25; ++i)
        key4.push_back(static_cast<char>(i));
    struct Case {
        const char *what;
        std::string key;
        std::string data;
        const char *digest;
    };
    const Case cases[] = {
        {"1", std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"2", "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {"3", std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {"4", key4, std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
        {"5", std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {"6, 80-byte key", std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {"7, 80-byte key and long data", std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hmac(c.key, c.data), c.digest);
    }
}

// Only keys longer than the 64-byte block are replaced by their digest.
TEST(HmacMD5, KeyOfBlockSizeIsUsedAsItIs) {
    HmacMD5 md5;
    auto digestOf = [&](const std::string &s) {
        HmacMD5::Md5Context ctx;
        unsigned char d[16];
        md5.md5Init(&ctx);
        md5.md5Update(&ctx, bytes(s), static_cast<uint32_t>(s.size()));
        md5.md5Final(d, &ctx);
        // Returns the 16 raw bytes, not hex, because raw bytes are what stands in for a long key.
        // The explicit length keeps zero bytes inside the digest.
        return std::string(reinterpret_cast<char *>(d), 16);
    };
    const std::string data = "some data";
    const std::string key64(64, 'k');
    const std::string key65(65, 'k');
    // If a 64-byte key were hashed first, both sides would be equal; at 65 bytes they have to be.
    EXPECT_NE(hmac(key64, data), hmac(digestOf(key64), data));
    EXPECT_EQ(hmac(key65, data), hmac(digestOf(key65), data));
    // A key shorter than the block is zero-filled, so trailing zero bytes do not matter.
    EXPECT_EQ(hmac("Jefe", data), hmac(std::string("Jefe\0\0", 6), data));

    unsigned char d[16];
    // A negative key length counts as an empty key, and so does a null key pointer whatever length
    // comes with it.
    md5.hmacMd5(bytes(data), static_cast<uint32_t>(data.size()), bytes(key64), -5, d);
    EXPECT_EQ(toHex(d, 16), hmac("", data));
    md5.hmacMd5(bytes(data), static_cast<uint32_t>(data.size()), nullptr, 10, d);
    EXPECT_EQ(toHex(d, 16), hmac("", data));
}
