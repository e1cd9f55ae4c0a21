// Messages built only through the public Mime class, read by Python's email package
// (policy.default), munpack and ripmime; and Python's email test messages loaded into Mime
// objects and walked part by part as Python's walk() does.
#include <Vantrel/Mime.h>

#include "tests/support/EmailTrees.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using Vantrel::ByteArray;
using Vantrel::Mime;
using vantrel::test::PyMessage;
using vantrel::test::PyPart;

namespace {

std::string lf(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            out.push_back(s[i]);
    return out;
}

std::string bytes(const ByteArray &b) {
    return std::string(b.begin(), b.end());
}

struct View {
    int depth;
    std::unique_ptr<Mime> mime;
};

// The parts below `root` in preorder (walk() order without the root), each a Mime object made
// by GetPart.
std::vector<View> walkViews(Mime &root) {
    std::vector<View> out;
    std::function<void(Mime &, int)> visit = [&](Mime &m, int depth) {
        for (int i = 0; i < m.get_NumParts(); ++i) {
            std::unique_ptr<Mime> child = m.GetPart(i);
            if (!child)
                continue;
            Mime &ref = *child;
            out.push_back({depth + 1, std::move(child)});
            visit(ref, depth + 1);
        }
    };
    visit(root, 0);
    return out;
}

// A file built from the given bytes in `dir`.
std::string fileWith(const vantrel::test::TempDir &dir, const std::string &name,
                     const std::string &content) {
    const std::string path = dir.file(name);
    vantrel::test::writeFileBytes(path, content);
    return path;
}

std::string binaryBytes() {
    std::string b;
    for (int i = 0; i < 3000; ++i)
        b.push_back(static_cast<char>((i * 131) ^ (i >> 4)));
    b += std::string("\0\0\xFF\r\n\n\r", 7);
    return b;
}

const std::string kNotes = "First line of the notes.\r\nSecond line, caf\xC3\xA9.\r\n";
const std::string kXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<doc>\xC3\xA9t\xC3\xA9</doc>\r\n";

// The message of the test: every kind of part the Mime class builds.
std::string buildMessage(const vantrel::test::TempDir &dir) {
    Mime root;
    EXPECT_TRUE(root.NewMultipartMixed());
    EXPECT_TRUE(root.SetHeaderField("Subject", "Built by Mime, d\xC3\xA9j\xC3\xA0 vu"));
    EXPECT_TRUE(root.SetHeaderField("From", "Sender <sender@example.org>"));
    EXPECT_TRUE(root.AddHeaderField("X-Note", "one"));
    EXPECT_TRUE(root.AddHeaderField("X-Note", "two"));

    Mime alternative;
    EXPECT_TRUE(alternative.NewMultipartAlternative());
    Mime plain;
    plain.put_Charset("utf-8");
    EXPECT_TRUE(plain.SetBodyFromPlainText("Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen\r\n"));
    Mime html;
    EXPECT_TRUE(html.SetBodyFromHtml("<html><head><meta http-equiv=\"Content-Type\" "
                                     "content=\"text/html; charset=iso-8859-1\"></head>"
                                     "<body>caf\xC3\xA9</body></html>\r\n"));
    EXPECT_TRUE(alternative.AppendPart(&plain));
    EXPECT_TRUE(alternative.AppendPart(&html));
    EXPECT_TRUE(root.AppendPart(&alternative));

    Mime latin;
    latin.put_Charset("iso-8859-1");
    EXPECT_TRUE(latin.SetBodyFromPlainText("na\xC3\xAFve fa\xC3\xA7" "ade\r\n"));
    EXPECT_TRUE(root.AppendPart(&latin));
    Mime japanese;
    japanese.put_Charset("shift_jis");
    EXPECT_TRUE(japanese.SetBodyFromPlainText("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\r\n"));
    EXPECT_TRUE(root.AppendPart(&japanese));

    EXPECT_TRUE(root.AppendPartFromFile(fileWith(dir, "table.bin", binaryBytes())));
    EXPECT_TRUE(root.AppendPartFromFile(fileWith(dir, "notes.txt", kNotes)));
    EXPECT_TRUE(root.AppendPartFromFile(fileWith(dir, "data.xml", kXml)));

    Mime inner;
    EXPECT_TRUE(inner.SetHeaderField("Subject", "Enclosed"));
    EXPECT_TRUE(inner.SetBodyFromPlainText("The enclosed message.\r\n"));
    Mime enclosed;
    EXPECT_TRUE(enclosed.NewMessageRfc822(&inner));
    EXPECT_TRUE(root.AppendPart(&enclosed));

    Mime doomed;
    EXPECT_TRUE(doomed.SetBodyFromPlainText("removed again\r\n"));
    EXPECT_TRUE(root.AppendPart(&doomed));
    EXPECT_TRUE(root.RemovePart(root.get_NumParts() - 1));

    const std::string path = dir.file("built.eml");
    EXPECT_TRUE(root.SaveMime(path));
    return path;
}

} // namespace

// Python reads the message as the Mime objects show it: the same content types in walk()
// order, no defect anywhere, non-text leaves with the same bytes and text leaves with the same
// text (Mime keeps text bodies in UTF-8, Python's payload is in the part's charset).
TEST(MimeComponentInterop, PythonReadsWhatMimeBuilds) {
    VT_REQUIRE_TOOL("python3", "python3");
    vantrel::test::TempDir dir;
    const std::string path = buildMessage(dir);
    std::string error;
    const std::vector<PyMessage> read = vantrel::test::readEmailTrees({path}, false, error);
    ASSERT_EQ(read.size(), 1u) << error;
    const std::vector<PyPart> &python = read[0].parts;

    Mime root;
    ASSERT_TRUE(root.LoadMimeFile(path));
    std::vector<View> views = walkViews(root);
    ASSERT_EQ(views.size() + 1, python.size());
    EXPECT_EQ(root.get_ContentType().utf8(), python[0].contentType);
    EXPECT_EQ(python[0].defects, "");
    const std::vector<std::string> types = {
        "multipart/alternative", "text/plain", "text/html", "text/plain", "text/plain",
        "application/octet-stream", "text/plain", "text/xml", "message/rfc822"};
    ASSERT_EQ(views.size(), types.size());
    for (size_t i = 0; i < views.size(); ++i) {
        Mime &m = *views[i].mime;
        const PyPart &py = python[i + 1];
        SCOPED_TRACE(py.contentType);
        EXPECT_EQ(views[i].depth, py.depth);
        EXPECT_EQ(m.get_ContentType().utf8(), py.contentType);
        EXPECT_EQ(py.contentType, types[i]);
        EXPECT_EQ(py.defects, "");
        if (m.IsMultipart() || py.contentType == "message/rfc822")
            continue;
        if (m.IsText() && py.content && py.content->find("\xEF\xBF\xBD") == std::string::npos) {
            EXPECT_EQ(lf(bytes(m.GetBodyBinary())), lf(*py.content));
        } else {
            ASSERT_TRUE(py.payload);
            EXPECT_EQ(bytes(m.GetBodyBinary()), *py.payload);
        }
    }
    // The charsets' own bytes, the files' bytes and names, and the enclosed message.
    EXPECT_EQ(python[4].payload, std::string("na\xEFve fa\xE7" "ade\r\n"));
    EXPECT_EQ(python[5].payload, std::string("\x93\xFA\x96{\x8C\xEA\r\n"));
    EXPECT_EQ(python[3].payload->find("caf\xE9"), python[3].payload->find("caf"));
    EXPECT_EQ(python[6].filename, std::string("table.bin"));
    EXPECT_EQ(python[6].payload, binaryBytes());
    EXPECT_EQ(python[7].filename, std::string("notes.txt"));
    EXPECT_EQ(python[7].payload, kNotes);
    EXPECT_EQ(python[8].filename, std::string("data.xml"));
    EXPECT_EQ(python[8].payload, kXml);
    EXPECT_EQ(python[9].sub, "0:text/plain");
}

// munpack and ripmime extract the files that AppendPartFromFile added: the binary file byte for
// byte. The text files (quoted-printable) come out with their lines intact but with line ends
// of the tools' own around them: munpack adds a line end before and a CR after, ripmime keeps
// the line end that belongs to the boundary; they are compared without those.
TEST(MimeComponentInterop, MunpackAndRipmimeExtractTheFiles) {
    VT_REQUIRE_TOOL("munpack", "mpack");
    VT_REQUIRE_TOOL("ripmime", "ripmime");
    vantrel::test::TempDir dir;
    const std::string message = buildMessage(dir);
    const std::string byMunpack = dir.file("munpack");
    const std::string byRipmime = dir.file("ripmime");
    std::filesystem::create_directory(byMunpack);
    std::filesystem::create_directory(byRipmime);
    ASSERT_EQ(vantrel::test::runCommand({"sh", "-c", "exec munpack -q -C \"$0\" \"$1\" 2>/dev/null",
                                         byMunpack, message})
                  .exitCode,
              0);
    ASSERT_EQ(vantrel::test::runCommand({"ripmime", "-i", message, "-d", byRipmime}).exitCode, 0);
    const std::string binary = vantrel::test::readFileBytes(dir.file("table.bin"));
    EXPECT_EQ(vantrel::test::readFileBytes(byMunpack + "/table.bin"), binary);
    EXPECT_EQ(vantrel::test::readFileBytes(byRipmime + "/table.bin"), binary);
    const auto trimmed = [](std::string s) {
        const size_t first = s.find_first_not_of("\r\n");
        const size_t last = s.find_last_not_of("\r\n");
        return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
    };
    for (const char *name : {"notes.txt", "data.xml"}) {
        SCOPED_TRACE(name);
        const std::string original = trimmed(vantrel::test::readFileBytes(dir.file(name)));
        EXPECT_EQ(trimmed(vantrel::test::readFileBytes(byMunpack + "/" + name)), original);
        EXPECT_EQ(trimmed(vantrel::test::readFileBytes(byRipmime + "/" + name)), original);
    }
}

// Python's email test messages, loaded with LoadMimeFile and walked with GetPart, give the
// parts of Python's walk() with their content types. Allowed, as the parser's own comparison
// with Python allows: a multipart whose boundary occurs nowhere has one placeholder part where
// Python has a leaf; a part without a usable Content-Type keeps what its field says where
// Python reads text/plain or message/rfc822; a text/plain body beginning with "<x-html>" is
// text/html; msg_15.txt and msg_39.txt, whose inner multiparts reuse their parent's boundary.
TEST(MimeComponentInterop, ObjectsOnPythonsTestMessagesFollowWalk) {
    std::string reason;
    if (!vantrel::test::haveEmailTestData(reason))
        GTEST_SKIP() << reason;
    std::string error;
    const std::vector<PyMessage> messages = vantrel::test::readEmailTrees({}, true, error);
    ASSERT_GE(messages.size(), 47u) << error;
    const auto sameType = [](const std::string &ours, const PyPart &py) {
        return ours == py.contentType ||
               (ours.find('/') == std::string::npos &&
                (py.contentType == "text/plain" || py.contentType == "message/rfc822")) ||
               (ours == "text/html" && py.contentType == "text/plain" && py.content &&
                py.content->find("<x-html>") != std::string::npos);
    };
    int compared = 0;
    for (const PyMessage &msg : messages) {
        const std::string file = std::filesystem::path(msg.path).filename().string();
        if (file == "msg_15.txt" || file == "msg_39.txt")
            continue;
        SCOPED_TRACE(file);
        Mime root;
        ASSERT_TRUE(root.LoadMimeFile(msg.path));
        std::vector<View> views = walkViews(root);
        struct Part {
            int depth;
            Mime *mime;
        };
        std::vector<Part> all{{0, &root}};
        for (const View &v : views)
            all.push_back({v.depth, v.mime.get()});
        // Drop the placeholder part of a multipart that Python reads as a leaf.
        std::vector<Part> aligned;
        for (size_t i = 0; i < all.size(); ++i) {
            const size_t j = aligned.size();
            aligned.push_back(all[i]);
            const bool pythonLeaf = j < msg.parts.size() &&
                                    (j + 1 >= msg.parts.size() ||
                                     msg.parts[j + 1].depth <= msg.parts[j].depth);
            if (pythonLeaf && all[i].mime->get_NumParts() == 1 && i + 1 < all.size() &&
                all[i + 1].mime->get_NumParts() == 0)
                ++i;
        }
        ASSERT_EQ(aligned.size(), msg.parts.size());
        for (size_t i = 0; i < aligned.size(); ++i) {
            const PyPart &py = msg.parts[i];
            const std::string type = aligned[i].mime->get_ContentType().utf8();
            EXPECT_EQ(aligned[i].depth, py.depth) << i;
            EXPECT_TRUE(sameType(type, py)) << i << " " << type << " vs " << py.contentType;
            ++compared;
        }
    }
    EXPECT_GE(compared, 130);
}
