#pragma once
#include "foundation/text/StringBuffer.h"
#include "markup/xml/TreeNode.h"

#include <string>
#include <vector>

namespace vantrel::test {

// A compact form of a tree: tag[name=value ...]"content"(children ...), with '!' after the tag
// of a node whose content is CDATA. Built with an explicit stack, so deep trees are fine.
inline std::string dumpHtmlTree(const TreeNode *root) {
    std::string out;
    struct Item {
        const TreeNode *node;
        bool close;
    };
    std::vector<Item> stack{{root, false}};
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        if (item.close) {
            out += ')';
            continue;
        }
        const TreeNode *node = item.node;
        if (!out.empty() && out.back() != '(')
            out += ' ';
        out += node->getTag();
        if (node->getCdata())
            out += '!';
        if (node->getNumAttributes() > 0) {
            out += '[';
            for (int i = 0; i < node->getNumAttributes(); ++i) {
                StringBuffer name, value;
                node->getAttributeName(i, name);
                node->getAttributeValue(i, value);
                out += std::string(i ? " " : "") + name.getString() + "=" + value.getString();
            }
            out += ']';
        }
        if (node->hasContent())
            out += std::string("\"") + node->getContent() + "\"";
        if (node->getNumChildren() > 0) {
            out += '(';
            stack.push_back({node, true});
            for (int i = node->getNumChildren() - 1; i >= 0; --i)
                stack.push_back({node->getChild(i), false});
        }
    }
    return out;
}

} // namespace vantrel::test
