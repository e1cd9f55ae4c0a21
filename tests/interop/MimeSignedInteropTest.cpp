// An S/MIME multipart/signed message made by `openssl smime -sign`, read and written again by
// our parser and writer, checked by `openssl smime -verify`.
#include "foundation/log/Logger.h"
#include "mime/message/MimeMessage2.h"
#include "tests/support/TestSupport.h"

#include "tests/support/BufferHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vantrel::DataBuffer;
using vantrel::MimeMessage2;

using vantrel::test::bytesOf;

namespace {

std::string written(const MimeMessage2 &root) {
    DataBuffer text;
    root.getMimeDb(text);
    return bytesOf(text);
}

// openssl with its progress and error texts (on stderr) left out; the exit status.
int openssl(std::vector<std::string> args) {
    args.insert(args.begin(), {"sh", "-c", "exec openssl \"$@\" 2>/dev/null", "sh"});
    return vantrel::test::runCommand(args).exitCode;
}

bool verifies(const vantrel::test::TempDir &dir, const std::string &message) {
    const std::string path = dir.file("check.eml");
    vantrel::test::writeFileBytes(path, message);
    return openssl({"smime", "-verify", "-noverify", "-in", path, "-out",
                    dir.file("content.out")}) == 0;
}

} // namespace

TEST(MimeSignedInterop, OpensslVerifiesWhatWeWriteAgain) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    vantrel::test::TempDir dir;
    const std::string key = dir.file("key.pem");
    const std::string cert = dir.file("cert.pem");
    ASSERT_EQ(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                       cert, "-subj", "/CN=vantrel test", "-days", "2"}),
              0);
    // The signed entity has header lines our header writer would write differently (folding,
    // blanks, letter case), so only its exact text keeps the signature valid.
    const std::string content = "Content-Type: text/plain;\r\n"
                                "    charset=\"utf-8\"\r\n"
                                "X-Spacing:    several   blanks   \r\n"
                                "content-transfer-encoding: 7bit\r\n"
                                "\r\n"
                                "Signed text, the first line.\r\n"
                                "The second line.\r\n";
    const std::string contentPath = dir.file("content.txt");
    vantrel::test::writeFileBytes(contentPath, content);
    const std::string signedPath = dir.file("signed.eml");
    ASSERT_EQ(openssl({"smime", "-sign", "-in", contentPath, "-signer", cert, "-inkey", key, "-md",
                       "sha256", "-out", signedPath}),
              0);
    const std::string original = vantrel::test::readFileBytes(signedPath);
    ASSERT_TRUE(verifies(dir, original));

    MimeMessage2 root;
    vantrel::Logger log;
    root.loadMime(original.data(), static_cast<uint32_t>(original.size()), true, &log);
    ASSERT_TRUE(root.isMultipartSigned());
    ASSERT_EQ(root.getNumParts(), 2);
    ASSERT_TRUE(root.getPart(1)->isSignaturePart());
    const std::string raw = root.getPart(0)->getRawText().getString();
    EXPECT_EQ(raw, content);

    const std::string again = written(root);
    EXPECT_NE(again.find("\r\n" + raw + "\r\n"), std::string::npos);
    EXPECT_TRUE(verifies(dir, again));

    struct Case {
        const char *what;
        std::string message;
    };
    std::string changed = again;
    changed[changed.find("the first line")] = 'T';
    // The same tree with the signed part written from its fields and body.
    MimeMessage2 rebuilt;
    rebuilt.loadMime(again.data(), static_cast<uint32_t>(again.size()), true, &log);
    rebuilt.getPart(0)->setRawText("");
    const Case broken[] = {
        {"one byte of the signed part changed", changed},
        {"the signed part written from its header and body", written(rebuilt)},
    };
    for (const Case &c : broken)
        EXPECT_FALSE(verifies(dir, c.message)) << c.what;
}
