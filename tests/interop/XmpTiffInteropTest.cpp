// TIFF files made by tiffcp (both byte orders, strips, tiles, two IFDs) and tagged by exiftool,
// and files of the tests' own TIFF writer, saved by the Xmp component: libtiff's tiffinfo,
// tiffcmp and tiffdump and exiftool's EXIF, GPS and validation reports agree with the source.
#include <Vantrel/StringArray.h>
#include <Vantrel/Xml.h>
#include <Vantrel/Xmp.h>

#include "tests/interop/XmpFixtures.h"
#include "tests/markup/xmp/ImageBuilders.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

using Vantrel::StringArray;
using Vantrel::Xmp;
using vantrel::test::runCommand;
using vantrel::test::TiffBuilder;
using vantrel::test::TiffEntry;
using namespace vantrel::test::xmp;

namespace {

// tiffdump's byte-order line and, per directory, each entry's tag, type and count; the
// XMP entry's count (its packet's length) and the type of the offset arrays (written as LONG)
// are left out, as are the values, which hold offsets.
std::vector<std::string> dumpedEntries(const std::string &path) {
    std::vector<std::string> out;
    std::istringstream in(runCommand({"tiffdump", path}).output);
    const std::regex entry(R"(^.*\((\d+)\) (\w+) \((\d+)\) (\d+)<.*$)");
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (line.rfind("Magic:", 0) == 0 || line.rfind("Directory", 0) == 0) {
            out.push_back(line.substr(0, line.find(':') + 1) +
                          (line[0] == 'M' ? line.substr(line.find('<')) : ""));
        } else if (std::regex_match(line, m, entry)) {
            const std::string tag = m[1];
            const bool offsets = tag == "273" || tag == "324";
            out.push_back(tag + " " + (offsets ? "-" : m[2].str()) + " " +
                          (tag == "700" ? "-" : m[4].str()));
        }
    }
    return out;
}

// A report with the file's path taken out.
std::string withoutPath(std::string text, const std::string &path) {
    for (size_t at; (at = text.find(path)) != std::string::npos;)
        text.replace(at, path.size(), "<file>");
    return text;
}

// The EXIF and GPS values, without the strip and tile offsets, which move.
std::map<std::string, std::string> exifAndGps(const std::string &path) {
    auto values = exiftoolValues(path, {"-exif:all", "-gps:all"});
    values.erase("StripOffsets");
    values.erase("TileOffsets");
    return values;
}

// Pixels compared by tiffcmp; tiled files first go through tiffcp -s, as tiffcmp reads strips.
void expectSamePixels(const std::string &a, const std::string &b, const std::string &dir) {
    std::string left = a, right = b;
    if (runCommand({"tiffinfo", a}).output.find("Tile Width") != std::string::npos) {
        left = dir + "/left-strips.tif";
        right = dir + "/right-strips.tif";
        ASSERT_EQ(runCommand({"tiffcp", "-s", a, left}).exitCode, 0);
        ASSERT_EQ(runCommand({"tiffcp", "-s", b, right}).exitCode, 0);
    }
    // tiffcmp names each further directory it compares; anything else is a difference.
    const auto cmp = runCommand({"tiffcmp", left, right});
    EXPECT_EQ(cmp.exitCode, 0);
    EXPECT_EQ(std::regex_replace(cmp.output, std::regex("Directory [0-9]+:\n"), ""), "");
}

// The tests' own files: SHORT strip arrays, and XMP in two IFDs of a big-endian file.
std::string ownFile(const std::string &kind) {
    const std::string packet =
        vantrel::test::xmpPacket(vantrel::test::xmpDocument("Own writer"), 100);
    const TiffEntry xmp{700, 1, static_cast<uint32_t>(packet.size()), packet};
    if (kind == "short") {
        TiffBuilder b;
        b.setFirstIfd(b.image(40, 30, 7, true, {xmp}));
        return b.bytes();
    }
    TiffBuilder b(true);
    const uint32_t second = b.image(20, 10, 3, false, {xmp}, 2);
    const uint32_t first = b.image(40, 30, 4, false, {xmp}, 1);
    b.setFirstIfd(first);
    b.setNext(first, second);
    return b.bytes();
}

} // namespace

TEST(XmpTiffInterop, SavesKeepTheImage) {
    VT_REQUIRE_XMP_FIXTURES();
    VT_REQUIRE_TOOL("tiffinfo", "libtiff-tools");
    VT_REQUIRE_TOOL("exiv2", "exiv2");
    vantrel::test::TempDir dir;
    vantrel::test::writeFileBytes(dir.file("own-short.tif"), ownFile("short"));
    vantrel::test::writeFileBytes(dir.file("own-two.tif"), ownFile("two"));
    std::vector<std::string> sources;
    for (const char *name : {"ii.tif", "mm.tif", "tiled.tif", "two.tif", "tagged-ii.tif",
                             "tagged-mm.tif", "tagged-tiled.tif", "tagged-two.tif"})
        sources.push_back(fixture(name));
    sources.push_back(dir.file("own-short.tif"));
    sources.push_back(dir.file("own-two.tif"));

    for (const std::string &source : sources) {
        SCOPED_TRACE(source);
        const std::string out = dir.file("saved.tif");
        Xmp xmp;
        ASSERT_TRUE(xmp.LoadAppFile(source)) << xmp.get_LastErrorText().utf8();
        auto tree = xmp.GetEmbedded(0);
        if (xmp.get_NumEmbedded() == 0) {
            tree = xmp.NewXmp();
            ASSERT_TRUE(xmp.Append(tree.get()));
        }
        StringArray title;
        title.Append("Saved by Xmp");
        ASSERT_TRUE(xmp.AddArray(tree.get(), "alt", "dc:title", &title));
        ASSERT_TRUE(xmp.SaveAppFile(out)) << xmp.get_LastErrorText().utf8();

        const auto infoBefore = standardError({"tiffinfo", "-D", source});
        const auto infoAfter = standardError({"tiffinfo", "-D", out});
        EXPECT_EQ(infoAfter.exitCode, 0);
        EXPECT_EQ(withoutPath(infoAfter.output, out), withoutPath(infoBefore.output, source));
        expectSamePixels(source, out, dir.path());
        EXPECT_EQ(dumpedEntries(out), dumpedEntries(source));
        EXPECT_EQ(exifAndGps(out), exifAndGps(source));
        EXPECT_EQ(
            withoutPath(runCommand({"exiftool", "-validate", "-warning", "-a", out}).output, out),
            withoutPath(runCommand({"exiftool", "-validate", "-warning", "-a", source}).output,
                        source));
        // The edited packet is the first IFD's, which exiv2 reads as the image's.
        Xmp again;
        ASSERT_TRUE(again.LoadAppFile(out));
        EXPECT_EQ(again.GetArray(again.GetEmbedded(0).get(), "dc:title")->GetString(0).utf8(),
                  "Saved by Xmp");
        // exiv2 writes the packets of all IFDs one after the other; the first is IFD0's.
        std::string packet = runCommand({"exiv2", "-pX", out}).output;
        packet = packet.substr(0, packet.find("?>", packet.find("<?xpacket end=")) + 2);
        EXPECT_EQ(etreeProperties(packet)["{http://purl.org/dc/elements/1.1/}title"],
                  "Saved by Xmp");
    }
}

// A file the writer cannot keep valid, and a BigTIFF, keep their bytes.
TEST(XmpTiffInterop, RefusedFilesKeepTheirBytes) {
    VT_REQUIRE_XMP_FIXTURES();
    vantrel::test::TempDir dir;
    TiffBuilder b;
    const uint32_t exif = b.ifd({b.bytesEntry(37500, 7, "Nikon\0\x02\x10\0\0MM\0*\0\0\0\x08")});
    b.setFirstIfd(b.image(16, 16, 8, false, {b.longs(34665, {exif})}));
    const std::string makerNote = dir.file("makernote.tif");
    vantrel::test::writeFileBytes(makerNote, b.bytes());
    {
        Xmp xmp;
        ASSERT_TRUE(xmp.LoadAppFile(makerNote));
        auto tree = xmp.NewXmp();
        ASSERT_TRUE(xmp.Append(tree.get()));
        EXPECT_FALSE(xmp.SaveAppFile(makerNote));
        EXPECT_NE(xmp.get_LastErrorText().utf8().find("MakerNote"), std::string::npos)
            << xmp.get_LastErrorText().utf8();
        EXPECT_EQ(vantrel::test::readFileBytes(makerNote), b.bytes());
    }

    const std::string big = vantrel::test::readFileBytes(fixture("big.tif"));
    const std::string copy = dir.file("big.tif");
    vantrel::test::writeFileBytes(copy, big);
    Xmp xmp;
    EXPECT_FALSE(xmp.LoadAppFile(copy));
    EXPECT_NE(xmp.get_LastErrorText().utf8().find("Invalid TIFF file.  Did not find 42."),
              std::string::npos);
    EXPECT_FALSE(xmp.SaveAppFile(copy));
    EXPECT_EQ(vantrel::test::readFileBytes(copy), big);
}
