/*
 * Checks how Jpeg finds XMP packets in a file's marker segments and how it writes them back.
 * Inputs come from JpegBuilder; LoadedImage loads the bytes into a container, whose packets are
 * then compared, edited and saved. Reading is lenient and keeps the packets found before a damaged
 * spot, while saving has to walk the file again and can refuse it. Most rewrite checks compare
 * whole files, so a changed byte outside the XMP segments fails them. Each case loads its own
 * image, so no edit carries over to the next.
 */
#include "markup/xmp/Jpeg.h"
#include "tests/markup/xmp/ImageBuilders.h"
#include "tests/markup/xmp/XmpTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vantrel::Jpeg;
using vantrel::test::JpegBuilder;
using vantrel::test::kJpegXmpName;
using vantrel::test::LoadedImage;
using vantrel::test::xmpDocument;
using vantrel::test::xmpPacket;

namespace {

// The two differ in title and in padding, 200 spaces against 40, so swapped packets or a wrong
// length show up in the comparisons.
const std::string kPacketA = xmpPacket(xmpDocument("A"));
const std::string kPacketB = xmpPacket(xmpDocument("B"), 40);

} // namespace

TEST(Jpeg, MarkerNames) {
    // 0xC4, 0xC8 and 0xCC lie among the SOF codes without being SOF markers, so the number cannot
    // simply be taken from the low digit there. 0xF0 and 0xFD have JPG names, yet 0xF1 and 0xFC
    // between them give UNK.
    const std::pair<int, const char *> cases[] = {
        {0x01, "TEM"},   {0x02, "UNK"},  {0xBF, "UNK"},   {0xC0, "SOF0"},  {0xC3, "SOF3"},
        {0xC4, "DHT"},   {0xC5, "SOF5"}, {0xC8, "UNK"},   {0xCB, "SOF11"}, {0xCC, "DAC"},
        {0xCF, "SOF15"}, {0xD0, "RST0"}, {0xD7, "RST7"},  {0xD8, "SOI"},   {0xD9, "EOI"},
        {0xDA, "SOS"},   {0xDB, "DQT"},  {0xDC, "DNL"},   {0xDD, "DRI"},   {0xDE, "DHP"},
        {0xDF, "EXP"},   {0xE0, "APP0"}, {0xE1, "APP1"},  {0xEF, "APP15"}, {0xF0, "JPG0"},
        {0xF1, "UNK"},   {0xFC, "UNK"},  {0xFD, "JPG13"}, {0xFE, "COM"},   {0xFF, "UNK"},
        {0x00, "UNK"},
    };
    for (const auto &[code, name] : cases)
        EXPECT_STREQ(Jpeg::markerName(static_cast<uint8_t>(code)), name) << std::hex << code;
}

TEST(Jpeg, ReadsThePacketsOfXmpSegments) {
    struct Case {
        const char *what;
        std::string file;
        bool loads;
        std::vector<std::string> packets;
        const char *logged;
    };
    // The segment name ends at the first NUL, so the data after it starts with the second NUL and
    // not with the packet header.
    const std::string exif = std::string("Exif\0\0", 6) + "<?xpacket begin";
    // The error numbers tell where the walk stopped: 1 when the file ends where a marker is due, 2
    // at a byte other than 0xFF there, 3 when only 0xFF bytes remain, 4 before a complete length
    // field, 5 inside a segment. In the case cut short, 50 bytes of the second segment remain: 4
    // of marker and length, 29 of name with its NUL, and 17 of the packet, which is therefore
    // dropped.
    const Case cases[] = {
        {"no XMP", JpegBuilder().soi().tables().scan().bytes(), true, {}, nullptr},
        {"two packets around EXIF, in file order",
         JpegBuilder().soi().xmp(kPacketA).exif("MM\0*").xmp(kPacketB).tables().scan().bytes(),
         true,
         {kPacketA, kPacketB},
         nullptr},
        {"EXIF data with a packet after its second NUL is no packet",
         JpegBuilder().soi().segment(0xE1, exif).tables().scan().bytes(),
         true,
         {},
         nullptr},
        {"any segment name counts",
         JpegBuilder().soi().segment(0xE1, std::string("XMP\0", 4) + kPacketA).scan().bytes(),
         true,
         {kPacketA},
         nullptr},
        {"a NUL only as the last byte: skipped",
         JpegBuilder().soi().segment(0xE1, std::string("<?xpacket x\0", 12)).scan().bytes(),
         true,
         {},
         nullptr},
        {"a packet in another APP segment is not read",
         JpegBuilder().soi().segment(0xE2, kJpegXmpName + kPacketA).scan().bytes(),
         true,
         {},
         nullptr},
        {"segments after the scan are not read",
         JpegBuilder().soi().tables().scan().xmp(kPacketA).bytes(),
         true,
         {},
         nullptr},
        {"fill bytes, TEM and RST markers stand alone",
         JpegBuilder()
             .soi()
             .raw("\xFF\xFF\xFF")
             .marker(0x01)
             .marker(0xD3)
             .raw("\xFF")
             .xmp(kPacketA)
             .scan()
             .bytes(),
         true,
         {kPacketA},
         nullptr},
        {"a segment cut short keeps the packets before it",
         (JpegBuilder().soi().xmp(kPacketA).xmp(kPacketB).bytes())
             .substr(0, JpegBuilder().soi().xmp(kPacketA).bytes().size() + 50),
         true,
         {kPacketA},
         "JPEG parse error 5"},
        {"a segment length below 2 ends the walk",
         JpegBuilder().soi().xmp(kPacketA).raw(std::string("\xFF\xE0\x00\x01", 4)).bytes(),
         true,
         {kPacketA},
         "JPEG segment length below 2"},
        {"bytes that are no JPEG", std::string("GIF89a....."), false, {}, "JPEG parse error 2"},
        {"an empty file", std::string(), false, {}, "JPEG parse error 1"},
        {"0xFF and nothing after it", std::string("\xFF\xFF"), false, {}, "JPEG parse error 3"},
        {"the file ends before its length field",
         JpegBuilder().soi().xmp(kPacketA).raw("\xFF\xE1\x01").bytes(),
         true,
         {kPacketA},
         "JPEG parse error 4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoadedImage image(c.file, "jpg");
        EXPECT_EQ(image.loaded, c.loads);
        EXPECT_EQ(image.packets(), c.packets);
        EXPECT_EQ(image.container.getNumEmbeddedInFile(), static_cast<int>(c.packets.size()));
        // Null means that the case makes no claim about the log, not that the log must be empty.
        if (c.logged) {
            EXPECT_NE(image.logged().find(c.logged), std::string::npos) << image.logged();
        }
    }
}

TEST(Jpeg, ReadsAtMost256Packets) {
    JpegBuilder b;
    b.soi();
    for (int i = 0; i < 257; ++i)
        b.xmp(xmpPacket(xmpDocument(std::to_string(i)), 0));
    // scan() appends to b itself, so b.bytes() in the last check is the complete file that was
    // loaded here, scan included.
    LoadedImage image(b.scan().bytes(), "jpeg");
    ASSERT_TRUE(image.loaded);
    EXPECT_EQ(image.container.getNumEmbedded(), 256);
    // The 257th segment is not a slot: a save copies it as it is.
    const auto saved = image.save();
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, b.bytes());
}

// Each rewrite is compared whole with the file the builder makes for the expected result: XMP
// segments change, everything else stays byte for byte.
TEST(Jpeg, RewriteChangesOnlyXmpSegments) {
    const std::string newDoc = xmpDocument("New &amp; longer title");
    const std::string packetA2 = xmpPacket(newDoc);
    // Builds the source and the expected files alike, so they differ only in the packets passed
    // and in beforeScan, which lands directly in front of the SOS marker. The two fill bytes after
    // the comment must survive a rewrite too.
    auto file = [](const std::vector<std::string> &xmp, const std::string &beforeScan = {}) {
        JpegBuilder b;
        b.soi().segment(0xE0, std::string("JFIF\0\x01\x02", 7)).exif("II*\0\x08\0\0\0");
        for (const std::string &p : xmp)
            b.xmp(p);
        b.segment(0xFE, "a comment").raw("\xFF\xFF").tables().raw(beforeScan);
        return b.scan().bytes();
    };
    const std::string source = file({kPacketA, kPacketB});
    const std::string added = xmpPacket(newDoc, 0);
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas below cannot capture; the new document reaches
        // them as the second argument.
        void (*edit)(LoadedImage &, const std::string &);
        std::string expected;
    };
    const Case cases[] = {
        {"no edit", [](LoadedImage &, const std::string &) {}, source},
        {"a document replaced",
         [](LoadedImage &i, const std::string &doc) { EXPECT_TRUE(i.replace(0, doc)); },
         file({packetA2, kPacketB})},
        {"the first packet removed",
         [](LoadedImage &i, const std::string &) { EXPECT_TRUE(i.container.removeEmbedded(0)); },
         file({kPacketB})},
        {"every packet removed",
         [](LoadedImage &i, const std::string &) { i.container.removeAllEmbedded(); }, file({})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoadedImage image(source, "jpg");
        ASSERT_TRUE(image.loaded);
        c.edit(image, newDoc);
        const auto saved = image.save();
        ASSERT_TRUE(saved) << image.logged();
        EXPECT_EQ(*saved, c.expected);
    }

    // A new packet goes in a segment of its own just before the scan.
    LoadedImage image(source, "jpg");
    // The source holds packets 0 and 1, so index 2, equal to the count, adds one instead of
    // replacing.
    ASSERT_TRUE(image.replace(2, newDoc));
    vantrel::StringBuffer packet;
    // The container wraps the added document itself, so the expected segment is built from the
    // packet it reports and not from an assumed padding.
    ASSERT_TRUE(image.container.getPacket(2, packet));
    const auto saved = image.save();
    ASSERT_TRUE(saved);
    const std::string segment = JpegBuilder().xmp(vantrel::test::textOf(packet)).bytes();
    EXPECT_EQ(*saved, file({kPacketA, kPacketB}, segment));
    (void)added;
}

TEST(Jpeg, RewriteKeepsTheNameOfASegment) {
    // The name is "XMP" instead of the usual namespace URI. A rewrite must take it over from the
    // segment and not put the standard name in its place.
    const std::string source =
        JpegBuilder().soi().segment(0xE1, std::string("XMP\0", 4) + kPacketA).scan().bytes();
    LoadedImage image(source, "jpg");
    ASSERT_TRUE(image.replace(0, xmpDocument("Z")));
    const auto saved = image.save();
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, JpegBuilder()
                          .soi()
                          .segment(0xE1, std::string("XMP\0", 4) + xmpPacket(xmpDocument("Z")))
                          .scan()
                          .bytes());
}

// New packets also reach files without a scan and files cut short, and a saved file loads with
// the packets the container held.
TEST(Jpeg, NewPacketsInFilesWithoutAScan) {
    struct Case {
        const char *what;
        std::string file;
    };
    const std::string whole = JpegBuilder().soi().xmp(kPacketA).tables().scan().bytes();
    // The cut removes 80 bytes. Counted from the end, the scan with EOI takes 21, the DHT segment
    // 24 and the SOF0 segment 13, 58 together, so the last 22 bytes of the 69-byte DQT segment go
    // as well and the file ends inside it.
    const Case cases[] = {
        {"tables only, ended by EOI",
         JpegBuilder().soi().xmp(kPacketA).tables().marker(0xD9).bytes()},
        {"cut inside a segment", whole.substr(0, whole.size() - 80)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoadedImage image(c.file, "jpg");
        ASSERT_TRUE(image.loaded);
        ASSERT_EQ(image.container.getNumEmbedded(), 1);
        ASSERT_TRUE(image.replace(1, xmpDocument("Added")));
        const auto saved = image.save();
        ASSERT_TRUE(saved) << image.logged();
        LoadedImage again(*saved, "jpg");
        EXPECT_EQ(again.packets(), image.packets());
        // Equal lists alone would also pass if the added packet were missing from both.
        EXPECT_EQ(again.packets().size(), 2u);
    }
}

TEST(Jpeg, APacketTooLargeForOneSegmentRefusesTheSave) {
    const std::string source = JpegBuilder().soi().tables().scan().bytes();
    // The segment holds its name, a NUL and the packet in 65,533 bytes.
    const size_t room = 65533 - kJpegXmpName.size();
    // The length field counts its own 2 bytes, so 65,535 leaves 65,533 for data. The name with its
    // NUL takes 29, which makes room 65,504: a packet of that size is saved, one of 65,505 is
    // refused.
    for (const size_t size : {room, room + 1}) {
        SCOPED_TRACE(size);
        LoadedImage image(source, "jpg");
        ASSERT_TRUE(image.replace(0, xmpDocument("x")));
        vantrel::StringBuffer packet;
        ASSERT_TRUE(image.container.getPacket(0, packet));
        std::string text = vantrel::test::textOf(packet);
        // Pads the packet to exactly size bytes. The trailer that xmpPacket writes is 19
        // characters long, so the spaces go in front of it and the packet still ends with its
        // trailer. The text must not be longer than size already, or the unsigned subtraction
        // wraps.
        text.insert(text.size() - 19, std::string(size - text.size(), ' '));
        ASSERT_TRUE(image.container.setPacket(0, vantrel::StringBuffer(text.c_str())));
        const auto saved = image.save();
        EXPECT_EQ(saved.has_value(), size == room);
        if (size == room) {
            LoadedImage again(*saved, "jpg");
            EXPECT_EQ(again.packets(), std::vector<std::string>{text});
        } else {
            EXPECT_NE(image.logged().find("too large for one JPEG segment"), std::string::npos);
            // The loaded bytes stay for another try.
            image.container.removeAllEmbedded();
            // The source had no XMP, so with the oversized packet gone the save must return the
            // original bytes exactly.
            EXPECT_EQ(image.save(), source);
        }
    }
}

TEST(Jpeg, RewriteFailsWhereTheWalkFails) {
    struct Case {
        const char *what;
        std::string file;
        const char *logged;
    };
    // No packet is edited here; the save fails on the file's structure alone. The last file ends
    // cleanly after a whole segment, where another marker is due, and is refused, unlike the file
    // cut inside a segment in the test of new packets, which can be saved.
    const Case cases[] = {
        {"a segment length below 2",
         JpegBuilder().soi().raw(std::string("\xFF\xE0\x00\x00", 4)).scan().bytes(),
         "JPEG segment length below 2"},
        {"garbage between segments", JpegBuilder().soi().raw("xx").scan().bytes(),
         "JPEG parse error 2"},
        {"no scan and no end", JpegBuilder().soi().tables().bytes(), "JPEG parse error 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoadedImage image(c.file, "jpg");
        // Loading succeeds although the same walk fails on saving, so a true result from a load
        // does not promise that the file can be rewritten.
        EXPECT_TRUE(image.loaded);
        EXPECT_FALSE(image.save());
        EXPECT_NE(image.logged().find(c.logged), std::string::npos) << image.logged();
    }
}
