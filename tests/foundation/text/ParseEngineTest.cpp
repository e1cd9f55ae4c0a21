/*
 * Drives a text cursor through captures, skips, seeks and changes of its text, and compares what
 * was captured with what is left ahead of it. Rows of the first table each get a fresh cursor
 * through the capture helper, while the skip, seek and text-change tests push one cursor through a
 * chain of calls, so an expectation there depends on the calls before it. Captures append to a
 * StringBuffer, and running out of input is an ordinary outcome that shows as an empty rest. The
 * last test builds cursors from bytes and from files, where success comes back through a flag.
 */
#include "foundation/text/ParseEngine.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using vantrel::DataBuffer;
using vantrel::ParseEngine;
using vantrel::StringBuffer;

namespace {

// Runs one capture on a fresh cursor and gives what was captured and what is left.
template <class Op> std::pair<std::string, std::string> capture(const char *text, Op op) {
    ParseEngine pe(text);
    // Starting with text in the buffer tells appending from replacing: a capture that overwrote it
    // would lose the "pre:" that the caller expects.
    StringBuffer out("pre:");
    op(pe, out);
    // Both texts are copied into std::string here, because the engine and the buffer are destroyed
    // on return.
    return {out.getString(), pe.rest()};
}

} // namespace

TEST(ParseEngine, Captures) {
    using Op = void (*)(ParseEngine &, StringBuffer &);
    struct Case {
        const char *what;
        const char *text;
        // Lambdas without captures convert to this plain function pointer, so a row can hold its
        // own call.
        Op op;
        const char *captured; // appended to "pre:"
        const char *rest;
    };
    // The stop character itself is not consumed and stays at the front of the rest. In the
    // four-byte row the set is "XYZWd", but only X, Y, Z and W count, so 'd' is captured and the
    // scan stops at X. The last rows tell the two quote rules apart on "x"",y",z: the first lets
    // the quote right after a run open a new one, which hides the first comma, while the second
    // takes that quote as ordinary and stops at that comma.
    const Case cases[] = {
        {"to char", "key=value", [](ParseEngine &p, StringBuffer &o) { p.captureToChar('=', o); },
         "key", "=value"},
        {"to char missing: the whole rest", "no stop",
         [](ParseEngine &p, StringBuffer &o) { p.captureToChar(';', o); }, "no stop", ""},
        {"to char at the stop already", ";x",
         [](ParseEngine &p, StringBuffer &o) { p.captureToChar(';', o); }, "", ";x"},
        {"to any of", "abc, def",
         [](ParseEngine &p, StringBuffer &o) { p.captureToAnyOf(" ,", o); }, "abc", ", def"},
        {"to any of, empty set does nothing", "abc",
         [](ParseEngine &p, StringBuffer &o) { p.captureToAnyOf("", o); }, "", "abc"},
        {"to any 2", "ab\r\ncd",
         [](ParseEngine &p, StringBuffer &o) { p.captureToAny2("\n\r", o); }, "ab", "\r\ncd"},
        {"to any 4 counts exactly 4 bytes", "abcdXY",
         [](ParseEngine &p, StringBuffer &o) { p.captureToAny4("XYZWd", o); }, "abcd", "XY"},
        {"to any 5", "hello;world",
         [](ParseEngine &p, StringBuffer &o) { p.captureToAny5(",;: \t", o); }, "hello", ";world"},
        {"to any 7 to the end", "plain",
         [](ParseEngine &p, StringBuffer &o) { p.captureToAny7("<>&\"'=/", o); }, "plain", ""},
        {"one char", "xy", [](ParseEngine &p, StringBuffer &o) { p.captureOneChar(o); }, "x", "y"},
        {"one char at the end", "", [](ParseEngine &p, StringBuffer &o) { p.captureOneChar(o); },
         "", ""},
        {"high bytes are ordinary", "\xE4\xF6\xFC|x",
         [](ParseEngine &p, StringBuffer &o) { p.captureToChar('|', o); }, "\xE4\xF6\xFC", "|x"},
        {"unquoted: comma in double quotes skipped", "\"a,b\" c,d",
         [](ParseEngine &p, StringBuffer &o) { p.captureToUnquotedChar(',', o); }, "\"a,b\" c",
         ",d"},
        {"unquoted: apostrophe inside double quotes is ordinary", "\"it's,\"',x',y",
         [](ParseEngine &p, StringBuffer &o) { p.captureToUnquotedChar(',', o); }, "\"it's,\"',x'",
         ",y"},
        {"unquoted: unterminated quote falls back", "a\"b,c",
         [](ParseEngine &p, StringBuffer &o) { p.captureToUnquotedChar(',', o); }, "a\"b", ",c"},
        {"unquoted: no stop at all", "abc",
         [](ParseEngine &p, StringBuffer &o) { p.captureToUnquotedChar(',', o); }, "abc", ""},
        {"unquoted: quote after a run opens a new run", "\"x\"\",y\",z",
         [](ParseEngine &p, StringBuffer &o) { p.captureToUnquotedChar(',', o); }, "\"x\"\",y\"",
         ",z"},
        {"unquoted2: quote after a run is ordinary", "\"x\"\",y\",z",
         [](ParseEngine &p, StringBuffer &o) { p.captureToUnquotedChar2(',', o); }, "\"x\"\"",
         ",y\",z"},
        {"unquoted2: a later quote opens a run again", "\"x\" \"a,b\",c",
         [](ParseEngine &p, StringBuffer &o) { p.captureToUnquotedChar2(',', o); }, "\"x\" \"a,b\"",
         ",c"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto [captured, rest] = capture(c.text, c.op);
        EXPECT_EQ(captured, std::string("pre:") + c.captured);
        EXPECT_EQ(rest, c.rest);
    }
}

TEST(ParseEngine, CaptureBalancedAndThrough) {
    struct Case {
        const char *what;
        const char *text;
        // Number of opening characters counted as already open when the scan starts.
        int depth;
        bool result;
        const char *captured;
        const char *rest;
    };
    // With depth 1, "a(b)c)d" goes to 2 at the open, to 1 at the first close and to 0 at the
    // second, which is captured too. Running off the end returns false but keeps what was
    // captured.
    const Case cases[] = {
        {"closes at the second close", "a(b)c)d", 1, true, "a(b)c)", "d"},
        {"depth 0 at once", "a)b", 0, true, "", "a)b"},
        {"runs off the end", "a(b)", 1, false, "a(b)", ""},
        {"nested from depth 2", "x))y", 2, true, "x))", "y"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ParseEngine pe(c.text);
        StringBuffer out;
        EXPECT_EQ(pe.captureBalanced('(', ')', c.depth, out), c.result);
        EXPECT_STREQ(out.getString(), c.captured);
        EXPECT_STREQ(pe.rest(), c.rest);
    }

    ParseEngine pe("<a>text</A>tail");
    StringBuffer out;
    // A search that fails must leave both the buffer and the position alone, so the next call can
    // start from the same place.
    EXPECT_FALSE(pe.captureThroughNoCase("</b>", out));
    EXPECT_STREQ(out.getString(), "");
    EXPECT_EQ(pe.getPosition(), 0u);
    EXPECT_TRUE(pe.captureThroughNoCase("</a>", out));
    // The match ignores case, but the captured bytes are those of the input, hence the capital A.
    EXPECT_STREQ(out.getString(), "<a>text</A>");
    EXPECT_STREQ(pe.rest(), "tail");

    // The returned object belongs to the caller, so the unique_ptr takes it at once. The scan goes
    // on from "tail" and stops before the 'l'.
    std::unique_ptr<StringBuffer> fresh(pe.captureToAnyOfNew("l"));
    ASSERT_TRUE(fresh);
    EXPECT_STREQ(fresh->getString(), "tai");
    // Without a set there is nothing to stop at, and the result is a null pointer, not an empty
    // buffer.
    EXPECT_EQ(pe.captureToAnyOfNew(""), nullptr);
    EXPECT_EQ(pe.captureToAnyOfNew(nullptr), nullptr);
}

TEST(ParseEngine, SkipAndSeek) {
    ParseEngine pe(" \t\r\nword  ;; rest=Value; END tail");
    pe.skipAnyOf4(' ', '\t', '\r', '\n');
    EXPECT_STREQ(pe.rest(), "word  ;; rest=Value; END tail");
    // Null and empty sets skip nothing. In "dorw" the order does not matter: the cursor passes
    // bytes for as long as they belong to the set.
    pe.skipChars(nullptr);
    pe.skipChars("");
    pe.skipChars("dorw");
    EXPECT_STREQ(pe.rest(), "  ;; rest=Value; END tail");
    pe.skipRun(' ');
    pe.skipRun(';');
    pe.skipRun(' ');
    EXPECT_STREQ(pe.rest(), "rest=Value; END tail");
    // These three only look ahead; the seek below still starts at "rest=Value;".
    EXPECT_TRUE(pe.charComesBefore('=', ";"));
    EXPECT_FALSE(pe.charComesBefore(';', "=;")); // a stop character is tested first
    EXPECT_FALSE(pe.charComesBefore('#', nullptr));
    pe.seekChar('=');
    EXPECT_STREQ(pe.rest(), "=Value; END tail");
    EXPECT_FALSE(pe.seekCharBefore(';', 'V')); // stopped at c2
    EXPECT_EQ(pe.currentChar(), 'V');
    EXPECT_TRUE(pe.seekCharBefore(';', '#'));
    EXPECT_STREQ(pe.rest(), "; END tail");
    pe.seekAnyOf("");
    pe.seekAnyOf("NE");
    EXPECT_STREQ(pe.rest(), "END tail");

    // Kept for two checks: the four failing searches below must not move the cursor, and the end
    // of the text lies 8 bytes on, the length of "END tail".
    const uint32_t before = pe.getPosition();
    EXPECT_FALSE(pe.seekPastNoCase("missing"));
    EXPECT_FALSE(pe.seekPast("end")); // exact search: case matters
    EXPECT_FALSE(pe.seekToNoCase(""));
    EXPECT_FALSE(pe.seekPast(nullptr));
    EXPECT_EQ(pe.getPosition(), before);
    EXPECT_TRUE(pe.seekToNoCase("end"));
    EXPECT_STREQ(pe.rest(), "END tail");
    EXPECT_TRUE(pe.seekPastNoCase("end"));
    EXPECT_STREQ(pe.rest(), " tail");
    EXPECT_TRUE(pe.seekPast("ta"));
    EXPECT_STREQ(pe.rest(), "il");
    pe.seekChar('#');
    EXPECT_TRUE(pe.atEnd());
    EXPECT_TRUE(pe.seekCharBefore('a', 'b')); // an empty rest gives true
    pe.skipAnyOf4('\0', 'x', 'y', 'z');       // never runs past the end
    pe.skipRun('\0');
    EXPECT_EQ(pe.getPosition(), before + 8);
}

TEST(ParseEngine, TextChanges) {
    ParseEngine pe("ab");
    StringBuffer out;
    // With no stop character the capture takes "ab" and rests at the end, from where the appended
    // text must carry on.
    pe.captureToChar(';', out);
    EXPECT_TRUE(pe.atEnd());
    // Appending (enough to move the block) continues the scan seamlessly.
    const std::string longText(5000, 'x');
    pe.appendString(("cd" + longText + ";z").c_str());
    pe.appendString(nullptr);
    pe.appendBytes(nullptr, 3);
    pe.appendBytes("q", 0);
    EXPECT_FALSE(pe.atEnd());
    pe.captureToChar(';', out);
    EXPECT_EQ(std::string(out.getString()), "abcd" + longText);
    pe.appendBytes("\0tail", 5);
    EXPECT_STREQ(pe.rest(), ";z"); // an inner zero byte ends the input
    out.clear();
    pe.captureToChar('t', out);
    EXPECT_STREQ(out.getString(), ";z");
    EXPECT_TRUE(pe.atEnd());

    pe.setString("a-b-c-d");
    EXPECT_EQ(pe.getPosition(), 0u);
    // Only hyphens from the cursor on are removed; going back to 0 afterwards shows that the one
    // before 'b' is still there.
    pe.seekChar('b');
    pe.removeCharsAhead('-');
    EXPECT_STREQ(pe.rest(), "bcd");
    pe.setPosition(0);
    EXPECT_STREQ(pe.rest(), "a-bcd");
    // A position beyond the text ends up at its end.
    pe.setPosition(1000);
    EXPECT_TRUE(pe.atEnd());
    pe.setString(nullptr);
    EXPECT_TRUE(pe.atEnd());

    ParseEngine empty;
    EXPECT_TRUE(empty.atEnd());
    ParseEngine nullText(static_cast<const char *>(nullptr));
    EXPECT_TRUE(nullText.atEnd());
}

TEST(ParseEngine, FromBytesAndFiles) {
    DataBuffer bytes;
    bytes.append("x=1", 3);
    ParseEngine fromBytes(bytes);
    EXPECT_STREQ(fromBytes.rest(), "x=1");

    vantrel::test::TempDir dir;
    struct Case {
        const char *what;
        std::string content; // null: no file
        // An empty file counts as a failure, just like a missing one.
        bool ok;
        const char *text;
    };
    // The UTF-16 row passes its length of 6 because the text holds zero bytes. After the mark FF
    // FE, the unit E9 00 becomes the two UTF-8 bytes C3 A9.
    const Case cases[] = {
        {"plain", "line one\nline two", true, "line one\nline two"},
        {"UTF-8 mark dropped", "\xEF\xBB\xBFh\xC3\xA9", true, "h\xC3\xA9"},
        {"UTF-16LE converted", std::string("\xFF\xFEh\0\xE9\0", 6), true, "h\xC3\xA9"},
        {"empty file", "", false, ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("f" + std::to_string(n++));
        vantrel::test::writeFileBytes(path, c.content);
        vantrel::LogNull log;
        // Starts as the opposite of the expected result, so a constructor that left the flag
        // unwritten would fail the row.
        bool ok = !c.ok;
        ParseEngine pe(path.c_str(), &ok, log);
        EXPECT_EQ(ok, c.ok);
        EXPECT_STREQ(pe.rest(), c.text);
    }
    vantrel::LogNull log;
    bool ok = true;
    ParseEngine missing(dir.file("absent").c_str(), &ok, log);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(missing.atEnd());
    ok = true;
    ParseEngine noPath(nullptr, &ok, log);
    EXPECT_FALSE(ok);
}
