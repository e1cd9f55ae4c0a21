/*
 * Checks a charset converter: its settings, conversion of bytes, strings, files and HTML pages,
 * and the lookup and verification of charset names. Input is read in FromCharset and written in
 * ToCharset, both UTF-8 in a new object; the Unicode string members use just one of the two, and
 * HTML conversion takes the source charset from the page. A failed conversion returns an empty
 * result and explains itself in the error text, while SaveLast makes the input and output of the
 * last conversion readable afterwards. Most tests are tables that run each row on a new Charset,
 * so settings do not carry over.
 */
#include <Vantrel/Charset.h>

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

using Vantrel::ByteArray;
using Vantrel::Charset;
using Vantrel::String;

namespace {

ByteArray bytes(const std::string &s) {
    return ByteArray(s.begin(), s.end());
}

std::string str(const ByteArray &b) {
    return std::string(b.begin(), b.end());
}

bool logHas(Charset &cs, const char *text) {
    return cs.get_LastErrorText().utf8().find(text) != std::string::npos;
}

TEST(Charset, NewObjectAndProperties) {
    Charset cs;
    EXPECT_EQ(cs.get_FromCharset().utf8(), "utf-8");
    EXPECT_EQ(cs.get_ToCharset().utf8(), "utf-8");
    EXPECT_EQ(cs.get_ErrorAction(), 0);
    EXPECT_FALSE(cs.get_SaveLast());
    EXPECT_EQ(cs.get_AltToCharset().utf8(), "");
    EXPECT_EQ(cs.get_Version().utf8(), "10.0.1");

    cs.put_ToCharset("windows-1252");
    // An unknown name is ignored and the earlier setting stays. A known name is stored just as
    // written, blanks and capitals included, although the lookup disregards them.
    cs.put_ToCharset("no-such-charset");
    EXPECT_EQ(cs.get_ToCharset().utf8(), "windows-1252");
    cs.put_ToCharset(" Latin1 ");
    EXPECT_EQ(cs.get_ToCharset().utf8(), " Latin1 ");
    // The stored code page is ISO-8859-1's: E9 passes through from that charset.
    cs.put_FromCharset("utf-8");
    // C3 A9 decodes to U+00E9, which the target charset writes as the single byte E9.
    EXPECT_EQ(str(cs.ConvertData(bytes("\xC3\xA9"))), "\xE9");

    cs.put_AltToCharset("shift_jis");
    cs.put_AltToCharset("bogus");
    EXPECT_EQ(cs.get_AltToCharset().utf8(), "shift_jis");

    // A copy is a default component; assignment changes nothing.
    Charset copy(cs);
    EXPECT_EQ(copy.get_ToCharset().utf8(), "utf-8");
    copy = cs;
    EXPECT_EQ(copy.get_ToCharset().utf8(), "utf-8");
}

TEST(Charset, ConvertData) {
    struct Case {
        const char *what;
        const char *from;
        const char *to;
        std::string in;
        std::string out;
        // Kept apart from the output because an empty result has two causes: empty input, which is
        // no failure, and a character the target lacks.
        bool logsFailure;
    };
    // In the wide row E9 00 is taken as two-byte text and narrowed to E9 first; otherwise the zero
    // byte would follow C3 A9 into the output. In the us-ascii row even the convertible "a" is
    // withheld, since one bad character empties the whole result.
    const Case cases[] = {
        {"1252 to UTF-8", "windows-1252", "utf-8", "\xE9", "\xC3\xA9", false},
        {"wide Latin-1 narrowed first", "windows-1252", "utf-8", std::string("\xE9\x00", 2),
         "\xC3\xA9", false},
        {"unconvertible gives an empty array", "utf-8", "us-ascii", "a\xE3\x81\x82", "", true},
        {"empty input", "utf-8", "utf-16", "", "", false},
        {"UTF-8 to UTF-16BE", "utf-8", "utf-16be", "A\xE2\x82\xAC", std::string("\0A\x20\xAC", 4),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Charset cs;
        cs.put_FromCharset(c.from);
        cs.put_ToCharset(c.to);
        EXPECT_EQ(str(cs.ConvertData(bytes(c.in))), c.out);
        EXPECT_EQ(logHas(cs, "Non-convertable characters may have been dropped or substituted"),
                  c.logsFailure);
    }
}

// Large texts to UTF-16 and back, whose results the conversion writes in place, come back
// whole; the UTF-16 has two bytes per character below U+10000 and four above.
TEST(Charset, LargeConversionsComeBackWhole) {
    const std::string pieces[] = {"plain words ", "\xC3\xA9t\xC3\xA9 ", "\xE2\x82\xAC\xE4\xB8\xAD ",
                                  "\xF0\x9F\x98\x80!"};
    // UTF-16 units per piece, in the order above. The last piece has 3 from its 5 bytes: a
    // surrogate pair for the emoji and one unit for "!".
    const size_t units[] = {12, 4, 3, 3};
    std::string utf8;
    size_t expectedUnits = 0;
    for (size_t i = 0; utf8.size() < 300000; ++i) {
        // The index i * 7 % 4 runs 0, 3, 2, 1 and repeats, so characters of different widths
        // alternate throughout the text. One round has 30 bytes and 22 units; 10000 rounds reach
        // the 300000 bytes, giving 220000 units.
        utf8 += pieces[i * 7 % 4];
        expectedUnits += units[i * 7 % 4];
    }
    Charset there;
    there.put_FromCharset("utf-8");
    there.put_ToCharset("utf-16");
    const ByteArray utf16 = there.ConvertData(bytes(utf8));
    // That makes 440000 bytes with nothing over, so ConvertData puts no byte order mark in front.
    EXPECT_EQ(utf16.size(), 2 * expectedUnits);
    Charset back;
    back.put_FromCharset("utf-16");
    back.put_ToCharset("utf-8");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both large texts.
    EXPECT_TRUE(str(back.ConvertData(utf16)) == utf8);
}

TEST(Charset, SaveLastRecordsInputAndOutput) {
    Charset cs;
    cs.put_FromCharset("windows-1252");
    // With SaveLast off nothing is recorded, so the getters stay empty after a real conversion.
    cs.ConvertData(bytes("0123456789abcdefg"));
    EXPECT_EQ(cs.get_LastInputAsHex().utf8(), "");
    EXPECT_EQ(cs.get_LastOutputAsQP().utf8(), "");

    cs.put_SaveLast(true);
    cs.ConvertData(bytes("0123456789abcdef\xE9"));
    // The dump groups bytes in pairs and starts a new line after 16. The input has 17 bytes, so
    // the last one, E9, falls on the second line.
    EXPECT_EQ(cs.get_LastInputAsHex().utf8(), "3031 3233 3435 3637 3839 6162 6364 6566 \nE9");
    // The output is shown after conversion to UTF-8, hence C3 A9 here and the original E9 for the
    // input below.
    EXPECT_EQ(cs.get_LastOutputAsQP().utf8(), "0123456789abcdef=C3=A9");
    EXPECT_EQ(cs.get_LastInputAsQP().utf8(), "0123456789abcdef=E9");
}

TEST(Charset, UnicodeStringsAndErrorBytes) {
    Charset cs;
    cs.put_FromCharset("unicode");
    // The leading FF FE is a byte order mark and does not appear in the string. The literal is
    // split because "A" is a hex digit and would otherwise be read as part of the escape before
    // it.
    EXPECT_EQ(cs.ConvertToUnicode(bytes(std::string("\xFF\xFE"
                                                    "A\0\xE9\0",
                                                    6)))
                  .utf16(),
              u"A\u00E9");
    cs.put_ToCharset("shift_jis");
    // Converting from a string uses ToCharset alone; FromCharset is still "unicode" here and plays
    // no part.
    EXPECT_EQ(str(cs.ConvertFromUnicode(String(u"\u3042"))), "\x82\xA0");

    cs.put_ToCharset("us-ascii");
    EXPECT_TRUE(cs.ConvertFromUnicode(String(u"a\u3042b")).empty());
    // The substitutes are in the output, though the result still reports the failure.
    cs.put_SaveLast(true);
    // The error string is turned into bytes in the charset named with it, and ErrorAction 1 puts
    // them in place of a character the target lacks. SaveLast has to be on already, since the
    // returned array is empty and the recorded output is the one place to see them.
    cs.SetErrorString("?", "us-ascii");
    cs.put_ErrorAction(1);
    EXPECT_TRUE(cs.ConvertFromUnicode(String(u"a\u3042b")).empty());
    EXPECT_EQ(cs.get_LastOutputAsQP().utf8(), "a?b");
    // New error bytes replace the earlier ones and may be longer than one character; an empty
    // array, set below, drops the character instead, leaving "ab".
    cs.SetErrorBytes(bytes("[]"));
    cs.ConvertFromUnicode(String(u"a\u3042b"));
    EXPECT_EQ(cs.get_LastOutputAsQP().utf8(), "a[]b");
    cs.SetErrorBytes(ByteArray());
    cs.ConvertFromUnicode(String(u"a\u3042b"));
    EXPECT_EQ(cs.get_LastOutputAsQP().utf8(), "ab");
}

TEST(Charset, Verify) {
    vantrel::test::TempDir dir;
    // C3 opens a two-byte sequence, but 28 lies outside the range 80 to BF that a second byte must
    // have.
    vantrel::test::writeFileBytes(dir.file("bad"), "\xC3\x28");
    struct Case {
        const char *what;
        const char *charset;
        std::string data;
        bool ok;
        const char *message;
    };
    const Case cases[] = {
        {"good UTF-8", "utf-8", "\xC3\xA9", true, nullptr},
        {"unknown charset", "no-such-charset", "abc", false, "Invalid charset name"},
        {"bad UTF-8", "utf-8", "\xC3\x28", false, "Data does not conform to charset"},
        {"Shift_JIS pair", "shift_jis", "\x82\xA0", true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Charset cs;
        EXPECT_EQ(cs.VerifyData(c.charset, bytes(c.data)), c.ok);
        if (c.message) {
            EXPECT_TRUE(logHas(cs, c.message));
        }
    }
    Charset cs;
    // The file holds the same bytes as the failing row above and must get the same verdict. A file
    // that cannot be read also gives false, so false alone does not mean bad content.
    EXPECT_FALSE(cs.VerifyFile("utf-8", dir.file("bad").c_str()));
    EXPECT_TRUE(logHas(cs, "Data does not conform to charset"));
    EXPECT_FALSE(cs.VerifyFile("utf-8", dir.file("none").c_str()));
}

TEST(Charset, Naming) {
    Charset cs;
    EXPECT_EQ(cs.CodePageToCharset(936).utf8(), "gb2312");
    // The two directions report an unknown value differently: a null string here, and code page 0
    // for an unknown name.
    EXPECT_TRUE(cs.CodePageToCharset(12345).isNull());
    EXPECT_EQ(cs.CharsetToCodePage("SHIFT_JIS"), 932);
    EXPECT_EQ(cs.CharsetToCodePage("  utf-8 "), 65001);
    EXPECT_EQ(cs.CharsetToCodePage("nonsense"), 0);
}

TEST(Charset, ConvertFileWritesTheByteOrderMark) {
    vantrel::test::TempDir dir;
    vantrel::test::writeFileBytes(dir.file("in"), "caf\xC3\xA9");
    struct Case {
        const char *what;
        const char *to;
        std::string out;
    };
    // UTF-8 and UTF-16 output starts with a byte order mark, and windows-1252, which has none,
    // gets the text alone. In UTF-16 that makes 2 bytes for the mark and 8 for four characters.
    // The source is read as UTF-8, the default.
    const Case cases[] = {
        {"UTF-8", "utf-8",
         "\xEF\xBB\xBF"
         "caf\xC3\xA9"},
        {"Windows-1252", "windows-1252", "caf\xE9"},
        {"UTF-16LE", "utf-16",
         std::string("\xFF\xFE"
                     "c\0a\0f\0\xE9\0",
                     10)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Charset cs;
        cs.put_ToCharset(c.to);
        EXPECT_TRUE(cs.ConvertFile(dir.file("in").c_str(), dir.file("out").c_str()));
        // The rows reuse one output file. The 4 bytes of windows-1252 follow the 8 of UTF-8, so an
        // exact match also means that the old content was cut off.
        EXPECT_EQ(vantrel::test::readFileBytes(dir.file("out")), c.out);
    }
    Charset cs;
    EXPECT_FALSE(cs.ConvertFile(dir.file("missing").c_str(), dir.file("out").c_str()));
    EXPECT_TRUE(logHas(cs, "Failed to get file size."));
    // Source and target may not be the same file; the refusal has to come before the target is
    // opened for writing, or the source would be lost.
    EXPECT_FALSE(cs.ConvertFile(dir.file("in").c_str(), dir.file("in").c_str()));
    EXPECT_EQ(vantrel::test::readFileBytes(dir.file("in")), "caf\xC3\xA9");
}

TEST(Charset, Html) {
    vantrel::test::TempDir dir;
    const std::string page = "<html><head><meta http-equiv=\"Content-Type\" "
                             "content=\"text/html; charset=iso-8859-1\"></head>"
                             "<body>caf\xE9</body></html>";
    Charset cs;
    EXPECT_EQ(cs.GetHtmlCharset(bytes(page)).utf8(), "iso-8859-1");
    EXPECT_EQ(cs.GetHtmlCharset(bytes("<html><body>x</body></html>")).utf8(), "");

    // FromCharset is still UTF-8, in which E9 followed by "<" is invalid. The correct result
    // therefore depends on the charset that the page itself declares.
    const std::string out = str(cs.ConvertHtml(bytes(page)));
    EXPECT_NE(out.find("caf\xC3\xA9"), std::string::npos) << out;
    // The declaration has to change together with the bytes, or a reader would decode the new
    // UTF-8 text as iso-8859-1.
    EXPECT_EQ(cs.GetHtmlCharset(bytes(out)).utf8(), "utf-8");
    EXPECT_EQ(out.find("iso-8859-1"), std::string::npos) << out;

    vantrel::test::writeFileBytes(dir.file("page.html"), page);
    vantrel::test::writeFileBytes(dir.file("empty.html"), "");
    EXPECT_EQ(cs.GetHtmlFileCharset(dir.file("page.html").c_str()).utf8(), "iso-8859-1");
    EXPECT_TRUE(cs.ConvertHtmlFile(dir.file("page.html").c_str(), dir.file("o.html").c_str()));
    // The file form must give the same bytes as the in-memory form.
    EXPECT_EQ(vantrel::test::readFileBytes(dir.file("o.html")), out);
    EXPECT_FALSE(cs.ConvertHtmlFile(dir.file("empty.html").c_str(), dir.file("o.html").c_str()));
    EXPECT_TRUE(logHas(cs, "HTML file is empty."));
    EXPECT_EQ(cs.GetHtmlFileCharset(dir.file("none.html").c_str()).utf8(), "");
    // A missing file and a page without a declaration both give no charset name; the error text
    // tells them apart.
    EXPECT_TRUE(logHas(cs, "Failed to read HTML file"));
}

// Python's html.unescape is the reference; characters outside any 8-bit code page survive.
TEST(Charset, HtmlEntityDecodeEqualsPython) {
    VT_REQUIRE_TOOL("python3", "python3");
    // The inputs include the awkward cases: a number with no semicolon, one that runs into a
    // letter, and an ampersand that starts no entity. Python reads 150 and 0x80 as windows-1252
    // positions, an en dash and a euro sign, and turns 0 and 0x110000, which is past the last code
    // point, into U+FFFD.
    const char *inputs[] = {
        "&amp; and &#233;",
        "caf&eacute; &lt;b&gt; &quot;q&quot;",
        "\xE4\xB8\xAD\xE6\x96\x87 &#x4E2D; &#20013",
        "emoji \xF0\x9F\x98\x80 &#x1F600; &#128512;",
        "&#150; &#x80; dash",
        "&#12a &#; &# plain & text",
        "&copy;2024 &#x110000; &#0;",
    };
    Charset cs;
    for (const char *in : inputs) {
        SCOPED_TRACE(in);
        // The script uses the raw byte streams and decodes UTF-8 itself, so the locale cannot
        // alter the reference output.
        auto r = vantrel::test::runCommand(
            {"python3", "-c",
             "import html,sys;sys.stdout.buffer.write(html.unescape(sys.stdin.buffer.read()"
             ".decode()).encode())"},
            in);
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_EQ(cs.HtmlEntityDecode(in).utf8(), r.output);
    }
}

TEST(Charset, FilesAndStrings) {
    vantrel::test::TempDir dir;
    Charset cs;
    EXPECT_TRUE(cs.WriteFile(dir.file("b").c_str(), bytes(std::string("a\0b", 3))));
    EXPECT_EQ(str(cs.ReadFile(dir.file("b").c_str())), std::string("a\0b", 3));
    // A failed read gives an empty array, just as an empty file would, so the error text is needed
    // to notice it.
    EXPECT_TRUE(cs.ReadFile(dir.file("none").c_str()).empty());
    EXPECT_TRUE(logHas(cs, "Failed to read file"));

    // The charset argument decides the bytes on disk: "é" is the single byte E9, and ToCharset
    // stays out of it.
    EXPECT_TRUE(cs.WriteStringToFile(dir.file("t").c_str(), String(u"caf\u00E9"), "windows-1252"));
    EXPECT_EQ(vantrel::test::readFileBytes(dir.file("t")), "caf\xE9");
    EXPECT_EQ(cs.ReadFileToString(dir.file("t").c_str(), "windows-1252").utf16(), u"caf\u00E9");
    // Unlike ReadFile, this member marks failure with a null string, which differs from the empty
    // text of an empty file.
    EXPECT_TRUE(cs.ReadFileToString(dir.file("none").c_str(), "utf-8").isNull());
}

} // namespace

// A path with a zero character inside would name the shorter file before it: every file member
// refuses it, and the shorter name is neither read nor written.
TEST(Charset, PathsWithAZeroCharacterAreRefused) {
    vantrel::test::TempDir dir;
    const std::string cut = dir.file("cut");
    const std::string good = dir.file("good.html");
    vantrel::test::writeFileBytes(good, "<meta charset=\"utf-8\">x");
    // Each char becomes one UTF-16 unit, which is correct for ASCII paths; a temporary directory
    // with other characters in its name would need real decoding.
    std::u16string bad(cut.begin(), cut.end());
    // The zero is added by count, because a literal that contained it would end there and the path
    // would be an ordinary one.
    bad += std::u16string(1, u'\0') + u"rest";
    const String badPath(bad);
    const String goodPath(std::u16string(good.begin(), good.end()));

    struct Case {
        const char *what;
        // Members report failure as false, an empty array or an empty string; each lambda reduces
        // its own form to one boolean.
        std::function<bool(Charset &)> call; // true when the call failed as it should
    };
    // The other path is always the existing page or a legitimate target, so the path with the zero
    // is the one thing that can make a call fail.
    const Case cases[] = {
        {"WriteFile",
         [&](Charset &cs) {
             return !cs.WriteFile(badPath, ByteArray{1, 2});
         }},
        {"ConvertFile to", [&](Charset &cs) { return !cs.ConvertFile(goodPath, badPath); }},
        {"ConvertHtmlFile to", [&](Charset &cs) { return !cs.ConvertHtmlFile(goodPath, badPath); }},
        {"ReadFile", [&](Charset &cs) { return cs.ReadFile(badPath).empty(); }},
        {"VerifyFile", [&](Charset &cs) { return !cs.VerifyFile("utf-8", badPath); }},
        {"ConvertFile from", [&](Charset &cs) { return !cs.ConvertFile(badPath, goodPath); }},
        {"ConvertHtmlFile from",
         [&](Charset &cs) { return !cs.ConvertHtmlFile(badPath, goodPath); }},
        {"GetHtmlFileCharset",
         [&](Charset &cs) { return cs.GetHtmlFileCharset(badPath).utf8().empty(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Charset cs;
        cs.put_FromCharset("utf-8");
        cs.put_ToCharset("utf-16");
        EXPECT_TRUE(c.call(cs));
        // The message is what counts for the reading members: no file named "cut" exists, so they
        // would fail even if the path were cut at the zero.
        EXPECT_NE(cs.get_LastErrorText().utf8().find("Path contains a NUL character"),
                  std::string::npos)
            << cs.get_LastErrorText().utf8();
        EXPECT_FALSE(std::filesystem::exists(cut)) << "the shorter name was written";
    }
}
