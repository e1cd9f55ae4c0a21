/*
 * Checks reading and writing whole text files in a named charset, including the byte order mark at
 * the start. Reading goes through an object whose log is examined after a failure, while writing
 * is a static call without one. Each table case puts exact bytes on disk or compares them there,
 * so a mistake in the encoder cannot be hidden by a matching one in the decoder.
 */
#include "include/foundation/ClsFileSys.h"
#include "foundation/text/XString.h"
#include "platform/system/CodePages.h"
#include "tests/support/TestSupport.h"

#include <string>

using namespace vantrel;
using vantrel::test::readFileBytes;
using vantrel::test::TempDir;
using vantrel::test::writeFileBytes;

namespace {

XString x(const std::string &utf8) {
    XString s;
    s.setFromUtf8N(utf8.data(), static_cast<int>(utf8.size()));
    return s;
}

std::string lastErrorText(ClsFileSys &fs) {
    XString out;
    fs.GetTextLogX(out, true);
    return out.getUtf8();
}

} // namespace

TEST(ClsFileSys, ReadTextFileDecodesTheCharset) {
    // The cases with an empty or unknown charset fall back to the ANSI code page, and their
    // expected text holds only for 1252.
    ASSERT_EQ(platform::getAnsiCodePage(), 1252);
    TempDir dir;
    struct Case {
        const char *what;
        std::string bytes;
        const char *charset;
        std::u16string text;
    };
    // Byte strings with zeros carry an explicit length, since a plain literal would end at the
    // first zero. Some literals are split because a following letter from a to f would be read as
    // part of the hex escape.
    const Case cases[] = {
        {"UTF-16LE",
         std::string("G\0r\0\xfc\0\xdf\0"
                     "e\0 \0\xe5\x65\x2c\x67",
                     16),
         "utf-16", u"Gr\u00fc\u00dfe \u65e5\u672c"},
        {"UTF-16LE with its mark",
         std::string("\xff\xfe"
                     "a\0\x3d\xd8\x00\xde",
                     8),
         "utf-16", u"a\U0001F600"},
        {"UTF-16BE with its mark", std::string("\xfe\xff\0b\x4e\x2d", 6), "utf-16be", u"b\u4e2d"},
        {"UTF-8 with its mark",
         "\xef\xbb\xbf"
         "caf\xc3\xa9",
         "utf-8", u"caf\u00e9"},
        {"UTF-8 without a mark", "\xe2\x82\xac", "UTF-8", u"\u20ac"},
        {"empty charset: ANSI", "caf\xe9 \x80", "", u"caf\u00e9 \u20ac"},
        {"unknown charset: ANSI", "\x93quoted\x94", "no-such-charset", u"\u201cquoted\u201d"},
        {"Shift_JIS", "\x93\xfa\x96\x7b\x8c\xea", "shift_jis", u"\u65e5\u672c\u8a9e"},
        {"a foreign mark is text",
         "\xef\xbb\xbf"
         "a",
         "windows-1252",
         u"\u00ef\u00bb\u00bf"
         "a"},
        {"an embedded NUL survives", std::string("a\0b", 3), "windows-1252",
         std::u16string(u"a\0b", 3)},
        {"an empty file", "", "utf-8", u""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("in.txt");
        writeFileBytes(path, c.bytes);
        ClsFileSys fs;
        // The output starts as "old" so that the empty file shows that earlier text is replaced
        // and not just left alone.
        XString p = x(path), cs = x(c.charset), out = x("old");
        ASSERT_TRUE(fs.ReadTextFile(p, cs, out)) << lastErrorText(fs);
        // Compares whole strings with their lengths, so text cut at the embedded NUL would be
        // noticed.
        EXPECT_EQ(out.toBstr(), c.text);
    }
}

TEST(ClsFileSys, ReadTextFileOfAMissingFile) {
    TempDir dir;
    ClsFileSys fs;
    XString p = x(dir.file("missing.txt")), cs = x("utf-8"), out = x("old");
    EXPECT_FALSE(fs.ReadTextFile(p, cs, out));
    EXPECT_TRUE(out.equalsUtf8("")) << "the output is cleared";
    const std::string text = lastErrorText(fs);
    EXPECT_NE(text.find("ReadTextFile:\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to open file"), std::string::npos) << text;
    EXPECT_NE(text.find(dir.file("missing.txt")), std::string::npos) << text;

    // The next call tells only its own story; the output may be the path argument itself.
    writeFileBytes(dir.file("here.txt"), "here");
    XString same = x(dir.file("here.txt"));
    // With one object as both path and output, the path has to be used before the output is
    // cleared.
    ASSERT_TRUE(fs.ReadTextFile(same, cs, same));
    EXPECT_TRUE(same.equalsUtf8("here"));
    EXPECT_EQ(lastErrorText(fs).find("Failed"), std::string::npos);
}

TEST(ClsFileSys, WriteTextFileWritesTheMarkAndReadsBack) {
    TempDir dir;
    const std::u16string text = u"Gr\u00fc\u00dfe \u20ac";
    struct Case {
        const char *what;
        const char *charset;
        std::string bytes;
    };
    // The euro sign U+20AC shows the differences: E2 82 AC in UTF-8, AC 20 in UTF-16LE, 20 AC in
    // UTF-16BE and 80 in windows-1252.
    const Case cases[] = {
        {"UTF-8", "utf-8",
         "\xef\xbb\xbfGr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac"},
        {"UTF-16LE", "utf-16",
         std::string("\xff\xfeG\0r\0\xfc\0\xdf\0"
                     "e\0 \0\xac\x20",
                     16)},
        {"UTF-16BE", "utf-16be",
         std::string("\xfe\xff\0G\0r\0\xfc\0\xdf\0"
                     "e\0 \x20\xac",
                     16)},
        {"windows-1252 has no mark", "windows-1252",
         "Gr\xfc\xdf"
         "e \x80"},
        {"unknown: ANSI", "bogus",
         "Gr\xfc\xdf"
         "e \x80"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one path, so writing must replace the old content. The 7 bytes of
        // windows-1252 follow the 16 of UTF-16BE, and leftovers would show in the comparison.
        const std::string path = dir.file("out.txt");
        XString p = x(path), cs = x(c.charset), t;
        t.setFromBstr(text);
        ASSERT_TRUE(ClsFileSys::WriteTextFile(p, cs, t));
        EXPECT_EQ(readFileBytes(path), c.bytes);
        ClsFileSys fs;
        XString back;
        ASSERT_TRUE(fs.ReadTextFile(p, cs, back));
        EXPECT_EQ(back.toBstr(), text) << "the mark is not read back as text";
    }
    XString none = x(dir.file("none/out.txt")), empty, cs = x("utf-8"), t = x("x");
    // A missing parent directory is not created, and an empty path is refused.
    EXPECT_FALSE(ClsFileSys::WriteTextFile(none, cs, t));
    EXPECT_FALSE(ClsFileSys::WriteTextFile(empty, cs, t));
}
