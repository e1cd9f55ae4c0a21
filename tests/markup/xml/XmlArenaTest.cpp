#include "markup/xml/XmlArena.h"
#include "foundation/text/StringBuffer.h"
#include "markup/xml/TreeInfo.h"
#include "markup/xml/TreeNode.h"
#include "markup/xml/XmlParser.h"
#include "platform/files/LargePages.h"
#include "tests/markup/xml/TreeFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

using treetest::expectConsistent;

// Runs the body with the parser building in an arena and with one heap block per node, and
// restores the build's choice afterwards.
void bothWays(const std::function<void()> &body) {
    const bool saved = XmlArena::enabledForParser();
    for (bool arena : {true, false}) {
        SCOPED_TRACE(arena ? "arena" : "heap nodes");
        XmlArena::setEnabledForParserForTests(arena);
        body();
    }
    XmlArena::setEnabledForParserForTests(saved);
}

TreeNode *parse(const std::string &text) {
    StringBuffer sb;
    sb.appendN(text.data(), static_cast<int>(text.size()));
    TreeNode *root = nullptr;
    EXPECT_TRUE(parseXmlString(sb, nullptr, nullptr, &root, true));
    return root;
}

std::string xmlOf(TreeNode *node) {
    StringBuffer out;
    node->getXml(out, 0, nullptr);
    return out.getString();
}

// Tag, [name=value;...], 'content', (children...).
std::string dump(const TreeNode *node) {
    std::string out = node->getTag();
    if (node->getNumAttributes() > 0) {
        out += "[";
        StringBuffer name;
        StringBuffer value;
        for (int i = 0; i < node->getNumAttributes(); ++i) {
            node->getAttributeName(i, name);
            node->getAttributeValue(i, value);
            out += std::string(i ? ";" : "") + name.getString() + "=" + value.getString();
        }
        out += "]";
    }
    if (node->hasContent())
        out += std::string("'") + node->getContent() + "'";
    if (node->getNumChildren() > 0) {
        out += "(";
        for (int i = 0; i < node->getNumChildren(); ++i)
            out += (i ? "," : "") + dump(node->getChild(i));
        out += ")";
    }
    return out;
}

const char kDoc[] = "<?xml version=\"1.0\"?><r a=\"1\" b=\"two\"><x k=\"v\">text of x<y>y1</y>"
                    "<y z=\"&amp;\">y2</y></x><w>w</w></r>";

TEST(XmlArena, BlocksLiveUntilTheirLastRelease) {
    std::vector<void *> blocks;
    {
        XmlArena arena;
        for (int i = 0; i < 20000; ++i) {
            const size_t bytes = static_cast<size_t>(1 + i % 300);
            auto *block = static_cast<char *>(arena.allocate(bytes));
            ASSERT_NE(block, nullptr);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
            std::memset(block, i & 0xff, bytes);
            blocks.push_back(block);
        }
        EXPECT_EQ(arena.allocate(XmlArena::kMaxBlock + 1), nullptr);
        blocks.push_back(arena.allocate(XmlArena::kMaxBlock));
        EXPECT_NE(blocks.back(), nullptr) << "a block of the largest size";
        XmlArena::release(arena.allocate(XmlArena::kMaxBlock)); // a block released at once
    }
    {
        // An arena expecting a small document starts small, yet takes a block of any size.
        XmlArena small(10);
        for (size_t bytes : {size_t{8}, XmlArena::kMaxBlock, size_t{600}, XmlArena::kMaxBlock}) {
            auto *block = static_cast<char *>(small.allocate(bytes));
            ASSERT_NE(block, nullptr);
            std::memset(block, 7, bytes);
            blocks.push_back(block);
        }
    }
    // The arena went first; every block stays usable until it is released, in any order.
    std::mt19937 random(7);
    std::shuffle(blocks.begin(), blocks.end(), random);
    for (void *block : blocks) {
        static_cast<char *>(block)[0] = 1;
        XmlArena::release(block);
    }
    XmlArena::release(nullptr);
}

// Blocks whose owners keep their place (allocateAt), beside blocks of the other kind, through
// enough bytes that the arena moves from small chunks to large pages (found by address, slot 0).
TEST(XmlArena, PlacedBlocksInSmallAndLargeChunks) {
    struct Placed {
        char *block;
        uint16_t slot;
        size_t bytes;
    };
    std::vector<Placed> placed;
    std::vector<void *> tagged;
    bool sawLarge = false;
    {
        XmlArena arena;
        size_t total = 0;
        for (int i = 0; total < (12u << 20); ++i) {
            const size_t bytes = static_cast<size_t>(8 + (i * 37) % 700);
            uint16_t slot = 1;
            auto *block = static_cast<char *>(arena.allocateAt(bytes, slot));
            ASSERT_NE(block, nullptr);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
            std::memset(block, i & 0xff, bytes);
            sawLarge = sawLarge || slot == 0;
            placed.push_back({block, slot, bytes});
            if (i % 5 == 0) {
                tagged.push_back(arena.allocate(bytes));
                std::memset(tagged.back(), 3, bytes);
            }
            total += bytes;
        }
        uint16_t slot = 0;
        EXPECT_EQ(arena.allocateAt(XmlArena::kMaxBlock + 1, slot), nullptr);
    }
    EXPECT_TRUE(sawLarge) << "a large arena takes large-page chunks";
    // Released in any order after the arena went, the blocks keep their bytes until then.
    std::mt19937 random(11);
    std::shuffle(placed.begin(), placed.end(), random);
    std::shuffle(tagged.begin(), tagged.end(), random);
    size_t t = 0;
    for (size_t i = 0; i < placed.size(); ++i) {
        const Placed &p = placed[i];
        ASSERT_EQ(p.block[p.bytes - 1], p.block[0]);
        XmlArena::releaseAt(p.block, p.slot);
        if (i % 5 == 0 && t < tagged.size())
            XmlArena::release(tagged[t++]);
    }
    for (; t < tagged.size(); ++t)
        XmlArena::release(tagged[t]);
    XmlArena::releaseAt(nullptr, 0);
}

// Releases made while a batch lives are settled per chunk: a chunk whose blocks are all
// released goes only when a release for another chunk follows or the outer batch ends, and
// then every chunk goes, the large ones into the cache for the next trees.
TEST(XmlArena, BatchedReleasesSettleWhenTheBatchEnds) {
    XmlArena::releaseCachedChunks();
    struct Placed {
        void *block;
        uint16_t slot;
    };
    std::vector<Placed> placed;
    std::vector<void *> tagged;
    std::vector<uintptr_t> largeChunks;
    {
        XmlArena arena;
        for (size_t total = 0; total < (12u << 20); total += 200) {
            uint16_t slot = 1;
            void *block = arena.allocateAt(200, slot);
            ASSERT_NE(block, nullptr);
            placed.push_back({block, slot});
            if (slot == 0) {
                const uintptr_t chunk =
                    reinterpret_cast<uintptr_t>(block) & ~uintptr_t{platform::kLargePage - 1};
                if (largeChunks.empty() || largeChunks.back() != chunk)
                    largeChunks.push_back(chunk);
            }
            if (placed.size() % 7 == 0)
                tagged.push_back(arena.allocate(40));
        }
    }
    ASSERT_GE(largeChunks.size(), 2u);
    ASSERT_LE(largeChunks.size(), XmlArena::kCachedChunks);
    {
        XmlArena::ReleaseBatch outer;
        for (void *block : tagged)
            XmlArena::release(block);
        {
            XmlArena::ReleaseBatch inner;
            for (const Placed &p : placed)
                XmlArena::releaseAt(p.block, p.slot);
        }
        // Each chunk went once the releases moved on to the next; the last one's are still
        // held by the outer batch.
        EXPECT_EQ(XmlArena::cachedChunks(), largeChunks.size() - 1);
    }
    EXPECT_EQ(XmlArena::cachedChunks(), largeChunks.size());
    XmlArena::releaseCachedChunks();
}

// What callers do with parsed nodes, each checked against the document it should give; the
// parsed documents are deleted before the nodes taken from them are used again.
TEST(XmlArena, ParsedNodesOutliveTheirDocument) {
    struct Case {
        const char *what;
        std::function<std::string()> run;
        const char *expected;
    };
    const Case cases[] = {
        {"a detached subtree, edited after its document went",
         [] {
             TreeNode *doc = parse(kDoc);
             TreeNode *x = doc->getChild(0);
             // A facade on x: detaching it takes the document's last reference, so the rest of
             // the document goes at once.
             x->addRef();
             x->removeFromTree();
             x->setTag("xx");
             x->appendContent(" and a much longer text that no longer fits the room it had");
             x->addAttribute("k2", "v2");
             x->getChild(1)->updateAttribute("z", "<");
             expectConsistent(x);
             std::string out = dump(x);
             x->release();
             delete x;
             return out;
         },
         "xx[k=v;k2=v2]'text of x and a much longer text that no longer fits the room it had'"
         "(y'y1',y[z=<]'y2')"},
        {"a subtree moved into another parsed document",
         [] {
             TreeNode *a = parse(kDoc);
             TreeNode *b = parse("<b><c/></b>");
             TreeNode *x = a->getChild(0);
             x->addRef();
             x->removeFromTree(); // the rest of a goes with its last reference
             x->release();
             EXPECT_TRUE(b->appendChild(x));
             expectConsistent(b);
             std::string out = dump(b);
             delete b;
             return out;
         },
         "b(c,x[k=v]'text of x'(y'y1',y[z=&]'y2'))"},
        {"a parsed root adopted by a built document",
         [] {
             TreeNode *built = TreeNode::createRoot("top");
             EXPECT_TRUE(built->appendChild(parse(kDoc)));
             std::string out = dump(built->getChild(0)->getChild(1));
             delete built;
             return out;
         },
         "w'w'"},
        {"built nodes adopted by a parsed document",
         [] {
             TreeNode *doc = parse(kDoc);
             TreeNode *added = TreeNode::createRoot("n", "new");
             added->addAttribute("q", "1");
             EXPECT_TRUE(doc->insertChildAt(0, added));
             doc->removeChildAt(1);
             std::string out = dump(doc);
             delete doc;
             return out;
         },
         "r[a=1;b=two](n[q=1]'new',w'w')"},
        {"nodes and trees swapped between parsed documents",
         [] {
             TreeNode *a = parse(kDoc);
             TreeNode *b = parse("<b p=\"1\">bee<c>c</c></b>");
             a->getChild(1)->swapNode(b);
             EXPECT_TRUE(a->getChild(0)->swapTree(b->getChild(0)));
             delete a;
             std::string out = dump(b);
             delete b;
             return out;
         },
         "w'w'(x[k=v]'text of x'(y'y1',y[z=&]'y2'))"},
        {"a removed child a facade refers to lives on as its own document",
         [] {
             TreeNode *doc = parse(kDoc);
             TreeNode *y = doc->getChild(0)->getChild(0);
             y->addRef();
             doc->getChild(0)->removeChildAt(0);
             delete doc;
             y->setContent("kept");
             std::string out = dump(y);
             y->release();
             delete y;
             return out;
         },
         "y'kept'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bothWays([&] { EXPECT_EQ(c.run(), c.expected); });
    }
}

// A parsed document that nothing changed goes whole with its root; any change that puts a
// node's storage outside its arena chunks, or moves nodes or storage between documents, makes it
// go node by node. Each case changes a parsed document `a` (and another, `b`) and names the
// roots alive afterwards; these are deleted first to last and last to first, and each root still
// alive must read as before every time one goes (under ASan, a chunk freed too early shows).
TEST(XmlArena, DocumentsGoWholeOnlyWhileNothingMovedOrGrewOutOfTheirChunks) {
    const std::string longText(300, 't');
    // Detaches a's first child into a document of its own, a kept alive by a reference meanwhile.
    auto detachFirstChild = [](TreeNode *a) {
        a->addRef();
        TreeNode *x = a->getChild(0);
        x->addRef();
        x->removeFromTree();
        x->release();
        a->release();
        return x;
    };
    struct Case {
        const char *what;
        // Changes a and b; returns the roots alive, a first when it is still one.
        std::function<std::vector<TreeNode *>(TreeNode *a, TreeNode *b)> change;
        // Whether a (still a root) goes whole.
        bool aWhole;
    };
    const Case cases[] = {
        {"untouched",
         [](TreeNode *a, TreeNode *b) {
             return std::vector<TreeNode *>{a, b};
         },
         true},
        {"a child deleted in place",
         [](TreeNode *a, TreeNode *b) {
             delete a->getChild(0)->getChild(1);
             return std::vector<TreeNode *>{a, b};
         },
         true},
        {"the root's own tag, text and attributes changed",
         [&longText](TreeNode *a, TreeNode *b) {
             a->setTag("a-root-tag-longer-than-the-node-holds");
             a->appendContent(longText.c_str());
             a->addAttribute("c", "3");
             a->getContentSb()->append("!");
             return std::vector<TreeNode *>{a, b};
         },
         true},
        {"a subtree detached and kept",
         [&detachFirstChild](TreeNode *a, TreeNode *b) {
             TreeNode *x = detachFirstChild(a);
             return std::vector<TreeNode *>{a, b, x};
         },
         false},
        {"a child removed while a facade refers to it",
         [](TreeNode *a, TreeNode *b) {
             TreeNode *y = a->getChild(0)->getChild(1);
             y->addRef();
             a->getChild(0)->removeChildAt(1);
             y->release();
             return std::vector<TreeNode *>{a, b, y};
         },
         false},
        {"a subtree moved into another parsed document",
         [&detachFirstChild](TreeNode *a, TreeNode *b) {
             TreeNode *x = detachFirstChild(a);
             EXPECT_TRUE(b->getChild(0)->appendChild(x));
             EXPECT_FALSE(b->getTreeInfo()->holdsArenaChunks());
             return std::vector<TreeNode *>{a, b};
         },
         false},
        {"another parsed document adopted",
         [](TreeNode *a, TreeNode *b) {
             EXPECT_TRUE(a->getChild(0)->insertChildAt(0, b));
             return std::vector<TreeNode *>{a};
         },
         false},
        {"nodes swapped with another document",
         [](TreeNode *a, TreeNode *b) {
             a->getChild(1)->swapNode(b->getChild(0));
             EXPECT_FALSE(b->getTreeInfo()->holdsArenaChunks());
             return std::vector<TreeNode *>{a, b};
         },
         false},
        {"subtrees swapped with another document",
         [](TreeNode *a, TreeNode *b) {
             EXPECT_TRUE(a->getChild(0)->swapTree(b->getChild(0)));
             return std::vector<TreeNode *>{a, b};
         },
         false},
        {"a text grown out of its room",
         [&longText](TreeNode *a, TreeNode *b) {
             a->getChild(1)->appendContent(longText.c_str());
             return std::vector<TreeNode *>{a, b};
         },
         false},
        {"a text handed out for editing",
         [](TreeNode *a, TreeNode *b) {
             a->getChild(1)->getContentSb()->append("!");
             return std::vector<TreeNode *>{a, b};
         },
         false},
        {"a long tag set",
         [](TreeNode *a, TreeNode *b) {
             a->getChild(1)->setTag("a-tag-longer-than-the-node-holds");
             return std::vector<TreeNode *>{a, b};
         },
         false},
        {"an attribute added",
         [](TreeNode *a, TreeNode *b) {
             a->getChild(0)->getChild(1)->addAttribute("n", "v");
             return std::vector<TreeNode *>{a, b};
         },
         false},
        {"an attribute set handed out for changes",
         [](TreeNode *a, TreeNode *b) {
             EXPECT_NE(a->getChild(0)->getAttributeSet(), nullptr);
             return std::vector<TreeNode *>{a, b};
         },
         false},
        {"a child built on the heap",
         [](TreeNode *a, TreeNode *b) {
             EXPECT_NE(TreeNode::newChild(a->getChild(1), "n", "built"), nullptr);
             return std::vector<TreeNode *>{a, b};
         },
         false},
    };
    bothWays([&] {
        for (const Case &c : cases) {
            for (bool lastFirst : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (lastFirst ? ", last root first" : ""));
                TreeNode *a = parse(kDoc);
                TreeNode *b = parse("<b p=\"1\">bee<c>c</c></b>");
                ASSERT_TRUE(a && b);
                ASSERT_TRUE(a->getTreeInfo()->holdsArenaChunks() == XmlArena::enabledForParser());
                std::vector<TreeNode *> roots = c.change(a, b);
                if (roots.front() == a) {
                    EXPECT_EQ(a->getTreeInfo()->holdsArenaChunks(),
                              c.aWhole && XmlArena::enabledForParser());
                }
                std::vector<std::string> before;
                for (TreeNode *root : roots) {
                    expectConsistent(root);
                    before.push_back(dump(root));
                }
                if (lastFirst) {
                    std::reverse(roots.begin(), roots.end());
                    std::reverse(before.begin(), before.end());
                }
                for (size_t i = 0; i < roots.size(); ++i) {
                    delete roots[i];
                    for (size_t j = i + 1; j < roots.size(); ++j)
                        EXPECT_EQ(dump(roots[j]), before[j]);
                }
            }
        }
    });
}

// What a parse itself puts outside the arena chunks (a long tag, a long text, a child list too
// large for a chunk below the root, a text in pieces) keeps the document from going whole; a
// large root list and an earlier top-level element do not. Whole or not, nothing leaks
// (LeakSanitizer).
TEST(XmlArena, ParsedDocumentsGoWholeWhenTheParseLeftNothingElsewhere) {
    std::string wideRoot = "<r>";
    std::string wideChild = "<r><w>";
    for (int i = 0; i < 600; ++i) {
        wideRoot += "<e/>";
        wideChild += "<e/>";
    }
    wideRoot += "</r>";
    wideChild += "</w></r>";
    // An earlier top-level element large enough to fill chunks of its own, which go with it.
    std::string earlier = "<a>";
    for (int i = 0; i < 3000; ++i)
        earlier += "<e>t</e>";
    earlier += "</a><c><d>t</d></c>";
    const struct {
        std::string text;
        bool whole;
    } cases[] = {
        {kDoc, true},
        {wideRoot, true},
        {"<a><b/></a><c><d>t</d></c>", true},
        {earlier, true},
        {"<r><a-tag-longer-than-a-node-holds>t</a-tag-longer-than-a-node-holds></r>", false},
        {"<r><x>" + std::string(300, 'x') + "</x></r>", false},
        {"<r><x>one<y/>two</x></r>", false},
        {wideChild, false},
    };
    const bool saved = XmlArena::enabledForParser();
    XmlArena::setEnabledForParserForTests(true);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        TreeNode *root = parse(c.text);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->getTreeInfo()->holdsArenaChunks(), c.whole);
        delete root;
    }
    XmlArena::setEnabledForParserForTests(saved);
}

TEST(XmlArena, SplitDocumentsEndOnDifferentThreads) {
    bothWays([] {
        std::string text = "<r>";
        for (int i = 0; i < 2000; ++i)
            text += "<e i=\"" + std::to_string(i) + "\">t</e>";
        text += "</r>";
        TreeNode *doc = parse(text);
        doc->addRef(); // keeps the document while its children are detached
        std::vector<TreeNode *> parts;
        while (doc->getNumChildren() > 0) {
            TreeNode *child = doc->getChild(0);
            child->addRef();
            child->removeFromTree();
            child->release();
            parts.push_back(child);
        }
        std::thread other([&parts] {
            for (size_t i = 0; i < parts.size(); i += 2)
                delete parts[i];
        });
        for (size_t i = 1; i < parts.size(); i += 2)
            delete parts[i];
        other.join();
        doc->release();
        delete doc;
    });
}

// A document large enough that its tree goes on in large-page chunks: it writes the same either
// way, and records taken from it (from the small chunks and from the large ones) outlive it.
TEST(XmlArena, LargeDocumentsWriteTheSameAndTheirNodesOutliveThem) {
    std::string text = "<records>";
    for (int i = 0; i < 40000; ++i)
        text += "<record id=\"" + std::to_string(i) + "\"><name>Customer " + std::to_string(i) +
                "</name><city>M&amp;nchen</city><e/></record>";
    text += "</records>";
    std::string written[2];
    std::string kept[2];
    const bool saved = XmlArena::enabledForParser();
    for (int arena = 0; arena < 2; ++arena) {
        XmlArena::setEnabledForParserForTests(arena == 1);
        TreeNode *doc = parse(text);
        ASSERT_NE(doc, nullptr);
        written[arena] = xmlOf(doc);
        doc->addRef();
        TreeNode *first = doc->getChild(0);
        TreeNode *last = doc->getLastChild();
        for (TreeNode *node : {first, last}) {
            node->addRef();
            node->removeFromTree();
        }
        doc->release();
        delete doc;
        for (TreeNode *node : {first, last}) {
            node->getChild(0)->appendContent(" and a text longer than the room it was given");
            node->getChild(1)->getContentSb()->append("!");
            node->setTag("kept");
            expectConsistent(node);
            kept[arena] += dump(node);
            node->release();
            delete node;
        }
    }
    XmlArena::setEnabledForParserForTests(saved);
    EXPECT_EQ(written[0], written[1]);
    EXPECT_NE(written[0].find("<record id=\"39999\">"), std::string::npos);
    EXPECT_EQ(kept[0], kept[1]);
    EXPECT_EQ(kept[0], "kept[id=0](name'Customer 0 and a text longer than the room it was given',"
                       "city'M&nchen!',e)kept[id=39999](name'Customer 39999 and a text longer "
                       "than the room it was given',city'M&nchen!',e)");
}

// The large-page chunks of a tree that went are kept and carry the next trees, which write as
// the first did; the cache is bounded and empties on demand.
TEST(XmlArena, LargeChunksAreKeptForTheNextTrees) {
    std::string text = "<records>";
    for (int i = 0; i < 60000; ++i)
        text += "<record id=\"" + std::to_string(i) + "\"><name>Customer " + std::to_string(i) +
                "</name><e/></record>";
    text += "</records>";
    const bool saved = XmlArena::enabledForParser();
    XmlArena::setEnabledForParserForTests(true);
    XmlArena::releaseCachedChunks();
    ASSERT_EQ(XmlArena::cachedChunks(), 0u);
    std::string first;
    for (int round = 0; round < 3; ++round) {
        TreeNode *doc = parse(text);
        ASSERT_NE(doc, nullptr);
        // A second tree alive at the same time takes chunks of its own.
        TreeNode *other = parse("<a><b>x</b></a>");
        ASSERT_NE(other, nullptr);
        const std::string written = xmlOf(doc);
        if (round == 0)
            first = written;
        EXPECT_EQ(written, first) << "round " << round;
        EXPECT_EQ(dump(other), "a(b'x')") << "round " << round;
        delete other;
        delete doc;
        EXPECT_GT(XmlArena::cachedChunks(), 0u) << "round " << round;
        EXPECT_LE(XmlArena::cachedChunks(), XmlArena::kCachedChunks);
    }
    XmlArena::releaseCachedChunks();
    EXPECT_EQ(XmlArena::cachedChunks(), 0u);
    XmlArena::setEnabledForParserForTests(saved);
}

// The arena changes where nodes live, never what a parse gives: every seed of the XML fuzz
// target parses and writes to the same text either way.
TEST(XmlArena, ParsesTheSeedsAsHeapNodesDo) {
    const std::filesystem::path seeds =
        std::filesystem::path(VANTREL_TEST_DATA_DIR) / ".." / ".." / "fuzz" / "corpus" / "xml";
    ASSERT_TRUE(std::filesystem::is_directory(seeds)) << seeds;
    const bool saved = XmlArena::enabledForParser();
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(seeds)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        std::string written[2];
        for (int arena = 0; arena < 2; ++arena) {
            XmlArena::setEnabledForParserForTests(arena == 1);
            StringBuffer sb;
            sb.appendN(text.data(), static_cast<int>(text.size()));
            TreeNode *root = nullptr;
            parseXmlString(sb, nullptr, nullptr, &root, true);
            written[arena] = root ? xmlOf(root) : "(none)";
            delete root;
            sb.clear();
            sb.appendN(text.data(), static_cast<int>(text.size()));
            parseXmlString(sb, nullptr, nullptr, &root, false);
            written[arena] += root ? xmlOf(root) : "(none)";
            delete root;
        }
        EXPECT_EQ(written[0], written[1]) << entry.path();
        ++files;
    }
    XmlArena::setEnabledForParserForTests(saved);
    EXPECT_GT(files, 0);
}

} // namespace
} // namespace vantrel
