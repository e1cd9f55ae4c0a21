#include "web/httpclient/HttpResponseReader.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "tests/support/LogText.h"
#include "tests/support/ScriptedHttpInput.h"
#include "web/http/HttpControl.h"
#include "web/http/HttpResponseHeader.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace vantrel;
using namespace std::string_literals;
using test::ScriptedHttpInput;
using Fill = HttpInput::Fill;

namespace {

struct Read {
    bool ok = false;
    int status = 0;
    std::string body;
    bool close = false;
    bool nothing = false;
    bool invalid = false;
    // What stays buffered for the next response.
    std::string rest;
    std::string log;
};

Read readOnce(const std::string &wire, std::vector<size_t> pieces, bool head = false,
              int64_t max = 0, Fill end = Fill::End) {
    ScriptedHttpInput in(wire, std::move(pieces), end);
    HttpResponseHeader header;
    DataBuffer body;
    Logger log;
    const auto outcome = HttpResponseReader::readResponse(in, head, max, header, body, log);
    Read r;
    r.ok = outcome.ok;
    r.status = header.getStatusCode();
    r.body.assign(reinterpret_cast<const char *>(body.getData2()), body.getSize());
    r.close = outcome.closeConnection;
    r.nothing = outcome.nothingReceived;
    r.invalid = outcome.invalidHeader;
    r.rest = in.unread();
    r.log = test::logText(log);
    return r;
}

// The same response read whole, a byte at a time and in random pieces gives one result.
Read readEverySplit(const std::string &wire, bool head = false, int64_t max = 0,
                    Fill end = Fill::End) {
    const Read whole = readOnce(wire, {}, head, max, end);
    std::vector<std::vector<size_t>> splits = {{1}, {2}, {7}, {3, 1, 100}};
    std::mt19937 rng(12345);
    for (int i = 0; i < 4; ++i) {
        std::vector<size_t> pieces;
        for (int j = 0; j < 64; ++j)
            pieces.push_back(1 + rng() % 40);
        splits.push_back(pieces);
    }
    for (const auto &pieces : splits) {
        const Read r = readOnce(wire, pieces, head, max, end);
        EXPECT_EQ(r.ok, whole.ok);
        EXPECT_EQ(r.status, whole.status);
        EXPECT_EQ(r.body, whole.body);
        EXPECT_EQ(r.close, whole.close);
        EXPECT_EQ(r.rest, whole.rest);
    }
    return whole;
}

} // namespace

TEST(HttpResponseReader, FramesBodiesAsRfc9112Says) {
    struct Case {
        const char *what;
        std::string wire;
        bool head;
        // nullopt: the read fails.
        std::optional<std::string> body;
        int status;
        bool close;
        std::string rest;
    };
    const Case cases[] = {
        {"Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloNEXT", false, "hello",
         200, false, "NEXT"},
        {"chunked with an extension and trailers",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a;name=x\r\n"
         "abcdefghijklmnopqrstuvwxyz\r\n3\r\n123\r\n0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\nNEXT",
         false, "abcdefghijklmnopqrstuvwxyz123", 200, false, "NEXT"},
        {"chunked wins over Content-Length and the connection closes",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nhello\r\n0\r\n\r\n",
         false, "hello", 200, true, ""},
        {"chunked 404 body",
         "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n"
         "4\r\ngone\r\n0\r\n\r\n",
         false, "gone", 404, false, ""},
        {"308 with a body",
         "HTTP/1.1 308 Permanent Redirect\r\nLocation: /x\r\n"
         "Content-Length: 4\r\n\r\nmoveNEXT",
         false, "move", 308, false, "NEXT"},
        {"no length reads to the end", "HTTP/1.1 200 OK\r\n\r\nall of it", false, "all of it", 200,
         true, ""},
        {"another transfer coding reads to the end",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nrawbytes", false, "rawbytes", 200, true,
         ""},
        {"HEAD has no body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nNEXT", true, "", 200,
         false, "NEXT"},
        {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nNEXT", false, "",
         204, false, "NEXT"},
        {"304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\nNEXT", false, "",
         304, false, "NEXT"},
        {"interim responses are skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         false, "ok", 200, false, ""},
        {"equal repeated lengths",
         "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n"
         "Content-Length: 2\r\n\r\nok",
         false, "ok", 200, false, ""},
        {"bare LF line ends", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, "ok", 200, false,
         ""},
        {"HTTP/1.0 without keep-alive closes", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
         false, "ok", 200, true, ""},
        {"HTTP/1.0 with keep-alive stays",
         "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok", false, "ok",
         200, false, ""},
        {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok",
         false, "ok", 200, true, ""},
        {"HTML without status line", "<HTML><body>old server</body></html>", false,
         "<HTML><body>old server</body></html>", 200, true, ""},
        {"comment start without status line", "<!--- x -->\r\nrest", false, "<!--- x -->\r\nrest",
         200, true, ""},
        {"differing lengths fail",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", false,
         std::nullopt, 200, true, "abc"},
        {"a length that is no number fails", "HTTP/1.1 200 OK\r\nContent-Length: 2x\r\n\r\nab",
         false, std::nullopt, 200, true, "ab"},
        {"a length past int32 fails", "HTTP/1.1 200 OK\r\nContent-Length: 4294967297\r\n\r\nab",
         false, std::nullopt, 200, true, "ab"},
        {"a short body fails", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", false,
         std::nullopt, 200, true, ""},
        {"a chunk size that is no number fails",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", false,
         std::nullopt, 200, true, "abc\r\n0\r\n\r\n"},
        {"a huge chunk size fails",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFF\r\nabc\r\n",
         false, std::nullopt, 200, true, "abc\r\n"},
        {"a chunk without its CR LF fails",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n0\r\n\r\n", false,
         std::nullopt, 200, true, "0\r\n\r\n"},
        {"a chunked body cut short fails",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", false, std::nullopt, 200,
         true, ""},
        {"an end after the last chunk completes the body",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n", false, "abc",
         200, false, ""},
        {"a header cut short fails", "HTTP/1.1 200 OK\r\nContent-Le", false, std::nullopt, 0, true,
         "HTTP/1.1 200 OK\r\nContent-Le"},
        {"garbage instead of a status line", "SSH-2.0-OpenSSH\r\n\r\n", false, std::nullopt, 0,
         true, "SSH-2.0-OpenSSH\r\n\r\n"},
        {"a status code of two digits", "HTTP/1.1 20 OK\r\n\r\n", false, std::nullopt, 0, true, ""},
        // A NUL would hide the fields after it, Content-Length among them.
        {"a NUL in a field value fails",
         "HTTP/1.1 200 OK\r\nX-A: a\0b\r\nContent-Length: 2\r\n\r\nok"s, false, std::nullopt, 0,
         true, "HTTP/1.1 200 OK\r\nX-A: a\0b\r\nContent-Length: 2\r\n\r\nok"s},
        {"a NUL in the status line fails", "HTTP/1.1 200 O\0K\r\nContent-Length: 2\r\n\r\nok"s,
         false, std::nullopt, 0, true, "HTTP/1.1 200 O\0K\r\nContent-Length: 2\r\n\r\nok"s},
        {"a NUL in the body is data", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\na\0b"s, false,
         "a\0b"s, 200, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Read r = readEverySplit(c.wire, c.head);
        EXPECT_EQ(r.ok, c.body.has_value()) << r.log;
        if (c.body) {
            EXPECT_EQ(r.body, *c.body);
        }
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.close, c.close);
        EXPECT_EQ(r.rest, c.rest);
    }
}

TEST(HttpResponseReader, HoldsTheBodyLimitWhileReading) {
    struct Case {
        const char *what;
        std::string wire;
        bool ok;
    };
    const Case cases[] = {
        {"length at the limit", "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n12345678", true},
        {"length past the limit", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n123456789", false},
        {"chunks up to the limit",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n1234\r\n4\r\n5678\r\n0\r\n\r\n",
         true},
        {"a chunk crossing the limit",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
         "chunked\r\n\r\n4\r\n1234\r\n5\r\n56789\r\n0\r\n\r\n",
         false},
        {"a close-delimited body past the limit", "HTTP/1.1 200 OK\r\n\r\n123456789", false},
        {"a close-delimited body at the limit", "HTTP/1.1 200 OK\r\n\r\n12345678", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readEverySplit(c.wire, false, 8).ok, c.ok);
    }
}

TEST(HttpResponseReader, CapsHeaderAndChunkLines) {
    const std::string longHeader =
        "HTTP/1.1 200 OK\r\nX-Long: " + std::string(HttpResponseReader::kMaxHeaderBytes + 10, 'a') +
        "\r\n\r\n";
    EXPECT_FALSE(readOnce(longHeader, {}).ok);
    const std::string longChunkLine = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" +
                                      std::string(HttpResponseReader::kMaxLineBytes + 10, 'e') +
                                      "\r\na\r\n0\r\n\r\n";
    EXPECT_FALSE(readOnce(longChunkLine, {}).ok);
    std::string trailers = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n";
    for (uint32_t i = 0; i < HttpResponseReader::kMaxTrailerBytes / 10 + 1; ++i)
        trailers += "X-T: 1234\r\n";
    trailers += "\r\n";
    EXPECT_FALSE(readOnce(trailers, {}).ok);
}

TEST(HttpResponseReader, TellsHowAConnectionEnded) {
    // Nothing at all: the caller may take the kept connection for closed.
    Read r = readOnce("", {});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.nothing);
    // Over TLS a body delimited by the connection's end needs the close notification.
    r = readEverySplit("HTTP/1.1 200 OK\r\n\r\nbody", false, 0, Fill::EndUnclean);
    EXPECT_FALSE(r.ok);
    // A length-delimited body does not.
    r = readEverySplit("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody", false, 0,
                       Fill::EndUnclean);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, "body");
    // A time-out inside the body fails it.
    r = readOnce("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nbody", {}, false, 0, Fill::TimedOut);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.nothing);
    // Without a status line and without HTML the first bytes are logged, control bytes hidden.
    r = readOnce("junk\x01line\r\n\r\n", {});
    EXPECT_TRUE(r.invalid);
    EXPECT_NE(r.log.find("junk.line.."), std::string::npos) << r.log;
}

TEST(HttpResponseReader, AFailedChunkedBodyLeavesTheBufferAsItWas) {
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string chunks = "1a\r\nabcdefghijklmnopqrstuvwxyz\r\n3\r\n123\r\n";
    struct Case {
        const char *what;
        std::string wire;
        int64_t max;
    };
    const Case cases[] = {
        {"a bad chunk size after good chunks", head + chunks + "zz\r\nabc\r\n0\r\n\r\n", 0},
        {"a chunk without its CR LF", head + chunks + "3\r\nabcX\r\n0\r\n\r\n", 0},
        {"the connection ends inside a chunk", head + chunks + "10\r\nabc", 0},
        {"a chunk crossing the limit", head + chunks + "8\r\n12345678\r\n0\r\n\r\n", 32},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Read r = readEverySplit(c.wire, false, c.max);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.body, "") << r.body.size() << " bytes left";
        // What the caller held before stays, and only that.
        ScriptedHttpInput in(c.wire.substr(head.size()), {});
        DataBuffer body;
        body.append("held", 4);
        Logger log;
        HttpResponseReader::Framing chunked;
        chunked.kind = HttpResponseReader::Framing::Kind::Chunked;
        EXPECT_FALSE(HttpResponseReader::readBody(in, chunked, c.max ? c.max + 4 : 0, body, log));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(body.getData2()), body.getSize()),
                  "held");
    }
}

namespace {

// Hands out one block of its own and remembers the lengths it was asked for.
class FixedRoom : public BodyRoom {
public:
    void provide(DataBuffer &body, uint32_t length) override {
        asked.push_back(length);
        block.assign(length, '\0');
        body.borrowBlock(block.data(), length);
    }
    std::vector<uint32_t> asked;
    std::string block;
};

} // namespace

TEST(HttpResponseReader, ABodyOfKnownLengthIsReadIntoTheOfferedBlock) {
    struct Case {
        const char *what;
        std::string wire;
        bool head;
        std::vector<uint32_t> asked;
        bool ok;
        std::string body;
    };
    const Case cases[] = {
        {"a Content-Length body",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1",
         false,
         {5},
         true,
         "hello"},
        {"a chunked body",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         false,
         {},
         true,
         "hello"},
        {"an empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, {}, true, ""},
        {"a HEAD answer", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true, {}, true, ""},
        {"a body read to the end", "HTTP/1.1 200 OK\r\n\r\nhello", false, {}, true, "hello"},
        // More than is allocated before bytes arrive: no block of that size is asked for.
        {"a length past 64 MiB",
         "HTTP/1.1 200 OK\r\nContent-Length: 70000000\r\n\r\nabc",
         false,
         {},
         false,
         "abc"},
        {"a body that ends early",
         "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello",
         false,
         {9},
         false,
         "hello"},
    };
    for (const auto &c : cases) {
        for (const std::vector<size_t> &pieces : {std::vector<size_t>{}, {1}, {7}}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " +
                         std::to_string(pieces.empty() ? 0 : pieces[0]));
            ScriptedHttpInput in(c.wire, pieces, Fill::End);
            HttpResponseHeader header;
            DataBuffer body;
            Logger log;
            FixedRoom room;
            const auto outcome =
                HttpResponseReader::readResponse(in, c.head, 0, header, body, log, &room);
            EXPECT_EQ(outcome.ok, c.ok);
            EXPECT_EQ(room.asked, c.asked);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(body.getData2()), body.getSize()),
                      c.body);
            // A given block holds the body itself, and nothing of what follows it.
            if (!c.asked.empty()) {
                EXPECT_TRUE(body.isBorrowed());
                EXPECT_EQ(body.getData2(),
                          reinterpret_cast<const unsigned char *>(room.block.data()));
            }
            if (c.ok && !c.asked.empty()) {
                EXPECT_EQ(in.unread(), c.wire.substr(c.wire.find("\r\n\r\n") + 4 + c.body.size()));
            }
        }
    }
}
