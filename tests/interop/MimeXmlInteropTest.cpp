// The XML form of the part trees of the message corpus: well-formed by xmllint, stable when it
// is read and written again, and read back as one tree per "mime_message" element.
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "mime/message/MimeMessage2.h"
#include "tests/support/EmailTrees.h"
#include "tests/support/TestSupport.h"

#include "tests/support/BufferHelpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using vantrel::DataBuffer;
using vantrel::ExtPtrArray;
using vantrel::MimeMessage2;
using vantrel::StringBuffer;

using vantrel::test::bytesOf;

namespace {

std::unique_ptr<MimeMessage2> parse(const std::string &bytes) {
    auto node = std::make_unique<MimeMessage2>();
    node->loadMime(bytes.data(), static_cast<uint32_t>(bytes.size()), true, nullptr);
    return node;
}

std::string xmlOf(MimeMessage2 &node) {
    StringBuffer out;
    node.getXml(out);
    return out.getString();
}

std::unique_ptr<MimeMessage2> fromXml(const std::string &xml) {
    StringBuffer text(xml.c_str());
    return std::unique_ptr<MimeMessage2>(
        MimeMessage2::loadOneFromXml(text, nullptr, false, nullptr));
}

// A part with nothing at all (no header field, no body, no children) has no XML form.
bool empty(const MimeMessage2 &node) {
    return node.getNumHeaderFields() == 0 && node.getBodyDb().getSize() == 0 &&
           node.getNumParts() == 0;
}

// Content types and the bodies of the parts that are no multiparts, in preorder, one line per
// part.
std::string shape(const MimeMessage2 &root) {
    std::string out;
    std::vector<std::pair<int, const MimeMessage2 *>> pending{{0, &root}};
    while (!pending.empty()) {
        auto [depth, node] = pending.back();
        pending.pop_back();
        out += std::string(static_cast<size_t>(depth), ' ') + node->getContentType();
        if (!node->isMultipart())
            out += " [" + vantrel::test::toHex(bytesOf(node->getBodyDb())) + "]";
        out += "\n";
        for (int i = node->getNumParts() - 1; i >= 0; --i)
            if (const MimeMessage2 *child = node->getPart(i); child && !empty(*child))
                pending.emplace_back(depth + 1, child);
    }
    return out;
}

// Our message files, mpack's (made in `dir`) and Python's test messages.
std::vector<std::string> corpusPaths(const vantrel::test::TempDir &dir) {
    std::vector<std::string> files = vantrel::test::corpusMessageFiles();
    for (const std::string &m : vantrel::test::mpackMessages(dir))
        files.push_back(m);
    std::string reason;
    if (vantrel::test::haveEmailTestData(reason)) {
        std::string error;
        for (const auto &m : vantrel::test::readEmailTrees({}, true, error))
            files.push_back(m.path);
    }
    return files;
}

} // namespace

TEST(MimeXmlInterop, XmllintAcceptsEveryCorpusMessage) {
    VT_REQUIRE_TOOL("xmllint", "libxml2-utils");
    VT_REQUIRE_TOOL("mpack", "mpack");
    std::string reason;
    if (!vantrel::test::haveEmailTestData(reason))
        GTEST_SKIP() << reason;
    vantrel::test::TempDir dir;
    const auto files = corpusPaths(dir);
    ASSERT_GE(files.size(), 66u);
    std::vector<std::string> argv{"sh", "-c", "exec xmllint --noout \"$@\" 2>&1", "sh"};
    for (size_t i = 0; i < files.size(); ++i) {
        auto root = parse(vantrel::test::readFileBytes(files[i]));
        const std::string path = dir.file(std::to_string(i) + ".xml");
        vantrel::test::writeFileBytes(path, xmlOf(*root));
        argv.push_back(path);
    }
    const auto result = vantrel::test::runCommand(argv);
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

// A tree read from its XML has the parts and bodies it was written from, and its XML is the
// same document again.
TEST(MimeXmlInterop, XmlToTreeToXmlIsStable) {
    VT_REQUIRE_TOOL("mpack", "mpack");
    std::string reason;
    if (!vantrel::test::haveEmailTestData(reason))
        GTEST_SKIP() << reason;
    vantrel::test::TempDir dir;
    for (const std::string &file : corpusPaths(dir)) {
        SCOPED_TRACE(file);
        auto root = parse(vantrel::test::readFileBytes(file));
        const std::string first = xmlOf(*root);
        auto tree = fromXml(first);
        ASSERT_TRUE(tree);
        EXPECT_EQ(shape(*tree), shape(*root));
        const std::string second = xmlOf(*tree);
        auto again = fromXml(second);
        ASSERT_TRUE(again);
        EXPECT_EQ(xmlOf(*again), second);
    }
}

TEST(MimeXmlInterop, EveryMessageOfABundleLoads) {
    std::string body;
    std::vector<std::string> shapes;
    for (const std::string &file : vantrel::test::corpusMessageFiles()) {
        auto root = parse(vantrel::test::readFileBytes(file));
        StringBuffer xml;
        root->getXmlBody(xml);
        body += xml.getString();
        shapes.push_back(shape(*root));
    }
    StringBuffer bundle("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<email_bundle>\n");
    bundle.append(body);
    bundle.append("</email_bundle>\n");
    ExtPtrArray nodes;
    vantrel::Logger log;
    ASSERT_TRUE(MimeMessage2::loadAllFromXml(bundle, nullptr, nodes, false, &log));
    ASSERT_EQ(nodes.getSize(), static_cast<int>(shapes.size()));
    for (int i = 0; i < nodes.getSize(); ++i)
        EXPECT_EQ(shape(*nodes.elementAtT<MimeMessage2>(i)), shapes[static_cast<size_t>(i)]);
    nodes.removeAllObjects();
}
