// The FTP facade and engine against a scripted server: login outcomes, what reaches the wire
// (nothing for a text holding CR, LF or NUL; never a password in a log), the listing cache,
// the RETR size and final-reply rules, and uploads.
#include "include/web/ClsFtp2.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "tests/support/LogText.h"
#include "tests/support/TestSupport.h"
#include "tests/web/ftp/ScriptedFtpServer.h"
#include "web/ftp/Ftp2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace vantrel;
using test::ScriptedFtpServer;

namespace {

// The text passes through c_str(), so it ends at its first NUL. A string with a NUL inside has to
// be built with setFromUnicode2 and a length.
XString x(const std::string &utf8) {
    XString s;
    s.setFromUtf8(utf8.c_str());
    return s;
}

// A facade set up for the scripted server: passive mode unless asked otherwise, short limits.
void setUp(ClsFtp2 &ftp, const ScriptedFtpServer &server, bool passive = true) {
    XString host = x("127.0.0.1");
    XString user = x("u");
    XString password = x("secret-pw");
    ftp.put_Hostname(host);
    ftp.put_Port(server.port());
    ftp.put_Username(user);
    ftp.put_Password(password);
    ftp.put_Passive(passive);
    ftp.put_ReadTimeout(3);
    ftp.put_ConnectTimeout(3);
}

// Keeps the part of each command before its first space. Without a space, find gives npos and
// substr takes the whole text, so "USER u" becomes "USER" and "NOOP" stays as it is.
std::vector<std::string> verbs(const std::vector<std::string> &commands) {
    std::vector<std::string> out;
    for (const auto &c : commands)
        out.push_back(c.substr(0, c.find(' ')));
    return out;
}

// The server has taken every command sent so far once it answers this NOOP.
std::vector<std::string> commandsAfterNoop(ClsFtp2 &ftp, const ScriptedFtpServer &server) {
    // The NOOP is itself recorded, so it is the last entry of the result and callers must count
    // it. The call needs a live session, since a failed SendCommand fails the test.
    XString cmd = x("NOOP");
    XString out;
    EXPECT_TRUE(ftp.SendCommand(cmd, out));
    return server.commands();
}

// Builds a handler that answers one verb with a fixed text. Returning false leaves the other verbs
// to the server's own answers, which is how USER still succeeds when only PASS is scripted. Verb
// and text are captured by value because the handler outlives this call.
ScriptedFtpServer::Handler reply(const std::string &verb, const std::string &text) {
    return [verb, text](ScriptedFtpServer::Session &s, const std::string &v, const std::string &) {
        if (v != verb)
            return false;
        s.reply(text);
        return true;
    };
}

} // namespace

TEST(ClsFtp2, LoginOutcomes) {
    auto closeOnPass = [](ScriptedFtpServer::Session &s, const std::string &v,
                          const std::string &) {
        // Shutting down both directions in place of a reply makes the client meet the end of the
        // stream while it waits for the answer to PASS, without sitting out its read timeout.
        if (v != "PASS")
            return false;
        ::shutdown(s.control, SHUT_RDWR);
        return true;
    };
    struct Case {
        const char *what;
        ScriptedFtpServer::Handler handler;
        std::string greeting;
        bool connected;
        // The verbs the client must send, in order and without a closing QUIT. Where the login is
        // refused, the list also shows that nothing follows the refused command.
        std::vector<std::string> sent;
        // Text that must appear in the log, or null where the log is not checked.
        const char *logged;
    };
    const Case cases[] = {
        {"331 then 230", nullptr, "220 hi\r\n", true, {"USER", "PASS", "TYPE"}, nullptr},
        {"230 to USER: PASS goes out, its refusal does not count",
         [](ScriptedFtpServer::Session &s, const std::string &v, const std::string &) {
             // A 230 to USER already completes the login, yet the client still sends PASS. The 503
             // that answers it must not turn the login into a failure, and TYPE must follow.
             if (v == "USER")
                 s.reply("230 Already in.\r\n");
             else if (v == "PASS")
                 s.reply("503 Already logged in.\r\n");
             else
                 return false;
             return true;
         },
         "220 hi\r\n",
         true,
         {"USER", "PASS", "TYPE"},
         nullptr},
        {"PASS refused",
         reply("PASS", "530 Login incorrect.\r\n"),
         "220 hi\r\n",
         false,
         {"USER", "PASS"},
         "Password failed"},
        {"USER refused",
         reply("USER", "530 Not you.\r\n"),
         "220 hi\r\n",
         false,
         {"USER"},
         "Username failed"},
        {"no reply to PASS",
         closeOnPass,
         "220 hi\r\n",
         false,
         {"USER", "PASS"},
         "Failed to read FTP response line."},
        {"TYPE refused",
         reply("TYPE", "504 No.\r\n"),
         "220 hi\r\n",
         false,
         {"USER", "PASS", "TYPE"},
         nullptr},
        {"a negative greeting",
         nullptr,
         "421 Too many users.\r\n",
         false,
         {},
         "The FTP server refused the connection."},
        {"a multi-line greeting",
         nullptr,
         "220-Welcome\r\n220-to the\r\n220 server\r\n",
         true,
         {"USER", "PASS", "TYPE"},
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedFtpServer server(c.handler, c.greeting);
        ClsFtp2 ftp;
        setUp(ftp, server);
        EXPECT_EQ(ftp.Connect(), c.connected) << test::logText(ftp);
        // Copied before Disconnect, so the search below looks at what Connect logged and not at
        // the log of a later call.
        const std::string log = test::logText(ftp);
        ftp.Disconnect();
        // The commands are read directly, without a NOOP, because a refused login leaves no
        // session to send one on.
        std::vector<std::string> sent = verbs(server.commands());
        // A QUIT at the end comes from the disconnect and not from the login. Dropping it only if
        // it is there lets one expected list serve whether or not a QUIT was recorded.
        if (!sent.empty() && sent.back() == "QUIT")
            sent.pop_back();
        EXPECT_EQ(sent, c.sent);
        if (c.logged) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
    }
}

TEST(ClsFtp2, PasswordsStayOutOfLogs) {
    ScriptedFtpServer server(reply("PASS", "530 Login incorrect.\r\n"));
    ClsFtp2 ftp;
    setUp(ftp, server);
    // The session log has to be switched on before Connect, otherwise the PASS exchange would not
    // be in it.
    ftp.put_KeepSessionLog(true);
    EXPECT_FALSE(ftp.Connect());
    XString session;
    ftp.get_SessionLogX(session);
    const std::string text = session.getUtf8();
    // The expected text begins with the end of the previous line, which pins the masked command to
    // the start of a line of its own. It also shows that PASS was logged with its argument
    // replaced, not left out.
    EXPECT_NE(text.find(".\r\nPASS ****\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret-pw"), std::string::npos) << text;
    EXPECT_EQ(test::logText(ftp).find("secret-pw"), std::string::npos);

    // A PASS sent as a free command is masked too.
    ScriptedFtpServer second;
    ClsFtp2 other;
    setUp(other, second);
    other.put_KeepSessionLog(true);
    ASSERT_TRUE(other.Connect());
    // The verb is in lower case on purpose: masking must not depend on how the caller writes PASS.
    XString cmd = x("pass other-secret");
    XString out;
    // The result is ignored because only the two logs matter here, whatever the server answers to
    // a second PASS.
    other.SendCommand(cmd, out);
    other.get_SessionLogX(session);
    EXPECT_EQ(std::string(session.getUtf8()).find("other-secret"), std::string::npos);
    EXPECT_EQ(test::logText(other).find("other-secret"), std::string::npos);
}

TEST(ClsFtp2, TextsWithLineBreaksOrNulSendNothing) {
    ScriptedFtpServer server;
    ClsFtp2 ftp;
    setUp(ftp, server);
    ASSERT_TRUE(ftp.Connect());
    test::TempDir dir;
    const std::string local = dir.file("out.bin");
    XString withNul;
    // The length is passed explicitly, so the NUL in the middle stays part of the string. The
    // helper x would have cut it to "a".
    const char16_t units[] = {u'a', 0, u'b'};
    withNul.setFromUnicode2(units, 3);
    struct Case {
        const char *what;
        std::function<bool()> call;
    };
    // The lambdas below capture by reference, so this buffer, the directory and the facade must
    // live until the loop over the cases has ended.
    DataBuffer data;
    data.append("abc", 3);
    const Case cases[] = {
        {"CWD",
         [&] {
             // Written to the control connection as it stands, this text would read as two
             // commands, "CWD a" and then "DELE b".
             XString d = x("a\r\nDELE b");
             return ftp.ChangeRemoteDir(d);
         }},
        {"MKD",
         [&] {
             XString d = x("a\nb");
             return ftp.CreateRemoteDir(d);
         }},
        {"RMD",
         [&] {
             XString d = x("a\rb");
             return ftp.RemoveRemoteDir(d);
         }},
        {"DELE with NUL", [&] { return ftp.DeleteRemoteFile(withNul); }},
        {"RNTO",
         [&] {
             // Only the new name is bad here. Since the loop allows no command besides the NOOP,
             // both names have to be checked before RNFR goes out; checking the second one later
             // would leave a rename half done on the server.
             XString a = x("a");
             XString b = x("b\r\nDELE c");
             return ftp.RenameRemoteFile(a, b);
         }},
        {"RNFR",
         [&] {
             XString a = x("a\r\nDELE c");
             XString b = x("b");
             return ftp.RenameRemoteFile(a, b);
         }},
        {"SITE",
         [&] {
             XString p = x("CHMOD 644 a\r\nDELE b");
             return ftp.Site(p);
         }},
        {"a free command",
         [&] {
             XString c = x("NOOP\r\nDELE b");
             XString out;
             return ftp.SendCommand(c, out);
         }},
        {"RETR",
         [&] {
             XString r = x("a\r\nDELE b");
             XString l = x(local);
             return ftp.GetFile(r, l, nullptr);
         }},
        {"STOR",
         [&] {
             // A bare LF is enough for a refusal, as a bare CR is in the RMD case. The check does
             // not look for the CR LF pair alone.
             XString r = x("a\nb");
             return ftp.PutFileFromBinaryData(r, data, nullptr);
         }},
        {"LIST pattern",
         [&] {
             XString p = x("*\r\nDELE b");
             XString out;
             return ftp.GetTextDirListing(p, out, nullptr);
         }},
        {"MGET pattern",
         [&] {
             XString p = x("*\r\nDELE b");
             XString d = x(dir.path());
             // MGetFiles answers with a number, so the comparison turns it into the bool the loop
             // expects: a refusal must be negative, as zero would count as success.
             return ftp.MGetFiles(p, d, nullptr) >= 0;
         }},
        {"ListPattern with NUL",
         [&] {
             // The pattern is only stored here and is refused when a question needs a listing. The
             // lambda is false only if the count is not positive and the size is negative, so both
             // questions have to fail. The pattern stays set on the facade, which is harmless in
             // the last case.
             ftp.put_ListPattern(withNul);
             return ftp.get_NumFilesAndDirs(nullptr) > 0 || ftp.GetSize(0, nullptr) >= 0;
         }},
    };
    // The starting count already includes the NOOP that fetched it. After a login with USER, PASS
    // and TYPE it would be 4, and the first case must then bring it to exactly 5.
    size_t before = commandsAfterNoop(ftp, server).size();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.call());
        // The log is read before the next NOOP, so the message belongs to the refused call.
        EXPECT_NE(test::logText(ftp).find("CR, LF or NUL"), std::string::npos)
            << test::logText(ftp);
        const std::vector<std::string> now = commandsAfterNoop(ftp, server);
        // An increase of one, with NOOP as the newest entry, proves that the refused call put
        // nothing on the wire. The new size becomes the base for the next case.
        ASSERT_EQ(now.size(), before + 1);
        EXPECT_EQ(now.back(), "NOOP");
        before = now.size();
    }

    // The login names too: nothing after the greeting.
    for (const char *user : {"u\r\nDELE x", "u\nx"}) {
        // Each name gets its own server, so an empty command list can only speak for this one
        // login attempt.
        ScriptedFtpServer fresh;
        ClsFtp2 other;
        setUp(other, fresh);
        XString name = x(user);
        other.put_Username(name);
        EXPECT_FALSE(other.Connect());
        EXPECT_TRUE(fresh.commands().empty());
    }
    ScriptedFtpServer fresh;
    ClsFtp2 other;
    setUp(other, fresh);
    other.put_Password(withNul);
    EXPECT_FALSE(other.Connect());
    // Not even USER may be sent, although the user name is fine. The password therefore has to be
    // checked before the first command and not just before PASS.
    EXPECT_EQ(verbs(fresh.commands()), std::vector<std::string>{});
}

TEST(ClsFtp2, CommandReplies) {
    ScriptedFtpServer server(
        [](ScriptedFtpServer::Session &s, const std::string &v, const std::string &arg) {
            if (v == "RNFR" && arg == "missing") {
                s.reply("550 No such file.\r\n");
                return true;
            }
            if (v == "SITE") {
                // A reply in the multi-line form runs from "200-" to the line that starts with
                // "200" and a space. A client that stopped after the first line would take the
                // leftover lines as the answer to its next command.
                s.reply("200-Multi\r\n more\r\n200 done\r\n");
                return true;
            }
            return false;
        });
    ClsFtp2 ftp;
    setUp(ftp, server);
    XString out;
    // Nothing connected: no command goes out and Disconnect still answers true.
    EXPECT_FALSE(ftp.GetCurrentRemoteDir(out));
    EXPECT_TRUE(ftp.Disconnect());
    ASSERT_TRUE(ftp.Connect());
    ASSERT_TRUE(ftp.GetCurrentRemoteDir(out));
    // The directory is the quoted part of the PWD reply, without the reply code or the quotes.
    EXPECT_STREQ(out.getUtf8(), "/home/u");
    ASSERT_TRUE(ftp.Syst(out));
    EXPECT_STREQ(out.getUtf8(), "UNIX Type: L8");
    XString site = x("UMASK 022");
    EXPECT_TRUE(ftp.Site(site));
    XString from = x("missing");
    XString to = x("new");
    EXPECT_FALSE(ftp.RenameRemoteFile(from, to));
    EXPECT_NE(test::logText(ftp).find("Rename From (RNFR) failed"), std::string::npos);
    XString from2 = x("there");
    EXPECT_TRUE(ftp.RenameRemoteFile(from2, to));
    const std::vector<std::string> sent = commandsAfterNoop(ftp, server);
    // The last four commands cover both renames. The refused "RNFR missing" is followed directly
    // by the next RNFR, so no RNTO was sent for it, while the accepted one has its RNTO.
    std::vector<std::string> tail(sent.end() - 4, sent.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"RNFR missing", "RNFR there", "RNTO new", "NOOP"}));
    EXPECT_TRUE(ftp.get_IsConnected());
    ftp.Disconnect();
    EXPECT_FALSE(ftp.get_IsConnected());
}

TEST(ClsFtp2, TypeRule) {
    ScriptedFtpServer server;
    server.files["a.txt"] = "text";
    ClsFtp2 ftp;
    setUp(ftp, server);
    ASSERT_TRUE(ftp.Connect());
    // Changes the type after the login has already sent "TYPE I", which makes an unwanted reset
    // before the transfer visible in the command list.
    ASSERT_TRUE(ftp.SetTypeAscii());
    XString name = x("a.txt");
    DataBuffer out;
    ASSERT_TRUE(ftp.GetRemoteFileBinaryData(name, out, nullptr));
    // The ASCII type stays for the transfer; a new login sends "TYPE I" again.
    ASSERT_TRUE(ftp.Connect());
    ASSERT_TRUE(ftp.GetRemoteFileBinaryData(name, out, nullptr));
    std::vector<std::string> types;
    // Only USER, TYPE and RETR are kept, so the expected list shows where each type change falls
    // between the logins and the transfers. No TYPE may stand between "TYPE A" and the first RETR.
    for (const auto &c : commandsAfterNoop(ftp, server))
        if (c.rfind("TYPE", 0) == 0 || c.rfind("RETR", 0) == 0 || c.rfind("USER", 0) == 0)
            types.push_back(c);
    EXPECT_EQ(types, (std::vector<std::string>{"USER u", "TYPE I", "TYPE A", "RETR a.txt", "USER u",
                                               "TYPE I", "RETR a.txt"}));
}

TEST(ClsFtp2, PwdWithoutQuotesFails) {
    // The code 257 is positive, but the path is not in quotes. The call must fail on the text and
    // not guess where the path ends.
    ScriptedFtpServer server(reply("PWD", "257 /home/u is the current directory.\r\n"));
    ClsFtp2 ftp;
    setUp(ftp, server);
    ASSERT_TRUE(ftp.Connect());
    XString out;
    EXPECT_FALSE(ftp.GetCurrentRemoteDir(out));
    EXPECT_TRUE(
        test::appearsInOrder(test::logText(ftp), {"Failed to parse response",
                                                  "Failed to get current remote directory"}));
}

TEST(ClsFtp2, ListCommandsAndTheCache) {
    ScriptedFtpServer server;
    server.listing = "-rw-r--r-- 1 u g 10 Jan 10 2004 a.txt\r\n"
                     "drwxr-xr-x 2 u g 4096 Jan 10 2004 sub\r\n";
    ClsFtp2 ftp;
    setUp(ftp, server);
    ASSERT_TRUE(ftp.Connect());
    struct Case {
        const char *pattern;
        const char *command;
    };
    // Blanks around a pattern are dropped and a run of stars counts as one, so "**.txt" is sent as
    // "*.txt". A pattern that asks for everything, such as "*", "*.*" or "***", is sent as LIST
    // without an argument.
    const Case cases[] = {{"", "LIST"},        {"*", "LIST"},
                          {"*.*", "LIST"},     {"**.txt", "LIST *.txt"},
                          {" a* ", "LIST a*"}, {"***", "LIST"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        XString p = x(c.pattern);
        XString out;
        ASSERT_TRUE(ftp.GetTextDirListing(p, out, nullptr)) << test::logText(ftp);
        EXPECT_EQ(std::string(out.getUtf8()), server.listing);
        // No NOOP is needed here: the listing has already come back, so the server must have taken
        // the LIST.
        EXPECT_EQ(server.commands().back(), c.command);
    }
    // The per-entry members ask the cache, which the listing above left valid.
    const size_t listed = server.commands().size();
    EXPECT_EQ(ftp.get_NumFilesAndDirs(nullptr), 2);
    EXPECT_EQ(ftp.GetSize(0, nullptr), 10);
    // The listing has two entries, so index 2 is the first one out of range.
    EXPECT_EQ(ftp.GetSize(2, nullptr), -1);
    EXPECT_TRUE(ftp.GetIsDirectory(1, nullptr));
    XString name = x("a.txt");
    EXPECT_EQ(ftp.GetSizeByName(name, nullptr), 10);
    // Entries are found by exact case: "A.TXT" does not find "a.txt".
    XString absent = x("A.TXT");
    EXPECT_EQ(ftp.GetSizeByName(absent, nullptr), -1);
    XString size;
    // The string form differs from GetSize for an index out of range: it succeeds and gives "0",
    // where GetSize gives -1.
    EXPECT_TRUE(ftp.GetSizeStr(9, size, nullptr));
    EXPECT_STREQ(size.getUtf8(), "0");
    platform::SystemTime st;
    EXPECT_FALSE(ftp.GetLastModifiedSysTime(5, st, nullptr));
    EXPECT_NE(test::logText(ftp).find("Failed to get directory information"), std::string::npos);
    EXPECT_FALSE(ftp.GetLastAccessSysTimeByName(absent, st, nullptr));
    // A listing line carries a single date, and the creation time is answered from it, hence the
    // year 2004 of "a.txt".
    ASSERT_TRUE(ftp.GetCreateSysTimeByName(name, st, nullptr));
    EXPECT_EQ(st.wYear, 2004);
    EXPECT_EQ(server.commands().size(), listed);

    // A new directory makes the next question list again.
    XString sub = x("sub");
    // The cached entries belong to the directory that was listed. Keeping them after the change
    // would answer for the wrong directory.
    ASSERT_TRUE(ftp.ChangeRemoteDir(sub));
    EXPECT_EQ(ftp.get_NumFilesAndDirs(nullptr), 2);
    EXPECT_EQ(server.commands().back(), "LIST");
}

TEST(ClsFtp2, DeleteMatchingTakesFilesOnly) {
    struct Case {
        const char *listing;
        // The number of files deleted, or -1 once the server refuses a deletion.
        int result;
        std::vector<std::string> deleted;
    };
    // The first listing holds a directory and a symbolic link, and neither is deleted. In the
    // second, "b c" must be sent as one name although it has a space. In the third, the refusal of
    // "locked" ends the run, so "after" is not tried.
    const Case cases[] = {
        {"drwxr-xr-x 2 u g 4096 Jan 10 2004 d1\r\nlrwxrwxrwx 1 u g 2 Jan 10 2004 l -> d1\r\n",
         0,
         {}},
        {"-rw-r--r-- 1 u g 1 Jan 10 2004 a\r\ndrwxr-xr-x 2 u g 4096 Jan 10 2004 d1\r\n"
         "-rw-r--r-- 1 u g 1 Jan 10 2004 b c\r\n",
         2,
         {"DELE a", "DELE b c"}},
        {"-rw-r--r-- 1 u g 1 Jan 10 2004 locked\r\n-rw-r--r-- 1 u g 1 Jan 10 2004 after\r\n",
         -1,
         {"DELE locked"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.listing);
        ScriptedFtpServer server(
            [](ScriptedFtpServer::Session &s, const std::string &v, const std::string &arg) {
                if (v != "DELE" || arg != "locked")
                    return false;
                s.reply("550 Permission denied.\r\n");
                return true;
            });
        server.listing = c.listing;
        ClsFtp2 ftp;
        setUp(ftp, server);
        ASSERT_TRUE(ftp.Connect());
        XString pattern = x("*");
        EXPECT_EQ(ftp.DeleteMatching(pattern, nullptr), c.result);
        // Compares two conditions, so the message must be in the log when the result is negative
        // and must be absent otherwise.
        EXPECT_EQ(test::logText(ftp).find("Not all files transferred") != std::string::npos,
                  c.result < 0);
        std::vector<std::string> deletes;
        // The trailing space in the prefix keeps only commands with an argument, and the order of
        // the deletions is compared too.
        for (const auto &command : commandsAfterNoop(ftp, server))
            if (command.rfind("DELE ", 0) == 0)
                deletes.push_back(command);
        EXPECT_EQ(deletes, c.deleted);
    }
}

TEST(ClsFtp2, NoFilesListingIsValidAndEmpty) {
    // Both modes are covered because they set up the data connection differently, and in neither
    // may the client wait for a connection that does not come.
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        // 550 without opening a data connection, as servers answer for no files.
        ScriptedFtpServer server(reply("LIST", "550 No files found.\r\n"));
        ClsFtp2 ftp;
        setUp(ftp, server, passive);
        ASSERT_TRUE(ftp.Connect());
        XString p = x("*.none");
        XString out;
        EXPECT_TRUE(ftp.GetTextDirListing(p, out, nullptr)) << test::logText(ftp);
        EXPECT_STREQ(out.getUtf8(), "");
        XString pattern = x("*.none");
        ftp.put_ListPattern(pattern);
        EXPECT_EQ(ftp.get_NumFilesAndDirs(nullptr), 0);
        // Asked twice on purpose: an empty listing is a valid cached answer, not a sign that
        // nothing has been listed yet.
        EXPECT_EQ(ftp.get_NumFilesAndDirs(nullptr), 0);
        std::vector<std::string> sent = verbs(commandsAfterNoop(ftp, server));
        // One LIST belongs to GetTextDirListing and one to the first count. A third would mean
        // that the second count had gone back to the server.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "LIST"), 2);
    }
}

TEST(ClsFtp2, RetrSizeAndFinalReplyRules) {
    // The payload is 1200 bytes long, and the sizes announced in the cases below are chosen around
    // that number.
    const std::string data(1200, 'd');
    struct Case {
        const char *what;
        std::string preliminary;
        std::string sent;
        // Empty: the server closes the control connection instead of a final reply.
        std::string final;
        // Without a final reply the download counts as complete only if an announced size was
        // reached. With no size given, a closed connection could equally mean a cut transfer, so
        // the result is a failure.
        bool ok;
        const char *logged;
    };
    // 4294968496 is 4294967296 + 1200, so a comparison in 32 bits would wrongly accept the 1200
    // bytes that arrive. "1.3 kbytes" is rounded and cannot equal 1200 exactly, so it must not be
    // held against the byte count.
    const Case cases[] = {
        {"the announced size", "150 Opening (1200 bytes).\r\n", data, "226 Done.\r\n", true,
         nullptr},
        {"fewer bytes than announced", "150 Opening (1234 bytes).\r\n", data, "226 Done.\r\n",
         false, "Size not equal to expected size."},
        {"an announced size equal in its low 32 bits", "150 Opening (4294968496 bytes).\r\n", data,
         "226 Done.\r\n", false, "Size not equal to expected size."},
        {"kbytes are an estimate", "150 Opening (1.3 kbytes to transfer)\r\n", data,
         "226 Done.\r\n", true, nullptr},
        {"zero bytes announced", "150 Opening (0 bytes).\r\n", "", "226 Done.\r\n", true, nullptr},
        {"no size", "150 Here it comes.\r\n", data, "226 Done.\r\n", true, nullptr},
        {"no size and no final reply", "150 Here it comes.\r\n", data, "", false,
         "No final RETR reply"},
        {"the announced size and no final reply", "150 Opening (1200 bytes).\r\n", data, "", true,
         nullptr},
        {"a negative final reply", "150 Here it comes.\r\n", data, "451 Local error.\r\n", false,
         "RETR failed after reading data."},
        {"a negative preliminary reply", "550 No such file.\r\n", "", "", false, "RETR failed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedFtpServer server(
            [&c](ScriptedFtpServer::Session &s, const std::string &v, const std::string &) {
                if (v != "RETR")
                    return false;
                s.reply(c.preliminary);
                // A refusal ends the exchange at once: no data connection is opened and no final
                // reply follows.
                if (c.preliminary[0] == '5')
                    return true;
                // For zero announced bytes the data connection is opened and closed with nothing
                // written, so the client sees an empty but complete transfer.
                if (c.preliminary.find("(0 bytes)") == std::string::npos)
                    s.sendData(c.sent);
                else
                    ::close(s.openData());
                // The control connection is cut only after the data has been sent, so the client
                // has the payload and then meets the end of the stream where the final reply
                // should be.
                if (c.final.empty())
                    ::shutdown(s.control, SHUT_RDWR);
                else
                    s.reply(c.final);
                return true;
            });
        ClsFtp2 ftp;
        setUp(ftp, server);
        ASSERT_TRUE(ftp.Connect());
        XString name = x("f.bin");
        DataBuffer out;
        EXPECT_EQ(ftp.GetRemoteFileBinaryData(name, out, nullptr), c.ok) << test::logText(ftp);
        if (c.ok) {
            // The string is built with a length, so its size is compared along with its bytes. The
            // output is checked only for downloads that must succeed.
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData2()), out.getSize()),
                      c.sent);
        }
        if (c.logged) {
            EXPECT_NE(test::logText(ftp).find(c.logged), std::string::npos) << test::logText(ftp);
        }
    }
}

TEST(ClsFtp2, Uploads) {
    // STOR of "held" gets no final reply; STOR of "refused" is refused at once.
    ScriptedFtpServer server(
        [](ScriptedFtpServer::Session &s, const std::string &v, const std::string &arg) {
            if (v == "STOR" && arg == "refused") {
                s.reply("553 Not allowed.\r\n");
                return true;
            }
            // The data is accepted and read to its end, but returning true here without another
            // reply leaves the client waiting for the outcome.
            if (v == "STOR" && arg == "held") {
                s.reply("150 Ok to send data.\r\n");
                s.receiveData();
                return true;
            }
            return false;
        });
    ClsFtp2 ftp;
    setUp(ftp, server);
    // Replaces the longer limit from setUp, because the "held" upload ends only when the wait for
    // its final reply runs out.
    ftp.put_ReadTimeout(1);
    ASSERT_TRUE(ftp.Connect());
    DataBuffer data;
    data.append("hello ", 6);
    XString name = x("a.txt");
    ASSERT_TRUE(ftp.PutFileFromBinaryData(name, data, nullptr)) << test::logText(ftp);
    // The letter after the "w" takes two bytes in UTF-8, C3 B6, and one byte in ISO-8859-1, F6.
    // The stored file can therefore show whether the text was converted.
    XString text = x("w\xC3\xB6rld");
    XString latin1 = x("iso-8859-1");
    ASSERT_TRUE(ftp.AppendFileFromTextData(name, text, latin1, nullptr)) << test::logText(ftp);
    // The first upload stored "hello " and the append added the converted text behind it, so both
    // parts must be there in this order.
    EXPECT_EQ(server.storedFile("a.txt"), "hello w\xF6rld");

    XString unknown = x("no-such-charset");
    // An unknown charset has to fail the call; sending the text unconverted would store bytes the
    // caller did not ask for.
    EXPECT_FALSE(ftp.PutFileFromTextData(name, text, unknown, nullptr));
    EXPECT_NE(test::logText(ftp).find("Failed to convert the text to the charset."),
              std::string::npos);
    XString empty;
    XString utf8 = x("utf-8");
    XString emptyName = x("empty.txt");
    // Empty text is a valid upload and must not be confused with a failed conversion that yields
    // no bytes.
    EXPECT_TRUE(ftp.PutFileFromTextData(emptyName, empty, utf8, nullptr)) << test::logText(ftp);

    XString refused = x("refused");
    EXPECT_FALSE(ftp.PutFileFromBinaryData(refused, data, nullptr));
    EXPECT_NE(test::logText(ftp).find("STOR failed"), std::string::npos);

    XString held = x("held");
    // The server has read the whole payload, yet without the final reply the client cannot know
    // that the file was stored, so the call fails.
    EXPECT_FALSE(ftp.PutFileFromBinaryData(held, data, nullptr));
    EXPECT_NE(test::logText(ftp).find("Failed to read 2nd STOR reply"), std::string::npos);
    ftp.Disconnect();

    ScriptedFtpServer second(
        [](ScriptedFtpServer::Session &s, const std::string &v, const std::string &) {
            if (v != "STOR")
                return false;
            s.reply("150 Ok to send data.\r\n");
            s.receiveData();
            return true;
        });
    ClsFtp2 skipping;
    setUp(skipping, second);
    // Repeats the exchange that failed for "held", with the same silence after the data. With this
    // option set the client does not need the final reply, and the upload counts as done once the
    // data is sent.
    skipping.put_SkipFinalReply(true);
    ASSERT_TRUE(skipping.Connect());
    EXPECT_TRUE(skipping.PutFileFromBinaryData(held, data, nullptr)) << test::logText(skipping);
}
