// The POP3 commands and reply reading over a scripted transport: transcripts cut into
// segments of every size, the per-transport rules, the caps and the refusals.
#include "mail/pop3/PopSession.h"

#include "net/LineChannel.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtIntArray.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/Logger.h"
#include "tests/mail/pop3/ScriptedPopSession.h"
#include "tests/support/LogText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace vantrel;
using test::logText;

namespace {

using ScriptedSession = test::ScriptedPopSession;

// Copies by the stored length instead of stopping at a terminator, so a NUL inside a reply would
// show up in a comparison rather than shorten the text.
std::string str(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// What one run of every listing and fetch command gave, as text.
std::string runAll(ScriptedSession &s, Logger &log) {
    // The order of the commands below must match kTranscript: STAT, LIST, UIDL, TOP, RETR. The
    // scripted server does not look at what is sent, so a swapped pair would read each other's
    // replies.
    std::string out;
    int32_t count = 0;
    int32_t size = 0;
    out += s.getStat(count, size, log) ? "stat " + std::to_string(count) + " " +
                                              std::to_string(size) + "\n"
                                        : "stat failed\n";
    ExtIntArray numbers;
    std::vector<int64_t> sizes;
    // A failed listing adds no text, where the other commands add a "failed" line. The comparison
    // still notices it, because the "list" or "uidl" lines are missing.
    if (s.getSizes(log, numbers, sizes)) {
        for (size_t i = 0; i < sizes.size(); ++i)
            out += "list " + std::to_string(numbers.elementAt(static_cast<int>(i))) + " " +
                   std::to_string(sizes[i]) + "\n";
    }
    ExtIntArray uidlNumbers;
    ExtPtrArray uidls;
    if (s.getUidls(log, uidlNumbers, uidls)) {
        for (int i = 0; i < uidls.getSize(); ++i)
            out += "uidl " + std::to_string(uidlNumbers.elementAt(i)) + " " +
                   str(*uidls.elementAtT<StringBuffer>(i)) + "\n";
    }
    // The elements are read as StringBuffer pointers, so the array is emptied once their text has
    // been copied into the result.
    uidls.removeAllObjects();
    StringBuffer text;
    out += s.fetchTop(1, 1, log, text, nullptr) ? "top[" + str(text) + "]\n" : "top failed\n";
    // The buffer still holds the TOP answer here. The expected text has just the message between
    // "retr[" and "]", so a fetch must replace what the buffer held and not append to it.
    out += s.fetchRetr(text, 1, log, nullptr) ? "retr[" + str(text) + "]\n" : "retr failed\n";
    return out;
}

// Five replies back to back, one for each command of runAll. The RETR message has a stuffed line
// ("..dot"), a line that is a stuffed lone period ("..") and blank lines before the end line,
// which are the places where a cut between two receives can mislead a search for the end.
const char kTranscript[] =
    "+OK 2 321\r\n"
    "+OK 2 messages\r\n1 120\r\n2 201\r\n.\r\n"
    "+OK\r\n1 uid-a\r\n2 uid-b,S=201\r\n.\r\n"
    "+OK top follows\r\nSubject: s\r\n\r\nfirst\r\n.\r\n"
    "+OK 120 octets\r\nSubject: s\r\n\r\n..dot\r\n..\r\nx\r\n\r\n\r\n.\r\n";

} // namespace

// Takes the result of one big receive as the reference and repeats the run with small segments.
// With one byte per receive, CR and LF arrive apart, as do the bytes of the closing "." line, so a
// reader that looks for its marks inside a single receive fails here.
TEST(PopSession, AnyCutOfTheRepliesGivesTheSameResults) {
    for (bool tls : {false, true}) {
        Logger wholeLog;
        // The sizeof counts the terminating NUL too, so the segment is one byte longer than the
        // text and the first receive delivers the whole script.
        ScriptedSession whole(tls, kTranscript, sizeof kTranscript);
        const std::string expected = runAll(whole, wholeLog);
        // left() adds the bytes not yet scripted out and those still buffered in the channel. Zero
        // means that the last fetch consumed its end line and nothing was left over.
        EXPECT_EQ(whole.left(), 0u);
        for (size_t segment : {1, 2, 3, 5, 7, 64}) {
            Logger log;
            ScriptedSession s(tls, kTranscript, segment);
            EXPECT_EQ(runAll(s, log), expected) << "tls " << tls << ", segment " << segment;
        }
        // Over TLS a ",S=" suffix is cut from the UIDL; over TCP it stays. Over TCP the three
        // trailing blank lines of the message become one; over TLS they stay as sent.
        const std::string common =
            "stat 2 321\nlist 1 120\nlist 2 201\nuidl 1 uid-a\n";
        // The fetched text keeps its doubled periods and the final "." line on both transports.
        // Removing them is a separate step, Pop3Reader::unstuff.
        EXPECT_EQ(expected,
                  common + (tls ? "uidl 2 uid-b\n" : "uidl 2 uid-b,S=201\n") +
                      "top[Subject: s\r\n\r\nfirst\r\n.\r\n]\n" +
                      (tls ? "retr[Subject: s\r\n\r\n..dot\r\n..\r\nx\r\n\r\n\r\n.\r\n]\n"
                           : "retr[Subject: s\r\n\r\n..dot\r\n..\r\nx\r\n.\r\n]\n"))
            << "tls " << tls;
    }
}

// Compares the outcome and the exact bytes sent for a scripted set of replies. Rows that expect
// nothing to be sent still script two +OK replies, so that a failure there must come from a check
// made before sending and not from a server that stays silent.
TEST(PopSession, CommandsSendTheirLines) {
    struct Case {
        const char *name;
        const char *server;
        std::function<bool(ScriptedSession &, Logger &)> run;
        bool result;
        const char *sent;
    };
    // Declared before the table because the TOP rows capture it by reference and run later, in the
    // loop.
    StringBuffer out;
    // The TOP rows pin the range of the line count: 0 is raised to 1 and 20000 is lowered to
    // 10000, while the message number 3 goes out unchanged.
    const std::vector<Case> cases = {
        {"TOP 0 asks for one line", "+OK\r\n.\r\n",
         [&](ScriptedSession &s, Logger &l) { return s.fetchTop(3, 0, l, out, nullptr); }, true,
         "TOP 3 1\r\n"},
        {"TOP 20000 asks for 10000", "+OK\r\n.\r\n",
         [&](ScriptedSession &s, Logger &l) { return s.fetchTop(3, 20000, l, out, nullptr); },
         true, "TOP 3 10000\r\n"},
        {"an empty password sends PASS alone", "+OK\r\n+OK\r\n",
         [](ScriptedSession &s, Logger &l) { return s.loginUserPass("u", "", l); }, true,
         "USER u\r\nPASS\r\n"},
        {"a refused user sends no password", "-ERR who\r\n",
         [](ScriptedSession &s, Logger &l) { return s.loginUserPass("u", "secret-pw", l); },
         false, "USER u\r\n"},
        {"CR LF in the user name sends nothing", "+OK\r\n+OK\r\n",
         [](ScriptedSession &s, Logger &l) {
             // Sent as it stands, this name would reach the server as two lines, "USER u" and
             // "DELE 1". The whole login is dropped instead of sending a shortened name.
             return s.loginUserPass("u\r\nDELE 1", "secret-pw", l);
         },
         false, ""},
        {"LF in the password sends nothing", "+OK\r\n+OK\r\n",
         [](ScriptedSession &s, Logger &l) { return s.loginUserPass("u", "secret\npw", l); },
         false, ""},
        {"a password over 1000 characters sends nothing", "+OK\r\n+OK\r\n",
         [](ScriptedSession &s, Logger &l) {
             // 1001 characters is one more than the limit in the row's title. The temporary string
             // lives until the end of the full expression, so its pointer is valid throughout the
             // call.
             return s.loginUserPass("u", std::string(1001, 'p').c_str(), l);
         },
         false, ""},
        {"DELE refused is a failure", "-ERR no\r\n",
         [](ScriptedSession &s, Logger &l) { return s.deleteMessage(2, l); }, false,
         "DELE 2\r\n"},
        {"DELE unanswered is a failure", "",
         [](ScriptedSession &s, Logger &l) { return s.deleteMessage(2, l); }, false,
         "DELE 2\r\n"},
        {"a number deleted in the session is not sent again", "+OK\r\n",
         [](ScriptedSession &s, Logger &l) { return s.deleteMessage(2, l) && s.deleteMessage(2, l); },
         true, "DELE 2\r\n"},
        {"RSET lets a number be deleted again", "+OK\r\n+OK\r\n+OK\r\n",
         [](ScriptedSession &s, Logger &l) {
             // The second delete of number 2 reaches the server because RSET made the session
             // forget the first. In the row before, without RSET, the second call succeeds and
             // sends nothing.
             return s.deleteMessage(2, l) && s.sendRset(l) && s.deleteMessage(2, l);
         },
         true, "DELE 2\r\nRSET\r\nDELE 2\r\n"},
        {"STAT with one number fails", "+OK 3\r\n",
         [](ScriptedSession &s, Logger &l) {
             // The reply "+OK 3" is positive but carries the count alone, and a missing size must
             // fail the call rather than leave a zero that looks like an answer.
             int32_t c = 0, z = 0;
             return s.getStat(c, z, l);
         },
         false, "STAT\r\n"},
        {"+ok in lower case is positive", "+ok 1 2\r\n",
         [](ScriptedSession &s, Logger &l) {
             // Checks the parsed numbers as well as the result, so the lower-case status must not
             // disturb the reading of what follows it.
             int32_t c = 0, z = 0;
             return s.getStat(c, z, l) && c == 1 && z == 2;
         },
         true, "STAT\r\n"},
        {"+OKAY and +oK are positive: three characters count", "+OKAY\r\n+oK\r\n",
         [](ScriptedSession &s, Logger &l) { return s.loginUserPass("u", "p", l); }, true,
         "USER u\r\nPASS p\r\n"},
        {"STAT sizes over 32 bits are clamped", "+OK 5 9999999999999\r\n+OK 5 9999999999999\r\n",
         [](ScriptedSession &s, Logger &l) {
             // 9999999999999 is above INT32_MAX (2147483647), so the 32-bit call reports INT32_MAX
             // and the 64-bit call the full value. Both ask the server, which is why the reply is
             // scripted twice and STAT is sent twice.
             int32_t c = 0, z = 0;
             int64_t c64 = 0, z64 = 0;
             return s.getStat(c, z, l) && z == INT32_MAX && s.getStat64(c64, z64, l) &&
                    z64 == 9999999999999;
         },
         true, "STAT\r\nSTAT\r\n"},
    };
    for (const auto &c : cases) {
        Logger log;
        // Three bytes per receive splits even the shortest reply: "+OK\r\n" arrives as "+OK" and
        // then CR LF.
        ScriptedSession s(false, c.server, 3);
        EXPECT_EQ(c.run(s, log), c.result) << c.name;
        EXPECT_EQ(s.sent(), c.sent) << c.name;
        const std::string logged = logText(log);
        // Both scripted passwords, "secret-pw" and "secret\npw", contain this word, so one search
        // covers them. The next check does the same for the command hidden in the user name; the
        // rows that really delete use number 2 and cannot match it.
        EXPECT_EQ(logged.find("secret"), std::string::npos) << c.name << ": " << logged;
        EXPECT_EQ(logged.find("DELE 1"), std::string::npos) << c.name << ": " << logged;
    }
}

// Separates two kinds of failure. A -ERR is a complete answer and the session can go on, while a
// stream that ends before the answer leaves nothing to go on with, so closeTransport is called and
// isConnected turns false.
TEST(PopSession, RefusalsKeepTheConnectionLossesCloseIt) {
    Logger log;
    // Both replies fit into one receive of 100 bytes, so the second waits in the channel's buffer
    // while the first is judged. getStat below succeeds only if the refused delete left it there.
    ScriptedSession refused(false, "-ERR no\r\n+OK 1 1\r\n", 100);
    EXPECT_FALSE(refused.deleteMessage(1, log));
    EXPECT_TRUE(refused.isConnected());
    EXPECT_TRUE(test::appearsInOrder(logText(log), {"-ERR no", "DELE_response"}));
    int32_t c = 0, z = 0;
    EXPECT_TRUE(refused.getStat(c, z, log));

    Logger lostLog;
    // With an empty script the first receive already returns false, which stands for a connection
    // that was lost after the command went out.
    ScriptedSession lost(false, "", 100);
    EXPECT_FALSE(lost.deleteMessage(1, lostLog));
    EXPECT_FALSE(lost.isConnected());
    EXPECT_NE(logText(lostLog).find("Failed to get command response on socket"), std::string::npos);

    Logger tlsLog;
    // The same refusal is logged in other words over TLS: "PopResponse" here, "DELE_response" over
    // TCP.
    ScriptedSession tls(true, "-ERR no\r\n", 100);
    EXPECT_FALSE(tls.deleteMessage(1, tlsLog));
    EXPECT_TRUE(test::appearsInOrder(logText(tlsLog), {"Failed to delete email", "PopResponse"}));
}

// Each row goes past a limit or runs out of input before the end line. The connection must be
// closed too, since the unread rest of the answer would otherwise be taken for the reply to the
// next command.
TEST(PopSession, CapsEndEndlessAnswers) {
    struct Case {
        const char *name;
        std::string server;
        std::function<bool(ScriptedSession &, Logger &)> run;
        const char *text;
    };
    StringBuffer out;
    // Ten bytes over the line limit before any prefix is added. It is derived from the constant,
    // so the rows stay over the limit if the limit changes.
    const std::string longLine(Pop3Reader::kMaxLineBytes + 10, 'x');
    const std::vector<Case> cases = {
        {"a reply line over 64 KiB", "+OK " + longLine + "\r\n",
         [](ScriptedSession &s, Logger &l) {
             int32_t c = 0, z = 0;
             return s.getStat(c, z, l);
         },
         "Failed to get command response on socket"},
        {"a listing line over 64 KiB", "+OK\r\n1 " + longLine + "\r\n.\r\n",
         [](ScriptedSession &s, Logger &l) {
             ExtIntArray n;
             ExtPtrArray u;
             // The result is kept first so that the array can be emptied before it goes out of
             // scope.
             const bool ok = s.getUidls(l, n, u);
             u.removeAllObjects();
             return ok;
         },
         "Cannot get UIDLs, failed to get UIDL response"},
        {"message data over the limit", "+OK\r\n" + std::string(3000, 'd') + "\r\n.\r\n",
         [&](ScriptedSession &s, Logger &l) {
             // A limit of 2000 lets 3000 bytes of data exceed it. The whole answer arrives in one
             // 4096-byte receive, so the limit must hold for bytes that are already buffered, not
             // just stop further receives.
             s.setMaxDataBytes(2000);
             return s.fetchRetr(out, 1, l, nullptr);
         },
         "Failed to fetch message data."},
        {"message data that never ends", "+OK\r\nline\r\nline\r\n",
         [&](ScriptedSession &s, Logger &l) { return s.fetchRetr(out, 1, l, nullptr); },
         "Failed to fetch message data."},
    };
    for (const auto &c : cases) {
        Logger log;
        ScriptedSession s(false, c.server, 4096);
        EXPECT_FALSE(c.run(s, log)) << c.name;
        EXPECT_FALSE(s.isConnected()) << c.name;
        EXPECT_NE(logText(log).find(c.text), std::string::npos) << c.name << ": " << logText(log);
    }
    // Long lines inside message data are not capped one by one.
    Logger log;
    ScriptedSession s(false, "+OK\r\n" + longLine + longLine + "\r\n.\r\n", 4096);
    EXPECT_TRUE(s.fetchRetr(out, 1, log, nullptr)) << logText(log);
    // The 5 extra bytes are the CR LF that ends the long line and the ".\r\n" after it, which
    // stays in the fetched text.
    EXPECT_EQ(out.getSize(), static_cast<int>(2 * longLine.size() + 5));
}

TEST(PopSession, ListingLineCountIsCapped) {
    // The listing never ends; the reader stops after kMaxListingLines lines.
    Logger log;
    // 20000 lines of 5 bytes make 100000 bytes per receive, so the line limit is reached in few
    // calls.
    std::string block;
    for (int i = 0; i < 20000; ++i)
        block += "1 a\r\n";
    bool first = true;
    LineChannel channel;
    // Always returns true and so never reports an end of input; the reader's own line count has to
    // stop the loop. The status line comes in a receive of its own, and after that the same block
    // is repeated for ever.
    channel.readFrom([&](DataBuffer &out, LogBase &) {
        if (first) {
            out.append("+OK\r\n", 5);
            first = false;
        } else {
            out.append(block.data(), static_cast<uint32_t>(block.size()));
        }
        return true;
    });
    Pop3Reader reader(channel);
    StringBuffer reply;
    ASSERT_TRUE(reader.readReply(reply, log, nullptr));
    uint64_t lines = 0;
    // The callback sees exactly kMaxListingLines lines: the line that goes over the limit fails
    // the listing and is not handed out.
    EXPECT_FALSE(reader.readListing([&](const char *, uint32_t) { ++lines; }, log, nullptr));
    EXPECT_EQ(lines, Pop3Reader::kMaxListingLines);
    EXPECT_NE(logText(log).find("more lines than the limit"), std::string::npos);
}

TEST(PopSession, TheDotLineAloneIsAnEmptyMessage) {
    // Nothing follows the "." line: the read may not wait for more.
    for (bool tls : {false, true}) {
        Logger log;
        // One byte per receive, and the script is exhausted right after the final LF. One more
        // receive would return false and fail the fetch.
        ScriptedSession s(tls, "+OK 0 octets\r\n.\r\n", 1);
        StringBuffer out;
        ASSERT_TRUE(s.fetchRetr(out, 1, log, nullptr)) << logText(log);
        EXPECT_EQ(str(out), ".\r\n");
        DataBuffer message;
        // The fetched text is still the end line itself; unstuffing it gives a message of zero
        // bytes and counts as success.
        ASSERT_TRUE(Pop3Reader::unstuff(out.getString(), static_cast<uint32_t>(out.getSize()),
                                        message));
        EXPECT_EQ(message.getSize(), 0u);
    }
}

TEST(Pop3Reader, LineParsers) {
    struct Uidl {
        std::string line;
        bool cut;
        bool ok;
        int32_t number;
        std::string uidl;
    };
    const std::string longUidl(200, 'u');
    // With the cut on, "3 abc,W=5,S=100" gives "abc" while "4 a,b" stays whole, so a comma alone
    // does not start a suffix. A number without a UIDL is refused, and so is 99999999999, which
    // does not fit into 32 bits.
    const std::vector<Uidl> uidls = {
        {"1 abc", false, true, 1, "abc"},
        {"12   abc  ", false, true, 12, "abc"},
        {"3 abc,S=100", false, true, 3, "abc,S=100"},
        {"3 abc,S=100", true, true, 3, "abc"},
        {"3 abc,W=5,S=100", true, true, 3, "abc"},
        {"4 a,b", true, true, 4, "a,b"},
        {"5 " + longUidl, false, true, 5, longUidl},
        {"x abc", false, false, 0, ""},
        {"7", false, false, 0, ""},
        {"7 ", false, false, 0, ""},
        {"99999999999 abc", false, false, 0, ""},
    };
    for (const auto &c : uidls) {
        int32_t number = 0;
        StringBuffer uidl;
        EXPECT_EQ(Pop3Reader::parseUidlLine(c.line.c_str(), c.cut, number, uidl), c.ok) << c.line;
        // For a refused line the outputs are not compared, so callers should not rely on what they
        // hold then.
        if (c.ok) {
            EXPECT_EQ(number, c.number) << c.line;
            EXPECT_EQ(str(uidl), c.uidl) << c.line;
        }
    }
    int32_t number = 0;
    int64_t size = 0;
    // 6000000000 does not fit into 32 bits, which is why the size is an int64_t although the
    // message number is not.
    EXPECT_TRUE(Pop3Reader::parseSizeLine("2 6000000000", number, size));
    EXPECT_EQ(size, 6000000000);
    EXPECT_FALSE(Pop3Reader::parseSizeLine("2", number, size));
    EXPECT_FALSE(Pop3Reader::parseSizeLine("2x 5", number, size));

    // A plus sign counts when it stands alone or is followed by a blank or a line end. "+OK" also
    // begins with a plus but is a final status, so it must not be taken for a request to go on.
    for (const char *yes : {"+", "+ ", "+ abc", "+\r\n"})
        EXPECT_TRUE(Pop3Reader::isContinuation(yes)) << yes;
    for (const char *no : {"+OK", "-ERR", "", "+x"})
        EXPECT_FALSE(Pop3Reader::isContinuation(no)) << no;
}

TEST(Pop3Reader, TrailingBlankLinesAndUnstuffing) {
    // At most two blank lines are dropped: three before the end line leave one, two or one leave
    // none. The CR LF that ends the text line and the end line itself stay.
    const struct {
        const char *in;
        const char *trimmed;
    } trims[] = {
        {"a\r\n\r\n\r\n\r\n.\r\n", "a\r\n\r\n.\r\n"},
        {"a\r\n\r\n\r\n.\r\n", "a\r\n.\r\n"},
        {"a\r\n\r\n.\r\n", "a\r\n.\r\n"},
        {"a\r\n.\r\n", "a\r\n.\r\n"},
        {".\r\n", ".\r\n"},
    };
    for (const auto &c : trims) {
        StringBuffer sb(c.in);
        Pop3Reader::dropTrailingBlankLines(sb);
        EXPECT_EQ(str(sb), c.trimmed) << c.in;
    }
    // One period is taken from a line that begins with two, so "..." becomes "..". A single period
    // before other text stays, as in ".x". Output stops at the first lone "." line, so "after" is
    // lost, and text without an end line is accepted as it is.
    const struct {
        const char *in;
        const char *out;
    } stuffs[] = {
        {"..a\r\n.\r\n", ".a\r\n"},
        {"...\r\n..\r\nb.\r\n.\r\nafter\r\n", "..\r\n.\r\nb.\r\n"},
        {".\r\n", ""},
        {"no end\r\n", "no end\r\n"},
        {".x\r\n.\r\n", ".x\r\n"},
    };
    for (const auto &c : stuffs) {
        DataBuffer out;
        ASSERT_TRUE(Pop3Reader::unstuff(c.in, static_cast<uint32_t>(std::strlen(c.in)), out));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData2()), out.getSize()), c.out)
            << c.in;
    }
}
