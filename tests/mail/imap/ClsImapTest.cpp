/*
 * Checks the IMAP client by talking to a fake server on the same machine and comparing the command
 * lines it receives, the results, the last response and the log text. A handler given to
 * FakeImapServer maps each tagged command to its reply; the client goes through Connect, Login and
 * SelectMailbox, and `commands` then reads back what was sent. Session tests use the public
 * Vantrel::Imap or ClsImap directly, while the ClsImapText tests call static ClsImap functions on
 * plain strings and need no server. The tests share no state; a new client's first tag is aaab,
 * and several expected texts rest on that.
 */
#include "include/mail/ClsImap.h"

#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/XString.h"
#include "include/mail/ClsMailbox.h"
#include "include/mail/ClsMailboxes.h"
#include "include/mail/ClsMessageSet.h"
#include "mime/email/Email2.h"
#include "tests/mail/imap/FakeImapServer.h"
#include "tests/mail/imap/ImapTestText.h"
#include "tests/support/LogText.h"

#include <Vantrel/Imap.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace vantrel;
using test::FakeImapServer;
using test::logText;
using test::str;

namespace {

// The command lines the client sent, without tags and CR LF (literal bytes joined to their
// line).
std::vector<std::string> commands(const FakeImapServer &server) {
    // Splits the received bytes at CR LF and cuts five characters from each line, a four-letter
    // tag and a blank, so "aaab NOOP" becomes "NOOP". An untagged line, such as the client's
    // answer to an AUTHENTICATE challenge, is cut in the same way and loses real text.
    std::vector<std::string> out;
    const std::string r = server.received();
    size_t at = 0;
    while (at < r.size()) {
        size_t end = r.find("\r\n", at);
        // A last line without CR LF still counts; `at` then ends up two past the end, which stops
        // the loop.
        if (end == std::string::npos)
            end = r.size();
        const std::string line = r.substr(at, end - at);
        // A line of five characters or fewer has nothing after a tag and is kept whole, which also
        // keeps substr within the string.
        out.push_back(line.size() > 5 ? line.substr(5) : line);
        at = end + 2;
    }
    return out;
}

// The word after the tag (and after "UID ").
std::string verb(const std::string &command) {
    // Works on a line that still has its tag, as the handlers get it. Given a line from
    // `commands`, it would skip the command word itself. Without any blank, find gives npos, npos
    // + 1 wraps to 0 and the whole text is kept.
    std::string rest = command.substr(command.find(' ') + 1);
    // The prefix goes so that "aaad UID STORE 1 ..." and "aaad STORE 1 ..." both give STORE; a
    // handler that must tell them apart has to search the full command text.
    if (rest.rfind("UID ", 0) == 0)
        rest = rest.substr(4);
    return rest.substr(0, rest.find(' '));
}

// A server that greets, takes any login and SELECT and answers the rest through `more`
// (empty: OK).
FakeImapServer::Handler
serverWith(std::function<std::string(const std::string &, const std::string &)> more) {
    // LOGIN, SELECT and EXAMINE are answered before `more` is asked, so a test cannot refuse them
    // through it. `more` is copied into the handler, but what it captured by reference must
    // outlive the server.
    return [more](const std::string &cmd, const std::string &tag) -> std::string {
        const std::string v = verb(cmd);
        if (v == "LOGIN" || v == "SELECT" || v == "EXAMINE")
            return tag + " OK done\r\n";
        return more ? more(cmd, tag) : std::string();
    };
}

// Connected, logged in and with INBOX selected.
void openSelected(Vantrel::Imap &imap, const FakeImapServer &server) {
    // Sends exactly two commands, LOGIN and SELECT, which is why tests that compare the whole list
    // drop the first two lines. A failed ASSERT leaves only this function, not the test that
    // called it, so the later checks of that test then fail too.
    imap.put_Port(server.port());
    ASSERT_TRUE(imap.Connect("127.0.0.1")) << imap.get_LastErrorText().utf8();
    ASSERT_TRUE(imap.Login("user", "secret")) << imap.get_LastErrorText().utf8();
    ASSERT_TRUE(imap.SelectMailbox("INBOX")) << imap.get_LastErrorText().utf8();
}

void openSelected(ClsImap &imap, const FakeImapServer &server) {
    // The same steps for ClsImap, whose members here take XString arguments instead of literals.
    // It also sends two commands, so the same two lines are dropped by its callers.
    imap.put_Port(server.port());
    XString host, user, password, inbox;
    host.setFromUtf8("127.0.0.1");
    user.setFromUtf8("user");
    password.setFromUtf8("secret");
    inbox.setFromUtf8("INBOX");
    ASSERT_TRUE(imap.connectX(host)) << logText(imap);
    ASSERT_TRUE(imap.LoginX(user, password)) << logText(imap);
    ASSERT_TRUE(imap.selectMailboxX(inbox)) << logText(imap);
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

std::string factsText(const ImapFacts &facts) {
    // Gives "name=value;" for each fact in list order, so one string comparison checks names,
    // values, order and that no fact is extra.
    std::string s;
    for (const auto &[name, value] : facts)
        s += name + "=" + value + ";";
    return s;
}

} // namespace

TEST(ImapPublic, NewObjectDefaults) {
    // No server is needed, as these values hold before any connection. 143 is the standard IMAP
    // port without implicit TLS, which agrees with Ssl being off.
    Vantrel::Imap imap;
    EXPECT_EQ(imap.get_Port(), 143);
    EXPECT_EQ(imap.get_AuthMethod().utf8(), "LOGIN");
    EXPECT_TRUE(imap.get_AutoUnwrapSecurity());
    EXPECT_FALSE(imap.IsLoggedIn());
    EXPECT_FALSE(imap.IsConnected());
    EXPECT_EQ(imap.get_LastResponse().utf8(), "");
    EXPECT_FALSE(imap.get_Ssl());
    StringBuffer version;
    ClsImap::getVersion(version);
    EXPECT_EQ(str(version), "2.1.1");
    ClsImap facade;
    EXPECT_TRUE(facade.get_AppendSeen());
}

TEST(ImapPublic, StateChecksBeforeLogin) {
    // This client never connects, so the refusals come from its own state checks. The text of the
    // failed check also becomes the last response, in place of a server's answer.
    Vantrel::Imap imap;
    EXPECT_FALSE(imap.SelectMailbox("INBOX"));
    EXPECT_TRUE(contains(imap.get_LastErrorText().utf8(), "Not in the authenticated state"));
    EXPECT_EQ(imap.get_LastResponse().utf8(), "Not in the authenticated state");
    EXPECT_EQ(imap.Search("ALL", true), nullptr);
    // Search writes two messages, the general one first and then the name of the missing state;
    // only the second becomes the last response.
    EXPECT_TRUE(test::appearsInOrder(
        imap.get_LastErrorText().utf8(),
        {"Not authenticated, but need to be authenticated with a mailbox selected.",
         "Not in the selected state"}));
    EXPECT_EQ(imap.get_LastResponse().utf8(), "Not in the selected state");
    // A path of blanks only is refused.
    EXPECT_FALSE(imap.SaveLastError("   "));
}

// Only an IMAP greeting of OK or PREAUTH opens a session; anything else is closed at once.
TEST(ImapPublic, ConnectJudgesTheGreeting) {
    struct Case {
        const char *greeting;
        bool ok;
    };
    // The status word is compared without regard to case and as a whole word: "* ok" passes, while
    // "* OKAY" fails although it starts with OK. SMTP and POP3 greetings fail because they do not
    // begin with "* ".
    const Case cases[] = {
        {"* OK fake IMAP4rev1 ready\r\n", true},
        {"* ok lower case\r\n", true},
        {"* PREAUTH welcome back\r\n", true},
        {"* BYE too many connections\r\n", false},
        {"220 smtp.example.test ESMTP\r\n", false},
        {"+OK POP3 ready\r\n", false},
        {"* OKAY\r\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.greeting);
        // No handler is passed, since the client sends no command here and the greeting alone
        // decides the result.
        FakeImapServer server(nullptr, c.greeting);
        Vantrel::Imap imap;
        imap.put_Port(server.port());
        EXPECT_EQ(imap.Connect("127.0.0.1"), c.ok);
        EXPECT_EQ(imap.IsConnected(), c.ok);
        // After a refused greeting the host name is empty again, as if no connection had been
        // made, yet the last response still holds the greeting so that a caller can see the
        // reason.
        EXPECT_EQ(imap.get_ConnectedToHost().utf8(), c.ok ? "127.0.0.1" : "");
        std::string greeting = c.greeting;
        EXPECT_EQ(imap.get_LastResponse().utf8(), greeting);
        // Eight characters are enough to know each greeting in the log; for "* OKAY" they are the
        // whole line with its CR LF.
        EXPECT_TRUE(contains(imap.get_LastErrorText().utf8(), greeting.substr(0, 8)));
    }
}

// The user is recorded only on the tagged OK, a new connection forgets it, Logout and
// Disconnect leave what the Part says.
TEST(ImapPublic, LoginStates) {
    const FakeImapServer::Handler handler = [](const std::string &cmd,
                                               const std::string &tag) -> std::string {
        // The password decides the answer. The search includes the quotation marks, so the test
        // also relies on LOGIN sending its arguments as quoted strings.
        if (verb(cmd) == "LOGIN")
            return cmd.find("\"good\"") != std::string::npos
                       ? tag + " OK logged in\r\n"
                       : tag + " NO [AUTHENTICATIONFAILED] no\r\n";
        // As in RFC 3501, the untagged BYE comes before the tagged OK, so the client must read
        // past BYE to find the end of the LOGOUT answer.
        if (verb(cmd) == "LOGOUT")
            return "* BYE bye\r\n" + tag + " OK done\r\n";
        return std::string();
    };
    FakeImapServer server(handler);
    Vantrel::Imap imap;
    imap.put_Port(server.port());
    ASSERT_TRUE(imap.Connect("127.0.0.1"));
    EXPECT_FALSE(imap.Login("user", "bad"));
    EXPECT_FALSE(imap.IsLoggedIn());
    EXPECT_TRUE(contains(imap.get_LastResponse().utf8(), "NO [AUTHENTICATIONFAILED]"));
    ASSERT_TRUE(imap.Login("user", "good"));
    EXPECT_EQ(imap.get_LoggedInUser().utf8(), "user");
    EXPECT_TRUE(imap.SelectMailbox("INBOX"));
    // A new connection is not authenticated: the state tests fail before anything is sent.
    FakeImapServer second(handler);
    // The same object connects again without a Disconnect. Its user and its selected mailbox both
    // belong to the old connection, so Expunge is refused locally although INBOX was selected a
    // moment ago.
    imap.put_Port(second.port());
    ASSERT_TRUE(imap.Connect("127.0.0.1"));
    EXPECT_FALSE(imap.IsLoggedIn());
    EXPECT_EQ(imap.get_LoggedInUser().utf8(), "");
    EXPECT_FALSE(imap.Expunge());
    EXPECT_EQ(imap.get_LastResponse().utf8(), "Not in the selected state");
    ASSERT_TRUE(imap.Login("user", "good"));
    // Login state and connection state are separate. Logout forgets the user and leaves the
    // connection open, so Login works again at once; Disconnect closes the connection and leaves
    // the user recorded. IsLoggedIn alone therefore does not tell whether a command can be sent.
    EXPECT_TRUE(imap.Logout());
    EXPECT_FALSE(imap.IsLoggedIn());
    EXPECT_TRUE(imap.IsConnected());
    ASSERT_TRUE(imap.Login("user", "good"));
    EXPECT_TRUE(imap.Disconnect());
    EXPECT_FALSE(imap.IsConnected());
    EXPECT_TRUE(imap.IsLoggedIn());
    EXPECT_EQ(imap.get_ConnectedToHost().utf8(), "");
}

// The auth method picks the exchange; a CRAM-MD5 answer other than OK is a failure.
TEST(ImapPublic, AuthMethods) {
    struct Case {
        const char *method;
        const char *expectVerb;
        bool refuse;
        bool ok;
    };
    // Method names are matched without regard to case, and both "PLAIN" and an empty name lead to
    // the LOGIN command. `refuse` makes the server turn down the exchange, so `ok` is false in
    // just those rows.
    const Case cases[] = {
        {"cram-md5", "AUTHENTICATE", false, true}, {"CRAM-MD5", "AUTHENTICATE", true, false},
        {"PLAIN", "LOGIN", false, true},           {"", "LOGIN", false, true},
        {"NTLM", "AUTHENTICATE", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        const bool refuse = c.refuse;
        // The handler is called twice for an AUTHENTICATE exchange, once for the command and once
        // for the client's answer to the challenge. That answer carries no tag, so the final reply
        // names aaab outright, the tag of the first command on a new client; a command sent before
        // Login would break this.
        FakeImapServer server([refuse](const std::string &cmd, const std::string &tag) {
            if (verb(cmd) == "LOGIN")
                return tag + " OK done\r\n";
            if (verb(cmd) == "AUTHENTICATE")
                return std::string(refuse ? "+ \r\n" : "+ PDEyMzQ1QGV4YW1wbGUudGVzdD4=\r\n");
            // The client's answer to the challenge.
            return refuse ? std::string("aaab NO refused\r\n") : std::string("aaab OK done\r\n");
        });
        Vantrel::Imap imap;
        imap.put_Port(server.port());
        imap.put_AuthMethod(c.method);
        ASSERT_TRUE(imap.Connect("127.0.0.1"));
        EXPECT_EQ(imap.Login("user", "secret"), c.ok) << imap.get_LastErrorText().utf8();
        EXPECT_EQ(imap.IsLoggedIn(), c.ok);
        const auto sent = commands(server);
        ASSERT_FALSE(sent.empty());
        // Only the first line is sure to be a tagged command, so only its first word is compared
        // with the expected verb.
        EXPECT_EQ(sent[0].substr(0, sent[0].find(' ')), c.expectVerb);
        // An NTLM exchange the server refuses does not go on with LOGIN.
        for (const auto &s : sent)
            EXPECT_FALSE(c.refuse && s.rfind("LOGIN", 0) == 0) << s;
    }
}

// The last response: each line, a further CR LF between lines, the final CR LF dropped.
TEST(ImapPublic, RawCommandAndLastResponse) {
    FakeImapServer server([](const std::string &cmd, const std::string &tag) -> std::string {
        // The untagged EXISTS line gives the answer two lines, which is what makes the extra CR LF
        // between lines visible.
        if (cmd.find("NOOP") != std::string::npos)
            return "* 3 EXISTS\r\n" + tag + " OK NOOP done\r\n";
        return tag + " BAD what\r\n";
    });
    Vantrel::Imap imap;
    imap.put_Port(server.port());
    ASSERT_TRUE(imap.Connect("127.0.0.1"));
    // The last line keeps its own CR LF.
    EXPECT_EQ(imap.SendRawCommand("NOOP").utf8(), "* 3 EXISTS\r\n\r\naaab OK NOOP done\r\n");
    EXPECT_EQ(imap.get_LastResponse().utf8(), "* 3 EXISTS\r\n\r\naaab OK NOOP done\r\n");
    // A BAD answer is still returned as text, since the raw call does not judge the status. The
    // tag has moved on to aaac because this is the second command.
    EXPECT_EQ(imap.SendRawCommand("XYZZY").utf8(), "aaac BAD what\r\n");
    // A line break inside the command would let one call send two commands, so it is refused with
    // a null string and nothing goes out.
    EXPECT_TRUE(imap.SendRawCommand("NOOP\r\nLOGOUT").isNull());
    // The length 5 is given because the string would otherwise end at the NUL and arrive as a
    // plain "NO".
    EXPECT_TRUE(imap.SendRawCommand(std::u16string(u"NO\0OP", 5)).isNull());
    // Four calls were made but only NOOP and XYZZY reached the server.
    EXPECT_EQ(commands(server).size(), 2u);
    // SendRawCommand adds to the log, Connect starts it afresh.
    EXPECT_TRUE(contains(imap.get_LastErrorText().utf8(), "Connect"));
}

// NO and BAD are failures with the server's words; SendRawCommand alone stays raw.
TEST(ImapPublic, RefusedCommandsFail) {
    // The reply repeats the verb it refuses, so each case can check that the last response belongs
    // to its own command and was not left over from the case before.
    FakeImapServer server(serverWith([](const std::string &cmd, const std::string &tag) {
        return "* " + verb(cmd) + " not today\r\n" + tag + " NO [CANNOT] refused " + verb(cmd) +
               "\r\n";
    }));
    Vantrel::Imap imap;
    openSelected(imap, server);
    Vantrel::MessageSet two;
    two.InsertId(1);
    two.InsertId(2);
    struct Case {
        const char *what;
        std::function<bool()> op;
        const char *verb;
    };
    // Each `op` turns its result into a success flag, so an empty string, a null string or a null
    // pointer counts as failure. The order matters after ExpungeAndClose: its refused CLOSE leaves
    // the mailbox selected, or the STORE, FETCH and SEARCH cases after it would stop at the state
    // check and send nothing.
    const Case cases[] = {
        {"RenameMailbox", [&] { return imap.RenameMailbox("a", "b"); }, "RENAME"},
        {"Copy", [&] { return imap.Copy(1, true, "Archive"); }, "COPY"},
        {"Expunge", [&] { return imap.Expunge(); }, "EXPUNGE"},
        {"ExpungeAndClose", [&] { return imap.ExpungeAndClose(); }, "CLOSE"},
        {"SetFlag", [&] { return imap.SetFlag(1, true, "Seen", 1); }, "STORE"},
        {"StoreFlags", [&] { return imap.StoreFlags(1, true, "$Label1", 1); }, "STORE"},
        {"SetFlags", [&] { return imap.SetFlags(&two, "Seen", 1); }, "STORE"},
        {"FetchFlags", [&] { return !imap.FetchFlags(1, true).utf8().empty(); }, "FETCH"},
        {"ListMailboxes", [&] { return imap.ListMailboxes("", "*") != nullptr; }, "LIST"},
        {"Search", [&] { return imap.Search("ALL", true) != nullptr; }, "SEARCH"},
        {"GetAllUids", [&] { return imap.GetAllUids() != nullptr; }, "FETCH"},
        {"CreateMailbox", [&] { return imap.CreateMailbox("x"); }, "CREATE"},
        {"DeleteMailbox", [&] { return imap.DeleteMailbox("x"); }, "DELETE"},
        {"AppendMime", [&] { return imap.AppendMime("x", "Subject: a\r\n\r\nb"); }, "APPEND"},
        {"FetchSingleAsMime", [&] { return !imap.FetchSingleAsMime(1, true).isNull(); }, "FETCH"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.op());
        const std::string last = imap.get_LastResponse().utf8();
        EXPECT_TRUE(contains(last, std::string("NO [CANNOT] refused ") + c.verb)) << last;
        EXPECT_TRUE(contains(imap.get_LastErrorText().utf8(), "ImapResponse"))
            << imap.get_LastErrorText().utf8();
    }
    // Every id of the set was tried.
    int stores = 0;
    // A comparison is 0 or 1, so adding it counts the matching lines. SetFlag and StoreFlags send
    // one each and SetFlags sends two, one per id, which makes 4. Had SetFlags stopped at the
    // first refusal, the sum would be 3.
    for (const auto &s : commands(server))
        stores += s.rfind("UID STORE", 0) == 0;
    EXPECT_EQ(stores, 4);
    // The server answers NO here as well, yet the raw call returns the text and not null.
    EXPECT_FALSE(imap.SendRawCommand("NOOP").isNull());
}

// SetFlags tries every id and is true only when all passed; the flag names normalise.
TEST(ImapPublic, FlagsOnMessages) {
    FakeImapServer server(serverWith([](const std::string &cmd, const std::string &tag) {
        // The blank after the 2 keeps the match to id 2 alone; "STORE 2" without it would also
        // match ids such as 20.
        if (cmd.find("STORE 2 ") != std::string::npos)
            return tag + " NO no such message\r\n";
        return std::string();
    }));
    Vantrel::Imap imap;
    openSelected(imap, server);
    Vantrel::MessageSet set;
    for (int id : {1, 2, 3})
        set.InsertId(id);
    // Id 2 is refused but id 3 is still sent, so this call gives three STORE lines and the next
    // one, without id 2, gives two.
    EXPECT_FALSE(imap.SetFlags(&set, "Deleted", 1));
    set.RemoveId(2);
    EXPECT_TRUE(imap.SetFlags(&set, "Deleted", 1));
    // A null set fails and sends nothing; it has no line in the expected list.
    EXPECT_FALSE(imap.SetFlags(nullptr, "Deleted", 1));
    // The last argument picks +FLAGS for 1 and -FLAGS for 0, and the second picks UID STORE or
    // plain STORE. "read" and "junk" both end up as \Seen.
    EXPECT_TRUE(imap.SetFlag(7, true, "\\Seen", 1));
    EXPECT_TRUE(imap.SetFlag(7, true, "read", 0));
    EXPECT_TRUE(imap.SetFlag(7, false, "junk", 1));
    // Unlike SetFlag, StoreFlags passes its text on as written, so it can carry several flags and
    // keywords at once. That is why the line break in the next call has to be refused.
    EXPECT_TRUE(imap.StoreFlags(7, true, "$Label1 \\Flagged", 1));
    EXPECT_FALSE(imap.StoreFlags(7, true, "$Label1\r\nA LOGOUT", 1));
    const std::vector<std::string> expected = {
        "UID STORE 1 +FLAGS.SILENT (\\Deleted)",        "UID STORE 2 +FLAGS.SILENT (\\Deleted)",
        "UID STORE 3 +FLAGS.SILENT (\\Deleted)",        "UID STORE 1 +FLAGS.SILENT (\\Deleted)",
        "UID STORE 3 +FLAGS.SILENT (\\Deleted)",        "UID STORE 7 +FLAGS.SILENT (\\Seen)",
        "UID STORE 7 -FLAGS.SILENT (\\Seen)",           "STORE 7 +FLAGS.SILENT (\\Seen)",
        "UID STORE 7 +FLAGS.SILENT ($Label1 \\Flagged)"};
    auto sent = commands(server);
    // Drops the LOGIN and SELECT lines that openSelected sent.
    sent.erase(sent.begin(), sent.begin() + 2);
    EXPECT_EQ(sent, expected);
}

TEST(ClsImapText, FlagNames) {
    // Blanks, quotation marks and a leading backslash or slash are stripped, and the name comes
    // out in the spelling of RFC 3501 without its backslash, which the STORE commands add again.
    // An empty name gives Seen, so a caller that forgets the flag name marks messages as read.
    const std::pair<const char *, const char *> cases[] = {
        {"\\Seen", "Seen"},
        {" seen ", "Seen"},
        {"read", "Seen"},
        {"junk", "Seen"},
        {"\"\\Answered\"", "Answered"},
        {"flagged", "Flagged"},
        {"/DELETED", "Deleted"},
        {"Draft", "Draft"},
        {"", "Seen"},
    };
    for (const auto &[in, out] : cases) {
        StringBuffer sb;
        ClsImap::normalizeFlag(in, sb);
        EXPECT_EQ(str(sb), out) << in;
    }
}

// 7-bit names already in modified UTF-7 go unchanged; any other "&" becomes "&-".
TEST(ClsImapText, MailboxNames) {
    // The letter U+00FC is the 16 bits 00000000 11111100; cut into groups of six and padded with
    // zeros they are 0, 15 and 48, written "APw", so the name holds "&APw-". "x&AB" has no closing
    // "-", so its "&" is taken as a plain character and escaped. In a name with other non-ASCII
    // letters a plain "&" is escaped as well.
    const std::pair<const char *, const char *> cases[] = {
        {"INBOX", "INBOX"},
        {"Entw\xc3\xbcrfe", "Entw&APw-rfe"},
        {"Entw&APw-rfe", "Entw&APw-rfe"},
        {"a&b", "a&-b"},
        {"a&-b", "a&-b"},
        {"&", "&-"},
        {"x&AB", "x&-AB"},
        {"\xe6\x97\xa5\xe6\x9c\xac", "&ZeVnLA-"},
        {"a & \xc3\xa4", "a &- &AOQ-"},
        {"", ""},
        {"*", "*"},
    };
    for (const auto &[in, out] : cases) {
        StringBuffer sb;
        ClsImap::encodeMailboxName(in, sb);
        EXPECT_EQ(str(sb), out) << in;
    }
}

// LIST names are RFC 3501 strings: quoted ones lose their escapes, literals are whole.
TEST(ClsImapText, ListAnswers) {
    // What one LIST line should give. A mailbox is selectable and may have children unless a flag
    // says otherwise: \Noselect clears the first, \HasNoChildren or \Noinferiors clears the
    // second. `marked` is set only by \Marked.
    struct Box {
        std::string name;
        bool selectable;
        bool inferiors;
        bool marked;
    };
    struct Case {
        const char *what;
        std::vector<std::string> lines;
        std::vector<Box> boxes;
    };
    // A literal keeps its count and its bytes in one array entry, so {9} takes all of "Sent mail"
    // although it has a blank. The delimiter is parsed as a string too: a quoted, escaped
    // backslash must not be mistaken for the start of the name. In the UTF-7 case the lower-case
    // "list" is accepted and the "/" at the end of the name is dropped. Lines without a name, even
    // one cut off inside the flag list, add no mailbox.
    const Case cases[] = {
        {"two mailboxes",
         {"* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n",
          "* LIST (\\Noselect \\HasChildren) \"/\" \"Archive\"\r\n", "aaab OK done\r\n"},
         {{"INBOX", true, false, false}, {"Archive", false, true, false}}},
        {"literal name", {"* LIST () \"/\" {5}\r\nSent1\r\n"}, {{"Sent1", true, true, false}}},
        {"literal with a blank",
         {"* LIST () \"/\" {9}\r\nSent mail\r\n"},
         {{"Sent mail", true, true, false}}},
        {"escapes",
         {"* LIST () \".\" \"quote\\\"d back\\\\slash\"\r\n"},
         {{"quote\"d back\\slash", true, true, false}}},
        {"modified UTF-7",
         {"* list (\\Marked) \"/\" Entw&APw-rfe/\r\n"},
         {{"Entw\xc3\xbcrfe", true, true, true}}},
        {"NIL delimiter, atom name",
         {"* LIST (\\Noinferiors) NIL Drafts\r\n"},
         {{"Drafts", true, false, false}}},
        {"escaped delimiter", {"* LIST () \"\\\\\" \"a\\\\b\"\r\n"}, {{"a\\b", true, true, false}}},
        {"bare ampersand kept", {"* LIST () \"/\" \"a&b\"\r\n"}, {{"a&b", true, true, false}}},
        {"other answers ignored", {"* LSUB () \"/\" x\r\n", "* 3 EXISTS\r\n"}, {}},
        {"no name", {"* LIST (\\Noselect) \"/\"\r\n", "* LIST (\\Noselect\r\n"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ExtPtrArray lines;
        for (const auto &l : c.lines)
            lines.append(new StringBuffer(l.c_str()));
        ClsMailboxes out;
        ClsImap::parseListAnswer(lines, out);
        // The input lines are gone before the boxes are read, so `out` must not depend on them.
        lines.removeAllObjects();
        // Must be an ASSERT, since the loop uses the same index for `c.boxes`.
        ASSERT_EQ(out.getCount(), static_cast<int>(c.boxes.size()));
        for (int i = 0; i < out.getCount(); ++i) {
            const ClsMailbox *box = out.getMailbox(i);
            const Box &want = c.boxes[static_cast<size_t>(i)];
            EXPECT_EQ(str(box->getName()), want.name);
            EXPECT_EQ(box->isSelectable(), want.selectable);
            EXPECT_EQ(box->hasInferiors(), want.inferiors);
            EXPECT_EQ(box->isMarked(), want.marked);
        }
    }
}

// The charset by the table's order, each quoted string converted on its own and quoted again.
TEST(ClsImapText, SearchCriteria) {
    struct Case {
        const char *what;
        const char *in;
        const char *charset;
        std::string out;
    };
    // One charset serves the whole text, and the first match in the table wins: Latin extended
    // comes before Greek, and Greek before Latin-1. A character the charset lacks is replaced by a
    // near one or lost, so á becomes "a" in the Greek case and α vanishes in the ISO-8859-2 case.
    // In SHIFT_JIS and BIG5 a second byte can be 0x5C, the backslash, which must be doubled inside
    // a quoted string or it would escape the next character.
    const Case cases[] = {
        {"ASCII", "SUBJECT \"hello\" UNSEEN", "", "SUBJECT \"hello\" UNSEEN"},
        {"Cyrillic", "SUBJECT \"\xd0\x9f\xd1\x80\xd0\xb8\"", "ISO-8859-5",
         "SUBJECT \"\xbf\xe0\xd8\""},
        {"Greek before Latin-1", "SUBJECT \"\xce\xb1\xc3\xa1\"", "ISO-8859-7",
         "SUBJECT \"\xe1"
         "a\""},
        {"Latin extended first", "SUBJECT \"\xc5\x82\xce\xb1\"", "ISO-8859-2", "SUBJECT \"\xb3\""},
        {"Chinese", "SUBJECT \"\xe4\xb8\xad\xe6\x96\x87\"", "BIG5", "SUBJECT \"\xa4\xa4\xa4\xe5\""},
        {"SHIFT_JIS trail byte 0x5C", "SUBJECT \"\xe8\xa1\xa8\xe3\x82\x92\"", "SHIFT_JIS",
         "SUBJECT \"\x95\\\\\x82\xf0\""},
        {"BIG5 trail byte 0x5C", "BODY \"\xe8\xa8\xb1\"", "BIG5", "BODY \"\xb3\\\\\""},
        {"Korean", "SUBJECT \"\xed\x95\x9c\"", "KS_C_5601-1987", "SUBJECT \"\xc7\xd1\""},
        {"escaped quote kept", "SUBJECT \"a\\\"\xd0\x96\"", "ISO-8859-5", "SUBJECT \"a\\\"\xb6\""},
        {"only unlisted blocks", "SUBJECT \"\xe3\x80\x81\"", "UTF-8", "SUBJECT \"\xe3\x80\x81\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // ASCII-only criteria leave `charset` empty, and text that fits no listed block stays in
        // UTF-8.
        StringBuffer criteria, charset;
        ClsImap::searchCriteria(c.in, criteria, charset);
        EXPECT_EQ(str(charset), c.charset);
        EXPECT_EQ(str(criteria), c.out);
    }
}

TEST(ClsImapText, AppendDates) {
    // The IMAP date has no weekday, a day of two characters and a month of three letters. So "Sun,
    // 5 Mar 2006" becomes " 5-Mar-2006" with a leading blank, and "June" is cut to "Jun". Input
    // without the weekday, or otherwise not in that form, gives an empty string and not a partial
    // date.
    const std::pair<const char *, const char *> cases[] = {
        {"Sun, 5 Mar 2006 12:00:00 +0100", " 5-Mar-2006 12:00:00 +0100"},
        {"Tue, 02 Mar 2021 10:11:12 +0000", "02-Mar-2021 10:11:12 +0000"},
        {"Fri, 16 June 2006 08:00:00 -0500", "16-Jun-2006 08:00:00 -0500"},
        {"5 Mar 2006 12:00:00 +0100", ""},
        {"Sun, 5 Mär 2006", ""},
        {"Sun,", ""},
        {"", ""},
    };
    for (const auto &[in, out] : cases) {
        StringBuffer sb;
        ClsImap::appendDate(in, sb);
        EXPECT_EQ(str(sb), out) << in;
    }
}

// Mailbox names, criteria and flag texts with CR, LF or NUL send nothing.
TEST(ImapPublic, LineBreaksAndNulSendNothing) {
    // This server says OK to everything, so a call that fails here was stopped by the client.
    FakeImapServer server(serverWith(nullptr));
    Vantrel::Imap imap;
    openSelected(imap, server);
    // The count after LOGIN and SELECT; the same count at the end shows that none of the calls in
    // between sent a line.
    const size_t before = commands(server).size();
    // The length 6 keeps the text whole past the NUL, as a plain literal would end after "IN". The
    // shorter strings below are built the same way, some with the NUL as their last character.
    const std::u16string nul(u"IN\0BOX", 6);
    EXPECT_FALSE(imap.SelectMailbox(nul));
    EXPECT_FALSE(imap.CreateMailbox("a\r\nA LOGOUT"));
    EXPECT_FALSE(imap.Copy(1, true, nul));
    EXPECT_FALSE(imap.RenameMailbox("a", "b\nc"));
    EXPECT_EQ(imap.Search(std::u16string(u"ALL\0x", 5), false), nullptr);
    EXPECT_EQ(imap.Search("SUBJECT \"a\r\nb\"", false), nullptr);
    EXPECT_FALSE(imap.StoreFlags(1, true, std::u16string(u"$a\0", 3), 1));
    EXPECT_FALSE(imap.AppendMime(nul, "Subject: x\r\n\r\ny"));
    EXPECT_EQ(imap.ListMailboxes("", std::u16string(u"*\0", 2)), nullptr);
    EXPECT_EQ(commands(server).size(), before);
    EXPECT_TRUE(contains(imap.get_LastErrorText().utf8(), "CR, LF or NUL"));
}

// What mailbox commands send: names encoded, COPY targets and LIST arguments too.
TEST(ImapPublic, MailboxCommandLines) {
    // The LIST answer has one quoted name in modified UTF-7 and one literal, so the test covers
    // both forms through a real connection and not only through parseListAnswer.
    FakeImapServer server(serverWith([](const std::string &cmd, const std::string &tag) {
        if (verb(cmd) == "LIST")
            return "* LIST (\\HasNoChildren) \"/\" \"Entw&APw-rfe\"\r\n* LIST () \"/\" {3}\r\na "
                   "b\r\n" +
                   tag + " OK done\r\n";
        if (verb(cmd) == "SEARCH")
            return "* SEARCH 4 9 12\r\n" + tag + " OK done\r\n";
        if (verb(cmd) == "FETCH")
            return "* 1 FETCH (UID 4 FLAGS ())\r\n* 2 FETCH (UID 9 FLAGS ())\r\n" + tag +
                   " OK done\r\n";
        return std::string();
    }));
    Vantrel::Imap imap;
    openSelected(imap, server);
    EXPECT_TRUE(imap.CreateMailbox("Entw\xc3\xbcrfe"));
    EXPECT_TRUE(imap.Copy(3, false, "Entw\xc3\xbcrfe"));
    EXPECT_TRUE(imap.Copy(3, true, "a&b"));
    // The first name holds a plain "&" and is escaped, while the second is already encoded and
    // goes out unchanged.
    EXPECT_TRUE(imap.RenameMailbox("a&b", "Entw&APw-rfe"));
    auto boxes = imap.ListMailboxes("Entw\xc3\xbcrfe", "*");
    ASSERT_NE(boxes, nullptr);
    ASSERT_EQ(boxes->get_Count(), 2);
    EXPECT_EQ(boxes->GetName(0).utf8(), "Entw\xc3\xbcrfe");
    EXPECT_EQ(boxes->GetName(1).utf8(), "a b");
    // The tag is aaah because LIST is the seventh command: LOGIN has aaab, SELECT aaac, and
    // CREATE, two COPYs and RENAME take aaad to aaag. Only the CR LF at the very end is missing
    // from the text.
    EXPECT_EQ(imap.get_LastResponse().utf8(),
              "* LIST (\\HasNoChildren) \"/\" \"Entw&APw-rfe\"\r\n* LIST () \"/\" {3}\r\na "
              "b\r\naaah OK done");
    // U+0416 is the byte 0xB6 in ISO-8859-5, so the expected command names that charset and
    // carries the single byte.
    auto found = imap.Search("SUBJECT \"\xd0\x96\"", true);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->ToString().utf8(), "4,9,12");
    EXPECT_TRUE(found->get_HasUids());
    // Gets its ids from the UID items of a FETCH over 1:*, not from a SEARCH, and takes the UIDs 4
    // and 9 rather than the sequence numbers 1 and 2.
    auto uids = imap.GetAllUids();
    ASSERT_NE(uids, nullptr);
    EXPECT_EQ(uids->ToString().utf8(), "4,9");
    auto sent = commands(server);
    sent.erase(sent.begin(), sent.begin() + 2);
    const std::vector<std::string> expected = {
        "CREATE \"Entw&APw-rfe\"",     "COPY 3 \"Entw&APw-rfe\"",
        "UID COPY 3 \"a&-b\"",         "RENAME \"a&-b\" \"Entw&APw-rfe\"",
        "LIST \"Entw&APw-rfe\" \"*\"", "UID SEARCH CHARSET ISO-8859-5 SUBJECT \"\xb6\"",
        "UID FETCH 1:* (FLAGS)",
    };
    // Compares the first seven commands. If fewer were sent, resize adds empty strings and the
    // comparison fails, so a missing command is not hidden.
    sent.resize(expected.size());
    EXPECT_EQ(sent, expected);
}

// A flag fetch without FLAGS for the message fails: dovecot answers OK for a UID that is gone.
TEST(ImapPublic, FlagFetchNeedsTheMessagesFlags) {
    FakeImapServer server(serverWith([](const std::string &cmd, const std::string &tag) {
        // The blank after the number keeps "FETCH 5 " from matching "FETCH 50 ", which has its own
        // answer below with UID after FLAGS; both item orders must be read.
        if (cmd.find("FETCH 5 ") != std::string::npos)
            return "* 5 FETCH (UID 50 FLAGS (\\Seen \\Flagged))\r\n" + tag + " OK done\r\n";
        if (cmd.find("FETCH 50 ") != std::string::npos)
            return "* 5 FETCH (FLAGS (\\Seen \\Flagged) UID 50)\r\n" + tag + " OK done\r\n";
        // Answers both FETCH 6 and UID FETCH 6 with the same line, sequence number 2 and UID 6. It
        // is the right message only when 6 was meant as a UID.
        if (cmd.find("FETCH 6 ") != std::string::npos)
            return "* 2 FETCH (UID 6 FLAGS (\\Seen))\r\n" + tag + " OK done\r\n";
        return tag + " OK done\r\n";
    }));
    Vantrel::Imap imap;
    openSelected(imap, server);
    EXPECT_EQ(imap.FetchFlags(5, false).utf8(), "\\Seen \\Flagged");
    EXPECT_EQ(imap.FetchFlags(50, true).utf8(), "\\Seen \\Flagged");
    // After a fetch that worked, the last response is a line the client wrote itself and not the
    // server's answer.
    EXPECT_EQ(imap.get_LastResponse().utf8(), "Fetch flags, message ID = 50");
    // Message 7 gets a bare OK, which alone would look like a message without flags; the log text
    // is what tells the two apart.
    EXPECT_EQ(imap.FetchFlags(7, true).utf8(), "");
    EXPECT_TRUE(contains(imap.get_LastErrorText().utf8(), "no flags for the message"));
    // An answer for another message (sequence number 6 is UID 2's neighbour) is not this one.
    EXPECT_EQ(imap.FetchFlags(6, false).utf8(), "");
    EXPECT_EQ(imap.FetchFlags(6, true).utf8(), "\\Seen");
}

namespace {

// A message whose sender has put in header fields that look like the library's own, in several
// spellings. X-Kept carries such a name only in its value, so a filter that looks at whole lines
// instead of field names would wrongly remove it.
const char *const kPlanted = "From: a@example.test\r\n"
                             "Subject: planted\r\n"
                             "vtx-imap-uid: 5\r\n"
                             "Vtx-Imap-Deleted: YES\r\n"
                             "VTX-Bcc: spy@example.test\r\n"
                             "VTZ-Size: 1\r\n"
                             "X-Kept: vtx-imap-uid\r\n"
                             "\r\n"
                             "body\r\n";

std::string literal(const std::string &bytes) {
    // The IMAP literal form of RFC 3501: the count in braces is in bytes and covers only what
    // follows the CR LF. A wrong count would make the client read the rest of the answer at the
    // wrong place.
    return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes;
}

} // namespace

// Fetched e-mails keep none of the library's own fields they came with; the facts follow the
// table's order.
TEST(ClsImapFetch, EmailsLoseTheirOwnFields) {
    FakeImapServer server(serverWith([](const std::string &cmd, const std::string &tag) {
        // A full fetch and a header fetch are told apart by BODYSTRUCTURE, which only the header
        // fetch asks for. The two answers differ in their flags, so facts taken from the wrong one
        // would show.
        if (verb(cmd) == "FETCH" && cmd.find("BODYSTRUCTURE") == std::string::npos)
            return "* 1 FETCH (FLAGS (\\Seen \\Flagged) UID 7 BODY[] " + literal(kPlanted) +
                   ")\r\n" + tag + " OK done\r\n";
        if (verb(cmd) == "FETCH")
            return "* 1 FETCH (UID 7 FLAGS (\\Answered) RFC822.SIZE 321 BODYSTRUCTURE ((\"text\" "
                   "\"plain\" NIL NIL NIL \"7bit\" 4 1 NIL NIL NIL)(\"application\" \"pdf\" "
                   "(\"name\" \"a.pdf\") NIL NIL \"base64\" 88 NIL (\"attachment\" (\"filename\" "
                   "\"a.pdf\")) NIL) \"mixed\") BODY[HEADER] " +
                   literal(std::string(kPlanted).substr(0, std::string(kPlanted).find("\r\n\r\n") +
                                                               4)) +
                   ")\r\n" + tag + " OK done\r\n";
        return std::string();
    }));
    ClsImap imap;
    openSelected(imap, server);
    struct Case {
        const char *what;
        // The caller owns the returned e-mail, and `facts` is filled beside it.
        std::function<Email2 *(ImapFacts &)> fetch;
        std::string facts;
    };
    // The server reports UID 7 each time, but a fetch by sequence number leaves the uid fact out
    // and says isUid=NO. Only the header fetch adds the size and the attachments; 88 is the size
    // from BODYSTRUCTURE, that is of the base64 text and not of the decoded file.
    const Case cases[] = {
        {"by UID", [&](ImapFacts &f) { return imap.fetchSingleEmail(7, true, f); },
         "vtx-imap-uid=7;vtx-imap-isUid=YES;vtx-imap-seen=YES;vtx-imap-answered=NO;"
         "vtx-imap-deleted=NO;vtx-imap-flagged=YES;vtx-imap-draft=NO;"},
        {"by number", [&](ImapFacts &f) { return imap.fetchSingleEmail(1, false, f); },
         "vtx-imap-isUid=NO;vtx-imap-seen=YES;vtx-imap-answered=NO;vtx-imap-deleted=NO;"
         "vtx-imap-flagged=YES;vtx-imap-draft=NO;"},
        {"header by UID", [&](ImapFacts &f) { return imap.fetchSingleHeaderEmail(7, true, f); },
         "vtx-imap-uid=7;vtx-imap-isUid=YES;vtx-imap-seen=NO;vtx-imap-answered=YES;"
         "vtx-imap-deleted=NO;vtx-imap-flagged=NO;vtx-imap-draft=NO;vtx-imap-totalSize=321;"
         "vtx-imap-numAttach=1;vtx-imap-attach-nm-1=a.pdf;vtx-imap-attach-sz-1=88;"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ImapFacts facts;
        std::unique_ptr<Email2> email(c.fetch(facts));
        ASSERT_NE(email, nullptr) << logText(imap);
        EXPECT_EQ(factsText(facts), c.facts);
        // Looks at the names of the fields that are left; none may start with one of the library's
        // prefixes, whatever the message brought along.
        for (int i = 0; i < email->getNumHeaderFields(); ++i) {
            StringBuffer name;
            email->getHeaderNameAt(i, name);
            EXPECT_FALSE(StringBuffer(name).beginsWith("vtx") || name.beginsWith("Vtx") ||
                         name.beginsWith("VTX") || name.beginsWith("VTZ"))
                << str(name);
        }
        StringBuffer kept;
        EXPECT_TRUE(email->getHeaderField("X-Kept", kept));
        // With its planted field gone, the e-mail flags nothing until a fetch by UID wrote one.
        if (facts.front().first != "vtx-imap-uid") {
            // The UID for the STORE comes from the e-mail's own vtx-imap-uid field. Had the
            // planted value 5 survived, this call would have marked an unrelated message as
            // deleted.
            EXPECT_FALSE(imap.setMailFlag(email.get(), "Deleted", 1));
            EXPECT_TRUE(contains(logText(imap), "Failed to get UID for email"));
        }
    }
}

// The flag fields of a fetched e-mail: SetMailFlag writes the one it stored, GetMailFlag reads
// without asking, RefetchMailFlags rewrites all five.
TEST(ClsImapFetch, MailFlags) {
    FakeImapServer server(serverWith([](const std::string &cmd, const std::string &tag) {
        if (cmd.find("UID FETCH 7 (FLAGS)") != std::string::npos)
            return "* 3 FETCH (UID 7 FLAGS (\\Draft \\Answered))\r\n" + tag + " OK done\r\n";
        // An OK without any FETCH line stands for a message that no longer exists.
        if (cmd.find("UID FETCH 8 (FLAGS)") != std::string::npos)
            return tag + " OK done\r\n";
        return std::string();
    }));
    ClsImap imap;
    openSelected(imap, server);
    std::unique_ptr<Email2> email(Email2::createDefault());
    // Setting the field by hand makes a new e-mail look like one fetched by UID.
    email->setHeaderField("vtx-imap-uid", "7");
    const size_t before = commands(server).size();
    EXPECT_TRUE(imap.setMailFlag(email.get(), "Deleted", 1));
    EXPECT_EQ(commands(server).back(), "UID STORE 7 +FLAGS.SILENT (\\Deleted)");
    EXPECT_EQ(imap.getMailFlag(email.get(), "deleted"), 1);
    EXPECT_EQ(imap.getMailFlag(email.get(), "seen"), 0);
    // Only the STORE was sent. Both getMailFlag calls were answered from the header fields, with 0
    // for a flag that has no field yet.
    EXPECT_EQ(commands(server).size(), before + 1);
    // The server lists only \Draft and \Answered, so the deleted flag stored a moment ago goes
    // back to 0: fields are cleared as well as set.
    ASSERT_TRUE(imap.refetchMailFlags(email.get()));
    const std::pair<const char *, int> flags[] = {
        {"seen", 0}, {"answered", 1}, {"deleted", 0}, {"flagged", 0}, {"draft", 1}};
    for (const auto &[name, value] : flags)
        EXPECT_EQ(imap.getMailFlag(email.get(), name), value) << name;
    // A UID that is gone: OK without flags changes nothing.
    email->setHeaderField("vtx-imap-uid", "8");
    // The refetch fails and leaves the old fields in place, so `draft` is still 1 from UID 7.
    EXPECT_FALSE(imap.refetchMailFlags(email.get()));
    EXPECT_EQ(imap.getMailFlag(email.get(), "draft"), 1);
    EXPECT_FALSE(imap.setMailFlag(nullptr, "Seen", 1));
    EXPECT_EQ(imap.getMailFlag(nullptr, "Seen"), 0);
}

// Summaries go 1000 ids to a FETCH; a refused batch ends the fetch with the e-mails before it.
TEST(ClsImapFetch, HeadersInBatches) {
    FakeImapServer server(serverWith([](const std::string &cmd, const std::string &tag) {
        if (verb(cmd) != "FETCH")
            return std::string();
        // The blank in front means 1001 is the first id of the list, which is so only for the
        // second batch of the full set. Once 1001 is removed, the second batch starts at 1002 and
        // is accepted.
        if (cmd.find(" 1001,") != std::string::npos)
            return tag + " NO [LIMIT] too many\r\n";
        std::string answer;
        // Takes the text between "FETCH " and the next blank, a list such as "1,2,3", and answers
        // one line per id. Ids sent as a range like 1:1000 would not be understood here.
        const size_t at = cmd.find("FETCH ") + 6;
        const std::string list = cmd.substr(at, cmd.find(' ', at) - at);
        size_t from = 0;
        while (from < list.size()) {
            size_t comma = list.find(',', from);
            if (comma == std::string::npos)
                comma = list.size();
            const std::string id = list.substr(from, comma - from);
            answer += "* " + id + " FETCH (UID " + id + " FLAGS (\\Seen) RFC822.SIZE 10 " +
                      "BODY[HEADER] " + literal("Subject: m" + id + "\r\n\r\n") + ")\r\n";
            from = comma + 1;
        }
        return answer + tag + " OK done\r\n";
    }));
    ClsImap imap;
    openSelected(imap, server);
    ClsMessageSet set;
    for (int id = 1; id <= 2500; ++id)
        set.InsertId(id);
    int count = 0;
    std::string lastUid;
    // The callback owns each e-mail and has to free it. The first batch has been handed over by
    // the time the second is refused, so a false result does not mean that nothing arrived.
    EXPECT_FALSE(imap.fetchHeaderEmails(set, [&](Email2 *e, const ImapFacts &facts) {
        std::unique_ptr<Email2> owned(e);
        ++count;
        // The uid fact comes first in a fetch by UID, so `front` is the UID.
        lastUid = facts.front().second;
    }));
    EXPECT_EQ(count, 1000);
    EXPECT_EQ(lastUid, "1000");
    EXPECT_TRUE(contains(logText(imap), "Failed to fetch multiple summaries"));
    set.RemoveId(1001);
    count = 0;
    EXPECT_TRUE(imap.fetchHeaderEmails(set, [&](Email2 *e, const ImapFacts &) {
        delete e;
        ++count;
    }));
    // The batches are 1 to 1000, 1002 to 2001 and 2002 to 2500, that is 1000, 1000 and 499
    // e-mails.
    EXPECT_EQ(count, 2499);
    int fetches = 0;
    for (const auto &s : commands(server))
        fetches += s.rfind("UID FETCH ", 0) == 0;
    // Two fetches from the first call, where the third batch was never sent, and three from the
    // second.
    EXPECT_EQ(fetches, 2 + 3);
}

// AppendMime stores \Seen and no date, also for a message with a Date field; a text without an
// empty line goes whole.
TEST(ImapPublic, AppendMime) {
    const auto handler = serverWith([](const std::string &cmd, const std::string &tag) {
        // An APPEND line ends with the literal's count in braces and must be answered with "+"
        // before the client sends the bytes. The next call of the handler is for those bytes and
        // gets the tagged reply.
        if (verb(cmd) == "APPEND" && cmd.back() == '}')
            return std::string("+ go ahead\r\n");
        return tag + " OK [APPENDUID 1 9] done\r\n";
    });
    FakeImapServer server(handler);
    Vantrel::Imap imap;
    openSelected(imap, server);
    ASSERT_TRUE(imap.AppendMime("Entw\xc3\xbcrfe", "Date: Sun, 5 Mar 2006 12:00:00 +0100\r\n"
                                                   "Subject: x\r\n\r\nbody\r\n"));
    ASSERT_TRUE(imap.AppendMime("INBOX", "Subject: no blank line"));
    // The recorded text is the one passed in, without the CR LF that is counted in the literal.
    EXPECT_EQ(imap.get_LastAppendedMime().utf8(), "Subject: no blank line");
    EXPECT_EQ(imap.get_LastIntermediateResponse().utf8(), "+ go ahead\r\n");
    // The inner append takes five flags and a date.
    FakeImapServer second(handler);
    ClsImap facade;
    openSelected(facade, second);
    // The append call below passes seen as false and the other four flags as true. The date is
    // quoted as given, its leading blank included.
    StringBuffer mime("Subject: y\r\n\r\nz");
    ASSERT_TRUE(
        facade.Append("INBOX", mime, " 5-Mar-2006 12:00:00 +0100", false, true, true, true, true));
    std::vector<std::string> appends;
    for (const FakeImapServer *s : {&server, &second}) {
        for (const auto &line : commands(*s)) {
            if (line.rfind("APPEND ", 0) == 0)
                appends.push_back(line);
        }
    }
    // The first text is 58 bytes and ends with CR LF, so it is counted as it is. The others do
    // not, and two bytes are added: 22 becomes 24 and 15 becomes 17.
    const std::vector<std::string> expected = {
        "APPEND \"Entw&APw-rfe\" (\\Seen) {58}", "APPEND \"INBOX\" (\\Seen) {24}",
        "APPEND \"INBOX\" (\\Deleted \\Flagged \\Answered \\Draft) \" 5-Mar-2006 12:00:00 "
        "+0100\" {17}"};
    EXPECT_EQ(appends, expected);
}

// The operations no public member reaches: what each sends and what it gives.
TEST(ClsImapFetch, FacadeOnlyOperations) {
    const std::string message = "Subject: m\r\n\r\nbody";
    FakeImapServer server(serverWith([&](const std::string &cmd, const std::string &tag) {
        // The refusals come first because FETCH 2 would also match the general FETCH answer at the
        // end. The summary request, known by "(FLAGS RFC822.SIZE", has to be tested before that
        // answer for the same reason.
        if (cmd.find("FETCH 2 ") != std::string::npos ||
            cmd.find("STORE 9 ") != std::string::npos ||
            cmd.find("SUBSCRIBE \"Gone\"") != std::string::npos)
            return tag + " NO gone\r\n";
        if (cmd.find("(FLAGS RFC822.SIZE") != std::string::npos) {
            std::string answer;
            for (const char *id : {"4", "5"})
                answer += std::string("* ") + id + " FETCH (UID " + id +
                          " FLAGS () RFC822.SIZE 9 BODY[HEADER] " + literal("Subject: s\r\n\r\n") +
                          ")\r\n";
            return answer + tag + " OK done\r\n";
        }
        if (verb(cmd) == "FETCH")
            return "* 1 FETCH (FLAGS (\\Seen) BODY[] " + literal(message) + ")\r\n" + tag +
                   " OK done\r\n";
        return std::string();
    }));
    ClsImap imap;
    openSelected(imap, server);
    XString box;
    box.setFromUtf8("Entw\xc3\xbcrfe");
    EXPECT_TRUE(imap.SubscribeX(box));
    EXPECT_TRUE(imap.UnsubscribeX(box));
    XString gone;
    gone.setFromUtf8("Gone");
    EXPECT_FALSE(imap.SubscribeX(gone));
    EXPECT_TRUE(contains(logText(imap), "Failed to subscribe to mailbox"));
    // These two send +FLAGS without .SILENT, unlike SetFlag, and differ from each other only in
    // STORE or UID STORE.
    EXPECT_TRUE(imap.SetDeleteFlag(3));
    EXPECT_TRUE(imap.UidSetDeleteFlag(4));
    EXPECT_FALSE(imap.UidSetDeleteFlag(9));
    EXPECT_TRUE(imap.FetchAllSubjects());
    ClsMessageSet failed, fetched;
    // Put in beforehand to show that the sets are emptied first: 77 is no longer in `failed` after
    // the fetch.
    failed.InsertId(77);
    int made = 0;
    // Each message gets its own FETCH, so the refusal of message 2 does not stop message 3. The
    // numbers go into `fetched` or `failed` by result, and as they are sequence numbers the set
    // has no UIDs.
    imap.fetchChunkEmails(1, 3, failed, fetched, [&](Email2 *e, const ImapFacts &) {
        delete e;
        ++made;
    });
    EXPECT_EQ(made, 2);
    XString ids;
    fetched.ToStringX(ids);
    EXPECT_STREQ(ids.getUtf8(), "1,3");
    failed.ToStringX(ids);
    EXPECT_STREQ(ids.getUtf8(), "2");
    EXPECT_FALSE(fetched.HasUids());
    ExtPtrArray summaries;
    // The blanks around the list are trimmed, as the command that goes out has "4,5".
    EXPECT_TRUE(imap.fetchSummariesOfIds(" 4,5 ", true, summaries));
    EXPECT_EQ(summaries.getSize(), 2);
    summaries.removeAllObjects();
    XString mime;
    bool seen, deleted, flagged, answered, draft;
    // The five flags come back in the order seen, deleted, flagged, answered, draft, the order
    // Append takes them in; five bools in the wrong order would still compile.
    EXPECT_TRUE(imap.uidFetchSingleCompleteX(1, mime, seen, deleted, flagged, answered, draft));
    EXPECT_EQ(std::string(mime.getUtf8()), message);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(imap.fetchSingleCompleteX(2, mime, seen, deleted, flagged, answered, draft));
    EXPECT_TRUE(contains(logText(imap), "Failed to fetch email by sequence number"));
    XString header;
    EXPECT_TRUE(imap.fetchSingleHeaderX(1, header));
    StringBuffer last;
    imap.getLastResponse(last);
    EXPECT_EQ(str(last), "Fetch single header, message ID = 1");
    std::vector<std::string> sent = commands(server);
    sent.erase(sent.begin(), sent.begin() + 2);
    const std::vector<std::string> expected = {
        "SUBSCRIBE \"Entw&APw-rfe\"",
        "UNSUBSCRIBE \"Entw&APw-rfe\"",
        "SUBSCRIBE \"Gone\"",
        "STORE 3 +FLAGS (\\Deleted)",
        "UID STORE 4 +FLAGS (\\Deleted)",
        "UID STORE 9 +FLAGS (\\Deleted)",
        "FETCH 1:* BODY[HEADER.FIELDS (SUBJECT)]",
        "FETCH 1 (FLAGS RFC822)",
        "FETCH 2 (FLAGS RFC822)",
        "FETCH 3 (FLAGS RFC822)",
        "UID FETCH 4,5 (FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])",
    };
    // Leaves out the three single fetches made after the summaries.
    sent.resize(expected.size());
    EXPECT_EQ(sent, expected);
}

// FetchSingleAsMime hands the bytes over as ANSI text, one character per byte: every byte comes
// back when the text is read in that code page.
TEST(ImapPublic, MimeAsAnsiText) {
    std::string message = "Subject: bytes\r\n\r\n";
    // Adds the 224 byte values from 0x20 to 0xFF to the 18 bytes of the header, so the text must
    // be 242 characters long. From 0x80 on the bytes are not valid UTF-8 in this order, so reading
    // them as UTF-8 would change the length.
    for (int b = 0x20; b < 0x100; ++b)
        message += static_cast<char>(b);
    FakeImapServer server(serverWith([&](const std::string &cmd, const std::string &tag) {
        if (verb(cmd) == "FETCH")
            return "* 1 FETCH (FLAGS () BODY[] " + literal(message) + ")\r\n" + tag +
                   " OK done\r\n";
        return std::string();
    }));
    Vantrel::Imap imap;
    openSelected(imap, server);
    const Vantrel::String text = imap.FetchSingleAsMime(1, false);
    ASSERT_FALSE(text.isNull());
    EXPECT_EQ(text.length(), message.size());
    XString x;
    x.setFromUtf8(text.utf8().c_str());
    // The size is passed along with the pointer, so the comparison covers exactly the converted
    // bytes.
    EXPECT_EQ(std::string(x.getAnsi(), static_cast<size_t>(x.getSizeAnsi())), message);
}

// The e-mail members of the public class: the facts as fields, the managed look-ups, the flag
// fields, null e-mails.
TEST(ImapPublic, FetchedEmails) {
    FakeImapServer server(serverWith([](const std::string &cmd, const std::string &tag) {
        if (verb(cmd) == "APPEND" && cmd.back() == '}')
            return std::string("+ go ahead\r\n");
        // The structure has three parts, of which two are attachments, one of them plain text. The
        // header carries a planted count of 9, so a result of 2 further down shows that the
        // planted field was replaced.
        if (verb(cmd) == "FETCH" && cmd.find("BODYSTRUCTURE") != std::string::npos)
            return "* 3 FETCH (UID 7 FLAGS (\\Answered) RFC822.SIZE 4321 BODYSTRUCTURE "
                   "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 4 1 NIL NIL NIL)(\"application\" "
                   "\"pdf\" NIL NIL NIL \"base64\" 88 NIL (\"attachment\" (\"filename\" "
                   "\"a.pdf\")) NIL)(\"text\" \"plain\" NIL NIL NIL \"7bit\" 12 1 NIL "
                   "(\"attachment\" (\"filename\" \"b.txt\")) NIL) \"mixed\") BODY[HEADER] " +
                   literal("Subject: two\r\nvtx-imap-numAttach: 9\r\n\r\n") + ")\r\n" + tag +
                   " OK done\r\n";
        if (verb(cmd) == "FETCH")
            return "* 3 FETCH (UID 7 FLAGS (\\Seen \\Flagged) BODY[] " + literal(kPlanted) +
                   ")\r\n" + tag + " OK done\r\n";
        return std::string();
    }));
    Vantrel::Imap imap;
    openSelected(imap, server);
    auto byUid = imap.FetchSingle(7, true);
    ASSERT_NE(byUid, nullptr) << imap.get_LastErrorText().utf8();
    // A null value means that the field must not exist. The planted uid 5 and Deleted YES have
    // given way to what the server said, and the two fields without a counterpart are gone.
    const std::pair<const char *, const char *> fields[] = {
        {"vtx-imap-uid", "7"},       {"vtx-imap-isUid", "YES"},  {"vtx-imap-seen", "YES"},
        {"vtx-imap-answered", "NO"}, {"vtx-imap-deleted", "NO"}, {"vtx-imap-flagged", "YES"},
        {"vtx-imap-draft", "NO"},    {"VTX-Bcc", nullptr},       {"VTZ-Size", nullptr}};
    for (const auto &[name, value] : fields) {
        const Vantrel::String got = byUid->GetHeaderField(name);
        if (value)
            EXPECT_EQ(got.utf8(), value) << name;
        else
            EXPECT_TRUE(got.isNull()) << name;
    }
    // FetchSingle starts the log afresh.
    EXPECT_FALSE(contains(imap.get_LastErrorText().utf8(), "SelectMailbox"));
    // Fetched by sequence number, so the e-mail has no uid field although the server's answer
    // names UID 7. SetMailFlag then fails before it sends anything.
    auto bySeq = imap.FetchSingle(3, false);
    ASSERT_NE(bySeq, nullptr);
    EXPECT_TRUE(bySeq->GetHeaderField("vtx-imap-uid").isNull());
    EXPECT_EQ(bySeq->GetHeaderField("vtx-imap-isUid").utf8(), "NO");
    const size_t before = commands(server).size();
    EXPECT_FALSE(imap.SetMailFlag(bySeq.get(), "Deleted", 1));
    EXPECT_TRUE(contains(imap.get_LastErrorText().utf8(), "Failed to get UID for email"));
    EXPECT_EQ(commands(server).size(), before);
    ASSERT_TRUE(imap.SetMailFlag(byUid.get(), "Deleted", 1));
    EXPECT_EQ(commands(server).back(), "UID STORE 7 +FLAGS.SILENT (\\Deleted)");
    EXPECT_EQ(imap.GetMailFlag(byUid.get(), "deleted"), 1);
    // One more command than before: the STORE. GetMailFlag reads the field that SetMailFlag has
    // just written.
    EXPECT_EQ(commands(server).size(), before + 1);

    auto header = imap.FetchSingleHeader(7, true);
    ASSERT_NE(header, nullptr) << imap.get_LastErrorText().utf8();
    EXPECT_EQ(header->GetHeaderField("vtx-imap-numAttach").utf8(), "2");
    EXPECT_EQ(imap.GetMailNumAttach(header.get()), 2);
    EXPECT_EQ(imap.GetMailSize(header.get()), 4321);
    // The index starts at 0, while the fact names start at 1: index 0 is answered by the first
    // attachment. Index 2 is past the end and gives a null string.
    EXPECT_EQ(imap.GetMailAttachFilename(header.get(), 0).utf8(), "a.pdf");
    EXPECT_EQ(imap.GetMailAttachFilename(header.get(), 1).utf8(), "b.txt");
    EXPECT_EQ(imap.GetMailAttachSize(header.get(), 1), 12);
    EXPECT_TRUE(imap.GetMailAttachFilename(header.get(), 2).isNull());
    EXPECT_EQ(imap.GetMailFlag(header.get(), "answered"), 1);
    // An e-mail not fetched through IMAP answers from itself.
    Vantrel::Email own;
    // Without the IMAP fields the count and the size come from the message object itself.
    EXPECT_EQ(imap.GetMailNumAttach(&own), 0);
    EXPECT_EQ(imap.GetMailSize(&own), own.get_Size());

    // An e-mail fetched earlier goes back with its fields as ordinary header fields.
    ASSERT_TRUE(imap.AppendMail("INBOX", byUid.get())) << imap.get_LastErrorText().utf8();
    EXPECT_TRUE(contains(imap.get_LastAppendedMime().utf8(), "vtx-imap-uid: 7"));
    EXPECT_FALSE(contains(imap.get_LastErrorText().utf8(), "AppendMail"));

    EXPECT_FALSE(imap.AppendMail("INBOX", nullptr));
    EXPECT_FALSE(imap.SetMailFlag(nullptr, "Seen", 1));
    // With a null e-mail these members return false, 0 or a null string, so 0 from GetMailFlag can
    // mean either an unset flag or no e-mail.
    EXPECT_FALSE(imap.RefetchMailFlags(nullptr));
    EXPECT_EQ(imap.GetMailFlag(nullptr, "Seen"), 0);
    EXPECT_EQ(imap.GetMailSize(nullptr), 0);
    EXPECT_EQ(imap.GetMailNumAttach(nullptr), 0);
    EXPECT_EQ(imap.GetMailAttachSize(nullptr, 0), 0);
    EXPECT_TRUE(imap.GetMailAttachFilename(nullptr, 0).isNull());
}
