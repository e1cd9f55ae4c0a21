// JPEG files made by cjpeg and tagged by exiftool, saved by the Xmp component: the pixels
// djpeg decodes, jpeginfo's check, every segment but the XMP ones, and the EXIF and IPTC
// values stay as they were.
#include <Vantrel/Xml.h>
#include <Vantrel/Xmp.h>

#include "tests/interop/XmpFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using Vantrel::Xmp;
using namespace vantrel::test::xmp;

namespace {

// Takes four JPEG fixtures through load, edit and save under three edits, and compares each result
// with facts read from the source before the edits begin. nonXmpSegments cuts a file into pieces
// so that two files can be compared with the XMP left out; the constant here, which ends in a NUL
// byte, tells an XMP segment from other APP1 segments. Each edit starts from a fresh Xmp object
// and writes its own output file, so no edit sees the result of another. The second test saves a
// damaged file onto itself, expecting a refusal that leaves the bytes alone.
const std::string kXmpName = std::string("http://ns.adobe.com/xap/1.0/") + '\0';

// The file's segments up to the first scan, each whole (marker included), without the XMP
// segments, and then everything from the scan on as one piece.
std::vector<std::string> nonXmpSegments(const std::string &jpeg) {
    std::vector<std::string> out;
    size_t at = 2;
    out.push_back(jpeg.substr(0, 2));
    while (at + 4 <= jpeg.size()) {
        const unsigned char marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (marker == 0xDA) {
            out.push_back(jpeg.substr(at));
            return out;
        }
        // The length is big-endian and counts its own two bytes but not the marker: 00 10 gives
        // 16, so the segment takes 18 bytes.
        const size_t length = static_cast<unsigned char>(jpeg[at + 2]) << 8 |
                              static_cast<unsigned char>(jpeg[at + 3]);
        const std::string segment = jpeg.substr(at, 2 + length);
        // The name follows marker and length, at offset 4. EXIF also travels in APP1, so testing
        // the marker alone would hide a lost EXIF segment.
        if (!(marker == 0xE1 && segment.compare(4, kXmpName.size(), kXmpName) == 0))
            out.push_back(segment);
        at += 2 + length;
    }
    // Reached when the bytes run out before a scan, so a save that lost the scan cannot match a
    // source that has one.
    out.push_back("<no scan>");
    return out;
}

} // namespace

TEST(XmpJpegInterop, SavesKeepEverythingButXmp) {
    VT_REQUIRE_XMP_FIXTURES();
    VT_REQUIRE_TOOL("djpeg", "libjpeg-turbo-progs");
    VT_REQUIRE_TOOL("jpeginfo", "jpeginfo");
    struct Edit {
        const char *what;
        std::function<void(Xmp &)> apply;
        const char *title; // exiftool's Title afterwards; nullptr: no XMP
    };
    const Edit edits[] = {
        {"no edit", [](Xmp &) {}, "Harbour at dusk"},
        {"a changed packet",
         [](Xmp &xmp) {
             auto tree = xmp.GetEmbedded(0);
             // The untagged files have no packet to edit, so a new one is appended first.
             if (xmp.get_NumEmbedded() == 0) {
                 tree = xmp.NewXmp();
                 ASSERT_TRUE(xmp.Append(tree.get()));
             }
             Vantrel::StringArray title;
             title.Append("A new title & more");
             ASSERT_TRUE(xmp.AddArray(tree.get(), "alt", "dc:title", &title));
         },
         "A new title & more"},
        {"every packet removed", [](Xmp &xmp) { EXPECT_TRUE(xmp.RemoveAllEmbedded()); }, nullptr},
    };
    vantrel::test::TempDir dir;
    for (const char *name :
         {"tagged.jpg", "tagged-progressive.jpg", "base.jpg", "progressive.jpg"}) {
        const std::string source = fixture(name);
        const std::string bytes = vantrel::test::readFileBytes(source);
        const std::string pixels = vantrel::test::runCommand({"djpeg", "-pnm", source}).output;
        ASSERT_FALSE(pixels.empty());
        const bool tagged = std::string(name).rfind("tagged", 0) == 0;
        const auto metadata = exiftoolValues(source, {"-exif:all", "-iptc:all"});
        for (const Edit &e : edits) {
            SCOPED_TRACE(std::string(name) + ", " + e.what);
            // The first five characters keep the outputs apart: "no ed", "a cha" and "every".
            const std::string out = dir.file(std::string(e.what).substr(0, 5) + "-" + name);
            Xmp xmp;
            ASSERT_TRUE(xmp.LoadAppFile(source));
            e.apply(xmp);
            ASSERT_TRUE(xmp.SaveAppFile(out)) << xmp.get_LastErrorText().utf8();
            const std::string saved = vantrel::test::readFileBytes(out);
            if (std::string(e.what) == "no edit") {
                EXPECT_EQ(saved, bytes);
            }

            EXPECT_EQ(vantrel::test::runCommand({"djpeg", "-pnm", out}).output, pixels);
            const auto check = vantrel::test::runCommand({"jpeginfo", "-c", out});
            EXPECT_EQ(check.exitCode, 0);
            EXPECT_NE(check.output.find(" OK"), std::string::npos) << check.output;
            EXPECT_EQ(nonXmpSegments(saved), nonXmpSegments(bytes));
            EXPECT_EQ(exiftoolValues(out, {"-exif:all", "-iptc:all"}), metadata);

            const auto xmpValues = exiftoolValues(out, {"-xmp:all"});
            // An untagged file saved without an edit has no title to find: base.jpg with "no edit"
            // gives nullptr here, although the edit names "Harbour at dusk".
            const char *title =
                e.title && (tagged || std::string(e.what) != "no edit") ? e.title : nullptr;
            EXPECT_EQ(xmpValues.count("Title") ? xmpValues.at("Title") : "<none>",
                      title ? title : "<none>");
        }
    }
}

// A file whose rewrite fails is left as it was.
TEST(XmpJpegInterop, AFailedSaveLeavesTheFile) {
    VT_REQUIRE_XMP_FIXTURES();
    vantrel::test::TempDir dir;
    const std::string path = dir.file("cut.jpg");
    // Garbage where the scan should start: the walk fails there.
    const std::string whole = vantrel::test::readFileBytes(fixture("tagged.jpg"));
    // Cuts just before the first FF DA, so the segments ahead of it stay whole.
    const std::string broken = whole.substr(0, whole.find("\xFF\xDA")) + "garbage";
    vantrel::test::writeFileBytes(path, broken);
    Xmp xmp;
    ASSERT_TRUE(xmp.LoadAppFile(path));
    // Source and target are the same path, so a writer that emptied the target before parsing
    // would lose the file.
    EXPECT_FALSE(xmp.SaveAppFile(path));
    EXPECT_NE(xmp.get_LastErrorText().utf8().find("JPEG parse error 2"), std::string::npos)
        << xmp.get_LastErrorText().utf8();
    EXPECT_EQ(vantrel::test::readFileBytes(path), broken);
}
