// The public Email class with S/MIME made and checked by openssl: signed and encrypted .eml
// files loaded with LoadEml report their layers, signers and recipients (thumbprints from
// `openssl x509 -fingerprint`) and save to text Python and xmllint read; a certificate found in
// the store a Pfx import filled signs the e-mail, and openssl verifies it.
#include <Vantrel/Cert.h>
#include <Vantrel/CertStore.h>
#include <Vantrel/CreateCS.h>
#include <Vantrel/Email.h>
#include <Vantrel/Pfx.h>

#include "binding/runtime/NativeAccess.h"
#include "foundation/log/LogNull.h"
#include "foundation/log/Logger.h"
#include "include/mime/ClsEmail.h"
#include "mime/email/Email2.h"
#include "platform/certs/CertStore.h"
#include "platform/certs/CertTrust.h"
#include "tests/mime/email/EmailTestHelp.h"
#include "tests/support/LogText.h"
#include "tests/support/Pkcs7Fixtures.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using Vantrel::Cert;
using Vantrel::Email;
using Vantrel::NativeAccess;
using namespace vantrel;

namespace {

const std::string kContent = "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                             "Content-Transfer-Encoding: 7bit\r\n"
                             "\r\n"
                             "Hello from the peer.\r\n"
                             "Second line.\r\n";

std::string pem(const std::string &name) {
    return test::pkcs7Path(name + ".pem");
}

// A program run with its error texts left out; its exit status.
int quietly(std::vector<std::string> args) {
    const std::string program = args.front();
    args.erase(args.begin());
    args.insert(args.begin(), {"sh", "-c", "exec " + program + " \"$@\" 2>/dev/null", "sh"});
    return test::runCommand(args).exitCode;
}

// Hexadecimal digits only, upper case: "AB:cd" and "ABCD" compare equal.
std::string hexDigits(const std::string &text) {
    std::string out;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return out;
}

// The SHA-1 fingerprint openssl gives for the certificate file.
std::string opensslThumbprint(const std::string &file) {
    const test::CommandResult r =
        test::runCommand({"openssl", "x509", "-in", file, "-noout", "-fingerprint", "-sha1"});
    EXPECT_EQ(r.exitCode, 0) << file;
    const size_t eq = r.output.find('=');
    return eq == std::string::npos ? std::string() : hexDigits(r.output.substr(eq + 1));
}

// The values of a distinguished name in its order, as SignedBy gives them: "O=Org, CN=Name"
// is "Org, Name".
std::string nameValues(const std::string &dn) {
    std::string out;
    size_t start = 0;
    while (start < dn.size()) {
        size_t end = dn.find(", ", start);
        if (end == std::string::npos)
            end = dn.size();
        const std::string rdn = dn.substr(start, end - start);
        out += (out.empty() ? "" : ", ") + rdn.substr(rdn.find('=') + 1);
        start = end + 2;
    }
    return out;
}

std::string lf(std::string text) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

std::string thumbprintOf(Cert *cert) {
    return cert ? hexDigits(cert->get_Sha1Thumbprint().utf8()) : std::string("(none)");
}

// Python's reading (policy.default) of an .eml file: the Subject, then the plain body.
const char kPythonRead[] = "import sys, email, email.policy\n"
                           "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(),\n"
                           "                             policy=email.policy.default)\n"
                           "sys.stdout.write(str(m['subject']) + '|')\n"
                           "sys.stdout.write(m.get_body(('plain',)).get_content())\n";

struct EmailLoadSmimeInterop : ::testing::Test {
    test::CryptoRoots roots;
    std::string content;

    void SetUp() override {
        test::trustPkcs7Root(roots);
        const std::string der = test::readFileBytes(test::pkcs7Path("inter.crl"));
        platform::CertStorePtr ca =
            platform::CertStore::openSystem(platform::StoreLocation::LocalMachine, "CA", false);
        ASSERT_EQ(ca->addCrl(reinterpret_cast<const uint8_t *>(der.data()), der.size()), 0u);
        platform::resetChainEngine();
        content = roots.dir.file("content.txt");
        test::writeFileBytes(content, kContent);
    }

    // `openssl smime -sign` of the file by the fixture, the intermediate carried; the output
    // file's path.
    std::string sign(const std::string &in, const std::string &who, bool opaque,
                     const std::string &out) {
        std::vector<std::string> args{
            "openssl", "smime",       "-sign",    "-in",      in,           "-signer",
            pem(who),  "-inkey",      test::pkcs7Path(who + ".key"),        "-certfile",
            pem("inter"), "-md",      "sha256",   "-from",    "signer@example.org",
            "-subject", "From the peer", "-out",  roots.dir.file(out)};
        if (opaque)
            args.push_back("-nodetach");
        EXPECT_EQ(quietly(args), 0) << who;
        return roots.dir.file(out);
    }

    // `openssl smime -encrypt -aes256` of the file for the fixture; the output file's path.
    std::string encrypt(const std::string &in, const std::string &forWhom,
                        const std::string &out) {
        EXPECT_EQ(quietly({"openssl", "smime", "-encrypt", "-aes256", "-in", in, "-from",
                           "signer@example.org", "-subject", "From the peer", "-out",
                           roots.dir.file(out), pem(forWhom)}),
                  0);
        return roots.dir.file(out);
    }
};

} // namespace

// Each sample loaded from its file: what was found, who signed (the certificate openssl
// fingerprints) and for whom it was encrypted; SaveEml gives the content Python reads, SaveXml
// passes xmllint and loads back to the same MIME text.
TEST_F(EmailLoadSmimeInterop, LoadedSamplesReportLayersSignersAndRecipients) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    test::installWithKey("signer"); // the key the envelopes for signer open with
    const bool python = !test::findTool("python3").empty();
    const bool xmllint = !test::findTool("xmllint").empty();
    struct Case {
        const char *what;
        std::function<std::string()> make; // the sample's path
        bool isSigned, encrypted, valid, decrypted;
        const char *signer;    // the fixture that signed, or null
        const char *recipient; // the fixture it was encrypted for, or null
    };
    const Case cases[] = {
        {"detached signature", [&] { return sign(content, "signer", false, "d.eml"); }, true,
         false, true, true, "signer", nullptr},
        {"opaque signature", [&] { return sign(content, "signer", true, "o.eml"); }, true, false,
         true, true, "signer", nullptr},
        {"envelope", [&] { return encrypt(content, "signer", "e.eml"); }, false, true, true, true,
         nullptr, "signer"},
        {"signed, then enveloped",
         [&] { return encrypt(sign(content, "signer", true, "i.eml"), "signer", "se.eml"); },
         true, true, true, true, "signer", "signer"},
        {"enveloped, then signed",
         [&] { return sign(encrypt(content, "signer", "i.eml"), "signer", false, "es.eml"); },
         true, true, true, true, "signer", "signer"},
        {"signed by a second signer", [&] { return sign(content, "second", false, "2.eml"); },
         true, false, true, true, "second", nullptr},
        {"signature of an untrusted signer",
         [&] { return sign(content, "stranger", false, "u.eml"); }, true, false, false, true,
         "stranger", nullptr},
        {"signed text changed",
         [&] {
             const std::string path = sign(content, "signer", false, "t.eml");
             std::string text = test::readFileBytes(path);
             text[text.find("Hello from")] = 'J';
             test::writeFileBytes(path, text);
             return path;
         },
         true, false, false, true, nullptr, nullptr},
        {"envelope for a key we lack", [&] { return encrypt(content, "second", "n.eml"); }, false,
         true, true, false, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sample = c.make();
        Email email;
        ASSERT_TRUE(email.LoadEml(sample)) << email.get_LastErrorText().utf8();
        const std::string logged = email.get_LastErrorText().utf8();
        EXPECT_EQ(email.get_ReceivedSigned(), c.isSigned) << logged;
        EXPECT_EQ(email.get_ReceivedEncrypted(), c.encrypted) << logged;
        EXPECT_EQ(email.get_SignaturesValid(), c.valid) << logged;
        EXPECT_EQ(email.get_Decrypted(), c.decrypted) << logged;

        std::unique_ptr<Cert> signedBy = email.GetSignedByCert();
        if (c.signer) {
            ASSERT_TRUE(signedBy) << logged;
            EXPECT_EQ(thumbprintOf(signedBy.get()), opensslThumbprint(pem(c.signer)));
            EXPECT_EQ(email.get_SignedBy().utf8(), nameValues(signedBy->get_SubjectDN().utf8()));
        } else if (!c.isSigned) {
            EXPECT_EQ(signedBy, nullptr);
            EXPECT_EQ(email.get_SignedBy().utf8(), "");
        }
        std::unique_ptr<Cert> encryptedBy = email.GetEncryptedByCert();
        if (c.recipient) {
            ASSERT_TRUE(encryptedBy) << logged;
            EXPECT_EQ(thumbprintOf(encryptedBy.get()), opensslThumbprint(pem(c.recipient)));
            EXPECT_EQ(email.get_EncryptedBy().utf8(),
                      nameValues(encryptedBy->get_SubjectDN().utf8()));
        } else if (!c.encrypted) {
            EXPECT_EQ(encryptedBy, nullptr);
            EXPECT_EQ(email.get_EncryptedBy().utf8(), "");
        }
        if (!c.valid || !c.decrypted)
            continue;

        // The content with its layers removed, as Python reads the saved file and the e-mail
        // the saved XML form gives back (its field names lower case, its line ends LF).
        const std::string eml = roots.dir.file("saved.eml");
        ASSERT_TRUE(email.SaveEml(eml));
        const std::string xml = roots.dir.file("saved.xml");
        ASSERT_TRUE(email.SaveXml(xml));
        EXPECT_EQ(test::readFileBytes(xml).find('\r'), std::string::npos);
        if (xmllint) {
            EXPECT_EQ(test::runCommand({"xmllint", "--noout", xml}).exitCode, 0);
        }
        Email again;
        ASSERT_TRUE(again.LoadXml(xml)) << again.get_LastErrorText().utf8();
        const std::string xmlEml = roots.dir.file("saved-xml.eml");
        ASSERT_TRUE(again.SaveEml(xmlEml));
        for (const std::string &file : {eml, xmlEml}) {
            if (!python)
                break;
            const test::CommandResult read =
                test::runCommand({"python3", "-c", kPythonRead, file});
            EXPECT_EQ(read.exitCode, 0) << read.output;
            EXPECT_EQ(lf(read.output), "From the peer|Hello from the peer.\nSecond line.\n")
                << file;
        }
    }
    if (!python || !xmllint)
        GTEST_SKIP() << "the saved forms were not read; install the Debian packages python3 and "
                        "libxml2-utils";
}

// A Pfx import fills the user's personal store; the certificate found there keeps its link to
// the imported key through SetSigningCert, a Clone and the mail manager's copy, and each signs.
TEST_F(EmailLoadSmimeInterop, CertFromThePfxImportsStoreSigns) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    Vantrel::Pfx pfx;
    ASSERT_TRUE(pfx.ImportPfxFile(test::pkcs7Path("signer.pfx"), "secret", false, false, false,
                                  false))
        << pfx.get_LastErrorText().utf8();
    Email email;
    ASSERT_TRUE(email.SetFromMimeText("From: Signer <signer@example.org>\r\n"
                                      "To: Reader <reader@example.org>\r\n"
                                      "Subject: Signed for NAME\r\n"
                                      "Content-Type: text/plain; charset=us-ascii\r\n\r\n"
                                      "Dear NAME, the figures.\r\n"));
    ASSERT_TRUE(email.SetReplacePattern("NAME", "Reader"));
    {
        Vantrel::CreateCS cs;
        std::unique_ptr<Vantrel::CertStore> my = cs.OpenCurrentUserStore();
        ASSERT_TRUE(my) << cs.get_LastErrorText().utf8();
        std::unique_ptr<Cert> found = my->FindCertBySubjectCN("Signer");
        ASSERT_TRUE(found) << my->get_LastErrorText().utf8();
        ASSERT_TRUE(found->HasPrivateKey());
        ASSERT_TRUE(email.SetSigningCert(found.get())) << email.get_LastErrorText().utf8();
    } // the store and the found certificate are gone; the e-mail keeps its own copy
    std::unique_ptr<Cert> kept = email.GetSigningCert();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->HasPrivateKey());
    EXPECT_EQ(thumbprintOf(kept.get()), opensslThumbprint(pem("signer")));

    std::unique_ptr<Email> clone = email.Clone();
    ASSERT_TRUE(clone);
    LogNull none;
    std::unique_ptr<Email2> merged(NativeAccess::native(&email)->cloneWithReplacements(none));
    ASSERT_TRUE(merged);
    struct Case {
        const char *what;
        Email2 *email;
        const char *body;
    };
    const Case cases[] = {
        {"the e-mail", NativeAccess::native(&email)->getEmail2(), "Dear NAME, the figures.\r\n"},
        {"its clone", NativeAccess::native(clone.get())->getEmail2(),
         "Dear NAME, the figures.\r\n"},
        {"the mail manager's copy", merged.get(), "Dear Reader, the figures.\r\n"},
    };
    const std::string root = pem("root");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Logger log;
        std::unique_ptr<Email2> signedMail(c.email->createSignedEmail(true, &log));
        ASSERT_TRUE(signedMail) << test::logText(log);
        const std::string file = roots.dir.file("signed.eml");
        test::writeFileBytes(file, test::render(*signedMail, true));
        const std::string signerOut = roots.dir.file("signer-out.pem");
        const test::CommandResult verified =
            test::runCommand({"sh", "-c",
                              "exec openssl smime -verify -CAfile \"$1\" -in \"$2\" -signer "
                              "\"$3\" 2>/dev/null",
                              "sh", root, file, signerOut});
        ASSERT_EQ(verified.exitCode, 0) << test::readFileBytes(file);
        EXPECT_NE(verified.output.find(c.body), std::string::npos) << verified.output;
        EXPECT_EQ(opensslThumbprint(signerOut), opensslThumbprint(pem("signer")));
    }
}
