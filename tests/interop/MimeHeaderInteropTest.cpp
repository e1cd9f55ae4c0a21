// Header blocks, addresses and content parameters read by our code and by Python's email
// package (policy.default) from the messages of Python's own email test data.
#include "foundation/charsets/CharsetNaming.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"
#include "mime/address/Rfc822Address.h"
#include "mime/header/MimeField.h"
#include "mime/header/MimeHeader.h"
#include "mime/message/MimeMessage2.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using vantrel::ExtPtrArray;
using vantrel::MimeField;
using vantrel::MimeHeader;
using vantrel::MimeMessage2;
using vantrel::Rfc822Address;
using vantrel::StringBuffer;
using vantrel::test::fromHex;

namespace {

struct PyField {
    std::string name;
    std::string kind;
    std::string decoded;
    std::string rawUnfolded;
    std::vector<std::pair<std::string, std::string>> addresses;
};

struct PyPart {
    std::string block;
    std::vector<PyField> fields;
    std::map<std::string, std::string> params;
};

struct PyMessage {
    std::string file;
    std::string raw;
    std::vector<PyPart> parts;
};

std::vector<std::string> tabFields(const std::string &line) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t'))
        out.push_back(field);
    if (!line.empty() && line.back() == '\t')
        out.emplace_back();
    return out;
}

std::vector<PyMessage> readOracle(const std::string &output) {
    std::vector<PyMessage> messages;
    std::istringstream in(output);
    std::string line;
    auto part = [&](const std::string &index) -> PyPart & {
        auto &parts = messages.back().parts;
        const size_t i = std::stoul(index);
        if (parts.size() <= i)
            parts.resize(i + 1);
        return parts[i];
    };
    while (std::getline(in, line)) {
        const auto f = tabFields(line);
        if (f.empty())
            continue;
        if (f[0] == "M" && f.size() == 3) {
            messages.push_back({f[1], fromHex(f[2]), {}});
        } else if (f[0] == "P" && f.size() == 3) {
            part(f[1]).block = fromHex(f[2]);
        } else if (f[0] == "H" && f.size() == 6) {
            part(f[1]).fields.push_back({fromHex(f[2]), f[3], fromHex(f[4]), fromHex(f[5]), {}});
        } else if (f[0] == "A" && f.size() == 5) {
            auto &fields = part(f[1]).fields;
            fields.at(std::stoul(f[2])).addresses.emplace_back(fromHex(f[3]), fromHex(f[4]));
        } else if (f[0] == "Q" && f.size() == 4) {
            part(f[1]).params[f[2]] = fromHex(f[3]);
        } else {
            ADD_FAILURE() << "unreadable oracle line: " << line.substr(0, 80);
        }
    }
    return messages;
}

std::string str(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// White space compared loosely: runs become one blank, none at the ends, and none after ';' or
// ','. Our reader drops the TAB of a fold after ';' or ',' (the library's own writer folds so),
// which RFC 5322 readers keep.
std::string loose(const std::string &s) {
    std::string out;
    bool blank = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            blank = true;
            continue;
        }
        if (blank && !out.empty() && out.back() != ';' && out.back() != ',')
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> ourAddresses(const std::string &value) {
    ExtPtrArray list;
    Rfc822Address::parseAddressList(value.c_str(), list, false);
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < list.getSize(); ++i) {
        const auto *a = list.elementAtT<Rfc822Address>(i);
        StringBuffer name;
        a->appendNameDecoded(name);
        out.emplace_back(str(name), a->getAddressPtr());
    }
    list.removeAllObjects();
    return out;
}

// Python's addresses less those without an at sign (the empty entries of groups and bare
// words such as "To: baz"), which are no addresses to us.
std::vector<std::pair<std::string, std::string>>
pythonAddresses(const std::vector<std::pair<std::string, std::string>> &all) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto &a : all)
        if (a.second.find('@') != std::string::npos)
            out.push_back(a);
    return out;
}

// Where we read a message differently from Python on purpose.
//  - Of several Content-Type fields only the last stays (Python keeps all and reads the first).
//  - An mbox "From " line inside a header block is dropped (Python reads the first one as the
//    envelope line and a later one as a broken header).
//  - An address without an at sign is no address (Python makes one of any word).
//  - The protocol, micalg and type parameters are held in lower case.
//  - Header text with raw 8-bit bytes that are not well-formed UTF-8 is converted from the
//    code page detected for the block; Python marks such bytes as undecodable.
//  - An RFC 2231 parameter (filename*=, name*0*= ...) replaces a plain one of the same name
//    wherever it stands (Python reads whichever comes first).
//  - A missing or unreadable Content-Type leaves the content type empty (Python reads
//    text/plain), and an unknown charset leaves the charset empty.
//  - The TAB of a fold after ';' or ',' is dropped (see loose()).
TEST(MimeHeaderInterop, PythonEmailTestMessages) {
    VT_REQUIRE_TOOL("python3", "python3");
    const auto probe = vantrel::test::runCommand({"python3", "-c", "import test.test_email"});
    if (probe.exitCode != 0)
        GTEST_SKIP() << "Python's email test data not found; install the Debian package "
                        "libpython3.11-testsuite";
    // Python's messages, and ours with forms its data lacks (encoded words across folds,
    // encoded commas in display names, RFC 2231 languages and sections, bare LF, groups, raw
    // UTF-8 without a C2 or C3 byte, raw 8-bit bytes inside encoded words, quoted parameters
    // holding "<[[").
    const auto result =
        vantrel::test::runCommand({"python3", vantrel::test::dataPath("mime/email_oracle.py"),
                                   vantrel::test::dataPath("mime/headers/folded-and-encoded.eml"),
                                   vantrel::test::dataPath("mime/headers/bare-lf-group.eml"),
                                   vantrel::test::dataPath("mime/headers/raw-utf8.eml"),
                                   vantrel::test::dataPath("mime/headers/raw-8bit-words.eml")});
    ASSERT_EQ(result.exitCode, 0);
    const auto messages = readOracle(result.output);
    ASSERT_GE(messages.size(), 44u);

    int fieldsCompared = 0;
    int paramsCompared = 0;
    for (const PyMessage &msg : messages) {
        for (size_t p = 0; p < msg.parts.size(); ++p) {
            const PyPart &py = msg.parts[p];
            SCOPED_TRACE(msg.file + " part " + std::to_string(p));
            MimeHeader header;
            header.loadMimeHeaderText(p == 0 ? msg.raw.c_str() : py.block.c_str());

            // Names and order: Python's fields with only the last Content-Type kept.
            std::vector<const PyField *> expected;
            int lastType = -1;
            for (size_t i = 0; i < py.fields.size(); ++i)
                if (lower(py.fields[i].name) == "content-type")
                    lastType = static_cast<int>(i);
            for (size_t i = 0; i < py.fields.size(); ++i)
                if (lower(py.fields[i].name) != "content-type" || static_cast<int>(i) == lastType)
                    expected.push_back(&py.fields[i]);
            std::vector<std::string> ourNames;
            std::vector<std::string> pyNames;
            for (int i = 0; i < header.getNumFields(); ++i)
                ourNames.push_back(header.getFieldAt(i)->getName());
            for (const PyField *f : expected)
                pyNames.push_back(f->name);
            EXPECT_EQ(ourNames, pyNames);
            if (ourNames != pyNames)
                continue;

            for (size_t i = 0; i < expected.size(); ++i) {
                const PyField &f = *expected[i];
                const std::string ours = header.getFieldAt(static_cast<int>(i))->getValue();
                SCOPED_TRACE(f.name + ": " + ours);
                ++fieldsCompared;
                if (f.decoded.find("\xEF\xBF\xBD") != std::string::npos)
                    continue;
                if (f.kind == "address") {
                    EXPECT_EQ(ourAddresses(ours), pythonAddresses(f.addresses));
                } else if (f.kind == "unstructured") {
                    EXPECT_EQ(loose(ours), loose(f.decoded));
                } else {
                    // Python writes dates, parameters and identifiers in its own form.
                    EXPECT_EQ(loose(ours), loose(f.rawUnfolded));
                }
            }

            // The cached content values of a part built from these fields.
            MimeMessage2 node;
            for (int i = 0; i < header.getNumFields(); ++i) {
                const MimeField *f = header.getFieldAt(i);
                node.addHeaderField(f->getName(), f->getValue(), false);
            }
            auto expect = [&](const char *key, const std::string &ours, bool anyCase = false) {
                auto it = py.params.find(key);
                if (it == py.params.end())
                    return;
                ++paramsCompared;
                EXPECT_EQ(ours, anyCase ? lower(it->second) : it->second) << key;
            };
            StringBuffer v;
            expect("type", node.getContentType());
            auto charset = py.params.find("charset");
            if (charset != py.params.end() &&
                vantrel::CharsetNaming::isKnownCharset(charset->second.c_str()))
                expect("charset", node.getCharsetName());
            node.getBoundary(v);
            expect("boundary", str(v));
            v.clear();
            node.getName(v);
            expect("param-name", str(v));
            v.clear();
            node.getProtocol(v);
            expect("param-protocol", str(v), true);
            v.clear();
            node.getMicalg(v);
            expect("param-micalg", str(v), true);
            v.clear();
            node.getTypeParam(v);
            expect("param-type", str(v), true);
            v.clear();
            node.getFilename(v);
            expect("filename", str(v));
            expect("disposition", lower(node.getDisposition()));
        }
    }
    EXPECT_GT(fieldsCompared, 400);
    EXPECT_GT(paramsCompared, 150);
    std::printf("compared %d fields and %d content parameters\n", fieldsCompared, paramsCompared);
}

// A quoted parameter whose text looks like the placeholders of the parameter reader must not
// change how the other parameters read: the boundary keeps its blank and both parts are found,
// as Python finds them.
TEST(MimeHeaderInterop, QuotedParameterTextHidesNoPart) {
    VT_REQUIRE_TOOL("python3", "python3");
    const std::string path = vantrel::test::dataPath("mime/headers/raw-8bit-words.eml");
    const char *script = R"(
import email, email.policy, sys
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
print(msg.get_boundary())
for part in msg.iter_parts():
    print(part.get_payload(decode=True).decode().strip())
)";
    const auto result = vantrel::test::runCommand({"python3", "-c", script, path});
    ASSERT_EQ(result.exitCode, 0);
    std::vector<std::string> lines;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << result.output;

    const std::string raw = vantrel::test::readFileBytes(path);
    MimeMessage2 node;
    node.loadMime(raw.data(), static_cast<uint32_t>(raw.size()), true, nullptr);
    StringBuffer boundary;
    node.getBoundary(boundary);
    EXPECT_EQ(str(boundary), lines[0]);
    ASSERT_EQ(node.getNumParts(), static_cast<int>(lines.size()) - 1);
    for (int i = 0; i < node.getNumParts(); ++i) {
        std::string body = vantrel::test::bytesOf(node.getPart(i)->getBodyDb());
        while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
            body.pop_back();
        EXPECT_EQ(body, lines[static_cast<size_t>(i) + 1]) << "part " << i;
    }
}

} // namespace
