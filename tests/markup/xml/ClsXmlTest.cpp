/*
 * Checks the XML handle class through its public members, with one test per group of behaviour:
 * navigation, child lookup, building, attributes, declaration, restructuring, searching, sorting
 * and file input and output. Most tests parse a short literal, act on a handle, and read the
 * result back as plain strings through the small helpers at the top. Several handles can refer to
 * one node, so a change made through one is expected to show through another, and a handle keeps
 * its document alive. Members that return a new handle hand over ownership, which is why their
 * results go straight into a unique_ptr, even where null is expected. Within a test the order of
 * calls matters, since later expectations build on the tree left by earlier steps.
 */
#include "include/markup/ClsXml.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "markup/xml/TreeNode.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include "tests/support/LogText.h"

#include <climits>
#include <cstdio>
#include <memory>
#include <string>

using vantrel::ClsXml;
using vantrel::StringBuffer;
using vantrel::XString;

namespace {

using Handle = std::unique_ptr<ClsXml>;

XString x(const char *utf8) {
    XString s;
    s.setFromUtf8(utf8);
    return s;
}

// Takes a non-const reference, so a temporary such as the result of x() cannot be passed directly.
// The text is copied into the returned string and no longer depends on the XString.
std::string str(XString &s) {
    return s.getUtf8();
}

std::string tagOf(ClsXml &h) {
    XString out;
    h.get_TagX(out);
    return str(out);
}

std::string contentOf(ClsXml &h) {
    XString out;
    h.get_ContentX(out);
    return str(out);
}

// The return value is a copy, made before the local buffer is destroyed.
std::string xmlOf(ClsXml &h) {
    StringBuffer sb;
    h.GetXml(sb);
    return sb.getString();
}

using vantrel::test::logText;

// Only the text comes back. Where a test must know whether the attribute exists at all, it asks
// HasAttributeX or checks the result of GetAttrValueX instead.
std::string attrOf(ClsXml &h, const char *name) {
    StringBuffer sb;
    h.GetAttrValue(name, sb);
    return sb.getString();
}

// The attribute names of the current node in order, blank-separated.
std::string attrNames(ClsXml &h) {
    std::string names;
    for (int i = 0; i < h.get_NumAttributes(); ++i) {
        XString n;
        h.GetAttributeName(i, n);
        // The blank goes before each name except the first, so the result has no trailing blank to
        // allow for in comparisons.
        names += (i ? " " : "") + str(n);
    }
    return names;
}

// The tags of the current node's children in order, blank-separated.
std::string childTags(ClsXml &h) {
    std::string tags;
    for (int i = 0; i < h.get_NumChildren(); ++i) {
        XString t;
        h.GetChildTagByIndex(i, t);
        tags += (i ? " " : "") + str(t);
    }
    return tags;
}

// Uses EXPECT because gtest's ASSERT macros return void and cannot stand in a function with a
// result. After a failed load the test therefore carries on with the handle, and the literal is
// printed to identify it.
Handle loaded(const char *xml) {
    Handle h(new ClsXml());
    EXPECT_TRUE(h->LoadXml(xml, true)) << xml;
    return h;
}

} // namespace

TEST(ClsXml, NewHandleIsAnUnnamedOneNodeDocument) {
    ClsXml h;
    EXPECT_EQ(tagOf(h), "unnamed");
    EXPECT_EQ(contentOf(h), "");
    EXPECT_EQ(h.get_NumChildren(), 0);
    // An element without content is written as a start and end tag pair, not in the short form,
    // with CRLF on both sides and no declaration.
    EXPECT_EQ(xmlOf(h), "\r\n<unnamed></unnamed>\r\n");
    XString version;
    h.get_VersionX(version);
    EXPECT_EQ(str(version), "5.1.0");
    ClsXml other;
    // Both handles are alive here, so their documents must have different ids.
    EXPECT_NE(h.get_TreeId(), other.get_TreeId());
}

TEST(ClsXml, HandlesShareNodesAndKeepTheDocumentAlive) {
    Handle root = loaded("<r><a>1</a><b/></r>");
    Handle first(root->FirstChild());
    Handle again(root->FirstChild());
    ASSERT_TRUE(first && again);
    // first and again are separate handles on the same node, so renaming through one has to be
    // visible through the other.
    first->put_Tag("renamed");
    EXPECT_EQ(tagOf(*again), "renamed");

    // The children outlive the handle they came from, and the root stays reachable.
    Handle sibling(first->NextSibling());
    root.reset();
    first.reset();
    ASSERT_TRUE(sibling);
    EXPECT_EQ(tagOf(*sibling), "b");
    // No remaining handle refers to r at this point, yet again can climb to it. GetParent2 moves
    // the handle itself, so the next checks read r, which still has both children.
    ASSERT_TRUE(again->GetParent2());
    EXPECT_EQ(tagOf(*again), "r");
    EXPECT_EQ(again->get_NumChildren(), 2);
}

TEST(ClsXml, MovingNavigationStaysWhenThereIsNoTarget) {
    Handle h = loaded("<r><a/><b><c/></b></r>");
    // All steps run on the same handle, so each one starts where the previous one left it, and
    // inserting or reordering rows changes the expected tags below. The position goes r, b, a, b,
    // c, r, with the refused moves in between leaving it alone.
    struct Step {
        const char *what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        bool (*move)(ClsXml &);
        bool moved;
        const char *tag;
    };
    const Step steps[] = {
        {"no parent at the root", [](ClsXml &c) { return c.GetParent2(); }, false, "r"},
        {"no previous sibling of the root", [](ClsXml &c) { return c.PreviousSibling2(); }, false,
         "r"},
        {"last child", [](ClsXml &c) { return c.LastChild2(); }, true, "b"},
        {"no next sibling", [](ClsXml &c) { return c.NextSibling2(); }, false, "b"},
        {"previous sibling", [](ClsXml &c) { return c.PreviousSibling2(); }, true, "a"},
        {"a has no child", [](ClsXml &c) { return c.FirstChild2(); }, false, "a"},
        {"child index out of range", [](ClsXml &c) { return c.GetChild2(0); }, false, "a"},
        {"next sibling", [](ClsXml &c) { return c.NextSibling2(); }, true, "b"},
        {"child by index", [](ClsXml &c) { return c.GetChild2(0); }, true, "c"},
        {"root from a grandchild", [](ClsXml &c) { return c.GetRoot2(); }, true, "r"},
        {"negative index", [](ClsXml &c) { return c.GetChild2(-1); }, false, "r"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.move(*h), s.moved);
        EXPECT_EQ(tagOf(*h), s.tag);
    }
    // The table leaves the handle on r, which has two children and no parent. The forms that
    // return a new handle answer null where the moving forms answer false.
    EXPECT_EQ(Handle(h->GetChild(5)), nullptr);
    EXPECT_EQ(Handle(h->GetParent()), nullptr);
}

TEST(ClsXml, ChildLookupsTrimTagsWhereTheyShould) {
    Handle h = loaded("<r><a>7</a><b>x</b><a>8</a><c k='v1'/><c k='v2'/></r>");
    XString spaced = x(" \ta\r\n");
    XString plainA = x("a");
    EXPECT_EQ(h->NumChildrenHavingTagX(spaced), 2);
    // The index counts matching children only: with a, b, a, index 1 is the second a, which is the
    // third child overall.
    Handle second(h->GetNthChildWithTagX(spaced, 1));
    ASSERT_TRUE(second);
    EXPECT_EQ(contentOf(*second), "8");
    EXPECT_EQ(Handle(h->GetNthChildWithTagX(plainA, 2)), nullptr);
    EXPECT_TRUE(h->HasChildWithTagX(plainA));
    // HasChildWithTag compares the tag unchanged.
    EXPECT_FALSE(h->HasChildWithTagX(spaced));

    XString out;
    h->GetChildContentX(plainA, out);
    EXPECT_EQ(str(out), "7");
    XString missing = x("zz");
    // out still holds "7" from the lookup before, so the empty result shows that a missing child
    // clears the output and does not leave the old text in place.
    h->GetChildContentX(missing, out);
    EXPECT_EQ(str(out), "");
    EXPECT_EQ(h->GetChildIntValueX(plainA), 7);
    // A missing child reads as 0, so this value alone cannot tell an absent child from one that
    // contains 0.
    EXPECT_EQ(h->GetChildIntValueX(missing), 0);
    h->GetChildContentByIndex(1, out);
    EXPECT_EQ(str(out), "x");
    h->GetChildTagByIndex(9, out);
    EXPECT_EQ(str(out), "");

    XString content = x("x");
    XString b = x("b");
    EXPECT_TRUE(h->HasChildWithContentX(content));
    EXPECT_TRUE(h->HasChildWithTagAndContentX(b, content));
    // Tag and content must belong to the same child. An a exists and a child with content x
    // exists, but the a children hold 7 and 8.
    EXPECT_FALSE(h->HasChildWithTagAndContentX(plainA, content));

    XString pattern = x("x*");
    XString spacedB = x(" b ");
    EXPECT_TRUE(h->ChildContentMatchesX(spacedB, pattern, true));
    EXPECT_FALSE(h->ChildContentMatchesX(missing, pattern, true));

    // The pattern applies to the attribute value and passes over the first c, whose k is v1, to
    // reach the one with v2. The tag is trimmed first.
    Handle c(h->GetChildWithAttr(" c ", "k", "*2"));
    ASSERT_TRUE(c);
    EXPECT_EQ(attrOf(*c, "k"), "v2");
    // Value matching is case-sensitive here: V* finds neither v1 nor v2.
    EXPECT_EQ(Handle(h->GetChildWithAttr("c", "k", "V*")), nullptr);
}

TEST(ClsXml, BuildingChildren) {
    ClsXml h;
    // The outer blanks are trimmed and the inner one becomes an underscore, giving my_tag.
    XString tag = x(" my tag ");
    XString empty;
    Handle child(h.NewChildX(tag, empty));
    ASSERT_TRUE(child);
    EXPECT_EQ(tagOf(*child), "my_tag");

    XString count = x("count");
    // There is no count child yet, so the update creates it with 3. The add that follows then
    // makes 3 + 4 = 7.
    h.UpdateChildContentIntX(count, 3);
    h.AddToChildContentX(count, 4);
    EXPECT_EQ(h.GetChildIntValueX(count), 7);
    XString fresh = x(" fresh ");
    // The first call creates the child under the trimmed name with 2, and the second finds that
    // child and makes it 4. Without trimming on lookup there would be two children.
    h.AddToChildContentX(fresh, 2);
    h.AddToChildContentX(fresh, 2);
    XString freshTag = x("fresh");
    EXPECT_EQ(h.NumChildrenHavingTagX(freshTag), 1);
    EXPECT_EQ(h.GetChildIntValueX(freshTag), 4);

    XString value = x("v");
    h.UpdateChildContentX(count, value);
    XString out;
    h.GetChildContentX(count, out);
    EXPECT_EQ(str(out), "v");

    XString found = x("my_tag");
    Handle same(h.FindOrAddNewChildX(found));
    ASSERT_TRUE(same);
    // Writing through the earlier handle and reading through same proves that the existing my_tag
    // was returned and not a second child with an equal name.
    child->put_Content("shared");
    EXPECT_EQ(contentOf(*same), "shared");
    XString added = x("added");
    Handle fresh2(h.FindOrAddNewChildX(added));
    EXPECT_EQ(childTags(h), "my_tag count fresh added");

    // Adding 5 to INT_MAX - 1 would overflow an int, so the sum has to stop at INT_MAX.
    h.put_ContentInt(INT_MAX - 1);
    h.AddToContent(5);
    EXPECT_EQ(h.get_ContentInt(), INT_MAX);
    XString more = x(" and more");
    h.put_Content("text");
    EXPECT_TRUE(h.AppendToContentX(more));
    EXPECT_EQ(contentOf(h), "text and more");
    // Null content is accepted and empties the node.
    h.put_Content(nullptr);
    EXPECT_EQ(contentOf(h), "");
}

TEST(ClsXml, AttributeMembers) {
    ClsXml h;
    XString n = x("n");
    // The attribute does not exist yet: it counts as 0 and is created with value 5. The second
    // call below adds to that and gives 10.
    EXPECT_TRUE(h.AddToAttributeX(n, 5));
    EXPECT_EQ(attrOf(h, "n"), "5");
    XString other = x(" other ");
    XString one = x("1");
    h.AddAttributeX(other, one);
    EXPECT_TRUE(h.AddToAttributeX(n, 5));
    // The updated attribute moves to the end.
    EXPECT_EQ(attrNames(h), "other n");
    EXPECT_EQ(h.GetAttrValueIntX(n), 10);

    // AddOrUpdate changes the one attribute in place of adding a second.
    XString two = x("2");
    // Updating also moves the attribute to the end, which turns "other n" into "n other". The name
    // is given with blanks around it and still finds the existing attribute.
    h.AddOrUpdateAttributeX(other, two);
    EXPECT_EQ(attrNames(h), "n other");
    EXPECT_EQ(attrOf(h, "other"), "2");
    XString third = x("third");
    h.AddOrUpdateAttributeIX(third, 3);
    EXPECT_EQ(attrNames(h), "n other third");

    h.UpdateAttributeInt("n", INT_MAX);
    // As with content, the addition stops at INT_MAX and does not wrap to a negative number.
    h.AddToAttributeX(n, 1);
    EXPECT_EQ(h.GetAttrValueI("n"), INT_MAX);

    XString spacedThird = x(" third ");
    EXPECT_TRUE(h.HasAttributeX(spacedThird));
    EXPECT_TRUE(h.HasAttrWithValue(" third", "3"));
    // The whole value is compared, so 33 does not match a stored 3.
    EXPECT_FALSE(h.HasAttrWithValue("third", "33"));
    XString out;
    XString none = x("none");
    EXPECT_FALSE(h.GetAttrValueX(none, out));
    EXPECT_EQ(str(out), "");
    EXPECT_FALSE(h.GetAttributeName(7, out));
    EXPECT_EQ(str(out), "");
    // An index out of range reads as 0, negative ones included.
    EXPECT_EQ(h.GetAttributeValueInt(-1), 0);
    // The update moved n to the end.
    EXPECT_EQ(attrNames(h), "other third n");
    EXPECT_EQ(h.GetAttributeValueInt(1), 3);

    // The name third is already present when this adds it again. A single removal afterwards must
    // leave no attribute of that name.
    h.AddAttributeIntX(third, 4);
    EXPECT_TRUE(h.RemoveAttributeX(spacedThird));
    EXPECT_EQ(attrNames(h), "other n");
    EXPECT_TRUE(h.RemoveAllAttributes());
    EXPECT_EQ(h.get_NumAttributes(), 0);
}

TEST(ClsXml, DeclarationProperties) {
    ClsXml h;
    XString enc;
    h.get_EncodingX(enc);
    EXPECT_EQ(str(enc), "");
    EXPECT_FALSE(h.get_Standalone());

    // Line breaks, markup characters and outer blanks must not reach the declaration, where they
    // could break the output. Only iso-8859-1 is kept.
    XString messy = x("  iso-8859-1\r\n/>< ");
    h.put_EncodingX(messy);
    h.get_EncodingX(enc);
    EXPECT_EQ(str(enc), "iso-8859-1");
    h.put_Standalone(true);
    EXPECT_TRUE(h.get_Standalone());
    // A position of 0 requires the declaration to open the output, with nothing in front of it.
    EXPECT_EQ(xmlOf(h).find("<?xml version=\"1.0\" encoding=\"iso-8859-1\" standalone=\"yes\" ?>"),
              0u);
    h.put_Standalone(false);
    EXPECT_FALSE(h.get_Standalone());

    // A child handle reads the same declaration; only the root writes it.
    XString tag = x("c");
    XString empty;
    Handle child(h.NewChildX(tag, empty));
    XString childEnc;
    child->get_EncodingX(childEnc);
    EXPECT_EQ(str(childEnc), "iso-8859-1");
    EXPECT_EQ(xmlOf(*child), "\r\n<c></c>\r\n");
}

TEST(ClsXml, LoadKeepsTheOldDocumentOnFailure) {
    Handle h = loaded("<r><a> x </a></r>");
    // The id identifies the document itself. If it is unchanged after a failed load, the old
    // document was kept and not replaced by one that merely looks the same.
    const int id = h->get_TreeId();
    struct Case {
        const char *what;
        const char *text;
        const char *logged;
    };
    const Case cases[] = {
        {"empty text", "", "holds no element"},
        {"text without an element", "just text", "holds no element"},
        {"comment only", "<!-- c -->", "holds no element"},
        {"unclosed comment", "<!-- c", "Unclosed comment"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(h->LoadXml(c.text, true));
        EXPECT_EQ(h->get_TreeId(), id);
        EXPECT_EQ(tagOf(*h), "r");
        EXPECT_NE(logText(*h).find(c.logged), std::string::npos) << logText(*h);
    }
    XString keep = x("<r><a> x </a></r>");
    // With false the blanks around the content survive as " x ", while LoadXmlX further down
    // yields "x" from the same text.
    EXPECT_TRUE(h->LoadXml2X(keep, false));
    // A successful load always starts a new document here, even though the text is the same as
    // before.
    EXPECT_NE(h->get_TreeId(), id);
    Handle a(h->FirstChild());
    EXPECT_EQ(contentOf(*a), " x ");
    XString trimmedText = x("<r><a> x </a></r>");
    EXPECT_TRUE(h->LoadXmlX(trimmedText));
    Handle a2(h->FirstChild());
    EXPECT_EQ(contentOf(*a2), "x");
    // The old document is still alive through the earlier child handle.
    EXPECT_EQ(contentOf(*a), " x ");
}

TEST(ClsXml, RestructuringMembers) {
    Handle h = loaded("<?xml version='1.0'?><r><p><c/></p><q/></r>");
    Handle p(h->FirstChild());
    Handle c(p->FirstChild());
    // A node cannot be put under itself or under one of its own descendants, as that would close a
    // cycle. These calls and the null one must leave the tree untouched.
    EXPECT_FALSE(p->AddChildTree(p.get()));
    EXPECT_FALSE(c->AddChildTree(h.get()));
    EXPECT_FALSE(c->AddChildTree(nullptr));
    EXPECT_EQ(childTags(*h), "p q");

    // A node of the same document moves under its new parent.
    Handle q(h->LastChild());
    EXPECT_TRUE(c->AddChildTree(q.get()));
    EXPECT_EQ(childTags(*h), "p");
    EXPECT_EQ(childTags(*c), "q");
    // The move stays inside one document, so the handle on q keeps reporting the same id as the
    // root.
    EXPECT_EQ(q->get_TreeId(), h->get_TreeId());

    // The root of another document moves over and loses that document's declaration.
    Handle other = loaded("<?xml version='1.0' encoding='utf-8'?><o><deep/></o>");
    EXPECT_TRUE(h->AddChildTree(other.get()));
    // The handle other follows its node into the new document and now reports the id of h.
    EXPECT_EQ(other->get_TreeId(), h->get_TreeId());
    EXPECT_EQ(childTags(*h), "p o");
    EXPECT_EQ(xmlOf(*other), "\r\n<o>\r\n<deep></deep>\r\n</o>\r\n");

    // Swapping a node with its own ancestor or descendant is refused from either side, as is
    // swapping with itself or with null.
    EXPECT_FALSE(p->SwapTree(c.get()));
    EXPECT_FALSE(c->SwapTree(p.get()));
    EXPECT_FALSE(p->SwapTree(p.get()));
    EXPECT_FALSE(p->SwapTree(nullptr));
    // The swap exchanges tags and children as seen through the handles: p now reads as o with
    // child deep, and other has c, which was under p.
    EXPECT_TRUE(p->SwapTree(other.get()));
    EXPECT_EQ(tagOf(*p), "o");
    EXPECT_EQ(childTags(*p), "deep");
    EXPECT_EQ(childTags(*other), "c");

    EXPECT_FALSE(p->SwapNode(nullptr));
    // Unlike SwapTree, SwapNode accepts the node itself and reports success without changing it.
    EXPECT_TRUE(p->SwapNode(p.get()));
    EXPECT_EQ(tagOf(*p), "o");
}

TEST(ClsXml, CopyTakesTagContentAndAttributes) {
    Handle src = loaded("<s k='1' j='2'>text<child/></s>");
    ClsXml dst;
    dst.Copy(src.get());
    EXPECT_EQ(tagOf(dst), "s");
    EXPECT_EQ(contentOf(dst), "text");
    EXPECT_EQ(attrNames(dst), "k j");
    EXPECT_EQ(dst.get_NumChildren(), 0);

    // Copying a node onto itself changes nothing.
    Handle same(src->GetRoot());
    src->Copy(same.get());
    EXPECT_EQ(attrNames(*src), "k j");
    EXPECT_EQ(contentOf(*src), "text");
    // A null source is ignored and the earlier copy stays.
    dst.Copy(nullptr);
    EXPECT_EQ(tagOf(dst), "s");
}

TEST(ClsXml, DetachingMakesNewDocuments) {
    Handle h = loaded("<r><a/><b k='x'><c k='y'/></b><d/></r>");
    const int id = h->get_TreeId();
    Handle b(h->GetChild(1));
    // b leaves with its subtree and becomes the root of a new document, whose id is higher than
    // that of the document it left.
    b->RemoveFromTree();
    EXPECT_NE(b->get_TreeId(), id);
    EXPECT_GT(b->get_TreeId(), id);
    EXPECT_EQ(Handle(b->GetParent()), nullptr);
    EXPECT_EQ(Handle(b->NextSibling()), nullptr);
    EXPECT_EQ(Handle(b->PreviousSibling()), nullptr);
    EXPECT_EQ(childTags(*h), "a d");
    EXPECT_EQ(childTags(*b), "c");

    // Indexes close up after the removal: d was child 2 and is child 1 now that b is gone.
    Handle d(h->ExtractChildByIndex(1));
    ASSERT_TRUE(d);
    EXPECT_EQ(tagOf(*d), "d");
    EXPECT_EQ(childTags(*h), "a");
    EXPECT_EQ(Handle(h->ExtractChildByIndex(3)), nullptr);

    // By attribute, the search reaches the node itself and its descendants.
    XString tag = x(" c ");
    XString attr = x(" k ");
    XString value = x("y");
    Handle c(b->ExtractChildByNameX(tag, attr, value));
    ASSERT_TRUE(c);
    EXPECT_EQ(b->get_NumChildren(), 0);
    // With an empty attribute name and value the child is chosen by tag alone.
    XString none;
    XString a = x("a");
    Handle extractedA(h->ExtractChildByNameX(a, none, none));
    ASSERT_TRUE(extractedA);
    EXPECT_EQ(h->get_NumChildren(), 0);
    EXPECT_EQ(Handle(h->ExtractChildByNameX(a, none, none)), nullptr);
}

TEST(ClsXml, RemovedChildrenSurviveOnlyWhileAHandleRefersToThem) {
    Handle h = loaded("<r><x>1</x><y/><x>2</x><z>k</z><z>k</z></r>");
    // Holds the second x, so its node must outlive the removal below while the first x has no
    // handle.
    Handle kept(h->GetChild(2));
    XString tag = x("x");
    // Removes every child with the tag, not just the first. The kept node remains readable but no
    // longer has a parent.
    h->RemoveChildX(tag);
    EXPECT_EQ(childTags(*h), "y z z");
    EXPECT_EQ(contentOf(*kept), "2");
    EXPECT_EQ(Handle(kept->GetParent()), nullptr);

    XString k = x("k");
    h->RemoveChildWithContentX(k);
    EXPECT_EQ(childTags(*h), "y");
    // An index out of range does nothing, so y is still there for the next call to remove.
    h->RemoveChildByIndex(5);
    h->RemoveChildByIndex(0);
    EXPECT_EQ(h->get_NumChildren(), 0);

    Handle h2 = loaded("<r><a/><b/><c/></r>");
    Handle b(h2->GetChild(1));
    h2->RemoveAllChildren();
    EXPECT_EQ(h2->get_NumChildren(), 0);
    EXPECT_EQ(tagOf(*b), "b");

    const int id = h2->get_TreeId();
    // Clearing does not empty the old document in place: the handle moves to a new one with its
    // own id and the default tag.
    h2->Clear();
    EXPECT_NE(h2->get_TreeId(), id);
    EXPECT_EQ(tagOf(*h2), "unnamed");
}

TEST(ClsXml, SearchesResumeAfterTheGivenHandle) {
    Handle h = loaded("<a><a>1</a><b k='v'><a>2</a></b></a>");
    XString tag = x("a");

    // The moving form may land on the node itself.
    Handle mover(h->GetRoot());
    EXPECT_TRUE(mover->SearchForTag2X(nullptr, tag));
    // Two children identify the root: the other nodes tagged a have none, so the handle stayed
    // where it was.
    EXPECT_EQ(mover->get_NumChildren(), 2);

    std::string seen;
    Handle hit(h->SearchForTagX(nullptr, tag));
    while (hit) {
        seen += "[" + contentOf(*hit) + "]";
        // The argument is evaluated before reset releases the old handle, so the resume point is
        // still valid during the search. The walk runs in document order: the root with empty
        // content, then 1, then the 2 nested under b.
        hit.reset(h->SearchForTagX(hit.get(), tag));
    }
    EXPECT_EQ(seen, "[][1][2]");

    XString pattern = x("2");
    Handle two(h->SearchForContentX(nullptr, tag, pattern));
    ASSERT_TRUE(two);
    XString b = x("b");
    XString k = x("k");
    XString v = x("v*");
    Handle bHit(h->SearchForAttributeX(nullptr, b, k, v));
    ASSERT_TRUE(bHit);
    EXPECT_EQ(tagOf(*bHit), "b");
    XString star = x("1");
    Handle one(h->SearchAllForContentX(nullptr, star));
    ASSERT_TRUE(one);
    EXPECT_EQ(contentOf(*one), "1");
    // A resume point outside the subtree finds nothing.
    ClsXml stranger;
    EXPECT_EQ(Handle(h->SearchForTagX(&stranger, tag)), nullptr);
    // The k attribute holds v, so the pattern 2 fails and mover must stay at the root. The next
    // search depends on that, because it resumes after a node inside mover's subtree.
    EXPECT_FALSE(mover->SearchForAttribute2X(nullptr, b, k, pattern));
    EXPECT_TRUE(mover->SearchAllForContent2X(one.get(), pattern));
    EXPECT_EQ(contentOf(*mover), "2");
}

TEST(ClsXml, RecordsAccumulationAndSorting) {
    Handle h = loaded("<l><r><id>7</id></r><r><id>12</id></r><s><t>c</t></s></l>");
    Handle first(h->FirstChild());
    XString id = x("id");
    XString pattern = x("1*");
    // Starts from the first record and goes on to its siblings: 7 does not match 1*, 12 does.
    Handle rec(first->FindNextRecordX(id, pattern));
    ASSERT_TRUE(rec);
    XString out;
    rec->GetChildContentX(id, out);
    EXPECT_EQ(str(out), "12");

    Handle t = loaded("<t>a<t>b</t><s><t>c</t></s></t>");
    XString tag = x("t");
    XString skip = x("s");
    // The node's own content counts as well, and pieces are joined with a blank. Everything under
    // the skipped tag s is left out, so c is missing until the skip tag is empty.
    t->AccumulateTagContentX(tag, skip, out);
    EXPECT_EQ(str(out), "a b");
    XString noSkip;
    t->AccumulateTagContentX(tag, noSkip, out);
    EXPECT_EQ(str(out), "a b c");

    Handle s = loaded("<r><n>b</n><n>A</n><n>a</n></r>");
    // Case-sensitive order puts the capital first: A, a, b.
    s->SortByContent(true);
    XString c0, c1, c2;
    s->GetChildContentByIndex(0, c0);
    s->GetChildContentByIndex(1, c1);
    s->GetChildContentByIndex(2, c2);
    EXPECT_EQ(str(c0) + str(c1) + str(c2), "Aab");
    s->put_SortCaseInsensitive(true);
    s->SortByContent(false);
    // Only the first entry is checked, since A and a compare equal without case and their order is
    // not what this test is about.
    s->GetChildContentByIndex(0, c0);
    EXPECT_EQ(str(c0), "b");
    // Returned handles start case-sensitive whatever their origin.
    Handle child(s->FirstChild());
    EXPECT_FALSE(child->get_SortCaseInsensitive());

    Handle recs = loaded("<l><r k='2'><n>b</n></r><r k='1'><n>c</n></r><r k='3'><n>a</n></r></l>");
    XString n = x("n");
    XString k = x("k");
    // Records are ordered by the content of their n child, so the one holding a, with k='3', comes
    // first.
    recs->SortRecordsByContentX(n, true);
    Handle r0(recs->FirstChild());
    EXPECT_EQ(attrOf(*r0, "k"), "3");
    recs->SortByAttributeX(k, true);
    // Fetched again because a handle refers to a node and not to a position, and sorting has
    // changed which node is first.
    r0.reset(recs->FirstChild());
    EXPECT_EQ(attrOf(*r0, "k"), "1");
    recs->SortByTag(true);
    EXPECT_EQ(childTags(*recs), "r r r");
}

TEST(ClsXml, SaveWritesTheDeclaredEncoding) {
    vantrel::test::TempDir dir;
    struct Case {
        const char *what;
        const char *encoding; // null: no declaration
        bool ok;
        std::string begins; // the file's first bytes
    };
    // The expected bytes differ per charset for the same text: é is C3 A9 in UTF-8 and the single
    // byte E9 in ISO-8859-1. The UTF-16 entry passes its length of 6 explicitly, because a string
    // built from the bare literal would end at the first zero byte.
    const Case cases[] = {
        {"no declaration: utf-8 declared and written", nullptr, true,
         "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n\r\n<r>caf\xC3\xA9"},
        {"iso-8859-1", "iso-8859-1", true,
         "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\r\n\r\n<r>caf\xE9"},
        {"utf-16 gets its byte-order mark", "utf-16", true, std::string("\xFF\xFE<\0?\0", 6)},
        {"unknown charset refused", "no-such-charset", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ClsXml h;
        h.put_Tag("r");
        h.put_Content("caf\xC3\xA9");
        if (c.encoding) {
            XString enc = x(c.encoding);
            h.put_EncodingX(enc);
        }
        const std::string path = dir.file("out.xml");
        // Clears the file left by the previous case, as all cases share one path. Otherwise the
        // refused case would find old bytes and fail.
        std::remove(path.c_str());
        // The path is padded with blanks to show that it is trimmed before use.
        EXPECT_EQ(h.SaveXml((" " + path + " ").c_str()), c.ok) << logText(h);
        if (!c.ok) {
            EXPECT_TRUE(vantrel::test::readFileBytes(path).empty());
            EXPECT_NE(logText(h).find("not a known charset"), std::string::npos) << logText(h);
            continue;
        }
        const std::string bytes = vantrel::test::readFileBytes(path);
        EXPECT_EQ(bytes.substr(0, c.begins.size()), c.begins);
        XString enc;
        h.get_EncodingX(enc);
        // Saving without a declared encoding also changes the document: it now declares utf-8.
        EXPECT_EQ(str(enc), c.encoding ? c.encoding : "utf-8");

        // Loading the file gives back the same text.
        ClsXml back;
        ASSERT_TRUE(back.LoadXmlFile(path.c_str())) << logText(back);
        // Whatever charset the file was written in, the content is handed back as UTF-8.
        EXPECT_EQ(contentOf(back), "caf\xC3\xA9");
    }

    // A character the declared charset lacks fails the save and leaves the old file.
    ClsXml h;
    // The euro sign has no code in ISO-8859-1.
    h.put_Content("\xE2\x82\xAC");
    XString enc = x("iso-8859-1");
    h.put_EncodingX(enc);
    const std::string path = dir.file("euro.xml");
    vantrel::test::writeFileBytes(path, "old");
    EXPECT_FALSE(h.SaveXml(path.c_str()));
    EXPECT_NE(logText(h).find("cannot represent"), std::string::npos) << logText(h);
    EXPECT_EQ(vantrel::test::readFileBytes(path), "old");
    EXPECT_FALSE(h.SaveXml("  "));
}

TEST(ClsXml, LoadFileFailuresAreLogged) {
    ClsXml h;
    // The log of a fresh handle serves as the baseline. Requiring at least 21 more characters
    // shows that the failure was recorded without depending on the exact message.
    const std::string emptyLog = logText(h);
    EXPECT_FALSE(h.LoadXmlFile("/nonexistent/dir/file.xml"));
    EXPECT_GT(logText(h).size(), emptyLog.size() + 20) << logText(h);
    EXPECT_EQ(tagOf(h), "unnamed");
    XString blank = x("   ");
    EXPECT_FALSE(h.LoadXmlFile2X(blank, true));

    vantrel::test::TempDir dir;
    const std::string path = dir.file("empty.xml");
    // The file can be read but contains no element, so this failure comes from parsing and not
    // from opening the file.
    vantrel::test::writeFileBytes(path, "no markup here");
    XString p = x(path.c_str());
    EXPECT_FALSE(h.LoadXmlFileX(p));
    EXPECT_NE(logText(h).find("holds no element"), std::string::npos) << logText(h);
}

TEST(ClsXml, Utf16FileReadsBackAsUtf8) {
    vantrel::test::TempDir dir;
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\xC3\xA9</a>";
    // FF FE is the byte-order mark for little-endian UTF-16.
    std::string bytes = "\xFF\xFE";
    // ASCII plus one Latin-1 letter: each UTF-16LE unit is the code point and a zero byte.
    for (size_t i = 0; i < text.size(); ++i) {
        // The cast is needed where char is signed, as the byte would then be negative and never
        // equal 0xC3. The two UTF-8 bytes C3 A9 become the one unit E9 00, so the second is
        // skipped; a plain < becomes 3C 00.
        if (static_cast<unsigned char>(text[i]) == 0xC3) {
            bytes += '\xE9';
            ++i;
        } else {
            bytes += text[i];
        }
        bytes += '\0';
    }
    const std::string path = dir.file("wide.xml");
    vantrel::test::writeFileBytes(path, bytes);
    ClsXml h;
    ASSERT_TRUE(h.LoadXmlFile(path.c_str())) << logText(h);
    EXPECT_EQ(contentOf(h), "\xC3\xA9");
    XString enc;
    h.get_EncodingX(enc);
    // The declaration in the file says UTF-16, but after loading the document reports the encoding
    // its text is now held in.
    EXPECT_EQ(str(enc), "utf-8");
}

TEST(ClsXml, NativeMembersForOtherComponents) {
    ClsXml h;
    ASSERT_TRUE(h.LoadXml("<r a='1'><item n='x'>one</item></r>", true));
    StringBuffer sb;
    h.get_Tag(sb);
    EXPECT_STREQ(sb.getString(), "r");
    Handle item(h.GetChildWithTag(" item "));
    ASSERT_TRUE(item);
    item->get_Content(sb);
    EXPECT_STREQ(sb.getString(), "one");
    Handle found(h.SearchForTag(nullptr, "item"));
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->HasAttrWithValue("n", "x"));
    Handle added(h.NewChild("new", "c"));
    // A null content is accepted and still adds the child.
    h.NewChild2("other", nullptr);
    EXPECT_EQ(childTags(h), "item new other");
    EXPECT_TRUE(h.AddAttribute("b", "2"));
    EXPECT_TRUE(h.UpdateAttribute("a", "3"));
    EXPECT_EQ(attrNames(h), "b a");
    EXPECT_EQ(h.GetAttrValueI("a"), 3);
    EXPECT_FALSE(added->FirstChild2());
    // Moves item itself from the first child to new, so item no longer refers to the node it was
    // fetched for.
    EXPECT_TRUE(item->NextSibling2());
    EXPECT_EQ(tagOf(*item), "new");
    EXPECT_NE(h.getCurrentNode(), nullptr);
}

TEST(ClsXml, SaveReportsTheCharactersTheWriterDrops) {
    vantrel::test::TempDir dir;
    ClsXml h;
    h.put_Content("bell\x07 here");
    StringBuffer before;
    // Has to run before the save: producing the text in memory must not log dropped characters,
    // and once the save has logged them this could no longer be shown.
    h.GetXml(before);
    EXPECT_EQ(logText(h).find("Dropped"), std::string::npos);
    const std::string path = dir.file("ctl.xml");
    ASSERT_TRUE(h.SaveXml(path.c_str()));
    EXPECT_NE(logText(h).find("Dropped characters"), std::string::npos) << logText(h);
    const std::string bytes = vantrel::test::readFileBytes(path);
    EXPECT_EQ(bytes.find('\x07'), std::string::npos);
    // Only the control character disappears; the blank after it stays, so the words remain
    // separate.
    EXPECT_NE(bytes.find("bell here"), std::string::npos);
}
