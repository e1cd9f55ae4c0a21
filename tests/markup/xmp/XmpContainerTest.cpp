/*
 * Checks how the container finds, replaces, adds, removes and saves XMP packets, mainly on small
 * JPEG files built in memory. A packet is the wrapper with header, padding and trailer, and the
 * document is the XML inside it; several tests check that one changes without the other. Indexes
 * count live packets, so a removal shifts them, while a save turns the current packets into the
 * file's own. The last tests go through real files in a temporary directory, where a failed save
 * must leave the target as it was.
 */
#include "markup/xmp/XmpContainer.h"
#include "tests/markup/xmp/ImageBuilders.h"
#include "tests/markup/xmp/XmpTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

using vantrel::DataBuffer;
using vantrel::Logger;
using vantrel::StringBuffer;
using vantrel::XmpContainer;
using vantrel::test::JpegBuilder;
using vantrel::test::LoadedImage;
using vantrel::test::TempDir;
using vantrel::test::textOf;
using vantrel::test::xmpDocument;
using vantrel::test::xmpPacket;

namespace {

const std::string kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// The packets go between the tables and the scan in the given order. Because the builder is called
// the same way each time, a saved image can be compared byte for byte with a file built from the
// packets it should hold.
std::string jpegWith(const std::vector<std::string> &packets) {
    JpegBuilder b;
    b.soi().tables();
    for (const std::string &p : packets)
        b.xmp(p);
    return b.scan().bytes();
}

// A failed lookup becomes a fixed marker text, so a table of cases can expect it like a document.
// The reason goes to the image's own log, where logged() finds it.
std::string embedded(LoadedImage &image, int index) {
    StringBuffer out;
    if (!image.container.getEmbedded(index, out, image.log))
        return "<none>";
    return textOf(out);
}

} // namespace

TEST(XmpContainer, ANewPacketIsPaddedAndWrapped) {
    LoadedImage image(jpegWith({}), "jpg");
    ASSERT_TRUE(image.loaded);
    const std::string doc = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"" + kRdf +
                            "\"><rdf:Description rdf:about=\"\"/></rdf:RDF></x:xmpmeta>\r\n";
    // Whatever comes before "<x:xmpmeta " is dropped; what follows its end tag stays.
    ASSERT_TRUE(image.replace(0, "<?xml version=\"1.0\"?>\r\n" + doc));
    EXPECT_EQ(image.container.getNumEmbedded(), 1);
    std::string padding;
    // 40 lines of 100 spaces and a newline make 4,040 bytes of padding, which leaves XMP editors
    // room to grow the document in place.
    for (int i = 0; i < 40; ++i)
        padding += std::string(100, ' ') + "\n";
    EXPECT_EQ(
        image.packets(),
        std::vector<std::string>{"<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>" +
                                 doc + padding + "<?xpacket end='w'?>"});
}

TEST(XmpContainer, ReplacingKeepsTheHeaderPaddingAndTrailer) {
    struct Case {
        const char *what;
        std::string packet;
    };
    const std::string meta = xmpDocument("old");
    const std::string rdfOnly = "<rdf:RDF xmlns:rdf='" + kRdf + "'></rdf:RDF>";
    const Case cases[] = {
        {"an x:xmpmeta document", xmpPacket(meta, 300)},
        {"an rdf:RDF document", "<?xpacket begin=''?>\n" + rdfOnly + "\n  <?xpacket end='r'?>"},
        {"text around the document",
         "<?xpacket begin=''?>lead " + meta + " tail<?xpacket end='w'?>"},
    };
    // The new document has x:xmpmeta even for the packet that held a bare rdf:RDF, since a
    // replacement without it is refused. That packet's document changes its outer element.
    const std::string newDoc = xmpDocument("a new title that is longer than the old one");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoadedImage image(jpegWith({c.packet}), "jpg");
        ASSERT_TRUE(image.replace(0, newDoc));
        // The expected packet is the old one with the new document spliced in. The extra length is
        // not taken out of the padding; the packet grows.
        std::string expected = c.packet;
        // x:xmpmeta is tried first because it encloses rdf:RDF where both occur; starting at the
        // inner element would leave the old outer tag in front of the new document.
        const size_t start = expected.find(
            c.packet.find("<x:xmpmeta ") != std::string::npos ? "<x:xmpmeta " : "<rdf:RDF ");
        const std::string endTag =
            expected.find("<x:xmpmeta ") != std::string::npos ? "</x:xmpmeta>" : "</rdf:RDF>";
        // One past the closing tag, so text after the document, the padding and the trailer fall
        // outside the replaced range.
        const size_t end = expected.find(endTag) + endTag.size();
        expected.replace(start, end - start, newDoc);
        EXPECT_EQ(image.packets(), std::vector<std::string>{expected});
        // Reading back gives the document alone, without the text that surrounds it in the third
        // case.
        EXPECT_EQ(embedded(image, 0), newDoc);
    }
}

TEST(XmpContainer, DocumentsOfPackets) {
    struct Case {
        const char *what;
        std::string packet;
        std::string document;
        // Null where the document is found. Otherwise it is the expected message, and it also
        // decides whether the loop goes on to try a replacement.
        const char *logged;
    };
    const std::string rdf = "<rdf:RDF xmlns:rdf='r'><rdf:Description/></rdf:RDF>";
    const Case cases[] = {
        {"x:xmpmeta", xmpPacket(xmpDocument("t")), xmpDocument("t"), nullptr},
        {"rdf:RDF only", xmpPacket(rdf), rdf, nullptr},
        {"x:xmpmeta before the first NUL of the padding",
         xmpPacket(xmpDocument("t")) + std::string(8, '\0'), xmpDocument("t"), nullptr},
        {"neither", xmpPacket("<x:xapmeta/>"), "<none>", "Failed to find start of XMP document"},
        {"no end of x:xmpmeta", xmpPacket("<x:xmpmeta a='1'>"), "<none>",
         "Failed to find </x:xmpmeta>"},
        {"no end of rdf:RDF", xmpPacket("<rdf:RDF a='1'>"), "<none>", "Failed to find </rdf:RDF>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoadedImage image(jpegWith({c.packet}), "jpg");
        EXPECT_EQ(embedded(image, 0), c.document);
        if (c.logged) {
            EXPECT_NE(image.logged().find(c.logged), std::string::npos) << image.logged();
        }
        // A packet whose document cannot be found is not replaced.
        if (!c.logged)
            continue;
        EXPECT_FALSE(image.replace(0, xmpDocument("n")));
        EXPECT_EQ(image.packets(), std::vector<std::string>{c.packet});
    }
}

// A document without x:xmpmeta is refused before any packet is made, so a tree handed out for
// an empty index and saved unchanged adds nothing to the image.
TEST(XmpContainer, ADocumentWithoutXmpmetaAddsNoPacket) {
    const std::string file = jpegWith({xmpPacket(xmpDocument("a"))});
    LoadedImage image(file, "jpg");
    // A bare rdf:RDF is readable in an existing packet, as the cases above show, but as new
    // content it is refused like the other two.
    for (const std::string &doc : {std::string("\r\n<unnamed></unnamed>\r\n"),
                                   "<rdf:RDF xmlns:rdf='" + kRdf + "'></rdf:RDF>", std::string()}) {
        // Index 1 is empty and would mean adding a packet, index 0 would mean overwriting one;
        // both must fail.
        EXPECT_FALSE(image.replace(1, doc));
        EXPECT_FALSE(image.replace(0, doc));
    }
    EXPECT_NE(image.logged().find("Cannot replace XMP packet, new XML is missing x:xmpmeta"),
              std::string::npos);
    EXPECT_EQ(image.container.getNumEmbedded(), 1);
    EXPECT_EQ(image.save(), file);
}

TEST(XmpContainer, IndexesCountLivePackets) {
    const std::vector<std::string> packets = {
        xmpPacket(xmpDocument("0")), xmpPacket(xmpDocument("1")), xmpPacket(xmpDocument("2"))};
    LoadedImage image(jpegWith(packets), "jpg");
    ASSERT_EQ(image.container.getNumEmbedded(), 3);
    // The others move down: the file's packet 1 now answers to index 0 and its packet 2 to index
    // 1.
    ASSERT_TRUE(image.container.removeEmbedded(0));
    EXPECT_EQ(image.packets(), (std::vector<std::string>{packets[1], packets[2]}));
    EXPECT_EQ(image.container.getNumEmbedded(), 2);
    // This count still includes the removed packet, because the file is unchanged until a save.
    EXPECT_EQ(image.container.getNumEmbeddedInFile(), 3);
    // 2 is the telling value: the file has three packets, but with two live ones index 2 is
    // already out of range.
    for (const int bad : {-1, 2, 256, 1000}) {
        StringBuffer sb;
        EXPECT_FALSE(image.container.removeEmbedded(bad));
        EXPECT_FALSE(image.container.getPacket(bad, sb));
        EXPECT_FALSE(image.container.getEmbedded(bad, sb, image.log));
    }
    // Bad indexes are reported by the return value alone: the log still reads like that of a new
    // Logger.
    EXPECT_EQ(image.logged(), vantrel::test::logText(*std::make_unique<Logger>()));

    // A new packet takes the first free slot after the file's: it is written after them.
    ASSERT_TRUE(image.replace(5, xmpDocument("new")));
    EXPECT_EQ(image.container.getNumEmbedded(), 3);
    EXPECT_EQ(embedded(image, 2), xmpDocument("new"));
    const auto saved = image.save();
    ASSERT_TRUE(saved);
    LoadedImage again(*saved, "jpg");
    EXPECT_EQ(again.packets(), image.packets());

    image.container.removeAllEmbedded();
    EXPECT_EQ(image.container.getNumEmbedded(), 0);
    // The removed packets leave no trace: the result equals a JPEG built without them, byte for
    // byte.
    EXPECT_EQ(image.save(), jpegWith({}));
}

// A buffer save is the starting point of the next: packets added by the first are in the file
// the second reads, not added again.
TEST(XmpContainer, ASecondBufferSaveStartsFromTheFirst) {
    LoadedImage image(jpegWith({xmpPacket(xmpDocument("0"))}), "jpg");
    ASSERT_TRUE(image.replace(1, xmpDocument("added")));
    const auto first = image.save();
    ASSERT_TRUE(first);
    // The added packet now counts as one of the file's, so the next save replaces it in place.
    EXPECT_EQ(image.container.getNumEmbeddedInFile(), 2);
    ASSERT_TRUE(image.replace(1, xmpDocument("changed")));
    const auto second = image.save();
    ASSERT_TRUE(second);
    LoadedImage again(*second, "jpg");
    // Two packets and not three: had the first save left the packet marked as new, the second
    // would have written it again behind the copy in the file.
    ASSERT_EQ(again.container.getNumEmbedded(), 2);
    EXPECT_EQ(embedded(again, 1), xmpDocument("changed"));
}

TEST(XmpContainer, KindsOfImages) {
    vantrel::test::TiffBuilder tiff;
    tiff.setFirstIfd(tiff.image(4, 4, 4, false));
    struct Case {
        const char *kind;
        const char *file; // "jpeg", "tiff" or nullptr for a kind that is not known
    };
    // Letter case and surrounding blanks do not matter, but the kind is a bare word: a leading dot
    // or an extra letter makes it unknown.
    const Case cases[] = {{"jpg", "jpeg"},  {"JPEG", "jpeg"}, {" Tif ", "tiff"}, {"tiff", "tiff"},
                          {"png", nullptr}, {"", nullptr},    {"jpgx", nullptr}, {".jpg", nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        // Unknown kinds get a valid JPEG too, so the refusal comes from the kind and not from the
        // bytes.
        const std::string file =
            c.file && std::string(c.file) == "tiff" ? tiff.bytes() : jpegWith({});
        LoadedImage image(file, c.kind);
        EXPECT_EQ(image.loaded, c.file != nullptr);
        EXPECT_EQ(image.logged().find("Unrecognized file type") != std::string::npos, !c.file);
    }

    TempDir dir;
    const std::string jpegBytes = jpegWith({xmpPacket(xmpDocument("f"))});
    for (const char *name : {"photo.JPG", "photo.jpeg", "photo.png", "photo"}) {
        SCOPED_TRACE(name);
        vantrel::test::writeFileBytes(dir.file(name), jpegBytes);
        XmpContainer c;
        Logger log;
        // The same JPEG bytes are under every name, so the extension alone decides whether the
        // file loads.
        const bool jpegName = std::string(name).find(".J") != std::string::npos ||
                              std::string(name).find(".j") != std::string::npos;
        // The path has a space on either side, which the load must ignore; the trailing one would
        // otherwise count as part of the extension.
        EXPECT_EQ(c.loadAppFile((" " + dir.file(name) + " ").c_str(), log), jpegName);
        EXPECT_EQ(c.getNumEmbedded(), jpegName ? 1 : 0);
        if (!jpegName) {
            EXPECT_NE(vantrel::test::logText(log).find("Unrecognized file type"),
                      std::string::npos);
        }
    }
}

TEST(XmpContainer, FileSaves) {
    TempDir dir;
    const std::string source = jpegWith({xmpPacket(xmpDocument("f"))});
    const std::string path = dir.file("in.jpg");
    vantrel::test::writeFileBytes(path, source);

    // Saving over the loaded file; the container is cleared afterwards.
    {
        XmpContainer c;
        Logger log;
        ASSERT_TRUE(c.loadAppFile(path.c_str(), log));
        StringBuffer doc(xmpDocument("over").c_str());
        ASSERT_TRUE(c.replaceXml(0, doc, log));
        ASSERT_TRUE(c.saveAppFile(path.c_str(), log)) << vantrel::test::logText(log);
        EXPECT_EQ(c.getNumEmbedded(), 0);
        // A second container reads the file back, since the save has cleared the first.
        XmpContainer again;
        ASSERT_TRUE(again.loadAppFile(path.c_str(), log));
        StringBuffer out;
        ASSERT_TRUE(again.getEmbedded(0, out, log));
        EXPECT_EQ(textOf(out), xmpDocument("over"));
    }

    // A rewrite that fails writes nothing: no new file, an existing one unchanged.
    const std::string broken = dir.file("broken.jpg");
    // What follows the start marker is no segment. Loading lets this pass and the rewrite does
    // not, which gives a save that fails after a successful load.
    vantrel::test::writeFileBytes(broken, JpegBuilder().soi().raw("not a segment").bytes());
    const std::string existing = dir.file("existing.jpg");
    vantrel::test::writeFileBytes(existing, "keep me");
    for (const std::string &target : {dir.file("new.jpg"), existing}) {
        XmpContainer c;
        Logger log;
        ASSERT_TRUE(c.loadAppFile(broken.c_str(), log));
        EXPECT_FALSE(c.saveAppFile(target.c_str(), log));
        EXPECT_NE(vantrel::test::logText(log).find("JPEG parse error 2"), std::string::npos);
    }
    // A stream that cannot open the path shows that the failed save did not even create the file.
    EXPECT_FALSE(std::ifstream(dir.file("new.jpg")).good());
    EXPECT_EQ(vantrel::test::readFileBytes(existing), "keep me");

    // A directory as the target: the save fails and says so.
    XmpContainer c;
    Logger log;
    ASSERT_TRUE(c.loadAppFile(path.c_str(), log));
    // This image can be rewritten, as the first block showed, so the failure comes from writing to
    // the target and has its own message.
    EXPECT_FALSE(c.saveAppFile(dir.path().c_str(), log));
    EXPECT_NE(vantrel::test::logText(log).find("Failed to write file"), std::string::npos);

    // Nothing loaded, nothing to save.
    XmpContainer empty;
    // A separate log, so the message checked below can only come from these two calls.
    Logger log2;
    EXPECT_FALSE(empty.loadAppFile(dir.file("missing.jpg").c_str(), log2));
    // The failed load left no image in the container, and the save has to report that and return
    // false.
    EXPECT_FALSE(empty.saveAppFile(dir.file("out.jpg").c_str(), log2));
    EXPECT_NE(vantrel::test::logText(log2).find("No image is loaded"), std::string::npos);
}
