/*
 * Checks the CRAM-MD5 answer and the hex HMAC-MD5 beneath it against published vectors. The first
 * test follows one login from base64 challenge to base64 answer, and the second calls the digest
 * alone with short and long keys.
 */
#include "net/CramMD5.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace vantrel;

// The example exchange of RFC 2195 section 2, carried in base64 the way the engines carry it.
TEST(CramMD5, AnswersTheRfcExample) {
    const char *challenge64 = "PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+";
    DataBuffer challenge;
    ASSERT_TRUE(ContentCoding::decodeBase64ToDb(challenge64, std::strlen(challenge64), challenge));
    ASSERT_EQ(
        std::string(reinterpret_cast<const char *>(challenge.getData2()), challenge.getSize()),
        "<1896.697170952@postoffice.reston.mci.net>");

    StringBuffer line;
    // The challenge goes in decoded, since the HMAC covers its raw bytes including the angle
    // brackets. The answer is the user name, a space and 32 lower-case hex digits.
    CramMD5().buildResponse(StringBuffer("tim"), StringBuffer("tanstaaftanstaaf"), challenge, line);
    EXPECT_STREQ(line.getString(), "tim b913a602c7eda7a495b4e6e7334d3890");

    StringBuffer encoded;
    // The variant without CR LF is used because the encoded answer has to stay on one line.
    ContentCoding().encodeBase64NoCrLf(line.getString(), static_cast<uint32_t>(line.getSize()),
                                       encoded);
    EXPECT_STREQ(encoded.getString(), "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
}

// RFC 2202 HMAC-MD5 cases around the key size: a key longer than the 64-byte block is hashed
// first, and the output is appended to whatever the buffer already holds.
TEST(CramMD5, HexDigestFollowsHmacMd5) {
    struct Case {
        const char *what;
        std::string key;
        std::string data;
        const char *hex;
    };
    const Case cases[] = {
        {"short key (RFC 2202 case 2)", "Jefe", "what do ya want for nothing?",
         "750c783e6ab0b503eaa86e310a5db738"},
        {"80-byte key is hashed first (case 6)", std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {"80-byte key, longer data (case 7)", std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer password;
        // The key is appended by length, as raw bytes: 0xaa is not text.
        password.appendN(c.key.data(), static_cast<int>(c.key.size()));
        DataBuffer data;
        data.append(c.data);
        // The prefix must survive, which shows that hmacMd5Hex appends and does not replace.
        StringBuffer out("kept:");
        CramMD5().hmacMd5Hex(password, data, out);
        EXPECT_EQ(std::string(out.getString()), std::string("kept:") + c.hex);
    }
}
