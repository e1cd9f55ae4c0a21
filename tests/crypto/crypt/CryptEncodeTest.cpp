#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCrypt.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LogText.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace vantrel;
using test::bytesOf;
using test::fromBytes;
using test::logText;

namespace {

XString xs(const std::string &utf8) {
    XString x;
    x.setFromUtf8(utf8.c_str());
    return x;
}

std::string utf8(XString &x) {
    return x.getUtf8();
}

const std::string kBinary("\x00\x01 a+b/c=\xff\xe9\r\n.end", 17);

} // namespace

// Encoding by name: each name and alias, in any case; names that encode nothing give an empty
// text and false.
TEST(CryptEncode, EncodeByName) {
    struct Case {
        const char *name;
        std::string in;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        {"base64", "hello", true, "aGVsbG8="},
        {"Base-64", kBinary, true, "AAEgYStiL2M9/+kNCi5lbmQ="},
        {"HEX", "\x4a\x4b\xab", true, "4A4BAB"},
        {"hexidecimal", "", true, ""},
        {"url", "a b/c~", true, "a+b%2Fc%7E"},
        {"qp", "caf\xe9 = ok", true, "caf=E9 =3D ok"},
        {"quoted-printable", "tail ", true, "tail=20"},
        {"uuencode", "hello", false, ""},
        {"ansi", "hello", false, ""},
        {"", "hello", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("'") + c.name + "'");
        ClsCrypt crypt;
        XString name = xs(c.name);
        XString out = xs("stale");
        EXPECT_EQ(crypt.Encode(fromBytes(c.in), name, out), c.ok);
        EXPECT_EQ(utf8(out), c.text);
    }
}

// Decoding by name appends to the output; hex and base64 texts are trimmed, url texts are not,
// the strict base64 decoder refuses a text with a character outside its alphabet, and a name
// that decodes nothing empties the output.
TEST(CryptEncode, DecodeByName) {
    struct Case {
        const char *what;
        const char *name;
        std::string text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"hex in either case", "hex", "4a4B", "\x4a\x4b"},
        {"hex trimmed", "hexidecimal", " \t4a4b\r\n", "\x4a\x4b"},
        {"hex odd digit ignored", "hex", "4a4", "\x4a"},
        {"base64", "BASE64", "aGVsbG8=", "hello"},
        {"base64 trimmed", "base-64", "\r\n aGVsbG8= \r\n", "hello"},
        {"base64 with a tilde", "base64", "aGV~bG8=", std::nullopt},
        {"base64 empty", "base64", "", ""},
        {"qp", "qp", "caf=E9 =3D ok", "caf\xe9 = ok"},
        {"qp soft break", "quoted-printable", "long=\r\nline", "longline"},
        {"url", "url", "a+b%2fc%7E%", "a b/c~%"},
        {"url untrimmed", "url", " a ", " a "},
        {"unknown name", "base32", "aGVsbG8=", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClsCrypt crypt;
        XString name = xs(c.name);
        XString text = xs(c.text);
        DataBuffer out = fromBytes("x");
        const bool ok = crypt.Decode(text, name, out);
        EXPECT_EQ(ok, c.bytes.has_value());
        if (c.bytes) {
            EXPECT_EQ(bytesOf(out), "x" + *c.bytes);
        } else if (std::string(c.name) == "base32") {
            EXPECT_EQ(out.getSize(), 0u);
        } else {
            EXPECT_EQ(bytesOf(out), "x");
        }
    }
}

// The ENC members' encoding follows EncodingMode: every mode but html round-trips binary data;
// ansi takes the bytes as ANSI text.
TEST(CryptEncode, BySettingRoundTripsEveryMode) {
    struct Case {
        const char *mode;
        std::string text; // the encoded form of kBinary, empty when not checked
    };
    const Case cases[] = {
        {"base64", "AAEgYStiL2M9/+kNCi5lbmQ="},
        {"hex", "000120612B622F633DFFE90D0A2E656E64"},
        {"url", "%00%01+a%2Bb%2Fc%3D%FF%E9%0D%0A%2Eend"},
        {"qp", ""},
        {"ansi", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        ClsCrypt crypt;
        XString mode = xs(c.mode);
        crypt.put_EncodingModeX(mode);
        XString encoded;
        ASSERT_TRUE(crypt.encodeBySetting(fromBytes(kBinary), encoded));
        if (!c.text.empty()) {
            EXPECT_EQ(utf8(encoded), c.text);
        }
        DataBuffer back;
        EXPECT_TRUE(crypt.decodeBySetting(encoded, back));
        EXPECT_EQ(bytesOf(back), kBinary);
    }

    ClsCrypt crypt;
    XString mode = xs("ansi");
    crypt.put_EncodingModeX(mode);
    XString encoded;
    ASSERT_TRUE(crypt.encodeBySetting(fromBytes("caf\xe9"), encoded));
    EXPECT_EQ(utf8(encoded), "caf\xc3\xa9");
    DataBuffer back;
    EXPECT_TRUE(crypt.decodeBySetting(encoded, back));
    EXPECT_EQ(bytesOf(back), "caf\xe9");
}

TEST(CryptEncode, HtmlModeIsRefused) {
    ClsCrypt crypt;
    XString mode = xs("HTML");
    crypt.put_EncodingModeX(mode);
    XString encoded = xs("stale");
    EXPECT_FALSE(crypt.encodeBySetting(fromBytes("abc"), encoded));
    EXPECT_EQ(utf8(encoded), "");
    XString text = xs("abc");
    DataBuffer out;
    EXPECT_FALSE(crypt.decodeBySetting(text, out));
    EXPECT_EQ(out.getSize(), 0u);
    XString name = xs("html");
    EXPECT_FALSE(crypt.Encode(fromBytes("abc"), name, encoded));
    EXPECT_NE(logText(crypt).find("The html encoding is not supported"), std::string::npos);
}

// The older class's codecs: base64 decoding is lenient (a tilde counts as a character of the
// alphabet where Decode refuses it), quoted-printable decoding makes every line end CR LF.
TEST(CryptEncode, OlderCodecs) {
    ClsCrypt crypt;
    XString out;
    EXPECT_TRUE(crypt.Base64EncodeX(fromBytes(kBinary), out));
    EXPECT_EQ(utf8(out), "AAEgYStiL2M9/+kNCi5lbmQ=");
    XString text = xs("\xc3\xa9");
    XString cset = xs("windows-1252");
    crypt.put_Charset(cset);
    EXPECT_TRUE(crypt.Base64EncodeStrX(text, out));
    EXPECT_EQ(utf8(out), "6Q==");
    EXPECT_TRUE(crypt.QuotedPrintableEncodeStrX(text, out));
    EXPECT_EQ(utf8(out), "=E9");
    EXPECT_TRUE(crypt.QuotedPrintableEncodeX(fromBytes("a=b"), out));
    EXPECT_EQ(utf8(out), "a=3Db");

    DataBuffer bytes;
    XString lenient = xs("QU~C");
    EXPECT_TRUE(crypt.Base64DecodeX(lenient, bytes));
    EXPECT_EQ(bytes.getSize(), 3u);
    EXPECT_EQ(bytes.getData2()[0], 'A');
    XString strict = xs("base64");
    DataBuffer none;
    EXPECT_FALSE(crypt.Decode(lenient, strict, none));
    EXPECT_EQ(none.getSize(), 0u);

    XString empty;
    EXPECT_FALSE(crypt.Base64DecodeX(empty, bytes));
    XString qp = xs("one=\r\ntwo\nthree =3D");
    EXPECT_TRUE(crypt.QuotedPrintableDecodeX(qp, bytes));
    EXPECT_EQ(bytesOf(bytes), "onetwo\r\nthree =");
}
