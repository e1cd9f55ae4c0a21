/*
 * Exercises how TreeNode owns, links, moves and deletes nodes, along with its tags, contents,
 * attributes and document record. A root from createRoot or buildTree has a record with the
 * document's id, its declaration data and a count of facade references, and each node also keeps
 * its own count. When a subtree moves, its references move with it to the other record, and these
 * counts decide what a detaching call deletes. A tree held by a plain pointer must be deleted by
 * the test itself unless a call takes it over or deletes it. Results are mainly compared as text.
 */
#include "tests/markup/xml/TreeFixture.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/StringPair.h"
#include "markup/xml/AttributeSet.h"
#include "markup/xml/TreeInfo.h"
#include "markup/xml/TreeNode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vantrel;
using treetest::buildTree;
using treetest::Doc;
using treetest::expectConsistent;
using treetest::shape;

namespace {

std::string attrs(const TreeNode *node) {
    std::string out;
    // Both buffers are used again for each attribute, which relies on the getters replacing the
    // old text and not appending to it.
    StringBuffer name, value;
    for (int i = 0; i < node->getNumAttributes(); ++i) {
        node->getAttributeName(i, name);
        node->getAttributeValue(i, value);
        out += std::string(i ? " " : "") + name.getString() + "=" + value.getString();
    }
    return out;
}

} // namespace

TEST(TreeNode, TagAndContentSetters) {
    struct Case {
        const char *what;
        const char *initialTag;
        const char *setTo;
        bool null;
        const char *tag;
    };
    // getTag gives empty text for a missing tag as well as an emptied one, so the rows that do
    // nothing and the row that empties a tag expect the same.
    const Case cases[] = {
        {"null on a node without a tag does nothing", nullptr, nullptr, true, ""},
        {"null on a tag empties it", "a", nullptr, true, ""},
        {"empty on a node without a tag does nothing", nullptr, "", false, ""},
        {"a text replaces the tag", "a", "bb", false, "bb"},
        {"a text creates the tag", nullptr, "c", false, "c"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TreeNode node(c.initialTag, nullptr);
        node.setTag(c.null ? nullptr : c.setTo);
        EXPECT_STREQ(node.getTag(), c.tag);
    }

    TreeNode node("t", "12abc");
    // The leading digits are read and the rest is ignored. The second argument of contentMatches
    // turns case sensitivity on, so "12ABC" matches only when it is false.
    EXPECT_EQ(node.getContentInt(), 12);
    EXPECT_TRUE(node.contentMatches("12*", true));
    EXPECT_FALSE(node.contentMatches("12ABC", true));
    EXPECT_TRUE(node.contentMatches("12ABC", false));
    node.setContent(nullptr);
    EXPECT_FALSE(node.hasContent());
    // An emptied content still exists, so it matches a pattern of stars; an absent one never.
    EXPECT_TRUE(node.contentMatches("*", true));
    TreeNode bare("t", nullptr);
    EXPECT_FALSE(bare.contentMatches("*", true));
    EXPECT_EQ(bare.getContentInt(), 0);
    bare.appendContent(nullptr);
    bare.appendContent("");
    EXPECT_EQ(bare.getContentLength(), 0);
    bare.appendContent("x");
    bare.appendContent("y");
    EXPECT_STREQ(bare.getContent(), "xy");
    // Bytes taken from the content itself.
    bare.setContentBytes(bare.getContent() + 1, 1);
    EXPECT_STREQ(bare.getContent(), "y");
    bare.setContentBytes("abc", 0);
    EXPECT_STREQ(bare.getContent(), "");

    DataBuffer bytes;
    bytes.append("data", 4);
    TreeNode fromBytes("t", bytes);
    EXPECT_STREQ(fromBytes.getContent(), "data");
}

TEST(TreeNode, AppendChildRefusesNodesOfTheSameDocumentOrWithAParent) {
    Doc doc("r(a(b(c)),d)");
    TreeNode *a = doc.find("a");
    TreeNode *c = doc.find("c");
    Doc other("x(y)");
    struct Case {
        const char *what;
        TreeNode *target;
        TreeNode *node;
    };
    // Accepting the root or an ancestor would close a loop of parents, and accepting a node with a
    // parent would list it under two. Such a node has to be taken out of its tree first.
    const Case cases[] = {
        {"null", a, nullptr},
        {"the target itself", a, a},
        {"the root into its descendant", c, doc.root},
        {"an ancestor", c, a},
        {"a node that has a parent", a, doc.find("d")},
        {"a node of another document that has a parent", a, other.find("y")},
    };
    // The rows share both documents, so the shapes are checked after each one; a refusal must
    // leave both trees untouched and ownership where it was.
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.what);
        EXPECT_FALSE(cs.target->appendChild(cs.node));
        EXPECT_FALSE(cs.target->insertChildAt(0, cs.node));
        EXPECT_EQ(shape(doc.root), "r(a(b(c)),d)");
        EXPECT_EQ(shape(other.root), "x(y)");
        expectConsistent(doc.root);
        expectConsistent(other.root);
    }
}

TEST(TreeNode, AppendingAnotherDocumentTakesItsFacadesAndDropsItsRecord) {
    Doc target("r(a)");
    // Held as a plain pointer because a successful append hands the tree to the target, which then
    // deletes it.
    TreeNode *moved = buildTree("m(n,o)");
    moved->setEncoding("utf-8");
    moved->getTreeInfo()->appendStylesheet(TreeNode::createRoot("xml-stylesheet"));
    moved->setDocType("<!DOCTYPE m>\n");
    moved->addRef();
    moved->getChild(1)->addRef();
    EXPECT_EQ(moved->getTreeRefCount(), 2);
    target.root->addRef();

    ASSERT_TRUE(target.find("a")->appendChild(moved));
    EXPECT_EQ(shape(target.root), "r(a(m(n,o)))");
    // The target's own reference, the one on m and the one on its child o make 3.
    EXPECT_EQ(target.root->getTreeRefCount(), 3);
    EXPECT_EQ(moved->getTreeId(), target.root->getTreeId());
    // The moved root's record, declaration, stylesheets and DOCTYPE went with it (ASan reports
    // a leak otherwise); the target's record has none of them.
    EXPECT_EQ(target.root->getTreeInfo()->getDeclaration(), nullptr);
    EXPECT_EQ(target.root->getTreeInfo()->getNumStylesheets(), 0);
    expectConsistent(target.root);

    // A free node without a record is taken in as well.
    ASSERT_TRUE(target.root->appendChild(new TreeNode("free", "text")));
    EXPECT_EQ(shape(target.root), "r(a(m(n,o)),free=text)");
    expectConsistent(target.root);
}

TEST(TreeNode, InsertChildAtLinksBothNeighbours) {
    struct Case {
        const char *what;
        int index;
        bool accepted;
        const char *result;
    };
    const Case cases[] = {
        {"front", 0, true, "r(n,a,b,c)"},
        {"middle", 1, true, "r(a,n,b,c)"},
        {"the count appends", 3, true, "r(a,b,c,n)"},
        {"negative", -1, false, "r(a,b,c)"},
        {"past the count", 4, false, "r(a,b,c)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Doc doc("r(a,b,c)");
        TreeNode *node = TreeNode::createRoot("n");
        bool accepted = doc.root->insertChildAt(c.index, node);
        EXPECT_EQ(accepted, c.accepted);
        // A refused node still belongs to the caller; an accepted one is now the tree's and must
        // not be deleted here.
        if (!accepted)
            delete node;
        EXPECT_EQ(shape(doc.root), c.result);
        expectConsistent(doc.root);
    }
    // Into a node without children, and then through the other end.
    Doc doc("r");
    ASSERT_TRUE(doc.root->insertChildAt(0, new TreeNode("b", nullptr)));
    // The first insertion has to set both ends of the child list; this one must move the front and
    // leave b as the last child.
    ASSERT_TRUE(doc.root->insertChildAt(0, new TreeNode("a", nullptr)));
    EXPECT_EQ(shape(doc.root), "r(a,b)");
    EXPECT_EQ(doc.root->getFirstChild()->getTag(), std::string("a"));
    EXPECT_EQ(doc.root->getLastChild()->getTag(), std::string("b"));
    expectConsistent(doc.root);
}

TEST(TreeNode, RemoveFromTreeHandsTheFacadesToTheNewDocument) {
    // The only facade stands on the detached part: the rest of the old document goes.
    {
        TreeNode *root = buildTree("r(a(b),c)");
        TreeNode *a = root->getChild(0);
        // The reference is on b, below the node to be detached, so it moves along with a and
        // leaves r with none.
        a->getChild(0)->addRef();
        // Read now because root no longer exists after the next call.
        uint32_t oldId = root->getTreeId();
        a->removeFromTree(); // deletes r and c; ASan reports any use or leak
        EXPECT_GT(a->getTreeId(), oldId);
        EXPECT_EQ(a->getParent(), nullptr);
        EXPECT_EQ(a->getNextSibling(), nullptr);
        EXPECT_EQ(a->getTreeRefCount(), 1);
        expectConsistent(a);
        a->getChild(0)->release();
        EXPECT_EQ(a->getTreeRefCount(), 0);
        a->deleteTree();
    }
    // Facades on both parts: both documents live on with their own counts.
    {
        Doc doc("r(a,b,c)");
        TreeNode *b = doc.root->getChild(1);
        // One reference stays with r and two go with b, so neither part is deleted by the call.
        doc.root->addRef();
        b->addRef();
        b->addRef();
        b->removeFromTree();
        EXPECT_EQ(shape(doc.root), "r(a,c)");
        EXPECT_EQ(doc.root->getTreeRefCount(), 1);
        EXPECT_EQ(b->getTreeRefCount(), 2);
        EXPECT_EQ(doc.root->getChild(0)->getNextSibling(), doc.root->getChild(1));
        expectConsistent(doc.root);
        expectConsistent(b);
        delete b;
        // A root is left as it is.
        uint32_t id = doc.root->getTreeId();
        doc.root->removeFromTree();
        EXPECT_EQ(doc.root->getTreeId(), id);
    }
}

TEST(TreeNode, RemovedChildrenAreDeletedUnlessAFacadeRefersIntoThem) {
    Doc doc("r(x=1,y,x=2(k))");
    doc.root->addRef();
    TreeNode *kept = doc.root->getChild(2);
    kept->getChild(0)->addRef();
    // The first x has no reference in its subtree and is deleted. The second is kept because of
    // the one on its child k, which then leaves the old document's count.
    doc.root->removeChildrenWithTag("x");
    EXPECT_EQ(shape(doc.root), "r(y)");
    EXPECT_EQ(doc.root->getTreeRefCount(), 1);
    expectConsistent(doc.root);
    // The second x survives as a document of its own, owned by its facade.
    EXPECT_EQ(shape(kept), "x=2(k)");
    EXPECT_EQ(kept->getTreeRefCount(), 1);
    expectConsistent(kept);
    kept->getChild(0)->release();
    kept->deleteTree();

    Doc byContent("r(a=1,b,c=1,d=)");
    byContent.root->removeChildrenWithContent("1");
    EXPECT_EQ(shape(byContent.root), "r(b,d)");
    // An absent content equals the empty text.
    byContent.root->removeChildrenWithContent("");
    EXPECT_EQ(shape(byContent.root), "r");

    Doc all("r(a,b(c),d)");
    all.root->addRef();
    TreeNode *c = all.root->searchForTag(nullptr, "c");
    // The reference is on c, but the whole removed child b(c) survives, without its old siblings;
    // a and d are deleted.
    c->addRef();
    TreeNode *b = c->getParent();
    all.root->removeAllChildren();
    EXPECT_EQ(shape(all.root), "r");
    EXPECT_EQ(all.root->getTreeRefCount(), 1);
    EXPECT_EQ(shape(b), "b(c)");
    EXPECT_EQ(b->getPrevSibling(), nullptr);
    EXPECT_EQ(b->getNextSibling(), nullptr);
    expectConsistent(b);
    c->release();
    delete b;

    Doc byIndex("r(a,b,c)");
    byIndex.root->removeChildAt(-1);
    byIndex.root->removeChildAt(3);
    byIndex.root->removeChildAt(1);
    EXPECT_EQ(shape(byIndex.root), "r(a,c)");
    expectConsistent(byIndex.root);
}

TEST(TreeNode, RemovingAChildNeverDeletesTheDocumentItIsCalledOn) {
    // An engine-owned tree holds no facade reference. A facade on the removed child must not
    // make the remove delete the parent it is running on.
    Doc doc("r(a,b)");
    TreeNode *a = doc.root->getChild(0);
    // After the removal the count on r's document is 0. removeFromTree deletes a remainder in that
    // state, as the test with r(a(b),c) shows, but the remove calls run on the parent itself and
    // must leave it alive.
    a->addRef();
    doc.root->removeChildAt(0);
    EXPECT_EQ(shape(doc.root), "r(b)");
    EXPECT_EQ(doc.root->getTreeRefCount(), 0);
    expectConsistent(doc.root);
    EXPECT_EQ(a->getTreeRefCount(), 1);
    a->release();
    delete a;

    // Without any facade the remove is a plain delete and the tree stays with its owner.
    doc.root->removeChildrenWithTag("b");
    EXPECT_EQ(shape(doc.root), "r");
}

TEST(TreeNode, ReferencesAndDeleteTree) {
    TreeNode *root = buildTree("r(a(b))");
    TreeNode *b = root->searchForTag(nullptr, "b");
    b->addRef();
    b->addRef();
    root->addRef();
    EXPECT_EQ(root->getTreeRefCount(), 3);
    // Adds up the counts of the nodes, and so must agree with the total kept in the record.
    EXPECT_EQ(root->countSubtreeRefs(), 3);
    EXPECT_EQ(b->getNodeRefCount(), 2);
    b->release();
    b->release();
    // A release beyond the node's references changes neither count.
    b->release();
    EXPECT_EQ(b->getNodeRefCount(), 0);
    EXPECT_EQ(root->getTreeRefCount(), 1);
    // The counts can still be read after this last release because release frees nothing.
    root->release();
    EXPECT_EQ(root->getNodeRefCount(), 0);
    EXPECT_EQ(root->getTreeRefCount(), 0);
    b->deleteTree(); // deletes the root, every node and the record
}

TEST(TreeNode, SwapNodeAndSwapTree) {
    {
        Doc doc("r(a=1(x),b=2(y,z))");
        TreeNode *a = doc.root->getChild(0);
        TreeNode *b = doc.root->getChild(1);
        a->addAttribute("k", "v");
        a->setCdata(true);
        // swapNode exchanges tag, content and attributes while the node objects and their children
        // stay in place: the first position now reads b=2 but still holds x.
        a->swapNode(b);
        EXPECT_EQ(shape(doc.root), "r(b=2(x),a=1(y,z))");
        EXPECT_EQ(attrs(b), "k=v");
        EXPECT_EQ(attrs(a), "");
        EXPECT_TRUE(a->getCdata()); // the flag stays
        a->swapNode(nullptr);
        a->swapNode(a);
        EXPECT_EQ(shape(doc.root), "r(b=2(x),a=1(y,z))");
    }
    {
        Doc doc("r(a(b(c)),d)");
        TreeNode *a = doc.find("a");
        TreeNode *b = doc.find("b");
        TreeNode *c = doc.find("c");
        struct Case {
            const char *what;
            TreeNode *one;
            TreeNode *other;
        };
        // Swapping two nodes of which one lies below the other would put a subtree inside itself,
        // so it is refused from either end, for parents and for more distant ancestors.
        const Case cases[] = {
            {"null", a, nullptr},   {"itself", a, a},     {"its own child", a, b},
            {"a grandchild", a, c}, {"its parent", b, a}, {"the root", c, doc.root},
        };
        for (const auto &cs : cases) {
            SCOPED_TRACE(cs.what);
            EXPECT_FALSE(cs.one->swapTree(cs.other));
            EXPECT_EQ(shape(doc.root), "r(a(b(c)),d)");
        }
        ASSERT_TRUE(b->swapTree(doc.find("d")));
        EXPECT_EQ(shape(doc.root), "r(a(d),b(c))");
        expectConsistent(doc.root);
    }
    // Between documents the facade references of the moved subtrees change records.
    {
        Doc one("p(a,b)");
        Doc two("q(x(y))");
        one.root->getChild(1)->addRef();
        TreeNode *y = two.find("y");
        y->addRef();
        y->addRef();
        two.root->addRef();
        // Before the call the records count 1 and 3. The root objects keep their own references
        // and exchange what is in and below them: the two on y move to the first record and the
        // one on b to the second, which also keeps the one on its root. Both end at 2.
        ASSERT_TRUE(one.root->swapTree(two.root));
        EXPECT_EQ(shape(one.root), "q(x(y))");
        EXPECT_EQ(shape(two.root), "p(a,b)");
        EXPECT_EQ(one.root->getTreeRefCount(), 2);
        EXPECT_EQ(two.root->getTreeRefCount(), 2);
        expectConsistent(one.root);
        expectConsistent(two.root);
    }
}

TEST(TreeNode, SortedInsertion) {
    struct Case {
        const char *what;
        const char *before;
        const char *tag;
        const char *content;
        const char *after;
    };
    // The place is found by tag first and by content among equal tags, and a new node goes behind
    // those equal to it. Each tree starts out sorted; for example, f=a and f=c take f=b between
    // them.
    const Case cases[] = {
        {"between a and c", "r(a,c)", "b", nullptr, "r(a,b,c)"},
        {"after an equal tag", "r(a,b,c)", "b", nullptr, "r(a,b,b,c)"},
        {"into an empty node", "r", "b", nullptr, "r(b)"},
        {"at the end", "r(a)", "z", nullptr, "r(a,z)"},
        {"by content among equal tags", "r(f=a,f=c)", "f", "b", "r(f=a,f=b,f=c)"},
        {"content after the equal ones", "r(f=a,f=b,g)", "f", "b", "r(f=a,f=b,f=b,g)"},
        {"unsigned byte order", "r(\xc3\xa9)", "z", nullptr, "r(z,\xc3\xa9)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Doc doc(c.before);
        TreeNode *node = doc.root->insertNewChildSorted(c.tag, c.content);
        ASSERT_NE(node, nullptr);
        EXPECT_STREQ(node->getTag(), c.tag);
        EXPECT_EQ(shape(doc.root), c.after);
        expectConsistent(doc.root);
    }

    Doc doc("dir(file,zip)");
    doc.root->getChild(0)->addAttribute("name", "a.txt");
    StringPair existing("name", "a.txt");
    StringPair fresh("name", "b.txt");
    // A child must match both tag and attribute to be returned. b.txt fits none, so a new file
    // node is made with that attribute and placed after the equal tag; with a null pair the tag
    // alone decides and the first file is returned.
    EXPECT_EQ(doc.root->findOrInsertChildSorted("file", &existing), doc.root->getChild(0));
    TreeNode *added = doc.root->findOrInsertChildSorted("file", &fresh);
    EXPECT_EQ(shape(doc.root), "dir(file,file,zip)");
    EXPECT_EQ(attrs(added), "name=b.txt");
    EXPECT_EQ(doc.root->findOrInsertChildSorted("file", nullptr), doc.root->getChild(0));
}

TEST(TreeNode, ChildQueries) {
    Doc doc("r(a=1,b,a=2,c=1)");
    TreeNode *r = doc.root;
    r->getChild(2)->addAttribute("id", "x17");
    EXPECT_EQ(r->getChild(-1), nullptr);
    EXPECT_EQ(r->getChild(4), nullptr);
    EXPECT_EQ(r->getNumChildren(), 4);
    // The index counts matching children from zero: the two a children are numbers 0 and 1, so 2
    // and -1 give null.
    EXPECT_EQ(r->getNthChildWithTag(1, "a"), r->getChild(2));
    EXPECT_EQ(r->getNthChildWithTag(2, "a"), nullptr);
    EXPECT_EQ(r->getNthChildWithTag(-1, "a"), nullptr);
    EXPECT_EQ(r->numChildrenWithTag("a"), 2);
    EXPECT_TRUE(r->hasChildWithTag("c"));
    EXPECT_FALSE(r->hasChildWithTag("z"));
    EXPECT_EQ(r->getNthChildWithContent(1, "1"), r->getChild(3));
    EXPECT_EQ(r->getNthChildWithContent(0, ""), r->getChild(1));
    EXPECT_TRUE(r->hasChildWithContent("2"));
    EXPECT_TRUE(r->hasChildWithTagAndContent("a", "2"));
    // Both conditions must hold on one child; here b exists and so does a content of 2, but not
    // together.
    EXPECT_FALSE(r->hasChildWithTagAndContent("b", "2"));
    EXPECT_EQ(r->getChildWithAttrMatch("a", "id", "x1*"), r->getChild(2));
    EXPECT_EQ(r->getChildWithAttrMatch("a", "id", "X1*"), nullptr);
    StringPair pair("id", "x17");
    EXPECT_EQ(r->getChildWithTag("a", &pair), r->getChild(2));
    EXPECT_EQ(r->getChild(2)->getRoot(), r);
    EXPECT_EQ(r->getChild(0)->getPrevSibling(), nullptr);
    EXPECT_EQ(r->getChild(3)->getNextSibling(), nullptr);
}

TEST(TreeNode, AttributesOfANode) {
    TreeNode node("t", nullptr);
    node.addAttribute("a", "1");
    node.addAttribute("b", "2");
    node.addAttribute("c", "3");
    // An attribute without a name is dropped, while a null value is stored as empty text.
    node.addAttribute("", "x");
    node.addAttribute("d", nullptr);
    EXPECT_EQ(attrs(&node), "a=1 b=2 c=3 d=");
    // An update removes the old entry and adds the new one at the end, which is why b moves behind
    // d.
    node.updateAttribute("b", "5");
    EXPECT_EQ(attrs(&node), "a=1 c=3 d= b=5");
    node.addAttribute("a", "9");
    // Adding keeps duplicates, so a now holds 1 and 9. This check finds the later entry, the
    // lookup by name below returns the first, and removeAttribute takes out both.
    EXPECT_TRUE(node.hasAttrWithValue("a", "9"));
    EXPECT_TRUE(node.hasAttrWithValue("d", ""));
    StringBuffer out("stale");
    EXPECT_TRUE(node.getAttributeValueByName("a", out));
    EXPECT_STREQ(out.getString(), "1");
    EXPECT_FALSE(node.getAttributeValue(7, out));
    EXPECT_STREQ(out.getString(), "");
    node.removeAttribute("a");
    EXPECT_EQ(attrs(&node), "c=3 d= b=5");

    TreeNode other("o", nullptr);
    other.addAttribute(" \tx\r\n", "1");
    other.addAttribute(" \t", "skipped");
    other.addAttribute("y", "2");
    // Copying replaces the attributes the node had. Blanks around a name are gone in the copy, and
    // a name made of blanks alone is left out.
    node.copyAttributes(&other);
    EXPECT_EQ(attrs(&node), "x=1 y=2");
    // Source and target are the same here, so clearing the target first would lose everything.
    node.copyAttributes(&node);
    EXPECT_EQ(attrs(&node), "x=1 y=2");
    node.copyAttributes(nullptr);
    EXPECT_EQ(node.getNumAttributes(), 0);
    node.removeAllAttributes();
    EXPECT_FALSE(node.hasAttribute("x"));
}

TEST(TreeNode, DocumentRecord) {
    Doc doc("r(a)");
    TreeNode *a = doc.root->getChild(0);
    StringBuffer out;
    // Starts as true so that the call is seen to write false when there is no encoding.
    bool found = true;
    a->getEncoding(out, found);
    EXPECT_FALSE(found);
    // Called on a child but stored in the record the whole document shares. The first setting
    // creates the declaration with its version, and setting the encoding again moves it to the
    // end, behind standalone.
    a->setEncoding("iso-8859-1");
    a->setStandalone("yes");
    a->setEncoding("utf-8");
    TreeNode *declaration = doc.root->getTreeInfo()->getDeclaration();
    ASSERT_NE(declaration, nullptr);
    EXPECT_STREQ(declaration->getTag(), "xml");
    EXPECT_EQ(attrs(declaration), "version=1.0 standalone=yes encoding=utf-8");
    doc.root->getEncoding(out, found);
    EXPECT_TRUE(found);
    EXPECT_STREQ(out.getString(), "utf-8");
    doc.root->getStandalone(out, found);
    EXPECT_TRUE(found);
    EXPECT_STREQ(out.getString(), "yes");

    doc.root->setDocType("<!DOCTYPE r>\n");
    ASSERT_NE(doc.root->getTreeInfo()->getDocType(), nullptr);
    EXPECT_STREQ(doc.root->getTreeInfo()->getDocType()->getString(), "<!DOCTYPE r>\n");
    doc.root->setDocType("");
    EXPECT_EQ(doc.root->getTreeInfo()->getDocType(), nullptr);

    // Every record takes the next id; nodes of one document share it.
    TreeNode *first = TreeNode::createRoot("x");
    TreeNode *second = TreeNode::createRoot("y");
    EXPECT_EQ(second->getTreeId(), first->getTreeId() + 1);
    EXPECT_GE(first->getTreeId(), 100u);
    EXPECT_EQ(a->getTreeId(), doc.root->getTreeId());
    delete first;
    delete second;
}

TEST(TreeNode, DeletingALinkedChildUnlinksIt) {
    Doc doc("r(a,b(x),c)");
    // The destructor takes the node out of its parent's list and deletes x along with it, leaving
    // a and c as neighbours.
    delete doc.root->getChild(1);
    EXPECT_EQ(shape(doc.root), "r(a,c)");
    expectConsistent(doc.root);
}

// A million levels and a million siblings: building, moving, counting, searching and deleting
// must not recurse per level (ASan's stack would overflow long before).
TEST(TreeNode, MillionDeepAndWideTrees) {
    constexpr int kCount = 1000000;
    {
        TreeNode *root = TreeNode::createRoot("d0");
        TreeNode *node = root;
        TreeNode *middle = nullptr;
        for (int i = 1; i < kCount; ++i) {
            node = TreeNode::newChild(node, i == kCount - 1 ? "deepest" : "d");
            if (i == kCount / 2)
                middle = node;
        }
        node->addRef();
        // With no reference in the upper half, removeFromTree would delete it and root would be
        // gone for the lines below.
        root->addRef();
        EXPECT_EQ(root->countSubtreeRefs(), 2);
        EXPECT_EQ(root->searchForTag(nullptr, "deepest"), node);
        // Detach the lower half (re-pointed at a new record without recursion) and put it back.
        middle->removeFromTree();
        EXPECT_EQ(node->getTreeInfo(), middle->getTreeInfo());
        EXPECT_EQ(middle->getTreeRefCount(), 1);
        EXPECT_EQ(root->getTreeRefCount(), 1);
        // middle goes in beside the existing child of this node, not at its old place, and brings
        // its reference back to make 2 again.
        ASSERT_TRUE(root->getFirstChild()->appendChild(middle));
        EXPECT_EQ(node->getTreeInfo(), root->getTreeInfo());
        EXPECT_EQ(root->getTreeRefCount(), 2);
        root->release();
        node->release();
        delete root;
    }
    {
        TreeNode *root = TreeNode::createRoot("w");
        for (int i = 0; i < kCount; ++i)
            TreeNode::newChild(root, i % 2 ? "odd" : "even", i == kCount - 1 ? "last" : nullptr);
        EXPECT_EQ(root->getNumChildren(), kCount);
        EXPECT_EQ(root->searchForContent(nullptr, "last"), root->getLastChild());
        root->sortByTag(true, false);
        EXPECT_STREQ(root->getFirstChild()->getTag(), "even");
        EXPECT_STREQ(root->getLastChild()->getTag(), "odd");
        // The sorted halves meet here: index 499999 is the last even and 500000 the first odd, so
        // the sibling links must follow the new order.
        EXPECT_EQ(root->getChild(kCount / 2 - 1)->getNextSibling(), root->getChild(kCount / 2));
        // Removing half a million children closes the list in one pass, not once per child.
        root->removeChildrenWithTag("odd");
        EXPECT_EQ(root->getNumChildren(), kCount / 2);
        EXPECT_EQ(root->getLastChild()->getPrevSibling(), root->getChild(kCount / 2 - 2));
        root->removeAllChildren();
        EXPECT_EQ(root->getNumChildren(), 0);
        delete root;
    }
}
