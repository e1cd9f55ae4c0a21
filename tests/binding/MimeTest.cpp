// The public Mime class: a message built, walked and signed through it, objects on parts that
// outlive their parent or lose their part, and an object without a native facade.
#include <Vantrel/Cert.h>
#include <Vantrel/CertStore.h>
#include <Vantrel/CreateCS.h>
#include <Vantrel/Csp.h>
#include <Vantrel/Mime.h>

#include "binding/runtime/NativeAccess.h"
#include "tests/support/Pkcs7Fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace Vantrel;
namespace test = vantrel::test;

namespace Vantrel {
// A Mime that holds no native facade, as the adopting constructor makes it from null (adopt
// itself keeps null results null).
struct NoFacade {};
// Naming NoFacade as the second template argument gives this specialization its own signature, so
// a call with a NoFacade pointer lands here and not in the general adopt. The pointer passed in is
// ignored: the result is always a real Mime object whose facade pointer is null. It has to be
// declared before the first call that would use it.
template <> std::unique_ptr<Mime> NativeAccess::adopt<Mime, NoFacade>(NoFacade *) {
    return std::unique_ptr<Mime>(new Mime(static_cast<vantrel::ClsMime *>(nullptr)));
}
} // namespace Vantrel

namespace {

// Each Mime answers with its own log, so pass the object whose call has just failed. A match
// anywhere in the text counts, which leaves the rest of the log's layout free to change.
bool logHas(Mime &m, const char *text) {
    return m.get_LastErrorText().utf8().find(text) != std::string::npos;
}

TEST(MimeComponent, BuildsWalksAndShares) {
    Mime root;
    EXPECT_EQ(root.get_Version().utf8(), "3.1.2");
    ASSERT_TRUE(root.SetHeaderField("Subject", "Built through Mime"));
    ASSERT_TRUE(root.SetBodyFromPlainText("caf\xC3\xA9\r\n"));
    Mime other;
    // The zero byte and 0xFF cannot travel as plain text, which is why the part is expected to
    // report base64 further down.
    ASSERT_TRUE(other.SetBodyFromBinary(ByteArray{0, 1, 2, 0xFF}));
    ASSERT_TRUE(root.AppendPart(&other));

    // The text part went down with its Subject; the top holds the new multipart.
    EXPECT_TRUE(root.IsMultipartMixed());
    EXPECT_EQ(root.get_NumParts(), 2);
    // GetPart hands out a new object on the part rather than a copy of it, so changes made through
    // that object reach the message itself.
    std::unique_ptr<Mime> text = root.GetPart(0);
    std::unique_ptr<Mime> binary = root.GetPart(1);
    ASSERT_TRUE(text && binary);
    EXPECT_EQ(text->GetHeaderField("Subject").utf8(), "Built through Mime");
    EXPECT_EQ(text->GetBodyDecoded().utf8(), "caf\xC3\xA9\r\n");
    EXPECT_EQ(binary->GetBodyBinary(), (ByteArray{0, 1, 2, 0xFF}));
    EXPECT_EQ(binary->get_Encoding().utf8(), "base64");
    // Two parts make 0 and 1 the valid indexes. Index 2 is the first one past the end and gives
    // null plus a log entry on root, the object that was asked.
    EXPECT_EQ(root.GetPart(2), nullptr);
    EXPECT_TRUE(logHas(root, "requested_part_index"));

    // A part object outlives its parent and still changes the one message.
    std::unique_ptr<Mime> again = root.GetPart(0);
    {
        // A second message is made from root's text, so its parts are separate from root's. It is
        // destroyed at the closing brace, while text still refers to its first part.
        Mime gone;
        ASSERT_TRUE(gone.LoadMime(root.GetMime()));
        // The assignment drops the earlier object on root's part 0. From here text belongs to the
        // message loaded into gone, while again still refers to root's own first part.
        text = gone.GetPart(0);
    }
    ASSERT_TRUE(text->SetHeaderField("X-Kept", "yes"));
    EXPECT_EQ(text->GetHeaderField("X-Kept").utf8(), "yes");

    // Removing a part leaves the object on it answering as an empty part.
    ASSERT_TRUE(root.RemovePart(0));
    EXPECT_EQ(again->get_ContentType().utf8(), "");
    EXPECT_FALSE(again->SetHeaderField("X-A", "1"));
    EXPECT_TRUE(logHas(*again, "This MIME part is no longer in its message"));
    // Only the binary part is left under the multipart: two parts less the one removed.
    EXPECT_EQ(root.get_NumParts(), 1);

    // Object arguments: null is refused.
    EXPECT_FALSE(root.AppendPart(nullptr));
    EXPECT_FALSE(root.NewMessageRfc822(nullptr));
    EXPECT_TRUE(logHas(root, "NULL argument"));
    EXPECT_FALSE(root.ConvertToSigned(nullptr));
    EXPECT_FALSE(root.Encrypt(nullptr));
    EXPECT_FALSE(root.SetCSP(nullptr));
    // A default Cert is a valid pointer to an object that holds no certificate. It passes the null
    // check and is refused for a different reason, with a different log text.
    Cert empty;
    EXPECT_FALSE(root.AddDetachedSignature(&empty));
    EXPECT_TRUE(logHas(root, "Certificate is empty."));
}

TEST(MimeComponent, SignsAndUnwrapsWithPublicCertificates) {
    // Declared first, so it is destroyed last, after every certificate and message of the test.
    test::CryptoRoots roots;
    test::trustPkcs7Root(roots);
    // The key must be installed before the store is searched. The fixture is named "signer", while
    // the lookup below goes by the certificate's subject name, "Signer".
    ASSERT_TRUE(test::installWithKey("signer"));
    CreateCS create;
    std::unique_ptr<CertStore> my = create.OpenCurrentUserStore();
    ASSERT_TRUE(my);
    std::unique_ptr<Cert> signer = my->FindCertBySubjectCN("Signer");
    ASSERT_TRUE(signer);

    Mime m;
    ASSERT_TRUE(m.SetHeaderField("Subject", "signed"));
    ASSERT_TRUE(m.SetBodyFromPlainText("signed text\r\n"));
    // On failure the streamed log shows why signing was refused. ASSERT is used because every
    // later check depends on the signature being there.
    ASSERT_TRUE(m.AddDetachedSignature(signer.get())) << m.get_LastErrorText().utf8();
    EXPECT_TRUE(m.IsSigned());
    EXPECT_EQ(m.get_Micalg().utf8(), "sha-256");
    EXPECT_EQ(m.get_NumSignerCerts(), 1);
    std::unique_ptr<Cert> copy = m.GetSignerCert(0);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->get_SubjectCN().utf8(), "Signer");
    // One signer means index 0 is the only valid one; index 1 gives null.
    EXPECT_EQ(m.GetSignerCert(1), nullptr);

    // The signed message is carried over as text into a fresh object, so the signature is checked
    // against what was written out and not against state kept in m.
    Mime received;
    ASSERT_TRUE(received.LoadMime(m.GetMime()));
    ASSERT_TRUE(received.UnwrapSecurity()) << received.get_LastErrorText().utf8();
    // Unwrapping records its verdict as a header field on the message and puts the signed content
    // back in place of the multipart, so the body below is the original text with its line end.
    EXPECT_EQ(received.GetHeaderField("X-SignaturesValid").utf8(), "yes");
    EXPECT_EQ(received.GetBodyDecoded().utf8(), "signed text\r\n");
    // The received object was given no certificate directly, so this count comes from unwrapping
    // the message.
    EXPECT_EQ(received.get_NumSignerCerts(), 1);
}

// With no native facade every member gives its failure value and nothing crashes.
TEST(MimeComponent, WithoutAFacadeEveryMemberFails) {
    // The cast supplies the type from which NoFacade is deduced; a bare nullptr would carry no
    // type to deduce.
    std::unique_ptr<Mime> none = NativeAccess::adopt<Mime>(static_cast<NoFacade *>(nullptr));
    ASSERT_TRUE(none);
    Mime &m = *none;
    Mime other;
    Cert cert;
    Csp csp;
    // Each entry pairs a group name with a check that is true only if all its members gave their
    // failure value. The lambdas capture by reference, so all groups work on the same m, other,
    // cert and csp. Within a group && stops at the first unexpected value.
    const std::pair<const char *, std::function<bool()>> calls[] = {
        {"texts", [&] {
             // The setters have nowhere to store their text and must simply return. The getters
             // are then expected to give a null String, which differs from an empty one.
             m.put_ContentType("text/plain");
             m.put_Encoding("base64");
             m.put_Disposition("inline");
             m.put_Charset("utf-8");
             m.put_Protocol("p");
             m.put_Micalg("m");
             m.put_Boundary("b");
             m.put_Name("n");
             m.put_Filename("f");
             return m.get_ContentType().isNull() && m.get_Encoding().isNull() &&
                    m.get_Disposition().isNull() && m.get_Charset().isNull() &&
                    m.get_Protocol().isNull() && m.get_Micalg().isNull() &&
                    m.get_Boundary().isNull() && m.get_Name().isNull() &&
                    m.get_Filename().isNull() && m.get_Version().isNull();
         }},
        {"numbers and flags", [&] {
             // Both flags are set to true and must still read false, so the public object keeps no
             // value of its own.
             m.put_UseMmDescription(true);
             m.put_UnwrapExtras(true);
             return m.get_NumParts() == 0 && m.get_NumHeaderFields() == 0 &&
                    !m.get_UseMmDescription() && !m.get_UnwrapExtras() &&
                    m.get_NumSignerCerts() == 0 && m.get_NumEncryptCerts() == 0;
         }},
        {"tests", [&] {
             return !m.IsMultipart() && !m.IsMultipartMixed() && !m.IsMultipartAlternative() &&
                    !m.IsMultipartRelated() && !m.IsPlainText() && !m.IsHtml() && !m.IsXml() &&
                    !m.IsText() && !m.IsApplicationData() && !m.IsImage() && !m.IsAudio() &&
                    !m.IsVideo() && !m.IsAttachment() && !m.IsSigned() && !m.IsEncrypted() &&
                    !m.ContainsSignedParts() && !m.ContainsEncryptedParts();
         }},
        {"structure", [&] {
             // The last call turns the roles round: other has a facade and m is the argument, so
             // an argument without one has to be refused too.
             return !m.GetPart(0) && !m.RemovePart(0) && !m.AppendPart(&other) &&
                    !m.AppendPartFromFile("x") && !m.NewMultipartMixed() &&
                    !m.NewMultipartRelated() && !m.NewMultipartAlternative() &&
                    !m.NewMessageRfc822(&other) && !other.AppendPart(&m);
         }},
        {"header fields", [&] {
             return m.GetHeaderField("Subject").isNull() && !m.SetHeaderField("A", "1") &&
                    !m.AddHeaderField("A", "1") && m.GetHeaderFieldName(0).isNull() &&
                    m.GetHeaderFieldValue(0).isNull();
         }},
        {"whole text", [&] {
             // The message text and the XML are well formed, so a false here comes from the absent
             // facade and not from a parse error.
             return !m.LoadMime("Subject: x\r\n\r\nx") && !m.LoadMimeBinary(ByteArray{1}) &&
                    !m.LoadMimeFile("x") && !m.LoadXml("<mime_message/>") &&
                    !m.LoadXmlFile("x") && m.GetMime().isNull() && m.GetXml().isNull() &&
                    m.GetEntireHead().isNull() && m.GetEntireBody().isNull() &&
                    !m.SaveMime("x") && !m.SaveXml("x");
         }},
        {"bodies", [&] {
             // "eA==" is valid base64 for "x", so the input gives no reason to fail. A ByteArray
             // has no null state, so GetBodyBinary reports failure as an empty array.
             return !m.SetBodyFromPlainText("x") && !m.SetBodyFromHtml("x") &&
                    !m.SetBodyFromXml("x") && !m.SetBodyFromEncoded("base64", "eA==") &&
                    !m.SetBodyFromBinary(ByteArray{1}) && !m.SetBodyFromFile("x") &&
                    m.GetBodyEncoded().isNull() && m.GetBodyDecoded().isNull() &&
                    m.GetBodyBinary().empty() && !m.SaveBody("x");
         }},
        {"S/MIME", [&] {
             // SetVerifyCert contributes nothing to the result; it only has to return.
             m.SetVerifyCert(&cert);
             return !m.ConvertToSigned(&cert) && !m.AddDetachedSignature(&cert) &&
                    !m.AddDetachedSignature2(&cert, true) && !m.Encrypt(&cert) &&
                    !m.UnwrapSecurity() && !m.SetCSP(&csp) && !m.GetSignerCert(0) &&
                    !m.GetEncryptCert(0);
         }},
        {"log", [&] {
             // Dispose comes first and must also cope with the absent facade. The log texts are
             // null here, not empty.
             m.Dispose();
             return m.get_LastErrorText().isNull() && m.get_LastErrorXml().isNull() &&
                    m.get_LastErrorHtml().isNull() && !m.SaveLastError("x");
         }},
    };
    // EXPECT lets the remaining groups run after one fails, and the group name says which one it
    // was.
    for (const auto &[what, call] : calls)
        EXPECT_TRUE(call()) << what;
}

} // namespace
