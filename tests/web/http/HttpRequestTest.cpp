/*
 * Builds requests through HttpRequest's setters and compares what comes out with literal HTTP/1.1
 * text. Two ways out are used: generateRequestText, called by the text helper, and
 * writeMultipartRequest, which fills a DataBuffer that the bytes helper turns into a string.
 * Parameters and uploads are also built into a MIME tree, and setFromUrl is tested in the other
 * direction, from a URL to path and parameters. Each test makes its own requests, so no state
 * passes between tests.
 */
#include "web/http/HttpRequest.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "mime/message/MimeMessage2.h"
#include "tests/support/LogText.h"
#include "tests/support/TestSupport.h"
#include "web/http/HttpRequestItem.h"

#include <gtest/gtest.h>

#include <string>

using namespace vantrel;

namespace {

// A refusal becomes the text "<refused>", so a test compares it like any output. The string is
// built with its explicit size, so a zero byte would not cut it short.
std::string text(HttpRequest &r, const char *extra = nullptr, const char *prefix = nullptr) {
    StringBuffer out;
    Logger log;
    if (!r.generateRequestText(out, extra, prefix, log))
        return "<refused>";
    return std::string(out.getString(), static_cast<size_t>(out.getSize()));
}

std::string bytes(const DataBuffer &b) {
    return std::string(reinterpret_cast<const char *>(b.getData2()), b.getSize());
}

} // namespace

TEST(HttpRequest, WritesEachMethod) {
    HttpRequest get;
    get.setPath("/search");
    get.addParam("a", "two words");
    // Blanks and line ends are dropped from a parameter name, leaving "bc", whereas in a value a
    // blank becomes '+' and '&' and '=' are percent-encoded.
    get.addParam(" b c\r\n", "x&y=z");
    EXPECT_EQ(text(get), "GET /search?a=two+words&bc=x%26y%3Dz HTTP/1.1\r\n\r\n");

    HttpRequest post;
    post.setPath("/form");
    post.usePost();
    post.useUrlEncoded();
    post.addParam("name&=", "v");
    post.setSendCharset(1);
    // The length counts the encoded body: "name%26%3D=v" has 4 + 3 + 3 + 1 + 1 = 12 bytes.
    EXPECT_EQ(text(post), "POST /form HTTP/1.1\r\n"
                          "content-type: application/x-www-form-urlencoded; charset=utf-8\r\n"
                          "content-length: 12\r\n\r\nname%26%3D=v");
    // GET after POST drops the body fields.
    post.useGet();
    EXPECT_EQ(text(post), "GET /form?name%26%3D=v HTTP/1.1\r\n\r\n");

    HttpRequest put;
    put.setPath("/doc");
    put.usePut();
    put.useMultipart();
    put.setHeaderField("X-Note", "hi");
    // With no items there is no multipart body, so no content type is written, just a length of 0.
    EXPECT_EQ(text(put), "PUT /doc HTTP/1.1\r\nX-Note: hi\r\ncontent-length: 0\r\n\r\n");

    HttpRequest del;
    del.setPath("/a b\tc");
    del.useDelete();
    // The prefix goes straight before the path, and the extra header lines bring their own CR LF.
    // In a path a blank becomes %20, not the '+' of a query.
    EXPECT_EQ(text(del, "Cookie: k=v\r\n", "http://h:8080"),
              "DELETE http://h:8080/a%20b%09c HTTP/1.1\r\nCookie: k=v\r\n\r\n");

    // No path is set here, so the request line falls back to "/".
    HttpRequest xml;
    xml.usePost();
    xml.useTextXml();
    xml.setBodyText("<a/>");
    EXPECT_EQ(text(xml),
              "POST / HTTP/1.1\r\ncontent-type: text/xml\r\ncontent-length: 4\r\n\r\n<a/>");
}

TEST(HttpRequest, RefusesLinesThatWouldBreakTheRequest) {
    HttpRequest r;
    // A hex escape takes every hex digit that follows, the b included, so the value is an 'a' and
    // the one control character 0x1B.
    r.setHeaderField("X-Bad", "a\x01b");
    EXPECT_EQ(text(r), "<refused>");
    // A separate request, so the bad header above can't be the cause of this refusal.
    HttpRequest v;
    v.setVersion("1.1\r\nX: y");
    EXPECT_EQ(text(v), "<refused>");
    // CR and LF in a field value never reach the wire as line ends.
    HttpRequest f;
    f.setHeaderField("X-Split", "a\r\nInjected: 1");
    EXPECT_EQ(text(f).find("\r\nInjected"), std::string::npos);
}

TEST(HttpRequest, WritesMultipartForms) {
    HttpRequest r;
    r.setPath("/upload");
    r.usePost();
    r.useMultipart();
    r.addParam("fie\"ld", "value");
    // The part's type follows from the file extension whatever its case, so ".PDF" gives
    // application/pdf, and "noext" falls back to application/octet-stream. Quotes and line ends in
    // names are percent-encoded, which keeps them from ending the quoted name or the header line.
    ASSERT_TRUE(r.addStringForUpload("file", "re\"port\r\n.PDF", "PDFDATA", "utf-8"));
    ASSERT_TRUE(r.addStringForUpload("raw", "noext", "x", "utf-8"));
    DataBuffer out;
    Logger log;
    ASSERT_TRUE(r.writeMultipartRequest("example.com", "Basic abc", nullptr, out, false, log));
    const std::string wire = bytes(out);
    const std::string boundary = HttpRequest::kBoundary;
    EXPECT_NE(wire.find("POST /upload HTTP/1.1\r\nHost: example.com\r\nAuthorization: Basic abc\r\n"
                        "Content-Type: multipart/form-data; boundary=" +
                        boundary),
              std::string::npos)
        << wire;
    EXPECT_NE(wire.find("name=\"fie%22ld\"\r\nContent-Type: application/octet-stream\r\n\r\nvalue"),
              std::string::npos);
    EXPECT_NE(wire.find("name=\"file\"; filename=\"re%22port%0D%0A.PDF\"\r\nContent-Type: "
                        "application/pdf\r\n\r\nPDFDATA\r\n"),
              std::string::npos)
        << wire;
    EXPECT_NE(wire.find("filename=\"noext\"\r\nContent-Type: application/octet-stream"),
              std::string::npos);
    // The body starts after the first empty line, and the 4 skips its "\r\n\r\n". Content-Length
    // must equal the bytes counted from there to the end.
    const size_t bodyAt = wire.find("\r\n\r\n") + 4;
    const std::string lengthText = "Content-Length: " + std::to_string(wire.size() - bodyAt);
    EXPECT_NE(wire.find(lengthText), std::string::npos) << lengthText;
    // The 6 is the two dashes on each side of the boundary plus CR LF, so this checks that the
    // closing delimiter is the very end of the request.
    EXPECT_EQ(wire.compare(wire.size() - boundary.size() - 6, std::string::npos,
                           "--" + boundary + "--\r\n"),
              0);

    // The generated text shows placeholders and the HOSTNAME host.
    const std::string shown = text(r);
    EXPECT_NE(shown.find("Host: HOSTNAME\r\n"), std::string::npos);
    EXPECT_NE(shown.find("FILE_DATA_HERE\r\n"), std::string::npos);
    EXPECT_EQ(shown.find("PDFDATA"), std::string::npos);
}

TEST(HttpRequest, BuildsTheFormAsAMimeTree) {
    HttpRequest r;
    r.addParam("plain", "abc");
    ASSERT_TRUE(r.addStringForUpload("notes", "n\"a.txt", "caf\xc3\xa9", "utf-8"));
    ASSERT_TRUE(r.addStringForUpload("ascii", "a.txt", "plain text", "utf-8"));
    ASSERT_TRUE(r.addStringForUpload("doc", "r.PDF", "%PDF", "utf-8"));
    // Gives the plain parameter a type of its own, which the tree must take over.
    r.data().itemAt(0)->contentType.setString("text/plain");
    MimeMessage2 root;
    r.data().buildMultipartMime(root);
    EXPECT_STREQ(root.getContentType(), "multipart/form-data");
    StringBuffer boundary;
    root.getBoundary(boundary);
    EXPECT_GT(boundary.getSize(), 0);

    struct Case {
        const char *type;
        const char *encoding;
        const char *disposition;
        std::string body;
    };
    // The encoding depends on the content: ASCII text has none, text with UTF-8 bytes gets 8bit
    // and the PDF gets base64. The body is compared unencoded even for base64.
    const Case cases[] = {
        {"text/plain", "", "form-data; name=\"plain\"", "abc"},
        {"text/plain", "8bit", "form-data; name=\"notes\"; filename=\"n%22a.txt\"", "caf\xc3\xa9"},
        {"text/plain", "", "form-data; name=\"ascii\"; filename=\"a.txt\"", "plain text"},
        {"application/pdf", "base64", "form-data; name=\"doc\"; filename=\"r.PDF\"", "%PDF"},
    };
    // Stops the test on a wrong count, because the loop asks for parts 0 to 3.
    ASSERT_EQ(root.getNumParts(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        MimeMessage2 *part = root.getPart(i);
        EXPECT_STREQ(part->getContentType(), cases[i].type);
        EXPECT_STREQ(part->getEncoding(), cases[i].encoding);
        StringBuffer disposition;
        part->getHeaderFieldUtf8("Content-Disposition", disposition);
        EXPECT_STREQ(disposition.getString(), cases[i].disposition);
        EXPECT_EQ(bytes(part->getBodyDb()), cases[i].body);
    }
}

TEST(HttpRequest, ABoundaryAnItemHoldsGivesWay) {
    HttpRequest r;
    r.usePost();
    r.useMultipart();
    // The upload contains the delimiter line of the default boundary, which would end the part
    // early, so another boundary must be chosen.
    ASSERT_TRUE(r.addStringForUpload(
        "f", "a.txt", (std::string("--") + HttpRequest::kBoundary + "\r\n").c_str(), "utf-8"));
    DataBuffer out;
    Logger log;
    ASSERT_TRUE(r.writeMultipartRequest("h", nullptr, nullptr, out, false, log));
    const std::string wire = bytes(out);
    // The fresh boundary holds '=' and so goes in quotes (RFC 2045 section 5.1).
    const size_t at = wire.find("boundary=\"");
    ASSERT_NE(at, std::string::npos) << wire;
    const size_t end = wire.find("\"\r\n", at + 10);
    ASSERT_NE(end, std::string::npos);
    // The 10 is the length of the text boundary=" including its quote, so used is the bare value
    // between the quotes.
    const std::string used = wire.substr(at + 10, end - at - 10);
    EXPECT_NE(used, HttpRequest::kBoundary);
    EXPECT_NE(used.find('='), std::string::npos);
    // After the header the boundary must first occur in a delimiter line; the 2 skips the dashes
    // before it.
    EXPECT_EQ(wire.find(used, end), wire.find("--" + used + "\r\n") + 2);
}

TEST(HttpRequest, TakesPathAndParametersFromAUrl) {
    HttpRequest r;
    r.addParam("old", "1");
    // Replaces the parameters instead of adding to them, so "old" is gone. "c" without '=' counts
    // as a parameter with an empty value.
    r.setFromUrl("http://host:81/p/q?a=1&b=two+words&c&d=%41%42");
    EXPECT_STREQ(r.getPath().getString(), "/p/q");
    ASSERT_EQ(r.getNumParams(), 4);
    StringBuffer v;
    // Names are looked up without regard to case. The buffer is emptied between lookups, so each
    // comparison sees one value alone.
    EXPECT_TRUE(r.getParam("B", v));
    EXPECT_STREQ(v.getString(), "two words");
    v.clear();
    EXPECT_TRUE(r.getParam("c", v));
    EXPECT_STREQ(v.getString(), "");
    v.clear();
    EXPECT_TRUE(r.getParam("d", v));
    EXPECT_STREQ(v.getString(), "AB");
    EXPECT_FALSE(r.getParam("old", v));
}
