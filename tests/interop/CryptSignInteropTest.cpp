// The crypt component's detached signatures beside openssl cms and certtool: ours verified by
// them, theirs verified by ours under the trust rules of the component.
#include "crypto/certs/Certificate.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCert.h"
#include "include/crypto/ClsCrypt.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LogText.h"
#include "tests/support/Pkcs7Fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vantrel;
using test::fromBytes;
using test::logText;

namespace {

const std::string kData = "Detached data\r\n\x00\x01\xfe\xff end.\r\n";

std::string pem(const char *name) {
    return test::pkcs7Path(std::string(name) + ".pem");
}

std::string key(const char *name) {
    return test::pkcs7Path(std::string(name) + ".key");
}

// Googletest builds a new fixture object and runs SetUp for each test. The signatures are detached
// and carry no data of their own, so the tools read the data from dataFile while the component
// gets the same kData from memory, and both sides must see the same bytes.
struct CryptSignInterop : ::testing::Test {
    test::CryptoRoots roots;
    std::string dataFile;
    void SetUp() override {
        test::trustPkcs7Root(roots);
        dataFile = roots.dir.file("data.bin");
        test::writeFileBytes(dataFile, kData);
    }
    // `openssl cms -sign -binary -nosmimecap` of the data by the fixture, DER.
    std::string opensslSign(const char *signer, bool withCerts = true) {
        const std::string out = roots.dir.file(std::string(signer) + ".sig");
        // -binary keeps openssl from converting line ends before it hashes, so the signature
        // covers the bytes of dataFile as they stand.
        std::vector<std::string> argv = {"openssl",     "cms",     "-sign",     "-binary",
                                         "-nosmimecap", "-signer", pem(signer), "-inkey",
                                         key(signer),   "-in",     dataFile,    "-outform",
                                         "DER",         "-out",    out};
        // A message without the signer's certificate leaves the verifier to get it from elsewhere,
        // which the "no certificates in the message" cases below rely on.
        if (!withCerts)
            argv.push_back("-nocerts");
        // An ASSERT macro returns without a value and can't be used in a function that returns a
        // string. After a failure here the function goes on and the test counts as failed.
        EXPECT_EQ(test::runCommand(argv).exitCode, 0) << signer;
        return test::readFileBytes(out);
    }
    // The one-line base64 of SignBytesENC, folded, as the body of a PEM block that the tools
    // read; the file's path.
    std::string pemFile(XString &encoded) {
        const std::string text = encoded.getUtf8();
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        std::string block = "-----BEGIN PKCS7-----\n";
        // substr stops at the end of the text, so the last line may be shorter: 150 characters
        // give lines of 64, 64 and 22.
        for (size_t at = 0; at < text.size(); at += 64)
            block += text.substr(at, 64) + "\n";
        block += "-----END PKCS7-----\n";
        const std::string path = roots.dir.file("ours.pem");
        test::writeFileBytes(path, block);
        return path;
    }
};

} // namespace

TEST_F(CryptSignInterop, OpensslAndCerttoolVerifySignBytesENC) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    VT_REQUIRE_TOOL("certtool", "gnutls-bin");
    std::unique_ptr<Certificate> signer = test::installWithKey("signer");
    ClsCrypt crypt;
    ClsCert facade(signer.get(), true);
    crypt.SetSigningCertificate2(&facade);
    XString encoded;
    ASSERT_TRUE(crypt.SignBytesENC(fromBytes(kData), encoded)) << logText(crypt);

    const std::string sigFile = pemFile(encoded);
    const std::string bundle = roots.dir.file("bundle.pem");
    // PEM blocks can stand one after another in a file. By default openssl wants a chain that ends
    // in a self-signed certificate, so the root goes in beside the intermediate; certtool below
    // gets the intermediate alone as its trust anchor.
    test::writeFileBytes(bundle,
                         test::readFileBytes(pem("root")) + test::readFileBytes(pem("inter")));

    // With no -out option openssl writes the verified content to standard output, so the content
    // can be compared as well as the exit code.
    const test::CommandResult verified =
        test::runCommand({"openssl", "cms", "-verify", "-binary", "-inform", "PEM", "-in", sigFile,
                          "-content", dataFile, "-CAfile", bundle});
    EXPECT_EQ(verified.exitCode, 0);
    EXPECT_EQ(verified.output, kData);
    EXPECT_EQ(test::runCommand({"certtool", "--p7-verify", "--infile", sigFile,
                                "--load-ca-certificate", pem("inter"), "--load-data", dataFile})
                  .exitCode,
              0);

    // Changed data fails both.
    std::string changed = kData;
    // Flipping the lowest bit turns the leading D (0x44) into E (0x45). The length and the
    // signature stay the same, so the changed digest is what both tools must refuse.
    changed[0] ^= 1;
    const std::string changedFile = roots.dir.file("changed.bin");
    test::writeFileBytes(changedFile, changed);
    EXPECT_NE(test::runCommand({"openssl", "cms", "-verify", "-binary", "-inform", "PEM", "-in",
                                sigFile, "-content", changedFile, "-CAfile", bundle})
                  .exitCode,
              0);
    EXPECT_NE(test::runCommand({"certtool", "--p7-verify", "--infile", sigFile,
                                "--load-ca-certificate", pem("inter"), "--load-data", changedFile})
                  .exitCode,
              0);
}

// The certificate of a PFX import, kept only in memory and gone before the component signs,
// signs through the component's copy; openssl checks the signature over the data.
TEST_F(CryptSignInterop, OpensslVerifiesTheSignatureOfACopiedPfxCertificate) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    // Declared outside the block so that it outlives the facade and the imported certificate,
    // which are destroyed at the closing brace before SignBytesENC runs.
    ClsCrypt crypt;
    {
        test::PfxSigner pfx = test::importSignerPfx();
        ASSERT_TRUE(pfx.cert);
        ClsCert facade(pfx.cert.get(), true);
        crypt.SetSigningCertificate2(&facade);
    }
    XString encoded;
    ASSERT_TRUE(crypt.SignBytesENC(fromBytes(kData), encoded)) << logText(crypt);
    const std::string sigFile = pemFile(encoded);
    const std::string signerFile = roots.dir.file("signer-out.pem");
    // -noverify leaves out the check of the certificate chain but not that of the signature, so no
    // CA file is needed. Together with -verify, -signer names an output file for the signer's
    // certificate.
    const test::CommandResult verified =
        test::runCommand({"openssl", "cms", "-verify", "-binary", "-noverify", "-inform", "PEM",
                          "-in", sigFile, "-content", dataFile, "-signer", signerFile});
    EXPECT_EQ(verified.exitCode, 0);
    EXPECT_EQ(verified.output, kData);
    EXPECT_EQ(test::pemBody(test::readFileBytes(signerFile)),
              test::pemBody(test::readFileBytes(pem("signer"))));
}

TEST_F(CryptSignInterop, VerifyBytesJudgesOpensslSignatures) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    const std::string bySigner = opensslSign("signer");
    const std::string byStranger = opensslSign("stranger");
    const std::string bySelfNoCerts = opensslSign("selfsigned", false);
    std::string flippedSig = bySigner;
    // The last byte of the DER belongs to the signature value, since openssl puts no unsigned
    // attributes after it here. Flipping one bit keeps the structure readable, so the refusal has
    // to come from the signature check and not from the parser.
    flippedSig[flippedSig.size() - 1] ^= 0x01;
    std::string flippedData = kData;
    flippedData[kData.size() / 2] ^= 0x80;
    std::unique_ptr<Certificate> second = test::pkcs7Cert("second");
    std::unique_ptr<Certificate> selfsigned = test::pkcs7Cert("selfsigned");
    // The signature is held by reference, so the strings above must outlive the table; the data is
    // a copy. A null verify means that no verify certificate is set.
    struct Case {
        const char *what;
        const std::string &signature;
        std::string data;
        Certificate *verify;
        bool ok;
    };
    // Without a verify certificate the signer has to be in the message and lead to a trusted root.
    // With one set, the expected answer is true only when it is the signer's own: it can stand in
    // for a missing certificate, but a different one makes even an otherwise accepted signature
    // fail.
    const Case cases[] = {
        {"trusted signer", bySigner, kData, nullptr, true},
        {"one flipped byte in the signature", flippedSig, kData, nullptr, false},
        {"one flipped byte in the data", bySigner, flippedData, nullptr, false},
        {"signer under an untrusted root", byStranger, kData, nullptr, false},
        {"trusted signer, another verify certificate", bySigner, kData, second.get(), false},
        {"no certificates in the message, no verify certificate", bySelfNoCerts, kData, nullptr,
         false},
        {"no certificates in the message, the signer as verify certificate", bySelfNoCerts, kData,
         selfsigned.get(), true},
        {"no certificates in the message, another verify certificate", bySelfNoCerts, kData,
         second.get(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new component for each case keeps a verify certificate from carrying over into the
        // next one.
        ClsCrypt crypt;
        if (c.verify) {
            // The facade is gone before VerifyBytes runs, so the component can't depend on it; the
            // certificate behind it lives until the end of the test.
            ClsCert facade(c.verify, true);
            crypt.SetVerifyCertificate(&facade);
        }
        EXPECT_EQ(crypt.VerifyBytes(fromBytes(c.data), fromBytes(c.signature)), c.ok)
            << logText(crypt);
    }
}
