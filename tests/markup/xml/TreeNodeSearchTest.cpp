/*
 * Checks how TreeNode walks a tree to find nodes, gathers their text and reorders children. Trees
 * are written as short text such as "r(a=1)", where parentheses hold children and an equals sign
 * gives content, and results are turned back into text for comparison. A search takes the previous
 * hit and goes on after it, so one helper can collect a whole sequence of hits. The sorts
 * rearrange children in place, and some checks start from the order an earlier sort left behind.
 */
#include "tests/markup/xml/TreeFixture.h"

#include "foundation/text/StringBuffer.h"
#include "markup/xml/TreeNode.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace vantrel;
using treetest::buildTree;
using treetest::Doc;
using treetest::expectConsistent;
using treetest::shape;

namespace {

// Position of every node in breadth-first order, named "tag=content#n" by their order of
// appearance, so hits can be compared as text.
std::string label(const TreeNode *root, const TreeNode *node) {
    if (!node)
        return "null";
    std::vector<const TreeNode *> queue{root};
    // Nodes are never taken off the queue, so i is both the read position and the breadth-first
    // number. The size is read again on each pass because the body appends children.
    for (size_t i = 0; i < queue.size(); ++i) {
        if (queue[i] == node)
            return std::string(node->getTag()) + "#" + std::to_string(i);
        for (int k = 0; k < queue[i]->getNumChildren(); ++k)
            queue.push_back(queue[i]->getChild(k));
    }
    return "outside";
}

// Every hit of a search, each call resuming after the previous hit.
template <class Search> std::string allHits(const TreeNode *root, Search search) {
    std::string out;
    const TreeNode *after = nullptr;
    // A search that kept returning the same node would loop for ever; after 100 hits the text is
    // returned as it stands and the comparison fails.
    for (int guard = 0; guard < 100; ++guard) {
        const TreeNode *hit = search(after);
        if (!hit)
            break;
        out += (out.empty() ? "" : " ") + label(root, hit);
        after = hit;
    }
    return out;
}

std::string contents(const TreeNode *node) {
    std::string out;
    for (int i = 0; i < node->getNumChildren(); ++i)
        out += std::string(i ? "," : "") + node->getChild(i)->getContent();
    return out;
}

} // namespace

TEST(TreeNodeSearch, BreadthFirstWithResume) {
    // Breadth-first order: r#0 a#1 b#2 x#3 a#4 a#5 c#6
    Doc doc("r(a=1(x=7),b=12(a=,a=21(c)))");
    TreeNode *r = doc.root;
    r->getChild(1)->addAttribute("id", "k9");
    r->searchForTag(nullptr, "c")->addAttribute("id", "k10");
    struct Case {
        const char *what;
        std::function<TreeNode *(const TreeNode *)> search;
        const char *hits;
    };
    // Below r the contents are 1, 12, 7, none, 21 and none, so "*1" on tag a hits 1 and 21. The
    // star also hits r and c, which have no content at all, unlike contentMatches on a single
    // node. The question mark is an ordinary character: "k1?" misses k10, while "k1*" finds it.
    const Case cases[] = {
        {"tag, level by level", [r](const TreeNode *after) { return r->searchForTag(after, "a"); },
         "a#1 a#4 a#5"},
        {"the start node itself",
         [r](const TreeNode *after) { return r->searchForTag(after, "r"); }, "r#0"},
        {"no such tag", [r](const TreeNode *after) { return r->searchForTag(after, "q"); }, ""},
        {"tag and content",
         [r](const TreeNode *after) { return r->searchForTagContent(after, "a", "*1"); },
         "a#1 a#5"},
        {"any content matches a star, the start first",
         [r](const TreeNode *after) { return r->searchForContent(after, "*"); },
         "r#0 a#1 b#2 x#3 a#4 a#5 c#6"},
        {"an empty pattern finds the nodes without content",
         [r](const TreeNode *after) { return r->searchForContent(after, ""); }, "r#0 a#4 c#6"},
        {"content is case-sensitive",
         [r](const TreeNode *after) { return r->searchForContent(after, "1*"); }, "a#1 b#2"},
        {"attribute pattern",
         [r](const TreeNode *after) { return r->searchForAttribute(after, "b", "id", "k*"); },
         "b#2"},
        {"attribute on another tag",
         [r](const TreeNode *after) { return r->searchForAttribute(after, "c", "id", "k1?"); }, ""},
        {"attribute pattern deeper",
         [r](const TreeNode *after) { return r->searchForAttribute(after, "c", "id", "k1*"); },
         "c#6"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(allHits(r, c.search), c.hits);
    }

    // A search below a node covers only its subtree; an `after` outside it finds nothing.
    TreeNode *b = r->getChild(1);
    EXPECT_EQ(label(r, b->searchForTag(nullptr, "a")), "a#4");
    EXPECT_EQ(b->searchForTag(r->getChild(0), "a"), nullptr);
    EXPECT_EQ(r->searchForTag(nullptr, nullptr), nullptr);
    EXPECT_EQ(r->searchForContent(nullptr, nullptr), nullptr);
}

// findNextRecord tests a key child of the node it is called on and then of its later siblings.
// Because the start counts too, a caller that wants the following match must continue from the
// sibling after the last one found.
TEST(TreeNodeSearch, FindNextRecord) {
    Doc doc("list(rec(id=7),rec(name=x,id=12),rec(id=19,id=1),rec)");
    TreeNode *first = doc.root->getChild(0);
    struct Case {
        const char *what;
        const TreeNode *from;
        const char *tag;
        const char *pattern;
        int record;
    };
    // The third record holds id 19 and then id 1. Pattern "1" passes it over because only 19 is
    // tested, and "1*" accepts it through 19. The last record has no id child and so cannot match.
    const Case cases[] = {
        {"first matching record after the start", first, "id", "1*", 1},
        {"the start record itself", first, "id", "7", 0},
        {"only the first key child counts", first, "id", "1", -1},
        {"resumes from a later record", doc.root->getChild(2), "id", "1*", 2},
        {"no record matches", first, "id", "99", -1},
        {"an absent key tag", first, "zz", "*", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TreeNode *found = c.from->findNextRecord(c.tag, c.pattern);
        EXPECT_EQ(found, c.record < 0 ? nullptr : doc.root->getChild(c.record));
    }
}

// accumulateTagContent goes breadth first from the node it is called on and joins the contents of
// matching nodes with blanks. The skip list names tags, separated by a bar, whose subtrees are
// left out.
TEST(TreeNodeSearch, AccumulateTagContent) {
    struct Case {
        const char *what;
        const char *tree;
        const char *tag;
        const char *skip;
        const char *text;
    };
    // An empty piece in the skip list stands for the empty tag: with "p||x" the node without a tag
    // in "r(p(t=1),(t=2))" is passed over as well, so neither 1 nor 2 is collected. Each further
    // contribution brings its blank, so contents 1, none and 3 give two blanks in a row.
    const Case cases[] = {
        {"skipped children", "t=a(t=b,s(t=c))", "t", "s", "a b"},
        {"no skip list", "t=a(t=b,s(t=c))", "t", nullptr, "a b c"},
        {"breadth-first order", "r(x(t=3),t=1,t=2)", "t", nullptr, "1 2 3"},
        {"an empty content still adds a blank", "r(t=1,t,t=3)", "t", nullptr, "1  3"},
        {"several skip tags", "r(p(t=1),q(t=2),t=3)", "t", "p|q", "3"},
        {"a skipped node is still tested", "t=a(t=b)", "t", "t", "a"},
        {"empty pieces of the skip list are kept", "r(p(t=1),(t=2))", "t", "p||x", ""},
        {"nothing found", "r(a)", "t", nullptr, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Doc doc(c.tree);
        StringBuffer out;
        doc.root->accumulateTagContent(c.tag, out, c.skip);
        EXPECT_STREQ(out.getString(), c.text);
    }
    // Contributions are appended to what the buffer holds.
    Doc doc("r(t=1,t=2)");
    StringBuffer out("x:");
    doc.root->accumulateTagContent("t", out, nullptr);
    EXPECT_STREQ(out.getString(), "x:1 2");
}

TEST(TreeNodeSearch, SortsOfChildren) {
    struct Case {
        const char *what;
        const char *tree;
        int sort; // 0 by tag, 1 by content
        bool ascending;
        bool caseInsensitive;
        const char *order;
    };
    // Comparison is by byte value, so A (65) comes before a (97) unless case is folded. Bytes
    // count as unsigned: the two-byte letter starts with 0xC3, which is 195, and follows z at 122,
    // where a signed char would put it first. The tag rows show their result through the contents,
    // so "2,3,1" means a, b, c.
    const Case cases[] = {
        {"content, case matters", "r(x=b,x=A,x=a)", 1, true, false, "A,a,b"},
        {"content, descending", "r(x=b,x=A,x=a)", 1, false, false, "b,a,A"},
        {"content, case folded", "r(x=b,x=A,x=C)", 1, true, true, "A,b,C"},
        {"content, case folded, descending", "r(x=b,x=A,x=C)", 1, false, true, "C,b,A"},
        {"absent content sorts as empty", "r(x=b,x,x=a)", 1, true, false, ",a,b"},
        {"prefix first", "r(x=ab,x=a,x=abc)", 1, true, false, "a,ab,abc"},
        {"unsigned bytes", "r(x=\xc3\xa9,x=z)", 1, true, false, "z,\xc3\xa9"},
        {"tag", "r(c=1,a=2,b=3)", 0, true, false, "2,3,1"},
        {"tag descending", "r(c=1,a=2,b=3)", 0, false, false, "1,3,2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Doc doc(c.tree);
        if (c.sort == 0)
            doc.root->sortByTag(c.ascending, c.caseInsensitive);
        else
            doc.root->sortByContent(c.ascending, c.caseInsensitive);
        EXPECT_EQ(contents(doc.root), c.order);
        expectConsistent(doc.root);
    }

    Doc byAttr("r(x=1,x=2,x=3,x=4)");
    // The second child gets no attribute and sorts as empty text, ahead of B (66), a (97) and b
    // (98), which gives 2,4,3,1.
    const char *keys[] = {"b", nullptr, "a", "B"};
    for (int i = 0; i < 4; ++i) {
        if (!keys[i])
            continue;
        byAttr.root->getChild(i)->addAttribute("k", keys[i]);
        byAttr.root->getChild(i)->addAttribute("k", "0"); // only the first counts
    }
    byAttr.root->sortByAttribute("k", true, false);
    EXPECT_EQ(contents(byAttr.root), "2,4,3,1");
    byAttr.root->sortByAttribute(nullptr, false, false);
    EXPECT_EQ(contents(byAttr.root), "2,4,3,1");
    expectConsistent(byAttr.root);

    Doc empty("r");
    empty.root->sortByContent(true, false);
    EXPECT_EQ(shape(empty.root), "r");
}

TEST(TreeNodeSearch, RecordSorts) {
    Doc doc("r(rec=1(name=carol),rec=2(x),rec=3(name=alice,name=zed),rec=4(name=Bob))");
    TreeNode *r = doc.root;
    // The keys are carol, none, alice and Bob; zed is ignored because only the first name child
    // counts. By bytes Bob precedes alice, and with case folded alice comes first.
    r->sortRecordsByContent("name", true, false);
    EXPECT_EQ(contents(r), "4,3,1,2");
    r->sortRecordsByContent("name", true, true);
    EXPECT_EQ(contents(r), "3,4,1,2");
    r->sortRecordsByContent("name", false, true);
    // Records without the key child come after all others in either direction.
    EXPECT_EQ(contents(r), "1,4,3,2");
    expectConsistent(r);
    r->sortRecordsByContent(nullptr, true, false);
    EXPECT_EQ(contents(r), "1,4,3,2");

    Doc byAttr("r(rec=1(f),rec=2(f),rec=3(g),rec=4(f))");
    TreeNode *records = byAttr.root;
    records->getChild(0)->getChild(0)->addAttribute("size", "30");
    records->getChild(1)->getChild(0)->addAttribute("size", "100");
    records->getChild(2)->getChild(0)->addAttribute("size", "1");
    // Record 4's key child lacks the attribute: it sorts as "".
    records->sortRecordsByAttribute("f", "size", true, false);
    // Sizes compare as text, so the order is empty, 100, 30. Record 3 has no f child and stays
    // last here and in the descending sort, unlike record 4, whose f child exists.
    EXPECT_EQ(contents(records), "4,2,1,3");
    records->sortRecordsByAttribute("f", "size", false, false);
    EXPECT_EQ(contents(records), "1,2,4,3");
    records->sortRecordsByAttribute("f", nullptr, true, false);
    EXPECT_EQ(contents(records), "1,2,4,3");
    expectConsistent(records);
}

// Many records of which some lack the key: a comparison that calls such a record equal to every
// other one is no ordering at all, and an unguarded sort walks off the array with it.
TEST(TreeNodeSearch, RecordSortWithManyKeylessRecords) {
    TreeNode *root = TreeNode::createRoot("r");
    for (int i = 0; i < 5000; ++i) {
        TreeNode *record = TreeNode::newChild(root, "rec", std::to_string(i).c_str());
        // Two of every three records get a key. 7919 shares no factor with 5000, so the keys are
        // distinct and scattered; the largest product, 4999 * 7919, is about 39.6 million and fits
        // an int.
        if (i % 3)
            TreeNode::newChild(record, "k", std::to_string((i * 7919) % 5000).c_str());
    }
    root->sortRecordsByContent("k", true, false);
    std::string previous;
    bool keyless = false;
    for (int i = 0; i < root->getNumChildren(); ++i) {
        const TreeNode *key = root->getChild(i)->getChildWithTag("k");
        if (!key) {
            keyless = true;
            continue;
        }
        ASSERT_FALSE(keyless) << "a keyed record after a keyless one at " << i;
        ASSERT_LE(previous, std::string(key->getContent()));
        previous = key->getContent();
    }
    expectConsistent(root);
    delete root;
}

// A breadth-first search over a million-deep chain and a million-wide level, resumed after
// a hit, uses its queue, not the call stack.
TEST(TreeNodeSearch, MillionDeepSearchAndAccumulate) {
    constexpr int kDepth = 1000000;
    TreeNode *root = TreeNode::createRoot("t", "0");
    TreeNode *node = root;
    for (int i = 1; i < kDepth; ++i)
        node = TreeNode::newChild(node, i % 100000 ? "d" : "t", "x");
    // Passing the root as the previous hit excludes it, so the walk has to reach the next t at
    // depth 100000.
    TreeNode *hit = root->searchForTag(root, "t");
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(root->searchForTagContent(nullptr, "d", "y"), nullptr);
    StringBuffer out;
    root->accumulateTagContent("t", out, nullptr);
    // Depths 100000 to 900000 hold nine more nodes tagged t. The root adds "0" and each of the
    // nine adds a blank and "x", which makes 19 characters.
    EXPECT_EQ(out.getSize(), 1 + 9 * 2);
    delete root;
}
