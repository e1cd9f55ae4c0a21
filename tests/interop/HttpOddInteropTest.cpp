// The HTTP client against http-odd.py (tests/servers/): odd responses read beside Python's
// http.client, NTLM logins beside curl --ntlm, prepared requests at the echo read back by
// Python's email package (RFC 9112, RFC 7578).
#include <Vantrel/Http.h>
#include <Vantrel/HttpRequest.h>
#include <Vantrel/HttpResponse.h>

#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "platform/tls/TlsPeerChain.h"
#include "tests/support/HttpServers.h"
#include "tests/support/LogText.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestServers.h"
#include "tests/support/TestSupport.h"
#include "web/http/HttpControl.h"
#include "web/http/HttpRequest.h"
#include "web/http/HttpResult.h"
#include "web/httpclient/HttpConnPool.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace vantrel;
using test::fromHex;
using test::toHex;

namespace {

// For each path on standard input: "OK <status> <name=value,... in hex> <body hex>", or
// "FAIL <exception>".
const char *kHttpClientScript = R"(
import http.client, ssl, sys
host, port, tls, ca = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1", sys.argv[4]
for line in sys.stdin:
    path = line.strip()
    try:
        if tls:
            c = http.client.HTTPSConnection(host, port, timeout=10,
                                            context=ssl.create_default_context(cafile=ca))
        else:
            c = http.client.HTTPConnection(host, port, timeout=10)
        c.request("GET", path)
        r = c.getresponse()
        body = r.read()
        fields = ",".join(k.encode("latin-1").hex() + "=" + v.encode("latin-1").hex()
                          for k, v in r.getheaders())
        print("OK", r.status, fields or "-", body.hex() or "-", flush=True)
        c.close()
    except Exception as e:
        print("FAIL", type(e).__name__, flush=True)
)";

// One response as a client saw it, filled either by ours() or by python(), so that the two can be
// compared as equal values. The detail holds the client's log in the first case and the second
// word of the script's line in the second; it serves messages only.
struct Reading {
    bool ok = false;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;
    std::string detail;
    // Two failures are equal whatever else they hold: a reading of ours that failed after a status
    // of 200 was parsed still equals a Python failure whose status stayed 0. Two successes need
    // the same status, the same fields in the same order with names in the same letter case, and
    // the same body. The detail never counts, since a log and an exception name could not match.
    bool operator==(const Reading &o) const {
        return ok == o.ok && (!ok || (status == o.status && fields == o.fields && body == o.body));
    }
};

// GoogleTest prints a Reading through this operator when a comparison fails. The body is cut to 60
// bytes but its full size is given, so bodies that differ only further on can still be told apart
// by length.
std::ostream &operator<<(std::ostream &out, const Reading &r) {
    if (!r.ok)
        return out << "failed (" << r.detail << ")";
    out << r.status << " [";
    for (const auto &f : r.fields)
        out << f.first << ": " << f.second << "; ";
    return out << "] body " << r.body.size() << " bytes: " << r.body.substr(0, 60);
}

class HttpOdd : public ::testing::Test {
protected:
    // The trust file lets our TLS client accept the test server's certificate; the Python script
    // gets the same CA file as its last argument. It is set through a free function and not on the
    // pool or the settings, so TearDown has to clear it again or it would outlast this test.
    void SetUp() override {
        VT_REQUIRE_HTTP_ODD();
        VT_REQUIRE_TOOL("python3", "python3");
        platform::setTlsExtraTrustFile(test::testCaPath().c_str());
    }
    void TearDown() override { platform::setTlsExtraTrustFile(nullptr); }

    // TLS goes to the name localhost and plain HTTP to the numeric address, the same hosts
    // python() passes to its script. The numeric host also shows up in the cookie test, which
    // looks up a document named after it.
    static std::string base(bool tls) {
        return std::string(tls ? "https://localhost:" : "http://127.0.0.1:") +
               std::to_string(tls ? test::httpOddTlsPort() : test::httpOddPort());
    }

    // Fetches one path with the fixture's pool and settings, so connections, cookies and
    // credentials carry over from one call to the next within a test. Status, fields and body are
    // copied even when getUrl fails, which does no harm because operator== ignores them then. The
    // logger is new for each call, so the detail speaks of this request alone.
    Reading ours(bool tls, const std::string &path) {
        DataBuffer body;
        HttpResult result;
        Logger log;
        Reading r;
        r.ok = m_pool.getUrl((base(tls) + path).c_str(), m_settings, body, result, log);
        r.detail = test::logText(log);
        const HttpResponseHeader &h = result.responseHeader;
        r.status = h.getStatusCode();
        StringBuffer name, value;
        // Fields are kept as a list of pairs and not as a map, so repeated names stay separate
        // entries and the order on the wire is compared too.
        for (int i = 0; i < h.getNumFields(); ++i) {
            h.getNameAt(i, name);
            h.getValueAt(i, value);
            r.fields.emplace_back(name.getString(), value.getString());
        }
        r.body.assign(reinterpret_cast<const char *>(body.getData2()), body.getSize());
        return r;
    }

    // Runs the script once for all paths. It reads a path per line and prints a line per path,
    // exceptions included, so entry i of the result belongs to paths[i]. Should the script stop
    // early, the result is shorter than the input, and callers must compare the sizes before they
    // index it.
    static std::vector<Reading> python(bool tls, const std::vector<std::string> &paths) {
        std::string input;
        for (const auto &p : paths)
            input += p + "\n";
        // The arguments after the script become sys.argv[1] to sys.argv[4] in this order: host,
        // port, "1" or "0" for TLS, and the CA file. The script reads them by position.
        const auto result =
            test::runCommand({"python3", "-c", kHttpClientScript, tls ? "localhost" : "127.0.0.1",
                              std::to_string(tls ? test::httpOddTlsPort() : test::httpOddPort()),
                              tls ? "1" : "0", test::testCaPath()},
                             input);
        std::vector<Reading> out;
        std::istringstream lines(result.output);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string verdict, status, fields, body;
            // Splitting on blanks works because the script prints "-" for an empty list or body,
            // so no column vanishes. "OK 404 61=62 6869" reads as status 404, one field "a" with
            // value "b", and body "hi". A FAIL line has only two words: the exception's name lands
            // in status, and the other two stay empty.
            words >> verdict >> status >> fields >> body;
            Reading r;
            r.ok = verdict == "OK";
            r.detail = status;
            if (r.ok) {
                r.status = std::stoi(status);
                // The "-" becomes an empty stream, from which getline yields no item, so a
                // response without fields gives an empty list and not one blank entry.
                std::istringstream list(fields == "-" ? "" : fields);
                std::string item;
                while (std::getline(list, item, ',')) {
                    // Names and values are in hex, so a comma or an equals sign inside a header
                    // value cannot be taken for a separator, and the first '=' is the only one.
                    const size_t eq = item.find('=');
                    r.fields.emplace_back(fromHex(item.substr(0, eq)),
                                          fromHex(item.substr(eq + 1)));
                }
                r.body = body == "-" ? "" : fromHex(body);
            }
            out.push_back(r);
        }
        return out;
    }

    // GoogleTest builds a new fixture object for each test, so pooled connections, cookies and
    // logins are shared by the requests of one test and never reach the next.
    HttpConnPool m_pool;
    HttpControl m_settings;
};

} // namespace

// Nine of the fourteen responses must read the same in both clients, over plain HTTP and over TLS.
// The other five are the keys of the map and must read differently.
TEST_F(HttpOdd, OddResponsesReadAsPythonReadsThem) {
    // Where we and http.client part ways on purpose.
    const std::map<std::string, std::string> differences = {
        // A server that sends HTML without a status line answers 200 here; http.client stops
        // at the missing status line.
        {"html-no-status", "ours 200, Python fails"},
        // Content-Length values that differ make the framing unknowable (RFC 9112 6.3); Python
        // reads the first.
        {"two-lengths", "ours fails, Python reads 3 bytes"},
        // We decode Content-Encoding gzip; http.client hands over the coded bytes.
        {"gzip-labelled", "ours decoded, Python raw"},
        // A gzip-labelled body that does not decode fails here.
        {"gzip-broken", "ours fails, Python raw"},
        // A NUL in a field fails here (RFC 9110 5.5); http.client keeps it in the value.
        {"nul-in-field", "ours fails, Python reads it"},
    };
    const std::vector<std::string> names = {
        "close-delimited", "chunked-404",     "chunked-308",         "bad-chunk-size",
        "huge-chunk-size", "trailers",        "chunked-and-length",  "html-no-status",
        "two-lengths",     "foreign-cookies", "gz-without-encoding", "gzip-labelled",
        "gzip-broken",     "nul-in-field"};
    for (bool tls : {false, true}) {
        std::vector<std::string> paths;
        for (const auto &n : names)
            paths.push_back("/odd/" + n);
        const std::vector<Reading> theirs = python(tls, paths);
        // This has to stop the test and not just record a failure, because the loop below indexes
        // theirs by the position in names.
        ASSERT_EQ(theirs.size(), names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE((tls ? "TLS " : "plain ") + names[i]);
            const Reading mine = ours(tls, paths[i]);
            // A listed case fails as soon as the two readings agree, so an entry cannot stay in
            // the map after the behaviour has changed. What our side must give in these cases is
            // checked in the next test, since here any difference at all would pass.
            if (differences.count(names[i])) {
                EXPECT_FALSE(mine == theirs[i]) << "no longer a difference: " << mine;
                continue;
            }
            EXPECT_EQ(mine, theirs[i]) << mine.detail;
        }
    }
}

// Pins down our side of each listed difference, which the comparison with Python only requires to
// be unequal.
TEST_F(HttpOdd, DifferencesFromPythonAreTheListedOnes) {
    Reading r = ours(false, "/odd/html-no-status");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<html><body>no status line</body></html>\n");
    EXPECT_FALSE(ours(false, "/odd/two-lengths").ok);
    r = ours(false, "/odd/gzip-labelled");
    ASSERT_TRUE(r.ok) << r.detail;
    std::string twenty;
    // The decoded body is one line of 29 bytes repeated 20 times, 580 bytes in all. The coded
    // bytes would not match it, so this shows that the body was decoded as a whole.
    for (int i = 0; i < 20; ++i)
        twenty += "a gzip file, served as it is\n";
    EXPECT_EQ(r.body, twenty);
    EXPECT_FALSE(ours(true, "/odd/gzip-broken").ok);
    r = ours(false, "/odd/nul-in-field");
    EXPECT_FALSE(r.ok);
    // The log has to name the NUL, so that a failure for some other reason, such as a refused
    // connection, does not pass for the right one.
    EXPECT_NE(r.detail.find("NUL"), std::string::npos) << r.detail;
    // A .gz file served without Content-Encoding stays as it is.
    r = ours(true, "/odd/gz-without-encoding");
    ASSERT_TRUE(r.ok);
    // 1f 8b are the two bytes that open every gzip stream; finding them shows that nothing decoded
    // the body on the way.
    EXPECT_EQ(r.body.substr(0, 2), "\x1f\x8b");
}

TEST_F(HttpOdd, ForeignCookiesAreNotKept) {
    // With this setting the cookies go to m_settings.memoryCookies, where the test can look them
    // up.
    m_settings.cookieDir.setString("memory");
    ASSERT_TRUE(ours(false, "/odd/foreign-cookies").ok);
    StringBuffer doc;
    ASSERT_TRUE(m_settings.memoryCookies.lookupString("127_0_0_1.xml", doc));
    const std::string xml = doc.getString();
    // The two cookies that belong to this host must be there. Without these checks, the absence of
    // the others below would also hold if no cookie had been stored at all.
    EXPECT_NE(xml.find("<good>1</good>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<own>1</own>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("foreign"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("suffix"), std::string::npos) << xml;
    // A cookie filed under another host would sit in a document of its own, so searching this
    // host's document is not enough.
    EXPECT_FALSE(m_settings.memoryCookies.containsKey("other_test.xml"));
}

// NTLM authenticates a connection and not a single request, so the handshake only works if each
// step travels over the same one. The server's log shows both the steps and the connection they
// came on.
TEST_F(HttpOdd, NtlmLogsInOnOneConnectionAsCurlDoes) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        // A new tag in each pass marks the requests in the server's log, so that the plain pass
        // and the TLS pass do not count each other's lines.
        const std::string tag = test::uniqueTag();
        m_settings.ntlmAuth = 1;
        m_settings.login.setString("VANTREL\\vtuser");
        // This must be set again in each pass, because the previous one ends with the wrong
        // password still in the settings.
        m_settings.password.setString("vtpass-1");
        const Reading r = ours(tls, "/ntlm?" + tag);
        ASSERT_TRUE(r.ok) << r.detail;
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "hello vtuser\n");
        // The password must not turn up in the client's own log.
        EXPECT_EQ(r.detail.find("vtpass-1"), std::string::npos);
        // Read the log before the request with the wrong password goes out: that one's tag is this
        // tag plus "-bad", so its lines would match as well and the count of three would be off.
        auto lines = test::logLinesWith(test::httpOddLog(), tag);
        ASSERT_EQ(lines.size(), 3u);
        // The first word of a log line identifies the connection. Taking it from the first request
        // and comparing the rest with it proves that the client did not reconnect halfway.
        const std::string conn = lines[0].substr(0, lines[0].find(' '));
        EXPECT_NE(lines[0].find("ntlm-anonymous"), std::string::npos);
        EXPECT_NE(lines[1].find("ntlm-negotiate"), std::string::npos);
        EXPECT_NE(lines[2].find("ntlm-authenticated vtuser"), std::string::npos);
        for (const auto &line : lines)
            EXPECT_EQ(line.substr(0, line.find(' ')), conn) << line;

        // A wrong password fails.
        m_settings.password.setString("wrong");
        EXPECT_FALSE(ours(tls, "/ntlm?" + tag + "-bad").ok);
        m_settings.ntlmAuth = 0;
    }
    // Asked for only here, after the loop, so our own logins have been checked before the test
    // depends on curl.
    VT_REQUIRE_TOOL("curl", "curl");
    const std::string tag = test::uniqueTag();
    const auto curl = test::runCommand(
        {"curl", "-s", "--ntlm", "-u", "VANTREL\\vtuser:vtpass-1", base(false) + "/ntlm?" + tag});
    EXPECT_EQ(curl.output, "hello vtuser\n");
    const auto lines = test::logLinesWith(test::httpOddLog(), tag);
    // Two lines and not three: told to use NTLM, curl opens with the negotiate message, whereas
    // our client first sends a request without credentials.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, lines[0].find(' ')), lines[1].substr(0, lines[1].find(' ')));
}

// The login succeeds, but its answer redirects to a second server on another port, which makes it
// another origin. The client must stop there and not carry its credentials along.
TEST_F(HttpOdd, AnNtlmLoginRedirectedElsewhereSendsNoTokenThere) {
    // This server would answer any request with 200, so a client that followed the redirect would
    // report success. The expected failure can therefore only come from the client's own refusal.
    test::ScriptedHttpServer elsewhere([](const test::ScriptedHttpServer::Request &) {
        return test::ScriptedHttpServer::Reply{test::httpResponse(200, "landed\n"), false};
    });
    const std::string tag = test::uniqueTag();
    m_settings.ntlmAuth = 1;
    m_settings.login.setString("VANTREL\\vtuser");
    m_settings.password.setString("vtpass-1");
    const Reading r = ours(false, "/ntlm?" + tag + "&redirect=" + std::to_string(elsewhere.port()));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.detail.find("redirected to another origin"), std::string::npos) << r.detail;
    // If the client never contacts the other server the list is empty and the loop has nothing to
    // check; if it does, no request may carry the header.
    for (const auto &request : elsewhere.requests())
        EXPECT_FALSE(request.hasHeader("Authorization:")) << request.raw;
    // The login itself went through; only its answer pointed elsewhere.
    const auto lines = test::logLinesWith(test::httpOddLog(), tag);
    // The three steps of a normal login, the last of them logged as the one that was answered with
    // a redirect.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find("ntlm-authenticated-redirect vtuser"), std::string::npos) << lines[2];
}

namespace {

// Each part of a multipart/form-data body as Python's email package reads it:
// "name filename content-type payload" in hex, one line each.
const char *kFormScript = R"(
import email.parser, email.policy, sys
data = sys.stdin.buffer.read()
msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(data)
h = lambda b: (b or b"").hex() or "-"
for part in msg.iter_parts():
    name = part.get_param("name", header="content-disposition") or ""
    print(h(name.encode()), h((part.get_filename() or "").encode()), part.get_content_type(),
          h(part.get_payload(decode=True)))
)";

// The parts of the multipart/form-data request the echo sent back, as kFormScript reads them
// (one list of four fields each); `head` gets the request's header block.
std::vector<std::vector<std::string>> formParts(const std::string &echo, std::string &head) {
    // The echo's body is the request as the server received it: request line and headers, a blank
    // line, then the request's own body.
    const size_t headEnd = echo.find("\r\n\r\n");
    // Two bytes past headEnd keep the line end of the last header, so the search for "\r\n"
    // further down finds one even when Content-Type comes last. Without a blank line the head
    // stays empty, no Content-Type is found, and the function returns before headEnd is used
    // again.
    head = echo.substr(0, headEnd == std::string::npos ? 0 : headEnd + 2);
    const size_t typeAt = head.find("Content-Type: ");
    EXPECT_NE(typeAt, std::string::npos) << echo.substr(0, 500);
    // GoogleTest's ASSERT macros cannot be used in a function that returns a value, hence the
    // return by hand. The empty list then fails the caller's check on the number of parts.
    if (typeAt == std::string::npos)
        return {};
    const std::string type = head.substr(typeAt, head.find("\r\n", typeAt) - typeAt);
    // Python's parser wants a message and not an HTTP request, so one is put together from the
    // Content-Type line, which carries the boundary, a MIME-Version line, a blank line and the
    // untouched body.
    const auto parsed =
        test::runCommand({"python3", "-c", kFormScript},
                         type + "\r\nMIME-Version: 1.0\r\n\r\n" + echo.substr(headEnd + 4));
    EXPECT_EQ(parsed.exitCode, 0) << parsed.output;
    // Each inner list holds name, filename, content type and payload, at indexes 0 to 3. The
    // content type is plain text and the other three are hex, which is why callers pass all but
    // index 2 through fromHex.
    return test::fieldsPerLine(parsed.output);
}

} // namespace

TEST_F(HttpOdd, PreparedRequestsReachTheEchoAsSent) {
    // Sends a request over plain HTTP through the shared pool and returns the response body, which
    // for the echo path is the request as it arrived. It uses EXPECT and not ASSERT because it
    // returns a value, so after a failure the test goes on with whatever body there is.
    auto send = [this](HttpRequest &request, const std::string &what) {
        DataBuffer body;
        HttpResult result;
        Logger log;
        EXPECT_TRUE(m_pool.sendRequest(m_settings, "127.0.0.1", test::httpOddPort(), false, request,
                                       result, body, log))
            << what << test::logText(log);
        EXPECT_EQ(result.responseHeader.getStatusCode(), 200) << what;
        return std::string(reinterpret_cast<const char *>(body.getData2()), body.getSize());
    };

    // All six requests share this tag and path, so one search of the log at the end finds them
    // all, in the order they were sent.
    const std::string tag = test::uniqueTag();
    const std::string path = "/echo?" + tag;
    HttpRequest form;
    form.setPath(path.c_str());
    form.usePost();
    form.useUrlEncoded();
    form.addParam("city", "K\xc3\xb6ln am Rhein");
    // The name and the value contain the form's own separators. Left unescaped, they would read as
    // two parameters, "a" and "b=1=2".
    form.addParam("a&b", "1=2");
    std::string echo = send(form, "form");
    // rfind with position 0 can only match at the start, so a result of 0 means that the echo
    // begins with this text.
    EXPECT_EQ(echo.rfind("POST " + path + " HTTP/1.1\r\n", 0), 0u) << echo;
    // The two UTF-8 bytes of the umlaut become %C3%B6, a space becomes a plus sign, and "&" and
    // "=" inside a name or value become %26 and %3D.
    EXPECT_EQ(echo.substr(echo.find("\r\n\r\n") + 4), "city=K%C3%B6ln+am+Rhein&a%26b=1%3D2");

    test::TempDir dir;
    std::string binary;
    // Every byte value once, NUL, CR and LF among them, followed by a line that starts with two
    // hyphens like a real delimiter. The 276 bytes must come back unchanged.
    for (int i = 0; i < 256; ++i)
        binary.push_back(static_cast<char>(i));
    binary += "\r\n--not a boundary\r\n";
    test::writeFileBytes(dir.file("data.bin"), binary);
    test::writeFileBytes(dir.file("notes.txt"), "line one\r\nline two\r\n");
    HttpRequest upload;
    upload.setPath(path.c_str());
    upload.usePost();
    upload.useMultipart();
    upload.addParam("title", "two files");
    Logger log;
    ASSERT_TRUE(upload.addFileForUpload("first", dir.file("data.bin").c_str(), log));
    ASSERT_TRUE(upload.addFileForUpload("second", dir.file("notes.txt").c_str(), log));
    // Credentials are set for this one request, to see what the login does to the header block,
    // and cleared right after it so that the requests below go out without them.
    m_settings.login.setString("vtuser");
    m_settings.password.setString("pw");
    echo = send(upload, "multipart");
    m_settings.login.clear();
    m_settings.password.clear();
    std::string head;
    const auto parts = formParts(echo, head);
    // The first and the last occurrence are the same when the header appears at most once, so this
    // fails if it is sent twice.
    EXPECT_EQ(head.find("Authorization:"), head.rfind("Authorization:")) << head;
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(fromHex(parts[0][0]), "title");
    EXPECT_EQ(fromHex(parts[0][3]), "two files");
    EXPECT_EQ(fromHex(parts[1][0]), "first");
    // The filename is the whole path given to addFileForUpload, not just its last part.
    EXPECT_EQ(fromHex(parts[1][1]), dir.file("data.bin"));
    EXPECT_EQ(parts[1][2], "application/octet-stream");
    // Compared inside EXPECT_TRUE, so a failure does not print the binary data.
    EXPECT_TRUE(fromHex(parts[1][3]) == binary);
    EXPECT_EQ(fromHex(parts[2][0]), "second");
    EXPECT_EQ(parts[2][2], "text/plain");
    EXPECT_EQ(fromHex(parts[2][3]), "line one\r\nline two\r\n");

    HttpRequest put;
    put.setPath(path.c_str());
    put.usePut();
    put.useAppXml();
    put.setBodyText("<doc/>");
    echo = send(put, "put");
    EXPECT_EQ(echo.rfind("PUT " + path + " HTTP/1.1\r\n", 0), 0u);
    // The search is case-sensitive, and here the header name is expected in lower case, whereas
    // formParts looks for "Content-Type: " in the multipart request.
    EXPECT_NE(echo.find("content-type: application/xml\r\n"), std::string::npos) << echo;
    EXPECT_EQ(echo.substr(echo.find("\r\n\r\n") + 4), "<doc/>");

    HttpRequest del;
    del.setPath(path.c_str());
    del.useDelete();
    echo = send(del, "delete");
    EXPECT_EQ(echo.rfind("DELETE " + path + " HTTP/1.1\r\n", 0), 0u);

    HttpRequest head2;
    head2.setPath(path.c_str());
    head2.useHead();
    echo = send(head2, "head");
    // A HEAD response has no body even if its headers announce a length. A client that waited for
    // those bytes would hang or swallow the start of the next response, which is why another
    // request follows on the same pool.
    EXPECT_EQ(echo, "");
    // Everything went over one kept connection, the HEAD response's length notwithstanding.
    form.setPath(path.c_str());
    echo = send(form, "after head");
    EXPECT_EQ(echo.rfind("POST /echo", 0), 0u);
    const auto lines = test::logLinesWith(test::httpOddLog(), tag);
    // The order of the sends above: form, multipart upload, PUT, DELETE, HEAD, and the form again.
    // A send added or moved there needs the same change here.
    const char *methods[] = {"POST", "POST", "PUT", "DELETE", "HEAD", "POST"};
    ASSERT_EQ(lines.size(), std::size(methods));
    const std::string conn = lines[0].substr(0, lines[0].find(' '));
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], conn + " " + methods[i] + " " + path + " echo");
}

TEST_F(HttpOdd, AFreshBoundaryReachesPythonQuoted) {
    // Items that hold the default boundary make the request pick a generated one, which holds
    // '='; Python reads the form only when that boundary comes quoted.
    const std::string clash = std::string("--") + HttpRequest::kBoundary + "\r\n";
    HttpRequest upload;
    const std::string path = "/echo?" + test::uniqueTag();
    upload.setPath(path.c_str());
    upload.usePost();
    upload.useMultipart();
    upload.addParam("title", "a boundary inside");
    // The value is itself a complete delimiter line for the default boundary. Under that boundary
    // a reader would end the part there and lose the content.
    ASSERT_TRUE(upload.addStringForUpload("file", "clash.txt", clash.c_str(), "utf-8"));
    DataBuffer body;
    HttpResult result;
    Logger log;
    ASSERT_TRUE(m_pool.sendRequest(m_settings, "127.0.0.1", test::httpOddPort(), false, upload,
                                   result, body, log))
        << test::logText(log);
    const std::string echo(reinterpret_cast<const char *>(body.getData2()), body.getSize());
    std::string head;
    const auto parts = formParts(echo, head);
    // '=' is not allowed in an unquoted MIME parameter value, so the opening quote is checked as
    // part of the text, together with the start of the generated boundary.
    EXPECT_NE(head.find("boundary=\"----=_vantrel_"), std::string::npos) << head;
    ASSERT_EQ(parts.size(), 2u) << head;
    EXPECT_EQ(fromHex(parts[0][0]), "title");
    EXPECT_EQ(fromHex(parts[0][3]), "a boundary inside");
    EXPECT_EQ(fromHex(parts[1][0]), "file");
    // Getting the value back whole shows that the old delimiter line is now ordinary content.
    EXPECT_EQ(fromHex(parts[1][3]), clash);
}

// The same upload through the public classes, with a check that SynchronousRequest leaves
// LastStatus alone.
TEST_F(HttpOdd, APublicUploadReachesPythonAndLeavesLastStatus) {
    Vantrel::Http http;
    // A 404 makes QuickGet return an empty string. It also puts a value into LastStatus that
    // differs from the upload's 200, so a later overwrite would show.
    EXPECT_TRUE(http.QuickGet(base(false) + "/odd/chunked-404").empty());
    EXPECT_EQ(http.get_LastStatus(), 404);

    test::TempDir dir;
    const std::string binary = std::string("\x00\x01\xff\r\n--x\r\n", 9);
    test::writeFileBytes(dir.file("data.bin"), binary);
    Vantrel::HttpRequest upload;
    upload.put_Path("/echo?" + test::uniqueTag());
    // No other call here chooses a method, so the POST expected at the start of the echo comes
    // from this one.
    upload.UseUpload();
    upload.AddParam("title", "K\xc3\xb6ln");
    ASSERT_TRUE(upload.AddFileForUpload("file", dir.file("data.bin")));
    ASSERT_TRUE(upload.AddStringForUpload("note", "note.txt", "line\r\n", "utf-8"));
    const auto response = http.SynchronousRequest("127.0.0.1", test::httpOddPort(), false, &upload);
    ASSERT_NE(response, nullptr) << http.get_LastErrorText().utf8();
    EXPECT_EQ(response->get_StatusCode(), 200);
    // The upload's own status is on the response object, while LastStatus still holds the 404 from
    // QuickGet.
    EXPECT_EQ(http.get_LastStatus(), 404);

    const Vantrel::ByteArray echoBytes = response->get_Body();
    const std::string echo(echoBytes.begin(), echoBytes.end());
    EXPECT_EQ(echo.rfind("POST /echo?", 0), 0u) << echo.substr(0, 200);
    std::string head;
    const auto parts = formParts(echo, head);
    // The parts come in the order in which they were added, the plain parameter first, and the
    // checks below go by that position.
    ASSERT_EQ(parts.size(), 3u) << head;
    EXPECT_EQ(fromHex(parts[0][0]), "title");
    EXPECT_EQ(fromHex(parts[0][3]), "K\xc3\xb6ln");
    EXPECT_EQ(fromHex(parts[1][0]), "file");
    EXPECT_EQ(fromHex(parts[1][1]), dir.file("data.bin"));
    EXPECT_TRUE(fromHex(parts[1][3]) == binary);
    EXPECT_EQ(fromHex(parts[2][0]), "note");
    EXPECT_EQ(fromHex(parts[2][1]), "note.txt");
    EXPECT_EQ(parts[2][2], "text/plain");
    EXPECT_EQ(fromHex(parts[2][3]), "line\r\n");
}
