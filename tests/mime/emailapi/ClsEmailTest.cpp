// The Email facade's operations for the other facades: the X-UIDL look-ups, From and Subject
// for sorting, GetTo, and the IMAP look-ups of fields and attachments.
#include "include/mime/ClsEmail.h"

#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "mime/email/Email2.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::ClsEmail;
using vantrel::StringBuffer;
using vantrel::XString;

namespace {

void load(ClsEmail &email, const char *mime) {
    ASSERT_TRUE(email.SetFromMimeText(StringBuffer(mime), true));
}

} // namespace

TEST(ClsEmailTest, UidlFromAndSubject) {
    ClsEmail a, b, c;
    load(a, "X-UIDL: 00a1\r\nFrom: =?utf-8?Q?J=C3=B6rg?= <j@example.com>\r\n"
            "Subject: =?utf-8?Q?Gr=C3=BC=C3=9Fe?=\r\n\r\nx\r\n");
    load(b, "X-UIDL: 00a1\r\nSubject: other\r\n\r\ny\r\n");
    StringBuffer uidl;
    a.getUidl(uidl);
    EXPECT_STREQ(uidl.getString(), "00a1");
    EXPECT_TRUE(a.hasSameUidl(b));
    // An empty X-UIDL is never the same, not even as another empty one.
    EXPECT_FALSE(a.hasSameUidl(c));
    EXPECT_FALSE(c.hasSameUidl(c));

    StringBuffer from, subject;
    a.getFrom(from);
    EXPECT_NE(std::string(from.getString()).find("J\xC3\xB6rg"), std::string::npos) << from.getString();
    EXPECT_NE(std::string(from.getString()).find("<j@example.com>"), std::string::npos);
    a.getSubject(subject);
    // Reading decoded the word: the stored value is the text.
    EXPECT_STREQ(subject.getString(), "Gr\xC3\xBC\xC3\x9F" "e");
}

TEST(ClsEmailTest, GetToAndTheImapLookUps) {
    ClsEmail email;
    load(email, "To: Ann <ann@example.com>, bob@example.com\r\n"
                "vtx-imap-attach-sz-1: 2048\r\n"
                "vtx-imap-attach-nm-1: report.pdf\r\n"
                "X-Empty:\r\n"
                "X-Count: 42\r\n"
                "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
                "--b\r\nContent-Type: application/octet-stream\r\n"
                "Content-Disposition: attachment; filename=\"real.bin\"\r\n\r\n1234\r\n"
                "--b\r\nContent-Type: application/octet-stream\r\n"
                "Content-Disposition: attachment; filename=\"second.bin\"\r\n\r\n12\r\n"
                "--b--\r\n");
    StringBuffer to;
    EXPECT_TRUE(email.GetTo(1, to));
    EXPECT_STREQ(to.getString(), "bob@example.com");
    StringBuffer none;
    EXPECT_FALSE(email.GetTo(2, none));

    EXPECT_TRUE(email.HasHeaderField("X-Count"));
    EXPECT_FALSE(email.HasHeaderField("X-Empty"));
    EXPECT_FALSE(email.HasHeaderField("X-Missing"));
    EXPECT_EQ(email.GetHeaderFieldInt("X-Count"), 42);
    EXPECT_EQ(email.GetHeaderFieldInt("X-Missing"), 0);

    // The fetched sizes and names come first; without them the attachments answer.
    EXPECT_EQ(email.GetImapAttachSize(0), 2048);
    EXPECT_EQ(email.GetImapAttachSize(1), 2);
    XString name;
    EXPECT_TRUE(email.GetImapAttachFilenameX(0, name));
    EXPECT_STREQ(name.getUtf8(), "report.pdf");
    EXPECT_TRUE(email.GetImapAttachFilenameX(1, name));
    EXPECT_STREQ(name.getUtf8(), "second.bin");
    EXPECT_FALSE(email.GetImapAttachFilenameX(5, name));
}
