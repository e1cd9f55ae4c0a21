/*
 * Checks a byte buffer through its public class: editing and slicing, text added in a named
 * charset, whole files read and written, and a native buffer taken over. Content goes in and comes
 * out through two small converters between std::string and ByteArray, so expected values can be
 * written as literals. Literals holding a zero byte carry an explicit length, since the zero would
 * otherwise end them. The tests share no objects, and the file test works inside a temporary
 * directory of its own.
 */
#include <Vantrel/ByteBuffer.h>

#include "binding/runtime/NativeAccess.h"
#include "foundation/containers/DataBuffer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

using Vantrel::ByteArray;
using Vantrel::ByteBuffer;
using Vantrel::String;

namespace {

ByteArray bytes(const std::string &s) {
    return ByteArray(s.begin(), s.end());
}

std::string text(const ByteArray &a) {
    return std::string(a.begin(), a.end());
}

TEST(ByteBuffer, BuildsAndReadsContent) {
    ByteBuffer b;
    EXPECT_EQ(b.get_Length(), 0u);
    EXPECT_TRUE(b.GetBytes().empty());

    b.Append(bytes("cde"));
    b.Prepend(bytes("ab"));
    b.Append({});
    b.Prepend({});
    // The length 3 is needed because the literal begins with a zero byte and would otherwise be
    // empty. The five bytes "abcde" plus these three make the length of 8 expected below.
    b.Append(bytes(std::string("\0fg", 3)));
    EXPECT_EQ(b.get_Length(), 8u);
    EXPECT_EQ(text(b.GetBytes()), std::string("abcde\0fg", 8));

    // Replace discards the old content. Each digit equals its own offset, so a slice in the table
    // below shows directly which positions it came from.
    b.Replace(bytes("0123456789"));
    EXPECT_EQ(text(b.GetBytes()), "0123456789");

    struct Case {
        const char *what;
        ByteArray got;
        std::string expected;
    };
    // The slices are taken while the table is built, all from the same ten bytes. Counts past the
    // end are cut and not refused: Mid(8, 100) gives "89". Mid(1, UINT32_MAX) guards the
    // arithmetic, because 1 + 4294967295 wraps to 0 in 32 bits, and a cut based on that sum would
    // lose the nine expected bytes.
    const Case cases[] = {
        {"Left 0", b.Left(0), ""},
        {"Left 3", b.Left(3), "012"},
        {"Left past the end", b.Left(100), "0123456789"},
        {"Right 0", b.Right(0), ""},
        {"Right 3", b.Right(3), "789"},
        {"Right 100 of 10 bytes", b.Right(100), "0123456789"},
        {"Mid inside", b.Mid(2, 3), "234"},
        {"Mid cut at the end", b.Mid(8, 100), "89"},
        {"Mid with the largest count", b.Mid(1, UINT32_MAX), "123456789"},
        {"Mid starting at Length", b.Mid(10, 1), ""},
        {"Mid starting far past the end", b.Mid(UINT32_MAX, UINT32_MAX), ""},
        {"Mid of count 0", b.Mid(4, 0), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text(c.got), c.expected);
    }

    b.Replace({});
    EXPECT_EQ(b.get_Length(), 0u);
    EXPECT_TRUE(b.Right(5).empty());
}

// Byte forms from the charsets' published tables.
TEST(ByteBuffer, AppendsTextInACharset) {
    struct Case {
        const char *what;
        String text;
        String charset;
        std::string expected;
    };
    // The UTF-16 forms carry no byte order mark: "A" is 41 00 and U+1F600 is the pair D83D DE00,
    // stored low byte first as 3D D8 00 DE, six bytes in all.
    const Case cases[] = {
        {"UTF-8 with an astral character", u8"a\U0001F600", "utf-8", "a\xF0\x9F\x98\x80"},
        {"embedded zero", String(std::u16string(u"a\0b", 3)), "utf-8", std::string("a\0b", 3)},
        {"UTF-16LE with a surrogate pair", u8"A\U0001F600", "utf-16",
         std::string("A\0\x3D\xD8\x00\xDE", 6)},
        {"UTF-16BE", u"\u00E9", "utf-16be", std::string("\0\xE9", 2)},
        {"windows-1252", u"\u00E9\u20AC", "windows-1252", "\xE9\x80"},
        {"charset name in capitals with blanks", u"\u00E9", " ISO-8859-1 ", "\xE9"},
        {"Shift_JIS", u"\u65E5\u672C", "shift_jis", "\x93\xFA\x96\x7B"},
        {"unknown charset means the ANSI code page", u"\u00E9", "no-such-charset", "\xE9"},
        {"empty charset means the ANSI code page", u"\u00E9", "", "\xE9"},
        {"null charset means the ANSI code page", u"\u00E9", String(), "\xE9"},
        {"null text", String(), "utf-8", ""},
        {"empty text", "", "utf-8", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ByteBuffer b;
        // The bracket already in the buffer shows on which side the encoded text lands, and that
        // null or empty text leaves existing content alone.
        b.Append(bytes("["));
        b.AppendStr(c.text, c.charset);
        EXPECT_EQ(text(b.GetBytes()), "[" + c.expected);
        ByteBuffer p;
        p.Append(bytes("]"));
        p.PrependStr(c.text, c.charset);
        EXPECT_EQ(text(p.GetBytes()), c.expected + "]");
    }
}

TEST(ByteBuffer, FilesReadAndWritten) {
    vantrel::test::TempDir dir;
    // A name with non-ASCII and astral characters.
    const std::string name = dir.file("Daten \xC3\xA4\xC3\xB6 \xF0\x9F\x98\x80.bin");
    ByteBuffer b;
    // The zero byte would cut a C string and a lone FF is not valid UTF-8, so getting these four
    // bytes back means the file path treats content as raw bytes.
    b.Append(bytes(std::string("x\0y\xFF", 4)));
    ASSERT_TRUE(b.WriteFile(name));
    EXPECT_EQ(vantrel::test::readFileBytes(name), std::string("x\0y\xFF", 4));

    ByteBuffer loaded;
    ASSERT_TRUE(loaded.AppendFromFile(name));
    EXPECT_EQ(text(loaded.GetBytes()), std::string("x\0y\xFF", 4));
    // A second load adds to the content instead of replacing it: 4 + 4 = 8 bytes.
    ASSERT_TRUE(loaded.AppendFromFile(name));
    EXPECT_EQ(text(loaded.GetBytes()), std::string("x\0y\xFFx\0y\xFF", 8));

    ByteBuffer empty;
    const std::string emptyFile = dir.file("empty.bin");
    ASSERT_TRUE(empty.WriteFile(emptyFile));
    EXPECT_TRUE(std::filesystem::exists(emptyFile));
    EXPECT_EQ(std::filesystem::file_size(emptyFile), 0u);
    // Loading an empty file succeeds and adds nothing, which callers must be able to tell from a
    // failed load.
    ASSERT_TRUE(loaded.AppendFromFile(emptyFile));
    EXPECT_EQ(loaded.get_Length(), 8u);

    // The path is assembled in UTF-16 so that a real zero character can stand in its middle; cut
    // at that point it would name "cut" in the same directory.
    const std::u16string dir16 = String(dir.path()).utf16();
    struct Case {
        const char *what;
        String path;
    };
    const Case refused[] = {
        {"null path", String()},
        {"empty path", ""},
        {"missing file", dir.file("missing.bin")},
        {"missing directory", dir.file("no/such/dir/x.bin")},
        {"zero character inside", String(dir16 + u"/cut" + std::u16string(1, u'\0') + u".bin")},
        {"a directory", dir.path()},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(loaded.AppendFromFile(c.path));
        // A refused load must leave the eight bytes from before untouched, not half replaced or
        // cleared.
        EXPECT_EQ(loaded.get_Length(), 8u);
        ByteBuffer fresh;
        EXPECT_FALSE(fresh.AppendFromFile(c.path));
        EXPECT_EQ(fresh.get_Length(), 0u);
        // The missing file is left out because its directory exists, so writing there is
        // legitimate and would create it. The other paths cannot be written either.
        if (std::string(c.what) != "missing file") {
            EXPECT_FALSE(b.WriteFile(c.path));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("cut")));
}

TEST(ByteBuffer, AdoptsANativeBufferAndSurvivesDispose) {
    // The test never deletes this pointer after handing it to adopt; it keeps it just to check
    // that the component wraps this very object and not a copy.
    auto *native = new vantrel::DataBuffer();
    native->append("held", 4);
    std::unique_ptr<ByteBuffer> adopted = Vantrel::NativeAccess::adopt<ByteBuffer>(native);
    ASSERT_TRUE(adopted);
    EXPECT_EQ(Vantrel::NativeAccess::native(*adopted), native);
    EXPECT_EQ(text(adopted->GetBytes()), "held");
    // A bare nullptr has no pointee type, so the cast supplies the native type. Adopting null
    // gives no component at all, not an empty one.
    EXPECT_EQ(Vantrel::NativeAccess::adopt<ByteBuffer>(static_cast<vantrel::DataBuffer *>(nullptr)),
              nullptr);

    // Dispose neither empties the buffer nor ends its use: the next append continues after "held".
    adopted->Dispose();
    adopted->Append(bytes("!"));
    EXPECT_EQ(text(adopted->GetBytes()), "held!");
}

} // namespace
