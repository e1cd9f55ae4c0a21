/*
 * Drives the Imap client against a fake server that records the bytes it receives and answers
 * through a handler supplied by the test. A handler gets a command with its tag but without the
 * closing CR LF; when it returns an empty string, the server answers with a tagged OK of its own.
 * Tests then compare the recorded bytes, the result set and the log text. A new Imap starts its
 * tags at aaab, so tests that write aaab or aaac into an answer depend on how many commands that
 * connection has already sent.
 */
#include "mail/imap/Imap.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtIntArray.h"
#include "foundation/log/Logger.h"
#include "foundation/text/ContentCoding.h"
#include "mail/imap/ImapResultSet.h"
#include "tests/mail/imap/FakeImapServer.h"
#include "tests/mail/imap/ImapTestText.h"
#include "tests/support/LogText.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace vantrel;
using test::FakeImapServer;
using test::joined;
using test::logText;
using test::str;

namespace {

// The last command line the server received, without its tag and CR LF.
std::string lastCommand(const FakeImapServer &server) {
    // The record holds everything received so far, so the last line has to be cut out of it. An
    // empty record gives an empty string.
    std::string r = server.received();
    if (r.size() < 2)
        return {};
    // The record ends in CR LF at size - 2. Starting the backward search at size - 3 passes over
    // that pair and finds the one that ends the line before. With "aaab A\r\naaac B\r\n" (16
    // bytes) the search starts at 13 and stops at 6, so the line starts at 8.
    size_t start = r.rfind("\r\n", r.size() - 3);
    // With no earlier CR LF the record is a single line and is taken from its first byte.
    std::string line = r.substr(start == std::string::npos ? 0 : start + 2);
    line.resize(line.size() - 2);
    // The tag is four letters and a space, hence 5: "aaac B" gives "B". A line of five characters
    // or fewer is returned whole.
    return line.size() > 5 ? line.substr(5) : line;
}

// Drops the greeting, for tests that don't look at it. Callers put the result in ASSERT_TRUE,
// since nothing after it means anything without a connection.
bool connectTo(Imap &imap, const FakeImapServer &server, Logger &log) {
    StringBuffer greeting;
    return imap.connect("127.0.0.1", server.port(), greeting, log);
}

// Builds both the challenge the fake server sends and the response a test expects. It uses the
// encoder without line breaks because each of these has to fit on one protocol line.
std::string base64(const std::string &bytes) {
    StringBuffer sb;
    ContentCoding().encodeBase64NoCrLf(bytes.data(), static_cast<uint32_t>(bytes.size()), sb);
    return str(sb);
}

} // namespace

// Tags count in base 26 with a as zero, the last letter moving fastest. The counter is raised
// before it is written, so the first tag is aaab and aaaa appears only after the wrap.
TEST(Imap, TagsRunThroughFourLetters) {
    Imap imap;
    StringBuffer tag;
    imap.nextTag(tag);
    EXPECT_EQ(str(tag), "aaab");
    // One tag is already taken, so 24 more make 25, and letter 25 counted from a = 0 is z.
    for (int i = 0; i < 24; ++i)
        imap.nextTag(tag);
    EXPECT_EQ(str(tag), "aaaz");
    // The 26th tag carries into the third letter: aaaz is followed by aaba.
    imap.nextTag(tag);
    EXPECT_EQ(str(tag), "aaba");
    // 26^4 tags in all: the one before aaaa again is zzzz.
    for (int i = 26; i < 26 * 26 * 26 * 26 - 1; ++i)
        imap.nextTag(tag);
    EXPECT_EQ(str(tag), "zzzz");
    // Tag number 456975 was zzzz; the next wraps to aaaa without growing to a fifth letter.
    imap.nextTag(tag);
    EXPECT_EQ(str(tag), "aaaa");
}

TEST(Imap, SettingsBeforeAndAfterConnecting) {
    Imap imap;
    EXPECT_FALSE(imap.getSsl());
    EXPECT_FALSE(imap.isConnected());
    // Both values differ from the 30 and 20 expected after connecting, so the later checks can
    // tell that connect replaced them.
    imap.setReadTimeout(5);
    imap.setConnectTimeout(4);
    EXPECT_EQ(imap.getReadTimeout(), 5);
    EXPECT_EQ(imap.getConnectTimeout(), 4);
    imap.setPeekMode(true);
    EXPECT_TRUE(imap.getPeekMode());
    imap.setPeekMode(false);
    EXPECT_FALSE(imap.getPeekMode());

    // No handler is needed, because this test sends no command that reaches the server.
    FakeImapServer server(nullptr);
    Logger log;
    StringBuffer greeting;
    ASSERT_TRUE(imap.connect("127.0.0.1", server.port(), greeting, log)) << logText(log);
    EXPECT_EQ(str(greeting), "* OK fake IMAP4rev1\r\n");
    EXPECT_TRUE(imap.isConnected());
    // A plain connection reads with 30 s and connects with 20 s, whatever was set.
    EXPECT_EQ(imap.getReadTimeout(), 30);
    EXPECT_EQ(imap.getConnectTimeout(), 20);
    imap.disconnect();
    EXPECT_FALSE(imap.isConnected());
    // A fresh log, so the text looked for below can only come from the SELECT tried after
    // disconnecting.
    Logger after;
    ImapResultSet rs;
    EXPECT_FALSE(imap.selectMailbox("INBOX", rs, after));
    EXPECT_NE(logText(after).find("Failed to send SELECT command"), std::string::npos);
}

// The line each command operation sends, and what it leaves in the last-command field.
TEST(Imap, CommandLines) {
    // The empty answer leaves the reply to the server, whose tagged OK lets each operation return
    // true. Only the sent line matters here.
    FakeImapServer server([](const std::string &, const std::string &) { return std::string(); });
    Imap imap;
    Logger log;
    ASSERT_TRUE(connectTo(imap, server, log)) << logText(log);
    using Op = std::function<bool(Imap &, LogBase &)>;
    struct Case {
        const char *what;
        Op op;
        std::string sent;
    };
    // The lambdas below capture rs and lines by reference, so both have to be declared before the
    // table and outlive it.
    ImapResultSet rs;
    ExtPtrArray lines;
    StringBuffer mime("Subject: x\r\n\r\nbody");
    // The cases share one connection and run in order, and some rely on the state left by the one
    // before: EXAMINE, the peek fetch after it, SELECT, then the fetch without peek. Moving one of
    // these changes the line the next one sends.
    const Case cases[] = {
        {"SELECT quotes the name",
         [&](Imap &i, LogBase &l) { return i.selectMailbox("a\"b\\c", rs, l); },
         "SELECT \"a\\\"b\\\\c\""},
        {"EXAMINE", [&](Imap &i, LogBase &l) { return i.examineMailbox("INBOX", rs, l); },
         "EXAMINE \"INBOX\""},
        {"peek after EXAMINE",
         [&](Imap &i, LogBase &l) {
             // Peek is switched off by hand, yet the expected line still has BODY.PEEK[]: a
             // mailbox opened with EXAMINE is fetched with peek whatever the setting says.
             i.setPeekMode(false);
             return i.fetchMessage(7, rs, l);
         },
         "FETCH 7 (FLAGS BODY.PEEK[])"},
        {"SELECT ends peek mode",
         [&](Imap &i, LogBase &l) { return i.selectMailbox("INBOX", rs, l); }, "SELECT \"INBOX\""},
        {"FETCH without peek", [&](Imap &i, LogBase &l) { return i.fetchMessage(7, rs, l); },
         "FETCH 7 (FLAGS RFC822)"},
        {"UID FETCH with peek",
         [&](Imap &i, LogBase &l) {
             // Here the mailbox was opened with SELECT, so peek comes from the setting alone. The
             // result is held in ok so that the setting can be put back before returning, and
             // later cases start without peek.
             i.setPeekMode(true);
             bool ok = i.fetchMessageUid(9, rs, l);
             i.setPeekMode(false);
             return ok;
         },
         "UID FETCH 9 (FLAGS BODY.PEEK[])"},
        {"LIST defaults", [&](Imap &i, LogBase &l) { return i.list("", nullptr, lines, l); },
         "LIST \"\" \"%\""},
        {"LIST with reference", [&](Imap &i, LogBase &l) { return i.list("a b", "*", lines, l); },
         "LIST \"a b\" \"*\""},
        {"CREATE", [&](Imap &i, LogBase &l) { return i.createMailbox("x & y", rs, l); },
         "CREATE \"x & y\""},
        {"CREATE into lines", [&](Imap &i, LogBase &l) { return i.createMailbox("z", lines, l); },
         "CREATE \"z\""},
        {"DELETE", [&](Imap &i, LogBase &l) { return i.deleteMailbox("x", rs, l); },
         "DELETE \"x\""},
        {"DELETE into lines", [&](Imap &i, LogBase &l) { return i.deleteMailbox("z", lines, l); },
         "DELETE \"z\""},
        {"RENAME", [&](Imap &i, LogBase &l) { return i.renameMailbox("a", "b", lines, l); },
         "RENAME \"a\" \"b\""},
        {"SUBSCRIBE", [&](Imap &i, LogBase &l) { return i.subscribe("a", rs, l); },
         "SUBSCRIBE \"a\""},
        {"UNSUBSCRIBE", [&](Imap &i, LogBase &l) { return i.unsubscribe("a", rs, l); },
         "UNSUBSCRIBE \"a\""},
        {"SEARCH with a padded charset",
         [&](Imap &i, LogBase &l) { return i.search("  utf-8 ", "ALL", rs, l); },
         "SEARCH CHARSET utf-8 ALL"},
        {"SEARCH without charset", [&](Imap &i, LogBase &l) { return i.search("", "ALL", rs, l); },
         "SEARCH ALL"},
        {"UID SEARCH", [&](Imap &i, LogBase &l) { return i.searchUid(nullptr, "UNSEEN", rs, l); },
         "UID SEARCH UNSEEN"},
        {"header", [&](Imap &i, LogBase &l) { return i.fetchHeader(3, rs, l); },
         "FETCH 3 (FLAGS BODY.PEEK[HEADER])"},
        {"UID header", [&](Imap &i, LogBase &l) { return i.fetchHeaderUid(3, rs, l); },
         "UID FETCH 3 (FLAGS BODY.PEEK[HEADER])"},
        {"summaries", [&](Imap &i, LogBase &l) { return i.fetchSummaries("1:3,5", true, rs, l); },
         "UID FETCH 1:3,5 (FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])"},
        {"summary", [&](Imap &i, LogBase &l) { return i.fetchSummary(4, false, rs, l); },
         "FETCH 4 (FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])"},
        {"flags", [&](Imap &i, LogBase &l) { return i.fetchFlags(-2, true, rs, l); },
         "UID FETCH -2 (FLAGS)"},
        {"all UIDs", [&](Imap &i, LogBase &l) { return i.fetchAllUids(rs, l); },
         "UID FETCH 1:* (FLAGS)"},
        {"subjects", [&](Imap &i, LogBase &l) { return i.fetchSubjects(rs, l); },
         "FETCH 1:* BODY[HEADER.FIELDS (SUBJECT)]"},
        {"items", [&](Imap &i, LogBase &l) { return i.fetchItemsUid(8, "UID RFC822.SIZE", rs, l); },
         "UID FETCH 8 (UID RFC822.SIZE)"},
        {"delete mark", [&](Imap &i, LogBase &l) { return i.markDeleted(3, rs, l); },
         "STORE 3 +FLAGS (\\Deleted)"},
        {"UID delete mark", [&](Imap &i, LogBase &l) { return i.markDeletedUid(3, rs, l); },
         "UID STORE 3 +FLAGS (\\Deleted)"},
        {"system flag",
         [&](Imap &i, LogBase &l) { return i.storeSystemFlag(5, false, true, "Seen", lines, l); },
         "STORE 5 +FLAGS.SILENT (\\Seen)"},
        {"keyword",
         [&](Imap &i, LogBase &l) { return i.storeKeyword(5, true, false, "Junk", lines, l); },
         "UID STORE 5 -FLAGS.SILENT (Junk)"},
        {"COPY", [&](Imap &i, LogBase &l) { return i.copyMessage(2, true, "Arch\"ive", lines, l); },
         "UID COPY 2 \"Arch\\\"ive\""},
        {"EXPUNGE", [&](Imap &i, LogBase &l) { return i.expunge(lines, l); }, "EXPUNGE"},
        {"CLOSE", [&](Imap &i, LogBase &l) { return i.closeMailbox(lines, l); }, "CLOSE"},
        {"raw", [&](Imap &i, LogBase &l) { return i.sendRawCommand(" \tNOOP \r\n", rs, l); },
         "NOOP"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A failed operation ends the whole test, since later cases depend on its state and the
        // tag check at the end depends on the count in n.
        ASSERT_TRUE(c.op(imap, log)) << logText(log);
        EXPECT_EQ(lastCommand(server), c.sent);
        StringBuffer last;
        imap.getLastCommand(last);
        // The stored command keeps its tag, so the first five characters are cut off here too. A
        // stored CR LF would make the comparison fail.
        EXPECT_EQ(str(last).substr(5), c.sent) << "the last command, without CR LF";
        ++n;
    }
    lines.removeAllObjects();
    EXPECT_FALSE(imap.sendRawCommand(nullptr, rs, log));
    StringBuffer tag;
    imap.nextTag(tag);
    // The greeting takes no tag; every command above took one, the null raw command none.
    StringBuffer expected;
    Imap counter;
    // The n commands used n tags, so the call on imap produced tag n + 1; running from 0 to n
    // inclusive makes n + 1 calls on a fresh counter. If n were 2, the commands would have used
    // aaab and aaac, and both sides would be aaad.
    for (int i = 0; i <= n; ++i)
        counter.nextTag(expected);
    EXPECT_EQ(str(tag), str(expected));
}

// CR, LF in caller text on a command line: the command is refused unsent and the connection
// stays open.
TEST(Imap, LineBreaksInCallerTextAreRefused) {
    // Break characters are tried in each kind of caller text: quoted names, unquoted sets and item
    // lists, flags, dates and raw commands. A CR LF that got through would end the line early, and
    // the server would read the rest as another command, as in "ALL\r\naaaz LOGOUT".
    FakeImapServer server([](const std::string &, const std::string &) { return std::string(); });
    Imap imap;
    Logger log;
    ASSERT_TRUE(connectTo(imap, server, log)) << logText(log);
    using Op = std::function<bool(Imap &, LogBase &)>;
    ImapResultSet rs;
    ExtPtrArray lines;
    StringBuffer mime("x");
    struct Case {
        const char *what;
        Op op;
        // The command name expected in the "Failed to send" message. It is null for the raw
        // command, which has no fixed name, and the checks on that message are then skipped.
        const char *verb;
    };
    const Case cases[] = {
        {"mailbox", [&](Imap &i, LogBase &l) { return i.selectMailbox("IN\nBOX", rs, l); },
         "SELECT"},
        {"LIST pattern", [&](Imap &i, LogBase &l) { return i.list("", "a\r", lines, l); }, "LIST"},
        {"RENAME target",
         [&](Imap &i, LogBase &l) { return i.renameMailbox("a", "b\n", lines, l); }, "RENAME"},
        {"criteria", [&](Imap &i, LogBase &l) { return i.search("", "ALL\r\naaaz LOGOUT", rs, l); },
         "SEARCH"},
        {"charset", [&](Imap &i, LogBase &l) { return i.search("utf\r\n-8", "ALL", rs, l); },
         "SEARCH"},
        {"message set", [&](Imap &i, LogBase &l) { return i.fetchSummaries("1\r\n", true, rs, l); },
         "FETCH"},
        {"item list", [&](Imap &i, LogBase &l) { return i.fetchItemsUid(1, "UID)\r\nx (", rs, l); },
         "FETCH"},
        {"keyword",
         [&](Imap &i, LogBase &l) { return i.storeKeyword(1, false, true, "J\nk", lines, l); },
         "STORE"},
        {"flag",
         [&](Imap &i, LogBase &l) { return i.storeSystemFlag(1, false, true, "S\r", lines, l); },
         "STORE"},
        {"COPY target",
         [&](Imap &i, LogBase &l) { return i.copyMessage(1, false, "a\nb", lines, l); }, "COPY"},
        {"APPEND date",
         [&](Imap &i, LogBase &l) {
             return i.appendMime("INBOX", mime, "1-Jan-2020\r\n", false, false, false, false, false,
                                 rs.getLines(), rs, l);
         },
         "APPEND"},
        {"APPEND mailbox",
         [&](Imap &i, LogBase &l) {
             return i.appendMime("IN\rBOX", mime, nullptr, false, false, false, false, false,
                                 rs.getLines(), rs, l);
         },
         "APPEND"},
        {"raw command",
         [&](Imap &i, LogBase &l) { return i.sendRawCommand("NOOP\r\naaaz LOGOUT", rs, l); },
         nullptr},
    };
    // Taken after connecting and before the first case, so a single comparison at the end covers
    // all the refusals together.
    const std::string before = server.received();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A log for each case, so a message from an earlier refusal can't satisfy the check of a
        // later one.
        Logger l;
        EXPECT_FALSE(c.op(imap, l));
        EXPECT_NE(logText(l).find("holds CR, LF or NUL"), std::string::npos) << logText(l);
        if (c.verb) {
            EXPECT_NE(logText(l).find(std::string("Failed to send ") + c.verb + " command"),
                      std::string::npos)
                << logText(l);
            EXPECT_NE(logText(l).find("ImapCommand"), std::string::npos);
        }
        EXPECT_TRUE(imap.isConnected());
    }
    EXPECT_EQ(server.received(), before) << "nothing was sent";
    // The connection must still work after the refusals, not merely report itself open: a normal
    // command gets its tagged OK.
    ASSERT_TRUE(imap.sendRawCommand("NOOP", rs, log)) << logText(log);
    EXPECT_TRUE(rs.isOK());
}

TEST(Imap, AppendAnnouncesAndSendsTheLiteral) {
    // Declared before the server because the handler writes to it through a reference, so it is
    // destroyed after the server.
    std::string appended;
    FakeImapServer server([&](const std::string &command, const std::string &tag) -> std::string {
        if (command.find(" APPEND ") == std::string::npos)
            return "";
        // This has to come before the test for the closing brace, because the command for NOPE
        // ends in a brace too and would otherwise be told to go ahead.
        if (command.find("NOPE") != std::string::npos)
            return tag + " NO [TRYCREATE] no such mailbox\r\n";
        // The handler is called twice for one APPEND. First comes the command line alone, ending
        // in the literal's size, and it is answered with "+". Then comes the same line together
        // with the literal, which is kept in appended.
        if (command.back() == '}')
            return "* 3 EXISTS\r\n+ Ready for literal data\r\n";
        appended = command;
        return "";
    });
    Imap imap;
    Logger log;
    ASSERT_TRUE(connectTo(imap, server, log)) << logText(log);
    std::string text;
    while (text.size() < 1000)
        text += "line " + std::to_string(text.size()) + "\r\n";
    // Cutting to 999 bytes and adding an x gives exactly 1000 bytes ending in a visible character.
    // Trimming therefore stops there and removes only the CR LF pairs placed around the text
    // below.
    text.resize(999);
    text += "x";
    StringBuffer mime(("\r\n\r\n" + text + "\r\n\r\n").c_str());
    ImapResultSet rs;
    // The first and last of the five flags are set and come out as \Seen and \Draft. The comment
    // in parentheses after the date's zone is left off the command line.
    ASSERT_TRUE(imap.appendMime("INBOX", mime, "1-Feb-2021 10:00:00 +0000 (GMT)", true, false,
                                false, false, true, rs.getLines(), rs, log))
        << logText(log);
    EXPECT_TRUE(rs.isOK());
    EXPECT_EQ(str(rs.getCommand()), "APPEND");
    const std::string &trimmed = text;
    EXPECT_EQ(appended.substr(5), "APPEND \"INBOX\" (\\Seen \\Draft) \"1-Feb-2021 10:00:00 +0000\" "
                                  "{1002}\r\n" +
                                      trimmed + "\r\n")
        << "1000 bytes after trimming, announced as 1002, then CR LF CR LF";
    StringBuffer last;
    imap.getLastIntermediateResponse(last);
    EXPECT_EQ(str(last), "+ Ready for literal data\r\n");
    imap.getLastAppendedMime(last);
    EXPECT_EQ(str(last), trimmed);
    // The untagged line that arrived before "+" isn't lost: it comes first in the result lines. It
    // is 12 bytes long with its CR LF.
    EXPECT_EQ(joined(rs.getLines()).substr(0, 12), "* 3 EXISTS\r\n");

    ImapResultSet plain;
    StringBuffer small("m");
    ASSERT_TRUE(imap.appendMime("INBOX", small, "", false, false, false, false, false,
                                plain.getLines(), plain, log));
    // With no flag set and an empty date, both parts are left out of the line. The size is 3: one
    // byte of text and the CR LF added to it.
    EXPECT_EQ(appended.substr(5), "APPEND \"INBOX\" {3}\r\nm\r\n");

    // A refusal instead of "+": nothing more is sent, and the refusal is kept.
    const std::string before = server.received();
    ImapResultSet refused;
    EXPECT_FALSE(imap.appendMime("NOPE", small, nullptr, false, false, false, false, false,
                                 refused.getLines(), refused, log));
    imap.getLastIntermediateResponse(last);
    EXPECT_NE(str(last).find(" NO [TRYCREATE]"), std::string::npos) << str(last);
    const std::string after = server.received().substr(before.size());
    // A literal sent despite the refusal would show up as CR LF followed by m right after the
    // command line.
    EXPECT_EQ(after.find("\r\nm"), std::string::npos) << after;
    EXPECT_TRUE(imap.isConnected());
}

TEST(Imap, LoginIsTrueOnlyOnItsTaggedOk) {
    struct Case {
        const char *what;
        std::string answer;
        bool ok;
        const char *error;
    };
    const Case cases[] = {
        {"tagged OK", "%t OK Logged in\r\n", true, nullptr},
        {"CAPABILITY line first",
         "* CAPABILITY IMAP4rev1 IDLE\r\n%t OK [CAPABILITY IMAP4rev1] in\r\n", true, nullptr},
        {"tagged NO", "%t NO [AUTHENTICATIONFAILED] Authentication failed.\r\n", false,
         "Received failed login response from IMAP server"},
        {"incorrect password in any case", "%t NO Incorrect Password\r\n", false,
         "Received 'incorrect password' response from IMAP server"},
        {"tagged BAD", "%t BAD Error in IMAP command\r\n", false,
         "Received failed login response from IMAP server"},
        {"untagged lines, then the server leaves", "* OK still here\r\n* BYE bye\r\n", false,
         "Failed to get IMAP server response to Login command"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own server and client, since the last one ends with the server closing
        // the connection.
        FakeImapServer server(
            [&](const std::string &command, const std::string &tag) -> std::string {
                if (command.find(" LOGIN ") != std::string::npos) {
                    std::string a = c.answer;
                    // Puts the client's actual tag in place of each %t, so the table needs no
                    // fixed tags.
                    for (size_t at; (at = a.find("%t")) != std::string::npos;)
                        a.replace(at, 2, tag);
                    // An answer without the tag would leave the client waiting, so the server is
                    // told to close after it. The untagged "* OK still here" must not count as a
                    // successful login.
                    return a.find(tag) == std::string::npos ? a + "<close>" : a;
                }
                return "";
            });
        Imap imap;
        // Switched on before connecting, so that the transcript checked below includes the login.
        imap.setKeepTranscript(true);
        Logger log;
        ASSERT_TRUE(connectTo(imap, server, log)) << logText(log);
        StringBuffer response;
        EXPECT_EQ(imap.login("user\"1", "pa\\ss word", response, log), c.ok) << logText(log);
        if (c.error) {
            EXPECT_NE(logText(log).find(c.error), std::string::npos) << logText(log);
        }
        if (c.ok) {
            EXPECT_NE(str(response).find(" OK "), std::string::npos);
            // The answer was read to its end: the next command gets its own.
            ImapResultSet rs;
            ASSERT_TRUE(imap.selectMailbox("INBOX", rs, log)) << logText(log);
            // If login had stopped at the untagged CAPABILITY line, its tagged OK would still be
            // waiting and would be taken for part of this answer. One line shows that nothing was
            // left over.
            EXPECT_EQ(rs.getLines().getSize(), 1);
        }
        EXPECT_NE(server.received().find(" LOGIN \"user\\\"1\" \"pa\\\\ss word\"\r\n"),
                  std::string::npos);
        StringBuffer transcript;
        imap.getTranscriptText(transcript);
        EXPECT_NE(str(transcript).find("LOGIN \"user\\\"1\""), std::string::npos)
            << str(transcript);
        // The password is pa\ss word, sent with its backslash doubled. Both forms start with pa
        // and a backslash, so one search finds either of them in the transcript or the log.
        EXPECT_EQ(str(transcript).find("pa\\"), std::string::npos) << str(transcript);
        EXPECT_EQ(logText(log).find("pa\\"), std::string::npos);
    }
}

TEST(Imap, LoginDisabledSendsNothing) {
    struct Case {
        const char *what;
        std::string greeting;
        bool askCapability;
    };
    const Case cases[] = {
        {"in the greeting", "* OK [CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=CRAM-MD5] hi\r\n",
         false},
        {"in a CAPABILITY answer", "* OK hi\r\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeImapServer server(
            [](const std::string &command, const std::string &tag) -> std::string {
                // The name is in lower case here and in upper case in the greeting, so both
                // spellings have to be recognised.
                if (command.find("CAPABILITY") != std::string::npos)
                    return "* CAPABILITY IMAP4rev1 STARTTLS logindisabled\r\n" + tag + " OK\r\n";
                return "";
            },
            c.greeting);
        Imap imap;
        Logger log;
        ASSERT_TRUE(connectTo(imap, server, log)) << logText(log);
        StringBuffer response;
        // In this case the greeting says nothing about login, so the state must be false first and
        // change only once the CAPABILITY answer has been read.
        if (c.askCapability) {
            EXPECT_FALSE(imap.isLoginDisabled());
            ASSERT_TRUE(imap.capability(response, log));
        }
        EXPECT_TRUE(imap.isLoginDisabled());
        EXPECT_FALSE(imap.login("u", "secret", response, log));
        EXPECT_NE(logText(log).find("LOGINDISABLED"), std::string::npos);
        EXPECT_EQ(server.received().find("LOGIN"), std::string::npos) << server.received();
        EXPECT_EQ(server.received().find("secret"), std::string::npos);
    }
    // A header that names LOGINDISABLED inside a literal disables nothing.
    FakeImapServer server([](const std::string &command, const std::string &tag) -> std::string {
        // The 34 bytes counted run from X to the closing bracket. They look like a server status
        // line but are message data, so they must not change the login state.
        if (command.find("FETCH") != std::string::npos)
            return "* 1 FETCH (BODY[HEADER] {34}\r\nX: * OK [CAPABILITY LOGINDISABLED]\r\n)\r\n" +
                   tag + " OK\r\n";
        return "";
    });
    Imap imap;
    Logger log;
    ASSERT_TRUE(connectTo(imap, server, log));
    ImapResultSet rs;
    ASSERT_TRUE(imap.fetchHeader(1, rs, log));
    EXPECT_FALSE(imap.isLoginDisabled());
}

// Literal bytes come by count: a line inside one that starts with the tag does not end the
// answer, CR CR LF inside stays, and an answer that came early stays for the next command.
TEST(Imap, LiteralsAreReadByCount) {
    // The second line uses aaab, the tag this fetch will have as the first command on its
    // connection. The NUL is added as a one-character string, because inside a quoted C string it
    // would cut the text short.
    std::string message =
        "Subject: trap\r\naaab OK fake end\r\n\r\nline\r\r\nnul:" + std::string(1, '\0') + "\r\n";
    FakeImapServer server([&](const std::string &command, const std::string &tag) -> std::string {
        if (command.find("FETCH 1 ") != std::string::npos)
            return "* 1 FETCH (FLAGS (\\Seen) RFC822 {" + std::to_string(message.size()) + "}\r\n" +
                   message + ")\r\n* 2 EXISTS\r\r\n" + tag +
                   " OK done\r\n* 3 EXISTS\r\naaac OK early\r\n";
        return "close";
    });
    Imap imap;
    Logger log;
    ASSERT_TRUE(connectTo(imap, server, log));
    ImapResultSet rs;
    ASSERT_TRUE(imap.fetchMessage(1, rs, log)) << logText(log);
    // The three lines are the FETCH line with its whole literal and closing parenthesis, the
    // EXISTS line and the tagged OK. What follows the tagged line is not part of this answer.
    ASSERT_EQ(rs.getLines().getSize(), 3);
    EXPECT_EQ(str(*rs.getLines().elementAtT<StringBuffer>(0)),
              "* 1 FETCH (FLAGS (\\Seen) RFC822 {" + std::to_string(message.size()) + "}\r\n" +
                  message + ")\r\n");
    EXPECT_EQ(str(*rs.getLines().elementAtT<StringBuffer>(1)), "* 2 EXISTS\r\n")
        << "CR CR LF outside a literal ends in CR LF";
    StringBuffer body;
    bool s, d, f, a, r;
    ASSERT_TRUE(rs.getMessage(body, s, d, f, a, r, &log));
    // The body comes back without its final CR LF, hence two bytes fewer; the NUL and the CR CR LF
    // inside are unchanged.
    EXPECT_EQ(str(body), message.substr(0, message.size() - 2));
    EXPECT_TRUE(s);
    // The next command's answer came with this one and is still there.
    ImapResultSet next;
    // NOOP is the second command and so takes the tag aaac, which matches the line that came
    // early. Its answer is completed from bytes already received.
    ASSERT_TRUE(imap.sendRawCommand("NOOP", next, log)) << logText(log);
    EXPECT_EQ(joined(next.getLines()), "* 3 EXISTS\r\naaac OK early\r\n");
}

TEST(Imap, CramMd5Steps) {
    const std::string user(40, 'u');
    std::string response64;
    FakeImapServer server([&](const std::string &command, const std::string &) -> std::string {
        // An untagged line comes before the challenge, so the client has to read past it to the
        // line that starts with "+".
        if (command.find("AUTHENTICATE CRAM-MD5") != std::string::npos)
            return "* OK untagged first\r\n+ " +
                   base64("<1896.697170952@postoffice.reston.mci.net>") + "\r\n";
        // The first line after AUTHENTICATE is the client's response. It is bare base64 without a
        // tag, so the handler writes aaab, the tag of the AUTHENTICATE command, into the answer
        // itself.
        if (response64.empty()) {
            response64 = command;
            return "aaab NO [AUTHENTICATIONFAILED] Authentication failed.\r\n";
        }
        return "";
    });
    Imap imap;
    Logger log;
    ASSERT_TRUE(connectTo(imap, server, log));
    StringBuffer response;
    // The exchange runs to the tagged answer, which is handed back to be judged.
    EXPECT_TRUE(imap.authenticateCramMd5(user.c_str(), "tanstaaftanstaaf", response, log))
        << logText(log);
    EXPECT_EQ(str(response), "aaab NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
    // The RFC 2195 example's digest, for a user name of 40 characters, on one line.
    EXPECT_EQ(response64, base64(user + " b913a602c7eda7a495b4e6e7334d3890"));
    EXPECT_EQ(logText(log).find("tanstaaf"), std::string::npos);
}
