/*
 * Checks the public XML class: building and writing a document, moving through it, and encoding
 * its content. An Xml object is a handle on one node of a shared document, so edits through one
 * handle show through the others, and the document lives on while a handle remains. Failed calls
 * give null, false or empty values and explain themselves in the log of the object that was
 * called, so the tests read that log straight after the failure.
 */
#include <Vantrel/Xml.h>

#include "binding/runtime/NativeAccess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

using Vantrel::String;
using Vantrel::Xml;

TEST(Xml, BuildsEditsAndWritesADocument) {
    Xml xml;
    // A new object already has a root element with a placeholder tag. The XML declaration appears
    // in the output only once an encoding is set.
    EXPECT_EQ(xml.get_Tag().utf8(), "unnamed");
    EXPECT_EQ(xml.GetXml().utf8(), "\r\n<unnamed></unnamed>\r\n");
    xml.put_Tag("order");
    xml.put_Encoding("utf-8");
    xml.AddAttribute("id", "42");
    std::unique_ptr<Xml> item = xml.NewChild("item", u"Gr\u00FC\u00DFe & <co>");
    ASSERT_TRUE(item);
    // With CDATA off the text is written escaped, so & and < become entities. item refers to the
    // node inside xml, so the setting shows in xml's output.
    item->put_Cdata(false);
    xml.NewChildInt2("count", 3);
    EXPECT_EQ(xml.GetXml().utf8(), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n\r\n"
                                   "<order id=\"42\">\r\n"
                                   "<item>Gr\u00FC\u00DFe &amp; &lt;co&gt;</item>\r\n"
                                   "<count>3</count>\r\n"
                                   "</order>\r\n");

    // Read back through a second object: texts arrive as UTF-16.
    Xml back;
    ASSERT_TRUE(back.LoadXml(xml.GetXml()));
    EXPECT_EQ(back.GetChildContent("item").utf16(), u"Gr\u00FC\u00DFe & <co>");
    EXPECT_EQ(back.GetChildIntValue("count"), 3);
    EXPECT_EQ(back.GetAttrValueInt("id"), 42);
    EXPECT_EQ(back.get_Encoding().utf8(), "utf-8");
}

TEST(Xml, MissingTargetsAreNullAndEmptyTexts) {
    Xml xml;
    ASSERT_TRUE(xml.LoadXml("<r><a k='v'/></r>"));
    EXPECT_EQ(xml.GetParent(), nullptr);
    EXPECT_EQ(xml.GetChild(3), nullptr);
    EXPECT_EQ(xml.FindChild("none"), nullptr);
    EXPECT_EQ(xml.SearchForTag(nullptr, "none"), nullptr);
    // A missing child gives an empty String, not a null one, so the text alone does not tell a
    // missing child from an empty one.
    EXPECT_FALSE(xml.GetChildContent("none").isNull());
    EXPECT_EQ(xml.GetChildContent("none").utf8(), "");
    EXPECT_EQ(xml.GetAttrValue("none").utf8(), "");
    EXPECT_EQ(xml.GetAttributeName(0).utf8(), "");
    EXPECT_FALSE(xml.AddChildTree(nullptr));
    EXPECT_FALSE(xml.SwapTree(nullptr));

    std::unique_ptr<Xml> a = xml.FirstChild();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetAttributeValue(0).utf8(), "v");
    // xml stands on the root that contains a. Adding it below a would make the tree contain
    // itself, so it is refused.
    EXPECT_FALSE(a->AddChildTree(&xml));
    // Two handles on one document still have separate native objects.
    EXPECT_NE(Vantrel::NativeAccess::native(*a), Vantrel::NativeAccess::native(xml));
}

TEST(Xml, HandlesOnOneDocumentShareIt) {
    auto root = std::make_unique<Xml>();
    ASSERT_TRUE(root->LoadXml("<r><a>1</a><b>2</b></r>"));
    std::unique_ptr<Xml> a = root->FirstChild();
    // Copying makes another handle on the same node, not a copy of the content.
    Xml copy(*a);
    copy.put_Content("changed");
    EXPECT_EQ(a->get_Content().utf8(), "changed");
    EXPECT_EQ(copy.get_TreeId(), root->get_TreeId());

    // The document outlives the handle it was loaded through.
    const int32_t id = root->get_TreeId();
    root.reset();
    // NextSibling2 moves the handle itself instead of returning a new one, so a now stands on b.
    // It works although the handle that loaded the document is gone.
    ASSERT_TRUE(a->NextSibling2());
    EXPECT_EQ(a->get_Content().utf8(), "2");
    // The flag is set while the handle stands on b and reads false once it stands on r, so it does
    // not travel with the handle.
    a->put_SortCaseInsensitive(true);
    a->GetRoot2();
    EXPECT_EQ(a->get_Tag().utf8(), "r");
    EXPECT_FALSE(a->get_SortCaseInsensitive());
    EXPECT_EQ(a->get_TreeId(), id);

    // Searching with the previous hit as the resume point visits every match once.
    std::string seen;
    // The pattern "*" matches any content, even the empty content of r. The search starts with the
    // node itself and goes on in document order, giving r, a, b.
    std::unique_ptr<Xml> hit = a->SearchAllForContent(nullptr, "*");
    while (hit) {
        seen += hit->get_Tag().utf8() + " ";
        // The old hit stays alive until the search returns, because the assignment replaces it
        // only afterwards.
        hit = a->SearchAllForContent(hit.get(), "*");
    }
    EXPECT_EQ(seen, "r a b ");
}

TEST(Xml, FailuresLeaveTheDocumentAndExplainThemselves) {
    Xml xml;
    ASSERT_TRUE(xml.LoadXml("<keep/>"));
    // The text is parsed before the old document is given up, so a failed load keeps it.
    EXPECT_FALSE(xml.LoadXml("no element here"));
    EXPECT_EQ(xml.get_Tag().utf8(), "keep");
    EXPECT_NE(xml.get_LastErrorText().utf8().find("LoadXml"), std::string::npos);
    EXPECT_FALSE(xml.LoadXmlFile("/nonexistent/file.xml"));
    EXPECT_NE(xml.get_LastErrorXml().utf8(), "");
    EXPECT_FALSE(xml.SaveXml(String()));

    vantrel::test::TempDir dir;
    const std::string path = dir.file("doc.xml");
    // The encoding also governs the bytes written to the file. Reading them back correctly
    // therefore depends on the declaration saved with them.
    xml.put_Encoding("iso-8859-1");
    xml.put_Content(u"\u00E9t\u00E9");
    ASSERT_TRUE(xml.SaveXml(path)) << xml.get_LastErrorText().utf8();
    Xml back;
    ASSERT_TRUE(back.LoadXmlFile2(path, false));
    EXPECT_EQ(back.get_Content().utf16(), u"\u00E9t\u00E9");
    EXPECT_TRUE(xml.SaveLastError(dir.file("log.xml")));
}

// A path with a zero character inside would name the shorter file before it; it is refused.
TEST(Xml, PathsWithAZeroCharacterAreRefused) {
    vantrel::test::TempDir dir;
    const std::string cut = dir.file("cut");
    std::u16string path(cut.begin(), cut.end());
    // The zero is added through a counted string, since a literal would end at it. The full path
    // is the name cut, a zero, then rest.xml.
    path += std::u16string(1, u'\0') + u"rest.xml";

    Xml xml;
    ASSERT_TRUE(xml.LoadXml("<keep/>"));
    EXPECT_FALSE(xml.SaveXml(String(path)));
    EXPECT_NE(xml.get_LastErrorText().utf8().find("Path contains a NUL character"),
              std::string::npos)
        << xml.get_LastErrorText().utf8();
    EXPECT_FALSE(std::filesystem::exists(cut)) << "the shorter name was written";

    // Now the shorter name exists and holds a valid document. A load that stopped at the zero
    // would succeed and change the tag to "other".
    vantrel::test::writeFileBytes(cut, "<other/>");
    EXPECT_FALSE(xml.LoadXmlFile(String(path)));
    EXPECT_FALSE(xml.LoadXmlFile2(String(path), false));
    EXPECT_NE(xml.get_LastErrorText().utf8().find("Path contains a NUL character"),
              std::string::npos);
    EXPECT_EQ(xml.get_Tag().utf8(), "keep");
}

// The content members through the public class: bytes arrive as they were stored, failures
// give false or an empty array and say why, texts cross as UTF-16.
TEST(Xml, ContentEncodingsAndTheirFailures) {
    Xml xml;
    // Zeros at both ends and 0xFF show that the content is handled by length and not as text.
    const Vantrel::ByteArray data = {0, 1, 2, 'x', 0xFF, 0};
    ASSERT_TRUE(xml.SetBinaryContent(data, true, true, u"p\u00E4ss"));
    // Reading takes the same flags and password as storing. With another password the array is
    // empty and the log names the decryption.
    EXPECT_EQ(xml.GetBinaryContent(true, true, u"p\u00E4ss"), data);
    EXPECT_TRUE(xml.GetBinaryContent(true, true, "other").empty());
    EXPECT_NE(xml.get_LastErrorText().utf8().find("Failed to decrypt data"), std::string::npos)
        << xml.get_LastErrorText().utf8();

    xml.put_Content(u"caf\u00E9 \u0394");
    ASSERT_TRUE(xml.ZipContent());
    // Zipping switches the node to CDATA output.
    EXPECT_TRUE(xml.get_Cdata());
    ASSERT_TRUE(xml.UnzipContent());
    EXPECT_EQ(xml.get_Content().utf16(), u"caf\u00E9 \u0394");
    ASSERT_TRUE(xml.EncryptContent(""));
    EXPECT_NE(xml.get_LastErrorText().utf8().find("all-zero key"), std::string::npos);
    ASSERT_TRUE(xml.DecryptContent(String()));
    EXPECT_EQ(xml.get_Content().utf16(), u"caf\u00E9 \u0394");

    // In Q encoding the space becomes an underscore and each byte outside ASCII becomes = with two
    // hex digits, so C3 A9 turns into =C3=A9.
    const Vantrel::ByteArray word = {'a', ' ', 0xC3, 0xA9};
    ASSERT_TRUE(xml.QEncodeContent("utf-8", word));
    EXPECT_EQ(xml.get_Content().utf8(), "=?utf-8?Q?a_=C3=A9?=");
    // DecodeContent takes no hint about the encoding: the encoded word itself names Q or B.
    EXPECT_EQ(xml.DecodeContent(), word);
    ASSERT_TRUE(xml.BEncodeContent("utf-8", word));
    EXPECT_EQ(xml.DecodeContent(), word);
    // A charset name containing a space cannot stand in an encoded word, so it is refused, as is
    // empty data in the next call.
    EXPECT_FALSE(xml.BEncodeContent("no token", word));
    EXPECT_FALSE(xml.QEncodeContent("utf-8", {}));
    // The named entity eacute goes beyond the five that XML defines, and characters already
    // decoded pass through unchanged.
    EXPECT_EQ(xml.DecodeEntities(u"caf&eacute; \u0394 &amp;").utf16(), u"caf\u00E9 \u0394 &");

    EXPECT_EQ(xml.HttpGet(String()), nullptr);
    EXPECT_NE(xml.get_LastErrorText().utf8().find("URL parameter is NULL"), std::string::npos);
    // Blanks alone count as empty and are logged differently from null. Both calls fail on the
    // argument check.
    EXPECT_EQ(xml.HttpGet("  "), nullptr);
    EXPECT_NE(xml.get_LastErrorText().utf8().find("URL parameter is empty"), std::string::npos);

    vantrel::test::TempDir dir;
    const std::string cut = dir.file("cut");
    std::u16string path(cut.begin(), cut.end());
    path += std::u16string(1, u'\0') + u"rest.bin";
    EXPECT_FALSE(xml.SaveBinaryContent(String(path), false, false, ""));
    EXPECT_FALSE(std::filesystem::exists(cut));
    ASSERT_TRUE(xml.SetBinaryContent(data, false, false, ""));
    ASSERT_TRUE(xml.SaveBinaryContent(dir.file("out.bin"), false, false, ""));
    Xml back;
    // The file holds the plain bytes, so this object can store them with other flags than xml
    // used, provided that it reads them back with the same ones.
    ASSERT_TRUE(back.SetBinaryContentFromFile(dir.file("out.bin"), true, false, ""));
    EXPECT_EQ(back.GetBinaryContent(true, false, ""), data);
}
