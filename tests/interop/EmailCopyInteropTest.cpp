// Copies and transforms of e-mails beside Python's email package and openssl enc: clones of
// MIME 2's corpus and Python's own test messages render as their sources do, replies and
// forwards read as such, and bodies under a password open with AES-128-CBC.
#include "foundation/log/Logger.h"
#include "foundation/text/ContentCoding.h"
#include "mime/email/Email2.h"
#include "tests/mime/email/EmailTestHelp.h"
#include "tests/support/EmailTrees.h"
#include "tests/support/LogText.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

// Python's reading of a message: the subject, the To addresses, the plain and the HTML body
// (get_body), and the defects of every part, each on a line of its own.
std::vector<std::string> pythonReads(const std::string &mime, const test::TempDir &dir) {
    // Each call overwrites the same file in the directory, so calls that share one must run one
    // after another, as the loop below does.
    const std::string file = dir.file("message.eml");
    test::writeFileBytes(file, mime);
    // The subject and both bodies travel as hex, so that a line break inside them cannot add a
    // line to the output. A missing body or an empty list prints "-", which cannot be mistaken for
    // hex; an empty body prints an empty line.
    static const char kScript[] =
        "import email, email.policy, email.utils, sys\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
        "def body(kind):\n"
        "    b = m.get_body((kind,))\n"
        "    return b.get_content().encode('utf-8').hex() if b else '-'\n"
        "print(str(m['subject']).encode('utf-8').hex())\n"
        "print(','.join(a for _, a in email.utils.getaddresses(m.get_all('to', []))) or '-')\n"
        "print(body('plain'))\n"
        "print(body('html'))\n"
        "print(','.join(type(d).__name__ for p in m.walk() for d in p.defects) or '-')\n";
    const test::CommandResult r = test::runCommand({"python3", "-c", kScript, file});
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // A script that stops early prints fewer lines. The empty result lets the caller's check of
    // the size end the test before it indexes anything.
    if (lines.size() != 5)
        return {};
    // Only these three lines are hex. The addresses and the defect names are plain text already.
    for (int i : {0, 2, 3})
        if (lines[i] != "-")
            lines[i] = test::fromHex(lines[i]);
    return lines;
}

// The values here are repeated in the expected quote of the reply and forward test, so change both
// together. The plain text, the HTML and the attachment give the encryption test several leaves,
// and the umlauts make the headers need encoding.
std::unique_ptr<Email2> letter() {
    std::unique_ptr<Email2> email(Email2::createDefault());
    email->setFrom("Jörg Müller <joerg@example.org>");
    email->addTo("Ann", "ann@example.org");
    email->addTo("Bob Brown", "bob@example.org");
    email->addCc("Cy", "cy@example.org");
    email->setHeaderField("Subject", "Grüße zum Quartal");
    email->setDate("Tue, 03 Jun 2008 17:04:05 -0700");
    test::setHtml(*email, "<p>Die Zahlen.</p>");
    const std::string plain = "Die Zahlen.\r\n";
    email->setPlainTextAlternative(plain.data(), static_cast<uint32_t>(plain.size()));
    StringBuffer type;
    email->addDataAttachment("zahlen.bin", "application/octet-stream", "\x01\x02\x03", 3, type);
    return email;
}

} // namespace

TEST(EmailCopyInterop, ClonesRenderAsTheirSources) {
    std::string reason;
    if (!test::haveEmailTestData(reason))
        GTEST_SKIP() << reason;
    std::string error;
    const std::vector<test::PyMessage> messages =
        test::readEmailTrees(test::corpusMessageFiles(), true, error);
    ASSERT_FALSE(messages.empty()) << error;
    size_t compared = 0;
    for (const test::PyMessage &message : messages) {
        SCOPED_TRACE(message.path);
        const std::string bytes = test::readFileBytes(message.path);
        std::unique_ptr<Email2> email(Email2::createFromMimeBytes(
            bytes.data(), static_cast<uint32_t>(bytes.size()), false, false, nullptr));
        ASSERT_TRUE(email);
        // Rendered before clone() runs, so the copy is held against the source as it was before
        // the call.
        const std::string source = test::render(*email);
        std::unique_ptr<Email2> copy(email->clone(nullptr));
        ASSERT_TRUE(copy);
        // A mismatch does not end the loop, so one run reports every clone that differs; a message
        // that fails to parse or clone ends the test at once.
        EXPECT_EQ(test::render(*copy), source);
        ++compared;
    }
    // Keeps the test from passing on a corpus that has shrunk to a handful of messages.
    EXPECT_GT(compared, 50u);
}

TEST(EmailCopyInterop, RepliesAndForwardsReadInPython) {
    VT_REQUIRE_TOOL("python3", "python3");
    test::TempDir dir;
    const std::string quote = "-----Original Message-----\r\n"
                              "From: \"Jörg Müller\" <joerg@example.org>\r\n"
                              "Sent: Tue, 03 Jun 2008 17:04:05 -0700\r\n"
                              "To: \"Ann\" <ann@example.org>, \"Bob Brown\" <bob@example.org>\r\n"
                              "CC: \"Cy\" <cy@example.org>\r\n"
                              "Subject: Grüße zum Quartal\r\n\r\n";
    // Each pass builds a fresh letter and transforms its clone, not the letter itself, so the
    // clone must carry everything that the quote is made from.
    for (bool reply : {true, false}) {
        SCOPED_TRACE(reply ? "reply" : "forward");
        std::unique_ptr<Email2> email = letter();
        std::unique_ptr<Email2> copy(email->clone(nullptr));
        ASSERT_TRUE(copy);
        if (reply)
            copy->makeReply();
        else
            copy->makeForward();
        const std::vector<std::string> read = pythonReads(test::render(*copy, true), dir);
        ASSERT_EQ(read.size(), 5u);
        EXPECT_EQ(read[0], std::string(reply ? "RE: " : "FW: ") + "Grüße zum Quartal");
        // A reply is addressed to the sender alone. A forward has no recipient yet, so the script
        // prints "-".
        EXPECT_EQ(read[1], reply ? "joerg@example.org" : "-");
        // Python gives text with LF line ends.
        std::string expected = quote + "Die Zahlen.\r\n";
        std::string lf;
        for (char c : expected)
            if (c != '\r')
                lf += c;
        EXPECT_EQ(read[2], lf);
        // The quoted header block is expected in the plain body only, not in the HTML.
        EXPECT_EQ(read[3].find("Original Message"), std::string::npos) << read[3];
        EXPECT_EQ(read[4], "-");
    }
}

TEST(EmailCopyInterop, BodiesUnderAPasswordOpenWithOpensslEnc) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    std::string reason;
    if (!test::haveEmailTestData(reason))
        GTEST_SKIP() << reason;
    const char *password = "Pässwort";
    std::unique_ptr<Email2> email = letter();
    // The bodies of the leaves, in document order, before they are encrypted.
    std::vector<std::string> bodies;
    std::vector<Email2 *> stack{email.get()};
    while (!stack.empty()) {
        Email2 *node = stack.back();
        stack.pop_back();
        if (node->getNumParts() == 0)
            bodies.push_back(test::str(node->getBodyDb()));
        // Pushed last to first, so that the first child is popped first: parts 0, 1, 2 go on as 2,
        // 1, 0 and come off as 0, 1, 2. The bodies are later matched with Python's parts by index,
        // so this order matters.
        for (int i = node->getNumParts() - 1; i >= 0; --i)
            stack.push_back(node->getPart(i));
    }
    // Encrypts the message in place, which is why the bodies had to be gathered first.
    ASSERT_TRUE(email->aesEncryptBodies(password));
    test::TempDir dir;
    const std::string file = dir.file("sealed.eml");
    test::writeFileBytes(file, test::render(*email, true));
    std::string error;
    const std::vector<test::PyMessage> read = test::readEmailTrees({file}, false, error);
    ASSERT_EQ(read.size(), 1u) << error;
    // EasyCrypt's key: MD5 of the password (the first 16 bytes of its key); its IV: zero.
    const std::string keyFile = dir.file("password");
    // Hashing a file gives openssl exactly the password's bytes, with no line end added.
    test::writeFileBytes(keyFile, password);
    // With -r the digest comes first on the line, before the file name. Its 32 hex digits are the
    // 16 bytes of an AES-128 key, in the form that -K takes.
    const test::CommandResult md5 = test::runCommand({"openssl", "dgst", "-md5", "-r", keyFile});
    const std::string key = md5.output.substr(0, 32);
    std::vector<std::string> opened;
    for (const test::PyPart &part : read[0].parts) {
        // Parts without a payload are skipped, just as nodes with children were left out of the
        // bodies above.
        if (!part.payload)
            continue;
        // The part carries the base64 text of the encrypted bytes.
        DataBuffer cipher;
        ASSERT_TRUE(ContentCoding::decodeBase64ToDb(
            part.payload->data(), static_cast<uint32_t>(part.payload->size()), cipher));
        const std::string in = dir.file("cipher.bin");
        test::writeFileBytes(in, test::str(cipher));
        // The IV is 32 hex digits, one AES block of 16 bytes. openssl strips one layer of padding
        // itself, so what it prints still ends in the inner pad.
        const test::CommandResult plain =
            test::runCommand({"openssl", "enc", "-d", "-aes-128-cbc", "-K", key, "-iv",
                              std::string(32, '0'), "-in", in});
        EXPECT_EQ(plain.exitCode, 0);
        opened.push_back(plain.output);
    }
    // A part lost or added would shift every later pair, so the counts must agree before the loop
    // indexes both lists.
    ASSERT_EQ(opened.size(), bodies.size());
    for (size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(i);
        // The inner pad stays: 1 to 16 bytes, each holding the pad's length.
        const size_t pad = 16 - bodies[i].size() % 16;
        // A body of 13 bytes is followed by three bytes of value 3. One of 16 bytes has remainder
        // 0 and so gets a whole block of 16 bytes of value 16.
        EXPECT_EQ(opened[i], bodies[i] + std::string(pad, static_cast<char>(pad)));
    }
}
