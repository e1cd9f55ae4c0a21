// libFuzzer target: an HTML page built into a tree in UTF-8, ISO-8859-1 and Windows-1252, each
// tree written as XML and parsed again by the XML parser, which must read back every element;
// then the link tools and the escape decoder on the same bytes.
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/containers/HashMap.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/unicode/Utf8.h"
#include "markup/html/Html.h"
#include "markup/html/HtmlParse.h"
#include "markup/xml/TreeNode.h"
#include "markup/xml/XmlParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Walks the tree with its own stack instead of recursion, so a deeply nested page cannot exhaust
// the call stack. The root counts too, so a lone root gives 1; it must not be null.
size_t countNodes(const vantrel::TreeNode *root) {
    size_t count = 0;
    std::vector<const vantrel::TreeNode *> stack{root};
    while (!stack.empty()) {
        const vantrel::TreeNode *node = stack.back();
        stack.pop_back();
        ++count;
        for (int i = 0; i < node->getNumChildren(); ++i)
            stack.push_back(node->getChild(i));
    }
    return count;
}

bool isWellFormedUtf8(const unsigned char *p, size_t n) {
    for (size_t i = 0; i < n;) {
        // Caps the window at 4 bytes, the longest UTF-8 sequence, and shrinks it near the end:
        // with 2 bytes left, available is 2.
        const int available = static_cast<int>(n - i > 4 ? 4 : n - i);
        const int length = vantrel::utf8SequenceLength(p + i, available);
        // The length test comes first, so isLegalUtf8 gets a positive length and i advances on
        // every pass.
        if (length < 1 || !vantrel::isLegalUtf8(p + i, length))
            return false;
        i += static_cast<size_t>(length);
    }
    return true;
}

// Unlike assert, this still aborts in a build that defines NDEBUG.
void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    // The first byte picks the settings, so every combination is explored.
    const uint8_t flags = data[0];
    const char *page = reinterpret_cast<const char *>(data + 1);
    // The settings byte is not part of the page, so a one-byte input parses an empty page.
    const size_t length = size - 1;

    vantrel::HtmlParse parse;
    // The low two bits give a mode from 0 to 3 and the next three bits are separate switches:
    // flags 13 (8 + 4 + 1) means mode 1, undropTextFormattingTags and dropCustomTags.
    parse.setNbspMode(flags & 3);
    if (flags & 4)
        parse.undropTextFormattingTags();
    if (flags & 8)
        parse.dropCustomTags();
    if (flags & 16)
        parse.dropTagType("p");
    vantrel::LogNull log;
    for (int codePage : {65001, 28591, 1252}) {
        std::unique_ptr<vantrel::TreeNode> root(parse.buildTree(page, length, codePage));
        check(root != nullptr);
        vantrel::StringBuffer xml;
        root->getXml(xml, 0, &log);
        vantrel::TreeNode *again = nullptr;
        check(vantrel::parseXmlString(xml, &log, nullptr, &again, true));
        check(again != nullptr);
        // The parser hands its tree back through a raw pointer; owning it here frees it at the end
        // of each code page's pass.
        std::unique_ptr<vantrel::TreeNode> reread(again);
        check(std::strcmp(reread->getTag(), "root") == 0);
        // Only the number of nodes is compared, so a changed tag, text or order would pass
        // unnoticed.
        check(countNodes(reread.get()) == countNodes(root.get()));
    }

    vantrel::Html html;
    html.setHtmlBytes(page, static_cast<int>(length));
    vantrel::ExtPtrArray list;
    html.getHttpUrls(list);
    html.getHrefTargets(list);
    html.getHrefs(list);
    list.removeAllObjects();
    vantrel::HashMap hosts(64);
    html.getHttpDomains(hosts);
    html.replaceMarkedSection("s", "x");
    html.removeMarkedSection("s");
    html.decodeAnchorTags();

    // Decoding never makes a zero byte, nor ill-formed UTF-8 out of well-formed UTF-8.
    vantrel::StringBuffer text(page, static_cast<int>(length), 0);
    // Taken from the page's bytes, because decodeEscapes rewrites text in place. Zero bytes need
    // their own test, as a zero byte is well-formed UTF-8.
    const bool wasUtf8 = std::memchr(page, 0, length) == nullptr &&
                         isWellFormedUtf8(reinterpret_cast<const unsigned char *>(page), length);
    vantrel::Html::decodeEscapes(text);
    if (wasUtf8) {
        const auto *decoded = reinterpret_cast<const unsigned char *>(text.getString());
        const size_t decodedLength = static_cast<size_t>(text.getSize());
        check(std::memchr(decoded, 0, decodedLength) == nullptr);
        check(isWellFormedUtf8(decoded, decodedLength));
    }
    // Runs on the decoded text, where an escaped "&lt;b&gt;" may by now look like a real tag; its
    // result is not checked.
    vantrel::Html::stripTags(text);
    return 0;
}
