// The public Imap class and its facade against dovecot (RFC 3501), with Python's imaplib and
// iconv's UTF-7-IMAP as the oracles, and against imap-script.py where dovecot cannot show a
// case (a BYE greeting, LIST names it refuses).
#include "include/mail/ClsImap.h"

#include "binding/runtime/NativeAccess.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "include/mime/ClsEmailBundle.h"
#include "include/mail/ClsMessageSet.h"
#include "mime/email/Email2.h"
#include "platform/tls/TlsPeerChain.h"
#include "tests/interop/ImapOracle.h"
#include "tests/mail/imap/ImapTestText.h"
#include "tests/support/LogText.h"
#include "tests/support/TestServers.h"

#include <Vantrel/Imap.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace vantrel;
using test::kTestPassword;
using test::logText;
using test::OracleMessage;
using test::str;

namespace {

// FetchSingleAsMime and get_LastAppendedMime give text without outer white space, so imaplib's
// bodies are cut the same way before comparing. Text of nothing but white space gives an empty
// string.
std::string trimmed(const std::string &s) {
    const char *white = " \t\r\n";
    const size_t first = s.find_first_not_of(white);
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(white) - first + 1);
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// HeadersOf2500 has messages written straight into this directory, so the path must be where
// dovecot keeps the user's INBOX.
std::string maildirOf(const std::string &user) {
    return test::serversDir() + "/dovecot/home/" + user + "/Maildir";
}

// Changes a message's flags with imaplib (STORE by UID), as another client would.
bool imaplibStore(const std::string &user, uint32_t uid, const std::string &change) {
    // With -c, sys.argv[0] is "-c" itself, so the slice 1:8 takes the seven arguments that follow
    // the script. The mailbox is selected and not examined, since STORE needs write access. The
    // exit code is 0 only for an OK answer.
    static const char *const kScript = "import imaplib, sys\n"
                                       "h, port, user, pw, uid, op, flags = sys.argv[1:8]\n"
                                       "m = imaplib.IMAP4(h, int(port))\n"
                                       "m.login(user, pw)\n"
                                       "m.select('INBOX')\n"
                                       "typ, _ = m.uid('STORE', uid, op, flags)\n"
                                       "m.logout()\n"
                                       "sys.exit(0 if typ == 'OK' else 1)\n";
    // The change is split at its first blank: "+FLAGS (\Flagged \Answered)" gives the operation
    // "+FLAGS" and the list "(\Flagged \Answered)", which keeps its own blank.
    const std::string op = change.substr(0, change.find(' '));
    const std::string flags = change.substr(change.find(' ') + 1);
    return test::runCommand({"python3", "-c", kScript, test::kTestServerHost,
                             std::to_string(test::imapPort()), user, kTestPassword,
                             std::to_string(uid), op, flags})
               .exitCode == 0;
}

// The modified UTF-7 form iconv gives the UTF-8 name, and the UTF-8 name of such a form.
std::string iconvImapUtf7(const std::string &name) {
    return test::runCommand({"iconv", "-f", "UTF-8", "-t", "UTF-7-IMAP"}, name).output;
}

std::string iconvFromImapUtf7(const std::string &wire) {
    return test::runCommand({"iconv", "-f", "UTF-7-IMAP", "-t", "UTF-8"}, wire).output;
}

// The name a mailbox created under `name` lists with: a 7-bit name already in modified UTF-7
// named the mailbox it decodes to.
std::string shownName(const std::string &name) {
    // Of the names used here only this one is in that form. "&APw-" holds the sixteen bits of
    // U+00FC in the base64 digits A, P and w; its hyphen ends the encoded run, while the one
    // before "x" is an ordinary character. A new test name of this kind needs its decoded form
    // added here.
    return name == "Entw&APw-rfe-x" ? "Entw\xc3\xbcrfe-x" : name;
}

class ImapPublicDovecot : public ::testing::Test {
protected:
    void SetUp() override {
        VT_REQUIRE_DOVECOT();
        VT_REQUIRE_TOOL("python3", "python3");
        ASSERT_FALSE(test::imapFixturesDir().empty()) << "make-fixtures.py failed";
        platform::setTlsExtraTrustFile(test::testCaPath().c_str());
    }
    void TearDown() override { platform::setTlsExtraTrustFile(nullptr); }

    // The INBOX is emptied first, so that it holds exactly the fixtures. A failed ASSERT ends this
    // helper but not the calling test.
    static void freshUser(const std::string &user, const std::vector<std::string> &fixtures) {
        ASSERT_TRUE(test::ensureMailUser(user));
        ASSERT_TRUE(test::clearInbox(user));
        for (const auto &f : fixtures)
            ASSERT_TRUE(test::deliverMessage(test::imapFixture(f), nullptr, user)) << f;
    }

    static void open(Vantrel::Imap &imap, const std::string &user, bool tls = false) {
        imap.put_Ssl(tls);
        imap.put_Port(tls ? test::imapsPort() : test::imapPort());
        ASSERT_TRUE(imap.Connect(tls ? "localhost" : test::kTestServerHost))
            << imap.get_LastErrorText().utf8();
        ASSERT_TRUE(imap.Login(user, kTestPassword)) << imap.get_LastErrorText().utf8();
    }

    static void open(ClsImap &imap, const std::string &user) {
        imap.put_Port(test::imapPort());
        XString host, name, password, inbox;
        host.setFromUtf8(test::kTestServerHost);
        name.setFromUtf8(user.c_str());
        password.setFromUtf8(kTestPassword);
        inbox.setFromUtf8("INBOX");
        ASSERT_TRUE(imap.connectX(host)) << logText(imap);
        ASSERT_TRUE(imap.LoginX(name, password)) << logText(imap);
        ASSERT_TRUE(imap.selectMailboxX(inbox)) << logText(imap);
    }
};

} // namespace

// Names in any script are created in modified UTF-7 (as iconv writes it), listed back as they
// were created and selectable again; rename, delete and copy show in imaplib; refusals carry
// dovecot's words.
TEST_F(ImapPublicDovecot, MailboxNames) {
    VT_REQUIRE_TOOL("iconv", "libc-bin");
    const std::string user = "imap-pub-names";
    freshUser(user, {"planted.eml"});
    const std::vector<std::string> names = {
        "Entw\xc3\xbcrfe",          "a&b",           "quote\"d", "back\\slash", "with blank",
        "\xe6\x97\xa5\xe6\x9c\xac", "Entw&APw-rfe-x"};
    Vantrel::Imap imap;
    open(imap, user);
    // Mailboxes outlive a run, and CreateMailbox fails on an existing name, so leftovers go first,
    // including a renamed one ending in "2". The results are ignored, because usually there is
    // nothing to delete.
    for (const auto &n : names) {
        imap.DeleteMailbox(n);
        imap.DeleteMailbox(n + "2");
    }
    for (const auto &n : names) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(imap.CreateMailbox(n)) << imap.get_LastErrorText().utf8();
        StringBuffer wire;
        ClsImap::encodeMailboxName(n.c_str(), wire);
        // A 7-bit name already in modified UTF-7 goes as it is; iconv would escape its "&".
        if (n.find('&') == std::string::npos || n == "a&b") {
            EXPECT_EQ(str(wire), iconvImapUtf7(n));
        }
        // This holds for all the names, also the one the comparison above leaves out: its wire
        // form is the name itself, and iconv decodes that to the shown name.
        EXPECT_EQ(iconvFromImapUtf7(str(wire)), shownName(n));
    }
    const std::string raw =
        test::imaplibRawList(test::imapPort(), false, user, kTestPassword, test::testCaPath());
    EXPECT_TRUE(contains(raw, "Entw&APw-rfe")) << raw;
    EXPECT_TRUE(contains(raw, "a&-b")) << raw;
    auto boxes = imap.ListMailboxes("", "*");
    ASSERT_NE(boxes, nullptr) << imap.get_LastErrorText().utf8();
    std::vector<std::string> listed;
    for (int i = 0; i < boxes->get_Count(); ++i)
        listed.push_back(boxes->GetName(i).utf8());
    for (const auto &n : names) {
        SCOPED_TRACE(n);
        const std::string shown = shownName(n);
        EXPECT_NE(std::find(listed.begin(), listed.end(), shown), listed.end());
        // A mailbox must open both by the name it was created with and by the name it is listed
        // under. The two differ only for the name given in modified UTF-7.
        EXPECT_TRUE(imap.SelectMailbox(n)) << imap.get_LastErrorText().utf8();
        EXPECT_TRUE(imap.SelectMailbox(shown)) << imap.get_LastErrorText().utf8();
    }
    // Copy into a name CreateMailbox made; imaplib finds the copy there.
    ASSERT_TRUE(imap.SelectMailbox("INBOX"));
    // The loop above left another mailbox selected, so INBOX is selected again before its UIDs are
    // read. The set is used once more by the refused copy at the end.
    auto all = imap.GetAllUids();
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(all->get_Count(), 1);
    EXPECT_TRUE(imap.Copy(all->GetId(0), true, "Entw\xc3\xbcrfe"))
        << imap.get_LastErrorText().utf8();
    // imaplib takes mailbox names as they go over the wire, so the modified UTF-7 form is spelled
    // out here, while the client is given UTF-8.
    EXPECT_EQ(test::imaplibDump(test::imapPort(), false, user, "Entw&APw-rfe").size(), 1u);
    EXPECT_TRUE(imap.RenameMailbox("Entw\xc3\xbcrfe", "Entw\xc3\xbcrfe2"));
    EXPECT_TRUE(imap.DeleteMailbox("a&b"));
    const std::string after =
        test::imaplibRawList(test::imapPort(), false, user, kTestPassword, test::testCaPath());
    EXPECT_TRUE(contains(after, "Entw&APw-rfe2")) << after;
    EXPECT_FALSE(contains(after, "a&-b")) << after;
    EXPECT_EQ(test::imaplibDump(test::imapPort(), false, user, "Entw&APw-rfe2").size(), 1u);
    // Refusals: false, with dovecot's answer.
    struct Refused {
        const char *what;
        std::function<bool()> op;
    };
    // The operations are stored as lambdas and run one at a time in the loop below, because the
    // checks read the last response, which the next command would replace. They refer to imap and
    // all, which outlive the table.
    const Refused refused[] = {
        {"create an existing mailbox", [&] { return imap.CreateMailbox("Entw\xc3\xbcrfe2"); }},
        {"rename a missing mailbox", [&] { return imap.RenameMailbox("nowhere", "x"); }},
        {"delete a missing mailbox", [&] { return imap.DeleteMailbox("nowhere"); }},
        {"select a missing mailbox", [&] { return imap.SelectMailbox("nowhere"); }},
        {"copy to a missing mailbox",
         [&] {
             // The refused SELECT before this one leaves no mailbox selected, as RFC 3501 has it.
             // Without selecting INBOX again the COPY would be refused for that reason and not for
             // its missing target.
             imap.SelectMailbox("INBOX");
             return imap.Copy(all->GetId(0), true, "nowhere");
         }},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(r.op());
        EXPECT_TRUE(contains(imap.get_LastResponse().utf8(), " NO "))
            << imap.get_LastResponse().utf8();
        EXPECT_TRUE(contains(imap.get_LastErrorText().utf8(), "ImapResponse"));
    }
    // Some of these names are already gone, "a&b" by deletion and one by renaming, so the results
    // are not checked. The renamed mailbox is not in the list and is deleted separately.
    for (const auto &n : names)
        imap.DeleteMailbox(n);
    imap.DeleteMailbox("Entw\xc3\xbcrfe2");
}

// Each script's subject is found through the charset the criteria's script chooses, SHIFT_JIS
// and BIG5 texts with 0x5C trail bytes included; dovecot knows no KS_C_5601-1987.
TEST_F(ImapPublicDovecot, SearchInTheCriteriasCharset) {
    const std::string user = "imap-pub-search";
    struct Case {
        const char *fixture;
        const char *subject;
        const char *charset;
    };
    // The subjects are UTF-8, and the charset is the one the client must choose for them. The
    // SHIFT_JIS case has kana beside its Han character, while the two BIG5 cases are Han alone. In
    // Shift_JIS the character U+8868 is the bytes 95 5C, and 5C is the backslash, which would
    // escape the next byte in a quoted string.
    const Case cases[] = {
        {"script-cyrillic.eml", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "ISO-8859-5"},
        {"script-greek.eml", "\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc", "ISO-8859-7"},
        {"script-latin2.eml", "Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87", "ISO-8859-2"},
        {"script-chinese.eml", "\xe4\xb8\xad\xe6\x96\x87", "BIG5"},
        {"script-sjis.eml", "\xe8\xa1\xa8\xe3\x82\x92", "SHIFT_JIS"},
        {"script-big5.eml", "\xe8\xa8\xb1\xe5\x8a\x9f\xe8\x93\x8b", "BIG5"},
    };
    std::vector<std::string> fixtures;
    for (const auto &c : cases)
        fixtures.push_back(c.fixture);
    fixtures.push_back("script-korean.eml");
    freshUser(user, fixtures);
    const std::vector<OracleMessage> oracle = test::imaplibDump(test::imapPort(), false, user);
    ASSERT_EQ(oracle.size(), fixtures.size());
    Vantrel::Imap imap;
    open(imap, user);
    ASSERT_TRUE(imap.ExamineMailbox("INBOX"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        auto found = imap.Search(std::string("SUBJECT \"") + c.subject + "\"", true);
        ASSERT_NE(found, nullptr) << imap.get_LastErrorText().utf8();
        EXPECT_TRUE(contains(imap.get_LastCommand().utf8(), std::string("CHARSET ") + c.charset));
        ASSERT_EQ(found->get_Count(), 1) << imap.get_LastResponse().utf8();
        // The server numbers delivered messages in the order it finds them.
        std::string name = c.fixture;
        // Without its last four characters "script-greek.eml" becomes "script-greek", and the
        // message is the one whose header holds "<script-greek@". If none matches, uid stays 0,
        // which no message can have, and the check below fails.
        name = name.substr(0, name.size() - 4);
        uint32_t uid = 0;
        for (const OracleMessage &m : oracle) {
            if (contains(m.header, "<" + name + "@"))
                uid = m.uid;
        }
        EXPECT_EQ(static_cast<uint32_t>(found->GetId(0)), uid);
    }
    // The Korean search must fail as a whole: the server answers with BADCHARSET and the caller
    // gets null, not an empty set. The last command still shows which charset the client had
    // chosen.
    EXPECT_EQ(imap.Search("SUBJECT \"\xed\x95\x9c\xea\xb5\xad\"", false), nullptr);
    EXPECT_TRUE(contains(imap.get_LastResponse().utf8(), "BADCHARSET"))
        << imap.get_LastResponse().utf8();
    EXPECT_TRUE(contains(imap.get_LastCommand().utf8(), "CHARSET KS_C_5601-1987"));
}

// 2500 summaries in three FETCH commands, each e-mail of the bundle with its facts as imaplib
// reads FLAGS, RFC822.SIZE and BODYSTRUCTURE; a bundle fetch skips a missing id.
TEST_F(ImapPublicDovecot, HeadersOf2500) {
    const std::string user = "imap-pub-many";
    ASSERT_TRUE(test::ensureMailUser(user));
    ASSERT_TRUE(test::clearInbox(user));
    // The script writes the 2500 messages into the Maildir itself instead of having them delivered
    // one by one. The INBOX is cleared beforehand, because the dump is checked for exactly that
    // number.
    ASSERT_EQ(test::runCommand({"python3", test::imapDataScript("make-fixtures.py"), "--maildir",
                                maildirOf(user), "2500"})
                  .exitCode,
              0);
    const std::vector<OracleMessage> oracle = test::imaplibDump(test::imapPort(), false, user);
    ASSERT_EQ(oracle.size(), 2500u);
    Vantrel::Imap imap;
    open(imap, user);
    ASSERT_TRUE(imap.SelectMailbox("INBOX"));
    std::unique_ptr<Vantrel::MessageSet> uids = imap.GetAllUids();
    ASSERT_NE(uids, nullptr);
    ASSERT_EQ(uids->get_Count(), 2500);
    // The session log is switched on only now, so that the commands sent for login and for
    // GetAllUids do not enter the count of fetches.
    Vantrel::NativeAccess::native(imap)->put_KeepSessionLog(true);
    std::unique_ptr<Vantrel::EmailBundle> headers = imap.FetchHeaders(uids.get());
    ASSERT_NE(headers, nullptr);
    ASSERT_EQ(headers->get_MessageCount(), 2500) << imap.get_LastErrorText().utf8();
    StringBuffer transcript;
    Vantrel::NativeAccess::native(imap)->getSessionLog(transcript);
    size_t fetches = 0;
    // Each hit is counted and the search goes on one character further, since starting at the hit
    // itself would find it again for ever. Three commands for 2500 ids mean that at least one of
    // them asks for 834 or more.
    for (size_t at = 0; (at = str(transcript).find("UID FETCH ", at)) != std::string::npos; ++at)
        ++fetches;
    EXPECT_EQ(fetches, 3u);
    std::map<std::string, std::unique_ptr<Vantrel::Email>> byUid;
    for (int i = 0; i < headers->get_MessageCount(); ++i) {
        std::unique_ptr<Vantrel::Email> e = headers->GetEmail(i);
        ASSERT_NE(e, nullptr);
        // std::move is only a cast, so e still owns the e-mail while its UID is read for the key;
        // the pointer changes hands in the assignment that follows. A UID that came twice would
        // leave the map short of 2500.
        byUid[e->GetHeaderField("vtx-imap-uid").utf8()] = std::move(e);
    }
    ASSERT_EQ(byUid.size(), 2500u);
    const std::pair<const char *, const char *> flagNames[] = {{"seen", "\\Seen"},
                                                               {"answered", "\\Answered"},
                                                               {"deleted", "\\Deleted"},
                                                               {"flagged", "\\Flagged"},
                                                               {"draft", "\\Draft"}};
    int withAttachments = 0;
    for (const OracleMessage &m : oracle) {
        SCOPED_TRACE("UID " + std::to_string(m.uid));
        // operator[] gives an empty pointer for a UID that the bundle lacks, which the next check
        // catches.
        Vantrel::Email *e = byUid[std::to_string(m.uid)].get();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->GetHeaderField("vtx-imap-isUid").utf8(), "YES");
        for (const auto &[name, flag] : flagNames)
            EXPECT_EQ(imap.GetMailFlag(e, name), m.hasFlag(flag) ? 1 : 0) << name;
        EXPECT_EQ(imap.GetMailSize(e), static_cast<int>(m.size));
        ASSERT_EQ(imap.GetMailNumAttach(e), static_cast<int>(m.attachments.size()));
        for (size_t i = 0; i < m.attachments.size(); ++i) {
            const int index = static_cast<int>(i);
            EXPECT_EQ(imap.GetMailAttachFilename(e, index).utf8(), m.attachments[i].first);
            EXPECT_EQ(imap.GetMailAttachSize(e, index), static_cast<int>(m.attachments[i].second));
        }
        // The bool adds 0 or 1. The total of 250 checked after the loop proves that the generated
        // mailbox has messages with attachments, so the comparison of names and sizes has
        // something to compare.
        withAttachments += !m.attachments.empty();
        EXPECT_TRUE(contains(m.header, e->GetHeaderField("Subject").utf8()));
    }
    EXPECT_EQ(withAttachments, 250);
    EXPECT_EQ(imap.FetchHeaders(nullptr), nullptr);
    ASSERT_TRUE(test::clearInbox(user));
}

// FetchBundle: the set's messages as e-mails with their UID and flags, the missing id left
// out, each e-mail's MIME text holding imaplib's body; FetchChunk by sequence numbers fills its
// two sets; null sets give null.
TEST_F(ImapPublicDovecot, BundlesAndChunks) {
    const std::string user = "imap-pub-bundle";
    freshUser(user, {"planted.eml", "tagged.eml", "attachments.eml"});
    ASSERT_EQ(test::imaplibDump(test::imapPort(), false, user).size(), 3u);
    // The first dump supplies the UID of the third message, and imaplib flags it. The dump is then
    // taken again, because the records from before the change would lack \Flagged.
    ASSERT_TRUE(imaplibStore(user, test::imaplibDump(test::imapPort(), false, user)[2].uid,
                             "+FLAGS (\\Flagged)"));
    const std::vector<OracleMessage> oracle = test::imaplibDump(test::imapPort(), false, user);
    ASSERT_TRUE(oracle[2].hasFlag("\\Flagged")) << oracle[2].flags;
    Vantrel::Imap imap;
    open(imap, user);
    ASSERT_TRUE(imap.ExamineMailbox("INBOX"));
    Vantrel::MessageSet set;
    // This makes the numbers inserted below count as UIDs; a set without it holds sequence
    // numbers.
    set.put_HasUids(true);
    set.InsertId(static_cast<int>(oracle[0].uid));
    // No message of this small mailbox has this UID. It stands between two that exist, to show
    // that the fetch goes on after a missing id and keeps the order of the others.
    set.InsertId(99999);
    set.InsertId(static_cast<int>(oracle[2].uid));
    std::unique_ptr<Vantrel::EmailBundle> bundle = imap.FetchBundle(&set);
    ASSERT_NE(bundle, nullptr);
    ASSERT_EQ(bundle->get_MessageCount(), 2) << imap.get_LastErrorText().utf8();
    EXPECT_TRUE(contains(imap.get_LastErrorText().utf8(), "FetchBundle"));
    const OracleMessage *expected[] = {&oracle[0], &oracle[2]};
    for (int i = 0; i < 2; ++i) {
        const OracleMessage &m = *expected[i];
        SCOPED_TRACE("UID " + std::to_string(m.uid));
        std::unique_ptr<Vantrel::Email> e = bundle->GetEmail(i);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->GetHeaderField("vtx-imap-uid").utf8(), std::to_string(m.uid));
        EXPECT_EQ(e->GetHeaderField("vtx-imap-isUid").utf8(), "YES");
        EXPECT_EQ(imap.GetMailFlag(e.get(), "flagged"), m.hasFlag("\\Flagged") ? 1 : 0);
        EXPECT_EQ(imap.GetMailFlag(e.get(), "seen"), m.hasFlag("\\Seen") ? 1 : 0);
        EXPECT_TRUE(contains(m.header, e->GetHeaderField("Message-ID").utf8()));
    }
    EXPECT_EQ(imap.FetchBundle(nullptr), nullptr);

    // Sequence numbers 2 to 4 of three messages: two e-mails, 4 failed.
    ClsImap &native = *Vantrel::NativeAccess::native(imap);
    ClsMessageSet failed, fetched;
    // The 77 is there to be removed: failed must hold just the number 4 afterwards, so FetchChunk
    // empties the set before filling it.
    failed.InsertId(77);
    // The arguments are the first sequence number and a count, so 2 and 3 ask for 2, 3 and 4. A
    // missing message does not make the call fail; it is reported in failed. The caller owns the
    // returned bundle.
    std::unique_ptr<ClsEmailBundle> chunk(native.FetchChunk(2, 3, failed, fetched));
    ASSERT_NE(chunk, nullptr);
    ASSERT_EQ(chunk->get_MessageCount(), 2);
    ASSERT_EQ(fetched.GetCount(), 2);
    EXPECT_EQ(fetched.GetId(0), 2);
    EXPECT_EQ(fetched.GetId(1), 3);
    ASSERT_EQ(failed.GetCount(), 1);
    EXPECT_EQ(failed.GetId(0), 4);
    EXPECT_FALSE(fetched.HasUids());
    StringBuffer isUid, id;
    // The e-mail at index 1 has sequence number 3, which is oracle[2] in the dump. Fetched by
    // sequence number, it is marked "NO", so its number is not taken for a UID.
    ASSERT_TRUE(chunk->getEmailRef(1)->GetHeaderField("vtx-imap-isUid", isUid));
    EXPECT_EQ(str(isUid), "NO");
    ASSERT_TRUE(chunk->getEmailRef(1)->GetHeaderField("Message-ID", id));
    EXPECT_TRUE(contains(oracle[2].header, str(id)));
}

// FetchSingleAsMime gives imaplib's bytes, trimmed, one character per byte; FetchFlags gives
// the FLAGS text.
TEST_F(ImapPublicDovecot, SingleMessagesAsMime) {
    const std::string user = "imap-pub-mime";
    const std::vector<std::string> fixtures = {"planted.eml", "crcrlf.eml", "tagged.eml",
                                               "attachments.eml", "script-sjis.eml"};
    freshUser(user, fixtures);
    const std::vector<OracleMessage> oracle = test::imaplibDump(test::imapPort(), false, user);
    ASSERT_EQ(oracle.size(), fixtures.size());
    for (bool tls : {false, true}) {
        Vantrel::Imap imap;
        open(imap, user, tls);
        // EXAMINE changes neither \Seen nor \Recent. The flags text is compared whole with a dump
        // taken before both rounds, so a SELECT here could make the second round differ from it.
        ASSERT_TRUE(imap.ExamineMailbox("INBOX"));
        for (const OracleMessage &m : oracle) {
            SCOPED_TRACE("UID " + std::to_string(m.uid));
            const Vantrel::String mime = imap.FetchSingleAsMime(static_cast<int>(m.uid), true);
            ASSERT_FALSE(mime.isNull()) << imap.get_LastErrorText().utf8();
            // The returned string is UTF-8 with one character for each byte of the message. The
            // ANSI form turns those characters back into single bytes, and its size is passed
            // along so that the length does not depend on a terminator.
            XString x;
            x.setFromUtf8(mime.utf8().c_str());
            const std::string bytes(x.getAnsi(), static_cast<size_t>(x.getSizeAnsi()));
            EXPECT_TRUE(bytes == trimmed(m.body)) << bytes.size() << " / " << m.body.size();
            EXPECT_EQ(imap.FetchFlags(static_cast<int>(m.uid), true).utf8(), m.flags);
        }
        EXPECT_TRUE(imap.FetchSingleAsMime(99999, true).isNull());
        EXPECT_EQ(imap.FetchFlags(99999, true).utf8(), "");
    }
}

// A composed e-mail appended has \Seen alone; SetMailFlag(Deleted) and Expunge remove exactly
// that message; a planted vtx-imap-uid flags nothing; RefetchMailFlags follows imaplib's change.
TEST_F(ImapPublicDovecot, AppendAndMailFlags) {
    const std::string user = "imap-pub-flags";
    freshUser(user, {"planted.eml"});
    Vantrel::Imap imap;
    open(imap, user);
    Vantrel::Email composed;
    composed.put_Subject("composed");
    composed.put_From("Sender <sender@example.test>");
    composed.AddTo("A", "a@example.test");
    composed.put_Body("Hello.");
    ASSERT_TRUE(imap.AppendMail("INBOX", &composed)) << imap.get_LastErrorText().utf8();
    std::vector<OracleMessage> oracle = test::imaplibDump(test::imapPort(), false, user);
    ASSERT_EQ(oracle.size(), 2u);
    // The server numbers the delivered message when it first sees it, maybe after the append.
    const size_t a = contains(oracle[0].header, "subject: composed") ? 0 : 1;
    ASSERT_TRUE(contains(oracle[a].header, "subject: composed")) << oracle[a].header;
    // Whether \Recent shows depends on which session saw the message first, so both forms are
    // accepted. Any other flag fails the test.
    EXPECT_TRUE(oracle[a].flags == "\\Seen" || oracle[a].flags == "\\Seen \\Recent")
        << oracle[a].flags;
    EXPECT_EQ(trimmed(oracle[a].body), imap.get_LastAppendedMime().utf8());
    // Only two messages exist at this point, so 1 - a is the index of the other one: 1 when a is
    // 0, and 0 when a is 1.
    const uint32_t plantedUid = oracle[1 - a].uid;
    const uint32_t appendedUid = oracle[a].uid;
    // A message whose header names the first message's UID.
    const std::string planted =
        "From: x@example.test\r\nSubject: trap\r\nvtx-imap-uid: " + std::to_string(plantedUid) +
        "\r\n\r\nbody\r\n";
    ASSERT_TRUE(imap.AppendMime("INBOX", planted));

    ASSERT_TRUE(imap.SelectMailbox("INBOX"));
    // The trap was appended last, so it has the highest sequence number, 3. It is fetched by that
    // number on purpose: the client then has no UID of its own to put in the e-mail.
    auto trap = imap.FetchSingle(3, false);
    ASSERT_NE(trap, nullptr) << imap.get_LastErrorText().utf8();
    EXPECT_TRUE(trap->GetHeaderField("vtx-imap-uid").isNull());
    // With the planted header taken out, the e-mail has no UID and the call must refuse it. Had
    // the header been believed, the first message would now be marked \Deleted and the EXPUNGE
    // below would remove it.
    EXPECT_FALSE(imap.SetMailFlag(trap.get(), "Deleted", 1));
    auto mail = imap.FetchSingle(static_cast<int>(appendedUid), true);
    ASSERT_NE(mail, nullptr) << imap.get_LastErrorText().utf8();
    // Another client flags the message; the refetch follows.
    ASSERT_TRUE(imaplibStore(user, appendedUid, "+FLAGS (\\Flagged \\Answered)"));
    // GetMailFlag reads what the e-mail object recorded when it was fetched, so the other client's
    // change stays unseen until RefetchMailFlags brings the record up to date.
    EXPECT_EQ(imap.GetMailFlag(mail.get(), "flagged"), 0);
    ASSERT_TRUE(imap.RefetchMailFlags(mail.get())) << imap.get_LastErrorText().utf8();
    EXPECT_EQ(imap.GetMailFlag(mail.get(), "flagged"), 1);
    EXPECT_EQ(imap.GetMailFlag(mail.get(), "answered"), 1);
    EXPECT_EQ(imap.GetMailFlag(mail.get(), "seen"), 1);
    // Setting the flag changes the server's copy and the object's record together, as the next
    // check shows without a refetch. EXPUNGE then removes what is marked \Deleted on the server.
    ASSERT_TRUE(imap.SetMailFlag(mail.get(), "Deleted", 1)) << imap.get_LastErrorText().utf8();
    EXPECT_EQ(imap.GetMailFlag(mail.get(), "deleted"), 1);
    ASSERT_TRUE(imap.Expunge()) << imap.get_LastErrorText().utf8();
    oracle = test::imaplibDump(test::imapPort(), false, user);
    // Three messages less the expunged one leave the first message and the trap. The trap was
    // appended later and so has the higher UID, which puts the first message at index 0.
    ASSERT_EQ(oracle.size(), 2u);
    for (const OracleMessage &m : oracle) {
        EXPECT_NE(m.uid, appendedUid);
        EXPECT_FALSE(m.hasFlag("\\Deleted")) << m.uid;
    }
    EXPECT_EQ(oracle[0].uid, plantedUid);
    // The UID is gone: refetching fails and changes nothing.
    EXPECT_FALSE(imap.RefetchMailFlags(mail.get()));
    EXPECT_EQ(imap.GetMailFlag(mail.get(), "deleted"), 1);
}

// FetchSingleHeader of the attachments fixture: the names and sizes BODYSTRUCTURE gives, as
// imaplib reads them.
TEST_F(ImapPublicDovecot, HeaderFetchAttachments) {
    const std::string user = "imap-pub-header";
    freshUser(user, {"attachments.eml"});
    const std::vector<OracleMessage> oracle = test::imaplibDump(test::imapPort(), false, user);
    ASSERT_EQ(oracle.size(), 1u);
    Vantrel::Imap imap;
    open(imap, user);
    ASSERT_TRUE(imap.ExamineMailbox("INBOX"));
    auto header = imap.FetchSingleHeader(static_cast<int>(oracle[0].uid), true);
    ASSERT_NE(header, nullptr) << imap.get_LastErrorText().utf8();
    // The size is that of the whole message, as the server reports it, although only the header
    // was fetched.
    EXPECT_EQ(imap.GetMailSize(header.get()), static_cast<int>(oracle[0].size));
    ASSERT_EQ(imap.GetMailNumAttach(header.get()), static_cast<int>(oracle[0].attachments.size()));
    for (size_t i = 0; i < oracle[0].attachments.size(); ++i) {
        const int index = static_cast<int>(i);
        EXPECT_EQ(imap.GetMailAttachFilename(header.get(), index).utf8(),
                  oracle[0].attachments[i].first);
        EXPECT_EQ(imap.GetMailAttachSize(header.get(), index),
                  static_cast<int>(oracle[0].attachments[i].second));
    }
    EXPECT_EQ(header->GetHeaderField("Subject").utf8(), "named parts");
}

// A BYE greeting is a refused connection; odd LIST names come back whole.
TEST(ImapPublicScript, ByeGreetingAndOddLists) {
    VT_REQUIRE_TOOL("python3", "python3");
    {
        // The inner block gives the first scripted server and its client a scope of their own.
        // Locals are destroyed in reverse order, so the client goes before the server it talks to,
        // and both are gone before the next script starts.
        test::ImapScript script("bye-greeting");
        ASSERT_TRUE(script.ready()) << script.startError();
        Vantrel::Imap imap;
        imap.put_Port(script.port());
        EXPECT_FALSE(imap.Connect(test::kTestServerHost));
        EXPECT_FALSE(imap.IsConnected());
        // The refused connection still leaves the greeting in the last response, so a caller can
        // learn the server's reason.
        EXPECT_EQ(imap.get_LastResponse().utf8().rfind("* BYE", 0), 0u);
        EXPECT_TRUE(contains(imap.get_LastErrorText().utf8(), "* BYE"));
    }
    test::ImapScript script("list-odd");
    ASSERT_TRUE(script.ready()) << script.startError();
    Vantrel::Imap imap;
    imap.put_Port(script.port());
    ASSERT_TRUE(imap.Connect(test::kTestServerHost));
    ASSERT_TRUE(imap.Login("user", "password"));
    auto boxes = imap.ListMailboxes("", "*");
    ASSERT_NE(boxes, nullptr) << imap.get_LastErrorText().utf8();
    std::vector<std::string> names;
    for (int i = 0; i < boxes->get_Count(); ++i)
        names.push_back(boxes->GetName(i).utf8());
    // The names are compared in the order the server lists them and in decoded form, so "a&b" and
    // the two with umlauts must have come out of modified UTF-7, and the quoted ones without their
    // escapes.
    const std::vector<std::string> expected = {"with blank", "quote\"d",        "back\\slash",
                                               "a&b",        "Entw\xc3\xbcrfe", "\xc3\x84rger"};
    EXPECT_EQ(names, expected);
    // The indexes follow the list above: 4 is the name beginning with "Entw" and 5 the last one.
    // They show that the attributes of a LIST line stay with its own name.
    EXPECT_TRUE(boxes->IsMarked(4));
    EXPECT_FALSE(boxes->IsSelectable(5));
}
