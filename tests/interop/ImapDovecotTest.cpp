// The IMAP engine (RFC 3501, RFC 2195) against dovecot, plain and over TLS, with Python's
// imaplib reading the same mailboxes as the oracle.
#include "mail/imap/Imap.h"

#include "foundation/containers/ExtIntArray.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/Logger.h"
#include "foundation/text/ContentCoding.h"
#include "mail/imap/ImapAttachment.h"
#include "mail/imap/ImapMsgSummary.h"
#include "mail/imap/ImapResultSet.h"
#include "platform/tls/TlsPeerChain.h"
#include "tests/interop/ImapOracle.h"
#include "tests/mail/imap/ImapTestText.h"
#include "tests/support/LogText.h"
#include "tests/support/TestServers.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace vantrel;
using test::joined;
using test::kTestPassword;
using test::logText;
using test::OracleMessage;
using test::str;

namespace {

// The planted header names UID 3 and \Deleted: the planted message is UID 1 here and flagged
// otherwise, so that a planted value would show.
const char *const kSmallFixtures[] = {"planted.eml", "crcrlf.eml", "tagged.eml", "attachments.eml"};

// The bytes of the first literal of an answer, read by its count.
std::string firstLiteral(const std::string &answer) {
    // The count in braces decides where the literal ends, so a body with braces or line breaks of
    // its own is still cut right. For "* 1 FETCH (BODY[] {5}\r\nhello)" the digits are "5" and the
    // result is "hello". An answer without a literal gives an empty string.
    const size_t open = answer.find('{');
    const size_t close = answer.find("}\r\n", open);
    if (open == std::string::npos || close == std::string::npos)
        return {};
    const size_t count = std::stoul(answer.substr(open + 1, close - open - 1));
    return answer.substr(close + 3, count);
}

// getMessage returns a message without the white space around it, so imaplib's bodies are cut the
// same way before they are compared. Text of nothing but white space gives an empty string.
std::string trimmed(const std::string &s) {
    const char *white = " \t\r\n";
    const size_t first = s.find_first_not_of(white);
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(white) - first + 1);
}

std::string base64(const std::string &bytes) {
    StringBuffer sb;
    ContentCoding().encodeBase64NoCrLf(bytes.data(), static_cast<uint32_t>(bytes.size()), sb);
    return str(sb);
}

const char *transport(bool tls) {
    return tls ? "TLS" : "plain";
}

class ImapDovecot : public ::testing::Test {
protected:
    // The extra CA is set before a test opens its first connection, since the TLS rounds need it
    // to accept the server's certificate. TearDown passes null so that the setting does not
    // outlast the test.
    void SetUp() override {
        VT_REQUIRE_DOVECOT();
        VT_REQUIRE_TOOL("python3", "python3");
        ASSERT_FALSE(test::imapFixturesDir().empty()) << "make-fixtures.py failed";
        platform::setTlsExtraTrustFile(test::testCaPath().c_str());
    }
    void TearDown() override { platform::setTlsExtraTrustFile(nullptr); }

    static int port(bool tls) { return tls ? test::imapsPort() : test::imapPort(); }

    // A user of the test's own whose INBOX holds exactly the fixtures.
    static void freshUser(const std::string &user, const std::vector<std::string> &fixtures) {
        // Clearing comes before delivery, because mail left by an earlier run would spoil the
        // exact counts and positions the tests rely on. A failed ASSERT here ends this helper and
        // not the calling test, which is why the tests check the size of imaplib's dump before
        // indexing into it.
        ASSERT_TRUE(test::ensureMailUser(user));
        ASSERT_TRUE(test::clearInbox(user));
        for (const auto &f : fixtures)
            ASSERT_TRUE(test::deliverMessage(test::imapFixture(f), nullptr, user)) << f;
    }

    static bool open(Imap &imap, bool tls, Logger &log) {
        imap.setSsl(tls);
        StringBuffer greeting;
        if (!imap.connect(tls ? "localhost" : test::kTestServerHost, port(tls), greeting, log))
            return false;
        // rfind from position 0 can match at the start alone, so this is a prefix test. A server
        // may also greet with PREAUTH or BYE; both count as a failed open here.
        return str(greeting).rfind("* OK", 0) == 0;
    }

    static bool openAs(Imap &imap, bool tls, const std::string &user, Logger &log) {
        StringBuffer response;
        return open(imap, tls, log) && imap.login(user.c_str(), kTestPassword, response, log);
    }
};

} // namespace

// Runs a whole session over each transport, from login to LOGOUT. None of its commands changes the
// messages, so one dump taken beforehand serves both rounds.
TEST_F(ImapDovecot, LoginSelectSearchAndUids) {
    const std::string user = "imap-session";
    freshUser(user, {std::begin(kSmallFixtures), std::end(kSmallFixtures)});
    const std::vector<OracleMessage> oracle = test::imaplibDump(test::imapPort(), false, user);
    ASSERT_EQ(oracle.size(), 4u);
    for (bool tls : {false, true}) {
        SCOPED_TRACE(transport(tls));
        Imap imap;
        Logger log;
        ASSERT_TRUE(openAs(imap, tls, user, log)) << logText(log);
        ImapResultSet selected;
        ASSERT_TRUE(imap.selectMailbox("INBOX", selected, log)) << logText(log);
        EXPECT_NE(joined(selected.getLines()).find("* 4 EXISTS"), std::string::npos);
        ImapResultSet found;
        ASSERT_TRUE(imap.search("", "ALL", found, log)) << logText(log);
        // The ids are compared with the oracle's seq, so this SEARCH has to answer in sequence
        // numbers; the UIDs come from the separate fetch. Both rise together in a mailbox, so
        // index i means the same message in both arrays and in the dump.
        ExtIntArray ids;
        found.getSearchIds(ids);
        ImapResultSet all;
        ASSERT_TRUE(imap.fetchAllUids(all, log)) << logText(log);
        ExtIntArray uids;
        all.getUids(uids);
        ASSERT_EQ(ids.getSize(), 4);
        ASSERT_EQ(uids.getSize(), 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(ids.elementAt(i), oracle[static_cast<size_t>(i)].seq);
            EXPECT_EQ(static_cast<uint32_t>(uids.elementAt(i)), oracle[static_cast<size_t>(i)].uid);
        }
        StringBuffer bye;
        EXPECT_TRUE(imap.logout(bye));
        EXPECT_NE(str(bye).find("* BYE"), std::string::npos);
    }
}

// Each fixture by BODY.PEEK[] and by RFC822 as imaplib reads it, byte for byte; the first leaves
// \Seen unset, the second sets it. The 20 MB message comes over both transports.
TEST_F(ImapDovecot, FetchedMessagesEqualImaplibs) {
    const std::string user = "imap-fetch";
    std::vector<std::string> fixtures{std::begin(kSmallFixtures), std::end(kSmallFixtures)};
    fixtures.push_back("big.eml");
    freshUser(user, fixtures);
    const std::vector<OracleMessage> oracle = test::imaplibDump(test::imapPort(), false, user);
    ASSERT_EQ(oracle.size(), fixtures.size());
    for (bool tls : {false, true}) {
        for (bool peek : {true, false}) {
            SCOPED_TRACE(std::string(transport(tls)) + (peek ? ", BODY.PEEK[]" : ", RFC822"));
            Imap imap;
            Logger log;
            ASSERT_TRUE(openAs(imap, tls, user, log)) << logText(log);
            ImapResultSet selected;
            ASSERT_TRUE(imap.selectMailbox("INBOX", selected, log)) << logText(log);
            imap.setPeekMode(peek);
            for (const OracleMessage &m : oracle) {
                SCOPED_TRACE("UID " + std::to_string(m.uid));
                ExtPtrArray lines;
                // \Seen is cleared by UID before each fetch, whatever the round before left. The
                // plain RFC822 round sets it, and without this step the TLS round with BODY.PEEK[]
                // would appear to have marked the messages itself.
                ASSERT_TRUE(
                    imap.storeSystemFlag(static_cast<int>(m.uid), true, false, "Seen", lines, log));
                lines.removeAllObjects();
                ImapResultSet rs;
                ASSERT_TRUE(imap.fetchMessageUid(static_cast<int>(m.uid), rs, log)) << logText(log);
                const std::string answer = joined(rs.getLines());
                // Comparing inside EXPECT_TRUE keeps a mismatch in the 20 MB message from printing
                // both bodies; the two sizes are shown instead.
                EXPECT_TRUE(firstLiteral(answer) == m.body)
                    << "literal of " << firstLiteral(answer).size() << " bytes, imaplib "
                    << m.body.size();
                StringBuffer message;
                bool s, d, f, a, r;
                ASSERT_TRUE(rs.getMessage(message, s, d, f, a, r, &log)) << logText(log);
                // Unlike the literal above, getMessage's text has no outer white space. The five
                // flag variables are filled but not looked at.
                EXPECT_TRUE(str(message) == trimmed(m.body));
            }
            StringBuffer bye;
            imap.logout(bye);
            // The session is over before imaplib looks, and imaplib examines the mailbox, so a
            // \Seen found here comes from the fetches above. With peek true no message may carry
            // it, with peek false every one must.
            for (const OracleMessage &after : test::imaplibDump(test::imapPort(), false, user))
                EXPECT_EQ(after.hasFlag("\\Seen"), !peek) << "UID " << after.uid;
        }
    }
}

TEST_F(ImapDovecot, LoginsAndTheirRefusals) {
    const std::string user = "imap-login";
    ASSERT_TRUE(test::ensureMailUser(user));
    const std::string wrong = "wrong-pass-7";
    for (bool tls : {false, true}) {
        for (const std::string &password : {std::string(kTestPassword), wrong}) {
            const bool right = password == kTestPassword;
            SCOPED_TRACE(std::string(transport(tls)) + (right ? ", right" : ", wrong") +
                         " password");
            Logger log;
            std::string transcripts;
            // One connection per login, its transcript on and kept.
            auto session = [&](const std::function<void(Imap &)> &login) {
                Imap imap;
                imap.setKeepTranscript(true);
                ASSERT_TRUE(open(imap, tls, log)) << logText(log);
                login(imap);
                StringBuffer t;
                imap.getTranscriptText(t);
                transcripts += str(t);
            };
            session([&](Imap &imap) {
                StringBuffer response;
                EXPECT_EQ(imap.login(user.c_str(), password.c_str(), response, log), right)
                    << logText(log);
                if (!right) {
                    // The refusal must be the tagged answer to the login itself. On these fresh
                    // connections all three kinds of login are expected to carry the tag aaab, so
                    // a command sent before them could upset these checks.
                    EXPECT_NE(str(response).find("aaab NO "), std::string::npos) << str(response);
                }
            });
            session([&](Imap &imap) {
                StringBuffer response;
                // The exchange runs; its tagged line says whether the login was accepted.
                EXPECT_TRUE(imap.authenticateCramMd5(user.c_str(), password.c_str(), response, log))
                    << logText(log);
                // Unlike login, this call returns true for a wrong password too, so a caller has
                // to read the tagged line to learn the outcome.
                EXPECT_NE(str(response).find(right ? "aaab OK " : "aaab NO "), std::string::npos)
                    << str(response);
            });
            session([&](Imap &imap) {
                // Starting from true makes the check below prove that the call wrote false.
                bool notSupported = true;
                EXPECT_EQ(
                    imap.authenticateNtlm(user.c_str(), password.c_str(), "", log, notSupported),
                    right)
                    << logText(log);
                EXPECT_FALSE(notSupported);
                if (!right) {
                    EXPECT_NE(logText(log).find("aaab NO"), std::string::npos) << logText(log);
                }
                // SELECT needs an authenticated session, so its result shows from the server's
                // side whether the login took effect.
                ImapResultSet rs;
                EXPECT_EQ(imap.selectMailbox("INBOX", rs, log), right);
            });
            // These two checks show that the transcripts do hold the login exchange; with empty
            // transcripts the searches for the password below would pass without proving anything.
            EXPECT_NE(transcripts.find("LOGIN \"imap-login\""), std::string::npos) << transcripts;
            EXPECT_NE(transcripts.find("-->"), std::string::npos);
            // SASL exchanges carry their data in base64, so the password is looked for in that
            // form as well as in clear.
            for (const std::string &secret : {password, base64(password)}) {
                EXPECT_EQ(transcripts.find(secret), std::string::npos) << secret;
                EXPECT_EQ(logText(log).find(secret), std::string::npos) << secret;
            }
        }
    }
}

TEST_F(ImapDovecot, AppendWithFlagsAndDate) {
    const std::string user = "imap-append";
    freshUser(user, {});
    const std::string mime = test::imapFixture("planted.eml");
    Imap imap;
    Logger log;
    ASSERT_TRUE(openAs(imap, true, user, log)) << logText(log);
    ImapResultSet rs;
    StringBuffer text(mime.c_str());
    // Of the five flag arguments the first and the last are set, which the dump must show as \Seen
    // and \Draft. The zone comment "(GMT)" has no place in an IMAP date-time, and the server's
    // date below comes without it.
    ASSERT_TRUE(imap.appendMime("INBOX", text, "02-Mar-2021 10:11:12 +0000 (GMT)", true, false,
                                false, false, true, rs.getLines(), rs, log))
        << logText(log);
    EXPECT_TRUE(rs.isOK()) << joined(rs.getLines());
    const std::vector<OracleMessage> oracle = test::imaplibDump(test::imapPort(), false, user);
    ASSERT_EQ(oracle.size(), 1u);
    // The engine sends the text without its outer white space and with one CRLF at the end,
    // however the fixture ends.
    EXPECT_TRUE(oracle[0].body == trimmed(mime) + "\r\n");
    EXPECT_TRUE(oracle[0].hasFlag("\\Seen"));
    EXPECT_TRUE(oracle[0].hasFlag("\\Draft"));
    EXPECT_FALSE(oracle[0].hasFlag("\\Flagged"));
    EXPECT_EQ(oracle[0].date, "02-Mar-2021 10:11:12 +0000");
}

// Mailbox names with blanks, quotes, backslashes and the modified UTF-7 forms of "&" and of
// letters beyond ASCII: LIST's lines joined are imaplib's raw answer.
TEST_F(ImapDovecot, ListOfOddNames) {
    const std::string user = "imap-list";
    ASSERT_TRUE(test::ensureMailUser(user));
    Imap imap;
    Logger log;
    ASSERT_TRUE(openAs(imap, false, user, log)) << logText(log);
    // This layer takes names as they go over the wire, so the last two are in modified UTF-7
    // already: "a&-b" is a&b, and "&AOQ-pfel" begins with U+00E4, whose sixteen bits fill the
    // base64 digits A, O and Q.
    for (const char *name : {"with blank", "quote\"d", "back\\slash", "a&-b", "&AOQ-pfel"}) {
        ImapResultSet rs;
        // createMailbox returns true for a refused CREATE as well; the refusal shows in the result
        // set, so the two are tested apart.
        ASSERT_TRUE(imap.createMailbox(name, rs, log)) << logText(log);
        // A mailbox made by an earlier run is there already.
        EXPECT_TRUE(rs.isOK() || joined(rs.getLines()).find("ALREADYEXISTS") != std::string::npos)
            << name << ": " << joined(rs.getLines());
    }
    ExtPtrArray lines;
    ASSERT_TRUE(imap.list("", "*", lines, log)) << logText(log);
    const std::string ours = joined(lines);
    lines.removeAllObjects();
    const std::string theirs =
        test::imaplibRawList(test::imapPort(), false, user, kTestPassword, test::testCaPath());
    ASSERT_FALSE(theirs.empty());
    // The last line is the tagged one, whose tag differs between the clients, so both texts lose
    // it. The search starts three characters before the end to pass over the final CRLF: in
    // "A\r\nB\r\n" it starts at 3, finds the CRLF at 1 and leaves "A".
    EXPECT_EQ(ours.substr(0, ours.rfind("\r\n", ours.size() - 3)),
              theirs.substr(0, theirs.rfind("\r\n", theirs.size() - 3)));
    // A quote or backslash inside a quoted string is escaped with a backslash. The last two names
    // are looked for without quotes, so they match whether the server quotes them or not.
    for (const char *shown :
         {"\"with blank\"", "\"quote\\\"d\"", "\"back\\\\slash\"", "a&-b", "&AOQ-pfel"})
        EXPECT_NE(ours.find(shown), std::string::npos) << shown << " in " << ours;
}

// Summaries in one FETCH: number, size, flags and header as imaplib reads them, and the named
// top-level parts that an s-expression reader finds in imaplib's BODYSTRUCTURE.
TEST_F(ImapDovecot, SummariesEqualImaplibs) {
    const std::string user = "imap-summary";
    std::vector<std::string> fixtures{std::begin(kSmallFixtures), std::end(kSmallFixtures)};
    fixtures.push_back("big.eml");
    freshUser(user, fixtures);
    for (bool tls : {false, true}) {
        SCOPED_TRACE(transport(tls));
        Imap imap;
        Logger log;
        ASSERT_TRUE(openAs(imap, tls, user, log)) << logText(log);
        ImapResultSet selected;
        ASSERT_TRUE(imap.selectMailbox("INBOX", selected, log));
        // Flags to tell the messages apart: \Flagged on the planted one, \Answered on the third.
        ExtPtrArray lines;
        // The second argument false makes the number a sequence number, and the third sets the
        // flag. Both calls must precede the dump below, which would otherwise lack the flags.
        ASSERT_TRUE(imap.storeSystemFlag(1, false, true, "Flagged", lines, log));
        ASSERT_TRUE(imap.storeSystemFlag(3, false, true, "Answered", lines, log));
        lines.removeAllObjects();
        const std::vector<OracleMessage> oracle = test::imaplibDump(test::imapPort(), false, user);
        ASSERT_EQ(oracle.size(), fixtures.size());
        ImapResultSet rs;
        ASSERT_TRUE(imap.fetchSummaries("1:*", true, rs, log)) << logText(log);
        ExtPtrArray summaries;
        ASSERT_TRUE(rs.parseSummaries(true, summaries));
        ASSERT_EQ(summaries.getSize(), static_cast<int>(oracle.size()))
            << "the planted header and tag lines start no summary";
        std::map<uint32_t, const OracleMessage *> byUid;
        for (const auto &m : oracle)
            byUid[m.uid] = &m;
        for (int i = 0; i < summaries.getSize(); ++i) {
            const auto *s = summaries.elementAtT<ImapMsgSummary>(i);
            SCOPED_TRACE("UID " + std::to_string(s->getNumber()));
            // Checked before the lookup, because operator[] would add a null pointer for an
            // unknown UID and the reference would then be bound through it.
            ASSERT_EQ(byUid.count(s->getNumber()), 1u);
            const OracleMessage &m = *byUid[s->getNumber()];
            EXPECT_EQ(s->getSize(), m.size);
            EXPECT_EQ(s->isSeen(), m.hasFlag("\\Seen"));
            EXPECT_EQ(s->isDeleted(), m.hasFlag("\\Deleted"));
            EXPECT_EQ(s->isFlagged(), m.hasFlag("\\Flagged"));
            EXPECT_EQ(s->isAnswered(), m.hasFlag("\\Answered"));
            EXPECT_EQ(s->isDraft(), m.hasFlag("\\Draft"));
            EXPECT_TRUE(str(s->getHeader()) == m.header);
            std::vector<std::pair<std::string, uint32_t>> ours;
            for (int k = 0; k < s->getNumAttachments(); ++k)
                ours.emplace_back(str(s->getAttachment(k)->getFileName()),
                                  s->getAttachment(k)->getSize());
            EXPECT_EQ(ours, m.attachments);
        }
        summaries.removeAllObjects();
        // With both flags cleared the TLS round starts from unflagged messages, so its own STORE
        // commands are put to the test.
        ASSERT_TRUE(imap.storeSystemFlag(1, false, false, "Flagged", lines, log));
        ASSERT_TRUE(imap.storeSystemFlag(3, false, false, "Answered", lines, log));
        lines.removeAllObjects();
    }
}
