/*
 * Compresses and uncompresses data with Gzip, in memory and through files, and checks the bytes,
 * the header properties and the log. Filename, Comment and ExtraData go into the header when
 * compressing and are set from the header when uncompressing, so one object carries state from
 * call to call. Failures show as an empty array or false, with the reason in the log. As empty
 * data can also be a valid result, the log is what tells the two apart.
 */
#include <Vantrel/Gzip.h>

#include "tests/support/GzipMembers.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using Vantrel::ByteArray;
using Vantrel::DateTime;
using Vantrel::Gzip;
namespace vt = vantrel::test;

namespace {

ByteArray bytes(const std::string &s) {
    return ByteArray(s.begin(), s.end());
}

std::string str(const ByteArray &b) {
    return std::string(b.begin(), b.end());
}

// Looks at the log as it stands now, so call it right after the operation in question.
bool logHas(Gzip &gz, const char *text) {
    return gz.get_LastErrorText().utf8().find(text) != std::string::npos;
}

} // namespace

TEST(Gzip, Properties) {
    Gzip gz;
    EXPECT_EQ(gz.get_Filename().utf8(), "");
    EXPECT_EQ(gz.get_Comment().utf8(), "");
    EXPECT_TRUE(gz.get_ExtraData().empty());
    // No time is known yet.
    EXPECT_EQ(gz.get_LastMod(), DateTime());

    gz.put_Filename("n\xc3\xa4me.txt");
    gz.put_Comment("note");
    gz.put_ExtraData(bytes("XY\x01\x00z"));
    // The header holds whole seconds, so the 999 milliseconds are gone when the property is read
    // back.
    gz.put_LastMod(DateTime(2023, 11, 14, 22, 13, 20, 999));
    EXPECT_EQ(gz.get_Filename().utf8(), "n\xc3\xa4me.txt");
    EXPECT_EQ(gz.get_Comment().utf8(), "note");
    EXPECT_EQ(str(gz.get_ExtraData()), "XY\x01\x00z");
    EXPECT_EQ(gz.get_LastMod(), DateTime(2023, 11, 14, 22, 13, 20));

    // FNAME in the ANSI code page (Windows-1252), MTIME from LastMod.
    const std::string member = str(gz.CompressMemory(bytes("data")));
    // MTIME sits at offset 4, least significant byte first: 00 f1 53 65 is 0x6553f100, or
    // 1700000000 seconds after 1970, which is 2023-11-14 22:13:20 UTC.
    EXPECT_EQ(vt::toHex(member.substr(4, 4)), "00f15365");
    // The length of 14 covers eight name bytes, a zero, four comment bytes and a zero. It has to
    // be given because the text contains zeros.
    EXPECT_NE(member.find(std::string("n\xe4me.txt\0note\0", 14)), std::string::npos);

    // A fresh object, so the properties checked below can only come from the member's header.
    Gzip reader;
    EXPECT_EQ(str(reader.UncompressMemory(bytes(member))), "data");
    EXPECT_EQ(reader.get_Filename().utf8(), "n\xc3\xa4me.txt");
    EXPECT_EQ(reader.get_Comment().utf8(), "note");
    EXPECT_EQ(str(reader.get_ExtraData()), "XY\x01\x00z");
}

TEST(Gzip, FailuresGiveEmptyResultsAndALog) {
    Gzip gz;
    EXPECT_TRUE(gz.UncompressMemory(bytes("not a gzip member")).empty());
    EXPECT_TRUE(logHas(gz, "Invalid GZip ID"));
    const std::string member = vt::gzipMember("abc");
    // A member ends with four CRC-32 bytes and four ISIZE bytes, so a change here spoils the
    // checksum and leaves the compressed data and the length as they were.
    EXPECT_TRUE(gz.UncompressMemory(bytes(vt::flipFromEnd(member, 5))).empty());
    EXPECT_TRUE(logHas(gz, "CRC-32"));
    // Trailing bytes do not fail the call: the data is returned and the log carries a note, so a
    // message in the log does not by itself mean failure.
    EXPECT_EQ(str(gz.UncompressMemory(bytes(member + std::string(4, '\0')))), "abc");
    EXPECT_TRUE(logHas(gz, "Ignoring data after the last gzip member"));

    // The extra field's length is stored in 16 bits, at most 65535. The setter takes one byte
    // more, and the failure appears only when compressing.
    gz.put_ExtraData(ByteArray(65536, 1));
    EXPECT_TRUE(gz.CompressMemory(bytes("x")).empty());
    EXPECT_TRUE(logHas(gz, "CompressMemory"));
    EXPECT_FALSE(gz.UncompressFile("/nonexistent/in.gz", ""));
    EXPECT_TRUE(gz.CompressFileToMem("/nonexistent/in").empty());
}

// The result is decoded straight into the returned array, sized from the last member's ISIZE:
// whatever the ISIZE says, the data comes out whole or the call fails.
TEST(Gzip, UncompressMemoryWhateverTheIsize) {
    const std::string big = vt::mixedSample(300000, 7);
    vt::MemberSpec stored;
    stored.data = vt::mixedSample(200000, 8);
    stored.level = 0;
    const std::string bigMember = vt::gzipMember(big);
    // Replaces the last four bytes, lowest first, so 3 becomes 03 00 00 00. The member is passed
    // by value, which keeps bigMember unchanged for the other cases.
    auto withIsize = [](std::string member, uint32_t isize) {
        for (int i = 0; i < 4; ++i)
            member[member.size() - 4 + i] = static_cast<char>(isize >> (8 * i));
        return member;
    };
    struct Case {
        const char *what;
        std::string member;
        std::string expected; // empty: the call fails
        const char *logged;
    };
    // With a small or empty last member, ISIZE says 1 or 0 although much more data comes before
    // it, so the array must grow. With zz appended, the input's final four bytes are no longer the
    // ISIZE at all.
    const Case cases[] = {
        {"one member", bigMember, big, nullptr},
        {"stored blocks", vt::gzipMember(stored), stored.data, nullptr},
        {"the last member small", bigMember + vt::gzipMember("x"), big + "x", nullptr},
        {"the last member empty", bigMember + vt::gzipMember(""), big, nullptr},
        {"trailing bytes", bigMember + "zz", big, "Ignoring data after the last gzip member"},
        {"ISIZE too large", withIsize(bigMember, 50000000), "", "ISIZE"},
        {"ISIZE too small", withIsize(bigMember, 3), "", "ISIZE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Gzip gz;
        const ByteArray out = gz.UncompressMemory(bytes(c.member));
        // Comparing inside EXPECT_TRUE keeps hundreds of thousands of bytes out of a failure
        // message.
        EXPECT_TRUE(str(out) == c.expected);
        EXPECT_TRUE(c.logged == nullptr || logHas(gz, c.logged));
    }
}

TEST(Gzip, Files) {
    vt::TempDir dir;
    vt::writeFileBytes(dir.file("in.txt"), "file content");
    Gzip gz;
    ASSERT_TRUE(gz.CompressFile(dir.file("in.txt"), dir.file("in.txt.gz")));
    // CompressFile stores the name without its directory and also sets LastMod.
    EXPECT_EQ(gz.get_Filename().utf8(), "in.txt");
    EXPECT_NE(gz.get_LastMod(), DateTime());
    ASSERT_TRUE(gz.CompressFile2(dir.file("in.txt"), "other.txt", dir.file("two.gz")));
    EXPECT_EQ(str(gz.UncompressFileToMem(dir.file("two.gz"))), "file content");
    EXPECT_EQ(gz.get_Filename().utf8(), "other.txt");
    // Without FNAME the output is named after the input.
    ASSERT_TRUE(gz.CompressFile2(dir.file("in.txt"), "", dir.file("in.txt.gz")));
    // With the source gone, the in.txt read below must be the one UncompressFile wrote, named by
    // taking .gz off the input path.
    std::filesystem::remove(dir.file("in.txt"));
    ASSERT_TRUE(gz.UncompressFile(dir.file("in.txt.gz"), ""));
    EXPECT_EQ(vt::readFileBytes(dir.file("in.txt")), "file content");
    ASSERT_TRUE(gz.CompressMemToFile(bytes("memory"), dir.file("m.gz")));
    ASSERT_TRUE(
        gz.UncompressMemToFile(bytes(vt::readFileBytes(dir.file("m.gz"))), dir.file("m.txt")));
    EXPECT_EQ(vt::readFileBytes(dir.file("m.txt")), "memory");
    // The gzip signature 1f 8b, followed by 8 for the deflate method.
    EXPECT_EQ(str(gz.CompressFileToMem(dir.file("m.txt"))).substr(0, 3), "\x1f\x8b\x08");
    EXPECT_TRUE(gz.get_LastErrorXml().utf8().find("<") != std::string::npos);
    gz.Dispose();
}
