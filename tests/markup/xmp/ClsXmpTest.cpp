/*
 * Exercises ClsXmp through its public calls: the prefix-to-namespace table, the generated about
 * values, and a load, edit and save session on one object. The last test depends on its order,
 * because the failing calls on an empty object come before a small JPEG is built in memory,
 * loaded, edited and cleared. For three of the refused calls it searches the object's log text for
 * the method name followed by the reason.
 */
#include "include/markup/ClsXmp.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "tests/markup/xmp/ImageBuilders.h"
#include "tests/support/LogText.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using vantrel::ClsXmp;
using vantrel::XString;

namespace {

XString x(const char *text) {
    XString s;
    s.setFromUtf8(text);
    return s;
}

// The namespace of the prefix; "-" for none.
std::string uriOf(ClsXmp &xmp, const char *prefix) {
    XString p = x(prefix);
    // Starts non-empty so that a failed lookup which leaves the output untouched is caught: the
    // check below wants empty text exactly when the call returns false.
    XString out = x("stale");
    const bool found = xmp.GetNamespaceURIX(p, out);
    EXPECT_EQ(found, out.getSizeUtf8() != 0) << prefix;
    return found ? out.getUtf8() : "-";
}

void map(ClsXmp &xmp, const char *prefix, const char *uri) {
    XString p = x(prefix);
    XString u = x(uri);
    xmp.AddNsMapping(p, u);
}

} // namespace

TEST(ClsXmp, NamespacesOfPrefixes) {
    ClsXmp xmp;
    map(xmp, "my", "urn:my/");
    map(xmp, "my2", "urn:my/");
    // The table below still expects the usual URI for dc, so this mapping must not displace it.
    // For "again", mapped twice, the later URI wins.
    map(xmp, "dc", "urn:not-dc/");
    map(xmp, "again", "urn:first/");
    map(xmp, "again", "urn:second/");
    map(xmp, "gone", "urn:gone/");
    XString gone = x("gone");
    xmp.RemoveNsMapping(gone);
    XString never = x("never-mapped");
    xmp.RemoveNsMapping(never);
    // Lookup accepts surrounding spaces and a leading "xmlns:". Case is ignored for the predefined
    // dc but not for a mapped prefix: "DC" is found, "MY" is not.
    const std::pair<const char *, const char *> cases[] = {
        {"dc", "http://purl.org/dc/elements/1.1/"},
        {"DC", "http://purl.org/dc/elements/1.1/"},
        {" xmlns:dc ", "http://purl.org/dc/elements/1.1/"},
        {"xmp", "http://ns.adobe.com/xap/1.0/"},
        {"xap", "http://ns.adobe.com/xap/1.0/"},
        {"xapMM", "http://ns.adobe.com/xap/1.0/mm/"},
        {"stRef", "http://ns.adobe.com/xap/1.0/sType/ResourceRef#"},
        {"Iptc4xmpCore", "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/"},
        {"aux", "http://ns.adobe.com/exif/1.0/aux/"},
        {"my", "urn:my/"},
        {"my2", "urn:my/"},
        {"MY", "-"},
        {"again", "urn:second/"},
        {"gone", "-"},
        {"unknown", "-"},
        {"", "-"},
        {"xmlns:", "-"},
    };
    for (const auto &[prefix, uri] : cases)
        EXPECT_EQ(uriOf(xmp, prefix), uri) << prefix;
}

TEST(ClsXmp, AboutValuesAreFreshUuids) {
    ClsXmp xmp;
    XString a, b;
    xmp.GenerateAboutUuid(a);
    xmp.GenerateAboutUuid(b);
    // A version 4 UUID in lower case: the third group starts with 4, and the fourth with 8, 9, a
    // or b because its top two bits are 10.
    const std::regex form(
        "uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(std::string(a.getUtf8()), form)) << a.getUtf8();
    EXPECT_NE(std::string(a.getUtf8()), std::string(b.getUtf8()));
    XString version;
    xmp.get_Version(version);
    EXPECT_STREQ(version.getUtf8(), "1.0.0");
}

TEST(ClsXmp, LoadsAndSavesLogUnderTheirContexts) {
    ClsXmp xmp;
    XString path = x("photo.png");
    EXPECT_FALSE(xmp.LoadAppFile(path));
    EXPECT_TRUE(vantrel::test::appearsInOrder(
        vantrel::test::logText(xmp),
        {"LoadAppFile", "Unrecognized file type", "filename: photo.png"}));
    vantrel::DataBuffer out;
    EXPECT_FALSE(xmp.SaveToBuffer(out));
    EXPECT_TRUE(vantrel::test::appearsInOrder(vantrel::test::logText(xmp),
                                              {"SaveToBuffer", "No image is loaded"}));

    vantrel::test::JpegBuilder jpeg;
    jpeg.soi().xmp(vantrel::test::xmpPacket(vantrel::test::xmpDocument("t"))).scan();
    vantrel::DataBuffer bytes;
    bytes.append(jpeg.bytes().data(), static_cast<uint32_t>(jpeg.bytes().size()));
    XString kind = x("jpg");
    ASSERT_TRUE(xmp.LoadFromBuffer(bytes, kind));
    EXPECT_EQ(xmp.get_NumEmbedded(), 1);
    EXPECT_EQ(xmp.get_NumEmbeddedInFile(), 1);
    XString doc;
    ASSERT_TRUE(xmp.GetEmbedded(0, doc));
    EXPECT_EQ(std::string(doc.getUtf8()), vantrel::test::xmpDocument("t"));
    // One past the last index fails and also empties the output, which still held the document
    // from the call before.
    EXPECT_FALSE(xmp.GetEmbedded(1, doc));
    EXPECT_STREQ(doc.getUtf8(), "");
    XString bad = x("<unnamed></unnamed>");
    // Index 1 equals the count, so it names no existing document. The refusal must add nothing:
    // after one removal below, a second one fails and the count is 0.
    EXPECT_FALSE(xmp.ReplaceXml(1, bad));
    EXPECT_TRUE(vantrel::test::appearsInOrder(vantrel::test::logText(xmp),
                                              {"ReplaceXml", "new XML is missing x:xmpmeta"}));
    EXPECT_TRUE(xmp.RemoveEmbedded(0));
    EXPECT_FALSE(xmp.RemoveEmbedded(0));
    EXPECT_EQ(xmp.get_NumEmbedded(), 0);
    xmp.Clear();
    EXPECT_EQ(xmp.get_NumEmbeddedInFile(), 0);
}
