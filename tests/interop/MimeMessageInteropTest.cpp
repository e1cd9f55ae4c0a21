// Part trees read by our parser and by Python's email package (policy.default) from Python's
// email test data, from messages made by Python's email package and from messages made by
// mpack; the same messages written by our writer and read again by Python, munpack and ripmime.
#include "foundation/charsets/Charset.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "mime/message/MimeMessage2.h"
#include "tests/support/EmailTrees.h"
#include "tests/support/TestSupport.h"

#include "tests/support/BufferHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using vantrel::DataBuffer;
using vantrel::MimeMessage2;
using vantrel::StringBuffer;
using vantrel::test::PyMessage;
using vantrel::test::PyPart;

using vantrel::test::bytesOf;

namespace {

constexpr char kPlaceholderBody[] = "(multipart MIME message)";

std::string lf(std::string s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            out.push_back(s[i]);
    return out;
}

struct OurPart {
    int depth;
    MimeMessage2 *node;
};

// The one child that a multipart whose boundary occurs nowhere gets: the header read from its
// body text and the body "(multipart MIME message)" (none when that text has no blank line).
bool isPlaceholder(const MimeMessage2 &node) {
    if (!node.isMultipart() || node.getNumParts() != 1 || !node.getPart(0))
        return false;
    const MimeMessage2 &child = *node.getPart(0);
    const std::string body = bytesOf(child.getBodyDb());
    return child.getNumParts() == 0 &&
           (body == kPlaceholderBody || (body.empty() && !*child.getContentType()));
}

// Preorder, as Python's walk().
std::vector<OurPart> walk(MimeMessage2 &root) {
    std::vector<OurPart> out;
    std::vector<OurPart> pending{{0, &root}};
    while (!pending.empty()) {
        OurPart p = pending.back();
        pending.pop_back();
        out.push_back(p);
        for (int i = p.node->getNumParts() - 1; i >= 0; --i)
            if (MimeMessage2 *child = p.node->getPart(i))
                pending.push_back({p.depth + 1, child});
    }
    return out;
}

// Our parts without the placeholder children of multiparts that Python reads as leaves.
std::vector<OurPart> alignWith(const std::vector<OurPart> &ours, const std::vector<int> &pyDepths) {
    std::vector<OurPart> out;
    for (size_t i = 0; i < ours.size(); ++i) {
        const size_t j = out.size();
        out.push_back(ours[i]);
        const bool pythonLeaf =
            j < pyDepths.size() && (j + 1 >= pyDepths.size() || pyDepths[j + 1] <= pyDepths[j]);
        if (pythonLeaf && isPlaceholder(*ours[i].node))
            ++i;
    }
    return out;
}

std::vector<int> depthsOf(const std::vector<PyPart> &parts) {
    std::vector<int> out;
    for (const PyPart &p : parts)
        out.push_back(p.depth);
    return out;
}

// Where our content type differs from Python's on purpose: a part without a usable
// Content-Type keeps what its field says (nothing, or a word without '/'), where Python reads
// text/plain (message/rfc822 inside multipart/digest).
bool sameType(const std::string &ours, const std::string &python) {
    if (ours == python)
        return true;
    return ours.find('/') == std::string::npos &&
           (python == "text/plain" || python == "message/rfc822");
}

// The parts of an enclosed message as the oracle lists them ("0:type,1:type...").
std::vector<PyPart> enclosedParts(const std::string &sub) {
    std::vector<PyPart> out;
    size_t start = 0;
    while (start < sub.size()) {
        size_t comma = sub.find(',', start);
        if (comma == std::string::npos)
            comma = sub.size();
        const std::string item = sub.substr(start, comma - start);
        const size_t colon = item.find(':');
        PyPart p;
        p.depth = std::stoi(item.substr(0, colon));
        p.contentType = item.substr(colon + 1);
        out.push_back(p);
        start = comma + 1;
    }
    return out;
}

// Whether the aligned parts have Python's depths and content types.
bool sameShape(const std::vector<OurPart> &ours, const std::vector<PyPart> &python) {
    if (ours.size() != python.size())
        return false;
    for (size_t i = 0; i < ours.size(); ++i)
        if (ours[i].depth != python[i].depth ||
            !sameType(ours[i].node->getContentType(), python[i].contentType))
            return false;
    return true;
}

std::unique_ptr<MimeMessage2> parse(const std::string &bytes) {
    auto node = std::make_unique<MimeMessage2>();
    vantrel::Logger log;
    node->loadMime(bytes.data(), static_cast<uint32_t>(bytes.size()), true, &log);
    return node;
}

// Messages of Python's test data whose structure is read differently, and why.
const char *readDifferently(const std::string &path) {
    static const std::pair<const char *, const char *> files[] = {
        {"msg_15.txt", "an inner multipart reuses its parent's boundary; the image after its "
                       "close is kept as a part of the outer multipart, Python drops it"},
        {"msg_39.txt", "as msg_15.txt: inner multiparts reuse their parent's boundary"},
    };
    for (const auto &[file, why] : files)
        if (std::filesystem::path(path).filename() == file)
            return why;
    return nullptr;
}

} // namespace

// What the comparison allows on purpose (besides sameType above):
//  - A multipart whose boundary occurs nowhere gets one child with the body
//    "(multipart MIME message)"; Python keeps the multipart as a leaf.
//  - A text/plain part whose body begins with "<x-html>" becomes text/html.
//  - A quoted-printable part labelled iso-8859-1 that holds bytes 0x82-0x9F is relabelled
//    windows-1252 and read as such; Python reads iso-8859-1.
//  - A message/rfc822 part is a leaf whose body is the enclosed message; its tree is compared
//    by parsing that body.
//  - Text bodies have CR LF line ends (line-end repair); they are compared with LF.
//  - A text body Python cannot decode without replacement characters (8-bit text without a
//    charset, or a charset Python does not know) is converted by our rules and not compared.
//  - A header ends only at an empty line: lines before it that are no fields are dropped, and
//    the body begins after it (Python begins the body at the first line that is no field and
//    notes a MissingHeaderBodySeparatorDefect); such bodies are not compared.
//  - The preamble and epilogue of a multipart are not kept.
//  - The messages of readDifferently() above.
TEST(MimeMessageInterop, PythonReadsTheSameTree) {
    std::string reason;
    if (!vantrel::test::haveEmailTestData(reason))
        GTEST_SKIP() << reason;
    VT_REQUIRE_TOOL("mpack", "mpack");
    vantrel::test::TempDir dir;
    std::vector<std::string> files = vantrel::test::corpusMessageFiles();
    const auto mpacked = vantrel::test::mpackMessages(dir);
    ASSERT_EQ(mpacked.size(), 2u);
    files.insert(files.end(), mpacked.begin(), mpacked.end());
    std::string error;
    const std::vector<PyMessage> messages = vantrel::test::readEmailTrees(files, true, error);
    ASSERT_FALSE(messages.empty()) << error;
    ASSERT_GE(messages.size(), 47u + files.size());

    int leavesCompared = 0;
    for (const PyMessage &msg : messages) {
        SCOPED_TRACE(msg.path);
        if (readDifferently(msg.path))
            continue;
        auto root = parse(vantrel::test::readFileBytes(msg.path));
        const auto ours = alignWith(walk(*root), depthsOf(msg.parts));
        std::vector<std::string> ourTypes;
        std::vector<std::string> pyTypes;
        for (const auto &p : ours)
            ourTypes.push_back(p.node->getContentType());
        for (const auto &p : msg.parts)
            pyTypes.push_back(p.contentType);
        EXPECT_EQ(ours.size(), msg.parts.size())
            << ::testing::PrintToString(ourTypes) << " vs " << ::testing::PrintToString(pyTypes);
        if (ours.size() != msg.parts.size())
            continue;
        for (size_t i = 0; i < ours.size(); ++i) {
            MimeMessage2 &node = *ours[i].node;
            const PyPart &py = msg.parts[i];
            SCOPED_TRACE("part " + std::to_string(i) + " " + py.contentType);
            EXPECT_EQ(ours[i].depth, py.depth);
            const std::string type = node.getContentType();
            const bool xhtml = type == "text/html" && py.contentType == "text/plain" &&
                               py.content && lf(*py.content).find("<x-html>") != std::string::npos;
            EXPECT_TRUE(sameType(type, py.contentType) || xhtml) << type;
            if (node.getNumParts() > 0)
                continue;
            const std::string body = bytesOf(node.getBodyDb());
            if (type == "message/rfc822") {
                auto inner = parse(body);
                const auto enclosed = enclosedParts(py.sub);
                EXPECT_TRUE(sameShape(alignWith(walk(*inner), depthsOf(enclosed)), enclosed))
                    << py.sub;
                continue;
            }
            if (!py.payload ||
                py.defects.find("MissingHeaderBodySeparatorDefect") != std::string::npos)
                continue;
            ++leavesCompared;
            const bool text = py.contentType.rfind("text/", 0) == 0;
            const bool base64 =
                py.encoding && (*py.encoding == "base64" || *py.encoding == "Base64");
            if (!text) {
                EXPECT_EQ(base64 ? body : lf(body), base64 ? *py.payload : lf(*py.payload));
            } else if (std::string(node.getCharsetName()) == "windows-1252" && py.content &&
                       py.content->find("windows") == std::string::npos) {
                DataBuffer back;
                node.getBodyInCodePage(back, 1252);
                EXPECT_EQ(lf(bytesOf(back)), lf(*py.payload));
            } else if (py.content && py.content->find("\xEF\xBF\xBD") == std::string::npos) {
                EXPECT_EQ(lf(body), lf(*py.content));
            }
        }
    }
    EXPECT_GT(leavesCompared, 100);
}

namespace {

// Every corpus message, Python's test data and mpack's messages included, parsed and written
// again into `dir`; returns the parsed trees by written path.
std::vector<std::pair<std::string, std::unique_ptr<MimeMessage2>>>
writeAgain(const std::vector<PyMessage> &messages, const vantrel::test::TempDir &dir) {
    std::vector<std::pair<std::string, std::unique_ptr<MimeMessage2>>> out;
    for (size_t i = 0; i < messages.size(); ++i) {
        auto root = parse(vantrel::test::readFileBytes(messages[i].path));
        DataBuffer text;
        root->getMimeDb(text);
        const std::string path = dir.file(
            std::to_string(i) + "-" + std::filesystem::path(messages[i].path).filename().string());
        vantrel::test::writeFileBytes(path, bytesOf(text));
        out.emplace_back(path, std::move(root));
    }
    return out;
}

} // namespace

// The written text, read by Python, gives our tree: the same content types in the same places,
// the same leaf bytes (text leaves in a charset of their own: the same text), and no defect on
// any part. Differences allowed: those of sameType.
TEST(MimeMessageInterop, PythonReadsWhatWeWrite) {
    std::string reason;
    if (!vantrel::test::haveEmailTestData(reason))
        GTEST_SKIP() << reason;
    VT_REQUIRE_TOOL("mpack", "mpack");
    vantrel::test::TempDir dir;
    std::vector<std::string> files = vantrel::test::corpusMessageFiles();
    const auto mpacked = vantrel::test::mpackMessages(dir);
    files.insert(files.end(), mpacked.begin(), mpacked.end());
    std::string error;
    const auto originals = vantrel::test::readEmailTrees(files, true, error);
    ASSERT_FALSE(originals.empty()) << error;
    vantrel::test::TempDir written;
    auto trees = writeAgain(originals, written);
    std::vector<std::string> paths;
    for (const auto &t : trees)
        paths.push_back(t.first);
    const auto readBack = vantrel::test::readEmailTrees(paths, false, error);
    ASSERT_EQ(readBack.size(), trees.size()) << error;

    for (size_t m = 0; m < trees.size(); ++m) {
        SCOPED_TRACE(originals[m].path);
        // Trees that text cannot carry: an inner multipart with its parent's boundary (no text
        // says which of them a boundary line closes).
        if (readDifferently(originals[m].path))
            continue;
        const auto ours = walk(*trees[m].second);
        const auto &python = readBack[m].parts;
        EXPECT_TRUE(sameShape(ours, python));
        if (!sameShape(ours, python))
            continue;
        for (size_t i = 0; i < ours.size(); ++i) {
            const MimeMessage2 &node = *ours[i].node;
            const PyPart &py = python[i];
            SCOPED_TRACE("part " + std::to_string(i) + " " + py.contentType);
            // A multipart without children (it had no boundary, or its body no part) is written
            // as the text it holds, which Python rightly marks as a defective multipart.
            if (node.isMultipart() && node.getNumParts() == 0)
                continue;
            EXPECT_EQ(py.defects, "");
            if (node.getNumParts() > 0)
                continue;
            const std::string body = bytesOf(node.getBodyDb());
            if (py.contentType == "message/rfc822") {
                auto inner = parse(body);
                const auto enclosed = enclosedParts(py.sub);
                EXPECT_TRUE(sameShape(alignWith(walk(*inner), depthsOf(enclosed)), enclosed))
                    << py.sub;
                continue;
            }
            // Python reads the other message/* types as lists of header blocks.
            if (py.contentType.rfind("message/", 0) == 0)
                continue;
            ASSERT_TRUE(py.payload);
            const std::string &payload = *py.payload;
            vantrel::Charset charset;
            charset.setByName(node.getCharsetName());
            const int codePage = charset.getCodePage();
            const bool ownCharset = py.contentType.rfind("text/", 0) == 0 && codePage != 0 &&
                                    codePage != 65001 && codePage != 20127;
            if (ownCharset && py.content)
                EXPECT_EQ(*py.content, body);
            else
                EXPECT_EQ(payload, body);
        }
    }
}

// The attachments of the written messages, extracted by munpack and by ripmime, are the bytes
// of our parts (and, for mpack's messages, the files mpack was given).
TEST(MimeMessageInterop, MunpackAndRipmimeExtractWhatWeWrite) {
    VT_REQUIRE_TOOL("mpack", "mpack");
    VT_REQUIRE_TOOL("munpack", "mpack");
    VT_REQUIRE_TOOL("ripmime", "ripmime");
    vantrel::test::TempDir inputs;
    std::vector<std::string> files = vantrel::test::corpusMessageFiles();
    const auto mpacked = vantrel::test::mpackMessages(inputs);
    ASSERT_EQ(mpacked.size(), 2u);
    files.insert(files.end(), mpacked.begin(), mpacked.end());
    int extracted = 0;
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        auto root = parse(vantrel::test::readFileBytes(file));
        DataBuffer text;
        root->getMimeDb(text);
        vantrel::test::TempDir work;
        const std::string message = work.file("message.eml");
        vantrel::test::writeFileBytes(message, bytesOf(text));
        const std::string byMunpack = work.file("munpack");
        const std::string byRipmime = work.file("ripmime");
        std::filesystem::create_directory(byMunpack);
        std::filesystem::create_directory(byRipmime);
        // munpack complains on stderr when a second text part wants its description file.
        ASSERT_EQ(
            vantrel::test::runCommand(
                {"sh", "-c", "exec munpack -q -C \"$0\" \"$1\" 2>/dev/null", byMunpack, message})
                .exitCode,
            0);
        ASSERT_EQ(vantrel::test::runCommand({"ripmime", "-i", message, "-d", byRipmime}).exitCode,
                  0);
        for (const OurPart &p : walk(*root)) {
            StringBuffer name;
            p.node->getFilename(name);
            if (name.getSize() == 0)
                p.node->getName(name);
            StringBuffer encoding;
            p.node->getEncoding(encoding);
            // Base64 attachments: munpack writes text parts in a form of its own, and ripmime
            // keeps the line end before a boundary in quoted-printable ones.
            if (name.getSize() == 0 || p.node->getNumParts() > 0 ||
                !encoding.equalsIgnoreCase("base64") ||
                std::string(p.node->getContentType()).rfind("text/", 0) == 0)
                continue;
            SCOPED_TRACE(name.getString());
            const std::string body = bytesOf(p.node->getBodyDb());
            EXPECT_EQ(vantrel::test::readFileBytes(byMunpack + "/" + name.getString()), body);
            EXPECT_EQ(vantrel::test::readFileBytes(byRipmime + "/" + name.getString()), body);
            if (file.find(".mpack.eml") != std::string::npos) {
                EXPECT_EQ(body, vantrel::test::readFileBytes(inputs.file(name.getString())));
            }
            ++extracted;
        }
    }
    EXPECT_GE(extracted, 20);
}

// Delimiter lines as Python's email package finds them: only at the start of a line, with
// blanks or tabs allowed before the line end, never inside text however short the boundary.
// Each message gives the same parts, with the same leaf bytes.
TEST(MimeMessageInterop, PythonFindsTheSameDelimiterLines) {
    VT_REQUIRE_TOOL("python3", "python3");
    const auto mixed = [](const char *boundary) {
        return std::string("Content-Type: multipart/mixed; boundary=") + boundary + "\r\n\r\n";
    };
    struct Case {
        const char *what;
        std::string text;
    };
    const Case cases[] = {
        {"a one-character boundary at line ends and after text",
         mixed("1") + "--1\r\nContent-Type: text/plain\r\n\r\nitem 1\r\npage--1\r\n--1\r\n\r\n"
                      "second 1\r\n--1--\r\n"},
        {"a one-letter boundary inside words",
         mixed("x") + "--x\r\n\r\nbox\r\nfox--x\r\n--x\r\n\r\nwax--x--\r\n--x--\r\n"},
        {"blanks and tabs after delimiters",
         mixed("b") + "--b \t\r\nContent-Type: text/plain\r\n\r\none\r\n--b\t\r\n\r\ntwo\r\n"
                      "--b--  \r\nepilogue\r\n"},
        {"lines that go on after the boundary",
         mixed("b") + "--b\r\n\r\none\r\n--bx\r\n--b and more\r\n--b--junk\r\n--b\r\n\r\ntwo\r\n"
                      "--b--\r\n"},
        {"delimiter lines ending in LF alone",
         mixed("b") + "--b\nContent-Type: text/plain\r\n\r\nx\n--b\n\r\ny\n--b--\n"},
        {"a close delimiter at the end of the text", mixed("b") + "--b\r\n\r\none\r\n--b--"},
        {"a last part without close delimiter", mixed("b") + "--b\r\n\r\nopen end"},
        {"a delimiter right after a delimiter", mixed("b") + "--b\r\n--b\r\n\r\nx\r\n--b--\r\n"},
        {"nested parts with short boundaries",
         mixed("a") + "--a\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n\r\n"
                      "b a\r\n--b--\r\n--a\r\n\r\nlast a\r\n--a--\r\n"},
    };
    vantrel::test::TempDir dir;
    std::vector<std::string> files;
    for (size_t i = 0; i < std::size(cases); ++i) {
        files.push_back(dir.file(std::to_string(i) + ".eml"));
        vantrel::test::writeFileBytes(files.back(), cases[i].text);
    }
    std::string error;
    const std::vector<PyMessage> messages = vantrel::test::readEmailTrees(files, false, error);
    ASSERT_EQ(messages.size(), std::size(cases)) << error;
    for (size_t m = 0; m < messages.size(); ++m) {
        SCOPED_TRACE(cases[m].what);
        auto root = parse(cases[m].text);
        const auto ours = walk(*root);
        const auto &python = messages[m].parts;
        ASSERT_TRUE(sameShape(ours, python)) << ours.size() << " parts, Python " << python.size();
        for (size_t i = 0; i < ours.size(); ++i) {
            if (ours[i].node->getNumParts() > 0)
                continue;
            ASSERT_TRUE(python[i].payload) << i;
            EXPECT_EQ(lf(bytesOf(ours[i].node->getBodyDb())), lf(*python[i].payload)) << i;
        }
    }
}

// Parts without header fields, written by us and read by Python: the messages of a digest keep
// their headers, and a leaf keeps its exact body.
TEST(MimeMessageInterop, PythonReadsHeaderlessPartsWeWrite) {
    VT_REQUIRE_TOOL("python3", "python3");
    const char *script = "import email, email.policy, sys\n"
                         "m = email.message_from_bytes(sys.stdin.buffer.read(),\n"
                         "                             policy=email.policy.default)\n"
                         "for part in m.iter_parts():\n"
                         "    if part.get_content_type() == 'message/rfc822':\n"
                         "        inner = part.get_payload(0)\n"
                         "        print(inner['Subject'], inner.get_payload().strip())\n"
                         "    else:\n"
                         "        print(repr(part.get_payload(decode=True)))\n";
    struct Case {
        const char *what;
        std::string text;
        std::string python;
    };
    const Case cases[] = {
        {"a digest",
         "Content-Type: multipart/digest; boundary=D\r\n\r\n--D\r\n\r\nSubject: first\r\n\r\n"
         "one\r\n--D\r\n\r\nSubject: second\r\nContent-Type: text/plain\r\n\r\ntwo\r\n--D--\r\n",
         "first one\nsecond two\n"},
        {"a mixed multipart",
         "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n\r\nbody\r\n--B\r\n\r\n\r\n"
         "--B--\r\n",
         "b'body'\nb''\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto root = parse(c.text);
        DataBuffer written;
        root->getMimeDb(written);
        const auto result = vantrel::test::runCommand({"python3", "-c", script}, bytesOf(written));
        ASSERT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output, c.python) << bytesOf(written);
    }
}
