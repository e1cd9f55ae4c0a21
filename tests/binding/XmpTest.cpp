/*
 * Drives Xmp objects through loading, editing and saving, with JPEG images built in memory, and
 * checks the property, array, structure and date calls on Xml trees. jpegWith turns packets into
 * an image, LoadFromBuffer takes it in, and GetEmbedded or NewXmp hands out a tree that the Add
 * and Remove calls change in place. An edit to a tree from GetEmbedded reaches the next save by
 * itself, while a tree from NewXmp must first be given to Append. savedAndLoaded closes the loop
 * by reading the saved bytes with a second Xmp. The tests share no state, since they build their
 * own objects.
 */
#include <Vantrel/StringArray.h>
#include <Vantrel/Xml.h>
#include <Vantrel/Xmp.h>

#include "tests/markup/xmp/ImageBuilders.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using Vantrel::ByteArray;
using Vantrel::DateTime;
using Vantrel::String;
using Vantrel::StringArray;
using Vantrel::Xml;
using Vantrel::Xmp;
using vantrel::test::JpegBuilder;
using vantrel::test::xmpDocument;
using vantrel::test::xmpPacket;

namespace {

// Xmp has to know these two URIs for the prefixes dc and xmp without any AddNsMapping call; the
// tests compare the declarations it writes with them.
const char kDc[] = "http://purl.org/dc/elements/1.1/";
const char kXmpNs[] = "http://ns.adobe.com/xap/1.0/";

// Copies by iterator range, so zero bytes inside the string survive as long as the string was
// built with an explicit length.
ByteArray bytesOf(const std::string &s) {
    return ByteArray(s.begin(), s.end());
}

// Packets go in by list order, so packets[i] is what GetEmbedded(i) answers after a load. An empty
// list gives an image without any packet.
std::string jpegWith(const std::vector<std::string> &packets) {
    JpegBuilder b;
    b.soi().tables();
    for (const std::string &p : packets)
        b.xmp(p);
    // The scan comes last because JPEG metadata segments stand before the image data.
    return b.scan().bytes();
}

// A packet document with the given descriptions inside rdf:RDF.
std::string document(const std::string &descriptions) {
    // The prefixes x and rdf are declared here, so a description passed in has to declare just the
    // prefixes of its own properties.
    return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>" +
           descriptions + "</rdf:RDF></x:xmpmeta>";
}

// A failed parse is reported with EXPECT and not ASSERT, because the ASSERT macros do a bare
// return and so cannot be used in a function that returns a value.
std::unique_ptr<Xml> treeOf(const std::string &xml) {
    auto tree = std::make_unique<Xml>();
    EXPECT_TRUE(tree->LoadXml(xml));
    return tree;
}

// A null list and an empty one give the same empty vector. Tests that need to tell them apart
// compare the returned pointer with nullptr instead.
std::vector<std::string> itemsOf(StringArray *list) {
    std::vector<std::string> out;
    if (list)
        for (int32_t i = 0; i < list->get_Count(); ++i)
            out.push_back(list->GetString(i).utf8());
    return out;
}

// The caller owns the list. Written as listOf(...).get() inside a call, the temporary lives until
// the end of the full expression, which covers the whole call.
std::unique_ptr<StringArray> listOf(const std::vector<std::string> &items) {
    auto list = std::make_unique<StringArray>();
    list->put_Crlf(false);
    for (const std::string &item : items)
        list->Append(item);
    return list;
}

// The image the object holds after a buffer save, loaded afresh.
std::unique_ptr<Xmp> savedAndLoaded(Xmp &xmp) {
    // A failed save shows itself as an empty array, so that is checked first and the error text
    // printed. The reload uses a separate Xmp, so no tree still held by the first object can
    // satisfy the checks, and it passes "jpg", which limits this helper to JPEG images.
    const ByteArray saved = xmp.SaveToBuffer();
    EXPECT_FALSE(saved.empty()) << xmp.get_LastErrorText().utf8();
    auto again = std::make_unique<Xmp>();
    EXPECT_TRUE(again->LoadFromBuffer(saved, "jpg"));
    return again;
}

} // namespace

TEST(Xmp, GetEmbeddedHandsOutOneTreePerPacket) {
    Xmp xmp;
    EXPECT_EQ(xmp.get_Version().utf8(), "1.0.0");
    ASSERT_TRUE(xmp.LoadFromBuffer(
        bytesOf(jpegWith({xmpPacket(xmpDocument("one")), xmpPacket(xmpDocument("two"))})), "jpg"));
    EXPECT_EQ(xmp.get_NumEmbedded(), 2);
    // Asking twice for index 0 must give two handles on one tree: the ids match, and a value
    // written through the first handle is read through the second. With separate copies, one of
    // the two edits would be lost at the save.
    auto first = xmp.GetEmbedded(0);
    auto again = xmp.GetEmbedded(0);
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->get_TreeId(), again->get_TreeId());
    EXPECT_TRUE(xmp.AddSimpleStr(first.get(), "dc:format", "image/jpeg"));
    EXPECT_EQ(xmp.GetSimpleStr(again.get(), "dc:format").utf8(), "image/jpeg");
    EXPECT_EQ(xmp.GetSimpleStr(xmp.GetEmbedded(1).get(), "dc:title").utf8(), "two");

    // The indexes -1 and 256 give null, while 7, which also has no packet behind it, gives an
    // empty tree. A non-null result therefore does not prove that a packet exists.
    EXPECT_EQ(xmp.GetEmbedded(-1), nullptr);
    EXPECT_EQ(xmp.GetEmbedded(256), nullptr);
    // An index without a packet: an empty tree, which the save leaves out.
    auto none = xmp.GetEmbedded(7);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->get_Tag().utf8(), "unnamed");

    // The edit reaches the save; the handed-out trees no longer belong to the object.
    auto saved = savedAndLoaded(xmp);
    // Still two packets: the empty tree handed out for index 7 did not become a third one.
    EXPECT_EQ(saved->get_NumEmbedded(), 2);
    EXPECT_EQ(saved->GetSimpleStr(saved->GetEmbedded(0).get(), "dc:format").utf8(), "image/jpeg");
    // The same index gives a different tree after the save. Code that saves and goes on editing
    // has to fetch its trees again, as the old handles are detached.
    EXPECT_NE(xmp.GetEmbedded(0)->get_TreeId(), first->get_TreeId());

    // Another image's packet after a new load.
    ASSERT_TRUE(xmp.LoadFromBuffer(bytesOf(jpegWith({xmpPacket(xmpDocument("other"))})), "JPEG"));
    // Index 0 was already asked for under the earlier image, so this would read "one" if trees
    // were kept across loads. The type name is also accepted as "JPEG", not just "jpg".
    EXPECT_EQ(xmp.GetSimpleStr(xmp.GetEmbedded(0).get(), "dc:title").utf8(), "other");
}

// The packet here starts directly at rdf:RDF. The tree handed out must still have the x:xmpmeta
// root, so that callers find rdf:RDF as the first child of the root whichever form the file used.
TEST(Xmp, APacketWithoutXmpmetaIsWrapped) {
    Xmp xmp;
    const std::string rdf = "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                            "<rdf:Description rdf:about='' xmlns:dc='" +
                            std::string(kDc) +
                            "'><dc:format>a/b</dc:format>"
                            "</rdf:Description></rdf:RDF>";
    ASSERT_TRUE(xmp.LoadFromBuffer(bytesOf(jpegWith({xmpPacket(rdf)})), "jpg"));
    auto tree = xmp.GetEmbedded(0);
    EXPECT_EQ(tree->get_Tag().utf8(), "x:xmpmeta");
    EXPECT_EQ(tree->GetAttrValue("xmlns:x").utf8(), "adobe:ns:meta/");
    EXPECT_EQ(tree->FirstChild()->get_Tag().utf8(), "rdf:RDF");
    EXPECT_EQ(xmp.GetSimpleStr(tree.get(), "dc:format").utf8(), "a/b");
    EXPECT_TRUE(xmp.AddSimpleStr(tree.get(), "dc:format", "c/d"));
    auto saved = savedAndLoaded(xmp);
    auto back = saved->GetEmbedded(0);
    EXPECT_EQ(saved->GetSimpleStr(back.get(), "dc:format").utf8(), "c/d");
    // A single child under the root shows that the edit went into the existing rdf:RDF and that
    // the round trip put no second one beside it.
    EXPECT_EQ(back->get_NumChildren(), 1);
}

// The file starts with two packets and must end with three, the appended one last at index 2. The
// tree passed to Append is filled beforehand, and the count is read after the save.
TEST(Xmp, AppendAddsAPacketAtTheNextSave) {
    vantrel::test::TempDir dir;
    const std::string path = dir.file("two.jpg");
    vantrel::test::writeFileBytes(
        path, jpegWith({xmpPacket(xmpDocument("one")), xmpPacket(xmpDocument("two"))}));
    Xmp xmp;
    ASSERT_TRUE(xmp.LoadAppFile(path));
    // A null tree is refused and leaves nothing queued: the count after the save is 3, two loaded
    // packets plus the one real Append.
    EXPECT_FALSE(xmp.Append(nullptr));
    auto tree = xmp.NewXmp();
    EXPECT_EQ(tree->get_Tag().utf8(), "x:xmpmeta");
    EXPECT_EQ(tree->get_NumChildren(), 1);
    EXPECT_EQ(tree->FirstChild()->GetAttrValue("xmlns:rdf").utf8(),
              "http://www.w3.org/1999/02/22-rdf-syntax-ns#");
    ASSERT_TRUE(xmp.AddSimpleStr(tree.get(), "xmp:Label", "third"));
    ASSERT_TRUE(xmp.Append(tree.get()));
    // Saving over the loaded file, which is then loaded.
    ASSERT_TRUE(xmp.SaveAppFile(path)) << xmp.get_LastErrorText().utf8();
    EXPECT_EQ(xmp.get_NumEmbedded(), 3);
    EXPECT_EQ(xmp.GetSimpleStr(xmp.GetEmbedded(2).get(), "xmp:Label").utf8(), "third");
    EXPECT_EQ(xmp.GetSimpleStr(xmp.GetEmbedded(0).get(), "dc:title").utf8(), "one");

    // A save that fails leaves the file as it was.
    const std::string before = vantrel::test::readFileBytes(path);
    // The directory "sub" was never created, so the output file cannot be opened there.
    EXPECT_FALSE(xmp.SaveAppFile(dir.file("sub/none.jpg")));
    EXPECT_FALSE(xmp.get_LastErrorText().utf8().empty());
    EXPECT_EQ(vantrel::test::readFileBytes(path), before);
}

// Trees follow their packets when one is removed: a tree is never written into another
// packet.
TEST(Xmp, RemovingPacketsKeepsTreesWithTheirPackets) {
    Xmp xmp;
    const std::string file =
        jpegWith({xmpPacket(xmpDocument("zero")), xmpPacket(xmpDocument("one"))});
    ASSERT_TRUE(xmp.LoadFromBuffer(bytesOf(file), "jpg"));
    // Both trees are fetched before the removal, so the object holds one for each packet at the
    // moment the indexes shift.
    auto zero = xmp.GetEmbedded(0);
    auto one = xmp.GetEmbedded(1);
    ASSERT_TRUE(xmp.AddSimpleStr(one.get(), "xmp:Label", "edited"));
    // Packet 0 goes and the old packet 1 moves to index 0. Its edited tree has to move along:
    // index 0 must now answer "edited", and the saved file must pair that label with the title
    // "one". A tree left at its old index would lose the edit.
    EXPECT_TRUE(xmp.RemoveEmbedded(0));
    // Removing at an index without a packet succeeds and changes nothing; the count below stays 1.
    EXPECT_TRUE(xmp.RemoveEmbedded(5));
    EXPECT_EQ(xmp.get_NumEmbedded(), 1);
    EXPECT_EQ(xmp.GetSimpleStr(xmp.GetEmbedded(0).get(), "xmp:Label").utf8(), "edited");
    auto saved = savedAndLoaded(xmp);
    ASSERT_EQ(saved->get_NumEmbedded(), 1);
    auto left = saved->GetEmbedded(0);
    EXPECT_EQ(saved->GetSimpleStr(left.get(), "dc:title").utf8(), "one");
    EXPECT_EQ(saved->GetSimpleStr(left.get(), "xmp:Label").utf8(), "edited");

    // The same image again, now with an edited tree at the time everything is removed. The edit
    // must not bring its packet back, so the saved file has none.
    ASSERT_TRUE(xmp.LoadFromBuffer(bytesOf(file), "jpg"));
    auto tree = xmp.GetEmbedded(1);
    ASSERT_TRUE(xmp.AddSimpleStr(tree.get(), "xmp:Label", "lost"));
    EXPECT_TRUE(xmp.RemoveAllEmbedded());
    EXPECT_EQ(savedAndLoaded(xmp)->get_NumEmbedded(), 0);
}

TEST(Xmp, SimpleProperties) {
    Xmp xmp;
    auto tree = xmp.NewXmp();
    // An absent string is null, which differs from an empty one. An absent integer is 0, so
    // GetSimpleInt alone cannot tell a missing property from a stored 0.
    EXPECT_TRUE(xmp.GetSimpleStr(tree.get(), "dc:format").isNull());
    EXPECT_EQ(xmp.GetSimpleInt(tree.get(), "xmp:Rating"), 0);
    ASSERT_TRUE(xmp.AddSimpleStr(tree.get(), "dc:format", "image/jpeg"));
    // The path from the root is x:xmpmeta, rdf:RDF, rdf:Description; the tests below rely on it
    // wherever they chain FirstChild calls.
    auto description = tree->FirstChild()->FirstChild();
    ASSERT_TRUE(description);
    EXPECT_EQ(description->get_Tag().utf8(), "rdf:Description");
    // Just the five characters of "uuid:" are compared, as the test does not fix what follows
    // them.
    EXPECT_EQ(description->GetAttrValue("rdf:about").utf8().substr(0, 5), "uuid:");
    EXPECT_EQ(description->GetAttrValue("xmlns:dc").utf8(), kDc);
    EXPECT_EQ(description->GetChildContent("dc:format").utf8(), "image/jpeg");
    ASSERT_TRUE(xmp.AddSimpleStr(tree.get(), "dc:format", "image/tiff"));
    // The second write replaced the value instead of adding another dc:format. The handle taken
    // before that write sees the current state, because it refers to the same tree.
    EXPECT_EQ(description->get_NumChildren(), 1);
    EXPECT_EQ(xmp.GetSimpleStr(tree.get(), "dc:format").utf8(), "image/tiff");

    // Another namespace gets a description of its own with the same about value.
    ASSERT_TRUE(xmp.AddSimpleInt(tree.get(), "xmp:Rating", -3));
    // A negative number has to survive being stored as text and parsed back.
    EXPECT_EQ(xmp.GetSimpleInt(tree.get(), "xmp:Rating"), -3);
    auto second = description->NextSibling();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->GetAttrValue("xmlns:xmp").utf8(), kXmpNs);
    EXPECT_EQ(second->GetAttrValue("rdf:about").utf8(),
              description->GetAttrValue("rdf:about").utf8());

    // Removing the last property removes its description.
    EXPECT_TRUE(xmp.RemoveSimple(tree.get(), "xmp:Rating"));
    EXPECT_EQ(tree->FirstChild()->get_NumChildren(), 1);
    // Removing what is already gone returns true, and so does a prefix nobody mapped. True means
    // that the property is not there as an element, not that something was removed.
    EXPECT_TRUE(xmp.RemoveSimple(tree.get(), "xmp:Rating"));
    EXPECT_TRUE(xmp.RemoveSimple(tree.get(), "nothing:here"));
}

TEST(Xmp, PropertiesHeldAsAttributes) {
    Xmp xmp;
    // Rating and Label are stored as attributes and Nickname as an element, two forms RDF allows
    // for simple values. The apostrophe in Label is written as a reference because the attribute
    // itself is quoted with apostrophes.
    auto tree = treeOf(document("<rdf:Description rdf:about='' xmlns:xmp='" + std::string(kXmpNs) +
                                "' xmp:Rating='3' xmp:Label='it&#39;s'><xmp:Nickname>n"
                                "</xmp:Nickname></rdf:Description>"));
    EXPECT_EQ(xmp.GetSimpleInt(tree.get(), "xmp:Rating"), 3);
    EXPECT_EQ(xmp.GetSimpleStr(tree.get(), "xmp:Label").utf8(), "it's");
    ASSERT_TRUE(xmp.AddSimpleStr(tree.get(), "xmp:Rating", "5"));
    auto description = tree->FirstChild()->FirstChild();
    // The write must change the attribute where it stands. Adding an element beside it would leave
    // the property in the tree twice, with the values 3 and 5.
    EXPECT_EQ(description->GetAttrValue("xmp:Rating").utf8(), "5");
    EXPECT_FALSE(description->HasChildWithTag("xmp:Rating"));
    // An attribute is not removed, and the description that holds attributes stays when its
    // last element goes.
    EXPECT_TRUE(xmp.RemoveSimple(tree.get(), "xmp:Rating"));
    EXPECT_TRUE(xmp.RemoveSimple(tree.get(), "xmp:Nickname"));
    // The removal above returned true, yet the value is still the 5 written before, since
    // attributes are left alone.
    EXPECT_EQ(xmp.GetSimpleInt(tree.get(), "xmp:Rating"), 5);
    EXPECT_EQ(xmp.GetSimpleStr(tree.get(), "xmp:Label").utf8(), "it's");
}

// A new description takes the about value of the first one, the empty value included; readers
// drop descriptions whose about values differ.
TEST(Xmp, NewDescriptionsShareTheAboutValue) {
    Xmp xmp;
    // Pairs of the attribute on the existing description and the about value expected on the new
    // one. The last case has the attribute without a prefix: its value is taken over, but the new
    // description writes it as rdf:about.
    const std::pair<std::string, std::string> cases[] = {
        {"rdf:about=''", ""},
        {"rdf:about='uuid:1234'", "uuid:1234"},
        {"about='old-style'", "old-style"},
    };
    for (const auto &[attribute, about] : cases) {
        SCOPED_TRACE(attribute);
        auto tree = treeOf(document("<rdf:Description " + attribute + " xmlns:dc='" + kDc +
                                    "'><dc:format>a</dc:format></rdf:Description>"));
        // The existing description declares dc alone, so a property with the prefix xmp forces a
        // second description, which is then the last child of rdf:RDF.
        ASSERT_TRUE(xmp.AddSimpleStr(tree.get(), "xmp:Label", "l"));
        auto added = tree->FirstChild()->LastChild();
        // Presence is checked apart from the value: in the first case the expected value is empty
        // text, which by itself says little about whether the attribute was written.
        EXPECT_TRUE(added->HasAttribute("rdf:about"));
        EXPECT_EQ(added->GetAttrValue("rdf:about").utf8(), about);
    }
}

// A write that cannot make a sound document fails and leaves the tree as it was.
TEST(Xmp, WritesThatFailLeaveTheTreeUnchanged) {
    Xmp xmp;
    auto tree = xmp.NewXmp();
    // The whole tree as text, so that even a half-done write, such as an empty description left
    // behind, shows up in the comparison.
    const std::string before = tree->GetXml().utf8();
    auto items = listOf({"x"});
    // Names without a prefix, without a local part, with two colons, with a leading digit, with a
    // space or markup characters, and an empty one. "my:prop" differs from them: it is well
    // formed, but its prefix has no namespace yet.
    const char *names[] = {"title",  "dc:",    ":title", "dc:a:b", "1dc:x",
                           "dc:a b", "dc:<x>", "dc:a&b", "",       "my:prop"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(xmp.AddSimpleStr(tree.get(), name, "v"));
        EXPECT_FALSE(xmp.AddSimpleInt(tree.get(), name, 1));
        EXPECT_FALSE(xmp.AddSimpleDate(tree.get(), name, DateTime(2020, 1, 2)));
        EXPECT_FALSE(xmp.AddArray(tree.get(), "bag", name, items.get()));
        EXPECT_FALSE(xmp.AddStructProp(tree.get(), name, "dc:field", "v"));
        // Here the structure name is good and the field name is bad. Both have to be checked
        // before anything is created, or an empty dc:struct would remain.
        EXPECT_FALSE(xmp.AddStructProp(tree.get(), "dc:struct", name, "v"));
    }
    EXPECT_FALSE(xmp.AddStructProp(tree.get(), "dc:struct", "my:field", "v"));
    EXPECT_FALSE(xmp.AddArray(tree.get(), "bag", "dc:subject", nullptr));
    // Ten names through six calls each, plus the two calls above, make 62 refused writes, and the
    // text must not have changed by a character.
    EXPECT_EQ(tree->GetXml().utf8(), before);
    // On a tree without rdf:RDF nothing can be written.
    Xml empty;
    EXPECT_FALSE(xmp.AddSimpleStr(&empty, "dc:format", "x"));
    // Compared with a newly made Xml, which shows that the refused write did not start building a
    // skeleton in the empty tree.
    EXPECT_EQ(empty.GetXml().utf8(), Xml().GetXml().utf8());

    // Once the prefix is mapped, the write works.
    xmp.AddNsMapping("my", "urn:my-namespace/");
    ASSERT_TRUE(xmp.AddSimpleStr(tree.get(), "my:prop", "v"));
    EXPECT_EQ(tree->FirstChild()->FirstChild()->GetAttrValue("xmlns:my").utf8(),
              "urn:my-namespace/");
    xmp.RemoveNsMapping("my");
    // The description declaring it is found without the mapping.
    EXPECT_TRUE(xmp.AddSimpleStr(tree.get(), "my:other", "w"));
    // A mapping is needed just when a prefix must be declared. With "my" already declared on the
    // description, my:other joins my:prop there and no second description appears.
    EXPECT_EQ(tree->FirstChild()->get_NumChildren(), 1);

    // Without a tree every member answers "nothing".
    EXPECT_TRUE(xmp.GetSimpleStr(nullptr, "dc:format").isNull());
    EXPECT_EQ(xmp.GetArray(nullptr, "dc:subject"), nullptr);
    EXPECT_EQ(xmp.GetStructPropNames(nullptr, "dc:s"), nullptr);
    EXPECT_FALSE(xmp.AddSimpleStr(nullptr, "dc:format", "x"));
    EXPECT_TRUE(xmp.RemoveSimple(nullptr, "dc:format"));
    EXPECT_TRUE(xmp.RemoveStructProp(nullptr, "dc:s", "dc:f"));
}

// Values, items and fields with the characters XML escapes, and with text that looks like
// references, read back as written: in the tree and after a save.
TEST(Xmp, ValuesReadBackAsWritten) {
    // Text such as "&lt;" must come back as those four characters and not as "<". The ampersand
    // therefore has to be escaped once when written and decoded once when read; doing either
    // twice, or not at all, changes one of these values. The last entry is UTF-8 with a two-byte
    // character.
    const std::string values[] = {"AT&T",  "a<b>c", "&lt;",  "&copy; 2024", "it's \"quoted\"",
                                  "&#65;", "&amp;", "plain", "line\nbreak", "caf\xC3\xA9"};
    Xmp xmp;
    // The image has no packets, so the appended tree is found at index 0 after the save.
    ASSERT_TRUE(xmp.LoadFromBuffer(bytesOf(jpegWith({})), "jpg"));
    auto tree = xmp.NewXmp();
    std::vector<std::string> items(std::begin(values), std::end(values));
    for (size_t i = 0; i < items.size(); ++i) {
        // The number makes the names differ, because a repeated name would replace the earlier
        // value instead of adding to it.
        const std::string n = std::to_string(i);
        ASSERT_TRUE(xmp.AddSimpleStr(tree.get(), "dc:p" + n, items[i]));
        ASSERT_TRUE(xmp.AddStructProp(tree.get(), "dc:s", "dc:f" + n, items[i]));
    }
    ASSERT_TRUE(xmp.AddArray(tree.get(), "bag", "dc:subject", listOf(items).get()));
    ASSERT_TRUE(xmp.Append(tree.get()));
    // The owner is a parameter so that the same checks run on the tree in memory and on the one
    // reloaded by another object.
    auto check = [&](Xmp &owner, Xml *t) {
        for (size_t i = 0; i < items.size(); ++i) {
            const std::string n = std::to_string(i);
            EXPECT_EQ(owner.GetSimpleStr(t, "dc:p" + n).utf8(), items[i]);
            EXPECT_EQ(owner.GetStructValue(t, "dc:s", "dc:f" + n).utf8(), items[i]);
        }
        EXPECT_EQ(itemsOf(owner.GetArray(t, "dc:subject").get()), items);
    };
    check(xmp, tree.get());
    auto saved = savedAndLoaded(xmp);
    check(*saved, saved->GetEmbedded(0).get());
}

TEST(Xmp, Arrays) {
    Xmp xmp;
    auto tree = xmp.NewXmp();
    EXPECT_EQ(xmp.GetArray(tree.get(), "dc:creator"), nullptr);
    // The kind is matched without regard to case and with or without the "rdf:" prefix. A word
    // that is not recognised gives rdf:Alt rather than an error.
    const std::pair<const char *, const char *> kinds[] = {
        {"rdf:Seq", "rdf:Seq"}, {"seq", "rdf:Seq"}, {"BAG", "rdf:Bag"},
        {"rdf:bag", "rdf:Bag"}, {"alt", "rdf:Alt"}, {"anything", "rdf:Alt"},
    };
    for (const auto &[kind, container] : kinds) {
        SCOPED_TRACE(kind);
        // The kind itself is the first item, so the content differs from round to round and a
        // leftover array would be noticed. The empty third item must be kept and counted.
        ASSERT_TRUE(xmp.AddArray(tree.get(), kind, "dc:creator", listOf({kind, "b", ""}).get()));
        auto description = tree->FirstChild()->FirstChild();
        // Each call replaces the whole array.
        ASSERT_EQ(description->NumChildrenHavingTag("dc:creator"), 1);
        auto element = description->GetChildWithTag("dc:creator");
        // One container, even when its type changes from one round to the next, for example from
        // rdf:Seq to rdf:Bag.
        ASSERT_EQ(element->get_NumChildren(), 1);
        auto items = element->FirstChild();
        EXPECT_EQ(items->get_Tag().utf8(), container);
        EXPECT_EQ(items->NumChildrenHavingTag("rdf:li"), 3);
        EXPECT_EQ(itemsOf(xmp.GetArray(tree.get(), "dc:creator").get()),
                  (std::vector<std::string>{kind, "b", ""}));
    }
    ASSERT_TRUE(xmp.AddArray(tree.get(), "bag", "dc:subject", listOf({}).get()));
    EXPECT_EQ(itemsOf(xmp.GetArray(tree.get(), "dc:subject").get()), std::vector<std::string>{});
    EXPECT_TRUE(xmp.RemoveArray(tree.get(), "dc:creator"));
    EXPECT_EQ(xmp.GetArray(tree.get(), "dc:creator"), nullptr);
    // A simple property is no array.
    ASSERT_TRUE(xmp.AddSimpleStr(tree.get(), "dc:format", "f"));
    EXPECT_EQ(xmp.GetArray(tree.get(), "dc:format"), nullptr);
}

TEST(Xmp, StructuresInBothShapes) {
    // The object is made inside the loop, so the default of true is seen in both rounds before the
    // flag is changed.
    for (const bool inner : {true, false}) {
        SCOPED_TRACE(inner ? "inner description" : "parseType Resource");
        Xmp xmp;
        EXPECT_TRUE(xmp.get_StructInnerDescrip());
        xmp.put_StructInnerDescrip(inner);
        auto tree = xmp.NewXmp();
        const char *s = "Iptc4xmpCore:CreatorContactInfo";
        EXPECT_TRUE(xmp.GetStructValue(tree.get(), s, "Iptc4xmpCore:CiAdrCity").isNull());
        EXPECT_EQ(xmp.GetStructPropNames(tree.get(), s), nullptr);
        ASSERT_TRUE(xmp.AddStructProp(tree.get(), s, "Iptc4xmpCore:CiAdrCity", "Paris"));
        ASSERT_TRUE(xmp.AddStructProp(tree.get(), s, "Iptc4xmpCore:CiAdrCtry", "France"));
        // The same field again: the city becomes Lyon in place, leaving two fields in their first
        // order, city then country.
        ASSERT_TRUE(xmp.AddStructProp(tree.get(), s, "Iptc4xmpCore:CiAdrCity", "Lyon"));
        auto structure = tree->FirstChild()->FirstChild()->GetChildWithTag(s);
        ASSERT_TRUE(structure);
        // With an inner description, the structure has that single child, which holds the fields.
        // Otherwise the two fields are its direct children, and the parseType attribute marks it
        // as a structure.
        if (inner) {
            ASSERT_EQ(structure->get_NumChildren(), 1);
            EXPECT_EQ(structure->FirstChild()->get_Tag().utf8(), "rdf:Description");
        } else {
            EXPECT_EQ(structure->GetAttrValue("rdf:parseType").utf8(), "Resource");
            EXPECT_EQ(structure->get_NumChildren(), 2);
        }
        EXPECT_EQ(xmp.GetStructValue(tree.get(), s, "Iptc4xmpCore:CiAdrCity").utf8(), "Lyon");
        EXPECT_EQ(itemsOf(xmp.GetStructPropNames(tree.get(), s).get()),
                  (std::vector<std::string>{"Iptc4xmpCore:CiAdrCity", "Iptc4xmpCore:CiAdrCtry"}));
        EXPECT_TRUE(xmp.RemoveStructProp(tree.get(), s, "Iptc4xmpCore:CiAdrCity"));
        EXPECT_TRUE(xmp.GetStructValue(tree.get(), s, "Iptc4xmpCore:CiAdrCity").isNull());
        EXPECT_EQ(xmp.GetStructValue(tree.get(), s, "Iptc4xmpCore:CiAdrCtry").utf8(), "France");

        // A field of another namespace has that namespace declared.
        ASSERT_TRUE(xmp.AddStructProp(tree.get(), "xapMM:DerivedFrom", "stRef:documentID", "d1"));
        EXPECT_EQ(xmp.GetStructValue(tree.get(), "xapMM:DerivedFrom", "stRef:documentID").utf8(),
                  "d1");
        // The prefix xapMM is new to this tree, so the structure gets a description of its own at
        // the end. The field's prefix is declared on that description and not on the field.
        auto mm = tree->FirstChild()->LastChild();
        EXPECT_EQ(mm->GetAttrValue("xmlns:stRef").utf8(),
                  "http://ns.adobe.com/xap/1.0/sType/ResourceRef#");

        EXPECT_TRUE(xmp.RemoveStruct(tree.get(), s));
        // A structure that is gone gives null for its names, the same answer as before it was
        // first written.
        EXPECT_EQ(xmp.GetStructPropNames(tree.get(), s), nullptr);
    }
}

TEST(Xmp, Dates) {
    Xmp xmp;
    struct Case {
        const char *text;
        DateTime date;
    };
    // Results are in UTC: 10:20:30 at +02:00 becomes 8:20:30. The fraction .25 is dropped, and
    // text that is no date, or no text at all, gives a default DateTime.
    const Case cases[] = {
        {"2024-05-01T10:20:30Z", DateTime(2024, 5, 1, 10, 20, 30)},
        {"2024-05-01T10:20:30+02:00", DateTime(2024, 5, 1, 8, 20, 30)},
        {"2024-05-01T10:20:30.25Z", DateTime(2024, 5, 1, 10, 20, 30)},
        {"not a date", DateTime()},
        {"", DateTime()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(xmp.StringToDate(c.text), c.date) << c.text;
    // The trailing 999 is cut off and not rounded up: the seconds stay 30.
    EXPECT_EQ(xmp.DateToString(DateTime(2024, 5, 1, 10, 20, 30, 999)).utf8(),
              "2024-05-01T10:20:30Z");

    auto tree = xmp.NewXmp();
    ASSERT_TRUE(
        xmp.AddSimpleDate(tree.get(), "xmp:CreateDate", DateTime(1999, 12, 31, 23, 59, 58)));
    EXPECT_EQ(xmp.GetSimpleStr(tree.get(), "xmp:CreateDate").utf8(), "1999-12-31T23:59:58Z");
    EXPECT_EQ(xmp.GetSimpleDate(tree.get(), "xmp:CreateDate"), DateTime(1999, 12, 31, 23, 59, 58));
    // Absent: the current time.
    const DateTime now = xmp.GetSimpleDate(tree.get(), "xmp:ModifyDate");
    EXPECT_GE(now.year(), 2024);
}

TEST(Xmp, LoadAndSaveFailuresAreLogged) {
    Xmp xmp;
    // The expected message concerns the file type taken from the name, not a missing file.
    EXPECT_FALSE(xmp.LoadAppFile("picture.png"));
    EXPECT_NE(xmp.get_LastErrorText().utf8().find("Unrecognized file type"), std::string::npos);
    // The bytes are the signature of a GIF file. The type argument picks the JPEG parser, which
    // then rejects them.
    EXPECT_FALSE(xmp.LoadFromBuffer(bytesOf("GIF89a"), "jpg"));
    EXPECT_NE(xmp.get_LastErrorText().utf8().find("JPEG parse error 2"), std::string::npos);
    // The failed loads left no image behind, so the save has nothing to write and returns an empty
    // array.
    EXPECT_TRUE(xmp.SaveToBuffer().empty());
    EXPECT_NE(xmp.get_LastErrorXml().utf8().find("No image is loaded"), std::string::npos);
    // The length 8 is given because the text contains zero bytes, where the constructor without a
    // length would stop. "II" means little-endian, and "+" is 43 where a classic TIFF header has
    // 42.
    EXPECT_FALSE(xmp.LoadFromBuffer(bytesOf(std::string("II+\0\x08\0\0\0", 8)), "tif"));
    EXPECT_NE(xmp.get_LastErrorHtml().utf8().find("Did not find 42."), std::string::npos);
}
