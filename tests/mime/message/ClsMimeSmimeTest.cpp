// S/MIME on any part of a Mime facade's tree, with the PKCS#7 test fixtures (the root trusted
// and the signer's key in temporary stores): signing, encrypting and unwrapping in place, the
// certificate lists and the result fields.
#include "crypto/certs/Certificate.h"
#include "include/crypto/ClsCSP.h"
#include "include/crypto/ClsCert.h"
#include "include/mime/ClsMime.h"
#include "tests/mime/message/ClsMimeTestHelp.h"
#include "tests/support/Pkcs7Fixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vantrel;
using namespace vantrel::test;

namespace {

// Plain ASCII with two fields that are not Content-* ones. The layout test relies on that split
// and on Subject standing before From.
const std::string kLetter = "Subject: Quarterly\r\n"
                            "From: signer@example.org\r\n"
                            "Content-Type: text/plain; charset=us-ascii\r\n"
                            "Content-Transfer-Encoding: 7bit\r\n"
                            "\r\n"
                            "The figures.\r\n";

// The fields UnwrapSecurity uses to report its outcome on the part. The list serves the check that
// a message without S/MIME ends up with none of them.
const char *const kResultFields[] = {"X-NumPartsSigned", "X-SignaturesValid",
                                     "X-NumPartsEncrypted", "X-Decrypted"};

// Collects the field names in header order, duplicates included; the layout test compares them by
// position.
std::vector<std::string> fieldNames(ClsMime &m) {
    std::vector<std::string> names;
    for (int i = 0; i < m.get_NumHeaderFields(); ++i) {
        XString name;
        m.GetHeaderFieldNameX(i, name);
        names.push_back(utf8Of(name));
    }
    return names;
}

std::string lower(std::string text) {
    // The inner cast is needed because tolower is undefined for negative values, which a plain
    // char can hold for bytes from 0x80 up.
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// GoogleTest builds a new fixture for each test, so certificates installed by one test's setup
// belong to that test's roots object. Members are destroyed in reverse order, so signer goes
// before roots.
struct ClsMimeSmime : ::testing::Test {
    CryptoRoots roots;
    std::unique_ptr<ClsCert> signer;

    // The root has to be trusted and the key installed for a signature by this certificate to be
    // made and then accepted. The null check comes before release(), which hands the pointer over
    // to the facade.
    void SetUp() override {
        trustPkcs7Root(roots);
        std::unique_ptr<Certificate> cert = installWithKey("signer");
        ASSERT_TRUE(cert);
        signer = std::make_unique<ClsCert>(cert.release(), false);
    }

    // A certificate facade of the fixture without its key.
    static std::unique_ptr<ClsCert> publicCert(const std::string &name) {
        return std::make_unique<ClsCert>(pkcs7Cert(name).release(), false);
    }
};

TEST_F(ClsMimeSmime, SignedAndEncryptedPartsUnwrapToTheOriginal) {
    // The two flags describe the outermost layer right after wrapping, while the counts describe
    // what unwrapping finds in all layers. Signed and then encrypted is therefore not "signed"
    // from outside, yet counts one of each.
    struct Case {
        const char *what;
        std::function<bool(ClsMime &, ClsCert &)> wrap;
        bool isSigned, isEncrypted;
        int numSigned, numEncrypted;
    };
    const Case cases[] = {
        {"opaque signature", [](ClsMime &m, ClsCert &c) { return m.ConvertToSigned(&c); }, true,
         false, 1, 0},
        {"detached signature", [](ClsMime &m, ClsCert &c) { return m.AddDetachedSignature(&c); },
         true, false, 1, 0},
        {"envelope", [](ClsMime &m, ClsCert &c) { return m.Encrypt(&c); }, false, true, 0, 1},
        {"signed, then encrypted",
         [](ClsMime &m, ClsCert &c) { return m.ConvertToSigned(&c) && m.Encrypt(&c); }, false,
         true, 1, 1},
    };
    for (const Case &c : cases) {
        ClsMime m;
        ASSERT_TRUE(loadMime(m, kLetter));
        const std::string original = bodyOf(m);
        ASSERT_TRUE(c.wrap(m, *signer)) << c.what << logText(m);
        EXPECT_EQ(m.IsSigned(), c.isSigned) << c.what;
        EXPECT_EQ(m.IsEncrypted(), c.isEncrypted) << c.what;
        // The opaque forms keep the header outside; multipart/signed keeps it in its content.
        EXPECT_EQ(headerOf(m.IsMultipart() ? *partOf(m, 0) : m, "Subject"), "Quarterly")
            << c.what;

        // A second object loaded from the rendered text shows that the bytes alone suffice. It
        // also starts with empty certificate lists, whereas signing has already added an entry to
        // the list of m.
        ClsMime reader;
        ASSERT_TRUE(loadMime(reader, mimeOf(m)));
        // Unwrapping works in place and goes through nested layers in one call, so the reader
        // itself becomes the plain text part again.
        ASSERT_TRUE(reader.UnwrapSecurity()) << c.what << logText(reader);
        EXPECT_EQ(bodyOf(reader), original) << c.what;
        EXPECT_TRUE(reader.IsPlainText()) << c.what;
        EXPECT_EQ(reader.get_NumSignerCerts(), c.numSigned) << c.what;
        EXPECT_EQ(reader.get_NumEncryptCerts(), c.numEncrypted) << c.what;
        // A kind of layer that did not occur leaves its fields out, and a missing field reads as
        // "". The envelope row so expects no signature fields, but "1" and "yes" for encryption.
        EXPECT_EQ(headerOf(reader, "X-NumPartsSigned"),
                  c.numSigned ? std::to_string(c.numSigned) : "")
            << c.what;
        EXPECT_EQ(headerOf(reader, "X-SignaturesValid"), c.numSigned ? "yes" : "") << c.what;
        EXPECT_EQ(headerOf(reader, "X-NumPartsEncrypted"),
                  c.numEncrypted ? std::to_string(c.numEncrypted) : "")
            << c.what;
        EXPECT_EQ(headerOf(reader, "X-Decrypted"), c.numEncrypted ? "yes" : "") << c.what;
        if (c.numSigned) {
            // The getter returns an object the caller must delete, hence the unique_ptr around it.
            std::unique_ptr<ClsCert> got(reader.GetSignerCert(0));
            ASSERT_TRUE(got) << c.what;
            XString cn;
            got->getSubjectPartX("CN", cn);
            EXPECT_EQ(utf8Of(cn), "Signer") << c.what;
        }
    }
}

// Runs the three ways to ask for a detached signature through the same checks; they may differ
// just in where the fields that are not Content-* ones end up.
TEST_F(ClsMimeSmime, DetachedSignatureLayout) {
    for (int form = 0; form < 3; ++form) {
        SCOPED_TRACE(form);
        ClsMime m;
        ASSERT_TRUE(loadMime(m, kLetter));
        // 0: AddDetachedSignature, 1: the same through AddDetachedSignature2(false),
        // 2: AddDetachedSignature2(true), which moves the other header fields out.
        const bool ok = form == 0 ? m.AddDetachedSignature(signer.get())
                                  : m.AddDetachedSignature2(signer.get(), form == 2);
        ASSERT_TRUE(ok) << logText(m);
        EXPECT_TRUE(m.IsSigned());
        ASSERT_EQ(m.get_NumParts(), 2);
        EXPECT_EQ(textOf(m, &ClsMime::get_ContentTypeX), "multipart/signed");
        EXPECT_EQ(textOf(m, &ClsMime::get_ProtocolX), "application/x-pkcs7-signature");
        // micalg names the digest the signature used: SHA-256 under the default preferences.
        EXPECT_EQ(textOf(m, &ClsMime::get_MicalgX), "sha-256");
        const std::string boundary = textOf(m, &ClsMime::get_BoundaryX);
        // rfind with position 0 can match at the very start alone, so this is a prefix test.
        EXPECT_EQ(boundary.rfind("----=_NextPart_", 0), 0u) << boundary;
        // The order is fixed by multipart/signed: the content comes first, the signature second.
        auto content = partOf(m, 0);
        auto signature = partOf(m, 1);
        EXPECT_EQ(textOf(*signature, &ClsMime::get_ContentTypeX), "application/x-pkcs7-signature");
        EXPECT_EQ(textOf(*signature, &ClsMime::get_FilenameX), "smime.p7s");
        EXPECT_EQ(bodyOf(*content), "The figures.\r\n");
        // With the fields moved out, the outer header is Content-Type followed by Subject and From
        // in their old order, and the signed content keeps nothing but Content-* fields. The size
        // is asserted first because the lines after it index the list.
        if (form == 2) {
            const std::vector<std::string> outer = fieldNames(m);
            ASSERT_EQ(outer.size(), 3u);
            EXPECT_EQ(lower(outer[0]), "content-type");
            EXPECT_EQ(outer[1], "Subject");
            EXPECT_EQ(outer[2], "From");
            for (const std::string &name : fieldNames(*content))
                EXPECT_EQ(lower(name).rfind("content-", 0), 0u) << name;
        } else {
            // Here Subject and From stay inside the signed content, so the outer header consists
            // of the one field that describes the multipart.
            ASSERT_EQ(m.get_NumHeaderFields(), 1);
            EXPECT_EQ(headerOf(*content, "Subject"), "Quarterly");
            EXPECT_EQ(headerOf(*content, "From"), "signer@example.org");
        }
        EXPECT_EQ(m.get_NumSignerCerts(), 1);
    }
}

TEST_F(ClsMimeSmime, DetachedSignatureMakesEightBitLeavesSevenBit) {
    ClsMime m;
    // The message holds raw bytes E9 and FF, so it is loaded as bytes, not as text.
    ASSERT_TRUE(loadBinary(m, "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                              "Content-Type: text/plain; charset=iso-8859-1\r\n"
                              "Content-Transfer-Encoding: 8bit\r\n\r\ncaf\xE9\r\n--b\r\n"
                              "Content-Type: application/octet-stream\r\n"
                              "Content-Transfer-Encoding: binary\r\n\r\n\x01\xFF\x02\r\n--b--\r\n"));
    ASSERT_TRUE(m.AddDetachedSignature(signer.get())) << logText(m);
    const std::string text = mimeBytesOf(m);
    // The loop variable is unsigned on purpose: as a signed char, E9 would be negative and pass
    // the comparison with 0x80.
    for (unsigned char c : text)
        ASSERT_LT(c, 0x80) << text;
    auto content = partOf(m, 0);
    // Part 0 of the signed message is the former multipart/mixed, and its two leaves are checked
    // inside it: text becomes quoted-printable, other data base64.
    EXPECT_EQ(textOf(*partOf(*content, 0), &ClsMime::get_EncodingX), "quoted-printable");
    EXPECT_EQ(textOf(*partOf(*content, 1), &ClsMime::get_EncodingX), "base64");

    // The bytes sent are the bytes signed: the signature still holds when read back.
    ClsMime reader;
    ASSERT_TRUE(loadMime(reader, text));
    ASSERT_TRUE(reader.UnwrapSecurity()) << logText(reader);
    // After unwrapping, the reader is the multipart/mixed itself, so its part 0 is the text. The
    // expected body has no line break because the one before a boundary line belongs to the
    // boundary.
    EXPECT_EQ(bodyOf(*partOf(reader, 0)), "caf\xC3\xA9");
}

TEST_F(ClsMimeSmime, UnwrapResultFields) {
    // A part without S/MIME: true, no result fields, none of the summary entries; fields the
    // message brought under those names are removed.
    ClsMime plain;
    ASSERT_TRUE(loadMime(plain, "X-SignaturesValid: yes\r\nX-Decrypted: yes\r\n" + kLetter));
    ASSERT_TRUE(plain.UnwrapSecurity());
    const std::string log = logText(plain);
    for (const char *name : kResultFields)
        EXPECT_EQ(headerOf(plain, name), "") << name;
    EXPECT_NE(log.find("Removed a result field"), std::string::npos) << log;
    EXPECT_EQ(log.find("This message was"), std::string::npos) << log;
    EXPECT_EQ(log.find("All signatures"), std::string::npos) << log;
    // Neither count can be negative, so a sum of 0 means both lists are empty.
    EXPECT_EQ(plain.get_NumSignerCerts() + plain.get_NumEncryptCerts(), 0);

    // A verdict planted inside signed content does not survive either: only this call's stands.
    ClsMime inner;
    // The planted fields speak of decryption, but the message is just signed. An X-Decrypted seen
    // after unwrapping could therefore come from the message alone, not from the call.
    ASSERT_TRUE(loadMime(inner, "X-Decrypted: yes\r\nX-NumPartsEncrypted: 3\r\n" + kLetter));
    ASSERT_TRUE(inner.ConvertToSigned(signer.get()));
    ClsMime reader;
    ASSERT_TRUE(loadMime(reader, mimeOf(inner)));
    ASSERT_TRUE(reader.UnwrapSecurity()) << logText(reader);
    EXPECT_NE(logText(reader).find("All signatures are valid"), std::string::npos);
    EXPECT_EQ(headerOf(reader, "X-SignaturesValid"), "yes");
    EXPECT_EQ(headerOf(reader, "X-Decrypted"), "");
    EXPECT_EQ(headerOf(reader, "X-NumPartsEncrypted"), "");

    // Without UnwrapExtras nothing is written, but the lists are filled.
    ClsMime quiet;
    // Starts again from the signed message, because the reader above has already lost its
    // signature layer. The switch has to be set before the unwrap it governs.
    ASSERT_TRUE(loadMime(quiet, mimeOf(inner)));
    quiet.put_UnwrapExtras(false);
    ASSERT_TRUE(quiet.UnwrapSecurity());
    EXPECT_EQ(headerOf(quiet, "X-SignaturesValid"), "");
    EXPECT_EQ(headerOf(quiet, "X-NumPartsSigned"), "");
    EXPECT_EQ(quiet.get_NumSignerCerts(), 1);
}

TEST_F(ClsMimeSmime, FailedLayersAnswerFalse) {
    // A changed byte in the signed text, and a signer whose root nobody trusts.
    ClsMime m;
    ASSERT_TRUE(loadMime(m, kLetter));
    ASSERT_TRUE(m.AddDetachedSignature(signer.get()));
    // A detached signature leaves the content readable in the rendered text, so the sentence can
    // be found and changed to "Xhe figures." without touching structure or length.
    std::string text = mimeOf(m);
    const size_t at = text.find("The figures.");
    ASSERT_NE(at, std::string::npos);
    text[at] = 'X';
    ClsMime tampered;
    ASSERT_TRUE(loadMime(tampered, text));
    EXPECT_FALSE(tampered.UnwrapSecurity());
    EXPECT_NE(logText(tampered).find("Not all signatures were valid"), std::string::npos);
    // The result fields are written on failure too, so a caller can tell a bad signature from a
    // message that had none.
    EXPECT_EQ(headerOf(tampered, "X-SignaturesValid"), "no");

    // This signer's key is installed, so signing succeeds and the content is unchanged; the
    // missing trust in the root is what makes the unwrap fail. The signed part is still counted.
    std::unique_ptr<Certificate> strangerCert = installWithKey("stranger");
    ASSERT_TRUE(strangerCert);
    ClsCert stranger(strangerCert.release(), false);
    ClsMime s;
    ASSERT_TRUE(loadMime(s, kLetter));
    ASSERT_TRUE(s.ConvertToSigned(&stranger)) << logText(s);
    ClsMime reader;
    ASSERT_TRUE(loadMime(reader, mimeOf(s)));
    EXPECT_FALSE(reader.UnwrapSecurity());
    EXPECT_EQ(headerOf(reader, "X-SignaturesValid"), "no");
    EXPECT_EQ(headerOf(reader, "X-NumPartsSigned"), "1");

    // An envelope for a certificate whose key is nowhere stays encrypted.
    std::unique_ptr<ClsCert> other = publicCert("second");
    ClsMime e;
    ASSERT_TRUE(loadMime(e, kLetter));
    ASSERT_TRUE(e.Encrypt(other.get())) << logText(e);
    ClsMime locked;
    ASSERT_TRUE(loadMime(locked, mimeOf(e)));
    EXPECT_FALSE(locked.UnwrapSecurity());
    EXPECT_NE(logText(locked).find("Not all data was decrypted"), std::string::npos);
    EXPECT_EQ(headerOf(locked, "X-Decrypted"), "no");
    // A layer that cannot be opened stays in place, so the part can be unwrapped later once the
    // key is available.
    EXPECT_TRUE(locked.IsEncrypted());
}

TEST_F(ClsMimeSmime, CertificateArgumentsAndLists) {
    // Pairs each member with the text it logs for a null certificate. AddDetachedSignature2
    // reports under the name without the 2, so its row expects the same text as the row before.
    struct Case {
        const char *member;
        std::function<bool(ClsMime &, ClsCert *)> run;
        const char *nullText;
    };
    const Case cases[] = {
        {"ConvertToSigned", [](ClsMime &m, ClsCert *c) { return m.ConvertToSigned(c); },
         "NULL passed to ConvertToSigned"},
        {"AddDetachedSignature", [](ClsMime &m, ClsCert *c) { return m.AddDetachedSignature(c); },
         "NULL passed to AddDetachedSignature"},
        {"AddDetachedSignature2",
         [](ClsMime &m, ClsCert *c) { return m.AddDetachedSignature2(c, true); },
         "NULL passed to AddDetachedSignature"},
        {"Encrypt", [](ClsMime &m, ClsCert *c) { return m.Encrypt(c); }, "NULL passed to Encrypt"},
    };
    // A facade that holds no certificate is a different case from a null pointer and has its own
    // log text.
    ClsCert empty;
    for (const Case &c : cases) {
        ClsMime m;
        ASSERT_TRUE(loadMime(m, kLetter));
        const std::string before = mimeOf(m);
        EXPECT_FALSE(c.run(m, nullptr)) << c.member;
        EXPECT_NE(logText(m).find(c.nullText), std::string::npos) << c.member;
        EXPECT_FALSE(c.run(m, &empty)) << c.member;
        EXPECT_NE(logText(m).find("Certificate is empty."), std::string::npos) << c.member;
        // Compares the complete rendering after both refusals, so a member that changed the part
        // before checking its argument would fail here.
        EXPECT_EQ(mimeOf(m), before) << c.member;
    }
    // A certificate without its key cannot sign; the part stays as it was.
    std::unique_ptr<ClsCert> keyless = publicCert("second");
    // This object is used to the end of the test, and the list counts further down depend on the
    // order of the calls before them.
    ClsMime m;
    ASSERT_TRUE(loadMime(m, kLetter));
    const std::string before = mimeOf(m);
    EXPECT_FALSE(m.ConvertToSigned(keyless.get()));
    EXPECT_EQ(mimeOf(m), before);
    // The form that moves header fields is the one with most to put back: after the failure
    // Subject must be there again and the part must not have become a multipart.
    EXPECT_FALSE(m.AddDetachedSignature2(keyless.get(), true));
    EXPECT_NE(logText(m).find("Failed to create detached signature"), std::string::npos);
    EXPECT_EQ(headerOf(m, "Subject"), "Quarterly");
    EXPECT_EQ(bodyOf(m), "The figures.\r\n");
    EXPECT_FALSE(m.IsMultipart());

    // The lists grow with each signing until an unwrap refills them.
    ASSERT_TRUE(m.ConvertToSigned(signer.get()));
    ASSERT_TRUE(m.ConvertToSigned(signer.get()));
    EXPECT_EQ(m.get_NumSignerCerts(), 2);
    ASSERT_TRUE(m.UnwrapSecurity()) << logText(m);
    EXPECT_EQ(m.get_NumSignerCerts(), 2);
    ASSERT_TRUE(m.ConvertToSigned(signer.get()));
    EXPECT_EQ(m.get_NumSignerCerts(), 1);
    ASSERT_TRUE(m.Encrypt(signer.get()));
    EXPECT_EQ(m.get_NumEncryptCerts(), 1);

    // One certificate is listed, so index 1 is the first invalid one. The unique_ptr frees the
    // object should the call return one against expectation.
    EXPECT_FALSE(std::unique_ptr<ClsCert>(m.GetSignerCert(1)));
    EXPECT_TRUE(appearsInOrder(logText(m), {"GetSignerCert",
                                            "No certificate at that index (first cert is at "
                                            "index 0)",
                                            "index: 1", "num_signer_certs: 1"}))
        << logText(m);
    EXPECT_FALSE(std::unique_ptr<ClsCert>(m.GetEncryptCert(-1)));
    EXPECT_NE(logText(m).find("num_encrypt_certs: 1"), std::string::npos);
    std::unique_ptr<ClsCert> copy(m.GetEncryptCert(0));
    ASSERT_TRUE(copy);
    // The returned facade is a separate object, so the certificates are compared by their encoded
    // form and not by address.
    StringBuffer a, b;
    EXPECT_TRUE(copy->GetEncoded(a));
    EXPECT_TRUE(signer->GetEncoded(b));
    EXPECT_TRUE(a.equals(b.getString()));

    EXPECT_FALSE(m.SetCSP(nullptr));
    EXPECT_NE(logText(m).find("Null parameter"), std::string::npos);
}

// The layout test gets sha-256 under the default preferences, so "sha-1" here can only come from
// the provider object. It has to be handed over before signing, since that is when the digest is
// chosen.
TEST_F(ClsMimeSmime, ProviderPreferencesChooseTheDigest) {
    ClsCSP csp;
    ASSERT_TRUE(csp.SetProviderMicrosoftRsaAes());
    XString sha1 = xs("SHA-1");
    ASSERT_GT(csp.SetHashAlgorithmX(sha1), 0);
    ClsMime m;
    ASSERT_TRUE(loadMime(m, kLetter));
    ASSERT_TRUE(m.SetCSP(&csp));
    ASSERT_TRUE(m.AddDetachedSignature(signer.get())) << logText(m);
    EXPECT_EQ(textOf(m, &ClsMime::get_MicalgX), "sha-1");
}

TEST_F(ClsMimeSmime, VerifyCertificateIsTheOneChecked) {
    // A detached signature verifies only as the set certificate's, when one is set.
    ClsMime m;
    ASSERT_TRUE(loadMime(m, kLetter));
    ASSERT_TRUE(m.AddDetachedSignature(signer.get()));
    const std::string text = mimeOf(m);
    // With another certificate set, the signature does not count as the set signer's.
    ClsMime reader;
    ASSERT_TRUE(loadMime(reader, text));
    std::unique_ptr<ClsCert> second = publicCert("second");
    // The signature is intact and its root trusted, so the mismatch with the certificate set here
    // is the sole reason for the failure.
    reader.SetVerifyCert(second.get());
    EXPECT_FALSE(reader.UnwrapSecurity());
    // The signer's own certificate, and no certificate (cleared by an empty one), pass.
    for (ClsCert *cert : {signer.get(), static_cast<ClsCert *>(nullptr)}) {
        ClsMime again;
        ASSERT_TRUE(loadMime(again, text));
        ClsCert empty;
        // Sets the wrong certificate first, so that the unwrap passes only if the next call really
        // replaces or clears it.
        again.SetVerifyCert(second.get());
        again.SetVerifyCert(cert ? cert : &empty);
        EXPECT_TRUE(again.UnwrapSecurity()) << logText(again);
    }
}

TEST(ClsMimeBoundary, NextPartForm) {
    for (int i = 0; i < 20; ++i) {
        StringBuffer b;
        ClsMime::generateBoundary(b);
        const std::string s(b.getString(), static_cast<size_t>(b.getSize()));
        // The length is asserted before the text is cut and indexed. It is made of the
        // 15-character prefix and 26 more: groups of 3, 4, 8 and 8 hex digits with three
        // separators between them.
        ASSERT_EQ(s.size(), 41u) << s;
        ASSERT_EQ(s.rfind("----=_NextPart_", 0), 0u) << s;
        const std::string rest = s.substr(15);
        EXPECT_EQ(std::count(rest.begin(), rest.end(), '_'), 2) << s;
        EXPECT_EQ(std::count(rest.begin(), rest.end(), '.'), 1) << s;
        // The separators follow from the group sizes: after 3 digits, after 3 + 1 + 4 = 8
        // characters, and after 8 + 1 + 8 = 17.
        EXPECT_EQ(rest[3], '_');
        EXPECT_EQ(rest[8], '_');
        EXPECT_EQ(rest[17], '.');
        for (char c : rest)
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) || c == '_' || c == '.')
                << s;
    }
}

} // namespace
