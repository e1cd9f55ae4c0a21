// The e-mail bundle facade: the XML form and its loading order, removal by X-UIDL and
// Message-ID, the UIDL list, the sorts and the hand-over members of the mail facades.
#include "include/mime/ClsEmailBundle.h"

#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "include/foundation/ClsStringArray.h"
#include "mime/bundle/XmlToBundle.h"
#include "mime/email/Email2.h"
#include "tests/support/LogText.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using vantrel::ClsEmail;
using vantrel::ClsEmailBundle;
using vantrel::Email2;
using vantrel::StringBuffer;
using vantrel::XString;
using vantrel::test::logText;

namespace {

// Header values for makeEmail. An empty string leaves that header line out, except that date falls
// back to a fixed value and the Subject line is written even when empty. The tests fill this
// struct by position, as in {"a", "", "", "", "u1", ""}, so reordering the members would silently
// move values into other headers. Trailing members left out of a brace list stay empty.
struct Fields {
    std::string subject = {};
    std::string from = {};
    std::string to = {};
    std::string date = {};
    std::string uidl = {};
    std::string messageId = {};
};

// Builds the e-mail by writing MIME text and parsing it, so the tests work on e-mails that went
// through the real reader. The result is a bare heap object: the tests either give it to
// appendEmail, which takes it over, or wrap it in a unique_ptr.
ClsEmail *makeEmail(const Fields &f) {
    std::string mime;
    if (!f.uidl.empty())
        mime += "X-UIDL: " + f.uidl + "\r\n";
    if (!f.messageId.empty())
        mime += "Message-ID: " + f.messageId + "\r\n";
    if (!f.from.empty())
        mime += "From: " + f.from + "\r\n";
    if (!f.to.empty())
        mime += "To: " + f.to + "\r\n";
    // A fixed default date keeps the text independent of the clock, and e-mails made without a
    // date all share the same one.
    mime += "Date: " + (f.date.empty() ? std::string("Mon, 02 Jan 2023 10:00:00 +0000") : f.date) +
            "\r\n";
    mime += "Subject: " + f.subject + "\r\n";
    mime += "Content-Type: text/plain; charset=us-ascii\r\n\r\nbody of " + f.subject + "\r\n";
    auto *email = new ClsEmail();
    EXPECT_TRUE(email->SetFromMimeText(StringBuffer(mime.c_str()), false));
    return email;
}

ClsEmail *withSubject(const std::string &subject) {
    return makeEmail({subject, "", "", "", "", ""});
}

// Reads through the bundle's own pointer, so nothing is freed here. An index without an e-mail
// gives an empty string instead of a crash, and the comparison in the calling test then fails with
// a readable difference.
std::string subjectAt(ClsEmailBundle &bundle, int i) {
    StringBuffer out;
    if (ClsEmail *e = bundle.getEmailRef(i))
        e->getSubject(out);
    return out.getString();
}

std::vector<std::string> subjects(ClsEmailBundle &bundle) {
    std::vector<std::string> out;
    for (int i = 0; i < bundle.get_MessageCount(); ++i)
        out.push_back(subjectAt(bundle, i));
    return out;
}

std::string xmlOf(ClsEmailBundle &bundle) {
    StringBuffer out;
    EXPECT_TRUE(bundle.GetXml(out));
    return out.getString();
}

bool loadString(ClsEmailBundle &bundle, const std::string &xml) {
    XString x;
    x.setFromUtf8(xml.c_str());
    return bundle.LoadXmlStringX(x);
}

// Whether the facade's Clone is there; the copying members need it.
bool cloneBuilt() {
    ClsEmail email;
    std::unique_ptr<ClsEmail> copy(email.Clone());
    return copy != nullptr;
}

} // namespace

// Follows one order through both directions. Appending e1, e2, e3 writes the elements as e3, e2,
// e1, and loading that text gives e1, e2, e3 again. Writer and loader each turn the order round,
// so changing only one of them would reverse a bundle on a save and load.
TEST(ClsEmailBundleTest, XmlListsLastFirstAndLoadsBackInOrder) {
    ClsEmailBundle empty;
    EXPECT_EQ(xmlOf(empty), "<email_bundle>\n</email_bundle>\n");

    ClsEmailBundle bundle;
    for (const char *s : {"e1", "e2", "e3"})
        ASSERT_TRUE(bundle.appendEmail(withSubject(s)));
    const std::string xml = xmlOf(bundle);
    // rfind with start position 0 can match only at the very beginning, so this is a "starts with"
    // check.
    EXPECT_EQ(xml.rfind("<email_bundle>\n<mime_message>", 0), 0u) << xml;
    EXPECT_NE(xml.find("</mime_message>\n</email_bundle>\n"), std::string::npos);
    EXPECT_EQ(xml.find("<?xml"), std::string::npos);
    EXPECT_TRUE(vantrel::test::appearsInOrder(xml, {"e3", "e2", "e1"})) << xml;

    ClsEmailBundle loaded;
    ASSERT_TRUE(loadString(loaded, xml));
    EXPECT_NE(logText(loaded).find("LoadXmlString"), std::string::npos) << logText(loaded);
    EXPECT_EQ(subjects(loaded), (std::vector<std::string>{"e1", "e2", "e3"}));
    // Writing the loaded bundle again must give the identical text, which covers the content of
    // the e-mails as well as their order.
    EXPECT_EQ(xmlOf(loaded), xml);
    for (int i = 0; i < loaded.get_MessageCount(); ++i)
        EXPECT_EQ(loaded.getEmailRef(i)->getEmail2()->getOrigin(), 4);

    // Loading appends after what the bundle holds.
    ClsEmailBundle holding;
    holding.appendEmail(withSubject("first"));
    ASSERT_TRUE(loadString(holding, xml));
    EXPECT_EQ(subjects(holding), (std::vector<std::string>{"first", "e1", "e2", "e3"}));
}

TEST(ClsEmailBundleTest, LoadsEveryOutermostMessageAndRefusesBadXml) {
    // A multipart e-mail's sub-parts are "mime_message" elements too: it stays one e-mail.
    auto *multi = new ClsEmail();
    ASSERT_TRUE(multi->SetFromMimeText(
        StringBuffer("Subject: multi\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                     "--b\r\nContent-Type: text/plain\r\n\r\none\r\n"
                     "--b\r\nContent-Type: text/html\r\n\r\n<p>two</p>\r\n--b--\r\n"),
        false));
    ClsEmailBundle source;
    source.appendEmail(multi);
    source.appendEmail(withSubject("plain"));
    const std::string xml = xmlOf(source);

    ClsEmailBundle bundle;
    ASSERT_TRUE(loadString(bundle, xml));
    ASSERT_EQ(bundle.get_MessageCount(), 2);
    EXPECT_EQ(subjects(bundle), (std::vector<std::string>{"multi", "plain"}));
    EXPECT_EQ(bundle.getEmailRef(0)->getEmail2()->getNumParts(), 2);

    // A lone e-mail's element (the root) is one e-mail.
    ClsEmailBundle single;
    const size_t start = xml.find("<mime_message>");
    const size_t end = xml.find("</email_bundle>");
    ASSERT_TRUE(loadString(single, xml.substr(start, end - start)));
    EXPECT_EQ(single.get_MessageCount(), 1);

    struct Case {
        const char *what;
        std::string text;
    };
    const Case bad[] = {
        {"empty text", ""},
        {"a lone end tag", "</email_bundle>"},
        {"no markup", "just words"},
    };
    // The bundle still holds the two e-mails loaded above. A count of 2 after a refused text
    // therefore shows that the failure neither added an e-mail nor emptied the bundle, and the log
    // must name the method even though it failed.
    for (const auto &c : bad) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(loadString(bundle, c.text));
        EXPECT_EQ(bundle.get_MessageCount(), 2);
        EXPECT_NE(logText(bundle).find("LoadXmlString"), std::string::npos);
    }
    // Well-formed XML without e-mails loads nothing and succeeds.
    EXPECT_TRUE(loadString(bundle, "<email_bundle>\n</email_bundle>\n"));
    EXPECT_EQ(bundle.get_MessageCount(), 2);
}

TEST(ClsEmailBundleTest, LoadedEmailsAreReadAsTheyStand) {
    // The distribution-list note of an e-mail read from text survives the bundle load, so a
    // mail sender does not follow the file name it names.
    auto *email = new ClsEmail();
    ASSERT_TRUE(email->SetFromMimeText(
        StringBuffer("Subject: list\r\nVTX-FileDistList: /tmp/list.txt\r\n\r\nx\r\n"), false));
    ClsEmailBundle source;
    source.appendEmail(email);
    ClsEmailBundle bundle;
    ASSERT_TRUE(loadString(bundle, xmlOf(source)));
    ASSERT_EQ(bundle.get_MessageCount(), 1);
    EXPECT_TRUE(bundle.getEmailRef(0)->getEmail2()->getFileDistListFromText());

    // An S/MIME layer stays as it is: no unwrapping on load.
    ClsEmailBundle signedBundle;
    const std::string pkcs7 =
        "<email_bundle>\n<mime_message>\n<header>\n<subject>sealed</subject>\n"
        "<content-type smime-type=\"enveloped-data\" name=\"smime.p7m\">\n"
        "application/pkcs7-mime\n</content-type>\n"
        "<content-transfer-encoding>base64</content-transfer-encoding>\n</header>\n"
        "<body>\nMIAGCSqGSIb3DQEHA6CAMIACAQA=\n</body>\n</mime_message>\n</email_bundle>\n";
    ASSERT_TRUE(loadString(signedBundle, pkcs7));
    ASSERT_EQ(signedBundle.get_MessageCount(), 1);
    // A borrowed pointer into the e-mail that signedBundle holds; it is not deleted here and must
    // not outlive the bundle.
    Email2 *loaded = signedBundle.getEmailRef(0)->getEmail2();
    EXPECT_STREQ(loaded->getContentType(), "application/pkcs7-mime");
    EXPECT_FALSE(loaded->getDecrypted());
}

// Covers the file form and the free functions under it. One path lies in a directory that was
// never created, so it serves as the failing case for both reading and writing.
TEST(ClsEmailBundleTest, SaveAndLoadFiles) {
    vantrel::test::TempDir dir;
    ClsEmailBundle bundle;
    for (const char *s : {"one", "two"})
        bundle.appendEmail(withSubject(s));
    XString path;
    path.setFromUtf8(dir.file("bundle.xml").c_str());
    ASSERT_TRUE(bundle.SaveXmlX(path));
    const std::string text = vantrel::test::readFileBytes(dir.file("bundle.xml"));
    // The file form is the text of GetXml with an XML declaration in front. GetXml itself writes
    // none, so the loader has to accept both forms.
    EXPECT_EQ(text, "<?xml version=\"1.0\" ?>\n" + xmlOf(bundle));

    ClsEmailBundle loaded;
    ASSERT_TRUE(loaded.LoadXmlX(path));
    EXPECT_EQ(subjects(loaded), (std::vector<std::string>{"one", "two"}));

    // The free function behind it, with the caller's log.
    ClsEmailBundle direct;
    vantrel::Logger log;
    EXPECT_TRUE(vantrel::xmlFileToBundle(dir.file("bundle.xml").c_str(), &direct, &log));
    EXPECT_EQ(direct.get_MessageCount(), 2);
    // A null path, null text or null bundle is refused with false. The XML in the third call is a
    // valid empty bundle, so only the null target can be the reason for that refusal.
    EXPECT_FALSE(vantrel::xmlFileToBundle(nullptr, &direct, &log));
    EXPECT_FALSE(vantrel::xmlTreeToBundle(nullptr, &direct, &log));
    StringBuffer xml("<email_bundle/>");
    EXPECT_FALSE(vantrel::xmlTreeToBundle(&xml, nullptr, &log));

    XString missing;
    missing.setFromUtf8(dir.file("none/bundle.xml").c_str());
    EXPECT_FALSE(loaded.LoadXmlX(missing));
    // The failed load leaves the two e-mails from the earlier load in place.
    EXPECT_EQ(loaded.get_MessageCount(), 2);
    EXPECT_NE(logText(loaded).find("LoadXml"), std::string::npos);

    EXPECT_FALSE(bundle.SaveXmlX(missing));
    const std::string log2 = logText(bundle);
    EXPECT_NE(log2.find("SaveXmlBundle"), std::string::npos) << log2;
    EXPECT_NE(log2.find("Failed to write XML file"), std::string::npos) << log2;
    EXPECT_NE(log2.find(dir.file("none/bundle.xml")), std::string::npos) << log2;
}

// Removal compares header values, not pointers: the e-mail passed in is a separate object that was
// never in the bundle. A matching X-UIDL is enough even if the Message-ID differs, and the
// Message-ID decides when the X-UIDL is absent or matches nothing.
TEST(ClsEmailBundleTest, RemoveEmailByUidlThenMessageId) {
    struct Case {
        const char *what;
        Fields given;
        bool removed;
        std::vector<std::string> left;
    };
    // All cases run against the same four e-mails: a (u1, <a@x>), b (u2, <b@x>), c (no X-UIDL,
    // <c@x>) and d (u4, <a@x>). For example, u9 with <c@x> finds no X-UIDL and then removes c.
    // With <a@x> alone both a and d would match, but only a goes, so one call removes at most one
    // e-mail.
    const Case cases[] = {
        {"X-UIDL matches the second", {"", "", "", "", "u2", "<other@x>"}, true, {"a", "c", "d"}},
        {"X-UIDL matches none, Message-ID the third",
         {"", "", "", "", "u9", "<c@x>"},
         true,
         {"a", "b", "d"}},
        {"no X-UIDL, Message-ID of two: the first goes",
         {"", "", "", "", "", "<a@x>"},
         true,
         {"b", "c", "d"}},
        {"neither matches", {"", "", "", "", "u9", "<z@x>"}, false, {"a", "b", "c", "d"}},
        {"neither is there", {"", "", "", "", "", ""}, false, {"a", "b", "c", "d"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ClsEmailBundle bundle;
        bundle.appendEmail(makeEmail({"a", "", "", "", "u1", "<a@x>"}));
        bundle.appendEmail(makeEmail({"b", "", "", "", "u2", "<b@x>"}));
        bundle.appendEmail(makeEmail({"c", "", "", "", "", "<c@x>"}));
        bundle.appendEmail(makeEmail({"d", "", "", "", "u4", "<a@x>"}));
        // The test keeps ownership of this e-mail. RemoveEmail only reads from it, so it has to be
        // freed here whether or not something was removed.
        std::unique_ptr<ClsEmail> given(makeEmail(c.given));
        // A message without one gets a Message-ID when it is read; take it out again.
        if (c.given.messageId.empty())
            given->RemoveHeaderField("Message-ID");
        EXPECT_EQ(bundle.RemoveEmail(given.get()), c.removed);
        EXPECT_EQ(subjects(bundle), c.left);
    }

    ClsEmailBundle bundle;
    // A null argument is reported as a failure with a log entry, not treated as "nothing matched".
    EXPECT_FALSE(bundle.RemoveEmail(nullptr));
    EXPECT_NE(logText(bundle).find("No Email was provided"), std::string::npos);
}

// E-mails without an X-UIDL are skipped and leave no empty entry. Positions in the list are
// therefore not bundle indexes: u3 is entry 1 of the list but belongs to e-mail 2. The returned
// array is the caller's to delete.
TEST(ClsEmailBundleTest, UidlsOfTheEmailsThatHaveOne) {
    ClsEmailBundle bundle;
    bundle.appendEmail(makeEmail({"a", "", "", "", "u1", ""}));
    bundle.appendEmail(makeEmail({"b", "", "", "", "", ""}));
    bundle.appendEmail(makeEmail({"c", "", "", "", "u3", ""}));
    std::unique_ptr<vantrel::ClsStringArray> uidls(bundle.GetUidls());
    ASSERT_TRUE(uidls);
    ASSERT_EQ(uidls->get_Count(), 2);
    StringBuffer first, second;
    EXPECT_TRUE(uidls->getString(0, first));
    EXPECT_TRUE(uidls->getString(1, second));
    EXPECT_STREQ(first.getString(), "u1");
    EXPECT_STREQ(second.getString(), "u3");
}

TEST(ClsEmailBundleTest, SortsAreStableAndTakeTheirDirectionPerCall) {
    // The sort is held as a pointer to member, so one loop can drive the four sorts with their
    // direction as the argument. The expected order is given as subjects, because those name the
    // e-mails whatever key is sorted by.
    struct Case {
        const char *what;
        void (ClsEmailBundle::*sort)(bool);
        bool ascending;
        std::vector<Fields> emails; // the subject names each e-mail
        std::vector<std::string> order;
    };
    // Keys compare as unsigned bytes: B is 0x42, Z 0x5A, a 0x61, b 0x62 and the UTF-8 e-acute
    // starts with 0xC3, hence B, Zed, a, b and the accented word last. An empty sender sorts
    // before the others. Only the first recipient counts, so r1 sorts as Bob although Al is in its
    // list. Dates compare as moments, not as text: d2 at 09:00 -0200 is 11:00 UTC and so later
    // than d1 at 10:00 UTC.
    const Case cases[] = {
        {"subjects in byte order: upper case first",
         &ClsEmailBundle::SortBySubject,
         true,
         {{"b"}, {"B"}, {"a"}, {"Zed"}, {"\xC3\xA9t\xC3\xA9"}},
         {"B", "Zed", "a", "b", "\xC3\xA9t\xC3\xA9"}},
        {"a key that is another's start sorts first",
         &ClsEmailBundle::SortBySubject,
         true,
         {{"abc"}, {"ab"}, {"abcd"}},
         {"ab", "abc", "abcd"}},
        {"equal keys",
         &ClsEmailBundle::SortBySubject,
         true,
         {{"x"}, {"x"}, {"a"}},
         {"a", "x", "x"}},
        {"descending",
         &ClsEmailBundle::SortBySubject,
         false,
         {{"a"}, {"c"}, {"b"}},
         {"c", "b", "a"}},
        {"senders",
         &ClsEmailBundle::SortBySender,
         true,
         {{"s1", "Zoe <z@x>"}, {"s2", "Adam <a@x>"}, {"s3", ""}},
         {"s3", "s2", "s1"}},
        {"first recipients",
         &ClsEmailBundle::SortByRecipient,
         false,
         {{"r1", "", "Bob <b@x>, Al <a@x>"}, {"r2", "", "Cy <c@x>"}, {"r3", "", "Al <a@x>"}},
         {"r2", "r1", "r3"}},
        {"dates, newest first",
         &ClsEmailBundle::SortByDate,
         false,
         {{"d1", "", "", "Mon, 02 Jan 2023 10:00:00 +0000"},
          {"d2", "", "", "Mon, 02 Jan 2023 09:00:00 -0200"},
          {"d3", "", "", "Sun, 01 Jan 2023 23:00:00 +0000"}},
         {"d2", "d1", "d3"}},
        {"dates, oldest first",
         &ClsEmailBundle::SortByDate,
         true,
         {{"d1", "", "", "Mon, 02 Jan 2023 10:00:00 +0000"},
          {"d2", "", "", "Mon, 02 Jan 2023 09:00:00 -0200"},
          {"d3", "", "", "Sun, 01 Jan 2023 23:00:00 +0000"}},
         {"d3", "d1", "d2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ClsEmailBundle bundle;
        for (const auto &f : c.emails)
            bundle.appendEmail(makeEmail(f));
        (bundle.*c.sort)(c.ascending);
        EXPECT_EQ(subjects(bundle), c.order);
    }

    // Stability in both directions: equal subjects told apart by their X-UIDL.
    for (bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "ascending" : "descending");
        ClsEmailBundle bundle;
        // E-mails 1, 2 and 4 share the subject "a" and 3 alone has "b", so the X-UIDLs show what
        // happens among equal keys.
        for (const char *u : {"1", "2", "3", "4"})
            bundle.appendEmail(makeEmail({std::string(u) == "3" ? "b" : "a", "", "", "", u, ""}));
        bundle.SortBySubject(ascending);
        std::string order;
        for (int i = 0; i < bundle.get_MessageCount(); ++i) {
            StringBuffer uidl;
            bundle.getEmailRef(i)->getUidl(uidl);
            order += uidl.getString();
        }
        // Ascending puts the three "a" e-mails first in their old order, then 3: "1243".
        // Descending puts 3 first and still keeps 1, 2, 4 in order: "3124". Sorting upward and
        // then reversing the list would give "3421", so the direction has to be part of the
        // comparison.
        EXPECT_EQ(order, ascending ? "1243" : "3124");
    }
}

TEST(ClsEmailBundleTest, HandOverMembers) {
    ClsEmailBundle bundle;
    // This failure leaves "No Email was provided" in the log, which gives the check after
    // appendEmail something that must have been cleared.
    EXPECT_FALSE(bundle.RemoveEmail(nullptr));
    // appendEmail clears the log and takes the e-mail as it is.
    ClsEmail *email = withSubject("kept");
    EXPECT_TRUE(bundle.appendEmail(email));
    EXPECT_EQ(logText(bundle).find("No Email was provided"), std::string::npos);
    EXPECT_FALSE(bundle.appendEmail(nullptr));
    EXPECT_EQ(bundle.get_MessageCount(), 1);
    // The same pointer comes back: appendEmail stores the object itself and makes no copy. From
    // then on the bundle owns it, which is why the test does not delete it.
    EXPECT_EQ(bundle.getEmailRef(0), email);
    EXPECT_EQ(bundle.getEmailRef(1), nullptr);
    EXPECT_EQ(bundle.getEmailRef(-1), nullptr);
}

// AddEmail and GetEmail copy in both directions, in contrast to appendEmail and getEmailRef, which
// hand over and lend the object itself. The test changes the subject on the outside each time and
// expects the bundle's own e-mail to stay "original".
TEST(ClsEmailBundleTest, AddAndGetCopy) {
    ClsEmailBundle bundle;
    // These calls fail before a copy would be made, so they can run ahead of the check for Clone.
    EXPECT_FALSE(bundle.AddEmail(nullptr));
    EXPECT_NE(logText(bundle).find("No Email was provided"), std::string::npos);
    EXPECT_EQ(bundle.GetEmail(0), nullptr);
    if (!cloneBuilt())
        GTEST_SKIP() << "ClsEmail::Clone is not built on this tree";

    // The e-mail added stays with the test, since the bundle keeps only a copy of it.
    std::unique_ptr<ClsEmail> mine(withSubject("original"));
    ASSERT_TRUE(bundle.AddEmail(mine.get()));
    XString subject;
    subject.setFromUtf8("changed after AddEmail");
    mine->put_SubjectX(subject);
    EXPECT_EQ(subjectAt(bundle, 0), "original");

    // GetEmail returns a new e-mail that the caller must delete, unlike the borrowed pointer of
    // getEmailRef.
    std::unique_ptr<ClsEmail> copy(bundle.GetEmail(0));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), bundle.getEmailRef(0));
    copy->put_SubjectX(subject);
    EXPECT_EQ(subjectAt(bundle, 0), "original");
    EXPECT_EQ(bundle.GetEmail(1), nullptr);
}
