#pragma once
#include "markup/xml/TreeInfo.h"
#include "markup/xml/TreeNode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vantrel::treetest {

// Owns a root (and so its document) for the length of a test.
struct TreeDeleter {
    void operator()(TreeNode *node) const { delete node; }
};
using Tree = std::unique_ptr<TreeNode, TreeDeleter>;

// Builds a tree from a compact description: node := tag ['=' content] ['(' node {',' node} ')'].
// "r(a=1,b(a))" is r with children a (content "1") and b, b with one child a. The result is the
// root of a new document that the caller owns.
inline TreeNode *buildNode(TreeNode *parent, const std::string &text, size_t &at) {
    auto word = [&]() {
        size_t end = text.find_first_of("=(),", at);
        if (end == std::string::npos)
            end = text.size();
        std::string out = text.substr(at, end - at);
        at = end;
        return out;
    };
    std::string tag = word();
    std::string content;
    if (at < text.size() && text[at] == '=') {
        ++at;
        content = word();
    }
    TreeNode *node = TreeNode::newChild(parent, tag.c_str(), content.c_str());
    if (at < text.size() && text[at] == '(') {
        do {
            ++at;
            buildNode(node, text, at);
        } while (at < text.size() && text[at] == ',');
        ++at; // ')'
    }
    return node;
}

inline TreeNode *buildTree(const std::string &text) {
    size_t at = 0;
    return buildNode(nullptr, text, at);
}

// Owns a root built by buildTree (or given) for the length of a test.
struct Doc {
    explicit Doc(const std::string &text) : root(buildTree(text)) {}
    explicit Doc(TreeNode *node) : root(node) {}
    ~Doc() { delete root; }
    Doc(const Doc &) = delete;
    Doc &operator=(const Doc &) = delete;
    TreeNode *find(const char *tag) const { return root->searchForTag(nullptr, tag); }
    TreeNode *root;
};

// The tree in the description form of buildTree, read through the child lists.
inline std::string shape(const TreeNode *node) {
    std::string out = node->getTag();
    if (node->hasContent())
        out += std::string("=") + node->getContent();
    if (node->getNumChildren() > 0) {
        out += "(";
        for (int i = 0; i < node->getNumChildren(); ++i) {
            if (i > 0)
                out += ",";
            out += shape(node->getChild(i));
        }
        out += ")";
    }
    return out;
}

// Checks the invariants of a document without recursion: every node points to the root's
// record, parents and sibling links follow the child lists, and the record's facade count is
// the sum of the references held on its nodes.
inline void expectConsistent(const TreeNode *root) {
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->getParent(), nullptr);
    const TreeInfo *info = root->getTreeInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getRoot(), root);
    int64_t refs = 0;
    std::vector<const TreeNode *> pending{root};
    while (!pending.empty()) {
        const TreeNode *node = pending.back();
        pending.pop_back();
        ASSERT_EQ(node->getTreeInfo(), info) << "node " << node->getTag();
        refs += node->getNodeRefCount();
        int count = node->getNumChildren();
        for (int i = 0; i < count; ++i) {
            const TreeNode *child = node->getChild(i);
            ASSERT_EQ(child->getParent(), node);
            ASSERT_EQ(child->getPrevSibling(), i > 0 ? node->getChild(i - 1) : nullptr);
            ASSERT_EQ(child->getNextSibling(), node->getChild(i + 1));
            pending.push_back(child);
        }
    }
    EXPECT_EQ(refs, info->getFacadeCount());
}

} // namespace vantrel::treetest
