// S/MIME made by the public Mime class, checked by openssl smime / cms and gpgsm; S/MIME made by
// openssl smime, unwrapped by Mime objects. The PKCS#7 test root is trusted in temporary stores.
#include <Vantrel/Cert.h>
#include <Vantrel/CertStore.h>
#include <Vantrel/CreateCS.h>
#include <Vantrel/Mime.h>

#include "tests/support/GpgsmHome.h"
#include "tests/support/Pkcs7Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using Vantrel::Mime;
namespace test = vantrel::test;

namespace {

// Gives the path of a fixture, not its text: the openssl arguments take it as it is, while
// verify() reads the files behind it.
std::string pem(const std::string &name) {
    return test::pkcs7Path(name + ".pem");
}

// Copies by range, so zero bytes inside a DER signature stay in the string.
std::string bytes(const Vantrel::ByteArray &b) {
    return std::string(b.begin(), b.end());
}

// An 8-bit part with a header of its own, as an application builds one.
void fillPart(Mime &m) {
    EXPECT_TRUE(m.SetHeaderField("Subject", "S/MIME through Mime"));
    EXPECT_TRUE(m.SetHeaderField("From", "signer@example.org"));
    m.put_Charset("utf-8");
    // The literal is split after \x9F because the next letter, e, is a hex digit and would be read
    // as part of the escape. The umlauts make the part 8-bit, which the detached test relies on
    // when it checks for 7-bit output.
    EXPECT_TRUE(m.SetBodyFromPlainText("Gr\xC3\xBC\xC3\x9F"
                                       "e aus K\xC3\xB6ln\r\nSecond line.\r\n"));
}

// Members are destroyed in reverse order, so the signer certificate goes before the roots it was
// found under. All files of a test are written to roots.dir.
struct MimeSmimeInterop : ::testing::Test {
    test::CryptoRoots roots;
    std::unique_ptr<Vantrel::Cert> signer;

    void SetUp() override {
        test::trustPkcs7Root(roots);
        // The signer must be installed before the lookup below, which finds it in the current
        // user's store by its common name. A failed ASSERT here keeps the test body from running
        // with a null signer.
        ASSERT_TRUE(test::installWithKey("signer"));
        Vantrel::CreateCS create;
        std::unique_ptr<Vantrel::CertStore> my = create.OpenCurrentUserStore();
        ASSERT_TRUE(my);
        signer = my->FindCertBySubjectCN("Signer");
        ASSERT_TRUE(signer);
    }
    std::string save(Mime &m, const std::string &name) {
        const std::string path = roots.dir.file(name);
        EXPECT_TRUE(m.SaveMime(path));
        return path;
    }
    // Writing a name again replaces the file, so a path returned earlier then leads to the new
    // content.
    std::string file(const std::string &name, const std::string &content) {
        const std::string path = roots.dir.file(name);
        test::writeFileBytes(path, content);
        return path;
    }
    // The signature carries the signer's certificate only; the CA file holds the root and the
    // intermediate.
    test::CommandResult verify(const std::string &path) {
        const std::string bundle = file(
            "ca.pem", test::readFileBytes(pem("root")) + test::readFileBytes(pem("inter")));
        // With -binary openssl is asked not to translate line ends, since callers compare the
        // output with the signed text byte for byte.
        return test::runCommand(
            {"openssl", "smime", "-verify", "-CAfile", bundle, "-in", path, "-binary"});
    }
    // `openssl smime` run on the content; the message it writes.
    std::string byOpenssl(std::vector<std::string> args, const std::string &content) {
        const std::string in = file("openssl-in.txt", content);
        const std::string out = roots.dir.file("openssl-out.eml");
        // The common options go in front because the -encrypt calls end with the recipient's
        // certificate as a positional argument, which has to stay last. Both file names are reused
        // by each call, so the result is returned as a string and not as a path.
        args.insert(args.begin(), {"openssl", "smime", "-in", in, "-out", out});
        EXPECT_EQ(test::runCommand(args).exitCode, 0);
        return test::readFileBytes(out);
    }
    // With these arguments openssl makes a detached signature, a multipart/signed message; adding
    // -nodetach makes it opaque. The intermediate travels in the message, so a reader needs to
    // trust just the root.
    std::vector<std::string> signArgs(const std::string &who) {
        return {"-sign", "-md", "sha256", "-signer", pem(who), "-inkey",
                test::pkcs7Path(who + ".key"), "-certfile", pem("inter")};
    }
};

TEST_F(MimeSmimeInterop, OpaqueSignatureVerifiesToThePartsText) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    Mime m;
    fillPart(m);
    // Taken before signing, because ConvertToSigned changes m in place and the original text could
    // not be read from it afterwards.
    const std::string text = m.GetMime().utf8();
    ASSERT_TRUE(m.ConvertToSigned(signer.get())) << m.get_LastErrorText().utf8();
    const test::CommandResult verified = verify(save(m, "opaque.eml"));
    EXPECT_EQ(verified.exitCode, 0);
    EXPECT_EQ(verified.output, text);
}

TEST_F(MimeSmimeInterop, DetachedSignaturesVerifyWithOpensslAndGpgsm) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    VT_REQUIRE_TOOL("gpgsm", "gpgsm");
    test::GpgsmHome home(roots.dir);
    for (bool transfer : {false, true}) {
        SCOPED_TRACE(transfer ? "header fields moved out" : "header fields inside");
        Mime m;
        fillPart(m);
        ASSERT_TRUE(m.AddDetachedSignature2(signer.get(), transfer))
            << m.get_LastErrorText().utf8();
        // The outer message shows the Subject just when the fields were moved out: with transfer
        // true, empty() is false and so is !transfer.
        EXPECT_EQ(m.GetHeaderField("Subject").utf8().empty(), !transfer);
        std::unique_ptr<Mime> content = m.GetPart(0);
        std::unique_ptr<Mime> signature = m.GetPart(1);
        ASSERT_TRUE(content && signature);
        // The signed text went out 7-bit.
        const std::string signedText = content->GetMime().utf8();
        // The cast matters where char is signed: there a byte such as 0xC3 is negative and would
        // pass as less than 0x80.
        EXPECT_TRUE(std::all_of(signedText.begin(), signedText.end(),
                                [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }));
        // Decoding gives back the 8-bit text, so the 7-bit form lost nothing.
        EXPECT_EQ(content->GetBodyDecoded().utf8(), "Gr\xC3\xBC\xC3\x9F"
                                                    "e aus K\xC3\xB6ln\r\nSecond line.\r\n");

        const test::CommandResult verified = verify(save(m, "detached.eml"));
        EXPECT_EQ(verified.exitCode, 0);
        EXPECT_EQ(verified.output, signedText);

        // gpgsm does not take the message apart as openssl does; it gets the exact text of part 0
        // and the decoded DER of part 1 as two files.
        const std::string contentFile = file("content.txt", signedText);
        const std::string signatureFile =
            file("signature.der", bytes(signature->GetBodyBinary()));
        // Status lines go to descriptor 1, so they land in the captured output that is searched
        // for GOODSIG.
        const test::CommandResult checked = test::runCommand(
            {"gpgsm", "--batch", "--status-fd", "1", "--verify", signatureFile, contentFile});
        EXPECT_EQ(checked.exitCode, 0) << checked.output;
        EXPECT_NE(checked.output.find("[GNUPG:] GOODSIG"), std::string::npos) << checked.output;

        // micalg names the digest the signature used.
        EXPECT_EQ(m.get_Micalg().utf8(), "sha-256");
        const test::CommandResult printed = test::runCommand(
            {"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", signatureFile});
        EXPECT_NE(printed.output.find("algorithm: sha256"), std::string::npos) << printed.output;
        // The blank after sha1 limits the match to the digest's own name; a longer name such as
        // sha1WithRSAEncryption does not match.
        EXPECT_EQ(printed.output.find("algorithm: sha1 "), std::string::npos);

        // A changed byte of the signed content is noticed.
        file("content.txt", signedText + " ");
        EXPECT_NE(
            test::runCommand({"gpgsm", "--batch", "--verify", signatureFile, contentFile}).exitCode,
            0);
    }
}

TEST_F(MimeSmimeInterop, EnvelopeOpensWithOpenssl) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    Mime m;
    fillPart(m);
    const std::string text = m.GetMime().utf8();
    Vantrel::Cert recipient;
    // Encrypting needs the public key alone, so the certificate file is enough here; the private
    // key is given to openssl for opening.
    ASSERT_TRUE(recipient.LoadFromFile(pem("signer")));
    ASSERT_TRUE(m.Encrypt(&recipient)) << m.get_LastErrorText().utf8();
    EXPECT_TRUE(m.IsEncrypted());
    const test::CommandResult opened = test::runCommand(
        {"openssl", "smime", "-decrypt", "-binary", "-recip", pem("signer"), "-inkey",
         test::pkcs7Path("signer.key"), "-in", save(m, "enveloped.eml")});
    EXPECT_EQ(opened.exitCode, 0);
    EXPECT_EQ(opened.output, text);
}

// Messages of openssl smime unwrapped in place: the original part, the result fields, the
// counts and the certificates; a changed byte, an untrusted signer and a verdict the message
// brought itself all end as "no" or nothing.
TEST_F(MimeSmimeInterop, UnwrapsWhatOpensslMakes) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    // The content has header fields of its own, so what comes out of the unwrapping is a complete
    // text part.
    const std::string content = "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                                "Content-Transfer-Encoding: 7bit\r\n"
                                "\r\n"
                                "Hello from openssl.\r\n";
    const std::string opaque = byOpenssl(
        [&] {
            auto a = signArgs("signer");
            a.push_back("-nodetach");
            return a;
        }(),
        content);
    const std::string detached = byOpenssl(signArgs("signer"), content);
    const std::string encrypted =
        byOpenssl({"-encrypt", "-aes256", pem("signer")}, content);
    // The input is the whole signed message, so UnwrapSecurity has two layers to remove, the
    // envelope first and then the signature.
    const std::string signedThenEncrypted =
        byOpenssl({"-encrypt", "-aes256", pem("signer")}, detached);
    std::string tampered = detached;
    // Turns "Hello" into "Jello" without changing the length. This works on the detached form
    // because its text stands there in clear; in the opaque one it is encoded and find() would not
    // hit it.
    tampered[tampered.find("Hello from")] = 'J';
    // The message is intact, but its signer does not lead to the trusted root, so the result must
    // be the same as for the changed byte.
    const std::string untrusted = byOpenssl(signArgs("stranger"), content);

    struct Case {
        const char *what;
        std::string message;
        bool result;
        const char *signaturesValid; // nullptr: no such field
        const char *decrypted;
        // A signers value of -1 means the count is not checked, as for the two messages that fail.
        int signers, encryptCerts;
    };
    const Case cases[] = {
        {"opaque", opaque, true, "yes", nullptr, 1, 0},
        {"detached", detached, true, "yes", nullptr, 1, 0},
        {"encrypted", encrypted, true, nullptr, "yes", 0, 1},
        {"signed then encrypted", signedThenEncrypted, true, "yes", "yes", 1, 1},
        {"a changed byte", tampered, false, "no", nullptr, -1, 0},
        {"an untrusted signer", untrusted, false, "no", nullptr, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Mime m;
        ASSERT_TRUE(m.LoadMime(c.message));
        EXPECT_EQ(m.UnwrapSecurity(), c.result) << m.get_LastErrorText().utf8();
        const auto field = [&m](const char *name) { return m.GetHeaderField(name).utf8(); };
        // A null expectation becomes the empty string, which is what GetHeaderField gives for a
        // missing field.
        EXPECT_EQ(field("X-SignaturesValid"), c.signaturesValid ? c.signaturesValid : "");
        EXPECT_EQ(field("X-Decrypted"), c.decrypted ? c.decrypted : "");
        // The count goes with the presence of a verdict, not with its value: the tampered message
        // has "no" and still counts 1 signed part.
        EXPECT_EQ(field("X-NumPartsSigned"), c.signaturesValid ? "1" : "");
        EXPECT_EQ(field("X-NumPartsEncrypted"), c.decrypted ? "1" : "");
        if (c.signers >= 0) {
            EXPECT_EQ(m.get_NumSignerCerts(), c.signers);
        }
        EXPECT_EQ(m.get_NumEncryptCerts(), c.encryptCerts);
        // Text and certificates are compared just for messages that unwrapped successfully.
        if (!c.result)
            continue;
        EXPECT_TRUE(m.IsPlainText());
        EXPECT_EQ(m.GetBodyDecoded().utf8(), "Hello from openssl.\r\n");
        if (c.signers > 0) {
            std::unique_ptr<Vantrel::Cert> cert = m.GetSignerCert(0);
            ASSERT_TRUE(cert);
            // The message carries the intermediate too, yet the one signer certificate counted is
            // the signer's own.
            EXPECT_EQ(cert->get_SubjectCN().utf8(), "Signer");
        }
        if (c.encryptCerts > 0) {
            std::unique_ptr<Vantrel::Cert> cert = m.GetEncryptCert(0);
            ASSERT_TRUE(cert);
            EXPECT_EQ(cert->get_SubjectCN().utf8(), "Signer");
        }
    }

    // Unsigned mail that brings its own verdict loses it.
    Mime planted;
    ASSERT_TRUE(planted.LoadMime("Subject: trust me\r\nX-SignaturesValid: yes\r\n"
                                 "X-NumPartsSigned: 1\r\n\r\nplain\r\n"));
    // With nothing to unwrap the call still succeeds, and it removes the planted result fields
    // while leaving Subject alone.
    EXPECT_TRUE(planted.UnwrapSecurity());
    EXPECT_EQ(planted.GetHeaderField("X-SignaturesValid").utf8(), "");
    EXPECT_EQ(planted.GetHeaderField("X-NumPartsSigned").utf8(), "");
    EXPECT_EQ(planted.GetHeaderField("Subject").utf8(), "trust me");
}

} // namespace
