// The resource tree of an executable: named resources added, found and removed, names kept
// as read, the order the format requires, the serialised section and the icon replacement.
#include "compress/exe/ExeResource.h"

#include "compress/exe/ExeImage.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "tests/support/LogText.h"
#include "tests/support/Pe32Builder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vantrel;
namespace vt = vantrel::test;

namespace {

vt::Pe32Resource rc(uint16_t type, const std::u16string &name, std::string data, uint16_t id = 0,
                    uint16_t language = 1033) {
    vt::Pe32Resource r;
    r.typeId = type;
    r.name = name;
    r.nameId = id;
    r.language = language;
    r.data = std::move(data);
    return r;
}

uint32_t get32(const std::string &s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

class Edited {
public:
    explicit Edited(const std::vector<vt::Pe32Resource> &resources) {
        vt::Pe32Options o;
        o.resources = resources;
        m_source = vt::buildPe32(o);
        vt::writeFileBytes(m_dir.file("in.exe"), m_source);
        m_image.reset(ExeImage::loadFile(m_dir.file("in.exe").c_str(), &m_log));
    }
    ExeImage &image() { return *m_image; }
    bool loaded() const { return m_image != nullptr; }
    std::string log() { return vt::logText(m_log); }
    const std::string &source() const { return m_source; }
    const vt::TempDir &dir() const { return m_dir; }

    // The file written, or empty.
    std::string write() {
        const std::string path = m_dir.file("out.exe");
        if (!m_image->writeFile(path.c_str(), nullptr, &m_log))
            return {};
        return vt::readFileBytes(path);
    }
    // The written file's leaves as "path=data".
    std::vector<std::string> leaves() {
        const vt::PeResources tree = vt::listPeResources(write());
        std::vector<std::string> out;
        if (!tree.ok)
            out.push_back("error: " + tree.error);
        if (!tree.sorted)
            out.push_back("unsorted");
        for (const auto &leaf : tree.leaves)
            out.push_back(leaf.path + "=" + leaf.data);
        return out;
    }
    std::string named(const char *name) {
        DataBuffer out;
        if (!m_image->getNamedResource(name, out, nullptr))
            return "<none>";
        return std::string(reinterpret_cast<const char *>(out.getData2()), out.getSize());
    }

private:
    vt::TempDir m_dir;
    std::string m_source;
    Logger m_log;
    std::unique_ptr<ExeImage> m_image;
};

// Where a new named RCDATA resource goes: its type into its place among the numbered types
// (not last), its name among the type's names by code unit, after equal names.
TEST(ExeResource, AddedResourcesTakeTheirPlace) {
    struct Case {
        const char *what;
        std::vector<vt::Pe32Resource> resources;
        std::vector<const char *> added;
        std::vector<std::string> leaves;
    };
    const std::vector<Case> cases = {
        {"no RCDATA yet: the type goes between 3 and 14",
         {rc(3, u"", "icon", 1), rc(14, u"", "group", 1), rc(24, u"", "manifest", 1)},
         {"appTitle"},
         {"3/1/1033=icon", "10/appTitle/1=appTitle", "14/1/1033=group", "24/1/1033=manifest"}},
        {"an empty tree", {}, {"zip"}, {"10/zip/1=zip"}},
        {"RCDATA there: names sort by code unit, upper case first",
         {rc(10, u"INFO", "info"), rc(10, u"b", "b"), rc(10, u"", "numbered", 5)},
         {"a", "Zeta", "c"},
         {"10/INFO/1033=info", "10/Zeta/1=Zeta", "10/a/1=a", "10/b/1033=b", "10/c/1=c",
          "10/5/1033=numbered"}},
        {"the same name twice: both kept, the older first",
         {rc(10, u"zip", "older")},
         {"zip"},
         {"10/zip/1033=older", "10/zip/1=zip"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Edited e(c.resources);
        ASSERT_TRUE(e.loaded()) << e.log();
        for (const char *name : c.added)
            ASSERT_TRUE(e.image().addResourceData(name, name, static_cast<uint32_t>(strlen(name)),
                                                  nullptr));
        EXPECT_EQ(e.leaves(), std::vector<std::string>(c.leaves.begin(), c.leaves.end()));
    }
}

// Look-ups and removal compare case-sensitively and reach every type; the first resource of a
// name is the older one; a named type is searched before named resources.
TEST(ExeResource, FindAndRemoveByName) {
    Edited e({rc(10, u"zip", "first"), rc(23, u"zip", "html page"),
              rc(0, u"other", "typed by name", 0), rc(10, u"keep", "kept")});
    ASSERT_TRUE(e.loaded()) << e.log();
    EXPECT_EQ(e.named("zip"), "first");
    EXPECT_EQ(e.named("ZIP"), "<none>");
    EXPECT_EQ(e.named("keep"), "kept");
    ASSERT_TRUE(e.image().addResourceData("zip", "added", 5, nullptr));
    EXPECT_EQ(e.named("zip"), "first") << "the older of two";

    Logger log;
    DataBuffer none;
    EXPECT_FALSE(e.image().getNamedResource("absent", none, &log));
    EXPECT_TRUE(vt::appearsInOrder(vt::logText(log), {"Failed to find named resource", "absent"}));

    e.image().removeNamedResource("ZIP");
    EXPECT_EQ(e.named("zip"), "first") << "removal is case-sensitive too";
    e.image().removeNamedResource("zip");
    EXPECT_EQ(e.named("zip"), "<none>");
    EXPECT_EQ(e.leaves(),
              (std::vector<std::string>{"0/other/1033=typed by name", "10/keep/1033=kept"}))
        << "every resource of the name went, under every type; the emptied type 23 stays";
}

// A resource type that is itself named is found by its name.
TEST(ExeResource, NamedTypeFoundFirst) {
    vt::Pe32Resource typed = rc(0, u"", "by type name", 4);
    typed.typeName = u"zip";
    Edited e({rc(10, u"zip", "by resource name"), typed});
    ASSERT_TRUE(e.loaded()) << e.log();
    EXPECT_EQ(e.named("zip"), "by type name");
}

// Names stay as read: characters outside the ANSI code page survive an edit, and only
// getNameText gives the ANSI form, cut at 499 bytes.
TEST(ExeResource, NamesKeptAsRead) {
    const std::u16string wide = u"\u03A9\u6F22\u5B57-name";
    const std::u16string longName(600, u'L');
    Edited e({rc(10, wide, "wide"), rc(10, longName, "long")});
    ASSERT_TRUE(e.loaded()) << e.log();
    ASSERT_TRUE(e.image().addResourceData("new", "n", 1, nullptr));
    const vt::PeResources tree = vt::listPeResources(e.write());
    ASSERT_TRUE(tree.ok) << tree.error;
    std::vector<std::string> paths;
    for (const auto &leaf : tree.leaves)
        paths.push_back(leaf.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"10/" + std::string(600, 'L') + "/1033", "10/new/1",
                                               "10/\xCE\xA9\xE6\xBC\xA2\xE5\xAD\x97-name/1033"}));

    ExeResource *rcdata = e.image().getResources()->getIdChild(0);
    ASSERT_NE(rcdata, nullptr);
    StringBuffer text;
    rcdata->getNamedChild(0)->getNameText(text);
    EXPECT_EQ(text.getSize(), 499);
    text.clear();
    rcdata->getTypeName(text);
    EXPECT_STREQ(text.getString(), "RCDATA");
}

// The serialised section: directories, data entries, names, then the data, each block padded
// with zeros to a multiple of 8 and the section with "X" bytes to the section alignment.
TEST(ExeResource, SectionLayout) {
    Edited e({});
    ASSERT_TRUE(e.loaded()) << e.log();
    ASSERT_TRUE(e.image().addResourceData("ab", "12345", 5, nullptr));
    ASSERT_TRUE(e.image().addResourceData("c", "xyz", 3, nullptr));
    const std::string out = e.write();
    const vt::PeInfo info = vt::parsePe32(out);
    const vt::PeSection *rsrc = nullptr;
    for (const auto &s : info.sections)
        if (s.name == ".rsrc")
            rsrc = &s;
    ASSERT_NE(rsrc, nullptr);
    const std::string &b = rsrc->bytes;
    // Root (1 entry), RCDATA (2 entries), two name directories (1 entry each): 24 + 32 + 24 + 24.
    const uint32_t dataEntries = 104;
    const uint32_t names = dataEntries + 2 * 16;
    EXPECT_EQ(get32(b, 16), 10u);
    EXPECT_EQ(get32(b, 20), 0x80000000u | 24);
    EXPECT_EQ(get32(b, 24 + 16), 0x80000000u | names);
    EXPECT_EQ(b.substr(names, 6), std::string("\x02\0a\0b\0", 6));
    EXPECT_EQ(b.substr(names + 6, 4), std::string("\x01\0c\0", 4));
    // The first data block follows the names (2-byte aligned, at 146); zeros take it to 152,
    // where the next one starts.
    const uint32_t firstData = names + 10;
    EXPECT_EQ(get32(b, dataEntries), rsrc->virtualAddress + firstData);
    EXPECT_EQ(get32(b, dataEntries + 4), 5u);
    EXPECT_EQ(b.substr(firstData, 6), std::string("12345\0", 6));
    EXPECT_EQ(get32(b, dataEntries + 16), rsrc->virtualAddress + 152);
    EXPECT_EQ(b.substr(152, 8), std::string("xyz\0\0\0\0\0", 8));
    EXPECT_EQ(info.directorySize[2], 160u);
    EXPECT_EQ(b.size() % info.sectionAlignment, 0u);
    EXPECT_EQ(b.find_first_not_of('X', 160), std::string::npos);
}

// The icon: the first icon group gets a record of one entry for the first image of the .ico
// file, naming the icon resource that now holds that image; other icons stay.
TEST(ExeResource, SetIconUsesTheFirstImage) {
    const std::string oldIcon(300, 'o');
    Edited e({rc(3, u"", oldIcon, 1), rc(3, u"", "second icon", 2), rc(14, u"", "old group", 1),
              rc(14, u"", "other group", 9)});
    ASSERT_TRUE(e.loaded()) << e.log();
    const std::string ico = vt::buildIcon(3, 7);
    const std::string icoPath = e.dir().file("three.ico");
    vt::writeFileBytes(icoPath, ico);
    Logger log;
    ASSERT_TRUE(e.image().setIcon(icoPath.c_str(), &log)) << vt::logText(log);
    const vt::PeResources tree = vt::listPeResources(e.write());
    ASSERT_TRUE(tree.ok) << tree.error;
    ASSERT_EQ(tree.leaves.size(), 4u);
    // The first image: 16x16, 32 bits, at the offset its directory entry gives.
    const uint32_t size = get32(ico, 6 + 8), offset = get32(ico, 6 + 12);
    EXPECT_EQ(tree.leaves[0].path, "3/1/1033");
    EXPECT_EQ(tree.leaves[0].data, ico.substr(offset, size));
    EXPECT_EQ(tree.leaves[1].data, "second icon");
    EXPECT_EQ(tree.leaves[2].path, "14/1/1033");
    const std::string group = tree.leaves[2].data;
    ASSERT_EQ(group.size(), 6u + 14u);
    EXPECT_EQ(group.substr(0, 6), std::string("\0\0\x01\0\x01\0", 6)) << "one entry";
    EXPECT_EQ(group.substr(6, 12), ico.substr(6, 12)) << "the first image's description";
    EXPECT_EQ(group.substr(18, 2), std::string("\x01\0", 2)) << "held by icon 1";
    EXPECT_EQ(tree.leaves[3].data, "other group");
}

TEST(ExeResource, SetIconRefusals) {
    struct Case {
        const char *what;
        std::vector<vt::Pe32Resource> resources;
        std::string ico;
        const char *message;
    };
    std::string outside = vt::buildIcon(1, 1);
    outside[6 + 12] = '\x70'; // the image offset points past the file
    std::string shortDirectory = vt::buildIcon(2, 1).substr(0, 6 + 16);
    const std::vector<vt::Pe32Resource> icons = {rc(3, u"", "i", 1), rc(14, u"", "g", 1)};
    const std::vector<Case> cases = {
        {"no icon group", {rc(3, u"", "i", 1)}, vt::buildIcon(1, 1), "no icon to replace"},
        {"no icon", {rc(14, u"", "g", 1)}, vt::buildIcon(1, 1), "no icon to replace"},
        {"an image outside the file", icons, outside, "The icon file holds no readable image"},
        {"a directory longer than the file", icons, shortDirectory,
         "The icon file's directory is damaged"},
        {"an empty file", icons, "", "The icon file's directory is damaged"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Edited e(c.resources);
        ASSERT_TRUE(e.loaded()) << e.log();
        const std::string path = e.dir().file("x.ico");
        vt::writeFileBytes(path, c.ico);
        Logger log;
        EXPECT_FALSE(e.image().setIcon(path.c_str(), &log));
        EXPECT_NE(vt::logText(log).find(c.message), std::string::npos) << vt::logText(log);
        EXPECT_EQ(e.leaves().size(), c.resources.size()) << "the tree is unchanged";
    }
}

} // namespace
