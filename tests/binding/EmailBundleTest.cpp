// The public EmailBundle class: the XML round trip, UIDLs, sorting and the error log through
// it, and the adopting constructor given no facade.
#include <Vantrel/Email.h>
#include <Vantrel/EmailBundle.h>

#include "binding/runtime/NativeAccess.h"
#include "foundation/text/StringBuffer.h"
#include "include/mime/ClsEmail.h"
#include "include/mime/ClsEmailBundle.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Vantrel;

namespace Vantrel {
// The adopting constructor given null, as the mail classes may call it (adopt itself keeps
// null results null).
struct NullBundleFacade {};
template <>
std::unique_ptr<EmailBundle>
NativeAccess::adopt<EmailBundle, NullBundleFacade>(NullBundleFacade *) {
    return std::unique_ptr<EmailBundle>(
        new EmailBundle(static_cast<vantrel::ClsEmailBundle *>(nullptr)));
}
} // namespace Vantrel

namespace {

// A bundle filled the way the mail classes fill theirs: e-mails handed over without a copy.
void fill(EmailBundle &bundle, const char *const *subjects, int n) {
    vantrel::ClsEmailBundle *native = NativeAccess::native(bundle);
    for (int i = 0; i < n; ++i) {
        auto *email = new vantrel::ClsEmail();
        Email wrapper; // only to build the MIME text through the public class
        wrapper.put_Subject(subjects[i]);
        wrapper.AddHeaderField("X-UIDL", i % 2 == 0 ? std::string("uidl-") + subjects[i] : "");
        vantrel::StringBuffer mime;
        NativeAccess::native(wrapper)->GetMime(mime);
        email->SetFromMimeText(mime, false);
        native->appendEmail(email);
    }
}

TEST(EmailBundleTest, XmlRoundTripUidlsAndSorting) {
    EmailBundle bundle;
    const char *subjects[] = {"beta", "Alpha", "gamma"};
    fill(bundle, subjects, 3);
    ASSERT_EQ(bundle.get_MessageCount(), 3);

    std::unique_ptr<StringArray> uidls = bundle.GetUidls();
    ASSERT_TRUE(uidls);
    ASSERT_EQ(uidls->get_Count(), 2);
    EXPECT_EQ(uidls->GetString(0).utf8(), "uidl-beta");
    EXPECT_EQ(uidls->GetString(1).utf8(), "uidl-gamma");

    vantrel::test::TempDir dir;
    ASSERT_TRUE(bundle.SaveXml(dir.file("b.xml")));
    EmailBundle loaded;
    ASSERT_TRUE(loaded.LoadXml(dir.file("b.xml")));
    EXPECT_EQ(loaded.GetXml().utf8(), bundle.GetXml().utf8());
    EmailBundle fromText;
    ASSERT_TRUE(fromText.LoadXmlString(bundle.GetXml()));
    ASSERT_EQ(fromText.get_MessageCount(), 3);

    fromText.SortBySubject(true);
    const std::string xml = fromText.GetXml().utf8();
    // GetXml lists the last first.
    const size_t gamma = xml.find("gamma"), beta = xml.find("beta"), alpha = xml.find("Alpha");
    ASSERT_NE(alpha, std::string::npos);
    EXPECT_LT(gamma, beta);
    EXPECT_LT(beta, alpha);

    EXPECT_FALSE(fromText.LoadXmlString("not xml"));
    EXPECT_EQ(fromText.get_MessageCount(), 3);
    EXPECT_NE(fromText.get_LastErrorText().utf8().find("LoadXmlString"), std::string::npos);
    EXPECT_FALSE(fromText.LoadXml(dir.file("missing.xml")));
    EXPECT_FALSE(fromText.SaveXml(dir.file("no/such/dir.xml")));
    EXPECT_NE(fromText.get_LastErrorText().utf8().find("Failed to write XML file"),
              std::string::npos);
    EXPECT_FALSE(fromText.AddEmail(nullptr));
    EXPECT_FALSE(fromText.RemoveEmail(nullptr));
    EXPECT_NE(fromText.get_LastErrorText().utf8().find("No Email was provided"), std::string::npos);
    EXPECT_EQ(fromText.GetEmail(7), nullptr);
    fromText.Dispose();
    EXPECT_EQ(fromText.get_MessageCount(), 3);
}

TEST(EmailBundleTest, NullNativeMakesAnEmptyBundle) {
    std::unique_ptr<EmailBundle> bundle =
        NativeAccess::adopt<EmailBundle>(static_cast<NullBundleFacade *>(nullptr));
    ASSERT_TRUE(bundle);
    ASSERT_NE(NativeAccess::native(bundle.get()), nullptr);
    EXPECT_EQ(bundle->get_MessageCount(), 0);
    EXPECT_EQ(bundle->GetXml().utf8(), "<email_bundle>\n</email_bundle>\n");
    // A facade made elsewhere is owned and freed with the object.
    auto *native = new vantrel::ClsEmailBundle();
    std::unique_ptr<EmailBundle> wrapped = NativeAccess::adopt<EmailBundle>(native);
    EXPECT_EQ(NativeAccess::native(wrapped.get()), native);
}

TEST(EmailBundleTest, AddAndGetCopy) {
    std::unique_ptr<vantrel::ClsEmail> probe(vantrel::ClsEmail().Clone());
    if (!probe)
        GTEST_SKIP() << "Email's Clone is not built on this tree";
    EmailBundle bundle;
    Email email;
    email.put_Subject("original");
    ASSERT_TRUE(bundle.AddEmail(&email));
    email.put_Subject("changed");
    std::unique_ptr<Email> copy = bundle.GetEmail(0);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->get_Subject().utf8(), "original");
    copy->put_Subject("changed too");
    EXPECT_EQ(bundle.GetEmail(0)->get_Subject().utf8(), "original");
    ASSERT_TRUE(bundle.RemoveEmail(copy.get()));
    EXPECT_EQ(bundle.get_MessageCount(), 0);
}

} // namespace
