// The detached-signature check of a part tree on S/MIME messages signed by `openssl smime`,
// with the signer's root trusted in temporary stores.
#include "foundation/log/Logger.h"
#include "mime/message/MimeMessage2.h"
#include "tests/support/LogText.h"
#include "tests/support/Pkcs7Fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel;

namespace {

// The extension is passed with its dot, so one name serves for both the certificate and the key.
std::string fixture(const char *name, const char *ext) {
    return test::pkcs7Path(std::string(name) + ext);
}

// `openssl smime -sign` of `content` by the named fixture, with the intermediate carried.
std::string signedBy(const test::TempDir &dir, const char *signer, const std::string &content) {
    // Each call writes over the same two files; the message is returned as a string, so earlier
    // results stay valid.
    const std::string in = dir.file("content.txt");
    const std::string out = dir.file("signed.eml");
    test::writeFileBytes(in, content);
    const test::CommandResult r =
        test::runCommand({"openssl", "smime", "-sign", "-md", "sha256", "-in", in, "-signer",
                          fixture(signer, ".pem"), "-inkey", fixture(signer, ".key"), "-certfile",
                          fixture("inter", ".pem"), "-out", out});
    EXPECT_EQ(r.exitCode, 0) << signer;
    return test::readFileBytes(out);
}

} // namespace

// Each message is loaded into a part tree and checked from its root. Both the verdict and a piece
// of the log must match, so a refusal for the wrong reason also fails the test.
TEST(MimeDetachedSignatureInterop, TrustedIntactSignaturesOnly) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    test::CryptoRoots roots;
    test::trustPkcs7Root(roots);
    const std::string content = "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                                "\r\n"
                                "Signed text.\r\n";
    const std::string good = signedBy(roots.dir, "signer", content);
    std::string tampered = good;
    // Changes "Signed text" to "signed text", one byte of the same length. The signature is
    // detached, so the text can be found in clear.
    tampered[tampered.find("Signed text")] = 's';
    const std::string stranger = signedBy(roots.dir, "stranger", content);
    // A signed message inside a mixed one, beside an ordinary part.
    const std::string nested = "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
                               "--outer\r\n" +
                               good +
                               "\r\n--outer\r\n"
                               "Content-Type: text/plain\r\n\r\nplain\r\n"
                               "--outer--\r\n";
    struct Case {
        const char *what;
        std::string message;
        bool verified;
        // Text that must occur in the log of the check. Successful cases look for a certificate
        // field, the subject in one and the issuer in the other; an unsigned message has a text
        // different from that of a failed signature.
        const char *logged;
    };
    const Case cases[] = {
        {"signed by a trusted signer", good, true, "signature_cert_subject"},
        {"a signed byte changed", tampered, false, "Failed to verify detached signature"},
        {"a signer of an unknown root", stranger, false, "Failed to verify detached signature"},
        {"signed inside a mixed message", nested, true, "signature_cert_issuer"},
        {"not signed", content, false, "Cannot verify detached signature, message not signed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MimeMessage2 root;
        Logger log;
        root.loadMime(c.message.data(), static_cast<uint32_t>(c.message.size()), true, &log);
        // A second logger keeps the lines written while loading out of the search, so the expected
        // text must come from the check itself.
        Logger check;
        // For the nested case the call is made on the multipart/mixed root, so true means that the
        // signed part below it was reached and that the ordinary part beside it did not spoil the
        // result.
        EXPECT_EQ(root.verifyDetachedSignatures(&check), c.verified) << test::logText(check);
        EXPECT_NE(test::logText(check).find(c.logged), std::string::npos) << test::logText(check);
    }
}
