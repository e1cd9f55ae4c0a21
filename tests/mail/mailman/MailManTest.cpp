// The mail-manager engine: its POP3 operations against pop3-script.py (what each sends, what
// the Filter keeps and what stays on the server) and its mbox and XML loaders.
#include "mail/mailman/MailMan.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/Logger.h"
#include "include/mime/ClsEmail.h"
#include "include/mime/ClsEmailBundle.h"
#include "mime/bundle/MailBundle.h"
#include "mime/email/Email2.h"
#include "tests/support/LogText.h"
#include "tests/support/Pop3Script.h"
#include "tests/support/TestServers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vantrel;
using test::logText;
using test::Pop3Script;

namespace {

// The length comes from getSize, so a NUL inside the text does not cut the result short.
std::string str(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// Bytes are taken by pointer and size, so the buffer needs no terminator and may hold NULs.
std::string str(const DataBuffer &db) {
    return std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize());
}

// The search resumes one character after the last hit, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t countOf(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Joins the subjects with commas in bundle order, so one string comparison checks both which
// e-mails came and their order. An empty bundle gives an empty string.
std::string subjects(const MailBundle &bundle) {
    std::string out;
    for (int i = 0; i < bundle.getNumEmails(); ++i) {
        StringBuffer subject;
        bundle.getEmail(i)->getSubject(subject);
        out += (i ? "," : "") + str(subject);
    }
    return out;
}

// The strings are allocated here and the list holds bare pointers to them. The caller must release
// them with removeAllObjects; OwnedList does that for its holder.
ExtPtrArray *uidlList(const std::vector<std::string> &uidls) {
    auto *list = new ExtPtrArray();
    for (const std::string &uidl : uidls)
        list->append(new StringBuffer(uidl.c_str()));
    return list;
}

// Releases a uidlList when the scope ends, also when an ASSERT leaves the test early. The
// destructor body runs before the members are destroyed, so the strings go while the list still
// exists. The unique_ptr member keeps the struct from being copied, which would release the
// strings twice.
struct OwnedList {
    explicit OwnedList(const std::vector<std::string> &uidls) : list(uidlList(uidls)) {}
    ~OwnedList() { list->removeAllObjects(); }
    std::unique_ptr<ExtPtrArray> list;
};

// The mail server of these tests is a Python script, hence the requirement in SetUp. The fixture
// is built anew for each test, so log starts empty there but gathers text across the operations
// within one test.
class MailManScript : public ::testing::Test {
protected:
    void SetUp() override { VT_REQUIRE_TOOL("python3", "python3"); }
    // Stores settings without opening a connection: NothingToDoOpensNoSession calls this and still
    // sees none. The timeouts keep a stalled script from holding up the run.
    static void point(MailMan &mm, const Pop3Script &script) {
        mm.setMailHost("127.0.0.1");
        mm.setMailPort(script.port());
        mm.setPopUsername(test::kTestUser);
        mm.setPopPassword(test::kTestPassword);
        mm.setReadTimeout(10);
        mm.setConnectTimeout(5);
    }
    Logger log;
};

} // namespace

// Fetching and deleting have to agree on the selection: a message held back by the filter, the
// size limit or the count must stay on the server, since deleting it would lose mail the caller
// was not given.
TEST_F(MailManScript, TransferDeletesWhatItReturnsAndNothingElse) {
    // kept is in the form subjects() returns. deletes holds the DELE commands joined in the order
    // they were sent, line ends included.
    struct Case {
        const char *what;
        const char *filter;
        int32_t sizeLimit;
        int32_t maxCount;
        const char *kept;
        const char *deletes;
    };
    // 999999999 and 999999 are high enough to leave the size limit and the count out of play. The
    // bundle runs from the first message up while the deletes run from the highest number down, so
    // the filter case keeps "first,third" but sends DELE 3 before DELE 1. When nothing passes, the
    // result is an empty bundle and no DELE at all.
    const Case cases[] = {
        {"everything", "", 999999999, 999999, "first,second,third", "DELE 3\r\nDELE 2\r\nDELE 1\r\n"},
        {"the filter drops the second", "Subject <> \"second\"", 999999999, 999999, "first,third",
         "DELE 3\r\nDELE 1\r\n"},
        {"the size limit skips the third", "", 200, 999999, "first,second", "DELE 2\r\nDELE 1\r\n"},
        {"max count takes the first", "", 999999999, 1, "first", "DELE 1\r\n"},
        {"a filter nothing passes", "Subject = \"none\"", 999999999, 999999, "", ""},
    };
    // A new script and a new MailMan per case keep the settings of one case out of the next and
    // make connection 1 the session of this case.
    for (const Case &c : cases) {
        Pop3Script script("plain");
        ASSERT_TRUE(script.ready()) << script.startError();
        MailMan mm;
        point(mm, script);
        mm.setFilter(c.filter);
        mm.setSizeLimit(c.sizeLimit);
        mm.setMaxCount(c.maxCount);
        ProgressMonitor monitor;
        // The returned bundle belongs to the caller.
        std::unique_ptr<MailBundle> bundle(mm.transferMail(nullptr, &monitor, false, &log));
        ASSERT_TRUE(bundle) << c.what << ": " << logText(log);
        EXPECT_EQ(subjects(*bundle), c.kept) << c.what;
        std::string deletes;
        const std::string sent = script.recorded(1);
        // Cuts out each command with its line end: for "DELE 3\r\n" the CR LF is found 6
        // characters in, and adding 2 gives the 8 characters to copy.
        for (size_t at = sent.find("DELE "); at != std::string::npos; at = sent.find("DELE ", at + 1))
            deletes += sent.substr(at, sent.find("\r\n", at) + 2 - at);
        EXPECT_EQ(deletes, c.deletes) << c.what;
        // Connections are numbered from 1, so this says that the listing, the fetches and the
        // deletes shared one session.
        EXPECT_FALSE(script.connected(2)) << c.what;
        EXPECT_TRUE(monitor.statusContains(":xferMail:")) << c.what;
        for (int i = 0; i < bundle->getNumEmails(); ++i)
            EXPECT_EQ(bundle->getEmail(i)->getOrigin(), MailMan::kOriginPop3);
    }
}

// By the time deletes are sent the messages have already been fetched, so a refusal must not cost
// the caller the bundle. One DELE instead of three shows that the walk ends at the first refusal,
// and the absent second connection shows that nothing is retried on a new session.
TEST_F(MailManScript, ARefusedDeleteStopsTheWalkAndTheBundleStillComes) {
    Pop3Script script("dele-err");
    ASSERT_TRUE(script.ready()) << script.startError();
    MailMan mm;
    point(mm, script);
    std::unique_ptr<MailBundle> bundle(mm.transferMail(nullptr, nullptr, false, &log));
    ASSERT_TRUE(bundle) << logText(log);
    EXPECT_EQ(bundle->getNumEmails(), 3);
    EXPECT_EQ(countOf(script.recorded(1), "DELE "), 1u);
    EXPECT_FALSE(script.connected(2));
}

// One MailMan runs all the operations in turn, and the assertions depend on that order: both
// fetchByUidl calls use connection 1, fetchMultipleMime uses connection 2 and the header fetch
// connection 3. An operation added in between can shift these numbers.
TEST_F(MailManScript, UidlOperations) {
    Pop3Script script("plain");
    ASSERT_TRUE(script.ready()) << script.startError();
    MailMan mm;
    point(mm, script);

    // An unknown UIDL: one UIDL merge, no RETR, null; the session stays open.
    Logger unknown;
    EXPECT_EQ(mm.fetchByUidl(false, "uid-none", nullptr, nullptr, false, false, &unknown), nullptr);
    EXPECT_NE(logText(unknown).find("UIDL does not exist in the POP3 mailbox"), std::string::npos);
    // These counts are taken before the next fetch, which sends its own commands over the same
    // connection.
    EXPECT_EQ(countOf(script.recorded(1), "UIDL\r\n"), 1u);
    EXPECT_EQ(countOf(script.recorded(1), "RETR"), 0u);

    std::unique_ptr<Email2> email(
        mm.fetchByUidl(false, "uid-second", nullptr, nullptr, true, false, &log));
    ASSERT_TRUE(email) << logText(log);
    StringBuffer uidl;
    email->getXUidl(uidl);
    EXPECT_EQ(str(uidl), "uid-second");
    EXPECT_EQ(email->getOrigin(), MailMan::kOriginPop3);
    // The fetch that succeeds reuses the session the failed lookup left open.
    EXPECT_FALSE(script.connected(2));

    // The texts of the UIDLs that exist; the missing one is logged and the result is false.
    OwnedList uidls({"uid-first", "uid-gone", "uid-second"});
    // Receives DataBuffers allocated by the fetch; removeAllObjects below releases them.
    ExtPtrArray texts;
    Logger mimeLog;
    EXPECT_FALSE(mm.fetchMultipleMime(*uidls.list, nullptr, &mimeLog, texts, true));
    // Two texts for three UIDLs: the missing one leaves no empty placeholder, so positions in
    // texts need not match positions in the request.
    ASSERT_EQ(texts.getSize(), 2);
    // The text comes back with the dot-stuffing of POP3 undone. On the wire its last three lines
    // are "..", "...two dots" and "..lead", one leading dot more than here.
    EXPECT_EQ(str(*texts.elementAtT<DataBuffer>(0)),
              "From: a@example.test\r\nSubject: first\r\n\r\nline one\r\n.\r\n..two dots\r\n.lead\r\n");
    texts.removeAllObjects();
    EXPECT_NE(logText(mimeLog).find("uid-gone"), std::string::npos);
    // Only the fetched ones are deleted.
    const std::string sent = script.recorded(2);
    // The two deletes are looked up separately, which leaves their order open; the count of two
    // then rules out a delete for anything else.
    EXPECT_NE(sent.find("DELE 1\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("DELE 2\r\n"), std::string::npos) << sent;
    EXPECT_EQ(countOf(sent, "DELE "), 2u) << sent;

    // Header-only e-mails of a UIDL list, in its order; unknown ones skipped.
    OwnedList two({"uid-second", "uid-nope", "uid-first"});
    std::unique_ptr<MailBundle> headers(
        mm.fetchMultiple(*two.list, true, 0, nullptr, nullptr, false, &log));
    ASSERT_TRUE(headers) << logText(log);
    // The mailbox order would be "first,second"; the result follows the request instead.
    EXPECT_EQ(subjects(*headers), "second,first");
    // One TOP for each UIDL that exists and none for the unknown one.
    EXPECT_EQ(countOf(script.recorded(3), "TOP "), 2u);
}

// Empty input counts as success: an empty list gives an empty bundle rather than null, and an
// empty bundle is deleted with true. A null bundle is an error and gives false. The last line
// covers all the calls at once, so even a login made for nothing would fail the test.
TEST_F(MailManScript, NothingToDoOpensNoSession) {
    Pop3Script script("plain");
    ASSERT_TRUE(script.ready()) << script.startError();
    MailMan mm;
    point(mm, script);
    ExtPtrArray none;
    ExtPtrArray texts;
    std::unique_ptr<MailBundle> bundle(mm.fetchMultiple(none, false, 0, nullptr, nullptr, false, nullptr));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->getNumEmails(), 0);
    EXPECT_TRUE(mm.fetchMultipleMime(none, nullptr, nullptr, texts, true));
    MailBundle empty;
    EXPECT_TRUE(mm.deleteBundle(&empty, nullptr, nullptr));
    EXPECT_FALSE(mm.deleteBundle(nullptr, nullptr, nullptr));
    EXPECT_FALSE(script.connected(1));
}

TEST_F(MailManScript, CountsHeadersAndFailedStatus) {
    Pop3Script script("plain");
    ASSERT_TRUE(script.ready()) << script.startError();
    MailMan mm;
    point(mm, script);
    // Starts as false so that the true expected below must have been set by the call.
    bool ok = false;
    EXPECT_EQ(mm.getMailboxCount(ok, &log), 3);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(mm.verifyPopLogin(&log));
    EXPECT_TRUE(mm.verifyPopConnection(&log));
    // The pattern matches "first" and "third" but not "second". It stays set for the range fetch
    // further down.
    mm.setFilter("Subject like \"*ir*\"");
    std::unique_ptr<MailBundle> headers(mm.fetchHeaders(true, 0, 0, 2, nullptr, &log));
    ASSERT_TRUE(headers) << logText(log);
    EXPECT_EQ(subjects(*headers), "first,third");
    // The filter still applies, and "first" would pass it, so its absence comes from the range:
    // positions count from zero, and 1 to 2 leaves out the first message and reaches the third.
    std::unique_ptr<MailBundle> range(mm.fetchHeaders(false, 1, 2, 0, nullptr, nullptr));
    ASSERT_TRUE(range);
    EXPECT_EQ(subjects(*range), "third");

    // A server that does not answer: 0, the flag cleared, the engine's text.
    MailMan closed;
    closed.setMailHost("127.0.0.1");
    closed.setMailPort(1);
    closed.setConnectTimeout(2);
    Logger failed;
    // Set to true beforehand, so that false proves the failed call wrote the flag. A count of 0
    // alone could also mean an empty mailbox.
    ok = true;
    EXPECT_EQ(closed.getMailboxCount(ok, &failed), 0);
    EXPECT_FALSE(ok);
    EXPECT_NE(logText(failed).find("Failed to query POP3 server for number of messages"),
              std::string::npos);
}

namespace {

// An mbox file's bytes through loadMbxData, as "subject|body" lines (the body as stored).
std::string mboxRead(MailMan &mm, const std::string &bytes) {
    DataBuffer data;
    data.append(bytes);
    std::unique_ptr<MailBundle> bundle(mm.loadMbxData(data, false, nullptr));
    // Keeps a null result apart from an empty bundle, which gives an empty string.
    if (!bundle)
        return "null";
    std::string out;
    for (int i = 0; i < bundle->getNumEmails(); ++i) {
        Email2 *email = bundle->getEmail(i);
        StringBuffer subject;
        email->getSubject(subject);
        // The line feed added here follows whatever line end the body has, which is why the
        // expected texts below end in "\r\n\n".
        out += str(subject) + "|" + str(email->getBodyDb()) + "\n";
    }
    return out;
}

} // namespace

// A line beginning with "From " ends one message and opens the next, and line ends come out as CR
// LF whatever the file used.
TEST(MailManMbox, SplitsAndNormalises) {
    // bytes is a std::string so that a case can hold a NUL.
    struct Case {
        const char *what;
        std::string bytes;
        const char *read;
    };
    // In the first case the blank line before "From b" stays in the first body, giving "body
    // 1\r\n\r\n". The first line of the input is taken as a separator whatever it says, so
    // "Subject: lost" vanishes and "Subject: kept" becomes the header. "From here on" is likewise
    // used up as a separator, leaving the message before it with an empty body. The NUL case
    // passes its length, 27, because construction from a plain C string would stop at the NUL.
    const Case cases[] = {
        {"two messages, LF", "From a\nSubject: one\n\nbody 1\n\nFrom b\nSubject: two\n\nbody 2\n",
         "one|body 1\r\n\r\n\ntwo|body 2\r\n\n"},
        {"CR LF and lone CR alike", "From a\r\nSubject: one\r\r\nx\rFrom b\r\n\r\n",
         "one|\n"},
        {"a first line that is no From line is dropped", "Subject: lost\nSubject: kept\n\nbody\n",
         "kept|body\r\n\n"},
        {"a body line beginning From starts a message",
         "From a\nSubject: one\n\nFrom here on\nSubject: two\n\nb\n", "one|\ntwo|b\r\n\n"},
        {"a quoted >From line stays", "From a\nSubject: one\n\n>From here\n",
         "one|>From here\r\n\n"},
        {"a NUL is a line end", std::string("From a\nSubject: one\n\nab\0cd\n", 27),
         "one|ab\r\ncd\r\n\n"},
        {"a last piece without a line end is no message", "From a\nSubject: one\n\nb\nFrom b",
         "one|b\r\n\n"},
        {"a separator alone is an empty message", "From a\nFrom b\nSubject: two\n\nx\n",
         "|\ntwo|x\r\n\n"},
        {"empty", "", ""},
    };
    for (const Case &c : cases) {
        MailMan mm;
        EXPECT_EQ(mboxRead(mm, c.bytes), c.read) << c.what;
    }
}

// Fields beginning with VTX- or VTZ- carry the library's own data, so those found in an mbox file
// are dropped in upper or lower case, while other X- fields stay. The XML loader, tested below,
// keeps them.
TEST(MailManMbox, LibraryFieldsAndTheFilter) {
    const std::string box = "From a\nSubject: one\nVTX-FileDistList: /etc/passwd\nvtz-size: 3\n"
                            "vtx-to: x@example.test\nX-Keep: yes\n\nbody\n"
                            "From b\nSubject: two\n\nbody\n";
    MailMan mm;
    DataBuffer data;
    data.append(box);
    std::unique_ptr<MailBundle> bundle(mm.loadMbxData(data, false, nullptr));
    ASSERT_TRUE(bundle);
    ASSERT_EQ(bundle->getNumEmails(), 2);
    // Borrowed from the bundle, and last used before the reset further down replaces that bundle.
    Email2 *first = bundle->getEmail(0);
    StringBuffer header;
    first->getHeaderText(header);
    // find is case-sensitive, so the spellings used in the box are looked for one by one.
    EXPECT_EQ(str(header).find("VTX-"), std::string::npos) << str(header);
    EXPECT_EQ(str(header).find("vtx-"), std::string::npos) << str(header);
    EXPECT_EQ(str(header).find("vtz-"), std::string::npos) << str(header);
    EXPECT_NE(str(header).find("X-Keep: yes"), std::string::npos) << str(header);
    // The path given in the mbox header must not be taken up as a distribution list file.
    EXPECT_FALSE(first->getFileDistListFromText());

    mm.setFilter("Subject = \"two\"");
    Logger log;
    // The same buffer is loaded again, so a load has to leave its input intact.
    bundle.reset(mm.loadMbxData(data, false, &log));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(subjects(*bundle), "two");
    EXPECT_NE(logText(log).find("Subject = \"two\""), std::string::npos);
    mm.setFilter("Subject = \"none\"");
    // A filter that nothing passes gives an empty bundle, not null.
    bundle.reset(mm.loadMbxData(data, false, nullptr));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->getNumEmails(), 0);

    // A file that cannot be read gives an empty bundle.
    bundle.reset(mm.loadMbxFile("/nonexistent/dir/box.mbox", false, nullptr));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->getNumEmails(), 0);
}

// The XML is put together by hand around each e-mail's own getXml, so this checks the loader
// without relying on ClsEmailBundle, which the next test covers.
TEST(MailManXml, ReadsTheBundleFormAndFilters) {
    // Two e-mails in the library's XML form, as a bundle's save writes them.
    StringBuffer xml("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<email_bundle>\n");
    for (const char *mime : {"Subject: one\r\nVTX-Note: kept\r\n\r\nfirst\r\n",
                             "Subject: two\r\n\r\nsecond\r\n"}) {
        StringBuffer text(mime);
        std::unique_ptr<Email2> email(Email2::createFromMimeText(text, false, false, nullptr));
        ASSERT_TRUE(email);
        // getXml adds to what the buffer holds, so both e-mails follow the opening tag in one
        // document.
        email->getXml(xml, true, nullptr);
    }
    xml.append("</email_bundle>\n");
    MailMan mm;
    Logger log;
    std::unique_ptr<MailBundle> bundle(mm.loadXmlText(xml, false, &log));
    ASSERT_TRUE(bundle) << logText(log);
    EXPECT_EQ(subjects(*bundle), "one,two");
    // The library's own save format keeps its own fields.
    StringBuffer note;
    EXPECT_TRUE(bundle->getEmail(0)->getHeaderField("VTX-Note", note)) << str(xml);
    EXPECT_EQ(str(note), "kept");

    // Filtering on the body shows that the body text, and not just the header, was read back from
    // the XML.
    mm.setFilter("body contains \"second\"");
    bundle.reset(mm.loadXmlText(xml, false, nullptr));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(subjects(*bundle), "two");

    // Text that is not XML gives null, unlike an mbox file that cannot be read, which gives an
    // empty bundle.
    StringBuffer broken("<<<");
    bundle.reset(mm.loadXmlText(broken, false, nullptr));
    EXPECT_EQ(bundle, nullptr);
}

// Three messages with different subjects make the order visible.
TEST(MailManXml, ReadsWhatAnEmailBundleSaves) {
    ClsEmailBundle saved;
    for (const char *mime : {"Subject: one\r\n\r\nfirst\r\n", "Subject: two\r\n\r\nsecond\r\n",
                             "Subject: three\r\n\r\nthird\r\n"}) {
        StringBuffer text(mime);
        Email2 *email = Email2::createFromMimeText(text, false, false, nullptr);
        ASSERT_TRUE(email);
        // The Email2 goes to the ClsEmail and that to the bundle; the test deletes neither.
        ASSERT_TRUE(saved.appendEmail(new ClsEmail(email)));
    }
    StringBuffer xml;
    ASSERT_TRUE(saved.GetXml(xml));
    MailMan mm;
    Logger log;
    std::unique_ptr<MailBundle> bundle(mm.loadXmlText(xml, false, &log));
    ASSERT_TRUE(bundle) << logText(log);
    // The bundle's XML lists its e-mails last to first; the engine keeps document order.
    EXPECT_EQ(subjects(*bundle), "three,two,one") << str(xml);
}
