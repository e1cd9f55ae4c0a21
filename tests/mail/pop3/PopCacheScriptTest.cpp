// The POP3 session driver against pop3-script.py: replies cut into single bytes or lines, over
// TCP and TLS; the endless answers, refusals, drops and odd UIDLs of its modes; NTLM.
#include "mail/pop3/PopCache.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtIntArray.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/ProgressEvent.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/Logger.h"
#include "mail/pop3/PopConn.h"
#include "mail/pop3/PopConnImpl.h"
#include "mail/pop3/PopEntry.h"
#include "mime/email/Email2.h"
#include "platform/tls/TlsPeerChain.h"
#include "tests/support/LogText.h"
#include "tests/support/Pop3Script.h"
#include "tests/support/TestServers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace vantrel;
using test::logText;
using test::Pop3Script;

namespace {

// The trusted CA file is set through a free function and so outlives the fixture object. TearDown
// clears it again, which keeps tests that run later in the same process from trusting the test CA.
class PopCacheScript : public ::testing::Test {
protected:
    void SetUp() override {
        VT_REQUIRE_TOOL("python3", "python3");
        platform::setTlsExtraTrustFile(test::testCaPath().c_str());
    }
    void TearDown() override { platform::setTlsExtraTrustFile(nullptr); }

    // A driver for the script, logging in as the test user.
    static void point(PopCache &cache, const Pop3Script &script, bool tls,
                      const char *user = test::kTestUser) {
        // This stores the settings and does not connect; the first operation that needs a session
        // logs in by itself. ChecksAndSettings repeats these arguments by hand to show that equal
        // settings keep the connection, so the two places must change together.
        cache.setServer(tls, tls ? "localhost" : "127.0.0.1", user, test::kTestPassword, false,
                        script.port(), 10, 5);
    }
    Logger log;
};

// Built from pointer and size, so NULs in the text survive.
std::string str(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// The same for raw bytes, which need no terminator.
std::string str(const DataBuffer &db) {
    return std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize());
}

// Counts overlapping matches too, since the search moves on by one character after a hit.
size_t countOf(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Everything the driver gets from the script's mailbox, as text.
std::string everything(PopCache &cache, Logger &log) {
    // Failures are written into the text as well, with the word "failed" in every one of them, so
    // a caller can reject a bad run with one search. Without a status or a UIDL list the walk
    // stops early; a message that fails is noted and the next one is still tried.
    std::string out;
    int32_t count = 0;
    int32_t size = 0;
    if (!cache.getStatus(count, size, log))
        return "status failed: " + logText(log);
    out += "status " + std::to_string(count) + " " + std::to_string(size) + "\n";
    ExtPtrArray uidls;
    if (!cache.listUidls(uidls, log))
        return out + "uidls failed";
    for (int i = 0; i < uidls.getSize(); ++i)
        out += "uidl " + str(*uidls.elementAtT<StringBuffer>(i)) + "\n";
    uidls.removeAllObjects();
    // POP3 numbers messages from 1, so the loop includes count.
    for (int32_t n = 1; n <= count; ++n) {
        DataBuffer mime;
        // The closing bracket marks where the message ends, so a lost or added line end at the
        // tail shows up in the comparison.
        out += cache.fetchMime(n, nullptr, log, mime) ? "mime[" + str(mime) + "]\n" : "mime failed\n";
        // The 2 is the number of body lines asked for along with the header.
        std::unique_ptr<Email2> header(cache.fetchHeader(n, 2, nullptr, log));
        StringBuffer subject;
        if (header)
            header->getSubject(subject);
        out += header ? "header " + str(subject) + "\n" : "header failed\n";
    }
    return out;
}

// Asks for an abort at the first check and at every later one.
class AbortAlways : public ProgressEvent {
public:
    void abortCheck(bool *abort) override { *abort = true; }
};

} // namespace

// The expected text comes from a run against uncut replies, so cutting them must change nothing.
// Each transport needs its own reference, because TCP and TLS treat trailing blank lines
// differently, as the next test shows.
TEST_F(PopCacheScript, CutRepliesGiveTheUncutResults) {
    for (bool tls : {false, true}) {
        Pop3Script reference("plain", tls);
        ASSERT_TRUE(reference.ready()) << reference.startError();
        PopCache base;
        point(base, reference, tls);
        const std::string expected = everything(base, log);
        // Without this guard, two runs that fail in the same way would compare as equal.
        ASSERT_EQ(expected.find("failed"), std::string::npos) << expected;
        // The long UIDL is kept whole; the "." and ".." lines come back unstuffed.
        EXPECT_NE(expected.find("uidl uid-" + std::string(90, '7')), std::string::npos);
        EXPECT_NE(expected.find("line one\r\n.\r\n..two dots\r\n.lead\r\n]"), std::string::npos)
            << expected;
        for (const char *mode : {"bytes", "lines"}) {
            Pop3Script script(mode, tls);
            ASSERT_TRUE(script.ready()) << script.startError();
            PopCache cache;
            point(cache, script, tls);
            // A separate log, because everything() puts log text into its result when the status
            // call fails.
            Logger cutLog;
            EXPECT_EQ(everything(cache, cutLog), expected) << mode << ", tls " << tls;
            cache.disconnect();
            // One connection did all of it.
            EXPECT_FALSE(script.connected(2)) << mode;
        }
    }
}

TEST_F(PopCacheScript, TrailingBlankLinesFollowTheTransport) {
    // Message 2 ends with three blank lines: over TCP RETR drops two, over TLS none.
    for (bool tls : {false, true}) {
        Pop3Script script("plain", tls);
        ASSERT_TRUE(script.ready()) << script.startError();
        PopCache cache;
        point(cache, script, tls);
        DataBuffer mime;
        ASSERT_TRUE(cache.fetchMime(2, nullptr, log, mime)) << logText(log);
        // In both texts one CR LF ends the body line. After it three more follow over TLS and one
        // over TCP.
        EXPECT_EQ(str(mime), tls ? "From: b@example.test\r\nSubject: second\r\n\r\nbody\r\n\r\n\r\n\r\n"
                                 : "From: b@example.test\r\nSubject: second\r\n\r\nbody\r\n\r\n")
            << tls;
    }
}

// With such a server the same message has a different UIDL text on each transport:
// "uid-first,S=72" over TCP and "uid-first" over TLS. A UIDL saved from one therefore does not
// equal the one listed over the other.
TEST_F(PopCacheScript, SizeSuffixOfUidlsIsCutOverTlsOnly) {
    for (bool tls : {false, true}) {
        Pop3Script script("size-uidl", tls);
        ASSERT_TRUE(script.ready()) << script.startError();
        PopCache cache;
        point(cache, script, tls);
        ExtPtrArray uidls;
        ASSERT_TRUE(cache.listUidls(uidls, log)) << logText(log);
        ASSERT_EQ(uidls.getSize(), 3);
        EXPECT_EQ(str(*uidls.elementAtT<StringBuffer>(0)), tls ? "uid-first" : "uid-first,S=72");
        uidls.removeAllObjects();
    }
}

// A server that keeps sending would hold a client that waits for the end of an answer, and make it
// store ever more data. The four cases pair an endless status line and endless message data with
// both transports. Each pair fails with its own log text, which shows where the read gave up.
TEST_F(PopCacheScript, EndlessAnswersFailAtTheCaps) {
    struct Case {
        const char *mode;
        bool tls;
        const char *text;
    };
    for (const Case &c : {Case{"endless-line", false, "Failed to get command response on socket"},
                          Case{"endless-line", true, "No command response was returned"},
                          Case{"endless-data", false, "Failed to fetch message data."},
                          Case{"endless-data", true, "Failed to get RETR response 2 (SSL)"}}) {
        Pop3Script script(c.mode, c.tls);
        ASSERT_TRUE(script.ready()) << script.startError();
        PopCache cache;
        point(cache, script, c.tls);
        // 1 << 20 is 1048576 bytes, a cap low enough for the endless data to reach it quickly.
        cache.setMaxDataBytes(1 << 20);
        Logger caseLog;
        if (std::string(c.mode) == "endless-line") {
            // Starting at 7 shows that a failed status call sets both values to zero instead of
            // leaving them alone.
            int32_t count = 7;
            int32_t size = 7;
            EXPECT_FALSE(cache.getStatus(count, size, caseLog)) << c.mode;
            EXPECT_EQ(count, 0);
            EXPECT_EQ(size, 0);
        } else {
            EXPECT_EQ(cache.fetchEmail(1, nullptr, false, nullptr, false, caseLog, false), nullptr);
        }
        EXPECT_NE(logText(caseLog).find(c.text), std::string::npos)
            << c.mode << " " << c.tls << ": " << logText(caseLog);
        // The rest of the answer is still arriving, and a later command would take it for its own
        // reply, so the connection has to be given up.
        EXPECT_FALSE(cache.isConnected()) << c.mode;
    }
}

// Goes straight to the connection object, below PopCache, to see how many listing lines were taken
// before the failure.
TEST_F(PopCacheScript, EndlessListingFailsAtTheLineCap) {
    Pop3Script script("endless-listing");
    ASSERT_TRUE(script.ready()) << script.startError();
    std::unique_ptr<PopConnImpl> conn(PopConn::connectPop3(
        "127.0.0.1", test::kTestUser, test::kTestPassword, false, script.port(), 30, 5, log));
    ASSERT_TRUE(conn) << logText(log);
    ExtIntArray numbers;
    std::vector<int64_t> sizes;
    EXPECT_FALSE(conn->getSizes(log, numbers, sizes));
    // Lines up to the limit are stored and the one beyond it fails the call, so the output is
    // filled although the result is false.
    EXPECT_EQ(sizes.size(), Pop3Reader::kMaxListingLines);
    // The cause is logged before the general failure.
    EXPECT_TRUE(test::appearsInOrder(logText(log), {"The server's listing has more lines than the limit",
                                                    "Failed to get LIST response"}));
    EXPECT_FALSE(conn->isConnected());
}

TEST_F(PopCacheScript, AnAbortStopsATlsFetch) {
    Pop3Script script("endless-data", true);
    ASSERT_TRUE(script.ready()) << script.startError();
    PopCache cache;
    point(cache, script, true);
    // The login is done first and without the monitor, so the abort meets the fetch and not the
    // connection.
    ASSERT_TRUE(cache.ensureConnected(log, false)) << logText(log);
    // Declared before the monitor that points to it, so it is destroyed after it.
    AbortAlways sink;
    ProgressMonitor monitor(&sink, 1000);
    EXPECT_EQ(cache.fetchEmail(1, nullptr, false, &monitor, false, log, false), nullptr);
    // The data cap would also end this fetch with null; the log text tells the abort from the cap.
    EXPECT_NE(logText(log).find("POP3 fetch aborted by application...."), std::string::npos)
        << logText(log);
}

TEST_F(PopCacheScript, RefusedDeleteIsAFailureWithoutRetry) {
    Pop3Script script("dele-err");
    ASSERT_TRUE(script.ready()) << script.startError();
    PopCache cache;
    point(cache, script, false);
    ExtPtrArray uidls;
    // The listing is here to open the session, since deleteByNumber does not connect by itself.
    ASSERT_TRUE(cache.listUidls(uidls, log)) << logText(log);
    uidls.removeAllObjects();
    EXPECT_FALSE(cache.deleteByNumber(1, nullptr, log));
    // A refusal is a complete answer, so client and server are still in step and the session can
    // go on.
    EXPECT_TRUE(cache.isConnected());
    EXPECT_TRUE(test::appearsInOrder(logText(log), {"-ERR not today", "DELE_response"}));
    cache.disconnect();
    // Exactly one DELE, and no second connection below, so the refusal was neither repeated nor
    // tried again on a new session.
    EXPECT_EQ(countOf(script.recorded(1), "DELE 1\r\n"), 1u);
    EXPECT_FALSE(script.connected(2));
}

// Message numbers hold for one POP3 session. If a delete opened a new session by itself, number 1
// could mean another message, so it fails instead. No script is needed, as the address is not
// contacted.
TEST_F(PopCacheScript, DeleteBeforeAnyConnectionFails) {
    PopCache cache;
    cache.setServer(false, "127.0.0.1", "u", "p", false, 1, 1, 1);
    EXPECT_FALSE(cache.deleteByNumber(1, nullptr, log));
    EXPECT_NE(logText(log).find("Cannot delete from POP3 server because connection has been lost."),
              std::string::npos);
}

// A connection lost in the middle of a message gives null rather than a shortened e-mail. The
// driver marks itself as disconnected, and the next status call logs in again without any help
// from the caller.
TEST_F(PopCacheScript, ADropMidRetrFailsAndTheNextCallReconnects) {
    Pop3Script script("drop-retr");
    ASSERT_TRUE(script.ready()) << script.startError();
    PopCache cache;
    point(cache, script, false);
    EXPECT_EQ(cache.fetchEmail(3, nullptr, false, nullptr, false, log, false), nullptr);
    EXPECT_FALSE(cache.isConnected());
    int32_t count = 0;
    int32_t size = 0;
    EXPECT_TRUE(cache.getStatus(count, size, log)) << logText(log);
    EXPECT_EQ(count, 3);
    // The second connection proves that the status came from a new login.
    EXPECT_TRUE(script.connected(2));
}

TEST_F(PopCacheScript, TheEmptyMessageEndsAtOnce) {
    Pop3Script script("empty-message");
    ASSERT_TRUE(script.ready()) << script.startError();
    PopCache cache;
    point(cache, script, false);
    DataBuffer mime;
    // An empty message is a success with no bytes, so a caller has to judge by the return value
    // and not by the size.
    EXPECT_TRUE(cache.fetchMime(1, nullptr, log, mime)) << logText(log);
    EXPECT_EQ(mime.getSize(), 0u);
    // The session goes on: the next answer is read from where the empty one ended.
    EXPECT_TRUE(cache.fetchMime(2, nullptr, log, mime)) << logText(log);
    EXPECT_NE(str(mime).find("Subject: second"), std::string::npos);
}

// Commands are lines, so a user name with CR LF in it would end the login command early and turn
// the rest, here "DELE 1", into a command of its own. The name is refused before a connection is
// opened.
TEST_F(PopCacheScript, LineBreaksInTheUserNameSendNothing) {
    Pop3Script script("plain");
    ASSERT_TRUE(script.ready()) << script.startError();
    PopCache cache;
    point(cache, script, false, "vtuser\r\nDELE 1");
    EXPECT_FALSE(cache.ensureConnected(log, false));
    EXPECT_FALSE(script.connected(1));
    EXPECT_NE(logText(log).find("holds CR or LF"), std::string::npos);
    // The log names the problem but repeats neither the password nor the part of the name after
    // the line break.
    EXPECT_EQ(logText(log).find(test::kTestPassword), std::string::npos);
    EXPECT_EQ(logText(log).find("DELE 1"), std::string::npos);
}

// Header fetches are cached by message and by number of body lines. A text fetched with one line
// cannot serve a request for five, so a different count has to go to the server again.
TEST_F(PopCacheScript, HeadersAreCachedPerLineCount) {
    Pop3Script script("plain");
    ASSERT_TRUE(script.ready()) << script.startError();
    PopCache cache;
    point(cache, script, false);
    ExtPtrArray uidls;
    ASSERT_TRUE(cache.listUidls(uidls, log));
    uidls.removeAllObjects();
    ASSERT_TRUE(cache.mergeSizes(log));
    // The second call of each pair must be answered from the cache, so four calls lead to two TOP
    // commands.
    for (int32_t lines : {1, 1, 5, 5}) {
        // The caller owns and frees the result of every call, so a cached header cannot be handed
        // out as the same object twice.
        std::unique_ptr<Email2> header(cache.fetchHeader(3, lines, nullptr, log));
        ASSERT_TRUE(header) << logText(log);
        StringBuffer value;
        header->getHeaderField("VTZ-HeaderOnly", value);
        EXPECT_STREQ(value.getString(), "true");
        // The buffer is used for two fields, so the first value is cleared before the second is
        // read.
        value.clear();
        header->getXUidl(value);
        EXPECT_EQ(str(value), "uid-" + std::string(90, '7'));
    }
    cache.disconnect();
    const std::string sent = script.recorded(1);
    // The line end in the pattern keeps "TOP 3 1" from also matching a longer count such as "TOP 3
    // 10".
    EXPECT_EQ(countOf(sent, "TOP 3 1\r\n"), 1u);
    EXPECT_EQ(countOf(sent, "TOP 3 5\r\n"), 1u);
}

// The log shows what the server sent, before the dot-stuffing is undone: the line "." appears as
// "..", "..two dots" as "...two dots", and the lone dot that ends the answer is kept too. The
// e-mail built from the same answer is still parsed as usual.
TEST_F(PopCacheScript, ReceivedMailLogKeepsTheWireText) {
    Pop3Script script("plain");
    ASSERT_TRUE(script.ready()) << script.startError();
    test::TempDir dir;
    const std::string path = dir.file("received.log");
    PopCache cache;
    point(cache, script, false);
    std::unique_ptr<Email2> email(cache.fetchEmail(1, path.c_str(), false, nullptr, false, log, true));
    ASSERT_TRUE(email) << logText(log);
    EXPECT_EQ(test::readFileBytes(path),
              "--BEGIN RECEIVED VANTREL EMAIL--\n"
              "From: a@example.test\r\nSubject: first\r\n\r\nline one\r\n..\r\n...two dots\r\n"
              "..lead\r\n.\r\n\n--END RECEIVED VANTREL EMAIL--\n");
    // The keyword struct is needed here because the function stat hides the type of the same name.
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask leaves the permission bits. 0600 gives read and write to the owner and nothing to
    // others, as the file holds private mail.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    StringBuffer subject;
    email->getSubject(subject);
    EXPECT_STREQ(subject.getString(), "first");
}

TEST_F(PopCacheScript, NtlmTakesAContinuationAsTheGoAhead) {
    Pop3Script script("ntlm");
    ASSERT_TRUE(script.ready()) << script.startError();
    std::unique_ptr<PopConnImpl> good(PopConn::connectPop3(
        "127.0.0.1", test::kTestUser, test::kTestPassword, true, script.port(), 10, 5, log));
    EXPECT_TRUE(good) << logText(log);
    // Ends the first session before its commands are read and before the second login begins.
    good.reset();
    // rfind with position 0 tests for a prefix, so AUTH NTLM has to be the very first command,
    // with no USER before it.
    EXPECT_EQ(script.recorded(1).rfind("AUTH NTLM\r\n", 0), 0u) << script.recorded(1);

    Logger wrong;
    std::unique_ptr<PopConnImpl> bad(PopConn::connectPop3(
        "127.0.0.1", test::kTestUser, "not-the-password", true, script.port(), 10, 5, wrong));
    EXPECT_FALSE(bad);
    // The order runs from the login step, through the server's own reply, to the summary for the
    // caller.
    EXPECT_TRUE(test::appearsInOrder(logText(wrong),
                                     {"POP3 SPA login failed!", "serverResponse",
                                      "NTLM authentication failed",
                                      "Secure Password Authentication login to POP3 server failed."}))
        << logText(wrong);
    // A failed login must not leave the password in the log.
    EXPECT_EQ(logText(wrong).find("not-the-password"), std::string::npos);
}

// The index from UIDL to message number may be out of date, so an unknown UIDL is worth one fresh
// listing. Repeating that for each further unknown would cost a full listing every time.
TEST_F(PopCacheScript, UnknownUidlsRebuildTheIndexOnce) {
    Pop3Script script("plain");
    ASSERT_TRUE(script.ready()) << script.startError();
    PopCache cache;
    point(cache, script, false);
    ExtPtrArray uidls;
    // The unknown ones stand between two known ones, so the second delete shows that they do not
    // end the walk.
    for (const char *uidl : {"uid-first", "unknown-1", "unknown-2", "uid-second"})
        uidls.append(new StringBuffer(uidl));
    // The result is true although two UIDLs were not found; fetchMultipleMime of the mail manager
    // returns false in that situation.
    EXPECT_TRUE(cache.deleteUidls(uidls, nullptr, true, log)) << logText(log);
    uidls.removeAllObjects();
    const std::string sent = script.recorded(1);
    // The rebuild at the start and one for the first unknown UIDL.
    EXPECT_EQ(countOf(sent, "UIDL\r\n"), 2u) << sent;
    // QUIT has to come after the deletes, because a POP3 server removes the marked messages when
    // the session ends with it.
    EXPECT_TRUE(test::appearsInOrder(sent, {"DELE 1\r\n", "DELE 2\r\n", "QUIT\r\n"})) << sent;
    EXPECT_EQ(countOf(sent, "DELE "), 2u);
    // "unknown-1" fails, causes the new listing and fails again. "unknown-2" then fails against
    // the index just rebuilt, and the two UIDL commands counted above show that it asks for no
    // further listing.
    EXPECT_TRUE(test::appearsInOrder(logText(log), {"unknown-1", "Failed to find via UIDL",
                                                    "Failed to find UIDL after getAllUidls",
                                                    "unknown-2", "Failed to find via UIDL"}));
}

TEST_F(PopCacheScript, ChecksAndSettings) {
    for (bool tls : {false, true}) {
        Pop3Script script("plain", tls);
        ASSERT_TRUE(script.ready()) << script.startError();
        // A check reads the greeting and leaves without a command.
        Logger checkLog;
        EXPECT_TRUE(tls ? PopConn::checkPop3Tls("localhost", script.port(), 5, 0, checkLog)
                        : PopConn::checkPop3("127.0.0.1", script.port(), 5, checkLog))
            << logText(checkLog);
        EXPECT_TRUE(script.connected(1));
        // The two checks leave differently: over TLS a QUIT is sent, over TCP the connection
        // closes with nothing written.
        EXPECT_EQ(script.recorded(1), tls ? "QUIT\r\n" : "");

        PopCache cache;
        // The check used connection 1, so the driver's session is connection 2, and the test for
        // connection 3 below shows that none of the setting changes logged in again.
        point(cache, script, tls);
        ASSERT_TRUE(cache.ensureConnected(log, false)) << logText(log);
        // The same settings, or another read limit, keep the connection; another port drops it.
        cache.setServer(tls, tls ? "localhost" : "127.0.0.1", test::kTestUser,
                        test::kTestPassword, false, script.port(), 10, 5);
        EXPECT_TRUE(cache.isConnected());
        // The read limit goes from 10 to 99. It concerns how later reads wait, not which server or
        // user the session belongs to.
        cache.setServer(tls, tls ? "localhost" : "127.0.0.1", test::kTestUser,
                        test::kTestPassword, false, script.port(), 99, 5);
        EXPECT_TRUE(cache.isConnected());
        cache.setServer(tls, tls ? "localhost" : "127.0.0.1", test::kTestUser,
                        test::kTestPassword, false, script.port() + 1, 99, 5);
        // The drop happens inside setServer, before any further operation, so no command can go to
        // the old server under the new settings.
        EXPECT_FALSE(cache.isConnected());
        EXPECT_FALSE(script.connected(3));
    }
    Logger empty;
    // An empty user name is refused with its own message.
    EXPECT_EQ(PopConn::connectPop3("127.0.0.1", "", "p", false, 1, 1, 1, empty), nullptr);
    EXPECT_NE(logText(empty).find("User name is missing for POP connection"), std::string::npos);
}
