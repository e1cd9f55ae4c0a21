// The public Bounce, BlackList and OmaDrm classes: their members reach the facades, null
// arguments are refused, and texts cross as UTF-8.
#include <Vantrel/BlackList.h>
#include <Vantrel/Bounce.h>
#include <Vantrel/Email.h>
#include <Vantrel/OmaDrm.h>
#include <Vantrel/StringArray.h>

#include "binding/runtime/NativeAccess.h"
#include "include/mime/ClsOmaDrm.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using Vantrel::BlackList;
using Vantrel::Bounce;
using Vantrel::ByteArray;
using Vantrel::Email;
using Vantrel::OmaDrm;
using Vantrel::StringArray;

namespace {

// A small delivery report: the Final-Recipient line holds the address that get_BounceAddress must
// return.
const char *kBounce =
    "From: MAILER-DAEMON@mx.example.com\r\nSubject: Undelivered Mail Returned to Sender\r\n"
    "Content-Type: text/plain\r\n\r\nFinal-Recipient: rfc822; gone@example.com\r\n";

} // namespace

// One Bounce object serves every step, so the test also shows which results are replaced by the
// next examination and which survive a failed one.
TEST(BounceComponent, ExaminesEmailsTextsAndFiles) {
    Bounce bounce;
    EXPECT_EQ(bounce.get_BounceType(), 0);
    EXPECT_FALSE(bounce.ExamineEmail(nullptr));
    Email email;
    ASSERT_TRUE(email.SetFromMimeText(kBounce));
    ASSERT_TRUE(bounce.ExamineEmail(&email));
    EXPECT_EQ(bounce.get_BounceType(), 1);
    EXPECT_EQ(bounce.get_BounceAddress().utf8(), "gone@example.com");
    EXPECT_NE(bounce.get_BounceData().utf8().find("Final-Recipient"), std::string::npos);

    // True means the text could be examined, not that it is a bounce: ordinary mail gives type 0
    // and clears the address found before.
    ASSERT_TRUE(bounce.ExamineMime("Subject: hi\r\nFrom: a@example.com\r\n\r\nhello\r\n"));
    EXPECT_EQ(bounce.get_BounceType(), 0);
    EXPECT_EQ(bounce.get_BounceAddress().utf8(), "");

    vantrel::test::TempDir dir;
    vantrel::test::writeFileBytes(dir.file("b.eml"), kBounce);
    ASSERT_TRUE(bounce.ExamineEml(dir.file("b.eml")));
    EXPECT_EQ(bounce.get_BounceType(), 1);
    // A file that cannot be loaded leaves the previous result in place, so the type is still 1.
    EXPECT_FALSE(bounce.ExamineEml(dir.file("none.eml")));
    EXPECT_EQ(bounce.get_BounceType(), 1);
}

TEST(BlackListComponent, ListsChecksAndExtracts) {
    BlackList list;
    EXPECT_TRUE(list.AddDomains("http://www.spam.example.com/ bad.co.uk"));
    EXPECT_EQ(list.get_Count(), 2);
    EXPECT_TRUE(list.IsBlackListed("x.example.com"));
    EXPECT_TRUE(list.ContainsBlackListedDomain("<a href=\"http://a.bad.co.uk/\">x</a>"));
    EXPECT_FALSE(list.IsEmailBlackListed(nullptr));
    EXPECT_FALSE(list.ExtractDomains("http://a.b.com/", nullptr));
    StringArray found;
    // Three URLs give two entries: a.b.com and c.b.com both reduce to b.com, which is kept once,
    // and the order is that of first appearance.
    ASSERT_TRUE(list.ExtractDomains("see http://a.b.com/ and http://c.b.com/x http://d.org", &found));
    EXPECT_EQ(found.get_Count(), 2);
    EXPECT_EQ(found.GetString(0).utf8(), "b.com");
    EXPECT_EQ(found.GetString(1).utf8(), "d.org");
    Email email;
    ASSERT_TRUE(email.SetFromMimeText("From: x@mail.example.com\r\nSubject: s\r\n\r\nbody\r\n"));
    // The sender's host mail.example.com shares the base domain example.com with the first entry.
    EXPECT_TRUE(list.IsEmailBlackListed(&email));
    EXPECT_FALSE(list.ExtractEmailDomains(&email, nullptr));
    EXPECT_FALSE(list.ExtractEmailIpAddresses(nullptr, &found));
    // With two entries, index 5 is out of range and reads as empty text.
    EXPECT_EQ(list.GetDomain(5).utf8(), "");
    EXPECT_EQ(list.DomainToIpAddress("127.0.0.1").utf8(), "127.0.0.1");

    vantrel::test::TempDir dir;
    // The phrase is set before saving, so the file can be loaded only by an object holding the
    // same phrase; the second list fails without it and succeeds once it is set.
    list.put_FilePassPhrase("secret words");
    ASSERT_TRUE(list.Save(dir.file("l.dat")));
    BlackList other;
    EXPECT_FALSE(other.Load(dir.file("l.dat")));
    EXPECT_NE(other.get_LastErrorText().utf8().find("Load"), std::string::npos);
    EXPECT_EQ(other.get_LastErrorText().utf8().find("secret words"), std::string::npos);
    other.put_FilePassPhrase("secret words");
    ASSERT_TRUE(other.Load(dir.file("l.dat")));
    EXPECT_EQ(other.GetDomain(0).utf8(), list.GetDomain(0).utf8());
    ASSERT_TRUE(other.Export(dir.file("l.txt")));
    // The export is plain text in list order, with a CRLF after every domain including the last.
    EXPECT_EQ(vantrel::test::readFileBytes(dir.file("l.txt")),
              list.GetDomain(0).utf8() + "\r\n" + list.GetDomain(1).utf8() + "\r\n");
}

TEST(OmaDrmComponent, MakesAndReadsADcf) {
    vantrel::test::TempDir dir;
    OmaDrm drm;
    drm.put_Base64Key("AAECAwQFBgcICQoLDA0ODw==");
    // Each text is 12 base64 characters with one pad, which makes 8 bytes. The size of 16 after
    // two calls shows that the second call appends to the IV instead of replacing it.
    drm.SetEncodedIV("MDEyMzQ1Njc=", "base64");
    drm.SetEncodedIV("ODlhYmNkZWY=", "base64");
    EXPECT_EQ(drm.get_IV().size(), 16u);
    drm.put_ContentType("audio/mpeg");
    drm.put_ContentUri("cid:song");
    drm.put_Headers("Content-Name: Song\r\n");
    // Header fields are looked up without regard to case.
    EXPECT_EQ(drm.GetHeaderField("content-name").utf8(), "Song");
    const ByteArray plain = {'m', 'u', 's', 'i', 'c'};
    ASSERT_TRUE(drm.LoadUnencryptedData(plain));
    ASSERT_TRUE(drm.CreateDcfFile(dir.file("s.dcf")));

    OmaDrm back;
    ASSERT_TRUE(back.LoadDcfFile(dir.file("s.dcf")));
    EXPECT_EQ(back.get_ContentType().utf8(), "audio/mpeg");
    EXPECT_EQ(back.get_DrmContentVersion(), 1);
    EXPECT_EQ(back.get_EncryptedData(), drm.get_EncryptedData());
    // Loading needs no key: the encrypted bytes are there at once and the decrypted data stays
    // empty. Setting the key afterwards is enough, without a second load.
    EXPECT_TRUE(back.get_DecryptedData().empty());
    back.put_Base64Key(drm.get_Base64Key());
    EXPECT_EQ(back.get_DecryptedData(), plain);
    // Two bytes are no DCF. The load fails and the values read from the earlier file remain.
    EXPECT_FALSE(back.LoadDcfData(ByteArray{1, 2}));
    EXPECT_EQ(back.get_ContentUri().utf8(), "cid:song");

    // The library wraps a facade it made in a public object, which then owns it.
    std::unique_ptr<OmaDrm> wrapped = Vantrel::NativeAccess::adopt<OmaDrm>(new vantrel::ClsOmaDrm());
    ASSERT_TRUE(wrapped);
    // A new facade has made or loaded no DCF, so its version is 0, against 1 for the file read
    // above.
    EXPECT_EQ(wrapped->get_DrmContentVersion(), 0);
}
