/*
 * Checks the text operations of `StringBuffer` and the `XString` members built on them: entity
 * encoding and decoding, number parsing, hexadecimal dumps, file loading and saving, and code page
 * conversion. Many tests are tables of input and expected bytes, walked by a loop that names the
 * failing case through `SCOPED_TRACE`. Input bytes go into a buffer, one operation runs, and
 * `bytesOf` gives back the content for comparison, zero bytes included. The file tests work in a
 * temporary directory and pass a `RecordingLog`, so that both the result and the logged messages
 * can be checked.
 */
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "platform/system/CodePages.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using vantrel::DataBuffer;
using vantrel::StringBuffer;
using vantrel::XString;
using vantrel::test::bytesOf;
using vantrel::test::readFileBytes;
using vantrel::test::TempDir;
using vantrel::test::writeFileBytes;

namespace {

// The length is passed explicitly, so a zero byte inside the string does not end the text as it
// would with the constructor that takes only a C string.
StringBuffer sbOf(const std::string &bytes) {
    return StringBuffer(bytes.data(), static_cast<int>(bytes.size()), 0);
}

// Keeps what the code logs so that tests can look for its messages.
class RecordingLog : public vantrel::LogBase {
public:
    // A null text is dropped but still reported as logged, so the code under test sees the same
    // result either way.
    bool logError(const char *text) override {
        if (text)
            errors.push_back(text);
        return true;
    }
    bool logData(const char *name, const char *value) override {
        if (name && value)
            data.emplace_back(name, value);
        return true;
    }
    // Integers go through `logData` as decimal text, so `value` and `empty` cover them without a
    // list of their own.
    bool logDataInt(const char *name, int value) override {
        return logData(name, std::to_string(value).c_str());
    }
    bool empty() const { return errors.empty() && data.empty(); }
    bool hasError(const std::string &text) const {
        for (const auto &e : errors)
            if (e == text)
                return true;
        return false;
    }
    std::string value(const std::string &name) const {
        for (const auto &d : data)
            if (d.first == name)
                return d.second;
        return "<none>";
    }

    std::vector<std::string> errors;
    std::vector<std::pair<std::string, std::string>> data;
};

// Text operations on a string holding `in`, with the text they must leave.
struct EditCase {
    const char *what;
    std::string in;
    std::string out;
};

// Runs one operation over the half-open range from `begin` to `end`. Each case gets a fresh
// buffer, so an earlier edit cannot affect a later one. The operation must be a member without
// arguments or result; others need a table and loop of their own.
void runEdits(const EditCase *begin, const EditCase *end, void (StringBuffer::*op)()) {
    for (const EditCase *c = begin; c != end; ++c) {
        SCOPED_TRACE(c->what);
        StringBuffer sb = sbOf(c->in);
        (sb.*op)();
        EXPECT_EQ(bytesOf(sb), c->out);
        // The terminator lies just past the counted bytes, so the comparison above cannot see it.
        // An edit that changes the length has to write it again, or readers of `getString()` would
        // run on into old bytes.
        EXPECT_EQ(sb.getString()[sb.getSize()], '\0');
    }
}

} // namespace

TEST(StringBufferText, EncodeHtmlEntities) {
    // Zero bytes need the `std::string` constructor with a count, since a plain literal would be
    // cut at the first one. In the last case three bytes become six: 'a', the zero byte and the
    // four characters of "&lt;".
    const EditCase cases[] = {
        {"named Latin-1, Windows-1252 and the unchanged no-break space", "\xE9\x80\xA0",
         "&eacute;&euro;\xA0"},
        {"markup characters", "\"'&<>", "&quot;&apos;&amp;&lt;&gt;"},
        {"ends of the Latin-1 range", "\xA1\xAD\xFF", "&iexcl;&shy;&yuml;"},
        {"Windows-1252 bytes with and without names", "\x81\x82\x8D\x9D\x9E\x9F",
         "\x81&sbquo;\x8D\x9D\x9E&Yuml;"},
        {"ASCII stays", "plain text 123", "plain text 123"},
        {"empty", "", ""},
        {"embedded zero byte kept", std::string("a\0<", 3), std::string("a\0&lt;", 6)},
    };
    runEdits(std::begin(cases), std::end(cases), &StringBuffer::encodeHtmlEntities);
}

// Every byte that the encoder names decodes back to itself, and exactly 123 bytes get a name.
TEST(StringBufferText, EncodedEntitiesDecodeBack) {
    int named = 0;
    // Zero is left out because the buffer is built from a C string, where a zero byte would give
    // an empty text.
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        const std::string original(1, static_cast<char>(b));
        StringBuffer sb(original.c_str());
        sb.encodeHtmlEntities();
        // A changed text means that the encoder had a name for the byte. Byte 0xA0 must not be
        // among them: "&nbsp;" decodes to a blank, so the round trip below would fail for it.
        if (bytesOf(sb) != original) {
            ++named;
            EXPECT_EQ(sb.charAt(0), '&');
            EXPECT_EQ(sb.lastChar(), ';');
        }
        sb.decodeHtmlEntities();
        EXPECT_EQ(bytesOf(sb), original);
    }
    EXPECT_EQ(named, 123);
}

TEST(StringBufferText, DecodeHtmlEntities) {
    // Numeric references decode for 1 to 255, and for some larger numbers that have a Windows-1252
    // byte, such as 8364, which gives 0x80. A numeric reference may lack its ';', but a name may
    // not. In "&#65x&#x42 &#67;;" the 'x' and the blank end their references and are kept, while
    // the first ';' after 67 is consumed and the second stays, giving "AxB C;".
    const EditCase cases[] = {
        {"no-break space becomes a blank", "a&nbsp;b", "a b"},
        {"decimal reference to the euro sign", "&#8364;", "\x80"},
        {"trade sign by name and number", "&trade;&#8482;", "\x99\x99"},
        {"space and format characters", "&ensp;&emsp;&thinsp;&zwnj;&zwj;&lrm;&rlm;&#8207;",
         "        "},
        {"hexadecimal and decimal references", "&#x41;&#65;&#xff;&#255;", "AA\xFF\xFF"},
        {"references to 256 stay", "&#256;&#x100;", "&#256;&#x100;"},
        {"reference to 0 stays", "&#0;&#x0;", "&#0;&#x0;"},
        {"one pass: &amp; does not start a new reference", "&amp;lt;&amp;amp;&amp;#65;",
         "&lt;&amp;&#65;"},
        {"decoded numeric ampersand is not read again", "&#38;lt;&#x26;#65;", "&lt;&#65;"},
        {"the byte after a reference is kept unless it is ';'", "&#65x&#x42 &#67;;", "Ax\x42 C;"},
        {"all digits belong to the reference", "&#0065;&#x0041;", "AA"},
        {"long digit runs do not overflow", "&#99999999999999999999;", "&#99999999999999999999;"},
        {"reference at the very end without ';'", "x&#66", "xB"},
        {"upper-case X is no hexadecimal reference", "&#X41;", "&#X41;"},
        {"incomplete references stay", "&#;&#x;&#&", "&#;&#x;&#&"},
        {"names are case-sensitive and need ';'", "&AMP;&amp &copy", "&AMP;&amp &copy"},
        {"unknown names stay", "&bogus;&bull;&", "&bogus;&bull;&"},
        {"Latin-1 names", "&eacute;&shy;&times;&divide;&THORN;", "\xE9\xAD\xD7\xF7\xDE"},
        {"surrounding text", "a&lt;b&gt;c&quot;d&apos;e", "a<b>c\"d'e"},
        {"no ampersand", "nothing here", "nothing here"},
    };
    runEdits(std::begin(cases), std::end(cases), &StringBuffer::decodeHtmlEntities);
}

TEST(StringBufferText, EncodeXmlSpecial) {
    // An ampersand is left alone when '#' or a listed name with its ';' follows; otherwise it
    // becomes "&amp;". After '#' nothing more is checked, which is why "&#zz" stays. Text that is
    // already escaped therefore passes through unchanged, but "&euro;" turns into "&amp;euro;"
    // because that name is not in the list.
    const EditCase cases[] = {
        {"angle brackets", "a<b>c", "a&lt;b&gt;c"},
        {"bare ampersands", "AT&T & co&", "AT&amp;T &amp; co&amp;"},
        {"known references stay", "&amp;&lt;&nbsp;&Yuml;&brkbar;&hibar;&bull;&apos;",
         "&amp;&lt;&nbsp;&Yuml;&brkbar;&hibar;&bull;&apos;"},
        {"numeric references stay, whatever follows", "&#65;&#x41;&#zz", "&#65;&#x41;&#zz"},
        {"names outside the list are escaped", "&Ntilde;&times;&divide;&euro;",
         "&amp;Ntilde;&amp;times;&amp;divide;&amp;euro;"},
        {"names are case-sensitive and need ';'", "&LT;&amp", "&amp;LT;&amp;amp"},
        {"other bytes stay", "\"'\xE9", "\"'\xE9"},
    };
    runEdits(std::begin(cases), std::end(cases), &StringBuffer::encodeXmlSpecial);
}

TEST(StringBufferText, DecodeXmlEntities) {
    // The order matters for "&amp;lt;": decoding the ampersand first would leave "&lt;", which a
    // later step would turn into '<'. Decoding it last stops at "&lt;", the text that was
    // originally escaped.
    const EditCase four[] = {
        {"all four", "&lt;&gt;&quot;&amp;", "<>\"&"},
        {"&amp; last, so nothing is decoded twice", "&amp;lt;&amp;quot;", "&lt;&quot;"},
        {"others stay", "&apos;&nbsp;", "&apos;&nbsp;"},
    };
    runEdits(std::begin(four), std::end(four), &StringBuffer::decodeXmlEntities4);
    // This variant leaves "&quot;" as it stands, so it does not undo an escape that also covers
    // quotes.
    const EditCase three[] = {
        {"three of them", "&lt;&gt;&quot;&amp;", "<>&quot;&"},
        {"&amp; last", "&amp;gt;", "&gt;"},
    };
    runEdits(std::begin(three), std::end(three), &StringBuffer::decodeXmlEntities3);
}

TEST(StringBufferText, DecodeCharRefs) {
    struct Case {
        const char *what;
        bool hex;
        std::string source;
        // A negative value stands for the whole source; the loop below replaces it before the
        // call.
        int length;
        std::string out;
        int count;
    };
    // Each decoder leaves the other notation alone. In the first case "&#x41;" gives 'A' and
    // "&#x42" gives 'B' without a ';', while 0x42c is 1068, too large for a byte, and stays. The
    // count is therefore 2. With length 5 only "&#65;" is read, and the zero byte ends the scan
    // although the length of 13 reaches past it.
    const Case cases[] = {
        {"hexadecimal", true, "a&#x41;b&#x42z&#x42c;&#65;", -1, "aAbBz&#x42c;&#65;", 2},
        {"decimal", false, "a&#65;b&#x41;&#300;", -1, "aAb&#x41;&#300;", 1},
        {"stops at the length", false, "&#65;&#66;", 5, "A", 1},
        {"stops at a zero byte", true, std::string("&#x41;\0&#x42;", 13), -1, "A", 1},
        {"empty", true, "", -1, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The existing "pre:" shows that the decoders append to the output and do not replace it.
        StringBuffer out("pre:");
        const int length = c.length >= 0 ? c.length : static_cast<int>(c.source.size());
        const int count = c.hex ? StringBuffer::decodeHexCharRefs(c.source.data(), length, out)
                                : StringBuffer::decodeDecimalCharRefs(c.source.data(), length, out);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(bytesOf(out), "pre:" + c.out);
    }
    StringBuffer out;
    EXPECT_EQ(StringBuffer::decodeHexCharRefs(nullptr, 10, out), 0);
    EXPECT_EQ(out.getSize(), 0);
}

TEST(StringBufferText, XmlContentAndEscapes) {
    struct Case {
        const char *what;
        const char *text;
        bool content; // appendXmlContent, else appendXmlEscaped
        std::string out;
    };
    // A CDATA section ends at the first "]]>", so that sequence cannot stand inside one. The text
    // "a]]>b" is cut after "a]]", the section is closed, and a new one starts with ">b"; a parser
    // that joins both gets the original back. Text without a TAB or line feed is escaped instead.
    const Case cases[] = {
        {"TAB gives a CDATA section", "a\tb<", true, "<![CDATA[a\tb<]]>"},
        {"LF gives a CDATA section", "x\ny", true, "<![CDATA[x\ny]]>"},
        {"']]>' is split over two sections", "a]]>b\n", true, "<![CDATA[a]]]]><![CDATA[>b\n]]>"},
        {"single line is escaped", "<'", true, "&lt;&apos;"},
        {"all five escapes", "&<>\"'x", false, "&amp;&lt;&gt;&quot;&apos;x"},
        {"null appends nothing", nullptr, false, ""},
        {"null content appends nothing", nullptr, true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer sb("[");
        // Null text counts as success, so callers may pass an absent value without checking it
        // first.
        EXPECT_TRUE(c.content ? sb.appendXmlContent(c.text) : sb.appendXmlEscaped(c.text));
        EXPECT_EQ(bytesOf(sb), "[" + c.out);
    }

    StringBuffer counted;
    // The count is an upper limit: 3 stops before the 'c', while 10 ends at the terminator after a
    // single character.
    counted.appendXmlEscapedN("a&bc", 3);
    counted.appendXmlEscapedN("<", 10);
    EXPECT_EQ(bytesOf(counted), "a&amp;b&lt;");

    // The text may be the buffer's own.
    StringBuffer self("<a>");
    // The source pointer leads into the block that is being appended to. Growing the buffer may
    // move that block, and the terminator that marks the end of the source gets overwritten, so
    // the method must fix the source before it writes. Just the original three characters are
    // escaped here.
    self.appendXmlEscaped(self.getString());
    EXPECT_EQ(bytesOf(self), "<a>&lt;a&gt;");
}

TEST(StringBufferText, NumbersFromAndToText) {
    struct Case {
        const char *text;
        int i;
        double d;
    };
    // Both readers skip leading white space and stop at the first character that does not fit. For
    // "3.75e2" the integer ends at the point and gives 3, while the double takes in the exponent
    // and gives 375. Out of range, the integer is clamped to its limits, and the double goes to
    // plus or minus `HUGE_VAL` or down to zero. The smallest integer is written as a subtraction
    // because 2147483648 does not fit an `int`.
    const Case cases[] = {
        {"42", 42, 42.0},
        {" \t\n-17abc", -17, -17.0},
        {"+8", 8, 8.0},
        {"", 0, 0.0},
        {"abc", 0, 0.0},
        {"3.75e2", 3, 375.0},
        {"0.5", 0, 0.5},
        {"99999999999", 2147483647, 99999999999.0},
        {"-99999999999", -2147483647 - 1, -99999999999.0},
        {"1e999", 1, HUGE_VAL},
        {"-1e999", -1, -HUGE_VAL},
        {"1e-999", 1, 0.0},
        {"+-1", 0, 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const StringBuffer sb(c.text);
        EXPECT_EQ(sb.intValue(), c.i);
        EXPECT_EQ(sb.doubleValue(), c.d);
        // XString reads its UTF-8 form the same way.
        XString x;
        x.setFromUtf8(c.text);
        EXPECT_EQ(x.intValue(), c.i);
        EXPECT_EQ(x.doubleValue(), c.d);
    }

    struct HexCase {
        const char *text;
        uint32_t value;
    };
    // Values above 32 bits are clamped: "123456789" needs 33 bits and gives 0xFFFFFFFF. A minus
    // sign wraps, so "-1" gives the same value. The result alone therefore cannot tell "FFFFFFFF"
    // from an overflow, nor zero from text without digits.
    const HexCase hexCases[] = {
        {"ff", 255},
        {"0x1A", 26},
        {"  7fz", 127},
        {"zz", 0},
        {"", 0},
        {"0x", 0},
        {"FFFFFFFF", 0xFFFFFFFFu},
        {"123456789", 0xFFFFFFFFu},
        {"-1", 0xFFFFFFFFu},
    };
    for (const auto &c : hexCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StringBuffer::hexToInt(c.text), c.value);
    }
    EXPECT_EQ(StringBuffer::hexToInt(nullptr), 0u);
}

// The buffer is shared by the calls of one thread, and each thread has its own.
TEST(StringBufferText, IntToStringBufferPerThread) {
    const char *first = StringBuffer::intToString(12);
    const char *second = StringBuffer::intToString(-2147483647 - 1);
    // Equal pointers mean that the second call has overwritten the text of the first. A caller
    // that needs both numbers must copy the first before it asks for the next.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(second, "-2147483648");

    const char *other = nullptr;
    std::string otherText;
    std::thread t([&] {
        other = StringBuffer::intToString(7);
        // The text is copied while the thread still runs, as its buffer need not outlive it. After
        // the join only the pointer's value is compared, and the characters behind it are not
        // read.
        otherText = other;
    });
    t.join();
    EXPECT_NE(other, first);
    EXPECT_EQ(otherText, "7");
    EXPECT_STREQ(first, "-2147483648");
}

TEST(StringBufferText, AppendHexSpaced) {
    std::string seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen.push_back(static_cast<char>(i));
    struct Case {
        const char *what;
        std::string bytes;
        std::string out;
    };
    // Bytes are written as upper-case digits in groups of two bytes, with a line feed after the
    // sixteenth byte. The blank that closes the eighth group stays in front of that line feed, so
    // the seventeenth byte follows " \n".
    const Case cases[] = {
        {"seventeen bytes", seventeen, "0001 0203 0405 0607 0809 0A0B 0C0D 0E0F \n10"},
        {"odd count", "\xAB\xCD\xEF", "ABCD EF"},
        {"empty", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer sb(">");
        EXPECT_TRUE(sb.appendHexSpaced(reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                       static_cast<int>(c.bytes.size())));
        EXPECT_EQ(bytesOf(sb), ">" + c.out);
    }
    StringBuffer sb;
    // Null data and a negative count both leave the buffer empty, whatever the other argument
    // says.
    sb.appendHexSpaced(nullptr, 4);
    sb.appendHexSpaced(reinterpret_cast<const unsigned char *>("a"), -1);
    EXPECT_EQ(sb.getSize(), 0);
}

TEST(StringBufferText, StripDirectory) {
    const std::string longDir(300, 'd');
    // Both kinds of slash count as separators, and the last of either kind decides. The final case
    // has its last separator at offset 601, after two names of 300 bytes and another separator, so
    // the search must cover the whole text and not a path buffer of fixed size.
    const EditCase cases[] = {
        {"slashes", "a/b/c.txt", "c.txt"},
        {"backslashes", "C:\\dir\\file", "file"},
        {"mixed, last one counts", "a\\b/c\\d", "d"},
        {"no separator", "file.txt", "file.txt"},
        {"trailing separator", "dir/", ""},
        {"separator past byte 260", longDir + "/" + longDir + "/name", "name"},
    };
    runEdits(std::begin(cases), std::end(cases), &StringBuffer::stripDirectory);
}

// GoogleTest builds a new fixture object for each test, so `dir` is not shared between them and a
// test must create the files it reads.
class StringBufferFiles : public ::testing::Test {
protected:
    std::string file(const std::string &name, const std::string &bytes) {
        const std::string path = dir.file(name);
        writeFileBytes(path, bytes);
        return path;
    }
    TempDir dir;
};

TEST_F(StringBufferFiles, LoadNormalisesByteOrderMarks) {
    struct Case {
        const char *what;
        std::string content;
        std::string text;
    };
    // The mark selects the conversion, and the result is UTF-8 without it. The literal is split
    // after 0xFE because the 'a' that follows would be read as another hexadecimal digit. The pair
    // D83D DE00 joins to U+1F600, which takes four bytes in UTF-8. Bytes without a mark are taken
    // as they are, even if they are not valid UTF-8.
    const Case cases[] = {
        {"UTF-16LE with mark, astral character included",
         std::string("\xFF\xFE"
                     "a\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE",
                     12),
         "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"UTF-16BE with mark", std::string("\xFE\xFF\0a\0\xE9", 6), "a\xC3\xA9"},
        {"UTF-8 mark removed", "\xEF\xBB\xBFhello", "hello"},
        {"UTF-8 mark alone stays", "\xEF\xBB\xBF", "\xEF\xBB\xBF"},
        {"bytes without a mark, zero byte included", std::string("ab\0\xFF", 4),
         std::string("ab\0\xFF", 4)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        XString path;
        path.setFromUtf8(file("f.txt", c.content).c_str());
        StringBuffer sb;
        RecordingLog log;
        EXPECT_TRUE(sb.loadFromFile(path, log));
        EXPECT_EQ(bytesOf(sb), c.text);
        EXPECT_EQ(sb.getString()[sb.getSize()], '\0');
        EXPECT_TRUE(log.empty());
    }
}

TEST_F(StringBufferFiles, LoadAppendsAndReportsFailures) {
    XString path;
    path.setFromUtf8(file("abc.txt", "abc").c_str());
    StringBuffer sb("prefix:");
    RecordingLog log;
    EXPECT_TRUE(sb.loadFromFile(path, log));
    EXPECT_EQ(bytesOf(sb), "prefix:abc");

    // An empty file is false, with nothing logged and the text unchanged.
    path.setFromUtf8(file("empty.txt", "").c_str());
    EXPECT_FALSE(sb.loadFromFile(path, log));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(bytesOf(sb), "prefix:abc");

    path.setFromUtf8(dir.file("missing.txt").c_str());
    EXPECT_FALSE(sb.loadFromFile(path, log));
    // The number is the system's error code; 2 is "no such file or directory" on Linux.
    EXPECT_TRUE(log.hasError("Failed to open file (2)"));
    EXPECT_EQ(log.value("filename"), dir.file("missing.txt"));
    EXPECT_EQ(bytesOf(sb), "prefix:abc");

    // A new log is needed here, since the error already recorded for the missing file would
    // satisfy the check. No exact message is expected for a directory, just that some error is
    // logged.
    RecordingLog dirLog;
    path.setFromUtf8(dir.path().c_str());
    EXPECT_FALSE(sb.loadFromFile(path, dirLog));
    EXPECT_FALSE(dirLog.errors.empty());
    EXPECT_EQ(bytesOf(sb), "prefix:abc");
}

TEST_F(StringBufferFiles, LoadsLargeFileWhole) {
    // The fixed seed gives the same content on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    // The three extra bytes keep the size from being a multiple of any power of two above one, so
    // a loader that reads in blocks has to handle a short last one.
    std::string big(5 * 1024 * 1024 + 3, '\0');
    for (auto &b : big)
        b = static_cast<char>('a' + rng() % 26);
    XString path;
    path.setFromUtf8(file("big.bin", big).c_str());
    RecordingLog log;
    // The caller owns the returned buffer and must delete it.
    StringBuffer *sb = StringBuffer::createFromFileX(path, log);
    ASSERT_NE(sb, nullptr);
    // The comparison is made inside `EXPECT_TRUE` because a failing `EXPECT_EQ` would print both
    // texts of five megabytes.
    EXPECT_TRUE(bytesOf(*sb) == big);
    delete sb;
}

TEST_F(StringBufferFiles, AnsiPaths) {
    // "café.txt" in the ANSI code page (1252) names the UTF-8 file.
    const std::string utf8Name = dir.file("caf\xC3\xA9.txt");
    writeFileBytes(utf8Name, "latte");
    const std::string ansiName = dir.path() + "/caf\xE9.txt";
    StringBuffer sb;
    RecordingLog log;
    // The path has to be converted before the file is opened: byte 0xE9 becomes C3 A9, the
    // spelling under which the file was written above. Saving below takes the same route with
    // 0xE8, which becomes C3 A8.
    EXPECT_TRUE(sb.loadFromFileAnsi(ansiName.c_str(), log));
    EXPECT_EQ(bytesOf(sb), "latte");

    StringBuffer out("espresso");
    const std::string ansiOut = dir.path() + "/cr\xE8me.txt";
    EXPECT_TRUE(out.saveToFileAnsi(ansiOut.c_str(), log));
    EXPECT_EQ(readFileBytes(dir.file("cr\xC3\xA8me.txt")), "espresso");
    EXPECT_TRUE(log.empty());
}

TEST_F(StringBufferFiles, CreateFromFileAddress) {
    const std::string path = file("doc.txt", "content");
    RecordingLog log;
    struct Case {
        const char *what;
        std::string address;
    };
    const Case cases[] = {
        {"plain path", path},
        {"file address", "file://" + path},
        {"file address, scheme in capitals", "FILE://" + path},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer *sb = StringBuffer::createFromFileUtf8(c.address.c_str(), log);
        ASSERT_NE(sb, nullptr);
        EXPECT_EQ(bytesOf(*sb), "content");
        // The buffer must have at least 200 bytes of room beyond the seven of the content, so that
        // a caller can add a little text without growing it.
        EXPECT_GE(sb->getBufferSize(), 7 + 200);
        delete sb;
    }

    // A drive letter written with '|' is read as "C:".
    RecordingLog driveLog;
    // The file does not exist, so the logged name is what shows the translated path. The slash
    // before the drive letter is dropped and '|' becomes ':'.
    EXPECT_EQ(StringBuffer::createFromFileUtf8("file:///C|/no/such/file.txt", driveLog), nullptr);
    EXPECT_EQ(driveLog.value("filename"), "C:/no/such/file.txt");

    // Outside a file address, '|' is part of a Linux name.
    const std::string piped = file("a|b.txt", "pipe");
    StringBuffer *sb = StringBuffer::createFromFileUtf8(piped.c_str(), log);
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(bytesOf(*sb), "pipe");
    delete sb;

    // An empty file gives null just as a missing one does, so null alone does not tell a caller
    // that reading failed.
    EXPECT_EQ(StringBuffer::createFromFileUtf8(file("empty", "").c_str(), log), nullptr);
    RecordingLog missingLog;
    EXPECT_EQ(StringBuffer::createFromFileUtf8(dir.file("none").c_str(), missingLog), nullptr);
    EXPECT_TRUE(missingLog.hasError("Failed to open file (2)"));
}

TEST_F(StringBufferFiles, Save) {
    // Ten bytes with a carriage return, a line feed and a zero byte: saving must neither translate
    // line ends nor stop at the zero.
    const std::string content("line\r\n\0end", 10);
    const StringBuffer sb = sbOf(content);
    RecordingLog log;
    const std::string path = dir.file("out.txt");
    EXPECT_TRUE(sb.saveToFileUtf8(path.c_str(), log));
    EXPECT_EQ(readFileBytes(path), content);
    // Replacing an existing file.
    EXPECT_TRUE(StringBuffer("new").saveToFileUtf8(path.c_str(), log));
    // The new text is shorter than the old one, so this also shows that nothing of the former ten
    // bytes remains.
    EXPECT_EQ(readFileBytes(path), "new");
    EXPECT_TRUE(log.empty());

    // Missing parent directories are not created. This comes after the check for an empty log
    // because it adds an error to that same log.
    EXPECT_FALSE(sb.saveToFileUtf8(dir.file("no/such/dir.txt").c_str(), log));
    EXPECT_TRUE(log.hasError("Failed to write file"));
    RecordingLog nullLog;
    EXPECT_FALSE(sb.saveToFileUtf8(nullptr, nullLog));
    EXPECT_FALSE(sb.saveToFileAnsi(nullptr, nullLog));
    EXPECT_EQ(nullLog.errors.size(), 2u);
}

TEST(StringBufferText, ConvertInPlace) {
    struct Case {
        const char *what;
        std::string in;
        // A lambda without captures converts to a plain function pointer, which lets one table
        // hold methods with different arguments.
        bool (*op)(StringBuffer &);
        std::string out;
        bool ok;
    };
    // A false result has two meanings. With an unknown code page the text is kept, but when
    // characters do not fit the target they are dropped and the shortened text replaces the old
    // one. A caller that needs the original after a failure must keep a copy. The ANSI and OEM
    // cases rely on code pages 1252 and 437, where 'é' is 0xE9 and 0x82.
    const Case cases[] = {
        {"UTF-8 to 1252", "caf\xC3\xA9\xE2\x82\xAC",
         [](StringBuffer &s) { return s.convertEncoding(65001, 1252); }, "caf\xE9\x80", true},
        {"1252 to UTF-8", "\xE9\x80",
         [](StringBuffer &s) { return s.convertEncoding(1252, 65001); }, "\xC3\xA9\xE2\x82\xAC",
         true},
        {"empty text left alone", "",
         [](StringBuffer &s) { return s.convertEncoding(65001, 1252); }, "", true},
        {"unknown code page keeps the text", "abc",
         [](StringBuffer &s) { return s.convertEncoding(12345, 65001); }, "abc", false},
        {"to ANSI", "\xC3\xA9", [](StringBuffer &s) { return s.convertToAnsi(65001); }, "\xE9",
         true},
        {"from ANSI", "\xE9", [](StringBuffer &s) { return s.convertFromAnsi(65001); }, "\xC3\xA9",
         true},
        {"to OEM 437", "\xC3\xA9", [](StringBuffer &s) { return s.convertToOem(65001); }, "\x82",
         true},
        {"from OEM 437", "\x82", [](StringBuffer &s) { return s.convertFromOem(65001); },
         "\xC3\xA9", true},
        {"UTF-8 to ANSI", "\xC3\xBC", [](StringBuffer &s) { return s.utf8ToAnsi(); }, "\xFC", true},
        {"character outside ANSI is dropped", "a\xE4\xB8\xAD",
         [](StringBuffer &s) { return s.utf8ToAnsi(); }, "a", false},
        {"nothing but characters outside ANSI", "\xE4\xB8\xAD",
         [](StringBuffer &s) { return s.utf8ToAnsi(); }, "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer sb = sbOf(c.in);
        EXPECT_EQ(c.op(sb), c.ok);
        EXPECT_EQ(bytesOf(sb), c.out);
    }
}

TEST(StringBufferText, Utf16Conversions) {
    const StringBuffer ansi("\xE9\x80");
    const StringBuffer utf8("\xC3\xA9\xF0\x9F\x98\x80");

    DataBuffer out;
    // The old content must be gone after the conversion: the output is replaced, not extended. The
    // second call below likewise replaces the result of the first. The size counts just the
    // UTF-16LE bytes, two for each code unit, without a terminator.
    out.append("old", 3);
    ansi.ansiToUnicode(out);
    EXPECT_EQ(bytesOf(out), std::string("\xE9\0\xAC\x20", 4));
    utf8.utf8ToUnicode(out);
    EXPECT_EQ(bytesOf(out), std::string("\xE9\0\x3D\xD8\x00\xDE", 6));

    EXPECT_EQ(ansi.toBstr(), u"\u00E9\u20AC");
    EXPECT_EQ(utf8.utf8ToBstr(), u"\u00E9\U0001F600");
    EXPECT_EQ(StringBuffer::ansiToBstr("\xFC"), u"\u00FC");
    EXPECT_EQ(StringBuffer::ansiToBstr(nullptr), u"");
    EXPECT_EQ(StringBuffer().toBstr(), u"");

    StringBuffer sb("x");
    sb.appendBstr(nullptr);
    const std::u16string text = u"\u00E9\u20AC";
    sb.appendBstr(&text);
    sb.appendBstrNoCheck(&text);
    // The count is in UTF-16 code units, so only the first two letters are taken. The expected
    // literal below is split because "\x80ab" would be read as a single escape.
    sb.appendUnicodeN(u"abc", 2);
    EXPECT_EQ(bytesOf(sb), "x\xE9\x80\xE9\x80"
                           "ab");

    char *copy = StringBuffer::unicodeToAnsiAlloc(u"\u00FCber", 4);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "\xFC"
                       "ber");
    // Blocks from `unicodeToAnsiAlloc` belong to the caller and go back through `freeBlock`. Null
    // input still yields an allocated empty string, even with a count of 3, so that block has to
    // be released too.
    StringBuffer::freeBlock(copy);
    char *empty = StringBuffer::unicodeToAnsiAlloc(nullptr, 3);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    StringBuffer::freeBlock(empty);
}

// The XString members that run the text services on one of its forms.
TEST(StringBufferText, XStringTextServices) {
    XString x;
    x.setFromUtf8("\xC3\xA9<\xE2\x82\xAC");
    EXPECT_TRUE(x.encodeHtmlEntities());
    EXPECT_STREQ(x.getUtf8(), "&eacute;&lt;&euro;");
    EXPECT_TRUE(x.decodeHtmlEntities());
    EXPECT_STREQ(x.getUtf8(), "\xC3\xA9<\xE2\x82\xAC");

    x.setFromUtf8("&amp;lt;&trade;");
    EXPECT_TRUE(x.decodeHtmlEntities());
    EXPECT_STREQ(x.getUtf8(), "&lt;\xE2\x84\xA2");

    // A text outside the ANSI code page is escaped in its UTF-8 form and keeps its characters.
    x.setFromUtf8("\xE4\xB8\xAD<&amp;&x");
    EXPECT_TRUE(x.encodeXmlSpecial());
    EXPECT_STREQ(x.getUtf8(), "\xE4\xB8\xAD&lt;&amp;&amp;x");
    // Decoding is not an exact inverse of the escape. The "&amp;" already in the text was left
    // alone when encoding, but it is decoded here along with the new one, so "&amp;&x" ends as
    // "&&x".
    EXPECT_TRUE(x.decodeXmlSpecial());
    EXPECT_STREQ(x.getUtf8(), "\xE4\xB8\xAD<&&x");

    // A lossy ANSI form made by a getter is not the text: the UTF-8 form is escaped.
    x.setFromUtf8("\xE4\xB8\xAD>");
    // Called only for its side effect of creating the ANSI form, in which the Chinese character
    // has no byte.
    x.getAnsi();
    EXPECT_TRUE(x.encodeXmlSpecial());
    EXPECT_STREQ(x.getUtf8(), "\xE4\xB8\xAD&gt;");

    x.setFromAnsi("a>\xE9&quot;");
    EXPECT_TRUE(x.encodeXmlSpecial());
    // Text set as ANSI still has a valid ANSI form after the escape. The "&quot;" in it survives
    // both directions, because `encodeXmlSpecial` knows the name and `decodeXmlSpecial` does not
    // decode it.
    EXPECT_TRUE(x.isAnsiValid());
    EXPECT_STREQ(x.getAnsi(), "a&gt;\xE9&quot;");
    EXPECT_TRUE(x.decodeXmlSpecial());
    EXPECT_STREQ(x.getUtf8(), "a>\xC3\xA9&quot;");

    x.setFromUtf8("\xC3\xA9:");
    EXPECT_TRUE(x.appendHexSpaced(reinterpret_cast<const unsigned char *>("\x01\xAB\xFF"), 3));
    EXPECT_TRUE(x.isUtf8Valid());
    // Only the UTF-8 form has received the digits, so the ANSI form must not count as valid, or a
    // reader could get text without them.
    EXPECT_FALSE(x.isAnsiValid());
    EXPECT_STREQ(x.getUtf8(), "\xC3\xA9:01AB FF");
}

TEST(StringBufferText, LooksUpOneEntityByte) {
    struct Case {
        const char *name;
        int byte;
    };
    // The name is given without '&' and ';'. The byte comes back as a value from 0 to 255, so 0x80
    // for "euro" stays positive and cannot be confused with -1, which stands for an unknown name.
    const Case cases[] = {
        {"copy", 0xA9},  {"nbsp", ' '}, {"amp", '&'}, {"euro", 0x80},
        {"thinsp", ' '}, {"Copy", -1},  {"bull", -1}, {"", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StringBuffer::htmlEntityByte(c.name, static_cast<int>(std::strlen(c.name))),
                  c.byte);
    }
}
