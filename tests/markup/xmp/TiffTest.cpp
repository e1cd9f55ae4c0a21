/*
 * Builds small TIFF files in memory, loads them through the XMP container, changes or removes
 * packets, saves, and parses the saved bytes again to compare them with the source. TiffBuilder
 * hands out offsets as it lays down blocks and IFDs, so data is built before the entries that
 * point at it. LoadedImage couples the container with its log, while TiffReadback exposes the IFD
 * chain of raw bytes. The later tests use malformed files to show the split between reading, which
 * keeps the packets found before the damage, and saving, which refuses and logs the reason.
 */
#include "tests/markup/xmp/ImageBuilders.h"
#include "tests/markup/xmp/XmpTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using vantrel::test::LoadedImage;
using vantrel::test::TiffBuilder;
using vantrel::test::TiffEntry;
using vantrel::test::TiffReadback;
using vantrel::test::xmpDocument;
using vantrel::test::xmpPacket;

namespace {

// The packets hold different documents, so one that lands in the wrong IFD or slot fails the
// comparison instead of matching by chance.
const std::string kPacketA = xmpPacket(xmpDocument("A"));
const std::string kPacketB = xmpPacket(xmpDocument("B"), 10);

TiffEntry xmpEntry(const std::string &packet) {
    // 700 is the TIFF tag for XMP. Type 1 is BYTE, so the count equals the packet's size; later
    // tests raise the count alone to make an entry claim more than it has.
    return TiffEntry{700, 1, static_cast<uint32_t>(packet.size()), packet};
}

// An image IFD with EXIF (pointing at an interoperability IFD) and GPS IFDs and the extra
// entries.
std::string exifImage(bool bigEndian, bool shortArrays, std::vector<TiffEntry> extra = {}) {
    // Built from the inside out: the interoperability IFD first, then the EXIF IFD that holds its
    // offset, then GPS, and last the image IFD with the offsets of both.
    TiffBuilder b(bigEndian);
    const uint32_t interop = b.ifd({b.ascii(1, "R98"), b.bytesEntry(2, 7, "0100")});
    // Type 5 is RATIONAL, a pair of LONGs, so {1, 250} reads as 1/250. The length 17 is spelled
    // out for the comment value, 8 bytes of character code plus 9 of text; without it the string
    // would end at the first NUL, after 5 bytes.
    const uint32_t exif = b.ifd({b.longs(33434, {1, 250}, 5), b.ascii(36867, "2020:01:02 03:04:05"),
                                 b.bytesEntry(37510, 7, std::string("ASCII\0\0\0a comment", 17)),
                                 b.longs(40965, {interop})});
    // The length of 4 keeps the two NUL bytes in the value. Tag 2 holds three RATIONALs: 48/1,
    // 51/1 and 0/1.
    const uint32_t gps = b.ifd({b.bytesEntry(0, 1, std::string("\x02\x03\0\0", 4)), b.ascii(1, "N"),
                                b.longs(2, {48, 1, 51, 1, 0, 1}, 5)});
    extra.push_back(b.ascii(315, "Someone"));
    extra.push_back(b.longs(34665, {exif}));
    extra.push_back(b.longs(34853, {gps}));
    b.setFirstIfd(b.image(40, 30, 7, shortArrays, extra));
    return b.bytes();
}

// Everything but the XMP entries and the offsets of the two files' IFDs agree: tags in order,
// types, counts, values, the pointed-to IFDs and the image data.
void expectSameImage(const TiffReadback::Ifd &before, const TiffReadback::Ifd &after) {
    // XMP entries are left out on both sides because a packet may have been replaced, added or
    // removed between the two files. The rest keep their order, which lets the loop below compare
    // by position.
    auto strip = [](const TiffReadback::Ifd &ifd) {
        std::vector<TiffEntry> kept;
        for (const TiffEntry &e : ifd.entries)
            if (e.tag != 700)
                kept.push_back(e);
        return kept;
    };
    const std::vector<TiffEntry> a = strip(before), b = strip(after);
    // A failed ASSERT returns from this helper only, not from the test that called it. Here it
    // guards b[i] in the loop, which would run past the end of a shorter vector.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(a[i].tag);
        EXPECT_EQ(a[i].tag, b[i].tag);
        EXPECT_EQ(a[i].count, b[i].count);
        // Offsets move; StripOffsets and TileOffsets become LONG.
        if (a[i].tag == 273 || a[i].tag == 324 || a[i].tag == 513 || a[i].tag == 34665 ||
            a[i].tag == 34853 || a[i].tag == 40965) {
            // The values of these entries are file offsets and may differ, so only the type is
            // checked: 273 and 324 must be LONG (4) whatever the source used, while 513 and the
            // IFD pointers keep their own type.
            EXPECT_EQ(b[i].type, a[i].tag == 273 || a[i].tag == 324 ? 4 : a[i].type);
            continue;
        }
        EXPECT_EQ(a[i].type, b[i].type);
        EXPECT_EQ(a[i].value, b[i].value);
    }
    // Together with the recursion below, this makes up for the skipped offsets: a wrong strip,
    // tile or pointer offset shows up as different bytes or different entries.
    EXPECT_EQ(before.imageData, after.imageData);
    // The counts must match before the loop indexes both lists. For the EXIF image, one call down
    // compares the EXIF and GPS IFDs, and the next one the interoperability IFD.
    ASSERT_EQ(before.pointed.size(), after.pointed.size());
    for (size_t i = 0; i < before.pointed.size(); ++i)
        expectSameImage(before.pointed[i], after.pointed[i]);
}

// Packets come out in chain order and, within an IFD, in entry order, which is the order the
// container's indexes are expected to follow. Pointed-to IFDs such as EXIF are not searched.
std::vector<std::string> xmpValues(const TiffReadback &file) {
    std::vector<std::string> out;
    for (const auto &ifd : file.chain)
        for (const TiffEntry &e : ifd.entries)
            if (e.tag == 700)
                out.push_back(e.value);
    return out;
}

} // namespace

// One IFD with a packet, in both byte orders and both strip array types: the rewrite keeps
// every entry and its value, the image data, the EXIF, GPS and interoperability IFDs and the
// byte order; only the packet changes.
TEST(Tiff, ReplacingAPacketKeepsTheRest) {
    for (const bool big : {false, true}) {
        for (const bool shortArrays : {false, true}) {
            SCOPED_TRACE(std::string(big ? "MM" : "II") + (shortArrays ? " SHORT" : " LONG"));
            const std::string source = exifImage(big, shortArrays, {xmpEntry(kPacketA)});
            LoadedImage image(source, "tif");
            ASSERT_TRUE(image.loaded) << image.logged();
            ASSERT_EQ(image.packets(), std::vector<std::string>{kPacketA});
            // Replacing keeps the packet's padding, so the longer document makes the packet longer
            // and whatever is stored behind it has to move, which puts the rewriting of offsets to
            // work.
            ASSERT_TRUE(image.replace(0, xmpDocument("A much longer title than before")));
            const auto saved = image.save();
            ASSERT_TRUE(saved) << image.logged();
            EXPECT_EQ(saved->substr(0, 2), big ? "MM" : "II");
            // Both sides are parsed from bytes, so the comparison rests on what is in the files
            // and not on the container's own state.
            const TiffReadback before(source), after(*saved);
            ASSERT_TRUE(after.ok);
            ASSERT_EQ(after.chain.size(), 1u);
            expectSameImage(before.chain[0], after.chain[0]);
            // expectSameImage ignores tag 700, so this is what shows that the packet's entry is
            // still there and in its old place.
            EXPECT_EQ(before.chain[0].tags(), after.chain[0].tags());
            EXPECT_EQ(xmpValues(after), image.packets());
            // The strip byte counts (279) keep the array type of the source, SHORT (3) or LONG
            // (4), unlike the strip offsets, which expectSameImage requires to be LONG.
            EXPECT_EQ(after.chain[0].find(279)->type, shortArrays ? 3 : 4);
            LoadedImage again(*saved, "tif");
            EXPECT_EQ(again.packets(), image.packets());
        }
    }
}

TEST(Tiff, PacketsInTwoIfds) {
    TiffBuilder b(true);
    // The second IFD is laid down ahead of the first, so the packet order expected below has to
    // come from following the chain and not from positions in the file.
    const uint32_t second = b.image(8, 4, 4, false, {xmpEntry(kPacketB)}, 2);
    const uint32_t first = b.image(16, 12, 5, true, {xmpEntry(kPacketA)}, 1);
    b.setFirstIfd(first);
    b.setNext(first, second);
    LoadedImage image(b.bytes(), "tiff");
    ASSERT_EQ(image.packets(), (std::vector<std::string>{kPacketA, kPacketB}));

    // Slot 1 is the second IFD's packet, for writing too.
    ASSERT_TRUE(image.replace(1, xmpDocument("second")));
    const auto saved = image.save();
    ASSERT_TRUE(saved) << image.logged();
    const TiffReadback before(b.bytes()), after(*saved);
    ASSERT_EQ(after.chain.size(), 2u);
    // The untouched packet has to match its original bytes, padding included, while the replaced
    // one must equal what the container reports.
    EXPECT_EQ(xmpValues(after), (std::vector<std::string>{kPacketA, image.packets()[1]}));
    for (size_t i = 0; i < 2; ++i)
        expectSameImage(before.chain[i], after.chain[i]);

    // Removing the first leaves its entry out; the second packet stays where it was.
    LoadedImage removed(b.bytes(), "tiff");
    ASSERT_TRUE(removed.container.removeEmbedded(0));
    const auto saved2 = removed.save();
    ASSERT_TRUE(saved2);
    const TiffReadback after2(*saved2);
    // The entry must be gone altogether: for one left behind with an empty value, find would still
    // return a pointer.
    EXPECT_EQ(after2.chain[0].find(700), nullptr);
    EXPECT_EQ(after2.chain[1].find(700)->value, kPacketB);
}

// A new packet becomes an entry of the first IFD, where readers look for the image's XMP, in
// tag order, of type BYTE; when a later IFD holds a packet, new ones follow it there, so the
// packets keep their order.
TEST(Tiff, ANewPacketJoinsTheFirstIfd) {
    for (const bool laterPacket : {false, true}) {
        SCOPED_TRACE(laterPacket ? "the second IFD holds a packet" : "no packet");
        TiffBuilder b;
        std::vector<TiffEntry> extra = {b.ascii(33432, "(c)")};
        if (laterPacket)
            extra.push_back(xmpEntry(kPacketB));
        const uint32_t second = b.image(8, 4, 4, false, extra, 2);
        const uint32_t first = b.image(16, 12, 5, false, {b.ascii(33432, "(c)")}, 1);
        b.setFirstIfd(first);
        b.setNext(first, second);
        LoadedImage image(b.bytes(), "tif");
        ASSERT_TRUE(image.loaded);
        ASSERT_EQ(image.container.getNumEmbedded(), laterPacket ? 1 : 0);
        // The index one past the existing packets asks for a new one: 0 when the file has none, 1
        // when the second IFD holds packet B.
        ASSERT_TRUE(image.replace(laterPacket ? 1 : 0, xmpDocument("new")));
        const auto saved = image.save();
        ASSERT_TRUE(saved) << image.logged();
        const TiffReadback after(*saved);
        ASSERT_EQ(after.chain.size(), 2u);
        const TiffReadback::Ifd &target = after.chain[laterPacket ? 1 : 0];
        // Position 9 is the place between 279 and 33432. With packet B already there, the new
        // packet becomes entry 10, otherwise it is entry 9; the type check below uses the same two
        // positions.
        std::vector<uint16_t> tags = {256, 257, 258, 259, 262, 273, 277, 278, 279, 700, 33432};
        if (laterPacket)
            tags.insert(tags.begin() + 9, 700);
        EXPECT_EQ(target.tags(), tags);
        EXPECT_EQ(target.entries.back().tag, 33432);
        // The IFD that was not chosen must stay without a packet, so the new one is not written to
        // both.
        EXPECT_EQ(after.chain[laterPacket ? 0 : 1].find(700), nullptr);
        EXPECT_EQ(xmpValues(after), image.packets());
        EXPECT_EQ(target.entries[laterPacket ? 10 : 9].type, 1);
        const TiffReadback before(b.bytes());
        for (size_t i = 0; i < 2; ++i)
            expectSameImage(before.chain[i], after.chain[i]);
        LoadedImage again(*saved, "tif");
        EXPECT_EQ(again.packets(), image.packets());
    }

    // In an IFD out of tag order, a new packet still comes after the IFD's own.
    TiffBuilder b;
    b.setFirstIfd(b.ifd(
        {b.shorts(256, {1}), b.ascii(40000, "late"), xmpEntry(kPacketA), b.shorts(257, {1})}));
    LoadedImage image(b.bytes(), "tif");
    ASSERT_TRUE(image.replace(1, xmpDocument("new")));
    const auto saved = image.save();
    ASSERT_TRUE(saved) << image.logged();
    // Placing the new entry before the first larger tag would put it ahead of 40000 and so ahead
    // of packet A, turning the packets round. Counting from A's entry onwards, only 257 follows
    // and it is smaller, so the new 700 goes to the end.
    EXPECT_EQ(TiffReadback(*saved).chain[0].tags(),
              (std::vector<uint16_t>{256, 40000, 700, 257, 700}));
    EXPECT_EQ(LoadedImage(*saved, "tif").packets(), image.packets());
}

// Strips named twice are copied once, and both offsets point at the copy.
TEST(Tiff, SharedStripsStayShared) {
    TiffBuilder b;
    // Each block is one strip: 8 pixels by 8 rows at 8 bits is 64 bytes. The 24 rows need three
    // strips, and the first and third name the same block.
    const uint32_t blank = b.block(std::string(64, '\0'));
    const uint32_t ink = b.block(std::string(64, 'k'));
    b.setFirstIfd(b.ifd({b.shorts(256, {8}), b.shorts(257, {24}), b.shorts(258, {8}),
                         b.shorts(259, {1}), b.shorts(262, {1}), b.longs(273, {blank, ink, blank}),
                         b.shorts(277, {1}), b.shorts(278, {8}), b.longs(279, {64, 64, 64})}));
    LoadedImage image(b.bytes(), "tif");
    // No packet is changed here; a plain save already goes through the rewrite that has to
    // recognise the repeated offset.
    const auto saved = image.save();
    ASSERT_TRUE(saved) << image.logged();
    const TiffReadback after(*saved);
    const TiffEntry &offsets = *after.chain[0].find(273);
    EXPECT_EQ(after.arrayValue(offsets, 0), after.arrayValue(offsets, 2));
    EXPECT_EQ(after.chain[0].imageData,
              std::string(64, '\0') + std::string(64, 'k') + std::string(64, '\0'));
    // The source stores two blocks for three strips. A separate copy of the third would add 64
    // bytes, so the result must stay below the source size plus that.
    EXPECT_LT(saved->size(), b.bytes().size() + 64);
}

// Tiles move like strips, the JPEG interchange block as one block.
TEST(Tiff, TilesAndTheJpegBlockMove) {
    TiffBuilder b(true);
    // Each block fills one 16 by 16 tile at 8 bits, 256 bytes, and two tiles cover the 16 by 32
    // image.
    const uint32_t t1 = b.block(std::string(256, 'a'));
    const uint32_t t2 = b.block(std::string(256, 'b'));
    // Two marker bytes, 11 bytes of text with its spaces and two more marker bytes make the 15
    // that entry 514 gives as the length.
    const uint32_t jpeg = b.block("\xFF\xD8 thumbnail \xFF\xD9");
    // This IFD is passed below as the successor of the tiled one, so it must exist first; the
    // chain then has two IFDs without a call to setNext.
    const uint32_t thumb = b.ifd({b.longs(513, {jpeg}), b.longs(514, {15})});
    const uint32_t tiled =
        b.ifd({b.shorts(256, {16}), b.shorts(257, {32}), b.shorts(258, {8}), b.shorts(259, {1}),
               b.shorts(262, {1}), b.shorts(322, {16}), b.shorts(323, {16}), b.longs(324, {t1, t2}),
               b.shorts(325, {256, 256}), xmpEntry(kPacketA)},
              thumb);
    b.setFirstIfd(tiled);
    LoadedImage image(b.bytes(), "tif");
    ASSERT_TRUE(image.replace(0, xmpDocument("t")));
    const auto saved = image.save();
    ASSERT_TRUE(saved) << image.logged();
    const TiffReadback before(b.bytes()), after(*saved);
    ASSERT_EQ(after.chain.size(), 2u);
    EXPECT_EQ(after.chain[0].imageData, std::string(256, 'a') + std::string(256, 'b'));
    // For this IFD, which has neither strips nor tiles, imageData is the block named by 513 and
    // 514. That is how expectSameImage would notice a thumbnail that was lost or shifted.
    EXPECT_EQ(after.chain[1].imageData, "\xFF\xD8 thumbnail \xFF\xD9");
    for (size_t i = 0; i < 2; ++i)
        expectSameImage(before.chain[i], after.chain[i]);
}

// Files whose rewrite would leave an offset pointing at moved or missing data, and files that
// lie about their layout, are refused: the save fails with the reason and writes nothing.
TEST(Tiff, RefusedFiles) {
    // The file is a function, so each source is built inside the loop under its own SCOPED_TRACE.
    // The logged text ties the refusal to the intended cause, since a save could also fail for
    // another reason.
    struct Case {
        const char *what;
        std::function<std::string()> file;
        const char *logged;
    };
    // The inner lambda runs long after this one has returned, so it must hold its own copy of
    // extra; a reference would dangle.
    auto withExtra = [](std::vector<TiffEntry> extra) {
        return [extra] {
            TiffBuilder b;
            b.setFirstIfd(b.image(8, 8, 4, false, extra));
            return b.bytes();
        };
    };
    // Used only to make entries, never for its bytes. It has the same default byte order as the
    // builders inside the lambdas, so the entry values fit the files they end up in.
    TiffBuilder t;
    const Case cases[] = {
        {"a MakerNote in the EXIF IFD",
         [] {
             TiffBuilder b;
             // A MakerNote has a vendor's private layout and may contain file offsets, which a
             // rewrite can neither find nor adjust.
             const uint32_t exif = b.ifd({b.bytesEntry(37500, 7, "Maker offsets 1234")});
             b.setFirstIfd(b.image(8, 8, 4, false, {b.longs(34665, {exif})}));
             return b.bytes();
         },
         "MakerNote"},
        {"SubIFDs", withExtra({t.longs(330, {8})}), "SubIFDs"},
        {"FreeOffsets", withExtra({t.longs(288, {8}), t.longs(289, {4})}), "FreeOffsets"},
        {"an entry of type IFD", withExtra({t.longs(50000, {8}, 13)}), "type IFD"},
        {"old-style JPEG tables", withExtra({t.longs(519, {8})}), "JPEGQTables"},
        {"an EXIF pointer of two values", withExtra({t.longs(34665, {8, 8})}), "one LONG"},
        {"strip offsets without byte counts",
         [] {
             TiffBuilder b;
             b.setFirstIfd(b.ifd({b.shorts(256, {1}), b.longs(273, {8})}));
             return b.bytes();
         },
         "without their byte counts"},
        {"strip arrays of different lengths",
         [] {
             TiffBuilder b;
             // Two offsets but one byte count, so the second strip would have no known size.
             b.setFirstIfd(b.ifd({b.longs(273, {8, 9}), b.longs(279, {1})}));
             return b.bytes();
         },
         "TIFF strip counts do not match!"},
        {"a strip past the end",
         [] {
             TiffBuilder b;
             // The offset 8 lies within the file; it is the end of the strip, 8 + 100000, that
             // does not.
             b.setFirstIfd(b.ifd({b.longs(273, {8}), b.longs(279, {100000})}));
             return b.bytes();
         },
         "image data lies outside the file"},
        {"strip offsets of type BYTE",
         [] {
             TiffBuilder b;
             b.setFirstIfd(b.ifd({b.bytesEntry(273, 1, "\x08"), b.longs(279, {1})}));
             return b.bytes();
         },
         "neither SHORT nor LONG"},
        {"a value past the end",
         [] {
             TiffBuilder b;
             // The value is written in full and only the count is falsified, so the entry points
             // at real text but claims 5,000 bytes from there.
             TiffEntry e = b.ascii(270, "a description");
             e.count = 5000;
             b.setFirstIfd(b.image(8, 8, 4, false, {e}));
             return b.bytes();
         },
         "value lies outside the file"},
        {"a JPEG interchange offset without its length", withExtra({t.longs(513, {8})}),
         "no single length"},
        {"StripOffsets twice",
         [] {
             TiffBuilder b;
             // With the tag given twice, nothing says which of the two arrays the byte counts
             // belong to.
             b.setFirstIfd(b.ifd({b.longs(273, {8}), b.longs(273, {8}), b.longs(279, {1})}));
             return b.bytes();
         },
         "appears twice"},
        {"an IFD pointing back at itself",
         [] {
             TiffBuilder b;
             const uint32_t ifd = b.image(8, 8, 8, false);
             b.setFirstIfd(ifd);
             b.setNext(ifd, ifd);
             return b.bytes();
         },
         "TIFF IFD met twice"},
        {"an EXIF IFD pointing at itself",
         [] {
             TiffBuilder b;
             // Its one entry fits its field, so the IFD starts where the file ends now.
             const uint32_t self = static_cast<uint32_t>(b.bytes().size());
             const uint32_t exif = b.ifd({b.longs(34665, {self})});
             b.setFirstIfd(b.image(8, 8, 8, false, {b.longs(34665, {exif})}));
             return b.bytes();
         },
         "TIFF IFD met twice"},
        {"a strip offset array far larger than the file",
         [] {
             TiffBuilder b;
             TiffEntry offsets = b.longs(273, {8, 8});
             // 2^30 LONGs take 2^32 bytes, which wraps to 0 in 32 bits. A size computed that
             // narrowly would pass the bounds check, so this case also covers the width of the
             // arithmetic.
             offsets.count = 1u << 30;
             b.setFirstIfd(b.ifd({offsets, b.longs(279, {1, 1})}));
             return b.bytes();
         },
         "value lies outside the file"},
        {"values that share their bytes many times over",
         [] {
             TiffBuilder b;
             // Each entry on its own lies within the file. Only the sum gives the case away: ten
             // values of 3,000 bytes are 30,000, about ten times the file, and copying each would
             // inflate the output.
             const uint32_t text = b.block(std::string(3000, 't'));
             std::vector<TiffEntry> entries;
             for (uint16_t tag = 60000; tag < 60010; ++tag)
                 entries.push_back(TiffEntry{tag, 2, 3000, b.u32(text)});
             b.setFirstIfd(b.ifd(entries));
             // The entries' fields hold the offset of the one text.
             return b.bytes();
         },
         "values of an IFD add up to more than the file"},
        {"overlapping strips",
         [] {
             TiffBuilder b;
             // The last strip ends at data + 2 + 2990, still inside the 3,000 byte block, so no
             // single strip is out of bounds. Together they claim 8,970 bytes of a file just over
             // 3,000.
             const uint32_t data = b.block(std::string(3000, 'p'));
             b.setFirstIfd(b.ifd(
                 {b.longs(273, {data, data + 1, data + 2}), b.longs(279, {2990, 2990, 2990})}));
             return b.bytes();
         },
         "image data blocks of an IFD add up to more than the file"},
        {"a chain of 1,001 IFDs",
         [] {
             TiffBuilder b;
             // Built from the tail: 0 ends the chain, and each new IFD links to the one made
             // before it. 1,001 IFDs are one over the limit named in the message.
             uint32_t next = 0;
             for (int i = 0; i < 1001; ++i)
                 next = b.ifd({b.shorts(254, {0})}, next);
             b.setFirstIfd(next);
             return b.bytes();
         },
         "more than 1000 IFDs"},
        {"an empty second IFD",
         [] {
             TiffBuilder b;
             const uint32_t empty = b.ifd({});
             const uint32_t ifd = b.image(8, 8, 8, false);
             b.setFirstIfd(ifd);
             b.setNext(ifd, empty);
             return b.bytes();
         },
         "TIFF IFD has no entries"},
        {"a next IFD past the end",
         [] {
             TiffBuilder b;
             const uint32_t ifd = b.image(8, 8, 8, false);
             b.setFirstIfd(ifd);
             b.setNext(ifd, 1u << 30);
             return b.bytes();
         },
         "Failed to seek to next IFD offset"},
        {"an IFD cut short",
         [] {
             TiffBuilder b;
             b.setFirstIfd(b.image(8, 8, 8, false));
             // The IFD ends the file. Cutting 30 bytes takes its 4-byte link, two 12-byte entries
             // and 2 bytes of a third, so reading stops inside an entry.
             return b.bytes().substr(0, b.bytes().size() - 30);
         },
         "Failed to read tag in IFD"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = c.file();
        LoadedImage image(file, "tif");
        // These files do load: the damage is no reason to withhold packets that can be read, and
        // the refusal comes at the save.
        ASSERT_TRUE(image.loaded) << image.logged();
        // Filled beforehand, so a size of 0 afterwards shows that the failed save left neither old
        // nor partial content in the buffer.
        vantrel::DataBuffer out = vantrel::test::bufferOf("left over");
        EXPECT_FALSE(image.container.saveToBuffer(out, image.log));
        EXPECT_EQ(out.getSize(), 0u);
        EXPECT_NE(image.logged().find(c.logged), std::string::npos) << image.logged();
    }
}

TEST(Tiff, ReadingStopsAtABrokenIfdWithThePacketsBefore) {
    struct Case {
        const char *what;
        // Adds the second IFD, which breaks the walk; its offset.
        std::function<uint32_t(TiffBuilder &, uint32_t)> second;
        // What must survive the break: packet A in every case, and packet B where it is read
        // before the fault is met.
        std::vector<std::string> packets;
        const char *logged;
    };
    const Case cases[] = {
        {"a loop back to the first IFD",
         [](TiffBuilder &b, uint32_t first) {
             const uint32_t second = b.image(8, 8, 8, false, {xmpEntry(kPacketB)});
             // The loop is noticed only on arriving at the first IFD again, when the second has
             // already been read, so both packets count.
             b.setNext(second, first);
             return second;
         },
         {kPacketA, kPacketB},
         "TIFF IFD met twice"},
        {"an XMP count over 5,000,000",
         [](TiffBuilder &b, uint32_t) {
             TiffEntry e = xmpEntry(kPacketB);
             // One above the limit, so the count itself is the reported cause and not a failed
             // read.
             e.count = 5000001;
             return b.image(8, 8, 8, false, {e});
         },
         {kPacketA},
         "Invalid XMP byte count"},
        {"an XMP value past the end",
         [](TiffBuilder &b, uint32_t) {
             TiffEntry e = xmpEntry(kPacketB);
             // Well under the limit of 5,000,000 but longer than the file, so this count is
             // accepted and the read fails instead.
             e.count = 100000;
             return b.image(8, 8, 8, false, {e});
         },
         {kPacketA},
         "Failed to read XMP data."},
        {"an IPTC value past the end",
         [](TiffBuilder &b, uint32_t) {
             // Tag 700 sorts before 33723, so packet B is already held when the IPTC read fails.
             return b.image(8, 8, 8, false,
                            {xmpEntry(kPacketB), TiffEntry{33723, 7, 100000, std::string(8, 'i')}});
         },
         {kPacketA, kPacketB},
         "Failed to read IPTC data."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TiffBuilder b;
        const uint32_t first = b.image(8, 8, 8, false, {xmpEntry(kPacketA)});
        b.setFirstIfd(first);
        // The case adds its IFD to the same builder, and only then is the first IFD linked to it,
        // because its offset is not known earlier.
        b.setNext(first, c.second(b, first));
        LoadedImage image(b.bytes(), "tif");
        EXPECT_TRUE(image.loaded);
        EXPECT_EQ(image.packets(), c.packets);
        EXPECT_NE(image.logged().find(c.logged), std::string::npos) << image.logged();
    }
}

TEST(Tiff, HeadersThatAreNoClassicTiff) {
    struct Case {
        const char *what;
        std::string file;
        const char *logged;
    };
    // Lengths are given so that NUL bytes stay in the strings. BigTIFF has '+', 43, where classic
    // TIFF has '*', 42. The five-byte header breaks off inside the 4-byte offset, and 00 01 00 00
    // is offset 256 in little-endian order, past the end of an 8-byte file.
    const Case cases[] = {
        {"BigTIFF", std::string("II+\0\x08\0\0\0\x10\0\0\0\0\0\0\0", 16),
         "Invalid TIFF file.  Did not find 42."},
        {"a JPEG", std::string("\xFF\xD8\xFF\xE0", 4), "Invalid TIFF file.  Did not find 42."},
        {"one byte", "I", "Failed to input 2nd byte of TIFF file"},
        {"no first IFD offset", std::string("II*\0\x08", 5), "Failed to input 1st IFD offset"},
        {"a first IFD past the end", std::string("II*\0\x00\x01\0\0", 8),
         "Failed to seek to 1st IFD offset"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoadedImage image(c.file, "tif");
        // Unlike a fault further along the chain, a bad header fails the load itself, and the save
        // attempted afterwards yields nothing.
        EXPECT_FALSE(image.loaded);
        EXPECT_NE(image.logged().find(c.logged), std::string::npos) << image.logged();
        EXPECT_FALSE(image.save());
    }
}
