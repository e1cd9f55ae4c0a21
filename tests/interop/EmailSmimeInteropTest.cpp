// Received S/MIME mail made by other programs (`openssl smime`, `openssl cms`, gpgsm and
// python3-cryptography), read into e-mails with the layers removed, with the PKCS#7 test root
// trusted in temporary stores; and signed mail left wrapped, written again and checked by
// `openssl smime -verify`.
#include "crypto/certs/Certificate.h"
#include "crypto/certs/VT_Crypt.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "mime/email/Email2.h"
#include "platform/certs/CertStore.h"
#include "platform/certs/CertTrust.h"
#include "tests/support/LogText.h"
#include "tests/support/Pkcs7Fixtures.h"
#include "tests/support/SmimeMessages.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vantrel;
using test::logText;

namespace {

// The MIME part that the producers sign or encrypt, headers included, with CRLF line ends
// throughout. A signature covers these bytes exactly, so changing one character here changes what
// each producer signs. The text after the blank line has to stay equal to kBody.
const std::string kContent = "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                             "Content-Transfer-Encoding: 7bit\r\n"
                             "\r\n"
                             "Hello from the peer.\r\n"
                             "Second line.\r\n";
const std::string kBody = "Hello from the peer.\r\nSecond line.\r\n";

std::string fixture(const std::string &name) {
    return test::pkcs7Path(name);
}

// A program run with its error texts left out; its exit status.
int quietly(std::vector<std::string> args) {
    // The program name is pasted into the script text, so it must be a plain word. The arguments
    // travel as "$@" and need no quoting, and the last "sh" only fills $0. For example {"mkdir",
    // "-m", "700", home} runs exec mkdir "$@" with -m, 700 and home. Because of exec, the status
    // returned is the program's own.
    const std::string program = args.front();
    args.erase(args.begin());
    args.insert(args.begin(), {"sh", "-c", "exec " + program + " \"$@\" 2>/dev/null", "sh"});
    return test::runCommand(args).exitCode;
}

// The result is built from pointer and size, so a zero byte inside the body would show up in a
// comparison instead of cutting the text short.
std::string plainBody(Email2 &email) {
    StringBuffer out;
    email.getPlainTextBody(&email, out);
    return std::string(out.getString(), static_cast<size_t>(out.getSize()));
}

// The text is handed over as a C string, so it would end at its first zero byte; raw DER therefore
// has to be in base64 before it gets here. With unwrap false the signed layer is left on. The
// caller owns the mail, and keeps the log to read what was reported.
std::unique_ptr<Email2> readMail(const std::string &text, Logger &log, bool unwrap = true) {
    return std::unique_ptr<Email2>(
        Email2::createFromMimeText(StringBuffer(text.c_str()), unwrap, false, &log));
}

// googletest builds a new object of this type for each test, so the temporary directory, the
// stores and the gpgsm home are not carried from one test to the next. Within a test the helpers
// write to fixed file names and overwrite them, which is why they return the bytes and not the
// path.
struct EmailSmimeInterop : ::testing::Test {
    test::CryptoRoots roots;
    std::unique_ptr<Certificate> signer;
    // The path of the file that holds kContent, not the text itself.
    std::string content;

    void SetUp() override {
        test::trustPkcs7Root(roots);
        // The intermediate's revocation list goes into the machine's "CA" store next to the
        // trusted root, so that chains through the intermediate can be checked for revocation. The
        // chain engine is reset only after both are in place, so that chains are judged by the new
        // store contents. If the assertion fails, googletest does not run the test body.
        const std::string der = test::readFileBytes(fixture("inter.crl"));
        platform::CertStorePtr ca =
            platform::CertStore::openSystem(platform::StoreLocation::LocalMachine, "CA", false);
        ASSERT_EQ(ca->addCrl(reinterpret_cast<const uint8_t *>(der.data()), der.size()), 0u);
        platform::resetChainEngine();
        // Mail encrypted to signer.pem can be opened only with this private key, so it is
        // installed before a message is read, and the certificate is held until the test ends.
        signer = test::installWithKey("signer");
        content = roots.dir.file("content.txt");
        test::writeFileBytes(content, kContent);
    }

    // `openssl smime -sign` of the content by the fixture, the intermediate carried.
    std::string opensslSigned(const std::string &who, bool opaque = false,
                              const std::string &from = "signer@example.org",
                              const std::string &input = "") {
        const std::string out = roots.dir.file("signed.eml");
        // The From and Subject go on the outer message, where the tests look for them. An empty
        // input means the shared content file; otherwise input is the path of a file to sign, not
        // its text.
        std::vector<std::string> args{"openssl",
                                      "smime",
                                      "-sign",
                                      "-in",
                                      input.empty() ? content : input,
                                      "-signer",
                                      fixture(who + ".pem"),
                                      "-inkey",
                                      fixture(who + ".key"),
                                      "-certfile",
                                      fixture("inter.pem"),
                                      "-md",
                                      "sha256",
                                      "-from",
                                      from,
                                      "-subject",
                                      "From the peer",
                                      "-out",
                                      out};
        // By default openssl writes multipart/signed with the text in the clear; -nodetach puts
        // the text inside the PKCS#7 data instead.
        if (opaque)
            args.push_back("-nodetach");
        // An EXPECT and not an ASSERT, since ASSERT returns without a value and this function has
        // to return a string.
        EXPECT_EQ(quietly(args), 0) << who;
        return test::readFileBytes(out);
    }

    std::string opensslEncrypted(const std::string &input) {
        // Here input is the message text, unlike in opensslSigned, which takes a path; it is
        // written to a file of its own first. A whole signed mail can be passed in, and then its
        // own headers become part of what is encrypted.
        const std::string in = roots.dir.file("to-encrypt.eml");
        const std::string out = roots.dir.file("encrypted.eml");
        test::writeFileBytes(in, input);
        EXPECT_EQ(quietly({"openssl", "smime", "-encrypt", "-aes256", "-in", in, "-from",
                           "signer@example.org", "-subject", "From the peer", "-out", out,
                           fixture("signer.pem")}),
                  0);
        return test::readFileBytes(out);
    }

    // gpgsm in a home of its own: the signer's key imported, the root trusted.
    bool gpgsmHome(std::string &home) {
        // Set before the early return, so that a later call also gets the path when the home is
        // already there.
        home = roots.dir.file("gnupg");
        if (gpgsmReady)
            return true;
        // GnuPG expects a home that only its owner can enter. If the set-up breaks off further
        // down, the directory stays, so the next call in the same test fails here and the rest is
        // not tried again.
        if (quietly({"mkdir", "-m", "700", home}) != 0)
            return false;
        // Without this gpgsm would look for revocation lists by itself. The agent's option below
        // lets the passphrase come from gpgsm, where a prompt would otherwise wait for a person.
        test::writeFileBytes(home + "/gpgsm.conf", "disable-crl-checks\n");
        test::writeFileBytes(home + "/gpg-agent.conf", "allow-loopback-pinentry\n");
        const std::string p12 = roots.dir.file("signer-3des.p12");
        // gpgsm reads the older PKCS #12 ciphers only.
        if (quietly({"openssl", "pkcs12", "-export", "-legacy", "-certpbe", "PBE-SHA1-3DES",
                     "-keypbe", "PBE-SHA1-3DES", "-macalg", "sha1", "-in", fixture("signer.pem"),
                     "-inkey", fixture("signer.key"), "-passout", "pass:secret", "-out", p12}) != 0)
            return false;
        const std::vector<std::string> gpgsm{"gpgsm", "--homedir", home, "--batch"};
        // Like quietly, but with text for standard input, and with gpgsm and its fixed options put
        // in front. The second insert goes before the first, giving sh -c script sh gpgsm
        // --homedir home --batch and then the arguments.
        auto run = [&](std::vector<std::string> args, const std::string &input = "") {
            args.insert(args.begin(), gpgsm.begin(), gpgsm.end());
            args.insert(args.begin(), {"sh", "-c", "exec \"$@\" 2>/dev/null", "sh"});
            return test::runCommand(args, input).exitCode;
        };
        // The certificates go in before the key. The line "secret" on descriptor 0 is the password
        // that the PKCS #12 file was exported with, and gpgsmMade gives the same word when the key
        // is used.
        if (run({"--import", fixture("root.pem"), fixture("inter.pem")}) != 0 ||
            run({"--pinentry-mode", "loopback", "--passphrase-fd", "0", "--import", p12},
                "secret\n") != 0)
            return false;
        const test::CommandResult fpr = test::runCommand(
            {"gpgsm", "--homedir", home, "--with-colons", "--list-keys", "Vantrel PKCS7 Root"});
        // The newline in the search text makes sure that "fpr:" is found only at the start of a
        // record.
        const size_t at = fpr.output.find("\nfpr:");
        if (at == std::string::npos)
            return false;
        // Reads the last field of the record. The inner find gives the line's end, and the 2 steps
        // back over a closing colon: for a line ending in ":AB12:" the backward search stops at
        // the colon before A, start is the A, and the next colon ends the value, giving AB12.
        const size_t start = fpr.output.rfind(':', fpr.output.find('\n', at + 1) - 2) + 1;
        const std::string fingerprint =
            fpr.output.substr(start, fpr.output.find(':', start) - start);
        // gpg-agent takes its trusted roots from this list, and the S marks the entry as an S/MIME
        // root. Otherwise gpgsm would not accept the chain in batch mode.
        test::writeFileBytes(home + "/trustlist.txt", fingerprint + " S\n");
        // Set only once everything has worked, so a set-up that failed halfway is never taken for
        // a usable home.
        gpgsmReady = true;
        return true;
    }
    bool gpgsmReady = false;

    // What gpgsm writes to the file of that name when it runs the command on the content
    // (the key's passphrase given); empty when gpgsm is missing or fails.
    std::string gpgsmMade(const std::string &name, const std::vector<std::string> &command) {
        std::string home;
        if (test::findTool("gpgsm").empty() || !gpgsmHome(home))
            return {};
        const std::string out = roots.dir.file(name);
        // The script takes the home and the output path as its first two arguments and shifts them
        // away, which leaves the gpgsm command in "$@". Standard input carries the passphrase, so
        // the content cannot come that way and is added as the last argument, a file name.
        std::vector<std::string> args{"sh",
                                      "-c",
                                      "h=$1; o=$2; shift 2; echo secret | exec gpgsm --homedir "
                                      "\"$h\" --batch --pinentry-mode loopback --passphrase-fd 0 "
                                      "-o \"$o\" \"$@\" 2>/dev/null",
                                      "sh",
                                      home,
                                      out};
        args.insert(args.end(), command.begin(), command.end());
        args.push_back(content);
        // The exit status is not looked at; callers judge the run by whether the output read below
        // is empty.
        test::runCommand(args);
        // gpgsm starts an agent that keeps running on this home. It is stopped before the
        // temporary directory goes away, and the next gpgsm run starts another.
        quietly({"gpgconf", "--homedir", home, "--kill", "gpg-agent"});
        return test::readFileBytes(out);
    }
};

// Python with python3-cryptography: signs or envelopes the content file with the fixtures and
// writes the S/MIME text (detached, or the DER of opaque signed-data or of an envelope).
const char kPythonSmime[] = R"(
import sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.serialization import pkcs7
kind, folder, src, dst = sys.argv[1:5]
cert = x509.load_pem_x509_certificate(open(folder + '/signer.pem', 'rb').read())
key = serialization.load_pem_private_key(open(folder + '/signer.key', 'rb').read(), None)
inter = x509.load_pem_x509_certificate(open(folder + '/inter.pem', 'rb').read())
data = open(src, 'rb').read()
sign = pkcs7.PKCS7SignatureBuilder().set_data(data).add_signer(cert, key, hashes.SHA256()) \
    .add_certificate(inter)
if kind == 'detached':
    out = sign.sign(serialization.Encoding.SMIME, [pkcs7.PKCS7Options.DetachedSignature])
elif kind == 'opaque':
    out = sign.sign(serialization.Encoding.DER, [pkcs7.PKCS7Options.Binary])
else:
    out = pkcs7.PKCS7EnvelopeBuilder().set_data(data).add_recipient(cert) \
        .encrypt(serialization.Encoding.SMIME, [])
open(dst, 'wb').write(out)
)";

} // namespace

TEST_F(EmailSmimeInterop, PeersMessagesUnwrapToTheOriginal) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    // For producers that write no From or Subject. There is no blank line at the end, because the
    // MIME headers of the message follow directly.
    const std::string header = "From: signer@example.org\r\nSubject: From the peer\r\n";
    const std::string openssDetached = opensslSigned("signer");
    const std::string opensslOpaque = opensslSigned("signer", true);
    // One producer and what reading its mail should give: the number of signer and recipient
    // certificates, and log lines that must appear in the order listed.
    struct Case {
        const char *what;
        std::function<std::string()> make; // an empty text: the producer is missing
        int numSigned;
        int numEncrypted;
        std::vector<std::string> logged;
        const char *package = nullptr; // what brings the producer, when not openssl
    };
    const std::vector<Case> cases = {
        {"openssl smime -sign",
         [&] { return openssDetached; },
         1,
         0,
         {"A digitally signed email was received", "All signatures are valid"}},
        {"openssl smime -sign -nodetach",
         [&] { return opensslOpaque; },
         1,
         0,
         {"A digitally signed email was received", "All signatures are valid"}},
        {"openssl smime -encrypt -aes256",
         [&] { return opensslEncrypted(kContent); },
         0,
         1,
         {"An encrypted email was received", "All data successfully decrypted"}},
        {"openssl smime -sign, then -encrypt",
         [&] { return opensslEncrypted(opensslSigned("signer", true)); },
         1,
         1,
         {"A signed and encrypted email was received", "All signatures are valid",
          "All data successfully decrypted"}},
        {"openssl smime -sign over an -encrypt",
         [&] {
             // The encrypted mail goes to a file because opensslSigned signs a file. The signature
             // is the outer layer here and the inner one in the row before, yet both rows expect
             // the same log lines in the same order.
             const std::string inner = roots.dir.file("inner.eml");
             test::writeFileBytes(inner, opensslEncrypted(kContent));
             return opensslSigned("signer", false, "signer@example.org", inner);
         },
         1,
         1,
         {"A signed and encrypted email was received", "All signatures are valid",
          "All data successfully decrypted"}},
        {"gpgsm --detach-sign",
         [&]() -> std::string {
             // gpgsm returns a bare signature, so the multipart is put together by hand. kContent
             // must go in unchanged, as it is what the content file held when it was signed. The
             // CRLF just before "--g" belongs to the boundary and not to the signed part, hence
             // the extra one after kContent's own.
             const std::string sig =
                 gpgsmMade("gpgsm.sig", {"-u", "signer@example.org", "--detach-sign"});
             if (sig.empty())
                 return {};
             DataBuffer der;
             der.append(sig);
             return header +
                    "MIME-Version: 1.0\r\nContent-Type: multipart/signed; "
                    "protocol=\"application/pkcs7-signature\"; micalg=sha-256; boundary=g\r\n\r\n"
                    "--g\r\n" +
                    kContent +
                    "\r\n--g\r\nContent-Type: application/pkcs7-signature\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n" +
                    test::base64Lines(der) + "\r\n--g--\r\n";
         },
         1,
         0,
         {"A digitally signed email was received", "All signatures are valid"},
         "gpgsm"},
        {"gpgsm --encrypt",
         [&]() -> std::string {
             const std::string enc =
                 gpgsmMade("gpgsm.enc", {"-r", "signer@example.org", "--encrypt"});
             if (enc.empty())
                 return {};
             DataBuffer der;
             der.append(enc);
             return test::pkcs7Mime("enveloped-data", der, header);
         },
         0,
         1,
         {"An encrypted email was received", "All data successfully decrypted"},
         "gpgsm"},
    };
    std::vector<Case> all = cases;
    for (const char *kind : {"detached", "opaque", "envelope"}) {
        // The function runs only in the loop further down, when the loop variable is gone, so kind
        // is captured by value. It points to a string literal, which stays valid.
        all.push_back(
            {kind,
             [&, kind]() -> std::string {
                 // Tries the import first, so that a machine without the module gives an empty
                 // text and the row counts as missing.
                 if (test::runCommand({"python3", "-c", "import cryptography"}).exitCode != 0)
                     return {};
                 const std::string out = roots.dir.file(std::string("python-") + kind);
                 test::writeFileBytes(roots.dir.file("smime.py"), kPythonSmime);
                 if (test::runCommand({"python3", roots.dir.file("smime.py"), kind,
                                       test::pkcs7Path(""), content, out})
                         .exitCode != 0)
                     return {};
                 const std::string made = test::readFileBytes(out);
                 // The detached and envelope kinds come as S/MIME text with MIME headers of their
                 // own and need only the mail headers in front. The opaque kind is DER and has to
                 // be wrapped.
                 if (std::string(kind) != "opaque")
                     return header + made;
                 DataBuffer der;
                 der.append(made);
                 return test::pkcs7Mime("signed-data", der, header);
             },
             std::string(kind) == "envelope" ? 0 : 1,
             std::string(kind) == "envelope" ? 1 : 0,
             {std::string(kind) == "envelope" ? "All data successfully decrypted"
                                              : "All signatures are valid"},
             "python3-cryptography"});
    }
    std::string missing;
    for (const Case &c : all) {
        SCOPED_TRACE(c.what);
        const std::string text = c.make();
        // openssl was required at the start, so an empty text from it is a failure. Other
        // producers are optional, and their package is noted once however many rows use it: two
        // gpgsm rows and three Python rows give "gpgsm, python3-cryptography".
        if (text.empty()) {
            if (!c.package)
                ADD_FAILURE() << "openssl made nothing";
            else if (missing.find(c.package) == std::string::npos)
                missing += std::string(missing.empty() ? "" : ", ") + c.package;
            continue;
        }
        // A new log for each message, so that lines from an earlier one cannot satisfy the checks.
        Logger log;
        auto email = readMail(text, log);
        ASSERT_TRUE(email);
        const std::string logged = logText(log);
        // Both flags are expected to be true in every row, so a mail that is only encrypted still
        // reports valid signatures, and one that is only signed still reports being decrypted.
        EXPECT_TRUE(email->getSignaturesValid()) << logged;
        EXPECT_TRUE(email->getDecrypted()) << logged;
        EXPECT_EQ(email->getSignerCerts().getSize(), c.numSigned);
        EXPECT_EQ(email->getEncryptCerts().getSize(), c.numEncrypted);
        EXPECT_EQ(email->isReceivedSigned(), c.numSigned > 0);
        EXPECT_EQ(email->isReceivedEncrypted(), c.numEncrypted > 0);
        EXPECT_EQ(plainBody(*email), kBody) << text.substr(0, 400);
        StringBuffer subject;
        email->getSubject(subject);
        EXPECT_STREQ(subject.getString(), "From the peer");
        EXPECT_TRUE(test::appearsInOrder(logged, c.logged)) << logged;
        if (c.numSigned) {
            EXPECT_NE(logged.find("num_parts_signed: " + std::to_string(c.numSigned)),
                      std::string::npos);
        }
        EXPECT_EQ(logged.find("does not carry the From address"), std::string::npos) << logged;
    }
    // Comes last, so the producers that are present have been checked by now. A failure recorded
    // earlier still fails the test, as googletest puts it above a skip.
    if (!missing.empty())
        GTEST_SKIP() << "some producers did not run; install the Debian packages " << missing;
}

TEST_F(EmailSmimeInterop, TrustTableOfReceivedMail) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    struct Case {
        const char *signer;
        const char *from;
        bool valid;
        const char *logged;
    };
    // Trust and intactness are separate here: each signature matches its text, so the layer comes
    // off in every row, even where the signer is refused. An address that differs from the From
    // header is only logged and leaves the signature valid, as the "elsewhere" row shows. The
    // "clientauth" row sends from its own address, so that it tests the certificate's purpose.
    const Case cases[] = {
        {"signer", "signer@example.org", true, "All signatures are valid"},
        {"selfsigned", "signer@example.org", false, "chainStatus"},
        {"stranger", "signer@example.org", false, "chainStatus"},
        {"expired", "signer@example.org", false, "chainStatus"},
        {"revoked", "signer@example.org", false, "chainStatus"},
        {"clientauth", "clientauth@example.org", false,
         "The signer's certificate is not for e-mail protection"},
        {"elsewhere", "signer@example.org", true,
         "The signer's certificate does not carry the From address"},
    };
    for (const Case &c : cases) {
        for (bool opaque : {false, true}) {
            SCOPED_TRACE(std::string(c.signer) + (opaque ? " opaque" : " detached"));
            Logger log;
            auto email = readMail(opensslSigned(c.signer, opaque, c.from), log);
            ASSERT_TRUE(email);
            EXPECT_EQ(email->getSignaturesValid(), c.valid) << logText(log);
            EXPECT_FALSE(email->isMultipartSigned()) << "an intact signature comes off";
            EXPECT_EQ(plainBody(*email), kBody);
            EXPECT_NE(logText(log).find(c.logged), std::string::npos) << logText(log);
            // The signer's certificate is reported even when it is not trusted.
            EXPECT_EQ(email->getSignerCerts().getSize(), 1);
        }
    }
    // A byte of the signed text changed: the layer stays.
    std::string flipped = opensslSigned("signer");
    // Works on the detached form, where the text stands in the clear and can be searched; in the
    // opaque form it would be inside base64. One letter replaces another, so the lengths and the
    // MIME structure stay the same.
    flipped[flipped.find("Hello from")] = 'J';
    Logger log;
    auto email = readMail(flipped, log);
    ASSERT_TRUE(email);
    EXPECT_FALSE(email->getSignaturesValid());
    EXPECT_TRUE(email->isMultipartSigned());
    EXPECT_NE(logText(log).find("Failed to verify detached digital signature"), std::string::npos)
        << logText(log);
    EXPECT_NE(logText(log).find("Not all signatures were valid"), std::string::npos);
}

TEST_F(EmailSmimeInterop, SignedMailLeftWrappedVerifiesWithOpenssl) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    // Read without unwrapping, then written again as GetMime (8bit re-encoded) and as the SMTP
    // sender writes it: the signed part goes out as it came.
    Logger log;
    auto email = readMail(opensslSigned("signer"), log, false);
    ASSERT_TRUE(email);
    ASSERT_TRUE(email->isMultipartSigned());
    // Both rounds write the same mail object, so the first writing must not disturb the signed
    // part for the second.
    for (bool reencode : {false, true}) {
        SCOPED_TRACE(reencode ? "8bit re-encoded" : "as for SMTP");
        StringBuffer mime;
        email->getMime(email.get(), mime, reencode ? nullptr : "VTX-", nullptr, 0, reencode);
        const std::string path = roots.dir.file("again.eml");
        test::writeFileBytes(path, std::string(mime.getString(), mime.getSize()));
        // Only the root is given to openssl; the intermediate has to come from the message itself.
        // The file written by -verify holds the signed part, so comparing it with kContent covers
        // its headers and line ends as well as the body.
        EXPECT_EQ(quietly({"openssl", "smime", "-verify", "-in", path, "-CAfile",
                           fixture("root.pem"), "-out", roots.dir.file("verified.txt")}),
                  0)
            << mime.getString();
        EXPECT_EQ(test::readFileBytes(roots.dir.file("verified.txt")), kContent);
    }
}

TEST_F(EmailSmimeInterop, EveryOneOfTwoSignersMustHold) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    // verified is the call's return value, which needs every signer to be trusted and the data
    // unchanged. intact is its separate answer on whether the signatures match the data, whoever
    // made them.
    struct Case {
        const char *first;
        const char *second;
        bool tamper;
        bool verified;
        bool intact;
    };
    // The untrusted signer stands first in one row and second in another, so that checking only
    // one of the two would be noticed. The last row changes the data as well, and there intact
    // must be false too, which tells it apart from mere lack of trust.
    const Case cases[] = {
        {"signer", "second", false, true, true},
        {"stranger", "signer", false, false, true},
        {"signer", "stranger", false, false, true},
        {"stranger", "signer", true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.first) + "+" + c.second + (c.tamper ? " tampered" : ""));
        const std::string sig = roots.dir.file("two.der");
        // With -binary openssl signs the file's bytes without converting line ends, so they match
        // kContent below. As -nodetach is not given, the DER holds the signatures without the
        // text. Each -inkey belongs to the -signer before it.
        ASSERT_EQ(quietly({"openssl",
                           "cms",
                           "-sign",
                           "-binary",
                           "-nosmimecap",
                           "-md",
                           "sha256",
                           "-in",
                           content,
                           "-signer",
                           fixture(std::string(c.first) + ".pem"),
                           "-inkey",
                           fixture(std::string(c.first) + ".key"),
                           "-signer",
                           fixture(std::string(c.second) + ".pem"),
                           "-inkey",
                           fixture(std::string(c.second) + ".key"),
                           "-certfile",
                           fixture("inter.pem"),
                           "-outform",
                           "DER",
                           "-out",
                           sig}),
                  0);
        DataBuffer signature;
        signature.append(test::readFileBytes(sig));
        std::string data = kContent;
        if (c.tamper)
            data[data.find("Hello")] = 'J';
        Logger log;
        VT_Crypt crypt;
        // Starts as the opposite of the expected value, so the check passes only if the call
        // really sets it.
        bool intact = !c.intact;
        Certificate *who = nullptr;
        EXPECT_EQ(crypt.verifyDetachedSignature(
                      signature, reinterpret_cast<const unsigned char *>(data.data()),
                      static_cast<uint32_t>(data.size()), nullptr, &who, &log, &intact),
                  c.verified)
            << logText(log);
        // The certificate handed back belongs to the test. If none was set the pointer is still
        // null, and deleting that does nothing.
        delete who;
        EXPECT_EQ(intact, c.intact) << logText(log);
    }
}
