/*
 * Reads text files through FileSys and checks both the returned String and the log left behind.
 * The files come from raw byte writes or from ByteBuffer, are placed in a temporary directory and
 * are decoded under a named charset. A null String means the read failed, while a file without
 * text gives an empty one. The log tells of the latest ReadTextFile call on that object, so a test
 * has to look at it before it reads again.
 */
#include <Vantrel/ByteBuffer.h>
#include <Vantrel/FileSys.h>

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

using Vantrel::FileSys;
using Vantrel::String;

namespace Vantrel {
// Failure messages show the text.
void PrintTo(const String &s, std::ostream *os) {
    *os << (s.isNull() ? std::string("(null)") : '"' + s.utf8() + '"');
}
} // namespace Vantrel

namespace {

// Even an unused object returns a complete heading or root element, so callers need not handle an
// empty log. LastError and LastErrorXml give the same XML.
TEST(FileSys, NewObjectHasAnEmptyLog) {
    FileSys fs;
    EXPECT_EQ(fs.get_LastErrorText().utf8(), "VantrelLog:\r\n");
    EXPECT_EQ(fs.get_LastError().utf8(), "<VantrelLog>\r\n</VantrelLog>\r\n");
    EXPECT_EQ(fs.get_LastErrorXml().utf8(), "<VantrelLog>\r\n</VantrelLog>\r\n");
    EXPECT_EQ(fs.get_LastErrorHtml().utf8(), "VantrelLog:<blockquote>\r\n</blockquote>\r\n");
}

// Files written byte for byte, read back through the charset; the byte forms come from the
// charsets' published tables.
TEST(FileSys, ReadsTextFilesInACharset) {
    vantrel::test::TempDir dir;
    struct Case {
        const char *what;
        std::string bytes;
        String charset;
        std::u16string text;
    };
    // Entries with zeros inside pass an explicit length, because a string built from a bare
    // literal would end at the first zero. In the UTF-16 row the bytes 3D D8 00 DE are the
    // little-endian units D83D and DE00, which together make U+1F600.
    const Case cases[] = {
        {"UTF-8 with an astral character", "a\xF0\x9F\x98\x80z", "utf-8", u"a\U0001F600z"},
        {"UTF-8 after its byte-order mark", "\xEF\xBB\xBFok", "utf-8", u"ok"},
        {"UTF-16LE with a surrogate pair", std::string("A\0\x3D\xD8\x00\xDE", 6), "utf-16",
         u"A\U0001F600"},
        {"zero characters inside", std::string("a\0b\0", 4), "utf-8", std::u16string(u"a\0b\0", 4)},
        {"zero unit inside UTF-16", std::string("a\0\0\0b\0", 6), "utf-16",
         std::u16string(u"a\0b", 3)},
        {"Shift_JIS", "\x93\xFA\x96\x7B", "shift_jis", u"\u65E5\u672C"},
        {"windows-1252", "\xE9\x80", "windows-1252", u"\u00E9\u20AC"},
        {"unknown charset means the ANSI code page", "\xE9\x80", "no-such-charset",
         u"\u00E9\u20AC"},
        {"empty charset means the ANSI code page", "\xE9", "", u"\u00E9"},
        {"null charset means the ANSI code page", "\xE9", String(), u"\u00E9"},
        {"empty file", "", "utf-8", u""},
    };
    int n = 0;
    for (const auto &c : cases) {
        // The counter gives each case its own file, so no case can read bytes left by another.
        SCOPED_TRACE(c.what);
        // Non-ASCII and astral characters in the name too.
        const std::string path = dir.file("t\xC3\xA9xt \xF0\x9F\x98\x80 " + std::to_string(n++));
        vantrel::test::writeFileBytes(path, c.bytes);
        FileSys fs;
        const String text = fs.ReadTextFile(path, c.charset);
        // The empty file must pass this check too: it is a successful read with no text, not a
        // null result.
        ASSERT_FALSE(text.isNull()) << fs.get_LastErrorText().utf8();
        EXPECT_EQ(text.utf16(), c.text);
        // A success logs the method name and nothing more, even when the charset is unknown and
        // the ANSI code page is used instead.
        EXPECT_EQ(fs.get_LastErrorText().utf8(), "VantrelLog:\r\n  ReadTextFile:\r\n");
    }
}

TEST(FileSys, UnreadableFilesGiveNullAndAReason) {
    vantrel::test::TempDir dir;
    const std::u16string dir16 = String(dir.path()).utf16();
    // This file is what the last case would open if its path were cut at the zero character.
    vantrel::test::writeFileBytes(dir.file("cut"), "not this one");
    struct Case {
        const char *what;
        String path;
        const char *reason;
    };
    // A missing file and a missing directory on the way to it are reported with different reasons.
    // Null and empty paths share one.
    const Case cases[] = {
        {"missing file", dir.file("missing.txt"), "The file was not found."},
        {"missing directory", dir.file("no/such/x.txt"), "Failed to open file"},
        {"a directory", dir.path(), "Failed to open file"},
        {"empty path", "", "Cannot open file, filename is empty."},
        {"null path", String(), "Cannot open file, filename is empty."},
        {"zero character inside", String(dir16 + u"/cut" + std::u16string(1, u'\0') + u"x"), "NUL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FileSys fs;
        EXPECT_TRUE(fs.ReadTextFile(c.path, "utf-8").isNull());
        const std::string text = fs.get_LastErrorText().utf8();
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(text.rfind("VantrelLog:\r\n  ReadTextFile:\r\n", 0), 0u) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        const std::string xml = fs.get_LastError().utf8();
        EXPECT_NE(xml.find("<ReadTextFile>\r\n<error>"), std::string::npos) << xml;
    }
}

TEST(FileSys, EachCallTellsOnlyItsOwnStory) {
    vantrel::test::TempDir dir;
    vantrel::test::writeFileBytes(dir.file("there.txt"), "here");
    FileSys fs;
    EXPECT_TRUE(fs.ReadTextFile(dir.file("gone.txt"), "utf-8").isNull());
    EXPECT_NE(fs.get_LastErrorText().utf8().find("gone.txt"), std::string::npos);
    // Same object as the failed read above: the exact log comparison that follows shows that
    // nothing about gone.txt is carried over.
    EXPECT_EQ(fs.ReadTextFile(dir.file("there.txt"), "utf-8").utf8(), "here");
    EXPECT_EQ(fs.get_LastErrorText().utf8(), "VantrelLog:\r\n  ReadTextFile:\r\n");
    fs.Dispose();
    // Dispose does not end the object's use; a later read still works.
    EXPECT_EQ(fs.ReadTextFile(dir.file("there.txt"), "utf-8").utf8(), "here");
}

TEST(FileSys, SavesItsLastError) {
    vantrel::test::TempDir dir;
    FileSys fs;
    fs.ReadTextFile(dir.file("gone.txt"), "utf-8");
    const std::string saved = dir.file("last error \xE2\x82\xAC.xml");
    ASSERT_TRUE(fs.SaveLastError(saved));
    // The log is fetched after the save, so this also shows that saving did not replace the log it
    // wrote.
    EXPECT_EQ(vantrel::test::readFileBytes(saved), fs.get_LastError().utf8());

    for (const String &path : {String(), String(""), String("  \t ")}) {
        EXPECT_FALSE(fs.SaveLastError(path));
    }
    EXPECT_FALSE(fs.SaveLastError(dir.file("no/such/dir/log.xml")));
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    // One entry, the saved log: the failed save created no directories on its way, and the failed
    // read left no gone.txt.
    EXPECT_EQ(files, 1);
}

// A text written in a charset by ByteBuffer reads back through FileSys.
TEST(FileSys, ReadsWhatByteBufferWrote) {
    vantrel::test::TempDir dir;
    // Accented letters, a character beyond U+FFFF and Japanese text, so the UTF-16 forms need a
    // surrogate pair as well as single units.
    const String text(u"\u00C5ngstr\u00F6m \U0001D11E \u65E5\u672C");
    for (const char *charset : {"utf-8", "utf-16", "utf-16be", "utf-7"}) {
        SCOPED_TRACE(charset);
        Vantrel::ByteBuffer b;
        b.AppendStr(text, charset);
        ASSERT_TRUE(b.WriteFile(dir.file(charset)));
        FileSys fs;
        EXPECT_EQ(fs.ReadTextFile(dir.file(charset), charset), text);
    }
}

} // namespace
