#include "web/http/HttpResponseHeader.h"

#include "foundation/text/StringBuffer.h"

#include <gtest/gtest.h>

using vantrel::HttpResponseHeader;
using vantrel::StringBuffer;

TEST(HttpResponseHeader, ParsesTheStatusLineAndFields) {
    struct Case {
        const char *what;
        const char *text;
        int status;
        const char *reason;
        int fields;
        long long length;
    };
    const Case cases[] = {
        {"reason phrase", "HTTP/1.1 404 Not Found\r\nContent-Length: 120\r\n\r\n", 404, "Not Found",
         1, 120},
        {"no reason phrase", "HTTP/1.1 204\r\nX-A: b\r\n\r\n", 204, "", 1, 0},
        {"bare LF", "HTTP/1.0 200 OK\nA: 1\nB: 2\n\n", 200, "OK", 2, 0},
        {"not HTTP", "<html>\r\nA: 1\r\n\r\n", 0, "", 0, 0},
        {"no code", "HTTP/1.1 OK\r\nA: 1\r\n\r\n", 0, "", 0, 0},
        {"a four-digit code", "HTTP/1.1 2000 OK\r\n\r\n", 0, "", 0, 0},
        {"a large length", "HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n\r\n", 200, "OK", 1,
         5000000000LL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HttpResponseHeader h;
        h.parse(c.text);
        EXPECT_EQ(h.getStatusCode(), c.status);
        EXPECT_STREQ(h.getStatusText().getString(), c.reason);
        EXPECT_EQ(h.getNumFields(), c.fields);
        EXPECT_EQ(h.getContentLength(), c.length);
    }
    HttpResponseHeader h;
    h.parse("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=\"windows-1252\"\r\n\r\n");
    StringBuffer cs;
    h.getCharset(cs);
    EXPECT_STREQ(cs.getString(), "windows-1252");
    StringBuffer text;
    h.getHeaderTextWithStatus(text, nullptr);
    EXPECT_TRUE(text.beginsWith("HTTP/1.1 200 OK\r\nContent-Type: text/html;"));
    EXPECT_TRUE(text.containsSubstring("charset=\"windows-1252\""));
}
