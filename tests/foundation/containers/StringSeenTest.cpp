/*
 * Checks a set that remembers which strings it has been given, along with its file loader and the
 * filters built on it. Adding returns true only for a new string, and the filters use the same
 * memory to write each new line or domain once. Normalized calls convert the text first, then
 * store or look up the result like any other string. The file tests write their input to a
 * temporary directory and compare the output byte for byte.
 */
#include "foundation/containers/StringSeen.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::StringBuffer;
using vantrel::StringSeen;
using vantrel::test::TempDir;

TEST(StringSeen, AddsOnceAndRemembers) {
    StringSeen seen(1009);
    EXPECT_FALSE(seen.contains("hello"));
    EXPECT_TRUE(seen.add("hello"));
    EXPECT_FALSE(seen.add("hello"));
    EXPECT_FALSE(seen.add(StringBuffer("hello")));
    EXPECT_TRUE(seen.contains(StringBuffer("hello")));
    EXPECT_FALSE(seen.contains("Hello"));
    // The empty string is a valid entry, while null is refused and never reported as present.
    EXPECT_TRUE(seen.add(""));
    EXPECT_TRUE(seen.contains(""));
    EXPECT_FALSE(seen.add(static_cast<const char *>(nullptr)));
    EXPECT_FALSE(seen.contains(static_cast<const char *>(nullptr)));

    EXPECT_TRUE(seen.addNormalized("HTTP://Example.COM/Path/"));
    EXPECT_TRUE(seen.containsNormalized("http://example.com/path"));
    // The plain lookup finds the converted text, which shows that the normalized form is what gets
    // stored: lower case and without the final slash.
    EXPECT_TRUE(seen.contains("http://example.com/path"));
    EXPECT_FALSE(seen.addNormalized("http://EXAMPLE.com/path"));
    // Only one trailing slash is dropped.
    EXPECT_FALSE(seen.containsNormalized("http://example.com/path//"));
}

// With a single bucket every word goes into one growing array of 32-bit words; every string
// stays findable and strings never added are not reported.
TEST(StringSeen, OneBucketHoldsManyWords) {
    StringSeen seen(1);
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(seen.add(("item" + std::to_string(i)).c_str())) << i;
    // Each string takes two 32-bit words, so 2000 strings give 4000.
    EXPECT_EQ(seen.bucketCount(0), 4000u);
    // A bucket number out of range counts as empty.
    EXPECT_EQ(seen.bucketCount(1), 0u);
    // Runs only after the array has finished growing, so a string lost during growth would be
    // noticed.
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(seen.contains(("item" + std::to_string(i)).c_str())) << i;
        ASSERT_FALSE(seen.add(("item" + std::to_string(i)).c_str())) << i;
        ASSERT_FALSE(seen.contains(("other" + std::to_string(i)).c_str())) << i;
    }
}

TEST(StringSeen, DefaultTableSize) {
    StringSeen seen;
    EXPECT_EQ(seen.getBucketCount(), 3299721u);
    EXPECT_TRUE(seen.add("x"));
    EXPECT_TRUE(seen.contains("x"));
}

TEST(StringSeen, LoadFileTrimsNormalizesAndKeepsLongLinesWhole) {
    TempDir dir;
    const std::string longLine(5000, 'q');
    // The first line mixes leading blanks, capitals, a slash and a CR. The blanks have to go
    // before the slash is the last character and can be dropped, which leaves "alpha.com".
    vantrel::test::writeFileBytes(dir.file("in.txt"),
                                  "  Alpha.COM/ \r\n\tbeta\t\n" + longLine + "\nno-final-newline");
    StringSeen seen(10007);
    vantrel::LogNull log;
    ASSERT_TRUE(seen.loadFile(dir.file("in.txt").c_str(), &log));
    struct Case {
        const char *what;
        std::string text;
        bool seen;
    };
    const Case cases[] = {
        {"trimmed, lower-cased, slash dropped", "alpha.com", true},
        {"tabs trimmed", "beta", true},
        {"a long line is one entry", longLine, true},
        {"not a piece of it", longLine.substr(0, 797), false},
        {"last line without LF", "no-final-newline", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(seen.contains(c.text.c_str()), c.seen);
    }
    EXPECT_FALSE(seen.loadFile(dir.file("missing.txt").c_str(), &log));
    // A null path fails like a missing file, and the log argument may be left out.
    EXPECT_FALSE(seen.loadFile(nullptr));
}

TEST(StringSeen, FiltersWriteEachNewEntryOnce) {
    TempDir dir;
    struct Case {
        const char *what;
        std::string input;
        // A member pointer lets one loop run the three filters, which share a signature.
        bool (StringSeen::*filter)(const char *, const char *, vantrel::LogBase *);
        std::string output;
    };
    const Case cases[] = {
        {"lines", "b\r\na\n  b \na\nc\n", &StringSeen::filterNewLines, "b\na\nc\n"},
        {"domains", "a.example.com\nb.example.com\nexample.org\n", &StringSeen::filterNewDomains,
         "example.com\nexample.org\n"},
        {"url domains",
         "HTTP://WWW.Example.COM/x\nhttps://shop.example.com:8443/y\nhttp://example.net/\n",
         &StringSeen::filterNewUrlDomains, "example.com\nexample.net\n"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = dir.file("in" + std::to_string(n) + ".txt");
        const std::string out = dir.file("out" + std::to_string(n) + ".txt");
        ++n;
        vantrel::test::writeFileBytes(in, c.input);
        vantrel::test::writeFileBytes(out, "old\n"); // the output is appended to
        // Each case needs a fresh set, since entries remembered from an earlier case would be held
        // back from the output.
        StringSeen seen(101);
        ASSERT_TRUE((seen.*c.filter)(in.c_str(), out.c_str(), nullptr));
        EXPECT_EQ(vantrel::test::readFileBytes(out), "old\n" + c.output);
        // A second pass over the same input finds nothing new.
        ASSERT_TRUE((seen.*c.filter)(in.c_str(), out.c_str(), nullptr));
        EXPECT_EQ(vantrel::test::readFileBytes(out), "old\n" + c.output);
    }

    StringSeen seen(101);
    vantrel::LogNull log;
    EXPECT_FALSE(seen.filterNewLines(dir.file("missing").c_str(), nullptr, &log));
    // An output that cannot be opened is ignored; the lines are still recorded.
    vantrel::test::writeFileBytes(dir.file("in.txt"), "z\n");
    // The directory's own path serves as an output that cannot be opened as a file.
    EXPECT_TRUE(seen.filterNewLines(dir.file("in.txt").c_str(), dir.path().c_str(), &log));
    EXPECT_TRUE(seen.contains("z"));
    // The line is already known and there is no output, yet the call succeeds: the result does not
    // depend on finding anything new.
    EXPECT_TRUE(seen.filterNewLines(dir.file("in.txt").c_str(), nullptr, &log));
}
