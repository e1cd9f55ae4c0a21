/*
 * Tests how ClsCrypt signs and verifies data, which certificate it uses, and what it reports when
 * it fails. The fixture trusts a root and installs a signer with its key; helpers then hand
 * certificates to a component, and the tests sign with one component and often verify with a fresh
 * one. The certificate, charset and encoding mode stay set on a component between calls, so later
 * steps in a test build on earlier ones. Verdicts are checked together with the log and the
 * subject of the last certificate, so that a refusal is known to have the expected cause.
 */
#include "crypto/certs/Certificate.h"
#include "crypto/certs/VT_Crypt.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCert.h"
#include "include/crypto/ClsCrypt.h"
#include "platform/crypto/KeyContainers.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LogText.h"
#include "tests/support/Pkcs7Fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vantrel;
using test::bytesOf;
using test::fromBytes;
using test::logText;

namespace {

std::string utf8(XString &x) {
    return x.getUtf8();
}

XString xs(const char *text) {
    XString x;
    x.setFromUtf8(text);
    return x;
}

// The line end and the two non-text bytes at the end make sure the data is signed byte for byte,
// with no text conversion.
const std::string kData = "Signed by the crypt component.\r\n\x01\xfe";

// Gives each test a fresh root setup and an installed signer. The helpers wrap a Certificate in
// the facade class that the component's setters take.
struct CryptSign : ::testing::Test {
    // Declared before the signer, so it is set up first and destroyed after it.
    test::CryptoRoots roots;
    std::unique_ptr<Certificate> signer;
    // Runs before each test body. A failed assertion here keeps the body from running, so tests
    // may use the signer without checking it for null.
    void SetUp() override {
        test::trustPkcs7Root(roots);
        signer = test::installWithKey("signer");
        ASSERT_TRUE(signer);
    }

    // A component signing with a copy of the certificate.
    static void useSigner(ClsCrypt &crypt, Certificate &cert) {
        // The facade ends with this helper, so the component must not rely on it when it signs
        // later.
        ClsCert facade(&cert, true);
        crypt.SetSigningCertificate2(&facade);
    }
    // Makes the certificate the required signer: a signature by another one then fails, even if
    // its root is trusted.
    static void useVerifier(ClsCrypt &crypt, Certificate &cert) {
        ClsCert facade(&cert, true);
        crypt.SetVerifyCertificate(&facade);
    }
    // Signs with a throwaway component and returns the signature bytes. It uses EXPECT because
    // GoogleTest's ASSERT macros cannot be used in a function that returns a value; on failure the
    // test is marked failed and an empty buffer comes back.
    DataBuffer signWith(Certificate &cert, const std::string &data = kData) {
        ClsCrypt crypt;
        useSigner(crypt, cert);
        // SignBytes hands over a raw pointer that the caller owns, hence the unique_ptr.
        std::unique_ptr<DataBuffer> sig(crypt.SignBytes(fromBytes(data)));
        EXPECT_TRUE(sig && sig->getSize() > 0) << logText(crypt);
        DataBuffer out;
        if (sig)
            out.append(*sig);
        return out;
    }
};

// Reads the subject left by the last signing or verification; it is empty while no certificate has
// been used.
std::string lastSubject(ClsCrypt &crypt) {
    XString s;
    crypt.get_LastCertSubjectX(s);
    return utf8(s);
}

} // namespace

// A signature by the set certificate verifies, names its signer, and fails on changed data.
TEST_F(CryptSign, SignAndVerifyWithTheSetCertificate) {
    ClsCrypt crypt;
    useSigner(crypt, *signer);
    std::unique_ptr<DataBuffer> sig(crypt.SignBytes(fromBytes(kData)));
    ASSERT_TRUE(sig);
    ASSERT_GT(sig->getSize(), 0u) << logText(crypt);
    EXPECT_NE(lastSubject(crypt).find("Signer"), std::string::npos);
    XString algorithm;
    crypt.get_LastAlgorithmX(algorithm);
    EXPECT_EQ(utf8(algorithm), "RSA");

    // A fresh component with no certificate set, so its acceptance rests on the root trusted in
    // SetUp.
    ClsCrypt verifier;
    EXPECT_TRUE(verifier.VerifyBytes(fromBytes(kData), *sig)) << logText(verifier);
    EXPECT_NE(lastSubject(verifier).find("Signer"), std::string::npos);
    std::unique_ptr<ClsCert> last(verifier.get_LastCert());
    ASSERT_TRUE(last);
    XString cn;
    last->getSubjectPartX("CN", cn);
    EXPECT_EQ(utf8(cn), "Signer");

    std::string changed = kData;
    // Flips one bit, turning the "n" of "Signed" into "N"; the length stays the same, so only the
    // content can make verification fail.
    changed[3] ^= 0x20;
    EXPECT_FALSE(verifier.VerifyBytes(fromBytes(changed), *sig));
    // The log names the call VerifySignature, although VerifyBytes was called.
    EXPECT_NE(logText(verifier).find("VerifySignature"), std::string::npos);
}

// The text and encoded forms sign and verify the charset bytes of the text.
TEST_F(CryptSign, TextAndEncodedForms) {
    for (const char *mode : {"base64", "hex", "qp", "url"}) {
        SCOPED_TRACE(mode);
        ClsCrypt crypt;
        XString m = xs(mode);
        crypt.put_EncodingModeX(m);
        XString cs = xs("utf-8");
        crypt.put_Charset(cs);
        useSigner(crypt, *signer);
        XString text = xs("caf\xc3\xa9 au lait");
        XString encoded;
        ASSERT_TRUE(crypt.SignXENC(text, encoded)) << logText(crypt);
        EXPECT_TRUE(crypt.VerifyXENC(text, encoded)) << logText(crypt);
        // Spelling out the UTF-8 bytes shows what was really signed: the text in the charset, not
        // its internal form.
        EXPECT_TRUE(crypt.VerifyBytesENC(fromBytes("caf\xc3\xa9 au lait"), encoded));
        // The same text in another charset is other bytes.
        XString latin = xs("windows-1252");
        // The text is 13 bytes in utf-8 and 12 in windows-1252, where the accented letter is the
        // single byte E9.
        crypt.put_Charset(latin);
        EXPECT_FALSE(crypt.VerifyXENC(text, encoded));

        // From here on signing uses windows-1252, since the charset set above stays in force; that
        // is why the last check passes the byte E9.
        std::unique_ptr<DataBuffer> raw(crypt.SignX(text));
        ASSERT_TRUE(raw && raw->getSize() > 0);
        EXPECT_TRUE(crypt.VerifyX(text, *raw));
        EXPECT_TRUE(crypt.VerifySignatureStr(text, *raw));
        // The older and newer calls must accept each other's signatures over the same bytes.
        DataBuffer old;
        EXPECT_TRUE(crypt.CreateSignatureFromStr(text, old));
        EXPECT_TRUE(crypt.VerifySignature(fromBytes("caf\xe9 au lait"), old));
    }
}

// The certificate found by the signing subject signs when none was set.
TEST_F(CryptSign, SigningCertificateBySubject) {
    ClsCrypt crypt;
    XString subject = xs("signer@example.org");
    // The subject is given as an e-mail address and leads to the certificate that SetUp installed
    // together with its key.
    crypt.put_SigningCertSubjectX(subject);
    DataBuffer sig;
    ASSERT_TRUE(crypt.CreateSignature(fromBytes(kData), sig)) << logText(crypt);
    ClsCrypt verifier;
    EXPECT_TRUE(verifier.VerifySignature(fromBytes(kData), sig)) << logText(verifier);
}

// Signing failures: false, an empty result and the reason; LastCertSubject keeps its value.
TEST_F(CryptSign, SigningFailures) {
    ClsCrypt crypt;
    XString subject = xs("nobody@example.org");
    crypt.put_SigningCertSubjectX(subject);
    XString out = xs("stale");
    EXPECT_FALSE(crypt.SignBytesENC(fromBytes(kData), out));
    EXPECT_EQ(utf8(out), "");
    EXPECT_EQ(lastSubject(crypt), "");
    const std::string log = logText(crypt);
    EXPECT_TRUE(test::appearsInOrder(log, {"CreateSignature", "Locating certificate by subject..",
                                           "Failed to find certificate in certificate stores",
                                           "searchingForCert: nobody@example.org", "certStore"}))
        << log;
    std::unique_ptr<DataBuffer> none(crypt.SignBytes(fromBytes(kData)));
    // On failure SignBytes still returns a buffer, but an empty one, so callers have to test the
    // size as well as the pointer.
    ASSERT_TRUE(none);
    EXPECT_EQ(none->getSize(), 0u);

    // With a usable certificate set, the empty data is the only cause left for the next failure.
    useSigner(crypt, *signer);
    EXPECT_FALSE(crypt.SignBytesENC(DataBuffer(), out));
    EXPECT_NE(logText(crypt).find("There is no data to sign"), std::string::npos);

    // A certificate without its private key cannot sign.
    std::unique_ptr<Certificate> keyless = test::pkcs7Cert("second");
    useSigner(crypt, *keyless);
    DataBuffer sig;
    EXPECT_FALSE(crypt.CreateSignature(fromBytes(kData), sig));
    EXPECT_EQ(sig.getSize(), 0u);

    XString mode = xs("html");
    crypt.put_EncodingModeX(mode);
    // Puts the usable signer back in place of the keyless one, so that the html mode alone can
    // make this call fail.
    useSigner(crypt, *signer);
    EXPECT_FALSE(crypt.SignBytesENC(fromBytes(kData), out));
    EXPECT_EQ(utf8(out), "");
}

// With no certificate set and an empty subject nobody was chosen: the e-mail certificate in
// the user's store neither signs nor receives.
TEST_F(CryptSign, AnEmptySubjectChoosesNoCertificate) {
    ClsCrypt crypt;
    XString out = xs("stale");
    EXPECT_FALSE(crypt.SignBytesENC(fromBytes(kData), out));
    EXPECT_EQ(utf8(out), "");
    EXPECT_EQ(lastSubject(crypt), "");
    EXPECT_TRUE(test::appearsInOrder(logText(crypt), {"CreateSignature", "No signing certificate"}))
        << logText(crypt);

    // With "pki" the component encrypts to a certificate and not with a secret key, so the missing
    // choice matters here too.
    crypt.put_CryptAlgorithm("pki");
    std::unique_ptr<DataBuffer> envelope(crypt.EncryptBytes(fromBytes(kData)));
    // Either a null pointer or an empty buffer counts as no envelope.
    EXPECT_TRUE(!envelope || envelope->getSize() == 0) << logText(crypt);
    EXPECT_EQ(lastSubject(crypt), "");
    EXPECT_NE(logText(crypt).find("Failed to find certificate in certificate stores"),
              std::string::npos)
        << logText(crypt);
}

// Without a verify certificate the signer must chain to a trusted root; a set verify
// certificate must be the signer and is then trusted as it stands.
TEST_F(CryptSign, VerifyCertificateIsTheRequiredSignerAndItsAnchor) {
    std::unique_ptr<Certificate> selfsigned = test::installWithKey("selfsigned");
    std::unique_ptr<Certificate> stranger = test::installWithKey("stranger");
    std::unique_ptr<Certificate> second = test::installWithKey("second");
    // The signatures are made once and shared by the rows below, which hold references to them, so
    // they must outlive the table.
    const DataBuffer bySigner = signWith(*signer);
    const DataBuffer bySelf = signWith(*selfsigned);
    const DataBuffer byStranger = signWith(*stranger);
    struct Case {
        const char *what;
        const DataBuffer &signature;
        // Null leaves the component without a verify certificate, so the signer has to chain to a
        // trusted root.
        Certificate *verify;
        bool ok;
        const char *logged;
    };
    const Case cases[] = {
        {"trusted signer", bySigner, nullptr, true, ""},
        {"untrusted self-signed signer", bySelf, nullptr, false, "Signer certificate not trusted"},
        {"signer of an untrusted root", byStranger, nullptr, false,
         "Signer certificate not trusted"},
        {"verify certificate is the self-signed signer", bySelf, selfsigned.get(), true, ""},
        {"verify certificate is the stranger", byStranger, stranger.get(), true, ""},
        {"verify certificate is the trusted signer", bySigner, signer.get(), true, ""},
        {"trusted signer, another verify certificate", bySigner, second.get(), false,
         "The signer is not the verify certificate"},
        {"self-signed signer, another verify certificate", bySelf, signer.get(), false,
         "The signer is not the verify certificate"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClsCrypt crypt;
        if (c.verify)
            useVerifier(crypt, *c.verify);
        EXPECT_EQ(crypt.VerifyBytes(fromBytes(kData), c.signature), c.ok) << logText(crypt);
        // Rows that expect success have an empty text here, which find matches in whatever was
        // logged, so this check matters for the refused rows.
        EXPECT_NE(logText(crypt).find(c.logged), std::string::npos) << logText(crypt);
        // The signer is reported whatever the verdict.
        EXPECT_NE(lastSubject(crypt), "");
        std::string changed = kData;
        // Changes the last byte from FE to FF. Altered data must fail in every row, so a matching
        // verify certificate never makes up for a wrong digest.
        changed.back() ^= 1;
        EXPECT_FALSE(crypt.VerifyBytes(fromBytes(changed), c.signature));
    }
}

// Verification refuses empty input, the signature first.
TEST(CryptSignInput, EmptyInputs) {
    struct Case {
        std::string data;
        std::string signature;
        const char *logged;
    };
    // The first row lacks both inputs and shows that the signature is checked first. In the last
    // row five bytes are enough to pass that check, so the missing data is reported.
    const Case cases[] = {
        {"", "", "Signature is empty"},
        {"data", "", "Signature is empty"},
        {"", "\x30\x03\x02\x01\x01", "No input data to verify"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged);
        ClsCrypt crypt;
        EXPECT_FALSE(crypt.VerifyBytes(fromBytes(c.data), fromBytes(c.signature)));
        EXPECT_TRUE(test::appearsInOrder(logText(crypt), {"VerifySignature", c.logged}))
            << logText(crypt);
        XString encoded = xs("");
        // An encoded signature of no characters is reported just like empty signature bytes.
        EXPECT_FALSE(crypt.VerifyBytesENC(fromBytes("data"), encoded));
        EXPECT_NE(logText(crypt).find("Signature is empty"), std::string::npos);
    }
}

// A PFX's certificate, kept only in memory, signs through the copy the component keeps after the
// certificate and its store are gone; once its key container goes, signing fails as it does for
// the certificate itself.
TEST_F(CryptSign, TheCopyOfAPfxCertificateSigns) {
    // Declared outside the block so that the component outlives the certificate it was given.
    ClsCrypt crypt;
    std::vector<std::string> containers;
    {
        test::PfxSigner pfx = test::importSignerPfx();
        ASSERT_TRUE(pfx.cert);
        useSigner(crypt, *pfx.cert);
        // The names are copied out because the pfx object ends with this block, and they are
        // needed later to delete the key containers.
        containers = pfx.containers;
    }
    XString encoded;
    ASSERT_TRUE(crypt.SignBytesENC(fromBytes(kData), encoded));
    ASSERT_FALSE(utf8(encoded).empty()) << logText(crypt);
    ClsCrypt verifier;
    EXPECT_TRUE(verifier.VerifyBytesENC(fromBytes(kData), encoded)) << logText(verifier);
    EXPECT_NE(lastSubject(verifier).find("Signer"), std::string::npos);

    ASSERT_FALSE(containers.empty());
    // The component's copy links to the key in its container and does not hold the key itself, so
    // deleting the containers takes signing away from the copy too. A result of 0 means the
    // deletion succeeded.
    for (const std::string &name : containers)
        EXPECT_EQ(platform::keyContainerDelete(false, name), 0u);
    XString again;
    crypt.SignBytesENC(fromBytes(kData), again);
    EXPECT_TRUE(utf8(again).empty());
    EXPECT_NE(logText(crypt).find(
                  "The private key for this certificate does not exist or cannot be found."),
              std::string::npos)
        << logText(crypt);
}

// The set certificate signs as it stands: one without a key link borrows none from the stores,
// even when they hold the same certificate with its key.
TEST_F(CryptSign, ASetCertificateWithoutItsKeySignsNothing) {
    // This is the same certificate that SetUp installed with its key, but read from its fixture
    // without the link to that key.
    std::unique_ptr<Certificate> bare = test::pkcs7Cert("signer");
    ClsCrypt crypt;
    useSigner(crypt, *bare);
    DataBuffer sig;
    // The key is present in the user's store at this point, so a search there would let this call
    // succeed; it must fail instead.
    EXPECT_FALSE(crypt.CreateSignature(fromBytes(kData), sig));
    EXPECT_EQ(sig.getSize(), 0u);
    EXPECT_NE(logText(crypt).find(
                  "The private key for this certificate does not exist or cannot be found."),
              std::string::npos)
        << logText(crypt);
}
