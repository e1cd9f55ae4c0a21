/*
 * Checks the ZIP helpers that turn values into stored bytes and back: header field values, extra
 * fields and entry names. The functions under test are called on their classes without an object,
 * so the tests share no state and can run in any order. Most tests walk a table of inputs with the
 * expected result; the extra field test writes a field, compares its bytes and hands the same
 * buffer to the reader. Byte results are compared as hex, so that a failure prints readable text
 * even for non-ASCII names.
 */
#include "compress/zipformat/ZipFormat.h"
#include "compress/zipformat/ZipExtraField.h"
#include "compress/zipformat/ZipNames.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::DataBuffer;
using vantrel::StringBuffer;
using vantrel::ZipExtraField;
using vantrel::ZipFormat;
using vantrel::ZipNames;
using vantrel::test::bytesOf;
using vantrel::test::toHex;

namespace {

// The pointer borrows from s and carries no length. A temporary string passed here lives only to
// the end of the calling statement, so the result must not be stored from one.
const unsigned char *bytes(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

} // namespace

TEST(ZipFormat, FieldValues) {
    struct Case {
        const char *name;
        bool file;
        uint16_t attribute;
    };
    // Case of the extension does not matter, and only the last one counts: "notes.txt.gz" gives 0.
    // A bare "txt" has no extension, and a directory gives 0 even when its name contains ".txt".
    const Case cases[] = {
        {"notes.txt", true, 1}, {"NOTES.TXT", true, 1}, {"page.Htm", true, 1},
        {"page.html", true, 1}, {"doc.xml", true, 1},   {"notes.txt.gz", true, 0},
        {"dir.txt/", false, 0}, {"txt", true, 0},       {"", true, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZipFormat::internalAttributeFor(c.name, c.file), c.attribute) << c.name;

    // With the second argument false nothing is carried over, whatever the flags were.
    EXPECT_EQ(ZipFormat::carriedOverLocalFlags(0xFFFF, false), 0);
    // With it true, the high byte and bit 3 are dropped: 0xFFFF becomes 0x00F7.
    EXPECT_EQ(ZipFormat::carriedOverLocalFlags(0xFFFF, true), 0x00F7);
    // 0x0808 & 0x00F7 is 0, so the 1 in the result is not copied from the input: bit 0 is set by
    // the function itself.
    EXPECT_EQ(ZipFormat::carriedOverLocalFlags(0x0808, true), 0x0001);
    // Lengths other than 192 and 256 give strength 1, here 64 and 0 as well as 128.
    for (auto [bits, strength] : {std::pair{128, 1}, {192, 2}, {256, 3}, {64, 1}, {0, 1}})
        EXPECT_EQ(ZipFormat::aesStrengthForKeyLength(bits), strength) << bits;
    // The way back has the same fallback: strengths outside 1 to 3 read as 128 bits.
    for (auto [strength, bits] : {std::pair{1, 128}, {2, 192}, {3, 256}, {0, 128}, {4, 128}})
        EXPECT_EQ(ZipFormat::keyLengthForAesStrength(static_cast<uint8_t>(strength)), bits);
}

// The AE field's bytes, what readers take from it, and the own-cipher field.
TEST(ZipExtraField, AesAndOwnCipherFields) {
    DataBuffer f;
    ASSERT_TRUE(ZipExtraField::appendAesField(f, 3, 8));
    // Numbers are little-endian: ID 0x9901, a length of 7, version 2, the letters AE, strength 3
    // in one byte, then method 8. The 4-byte head and 7 bytes of content make the 11 that the
    // reader insists on.
    EXPECT_EQ(toHex(bytesOf(f)), "0199070002004145030800");
    int32_t bits = 0;
    uint16_t method = 0;
    ASSERT_TRUE(ZipExtraField::readAesField(f.getData2(), f.getSize(), bits, method));
    // The field holds strength 3; the reader hands out the key length that belongs to it.
    EXPECT_EQ(bits, 256);
    EXPECT_EQ(method, 8);
    // Vendor version 1 and another ID are read alike; any other length is not the field.
    const std::string ae1 = vantrel::test::fromHex("ffff070001004145020000");
    ASSERT_TRUE(ZipExtraField::readAesField(bytes(ae1), 11, bits, method));
    EXPECT_EQ(bits, 192);
    EXPECT_EQ(method, 0);
    // The same bytes that were accepted at 11 are refused when one byte is cut off.
    EXPECT_FALSE(ZipExtraField::readAesField(f.getData2(), 10, bits, method));

    DataBuffer own;
    ASSERT_TRUE(ZipExtraField::appendOwnCipherField(own, 3, 448));
    // The kind 3 sits at offset 8 and the key length at offset 12, where 448 is 0x1C0 and so is
    // stored as c0 01 00 00. The whole field is 20 bytes.
    EXPECT_EQ(toHex(bytesOf(own)), "77f239ab0000000003000000c001000000000000");
    int32_t kind = 0;
    ASSERT_TRUE(ZipExtraField::readOwnCipherField(own.getData2(), 20, kind, bits));
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(bits, 448);
    // Unlike the AES reader, which takes another ID, this one refuses the field once a single bit
    // of its first byte has changed.
    own.getData2()[0] ^= 1;
    EXPECT_FALSE(ZipExtraField::readOwnCipherField(own.getData2(), 20, kind, bits));
}

// Fields are found by ID until one runs past the end of the area.
TEST(ZipExtraField, FindField) {
    // The first field takes 4 + 5 = 9 bytes and the second 4 + 2 = 6, ending at 15. The last two
    // bytes are too few for a 4-byte field head. The lengths passed below cut the area at these
    // borders.
    const std::string area = vantrel::test::fromHex("5554050001020304057570020041429999");
    const unsigned char *data = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(ZipExtraField::findField(bytes(area), 9, 0x5455, &data, &length));
    EXPECT_EQ(length, 5u);
    // The result points into the caller's area, just past the field's head, so it is valid only as
    // long as that area.
    EXPECT_EQ(data, bytes(area) + 4);
    ASSERT_TRUE(ZipExtraField::findField(bytes(area), 15, 0x7075, &data, &length));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(data), length), "AB");
    // The second field ends at byte 15. With 14 given its content would run past the end, so it is
    // not found, although its head is complete.
    EXPECT_FALSE(ZipExtraField::findField(bytes(area), 14, 0x7075, &data, &length));
    EXPECT_FALSE(ZipExtraField::findField(bytes(area), 17, 0x9999, &data, &length));
    EXPECT_FALSE(ZipExtraField::findField(nullptr, 0, 0x5455, &data, &length));
}

// The names entries are written under.
TEST(ZipNames, StoredEntryName) {
    struct Case {
        const char *name;
        bool discard;
        const char *prefix;
        bool fromFile;
        bool dir;
        const char *stored;
    };
    // Backslashes become slashes only for names that come from files; the in-memory name and its
    // prefix stay as given. Discarding the path happens before the prefix is added, so "a/b\c.txt"
    // with "pre/" gives "pre/c.txt". A directory gets one closing slash, not a second one if it
    // has it already.
    const Case cases[] = {
        {"a\\b\\c.txt", false, "", true, false, "a/b/c.txt"},
        {"a\\b\\c.txt", true, "", true, false, "c.txt"},
        {"a/b\\c.txt", true, "pre/", true, false, "pre/c.txt"},
        {"a\\b", false, "", true, true, "a/b/"},
        {"a/b/", false, "", true, true, "a/b/"},
        {"mem\\data.bin", false, "p\\", false, false, "p\\mem\\data.bin"},
    };
    for (const auto &c : cases) {
        StringBuffer out;
        ZipNames::storedEntryName(c.name, c.discard, c.prefix, c.fromFile, c.dir, out);
        EXPECT_EQ(bytesOf(out), c.stored) << c.name;
    }
}

// UTF-8 names converted into code pages for writing and back.
TEST(ZipNames, CodePageConversions) {
    struct Case {
        int codePage;
        std::string utf8;
        std::string stored;
    };
    // The letter U+00E9 is c3 a9 in UTF-8, but one byte in the code pages: 82 in 437 and e9 in
    // 1252. Code page 65001 is UTF-8 itself, so its bytes pass through unchanged.
    const Case cases[] = {
        {437, "plain/name.txt", "plain/name.txt"},
        {437, "h\xc3\xa9", "h\x82"},
        {1252, "h\xc3\xa9", "h\xe9"},
        {866, "\xd0\x9f", "\x8f"},
        {65001, "h\xc3\xa9", "h\xc3\xa9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.codePage);
        DataBuffer stored;
        ASSERT_TRUE(ZipNames::utf8ToCodePage(StringBuffer(c.utf8.c_str()), c.codePage, stored));
        EXPECT_EQ(toHex(bytesOf(stored)), toHex(c.stored));
        StringBuffer back;
        ZipNames::codePageToUtf8(bytes(c.stored), static_cast<uint32_t>(c.stored.size()),
                                 c.codePage, true, back);
        EXPECT_EQ(bytesOf(back), c.utf8);
    }
    DataBuffer stored;
    // Code page 437 has no euro sign. The conversion reports failure instead of storing a
    // substitute, which lets a caller choose UTF-8.
    EXPECT_FALSE(ZipNames::utf8ToCodePage(StringBuffer("\xe2\x82\xac"), 437, stored));

    // One character each of 1, 2, 3 and 4 bytes, which makes the length of 10.
    EXPECT_TRUE(ZipNames::isWellFormedUtf8(bytes("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), 10));
    // In order: a sequence cut short, an overlong slash, a surrogate, a byte that UTF-8 does not
    // use, and a continuation byte without a lead byte.
    for (const std::string bad : {"\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xff", "a\x80"})
        EXPECT_FALSE(ZipNames::isWellFormedUtf8(bytes(bad), static_cast<uint32_t>(bad.size())))
            << toHex(bad);
}

// The bytes a name is stored as: the code page's when it holds the name exactly, else UTF-8,
// which the caller must flag.
TEST(ZipNames, StoredNameBytesFallBackToUtf8) {
    struct Case {
        const char *what;
        int codePage;
        std::string utf8;
        std::string stored;
        bool flagged;
    };
    // The choice is made for the whole name: in the row with one character beyond 437 the first
    // letter would fit, yet both stay UTF-8, since one flag covers all the bytes. A name that is
    // not UTF-8 is stored as it is and unflagged, because the flag would be untrue.
    const Case cases[] = {
        {"ASCII", 437, "dir/a.txt", "dir/a.txt", false},
        {"held by 437", 437, "d/\xc3\xa9t\xc3\xa9", "d/\x82t\x82", false},
        {"euro beyond 437", 437, "\xe2\x82\xac.txt", "\xe2\x82\xac.txt", true},
        {"one character of many beyond 437", 437, "\xc3\xa9\xe6\x97\xa5", "\xc3\xa9\xe6\x97\xa5",
         true},
        {"euro held by 1252", 1252, "\xe2\x82\xac", "\x80", false},
        {"Cyrillic held by 866", 866, "\xd0\x9f", "\x8f", false},
        {"code page 65001", 65001, "h\xc3\xa9", "h\xc3\xa9", true},
        {"not UTF-8: kept, unflagged", 437, "a\xff", "a\xff", false},
        {"empty", 437, "", "", false},
    };
    for (const auto &c : cases) {
        DataBuffer out;
        const bool flagged =
            ZipNames::storedNameBytes(StringBuffer(c.utf8.c_str()), c.codePage, out);
        EXPECT_EQ(flagged, c.flagged) << c.what;
        EXPECT_EQ(toHex(bytesOf(out)), toHex(c.stored)) << c.what;
    }
}
