/*
 * Runs signing, verification, digests and encodings through the public Crypt and Crypt2 classes.
 * The signing test installs a certificate with its key, fetches it from the user's store, signs
 * with it, and then verifies the one signature under different verify certificates. Signing,
 * hashing and encoding calls return their result by value, so a failure shows as an empty string
 * or array, and the reason is read from LastErrorText.
 */
#include <Vantrel/Cert.h>
#include <Vantrel/CertStore.h>
#include <Vantrel/CreateCS.h>
#include <Vantrel/Crypt.h>
#include <Vantrel/Crypt2.h>

#include "tests/support/Pkcs7Fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Vantrel;
namespace test = vantrel::test;

namespace {

ByteArray bytes(const std::string &s) {
    return ByteArray(s.begin(), s.end());
}

bool logHas(const String &log, const char *text) {
    return log.utf8().find(text) != std::string::npos;
}

} // namespace

// Through the public classes: the user's store's certificate, linked to its private key, signs
// through the copy the component keeps, while the same certificate loaded from its file has no
// key and signs nothing; the encoded signature verifies, and the verify certificate decides
// whom a signature may come from.
TEST(CryptSignPublic, SignAndVerifyEncoded) {
    test::CryptoRoots roots;
    test::trustPkcs7Root(roots);
    ASSERT_TRUE(test::installWithKey("signer"));
    std::unique_ptr<Cert> signer;
    {
        // The store objects are gone at the end of this block, so the certificate must work
        // without them.
        CreateCS stores;
        std::unique_ptr<CertStore> my = stores.OpenCurrentUserStore();
        ASSERT_TRUE(my);
        signer = my->FindCertBySubjectCN("Signer");
        ASSERT_TRUE(signer);
    }
    ASSERT_TRUE(signer->HasPrivateKey());
    Cert fromFile;
    ASSERT_TRUE(fromFile.LoadFromFile(test::pkcs7Path("signer.pem")));
    Cert other;
    ASSERT_TRUE(other.LoadFromFile(test::pkcs7Path("second.pem")));

    Crypt2 crypt;
    crypt.put_EncodingMode("hex");
    crypt.SetSigningCert(&fromFile);
    EXPECT_EQ(crypt.SignStringENC("signed text").utf8(), "");
    EXPECT_TRUE(logHas(crypt.get_LastErrorText(),
                       "The private key for this certificate does not exist or cannot be found."));
    crypt.SetSigningCert(signer.get());
    // Destroying the caller's certificate before signing proves that the component does not depend
    // on the pointer it was given.
    signer.reset();
    const String signature = crypt.SignStringENC("signed text");
    ASSERT_NE(signature.utf8(), "") << crypt.get_LastErrorText().utf8();
    EXPECT_TRUE(crypt.VerifyStringENC("signed text", signature));
    EXPECT_FALSE(crypt.VerifyStringENC("signed text!", signature));
    crypt.SetVerifyCert(&other);
    EXPECT_FALSE(crypt.VerifyStringENC("signed text", signature));
    EXPECT_TRUE(logHas(crypt.get_LastErrorText(), "The signer is not the verify certificate"));
    // Loaded from its file, the certificate has no private key, yet it serves here: verifying
    // needs just the certificate, and the match does not depend on which object holds it.
    crypt.SetVerifyCert(&fromFile);
    EXPECT_TRUE(crypt.VerifyStringENC("signed text", signature));

    Crypt older;
    // The older class takes the signature as raw bytes, so the hex text is decoded first. A
    // signature made by Crypt2 must be accepted by Crypt.
    const ByteArray raw = crypt.Decode(signature, "hex");
    EXPECT_TRUE(older.VerifySignatureStr("signed text", raw)) << older.get_LastErrorText().utf8();
}

// Digests and encodings through the public classes, with the failures they report.
TEST(CryptSignPublic, DigestsAndEncodings) {
    Crypt2 crypt;
    crypt.put_HashAlgorithm("SHA-256");
    crypt.put_EncodingMode("base64");
    // SHA-256 gives 32 bytes, which base64 writes as 44 characters with one "=" at the end.
    EXPECT_EQ(crypt.HashStringENC("abc").utf8(), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    crypt.put_HashAlgorithm("sha1");
    EXPECT_TRUE(crypt.HashBytes(ByteArray()).empty());
    EXPECT_TRUE(logHas(crypt.get_LastErrorText(), "No data to hash"));
    crypt.put_EncodingMode("html");
    EXPECT_EQ(crypt.HashStringENC("abc").utf8(), "");
    EXPECT_TRUE(logHas(crypt.get_LastErrorText(), "The html encoding is not supported"));

    EXPECT_EQ(crypt.Encode(bytes("\x4a\x4b"), "HEX").utf8(), "4A4B");
    EXPECT_EQ(crypt.Decode("4a4B", "hex"), bytes("\x4a\x4b"));
    // Decode refuses the tilde, while DecodeBase64 below counts it as a character, so its four
    // characters give three bytes.
    EXPECT_TRUE(crypt.Decode("aGV~bG8=", "base64").empty());
    EXPECT_EQ(crypt.Encode(bytes("abc"), "rot13").utf8(), "");

    Crypt older;
    EXPECT_EQ(older.DecodeBase64("QU~C").size(), 3u);
    EXPECT_EQ(older.DigestMD5Str("abc").size(), 16u);
    EXPECT_TRUE(older.HashSHA1(ByteArray()).empty());
}
