/*
 * Checks the digests ClsCrypt computes against known answers: by the algorithm and key length set
 * on it, over texts in a charset, in encoded form, and through the older fixed-algorithm calls.
 * The table-driven tests build a fresh component for each row, put its settings, hash, and compare
 * the result as hex or encoded text. Settings stay on the component, so they have to be put before
 * the call they are meant to govern. The failure cases also read the component's log, where the
 * reason must follow the name of the call.
 */
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCrypt.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LogText.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace vantrel;
using test::bytesOf;
using test::fromBytes;
using test::logText;

namespace {

// Gives lower-case hex, so the expected digests are written in lower case; the component's own hex
// encoding, tested further down, gives upper case.
std::string hexOf(const DataBuffer &db) {
    return test::toHex(db.getData2(), db.getSize());
}

std::string utf8(XString &x) {
    return x.getUtf8();
}

void setEncoding(ClsCrypt &crypt, const char *name) {
    XString x;
    x.setFromUtf8(name);
    crypt.put_EncodingModeX(x);
}

void setCharset(ClsCrypt &crypt, const char *name) {
    XString x;
    x.setFromUtf8(name);
    crypt.put_Charset(x);
}

// SHA-1 works on 64-byte blocks, and 1,000,000 / 64 is exactly 15,625, so this input fills its
// last block and the padding needs one more.
const std::string kMillion(1000000, 'a');

} // namespace

// Known answers of every algorithm (FIPS 180 "abc" and one million "a", RFC 1321, the RFC 1319
// suite, HAVAL as PHP's hash("havalNNN,3") gives it), HAVAL's output length following the key
// length.
TEST(CryptHash, DigestsByTheHashSetting) {
    struct Case {
        const char *algorithm;
        // Matters to the haval rows alone; the others stay at 128, and sha256 still gives its 32
        // bytes.
        int keyLength;
        std::string input;
        const char *digest;
    };
    // The haval rows show a key length being rounded down to an output size: 159 gives 128 bits
    // (32 hex digits), 200 gives 192 bits (48 digits), and 1024 is capped at 256 bits (64 digits).
    const Case cases[] = {
        {"sha1", 128, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SHA-1", 128, kMillion, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"sha256", 128, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha256", 128, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"sha384", 128, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
         "34c825a7"},
        {"sha512", 128, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c2"
         "3a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"md5", 128, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"md5", 128, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"md2", 128, "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
        {"md2", 128, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
        {"md2", 128, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
        {"md2", 128, "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
        {"md2", 128, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "da33def2a42df13975352846c30338cd"},
        {"md2", 128,
         "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "d5976f79d83d3a0dc9806c3c66f3efd8"},
        {"haval", 128, "abc", "9e40ed883fb63e985d299b40cda2b8f2"},
        {"haval", 159, "", "c68f39913f901f3ddf44c707357a7d70"},
        {"haval", 200, "abc", "a7b14c9ef3092319b0e75e3b20b957d180bf20745629e8de"},
        {"haval", 1024, "abc", "8699f1e3384d05b2a84b032693e2b6f46df85a13a50d93808d6874bb8fb9e86c"},
    };
    for (const Case &c : cases) {
        // The trace names the input by its size, so a failing row does not print a million
        // characters.
        SCOPED_TRACE(std::string(c.algorithm) + " of " + std::to_string(c.input.size()) +
                     " bytes, key length " + std::to_string(c.keyLength));
        ClsCrypt crypt;
        crypt.put_HashAlgorithm(c.algorithm);
        crypt.put_KeyLength(c.keyLength);
        DataBuffer out;
        EXPECT_TRUE(crypt.HashBytes(fromBytes(c.input), out)) << logText(crypt);
        EXPECT_EQ(hexOf(out), c.digest);
    }
}

// The provider digests refuse empty input: the result is false and empty, with the reason.
TEST(CryptHash, EmptyInputFailsTheProviderDigests) {
    // Empty input is not refused by every algorithm: the table above has sha256, md5 and haval
    // digests of zero bytes.
    for (const char *algorithm : {"sha1", "md2"}) {
        SCOPED_TRACE(algorithm);
        ClsCrypt crypt;
        crypt.put_HashAlgorithm(algorithm);
        DataBuffer out;
        EXPECT_FALSE(crypt.HashBytes(DataBuffer(), out));
        EXPECT_EQ(out.getSize(), 0u);
        EXPECT_TRUE(test::appearsInOrder(logText(crypt), {"HashBytes", "No data to hash"}))
            << logText(crypt);

        XString encoded;
        // Starting from a non-empty text proves that the failing call clears its output and does
        // not just leave it alone.
        encoded.setFromUtf8("stale");
        XString empty;
        EXPECT_FALSE(crypt.HashXENC(empty, encoded));
        EXPECT_EQ(utf8(encoded), "");
        // The log names the call HashStringENC, although the method called here is HashXENC.
        EXPECT_TRUE(test::appearsInOrder(logText(crypt), {"HashStringENC", "No data to hash"}));
    }
}

// A code that no name gives falls back to SHA-1 and is reset to it.
TEST(CryptHash, AnUnknownCodeBecomesSha1) {
    ClsCrypt crypt;
    crypt.setHashAlgorithmCode(99);
    DataBuffer out;
    EXPECT_TRUE(crypt.HashBytes(fromBytes("abc"), out));
    EXPECT_EQ(hexOf(out), "a9993e364706816aba3e25717850c26c9cd0d89d");
    XString name;
    // The digest above shows the fallback was used; reading the name back shows that the setting
    // itself was changed, so code 99 is no longer stored.
    crypt.get_HashAlgorithm(name);
    EXPECT_EQ(utf8(name), "sha1");
}

// Texts are hashed as their bytes in the charset.
TEST(CryptHash, TextsAreHashedInTheCharset) {
    struct Case {
        const char *charset;
        const char *algorithm;
        const char *text;
        const char *digest;
    };
    // The last two rows hash the same character, U+00E9. In utf-8 it is the two bytes C3 A9, in
    // windows-1252 the single byte E9, so the digests differ although the XString is identical.
    const Case cases[] = {
        {"us-ascii", "md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"us-ascii", "sha256", "abc",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"utf-8", "md5", "\xc3\xa9", "66ddcd97cfdeabb2f6fb8a999b4bc76f"},
        {"windows-1252", "md5", "\xc3\xa9", "3406877694691ddd1dfb0aca54681407"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.algorithm) + " in " + c.charset);
        ClsCrypt crypt;
        setCharset(crypt, c.charset);
        crypt.put_HashAlgorithm(c.algorithm);
        XString text;
        text.setFromUtf8(c.text);
        DataBuffer out;
        EXPECT_TRUE(crypt.HashX(text, out));
        EXPECT_EQ(hexOf(out), c.digest);

        // The older class's fixed digests over the same bytes.
        if (std::string(c.algorithm) == "md5") {
            // The fixed MD5 call must convert to the charset as well: under windows-1252 it has to
            // hash one byte, under utf-8 two, to match the same digest.
            DataBuffer md5;
            EXPECT_TRUE(crypt.CalcDigestMD5StrX(text, md5));
            EXPECT_EQ(hexOf(md5), c.digest);
        }
    }
}

// The encoded forms follow the encoding setting; a mode that cannot encode fails the call.
TEST(CryptHash, EncodedDigestsFollowTheEncodingSetting) {
    struct Case {
        const char *encoding;
        bool ok;
        const char *text;
    };
    // All rows encode the same 16-byte MD5 of "abc". Base64 turns 16 bytes into 24 characters
    // ending in "==", and url keeps letters and digits as they are, so byte 50 appears as P while
    // 3C becomes %3C.
    const Case cases[] = {
        {"hex", true, "900150983CD24FB0D6963F7D28E17F72"},
        {"base64", true, "kAFQmDzST7DWlj99KOF/cg=="},
        {"url", true, "%90%01P%98%3C%D2O%B0%D6%96%3F%7D%28%E1%7Fr"},
        {"html", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoding);
        ClsCrypt crypt;
        crypt.put_HashAlgorithm("md5");
        setEncoding(crypt, c.encoding);
        XString out;
        EXPECT_EQ(crypt.HashBytesENC(fromBytes("abc"), out), c.ok);
        EXPECT_EQ(utf8(out), c.text);
        XString text;
        text.setFromUtf8("abc");
        XString fromText;
        // Bytes and text must agree here because "abc" is the same three bytes in the default
        // charset.
        EXPECT_EQ(crypt.HashXENC(text, fromText), c.ok);
        EXPECT_EQ(utf8(fromText), c.text);
        if (!c.ok) {
            EXPECT_TRUE(test::appearsInOrder(
                logText(crypt), {"HashStringENC", "The html encoding is not supported"}));
        }
    }
}

// The older class's SHA-1 and MD2 digests, with and without data.
TEST(CryptHash, FixedDigestsOfTheOlderClass) {
    ClsCrypt crypt;
    DataBuffer out;
    EXPECT_TRUE(crypt.CalcSha1Hash(fromBytes("abc"), out));
    EXPECT_EQ(hexOf(out), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // The same buffer takes all four digests in turn. Comparing its whole content shows that each
    // call replaces what was there: after the 20-byte SHA-1 the buffer holds exactly the 16 bytes
    // of MD2.
    EXPECT_TRUE(crypt.CalcMd2Hash(fromBytes("abc"), out));
    EXPECT_EQ(hexOf(out), "da853b0d3f88d99b30283a69e6ded6bb");
    XString text;
    text.setFromUtf8("abc");
    EXPECT_TRUE(crypt.CalcSha1HashStrX(text, out));
    EXPECT_EQ(hexOf(out), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_TRUE(crypt.CalcMd2HashStrX(text, out));
    EXPECT_EQ(hexOf(out), "da853b0d3f88d99b30283a69e6ded6bb");

    // Clearing the log first means the message found below can only come from the refused call.
    crypt.getLog().clearLog();
    DataBuffer none;
    EXPECT_FALSE(crypt.CalcMd2Hash(DataBuffer(), none));
    EXPECT_NE(logText(crypt).find("No data to hash"), std::string::npos);
}
