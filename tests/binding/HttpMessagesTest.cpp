// The public HttpRequest and HttpResponse.
#include <Vantrel/Http.h>
#include <Vantrel/HttpRequest.h>
#include <Vantrel/HttpResponse.h>

#include "tests/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <string>

using Vantrel::ByteArray;
using Vantrel::DateTime;
using Vantrel::Http;
using Vantrel::HttpRequest;
using Vantrel::HttpResponse;
using vantrel::test::httpResponse;
using vantrel::test::ScriptedHttpServer;
using Request = ScriptedHttpServer::Request;
using Reply = ScriptedHttpServer::Reply;

TEST(HttpRequest, PreparedRequestText) {
    HttpRequest request;
    EXPECT_EQ(request.get_Path().utf8(), "/");
    EXPECT_EQ(request.get_HttpVersion().utf8(), "1.1");
    EXPECT_EQ(request.get_Charset().utf8(), "utf-8");
    request.put_Path("/search");
    request.AddParam("a", "two words");
    request.AddParam("b", "x");
    // For a GET the parameters form the query in the order they were added, with spaces as plus
    // signs. No Host line is written here.
    EXPECT_EQ(request.GenerateRequestText().utf8(), "GET /search?a=two+words&b=x HTTP/1.1\r\n\r\n");
    EXPECT_EQ(request.get_NumParams(), 2);
    EXPECT_EQ(request.GetParamName(1).utf8(), "b");
    // Parameter names are matched without regard to case.
    EXPECT_EQ(request.GetParam("A").utf8(), "two words");
    // An index beyond either end gives null, as does an unknown name.
    EXPECT_TRUE(request.GetParamName(2).isNull());
    EXPECT_TRUE(request.GetParamValue(-1).isNull());
    EXPECT_TRUE(request.GetParam("c").isNull());

    request.AddHeader("X-One", "1");
    EXPECT_EQ(request.GetHeaderField("x-one").utf8(), "1");
    EXPECT_EQ(request.get_NumHeaderFields(), 1);
    EXPECT_EQ(request.GetHeaderName(0).utf8(), "X-One");
    EXPECT_TRUE(request.GetHeaderName(1).isNull());
    // Adding a header with an empty value removes the existing one.
    request.AddHeader("X-One", "");
    EXPECT_TRUE(request.GetHeaderField("X-One").isNull());

    // The XML body stays with the request, but a GET sends none.
    request.UseXmlHttp("<a/>");
    std::string text = request.GenerateRequestText().utf8();
    // UseXmlHttp switches the request to POST, and the parameters added earlier no longer appear
    // in the request line.
    EXPECT_EQ(text.rfind("POST /search HTTP/1.1\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("text/xml"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 4), "<a/>");
    request.UseGet();
    text = request.GenerateRequestText().utf8();
    // The parameters were kept as well, so the query returns with GET.
    EXPECT_EQ(text.rfind("GET /search?", 0), 0u) << text;
    EXPECT_EQ(text.find("<a/>"), std::string::npos) << text;
    EXPECT_EQ(text.find("text/xml"), std::string::npos) << text;

    HttpRequest upload;
    upload.UseUpload();
    ASSERT_TRUE(upload.AddStringForUpload("f", "f.txt", "content", "utf-8"));
    text = upload.GenerateRequestText().utf8();
    // The text is generated without a connection, so fixed words stand where the host name and the
    // file contents would go.
    EXPECT_NE(text.find("Host: HOSTNAME\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("FILE_DATA_HERE"), std::string::npos) << text;
    // A file that cannot be read is refused when it is added, not later when the request is sent.
    EXPECT_FALSE(upload.AddFileForUpload("g", "/nonexistent/file"));
}

TEST(HttpResponse, ReadsTheResponse) {
    // A response that was never filled answers with zeros and empty values.
    HttpResponse empty;
    EXPECT_EQ(empty.get_StatusCode(), 0);
    EXPECT_EQ(empty.get_NumCookies(), 0);
    EXPECT_TRUE(empty.get_Body().empty());

    ScriptedHttpServer server([](const Request &r) {
        // The spaces on both sides match the path as a whole word of the request line, so a longer
        // path beginning with /dated would not match.
        if (r.line().find(" /dated ") != std::string::npos)
            return Reply{httpResponse(200, "", "Date: not a date\r\n")};
        return Reply{httpResponse(200, "\xe9t\xe9",
                                  "Content-Type: text/plain\r\n"
                                  "Set-Cookie: sid=abc; Path=/app\r\n"
                                  "Set-Cookie: lang=de; Domain=example.test; "
                                  "Expires=Wed, 21 Oct 2037 07:28:00 GMT\r\n")};
    });
    Http http;
    HttpRequest request;
    request.put_Path("/");
    auto response = http.SynchronousRequest("127.0.0.1", server.port(), false, &request);
    ASSERT_NE(response, nullptr) << http.get_LastErrorText().utf8();
    EXPECT_EQ(response->get_StatusCode(), 200);
    EXPECT_EQ(response->get_StatusLine().utf8(), "X");
    EXPECT_EQ(response->get_Domain().utf8(), "127.0.0.1");
    // The length counts bytes as sent: three here, although the decoded text takes five bytes in
    // UTF-8.
    EXPECT_EQ(response->get_ContentLength(), 3);
    // No charset: Charset says us-ascii while BodyStr reads ISO-8859-1.
    EXPECT_EQ(response->get_Charset().utf8(), "us-ascii");
    EXPECT_EQ(response->get_BodyStr().utf8(), "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(response->GetHeaderField("content-type").utf8(), "text/plain");
    EXPECT_TRUE(response->GetHeaderField("X-None").isNull());
    // The header exists but has no charset attribute, and that gives null just as a missing header
    // does.
    EXPECT_TRUE(response->GetHeaderFieldAttr("Content-Type", "charset").isNull());
    // Unlike HttpRequest, which returns null, the response gives an empty String for an index out
    // of range.
    EXPECT_EQ(response->GetHeaderName(99).utf8(), "");
    EXPECT_FALSE(response->GetHeaderName(99).isNull());
    EXPECT_GE(response->get_Date().year(), 2024);

    // Each Set-Cookie line is a cookie of its own, and the comma inside the Expires date must not
    // split the second one.
    ASSERT_EQ(response->get_NumCookies(), 2);
    EXPECT_EQ(response->GetCookieName(0).utf8(), "sid");
    EXPECT_EQ(response->GetCookieValue(0).utf8(), "abc");
    EXPECT_EQ(response->GetCookiePath(0).utf8(), "/app");
    // A cookie without Domain belongs to the host that sent it.
    EXPECT_EQ(response->GetCookieDomain(0).utf8(), "127.0.0.1");
    EXPECT_EQ(response->GetCookieDomain(1).utf8(), "example.test");
    EXPECT_EQ(response->GetCookieExpires(1), DateTime(2037, 10, 21, 7, 28, 0));
    // A cookie without Expires and an index out of range both give the default DateTime, so check
    // the index against NumCookies to tell them apart.
    EXPECT_EQ(response->GetCookieExpires(0), DateTime());
    EXPECT_EQ(response->GetCookieExpires(5), DateTime());
    EXPECT_EQ(response->GetCookieName(5).utf8(), "");

    request.put_Path("/dated");
    response = http.SynchronousRequest("127.0.0.1", server.port(), false, &request);
    ASSERT_NE(response, nullptr);
    // A Date header that cannot be parsed does not fail the request; the property simply falls
    // back to the default DateTime.
    EXPECT_EQ(response->get_Date(), DateTime());
}
