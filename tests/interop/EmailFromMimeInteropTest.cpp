// E-mail read from MIME text beside Python's email package: the bodies and attachments of the
// MIME corpus (tests/data/mime/email_bodies.py beside email_tree.py), and uuencoded files
// beside `uudecode` (sharutils).
#include "foundation/log/Logger.h"
#include "mime/email/Email2.h"
#include "tests/support/EmailTrees.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

struct PyAttachment {
    std::optional<std::string> filename;
    std::string contentType;
    std::optional<std::string> payload;
};

struct PyBodies {
    std::string path;
    std::string defects;
    std::optional<std::string> plain;
    std::optional<std::string> html;
    std::vector<PyAttachment> attachments;
};

std::optional<std::string> optionalHex(const std::string &field) {
    if (field == "-")
        return std::nullopt;
    return test::fromHex(field);
}

std::vector<std::string> tabFields(const std::string &line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t'))
        out.push_back(field);
    if (!line.empty() && line.back() == '\t')
        out.emplace_back();
    return out;
}

std::vector<PyBodies> readBodies(const std::vector<std::string> &files, std::string &error) {
    std::vector<std::string> argv{"python3", test::dataPath("mime/email_bodies.py"),
                                  "--email-data"};
    argv.insert(argv.end(), files.begin(), files.end());
    const test::CommandResult r = test::runCommand(argv);
    std::vector<PyBodies> out;
    if (r.exitCode != 0) {
        error = "email_bodies.py failed with status " + std::to_string(r.exitCode);
        return out;
    }
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        const auto f = tabFields(line);
        if (f[0] == "M" && f.size() == 2) {
            out.push_back({f[1], {}, std::nullopt, std::nullopt, {}});
        } else if (f[0] == "D" && f.size() == 2 && !out.empty()) {
            out.back().defects = optionalHex(f[1]).value_or("");
        } else if (f[0] == "B" && f.size() == 3 && !out.empty()) {
            (f[1] == "plain" ? out.back().plain : out.back().html) = optionalHex(f[2]);
        } else if (f[0] == "A" && f.size() == 4 && !out.empty()) {
            out.back().attachments.push_back(
                {optionalHex(f[1]), test::fromHex(f[2]), optionalHex(f[3])});
        } else {
            error = "unreadable oracle line: " + line.substr(0, 80);
            out.clear();
            return out;
        }
    }
    return out;
}

std::string lf(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            out.push_back(s[i]);
    return out;
}

std::string str(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

std::string bodyOf(const Email2 &part) {
    return std::string(reinterpret_cast<const char *>(part.getBodyDb().getData2()),
                       part.getBodyDb().getSize());
}

// The content type as Python reads it: lower case, text/plain when there is none (and
// message/rfc822 inside multipart/digest).
std::string typeOf(const Email2 &part, const Email2 *parent) {
    std::string t = part.getContentType();
    for (char &c : t)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t.find('/') == std::string::npos)
        t = parent && parent->isMultipartDigest() ? "message/rfc822" : "text/plain";
    return t;
}

bool isAttachment(const Email2 &part) {
    StringBuffer d;
    part.getDisposition(d);
    return d.equalsIgnoreCase("attachment");
}

// Python's EmailMessage.get_body with one kind, over our tree: the first text/<kind> part that
// is no attachment, looking into every multipart but the first part alone of a related one.
const Email2 *findBody(const Email2 &node, const Email2 *parent, const std::string &kind) {
    if (isAttachment(node))
        return nullptr;
    const std::string type = typeOf(node, parent);
    if (type.rfind("text/", 0) == 0)
        return type == "text/" + kind ? &node : nullptr;
    if (type.rfind("multipart/", 0) != 0)
        return nullptr;
    for (int i = 0; i < node.getNumParts(); ++i) {
        if (const Email2 *part = node.getPart(i)) {
            if (const Email2 *found = findBody(*part, &node, kind))
                return found;
            if (type == "multipart/related")
                break;
        }
    }
    return nullptr;
}

// Python's iter_attachments over our tree, a multipart attachment opened in turn.
void iterAttachments(const Email2 &node, const Email2 *parent,
                     std::vector<std::pair<const Email2 *, const Email2 *>> &out) {
    const std::string type = typeOf(node, parent);
    if (type.rfind("multipart/", 0) != 0 || type == "multipart/alternative")
        return;
    std::vector<std::string> seen;
    for (int i = 0; i < node.getNumParts(); ++i) {
        const Email2 *part = node.getPart(i);
        if (!part)
            continue;
        const std::string t = typeOf(*part, &node);
        if (type == "multipart/related") {
            if (i == 0)
                continue;
        } else if ((t == "text/plain" || t == "text/html" || t == "multipart/related" ||
                    t == "multipart/alternative") &&
                   !isAttachment(*part) && std::find(seen.begin(), seen.end(), t) == seen.end()) {
            seen.push_back(t);
            // An alternative that normalisation made holds the mixed message's first plain
            // and HTML parts, which Python's rule passes over in the original.
            if (t == "multipart/alternative")
                for (int k = 0; k < part->getNumParts(); ++k)
                    if (const Email2 *alt = part->getPart(k))
                        seen.push_back(typeOf(*alt, part));
            continue;
        }
        if (t.rfind("multipart/", 0) == 0)
            iterAttachments(*part, &node, out);
        else
            out.emplace_back(part, &node);
    }
}

// Where the part tree is read differently on purpose, as the tree comparison of the MIME
// interop tests lists: a multipart whose boundary never occurs, a header that ends without an
// empty line, an inner multipart that reuses its parent's boundary, iso-8859-1 text that holds
// windows-1252 characters.
const char *readDifferently(const PyBodies &m) {
    for (const char *defect :
         {"StartBoundaryNotFoundDefect", "CloseBoundaryNotFoundDefect",
          "MultipartInvariantViolationDefect", "MissingHeaderBodySeparatorDefect"})
        if (m.defects.find(defect) != std::string::npos)
            return defect;
    const std::string file = std::filesystem::path(m.path).filename().string();
    if (file == "msg_15.txt" || file == "msg_39.txt")
        return "an inner multipart reuses its parent's boundary";
    if (file == "cp1252-labelled-latin1.eml")
        return "read as windows-1252";
    return nullptr;
}

} // namespace

// Bodies and attachments as Python's get_body and iter_attachments choose them, the same
// choice made over our e-mail: the conversion must give the parts Python reads, with the same
// types, names and contents. Line ends are compared as LF (our parser repairs bare LF), and
// a mixed message's plain and HTML parts that normalisation grouped count as its first ones.
TEST(EmailFromMimeInterop, PythonFindsTheSameBodiesAndAttachments) {
    std::string reason;
    if (!test::haveEmailTestData(reason))
        GTEST_SKIP() << reason;
    std::vector<std::string> files = test::corpusMessageFiles();
    test::TempDir dir;
    if (!test::findTool("mpack").empty()) {
        const auto mpacked = test::mpackMessages(dir);
        files.insert(files.end(), mpacked.begin(), mpacked.end());
    }
    std::string error;
    const std::vector<PyBodies> messages = readBodies(files, error);
    ASSERT_FALSE(messages.empty()) << error;
    int compared = 0;
    for (const PyBodies &m : messages) {
        SCOPED_TRACE(m.path);
        if (const char *why = readDifferently(m)) {
            (void)why;
            continue;
        }
        const std::string text = test::readFileBytes(m.path);
        const size_t firstLf = text.find('\n');
        const bool bareLf =
            firstLf != std::string::npos && (firstLf == 0 || text[firstLf - 1] != '\r');
        Logger log;
        std::unique_ptr<Email2> email(Email2::createFromMimeBytes(
            text.data(), static_cast<uint32_t>(text.size()), false, false, &log));
        ASSERT_TRUE(email);
        for (const char *kind : {"plain", "html"}) {
            const Email2 *found = findBody(*email, nullptr, kind);
            const auto &expected = std::string(kind) == "plain" ? m.plain : m.html;
            EXPECT_EQ(found ? std::optional<std::string>(lf(bodyOf(*found))) : std::nullopt,
                      expected ? std::optional<std::string>(lf(*expected)) : std::nullopt)
                << kind;
        }
        std::vector<std::pair<const Email2 *, const Email2 *>> ours;
        iterAttachments(*email, nullptr, ours);
        EXPECT_EQ(ours.size(), m.attachments.size());
        if (ours.size() != m.attachments.size())
            continue;
        for (size_t i = 0; i < ours.size(); ++i) {
            SCOPED_TRACE(i);
            const Email2 &part = *ours[i].first;
            const PyAttachment &py = m.attachments[i];
            const std::string type = typeOf(part, ours[i].second);
            EXPECT_EQ(type, py.contentType);
            StringBuffer name;
            part.getFilename(name);
            if (name.getSize() == 0)
                part.getNameParam(name);
            EXPECT_EQ(str(name), py.filename.value_or(""));
            // Text, and any part of a message whose lines end in bare LF (repaired as a
            // whole), is compared with LF line ends.
            const bool asLf = type.rfind("text/", 0) == 0 || bareLf;
            if (py.payload) {
                EXPECT_EQ(asLf ? lf(bodyOf(part)) : bodyOf(part),
                          asLf ? lf(*py.payload) : *py.payload);
            }
        }
        ++compared;
    }
    EXPECT_GE(compared, 50);
}

TEST(EmailFromMimeInterop, UuencodedFilesEqualUudecode) {
    VT_REQUIRE_TOOL("uuencode", "sharutils");
    VT_REQUIRE_TOOL("uudecode", "sharutils");
    test::TempDir dir;
    // Files of every line length uuencode writes, and one of no bytes; each block decoded by
    // uudecode on its own gives what our attachment of that name must hold.
    std::string random;
    uint32_t seed = 12345;
    for (int i = 0; i < 3001; ++i) {
        seed = seed * 1103515245u + 12345u;
        random.push_back(static_cast<char>(seed >> 16));
    }
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"random.bin", random}, {"notes.txt", "line one\r\nline two\r\n"}, {"empty.dat", ""}};
    std::string blocks;
    std::vector<std::pair<std::string, std::string>> decoded;
    for (const auto &[name, bytes] : sources) {
        test::writeFileBytes(dir.file(name), bytes);
        const test::CommandResult r = test::runCommand({"uuencode", dir.file(name), name});
        ASSERT_EQ(r.exitCode, 0) << name;
        blocks += r.output + "\n";
        test::TempDir out;
        test::writeFileBytes(out.file("block.uu"), r.output);
        ASSERT_EQ(test::runCommand({"sh", "-c", "cd \"$1\" && uudecode block.uu", "sh", out.path()})
                      .exitCode,
                  0);
        decoded.emplace_back(name, test::readFileBytes(out.file(name)));
        EXPECT_EQ(decoded.back().second, bytes) << name;
    }
    struct Case {
        const char *what;
        std::string message;
        size_t files;
    };
    const Case cases[] = {
        {"blocks in a plain body",
         "Subject: files\nContent-Type: text/plain\n\nThe files:\n\n" + blocks, 3},
        {"an X-UUencode part of a mixed message",
         "Subject: files\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: "
         "text/plain\n\nThe file.\n--b\nContent-Type: application/octet-stream; "
         "name=random.bin\nContent-Transfer-Encoding: x-uuencode\nContent-Disposition: "
         "attachment; filename=random.bin\n\n" +
             blocks.substr(0, blocks.find("end\n") + 4) + "--b--\n",
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Logger log;
        std::unique_ptr<Email2> email(Email2::createFromMimeBytes(
            c.message.data(), static_cast<uint32_t>(c.message.size()), false, false, &log));
        ASSERT_TRUE(email);
        ASSERT_EQ(static_cast<size_t>(email->getNumAttachments()), c.files);
        for (size_t i = 0; i < c.files; ++i) {
            Email2 *part = email->getAttachment(static_cast<int>(i));
            StringBuffer filename;
            part->getAttachmentFilename(filename);
            EXPECT_EQ(str(filename), decoded[i].first);
            EXPECT_EQ(bodyOf(*part), decoded[i].second) << decoded[i].first;
        }
    }
}
