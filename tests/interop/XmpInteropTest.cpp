// The Xmp component against exiftool, exiv2 (its packet parsed by Python's xml.etree) and
// exempi: exiftool's values read, our edits read back by all three, and the built-in namespace
// of each prefix equal to the one exiftool writes.
#include <Vantrel/StringArray.h>
#include <Vantrel/Xml.h>
#include <Vantrel/Xmp.h>

#include "foundation/text/XString.h"
#include "include/markup/ClsXmp.h"
#include "tests/interop/XmpFixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

using Vantrel::DateTime;
using Vantrel::StringArray;
using Vantrel::Xml;
using Vantrel::Xmp;
using namespace vantrel::test::xmp;

namespace {

// Each URI stands in braces because xml.etree spells element and attribute names as "{uri}name";
// kDc + "format" is thus the very key etreeProperties returns for dc:format. The edits name
// prefixes, so a match on these keys also shows which URI each prefix was bound to in the saved
// packet.
const std::string kDc = "{http://purl.org/dc/elements/1.1/}";
const std::string kXmpNs = "{http://ns.adobe.com/xap/1.0/}";
const std::string kMm = "{http://ns.adobe.com/xap/1.0/mm/}";
const std::string kRef = "{http://ns.adobe.com/xap/1.0/sType/ResourceRef#}";
const std::string kIptc = "{http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/}";

// The caller owns the list. In edit() it is a temporary whose pointer holds only until the Add
// call returns.
std::unique_ptr<StringArray> listOf(const std::vector<std::string> &items) {
    auto list = std::make_unique<StringArray>();
    for (const std::string &item : items)
        list->Append(item);
    return list;
}

// A null list gives an empty vector, so an array that was not found shows up as a failed
// comparison instead of a null dereference.
std::vector<std::string> itemsOf(StringArray *list) {
    std::vector<std::string> out;
    for (int32_t i = 0; list && i < list->get_Count(); ++i)
        out.push_back(list->GetString(i).utf8());
    return out;
}

// Every Add and Remove member, on the tree of an image exiftool tagged: the three array
// kinds, an item with "&" and "<", both structure shapes, and removals of what exiftool wrote
// and of what was added before.
void edit(Xmp &xmp, Xml *tree) {
    ASSERT_TRUE(xmp.AddSimpleStr(tree, "dc:format", "image/x-test"));
    ASSERT_TRUE(xmp.AddSimpleStr(tree, "xmp:Label", "AT&T <labels> \"quoted\""));
    ASSERT_TRUE(xmp.AddSimpleInt(tree, "xmp:Rating", 4));
    ASSERT_TRUE(xmp.AddSimpleDate(tree, "xmp:CreateDate", DateTime(2024, 5, 1, 10, 20, 30)));
    // Added and removed at once: the readers must later find no Nickname at all, not an empty one.
    ASSERT_TRUE(xmp.AddSimpleStr(tree, "xmp:Nickname", "gone"));
    ASSERT_TRUE(xmp.RemoveSimple(tree, "xmp:Nickname"));
    // The array kind is accepted both bare ("bag", "alt") and as "rdf:Seq". Items are passed as
    // plain text, unescaped, and the readers must give back the same characters.
    ASSERT_TRUE(xmp.AddArray(tree, "bag", "dc:subject", listOf({"AT&T", "a<b", "boats"}).get()));
    ASSERT_TRUE(xmp.AddArray(tree, "rdf:Seq", "dc:creator", listOf({"First", "Second"}).get()));
    ASSERT_TRUE(xmp.AddArray(tree, "alt", "dc:rights", listOf({"(c) 2024"}).get()));
    ASSERT_TRUE(xmp.AddArray(tree, "bag", "dc:type", listOf({"x"}).get()));
    ASSERT_TRUE(xmp.RemoveArray(tree, "dc:type"));
    // Unlike dc:type just above, the title was not added here; in the tagged images exiftool wrote
    // it. The call also runs on a tree fresh from NewXmp and must succeed there too.
    ASSERT_TRUE(xmp.RemoveArray(tree, "dc:title"));
    // The flag is switched between the two structures so that one packet carries both shapes.
    // etreeProperties follows a nested rdf:Description as well as parseType="Resource" and builds
    // the same "struct/field" key for either, so the expected keys don't depend on the shape.
    xmp.put_StructInnerDescrip(true);
    ASSERT_TRUE(xmp.AddStructProp(tree, "xapMM:DerivedFrom", "stRef:documentID", "uuid:doc-1"));
    ASSERT_TRUE(xmp.AddStructProp(tree, "xapMM:DerivedFrom", "stRef:instanceID", "uuid:in-1"));
    // Removes one field of two; documentID is expected to survive in the structure.
    ASSERT_TRUE(xmp.RemoveStructProp(tree, "xapMM:DerivedFrom", "stRef:instanceID"));
    xmp.put_StructInnerDescrip(false);
    // Two calls naming the same structure must fill one CreatorContactInfo, where the readers then
    // look for both the city and the country.
    ASSERT_TRUE(xmp.AddStructProp(tree, "Iptc4xmpCore:CreatorContactInfo", "Iptc4xmpCore:CiAdrCity",
                                  "Brest"));
    ASSERT_TRUE(xmp.AddStructProp(tree, "Iptc4xmpCore:CreatorContactInfo", "Iptc4xmpCore:CiAdrCtry",
                                  "France"));
    ASSERT_TRUE(xmp.AddStructProp(tree, "xmp:Scratch", "xmp:Field", "gone"));
    ASSERT_TRUE(xmp.RemoveStruct(tree, "xmp:Scratch"));
}

} // namespace

TEST(XmpInterop, ReadsWhatExiftoolWrote) {
    VT_REQUIRE_XMP_FIXTURES();
    for (const char *name : {"tagged.jpg", "tagged-progressive.jpg", "tagged-ii.tif",
                             "tagged-mm.tif", "tagged-tiled.tif", "tagged-two.tif"}) {
        SCOPED_TRACE(name);
        // The expected values come from exiftool's reading of the same file, so a change to the
        // fixtures' tags needs no change here.
        const auto theirs = exiftoolValues(fixture(name), {"-xmp:all"});
        Xmp xmp;
        ASSERT_TRUE(xmp.LoadAppFile(fixture(name))) << xmp.get_LastErrorText().utf8();
        ASSERT_EQ(xmp.get_NumEmbedded(), 1);
        auto tree = xmp.GetEmbedded(0);
        // Compared as a whole list: the title array must hold exactly one item.
        EXPECT_EQ(itemsOf(xmp.GetArray(tree.get(), "dc:title").get()),
                  std::vector<std::string>{theirs.at("Title")});
        // Joined with "|" the way exiftoolValues joins lists, so order and item count are compared
        // along with the text.
        std::string subjects;
        for (const std::string &s : itemsOf(xmp.GetArray(tree.get(), "dc:subject").get()))
            subjects += (subjects.empty() ? "" : "|") + s;
        EXPECT_EQ(subjects, theirs.at("Subject"));
    }
}

// Our edits, saved, read back the same by exiftool, by xml.etree from the packet exiv2
// extracts, and by exempi.
TEST(XmpInterop, EditsReadBackInOtherReaders) {
    VT_REQUIRE_XMP_FIXTURES();
    VT_REQUIRE_TOOL("exiv2", "exiv2");
    VT_REQUIRE_TOOL("exempi", "exempi");
    vantrel::test::TempDir dir;
    for (const char *name : {"tagged.jpg", "tagged-mm.tif", "base.jpg", "ii.tif"}) {
        SCOPED_TRACE(name);
        // Saved under a new name because the fixtures are made once per program and shared by the
        // tests; writing in place would change what the other tests read.
        const std::string out = dir.file(std::string("edited-") + name);
        Xmp xmp;
        ASSERT_TRUE(xmp.LoadAppFile(fixture(name)));
        std::unique_ptr<Xml> tree;
        // An image without a packet gets a new tree, appended before it is edited. The edits made
        // through this pointer afterwards must still reach the saved file.
        if (xmp.get_NumEmbedded() == 0) {
            tree = xmp.NewXmp();
            ASSERT_TRUE(xmp.Append(tree.get()));
        } else {
            tree = xmp.GetEmbedded(0);
        }
        edit(xmp, tree.get());
        ASSERT_TRUE(xmp.SaveAppFile(out)) << xmp.get_LastErrorText().utf8();

        // With -struct exiftool returns structures as nested objects, which the flattening turns
        // into keys such as "DerivedFrom.DocumentID". Dates come in exiftool's own form,
        // 2024:05:01, while the packet itself holds 2024-05-01T10:20:30Z.
        const auto exif = exiftoolValues(out, {"-xmp:all", "-struct"});
        const std::map<std::string, std::string> expected = {
            {"Format", "image/x-test"},
            {"Label", "AT&T <labels> \"quoted\""},
            {"Rating", "4"},
            {"CreateDate", "2024:05:01 10:20:30Z"},
            {"Subject", "AT&T|a<b|boats"},
            {"Creator", "First|Second"},
            {"Rights", "(c) 2024"},
            {"DerivedFrom.DocumentID", "uuid:doc-1"},
            {"CreatorContactInfo.CiAdrCity", "Brest"},
            {"CreatorContactInfo.CiAdrCtry", "France"},
        };
        // Looking up count first reports a missing tag as "<absent>" under its own key, where at()
        // would throw and end the test.
        for (const auto &[key, value] : expected)
            EXPECT_EQ(exif.count(key) ? exif.at(key) : "<absent>", value) << key;
        for (const char *key : {"Title", "Nickname", "Type", "DerivedFrom.InstanceID", "Scratch"})
            EXPECT_EQ(exif.count(key), 0u) << key;

        const std::string packet = vantrel::test::runCommand({"exiv2", "-pX", out}).output;
        const auto etree = etreeProperties(packet);
        // The streamed at("error") is evaluated only when the assertion fails, so it is not
        // reached for a packet that parsed.
        ASSERT_EQ(etree.count("error"), 0u) << etree.at("error");
        const std::map<std::string, std::string> tags = {
            {kDc + "format", "image/x-test"},
            {kXmpNs + "Label", "AT&T <labels> \"quoted\""},
            {kXmpNs + "Rating", "4"},
            {kXmpNs + "CreateDate", "2024-05-01T10:20:30Z"},
            {kDc + "subject", "AT&T|a<b|boats"},
            {kDc + "creator", "First|Second"},
            {kDc + "rights", "(c) 2024"},
            {kMm + "DerivedFrom/" + kRef + "documentID", "uuid:doc-1"},
            {kIptc + "CreatorContactInfo/" + kIptc + "CiAdrCity", "Brest"},
            {kIptc + "CreatorContactInfo/" + kIptc + "CiAdrCtry", "France"},
        };
        for (const auto &[key, value] : tags)
            EXPECT_EQ(etree.count(key) ? etree.at(key) : "<absent>", value) << key;
        for (const std::string &key :
             {kDc + "title", kXmpNs + "Nickname", kDc + "type",
              kMm + "DerivedFrom/" + kRef + "instanceID", kXmpNs + "Scratch"})
            EXPECT_EQ(etree.count(key), 0u) << key;
        // All descriptions share one about value (exiftool's empty one where it wrote one).
        std::vector<std::string> abouts;
        // getline yields nothing for an empty piece at the very end: "||", from three empty about
        // values, gives two entries, and "a|b" gives two as well.
        std::istringstream aboutText(etreeAbouts(packet));
        for (std::string about; std::getline(aboutText, about, '|');)
            abouts.push_back(about);
        ASSERT_GE(abouts.size(), 2u);
        for (const std::string &about : abouts)
            EXPECT_EQ(about, abouts.front());
        if (std::string(name).rfind("tagged", 0) == 0) {
            EXPECT_EQ(abouts.front(), "");
        }

        // Array indexes in exempi paths start at 1. An empty expected value means the property is
        // absent, as exempiGet returns an empty string then. The structure added as xapMM is asked
        // for as xmpMM, since both prefixes stand for one namespace.
        const std::map<std::string, std::string> paths = {
            {"dc:format", "image/x-test"},
            {"xmp:Label", "AT&T <labels> \"quoted\""},
            {"xmp:Rating", "4"},
            {"dc:subject[1]", "AT&T"},
            {"dc:subject[2]", "a<b"},
            {"dc:creator[2]", "Second"},
            {"dc:rights[1]", "(c) 2024"},
            {"xmpMM:DerivedFrom/stRef:documentID", "uuid:doc-1"},
            {"Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiAdrCity", "Brest"},
            {"dc:title[1]", ""},
            {"xmpMM:DerivedFrom/stRef:instanceID", ""},
        };
        for (const auto &[path, value] : paths)
            EXPECT_EQ(exempiGet(out, path), value) << path;
        // The property reads return decoded text, so the escaping itself is checked in the raw
        // dump. The searched text stops before the quotation marks, leaving their written form
        // open.
        const std::string dump = vantrel::test::runCommand({"exempi", "-x", out}).output;
        EXPECT_NE(dump.find("<xmp:Label>AT&amp;T &lt;labels&gt;"), std::string::npos) << dump;
    }
}

// Each built-in prefix's namespace is the one exiftool declares for a tag of that prefix
// (exiftool names xap, xapMM and xapRights xmp, xmpMM and xmpRights).
TEST(XmpInterop, BuiltInNamespacesAreExiftools) {
    VT_REQUIRE_TOOL("exiftool", "libimage-exiftool-perl");
    VT_REQUIRE_TOOL("python3", "python3");
    // The prefix is what our lookup is asked for, the tag is an assignment that makes exiftool
    // declare the namespace, and the last field is the prefix it declares it under. For stRef that
    // takes a field inside a structure, DerivedFromDocumentID.
    struct Case {
        const char *prefix;
        const char *tag;
        const char *exiftoolPrefix;
    };
    const Case cases[] = {
        {"dc", "-XMP-dc:Format=x", "dc"},
        {"xmpPLUS", "-XMP-xmpPLUS:CreditLineReq=True", "xmpPLUS"},
        {"Iptc4xmpCore", "-XMP-iptcCore:CountryCode=DE", "Iptc4xmpCore"},
        {"exif", "-XMP-exif:ExifVersion=0230", "exif"},
        {"pdf", "-XMP-pdf:Producer=p", "pdf"},
        {"photoshop", "-XMP-photoshop:City=c", "photoshop"},
        {"tiff", "-XMP-tiff:Make=m", "tiff"},
        {"xap", "-XMP-xmp:Label=l", "xmp"},
        {"xmp", "-XMP-xmp:Label=l", "xmp"},
        {"stRef", "-XMP-xmpMM:DerivedFromDocumentID=d", "stRef"},
        {"xapMM", "-XMP-xmpMM:DocumentID=d", "xmpMM"},
        {"xapRights", "-XMP-xmpRights:Marked=True", "xmpRights"},
        {"xmpBJ", "-XMP-xmpBJ:JobRefName=j", "xmpBJ"},
        {"xmpTPg", "-XMP-xmpTPg:NPages=2", "xmpTPg"},
        {"xmpDM", "-XMP-xmpDM:Album=a", "xmpDM"},
        {"crs", "-XMP-crs:Version=1", "crs"},
        {"aux", "-XMP-aux:Lens=le", "aux"},
    };
    vantrel::test::TempDir dir;
    vantrel::ClsXmp facade;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prefix);
        // Named after our prefix, which differs in each row; xap and xmp share a tag, and
        // exiftool's -o does not overwrite an existing file.
        const std::string sidecar = dir.file(std::string(c.prefix) + ".xmp");
        ASSERT_EQ(vantrel::test::runCommand({"exiftool", "-q", "-o", sidecar, c.tag}).exitCode, 0);
        // Matches only declarations in single quotes, as exiftool writes them. Other namespaces in
        // the sidecar are listed too, so the result is looked up by prefix.
        static const char kNamespaces[] = R"(
import re, sys
for prefix, uri in re.findall(r"xmlns:([A-Za-z0-9]+)='([^']*)'", open(sys.argv[1]).read()):
    print(prefix + "\t" + uri)
)";
        const auto declared =
            keyValues(vantrel::test::runCommand({"python3", "-c", kNamespaces, sidecar}).output);
        ASSERT_EQ(declared.count(c.exiftoolPrefix), 1u);
        vantrel::XString prefix;
        prefix.setFromUtf8(c.prefix);
        vantrel::XString uri;
        // No image or packet has been loaded into the facade, so the answer can come only from its
        // built-in table.
        ASSERT_TRUE(facade.GetNamespaceURIX(prefix, uri));
        EXPECT_EQ(std::string(uri.getUtf8()), declared.at(c.exiftoolPrefix));
    }
}
