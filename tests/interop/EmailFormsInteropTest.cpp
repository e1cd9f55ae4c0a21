// The public Email class's files and forms against real readers: Python's email test messages
// and our corpus loaded and saved as .eml, as MIME text, as XML (checked by xmllint) and as Mime
// objects, then read by Python's email package (policy.default) and compared with the files'
// own trees; mail-merge copies read by Python.
#include <Vantrel/Email.h>
#include <Vantrel/Mime.h>

#include "binding/runtime/NativeAccess.h"
#include "foundation/log/LogNull.h"
#include "include/mime/ClsEmail.h"
#include "mime/email/Email2.h"
#include "tests/support/EmailTrees.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using Vantrel::Email;
using Vantrel::Mime;
using vantrel::test::PyMessage;
using vantrel::test::PyPart;
using vantrel::test::readFileBytes;
using vantrel::test::TempDir;
using vantrel::test::writeFileBytes;

namespace {

std::optional<std::string> lf(const std::optional<std::string> &s) {
    if (!s)
        return s;
    std::string out;
    for (size_t i = 0; i < s->size(); ++i)
        if (!((*s)[i] == '\r' && i + 1 < s->size() && (*s)[i + 1] == '\n'))
            out.push_back((*s)[i]);
    return out;
}

bool isMultipart(const PyPart &p) {
    return p.contentType.rfind("multipart/", 0) == 0;
}

// Two parts alike: type, file name, and the decoded bytes and text (line ends aside: the
// library writes CR LF where a file had LF).
bool sameLeaf(const PyPart &a, const PyPart &b) {
    return a.contentType == b.contentType && a.filename == b.filename &&
           lf(a.payload) == lf(b.payload) && lf(a.content) == lf(b.content) && a.sub == b.sub;
}

bool sameTree(const std::vector<PyPart> &a, const std::vector<PyPart> &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].depth != b[i].depth || !sameLeaf(a[i], b[i]))
            return false;
    return true;
}

std::vector<PyPart> leavesOf(const std::vector<PyPart> &parts) {
    std::vector<PyPart> out;
    for (const PyPart &p : parts)
        if (!isMultipart(p))
            out.push_back(p);
    return out;
}

bool sameLeaves(const std::vector<PyPart> &a, const std::vector<PyPart> &b) {
    const std::vector<PyPart> x = leavesOf(a), y = leavesOf(b);
    if (x.size() != y.size())
        return false;
    for (size_t i = 0; i < x.size(); ++i)
        // A grouped HTML part is written with a META tag naming its charset.
        if (x[i].contentType == "text/html" ? x[i].contentType != y[i].contentType
                                            : !sameLeaf(x[i], y[i]))
            return false;
    return true;
}

int alternativesIn(const std::vector<PyPart> &parts) {
    int n = 0;
    for (const PyPart &p : parts)
        n += p.contentType == "multipart/alternative";
    return n;
}

// The leaves Decompose gives: every leaf, those of an attached message in its place.
size_t decomposedLeaves(const std::vector<PyPart> &parts, bool &nested) {
    size_t n = 0;
    for (const PyPart &p : parts) {
        if (isMultipart(p))
            continue;
        if (p.contentType.rfind("message/", 0) != 0 || p.sub.empty()) {
            ++n;
            continue;
        }
        size_t start = 0;
        while (start <= p.sub.size()) {
            size_t comma = p.sub.find(',', start);
            const std::string item =
                p.sub.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            const std::string type = item.substr(item.find(':') + 1);
            nested = nested || type.rfind("message/", 0) == 0;
            n += type.rfind("multipart/", 0) != 0;
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    return n;
}

// The content types of a Mime object's tree in walk() order.
void mimeTypes(Mime &m, int depth, std::vector<std::string> &out) {
    out.push_back(std::to_string(depth) + ":" + m.get_ContentType().utf8());
    for (int i = 0; i < m.get_NumParts(); ++i)
        if (std::unique_ptr<Mime> child = m.GetPart(i))
            mimeTypes(*child, depth + 1, out);
}

// Files whose tree the library reads otherwise than Python, by its parser's rules: inner
// multiparts reusing their parent's boundary (msg_15, msg_38, msg_39), a multipart without
// parts, which gets an empty text part (msg_17, msg_31), a first body line read as a header
// line (msg_19, msg_35, msg_47), an attached message without parts (msg_42), and Windows-1252 quotes in a text labelled ISO-8859-1.
const std::set<std::string> kReadOtherwise = {
    "msg_15.txt", "msg_17.txt", "msg_19.txt", "msg_31.txt", "msg_35.txt",
    "msg_38.txt", "msg_39.txt", "msg_42.txt", "msg_47.txt", "cp1252-labelled-latin1.eml"};

// Files whose leaves Decompose counts otherwise than walk(): the boundary reuse above, and a
// multipart without a boundary or parts (msg_25, msg_41), which has no leaf of its own.
const std::set<std::string> kOtherLeaves = {"msg_15.txt", "msg_25.txt", "msg_39.txt",
                                            "msg_41.txt"};

// Files whose parts the XML form does not carry through unchanged: a part or an attached
// message without header or body (msg_24, msg_42), a body line read as a header line (msg_19,
// msg_35, msg_47), the boundary reuse of msg_38.
const std::set<std::string> kXmlOtherwise = {"msg_19.txt", "msg_24.txt", "msg_35.txt",
                                             "msg_38.txt", "msg_42.txt", "msg_47.txt"};

} // namespace

// LoadEml then SaveEml gives a file Python reads to the original's tree and payloads; a plain
// and an HTML part side by side in a mixed message come out grouped in a multipart/alternative
// (the leaves stay the same). GetMime differs from the saved file only by the re-encoding of
// 8bit parts (same payloads) and the X-Unsent field. SaveXml passes xmllint, has LF line ends,
// and loads back to the same parts. The Mime object and Decompose agree with walk().
TEST(EmailFormsInterop, PythonReadsWhatLoadAndSaveGive) {
    std::string reason;
    if (!vantrel::test::haveEmailTestData(reason))
        GTEST_SKIP() << reason;
    VT_REQUIRE_TOOL("xmllint", "libxml2-utils");
    std::string error;
    const std::vector<PyMessage> originals =
        vantrel::test::readEmailTrees(vantrel::test::corpusMessageFiles(), true, error);
    ASSERT_GE(originals.size(), 60u) << error;
    TempDir dir;
    // Per message: the saved .eml, GetMime, the XML reloaded and saved, the e-mail taken back
    // from its Mime object.
    std::vector<std::string> files;
    std::vector<size_t> decomposed;
    for (size_t i = 0; i < originals.size(); ++i) {
        const std::string name = std::filesystem::path(originals[i].path).filename().string();
        SCOPED_TRACE(name);
        Email email;
        ASSERT_TRUE(email.LoadEml(originals[i].path)) << email.get_LastErrorText().utf8();
        const std::string eml = dir.file(std::to_string(i) + ".eml");
        ASSERT_TRUE(email.SaveEml(eml));
        const std::string mime = email.GetMime().utf8();
        EXPECT_EQ(mime.find("X-Unsent:"), std::string::npos);
        const std::string mimeFile = dir.file(std::to_string(i) + ".mime.eml");
        writeFileBytes(mimeFile, mime);

        const std::string xml = dir.file(std::to_string(i) + ".xml");
        ASSERT_TRUE(email.SaveXml(xml));
        const std::string xmlText = readFileBytes(xml);
        EXPECT_EQ(xmlText.find('\r'), std::string::npos);
        EXPECT_EQ(vantrel::test::runCommand({"xmllint", "--noout", xml}).exitCode, 0);
        Email fromXml;
        ASSERT_TRUE(fromXml.LoadXml(xml)) << fromXml.get_LastErrorText().utf8();
        const std::string xmlEml = dir.file(std::to_string(i) + ".xml.eml");
        ASSERT_TRUE(fromXml.SaveEml(xmlEml));

        // The Mime object walks as Python walks GetMime's text (checked below), and taking it
        // back gives the same parts.
        std::unique_ptr<Mime> object = email.GetMimeObject();
        ASSERT_TRUE(object);
        Email fromObject;
        ASSERT_TRUE(fromObject.SetFromMimeObject(object.get()));
        const std::string objectFile = dir.file(std::to_string(i) + ".object.eml");
        writeFileBytes(objectFile, fromObject.GetMime().utf8());
        files.insert(files.end(), {eml, mimeFile, xmlEml, objectFile});
        decomposed.push_back(email.Decompose().size());
    }
    const std::vector<PyMessage> read = vantrel::test::readEmailTrees(files, false, error);
    ASSERT_EQ(read.size(), files.size()) << error;

    int exact = 0, grouped = 0;
    for (size_t i = 0; i < originals.size(); ++i) {
        const std::string name = std::filesystem::path(originals[i].path).filename().string();
        SCOPED_TRACE(name);
        const std::vector<PyPart> &original = originals[i].parts;
        const std::vector<PyPart> &saved = read[4 * i].parts;
        EXPECT_TRUE(sameTree(read[4 * i + 1].parts, saved)) << "GetMime";
        EXPECT_TRUE(kXmlOtherwise.count(name) || sameTree(read[4 * i + 2].parts, saved))
            << "SaveXml, LoadXml";
        EXPECT_TRUE(sameTree(read[4 * i + 3].parts, saved)) << "GetMimeObject, SetFromMimeObject";
        bool nested = false;
        if (decomposedLeaves(saved, nested) != decomposed[i]) {
            EXPECT_TRUE(nested || kOtherLeaves.count(name))
                << decomposed[i] << " leaves, Python " << decomposedLeaves(saved, nested);
        }

        if (sameTree(original, saved)) {
            ++exact;
        } else if (sameLeaves(original, saved) &&
                   alternativesIn(saved) > alternativesIn(original)) {
            ++grouped;
        } else {
            EXPECT_TRUE(kReadOtherwise.count(name)) << "read otherwise";
        }
    }
    EXPECT_GE(exact, 50);
    EXPECT_GE(grouped, 5);
    // The Mime object of each message has Python's tree of its MIME text; a part whose
    // Content-Type names no type/subtype keeps what the field says where Python reads its
    // default.
    for (size_t i = 0; i < originals.size(); ++i) {
        const std::string name = std::filesystem::path(originals[i].path).filename().string();
        // Inner multiparts reusing their parent's boundary are read otherwise (above).
        if (name == "msg_15.txt" || name == "msg_39.txt")
            continue;
        Email email;
        ASSERT_TRUE(email.LoadEml(originals[i].path));
        std::unique_ptr<Mime> object = email.GetMimeObject();
        std::vector<std::string> ours;
        mimeTypes(*object, 0, ours);
        const std::vector<PyPart> &python = read[4 * i + 1].parts;
        ASSERT_EQ(ours.size(), python.size()) << originals[i].path;
        for (size_t j = 0; j < ours.size(); ++j) {
            const std::string type = ours[j].substr(ours[j].find(':') + 1);
            const bool defaulted =
                type.find('/') == std::string::npos &&
                (python[j].contentType == "text/plain" || python[j].contentType == "message/rfc822");
            if (!defaulted) {
                EXPECT_EQ(ours[j], std::to_string(python[j].depth) + ":" + python[j].contentType)
                    << originals[i].path << " part " << j;
            }
        }
    }
}

// The copy the mail manager sends, read by Python: the pattern replaced in the Subject, the
// text body and the To name; the e-mail itself and a reply keep no trace of it.
TEST(EmailFormsInterop, PythonReadsTheMergedCopy) {
    VT_REQUIRE_TOOL("python3", "python3");
    Email email;
    ASSERT_TRUE(email.SetFromMimeText("From: Sender <me@example.com>\r\n"
                                      "To: \"Dear {NAME}\" <u@example.com>\r\n"
                                      "Subject: Offer for {NAME}\r\n"
                                      "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                                      "Hello {NAME}, your code is {CODE}.\r\n"));
    ASSERT_TRUE(email.SetReplacePattern("{NAME}", "J\xC3\xB6rg"));
    ASSERT_TRUE(email.SetReplacePattern("{CODE}", "X-42"));
    vantrel::LogNull none;
    std::unique_ptr<vantrel::Email2> sent(
        Vantrel::NativeAccess::native(&email)->cloneWithReplacements(none));
    ASSERT_TRUE(sent);
    vantrel::StringBuffer text;
    sent->getMime(sent.get(), text, "VTX-", nullptr, 0, true);
    const vantrel::test::CommandResult py = vantrel::test::runCommand(
        {"python3", "-c",
         "import sys, email, email.policy\n"
         "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)\n"
         "print(m['subject']); print(m['to'].addresses[0].display_name)\n"
         "print(m.get_body(('plain',)).get_content().strip())\n"},
        text.getString());
    ASSERT_EQ(py.exitCode, 0) << py.output;
    EXPECT_EQ(py.output, "Offer for J\xC3\xB6rg\nDear J\xC3\xB6rg\nHello J\xC3\xB6rg, your code "
                         "is X-42.\n");
    EXPECT_NE(email.GetMime().utf8().find("{NAME}"), std::string::npos);
    std::unique_ptr<Email> clone = email.Clone();
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->get_NumReplacePatterns(), 2);
    std::unique_ptr<Email> reply = email.CreateReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->get_NumReplacePatterns(), 0);
}
