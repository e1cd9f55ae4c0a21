/*
 * Checks how a MimeMessage2 node turns encoded body text into the bytes it holds, and how it
 * writes those bytes out again. Incoming text is taken out of its transfer encoding and, for text
 * parts when conversion is asked for, brought from its charset to UTF-8. Writing runs the other
 * way, from UTF-8 to the charset and then to the encoding. Where a table of cases drives a node,
 * the node is built inside the loop, so no header or body carries over from one case to the next.
 * The last test parses on two threads at once and compares the charset each one ends up with.
 */
#include "foundation/charsets/Charset.h"
#include "foundation/log/Logger.h"
#include "foundation/text/XString.h"
#include "mime/message/MimeMessage2.h"
#include "tests/support/LogText.h"

#include "tests/support/BufferHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using vantrel::Charset;
using vantrel::DataBuffer;
using vantrel::MimeMessage2;
using vantrel::StringBuffer;

using vantrel::test::bytesOf;

namespace {

std::string body(const MimeMessage2 &node) {
    return bytesOf(node.getBodyDb());
}

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// A null name gives a default Charset, which the tables here use for a part that names no charset.
Charset charsetNamed(const char *name) {
    Charset c;
    if (name)
        c.setByName(name);
    return c;
}

} // namespace

TEST(MimeMessage2Body, NulMarkersEscapeAndRestore) {
    struct Case {
        const char *what;
        std::string bytes;
        std::string escaped; // with the closing NUL byte
    };
    // Lengths are given by hand because a std::string built from a bare literal would stop at the
    // first NUL. In the second case a marker is 8 characters, so 1 + 8 + 1 + 8 plus the closing
    // NUL makes 19.
    const Case cases[] = {
        {"empty input gives one NUL byte", "", std::string(1, '\0')},
        {"NUL bytes become markers", std::string("a\0b\0", 4),
         std::string("a{[0000]}b{[0000]}\0", 19)},
        {"other bytes stay", "\xff\r\n", std::string("\xff\r\n\0", 4)},
    };
    for (const Case &c : cases) {
        DataBuffer in;
        in.append(c.bytes);
        DataBuffer out;
        MimeMessage2::escapeNulBytes(in, out);
        EXPECT_EQ(bytesOf(out), c.escaped) << c.what;
        DataBuffer back;
        // The size less one leaves out the closing NUL that escapeNulBytes adds. Passed on, it
        // would come back as an extra byte and the round trip would not match.
        MimeMessage2::decodeNulMarkers(reinterpret_cast<const char *>(out.getData2()),
                                       out.getSize() - 1, back);
        EXPECT_EQ(bytesOf(back), c.bytes) << c.what;
    }
    // A marker that does not lie wholly within the length stays text; the marker text itself
    // comes back as a NUL byte, so escaping is not reversible for such bodies.
    DataBuffer out;
    // Of the 13 bytes given, "x" and the first marker take 9. The 4 left cover just "{[00" of the
    // second marker, so those stay as text and the result has 6 bytes.
    MimeMessage2::decodeNulMarkers("x{[0000]}{[0000]}", 13, out);
    EXPECT_EQ(bytesOf(out), std::string("x\0{[00", 6));
}

TEST(MimeMessage2Body, LeavesDecodeByEncodingAndCharset) {
    struct Case {
        const char *what;
        const char *type;
        const char *encoding;
        std::string text;
        const char *charset;
        bool convert;
        std::string body;
        // Expected return value of decodeLeafBody: true when text labelled iso-8859-1 was read as
        // windows-1252 instead, as happens for the quote bytes 93 and 94.
        bool readWindows1252;
        const char *encodingAfter;
    };
    // Two steps show in the expected bodies. For shift_jis, "gqCCog==" first decodes to the bytes
    // 82 A0 82 A2, and these then become two three-byte UTF-8 characters. In the first case "=E9"
    // becomes C3 A9, while the "=" at the line end is a soft break that vanishes with its CR LF.
    // The image keeps its byte E9, since a part that is not text skips the charset step.
    const Case cases[] = {
        {"quoted-printable latin-1", "text/plain", "quoted-printable", "caf=E9=\r\n!", "iso-8859-1",
         true, "caf\xC3\xA9!", false, "quoted-printable"},
        {"quoted-printable latin-1 with windows-1252 quotes", "text/plain", "Quoted-Printable",
         "=93hi=94", "iso-8859-1", true, "\xE2\x80\x9Chi\xE2\x80\x9D", true, "Quoted-Printable"},
        {"quoted-printable UTF-8 that says so stays", "text/plain", "quoted-printable",
         "utf-8: caf=C3=A9 =85", "iso-8859-1", true, "utf-8: caf\xC3\xA9 \x85", false,
         "quoted-printable"},
        {"quoted-printable koi8-r", "text/plain", "quoted-printable", "=F0=D2=C9", "koi8-r", true,
         "\xD0\x9F\xD1\x80\xD0\xB8", false, "quoted-printable"},
        {"base64 UTF-16 of 7-bit text stays", "text/plain", "base64", "aGk=", "utf-16", true, "hi",
         false, "base64"},
        {"base64 shift_jis", "text/plain", "base64", "gqCCog==", "shift_jis", true,
         "\xE3\x81\x82\xE3\x81\x84", false, "base64"},
        {"base64 of an attachment is not converted", "image/png", "base64", "6Q==", nullptr, true,
         "\xE9", false, "base64"},
        {"8-bit text without charset is read as latin-1", "text/plain", "8bit", "caf\xE9", nullptr,
         true, "caf\xC3\xA9", false, "8bit"},
        {"8-bit text without charset that is UTF-8 stays", "text/plain", nullptr, "caf\xC3\xA9",
         nullptr, true, "caf\xC3\xA9", false, ""},
        {"7-bit iso-2022-jp is converted", "text/plain", "7bit", "\x1B$B$\"\x1B(B", "iso-2022-jp",
         true, "\xE3\x81\x82", false, "7bit"},
        {"without the convert flag nothing is converted", "text/plain", "8bit", "caf\xE9",
         "iso-8859-1", false, "caf\xE9", false, "8bit"},
        {"NUL markers become NUL bytes", "application/octet-stream", "7bit", "a{[0000]}b", nullptr,
         false, std::string("a\0b", 3), false, "7bit"},
        {"binary is written back in base64", "application/octet-stream", "binary", "a{[0000]}\xFF",
         nullptr, false, std::string("a\0\xFF", 3), false, "base64"},
        {"binary text is held in UTF-8 like any text", "text/plain", "binary", "caf\xE9",
         "iso-8859-1", true, "caf\xC3\xA9", false, "base64"},
        {"binary message/rfc822 becomes 8bit", "message/rfc822", "binary", "Subject: x\r\n\r\nb",
         nullptr, false, "Subject: x\r\n\r\nb", false, "8bit"},
        {"an unknown encoding is none", "text/plain", "x-unknown", "plain", nullptr, true, "plain",
         false, "x-unknown"},
    };
    for (const Case &c : cases) {
        MimeMessage2 node;
        node.setHeaderField("Content-Type", c.type);
        // With a null encoding the header field is left out altogether, which is why that case
        // expects an empty string from getEncoding afterwards.
        if (c.encoding)
            node.setEncoding(c.encoding);
        // Encoding and charset are handed over as arguments, while the content type is read from
        // the node's own header. The charset is not set on the node here.
        const bool report =
            node.decodeLeafBody(c.encoding, c.text.data(), static_cast<uint32_t>(c.text.size()),
                                charsetNamed(c.charset), c.convert);
        EXPECT_EQ(body(node), c.body) << c.what;
        EXPECT_EQ(report, c.readWindows1252) << c.what;
        // Decoding may relabel the node. A binary part is marked base64, or 8bit for
        // message/rfc822, so that it is written back in a form other than binary. Elsewhere the
        // label stays as it was spelled, even "x-unknown".
        EXPECT_STREQ(node.getEncoding(), c.encodingAfter) << c.what;
    }
}

// RFC 2045 section 6.8: bytes outside the alphabet are ignored; one stray byte must not empty
// the body and lose the attachment.
TEST(MimeMessage2Body, Base64SkipsBytesOutsideTheAlphabet) {
    struct Case {
        const char *what;
        std::string text;
        std::string body;
        bool logged;
    };
    // Dropping the strays from "aG-V_s{bG8=}" leaves "aGVsbG8=", which is "hello". CR and LF also
    // lie outside the alphabet but are normal in base64, so the first case must log nothing.
    const Case cases[] = {
        {"clean lines", "aGVs\r\nbG8=\r\n", "hello", false},
        {"a stray '*'", "aGVs*bG8=", "hello", true},
        {"base64url characters and a NUL marker's braces", "aG-V_s{bG8=}", "hello", true},
        {"nothing but strays", "***", "", true},
        {"a NUL does not end the body", std::string("aGVs\0bG8=", 9), "hello", true},
        {"NULs at the start and between lines", std::string("\0aGVs\r\n\0\0bG8=\r\n", 15), "hello",
         true},
    };
    for (const Case &c : cases) {
        MimeMessage2 node;
        vantrel::Logger log;
        node.setBodyFromBase64(c.text.data(), static_cast<uint32_t>(c.text.size()), Charset(),
                               &log);
        EXPECT_EQ(body(node), c.body) << c.what;
        // The log is compared in both directions: a message for clean input fails the test just as
        // a missing one for stray bytes does.
        const std::string text = vantrel::test::logText(log);
        EXPECT_EQ(text.find("Skipped bytes outside the base64 alphabet") != std::string::npos,
                  c.logged)
            << c.what << ": " << text;
    }
}

TEST(MimeMessage2Body, TextInANamedEncoding) {
    struct Case {
        const char *encoding;
        const char *text;
        std::string body;
    };
    const Case cases[] = {
        {"base64", "Y2Fm6Q==", "caf\xC3\xA9"},
        {"quoted-printable", "caf=E9", "caf\xC3\xA9"},
        {"7bit", "caf\xE9", "caf\xC3\xA9"},
        {nullptr, "caf\xE9", "caf\xC3\xA9"},
    };
    for (const Case &c : cases) {
        MimeMessage2 node;
        // The four spellings carry the same latin-1 bytes, with E9 as the last, so they must end
        // in the same UTF-8 body. A null encoding is handled like 7bit: the text goes straight to
        // the charset step.
        node.setBodyFromEncoded(c.encoding, StringBuffer(c.text), charsetNamed("iso-8859-1"));
        EXPECT_EQ(body(node), c.body) << (c.encoding ? c.encoding : "none");
    }
}

TEST(MimeMessage2Body, UuencodedBodyIsDecodedAndRelabelled) {
    MimeMessage2 node;
    node.setHeaderField("Content-Type", "application/octet-stream");
    node.setEncoding("x-uuencode");
    // '#' is the length character for 3 bytes (35 - 32), and "0V%T" holds the 6-bit values 16, 54,
    // 5 and 52, which join to 43 61 74, "Cat". The grave accent is a line of length zero.
    const std::string uu = "begin 644 cat.txt\r\n#0V%T\r\n`\r\nend\r\n";
    node.setMimeBody(uu.data(), static_cast<uint32_t>(uu.size()), Charset(), 0, false);
    ASSERT_TRUE(node.decodeUuencodedBody());
    EXPECT_EQ(body(node), "Cat");
    // The uuencoded form is gone once the body is decoded, so the label has to change with it;
    // keeping x-uuencode would describe bytes the node no longer holds.
    EXPECT_STREQ(node.getEncoding(), "base64");

    // Some encoders write no zero-length line before "end"; "end" is no data line.
    MimeMessage2 noGrave;
    noGrave.setEncoding("x-uuencode");
    const std::string endOnly = "begin 644 cat.txt\r\n#0V%T\r\nend\r\n";
    noGrave.setMimeBody(endOnly.data(), static_cast<uint32_t>(endOnly.size()), Charset(), 0, false);
    ASSERT_TRUE(noGrave.decodeUuencodedBody());
    EXPECT_EQ(body(noGrave), "Cat");

    // A node with another encoding is refused with false and its body stays as it was, so the call
    // can be made without testing the encoding first.
    MimeMessage2 plain;
    plain.setEncoding("7bit");
    plain.setMimeBody("text", 4, Charset(), 0, false);
    EXPECT_FALSE(plain.decodeUuencodedBody());
    EXPECT_EQ(body(plain), "text");
}

TEST(MimeMessage2Body, BodiesAreWrittenInTheirCharsetAndEncoding) {
    struct Case {
        const char *what;
        const char *type;
        const char *charset;
        const char *encoding;
        std::string utf8;
        std::string written;
    };
    // 60 bytes give 80 base64 characters. "xxx" encodes to "eHh4", so the first line takes 18
    // groups (72 characters, 54 bytes) and the second takes the other 2.
    const std::string long64(60, 'x');
    const Case cases[] = {
        {"shift_jis text", "text/plain", "shift_jis", "8bit", "\xE3\x81\x82", "\x82\xA0"},
        {"utf-8 text unchanged", "text/plain", "utf-8", "8bit", "\xE3\x81\x82", "\xE3\x81\x82"},
        {"us-ascii label unchanged", "text/plain", "us-ascii", "7bit", "caf\xC3\xA9",
         "caf\xC3\xA9"},
        {"non-text bodies are not converted", "application/octet-stream", "iso-8859-1", "8bit",
         "\xC3\xA9", "\xC3\xA9"},
        {"latin-1 quoted-printable", "text/plain", "iso-8859-1", "quoted-printable",
         "caf\xC3\xA9\r\n", "caf=E9\r\n"},
        {"base64 in lines of 72 with a closing line end", "application/octet-stream", nullptr,
         "base64", long64, repeat("eHh4", 18) + "\r\n" + repeat("eHh4", 2) + "\r\n"},
    };
    for (const Case &c : cases) {
        MimeMessage2 node;
        node.setHeaderField("Content-Type", c.type);
        if (c.charset)
            node.setCharsetByName(c.charset);
        node.setEncoding(c.encoding);
        // The body is filled directly and must be UTF-8 for text, since that is the form the
        // writer converts from. With the us-ascii label there is no conversion, so C3 A9 goes out
        // as it is.
        node.getBodyDb().append(c.utf8);
        StringBuffer out;
        node.getEncodedBody(out);
        EXPECT_EQ(std::string(out.getString(), static_cast<size_t>(out.getSize())), c.written)
            << c.what;
        DataBuffer db;
        // The StringBuffer and DataBuffer forms must give the same bytes, so both are held against
        // one expected value.
        node.getEncodedBodyDb(db);
        EXPECT_EQ(bytesOf(db), c.written) << c.what;
    }
}

TEST(MimeMessage2Body, UnconvertedFormsForTheXmlWriter) {
    MimeMessage2 node;
    node.setHeaderField("Content-Type", "text/plain; charset=shift_jis");
    node.setEncoding("8bit");
    node.getBodyDb().append(std::string("a\0b", 3));
    StringBuffer out;
    node.getEncodedBodyNoConvert(out);
    // The bytes 61 00 62 come out as base64 although the node says 8bit, and the label is not
    // changed. Whoever stores this text has to record the encoding separately.
    EXPECT_STREQ(out.getString(), "YQBi\r\n");
    EXPECT_STREQ(node.getEncoding(), "8bit");

    MimeMessage2 text;
    text.getBodyDb().append(std::string("\xC3\xA9"));
    StringBuffer qp;
    // The code page argument picks the target charset, and the node itself has none. With 28591,
    // which is latin-1, C3 A9 shrinks to E9; with 65001, UTF-8, both bytes stay and give "w6k=";
    // with 0 the bytes are copied unconverted.
    text.getBodyQP(qp, 28591);
    EXPECT_STREQ(qp.getString(), "=E9");
    StringBuffer b64;
    text.getBodyBase64(b64, 65001);
    EXPECT_STREQ(b64.getString(), "w6k=\r\n");
    DataBuffer raw;
    text.getBodyInCodePage(raw, 0);
    EXPECT_EQ(bytesOf(raw), "\xC3\xA9");
}

TEST(MimeMessage2Body, NewMessageRfc822HoldsTheText) {
    MimeMessage2 node;
    node.setHeaderField("Subject", "replaced");
    vantrel::XString mime;
    mime.setFromUtf8("Subject: inner\r\n\r\ncaf\xC3\xA9");
    ASSERT_TRUE(node.newMessageRfc822(mime));
    EXPECT_STREQ(node.getContentType(), "message/rfc822");
    // The earlier Subject is dropped and the inner one is not lifted out of the text. The inner
    // message stays an unparsed body, its header included.
    EXPECT_EQ(node.getNumHeaderFields(), 1);
    EXPECT_EQ(body(node), "Subject: inner\r\n\r\ncaf\xC3\xA9");
}

// The windows-1252 report is a result of each call: parses running at the same time never see
// each other's.
TEST(MimeMessage2Body, Windows1252ReportBelongsToOneParse) {
    const std::string relabelled = "Content-Type: text/plain; charset=iso-8859-1\r\n"
                                   "Content-Transfer-Encoding: quoted-printable\r\n\r\n=93x=94";
    const std::string plain = "Content-Type: text/plain; charset=iso-8859-1\r\n"
                              "Content-Transfer-Encoding: quoted-printable\r\n\r\ncaf=E9";
    // Mismatches are counted in an int that belongs to one thread and is read after the join, so
    // the threads share nothing that either of them writes. Many rounds make it likelier that the
    // two parses overlap.
    auto run = [](const std::string &text, const char *charset, int &wrong) {
        for (int i = 0; i < 300; ++i) {
            MimeMessage2 node;
            node.loadMime(text.data(), static_cast<uint32_t>(text.size()), true, nullptr);
            wrong += std::string(node.getCharsetName()) != charset;
        }
    };
    int wrongRelabelled = 0;
    int wrongPlain = 0;
    // std::thread copies its arguments, so the counter needs std::ref to reach the variable
    // outside. The strings are passed by reference too and outlive both threads because of the
    // joins below.
    std::thread a(run, std::cref(relabelled), "windows-1252", std::ref(wrongRelabelled));
    std::thread b(run, std::cref(plain), "iso-8859-1", std::ref(wrongPlain));
    a.join();
    b.join();
    EXPECT_EQ(wrongRelabelled, 0);
    EXPECT_EQ(wrongPlain, 0);
}
