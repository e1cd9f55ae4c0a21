/*
 * Checks the string table at two levels: the native class that splits text and stores the pieces,
 * and the public class that loads and saves files. The native tests read every string back through
 * one helper and compare the lists. The file test writes a file, loads it, saves the result and
 * loads that again, so each step depends on the one before.
 */
#include <Vantrel/StringTable.h>

#include "include/foundation/ClsStringTable.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vantrel::test::readFileBytes;
using vantrel::test::TempDir;
using vantrel::test::writeFileBytes;

namespace {

// The one buffer is reused because getString replaces its content, and the explicit size takes the
// text without relying on a terminator.
std::vector<std::string> strings(const vantrel::StringTable &t) {
    std::vector<std::string> out;
    vantrel::StringBuffer sb;
    for (int i = 0; i < t.numStrings(); ++i) {
        t.getString(i, sb);
        out.emplace_back(sb.getString(), static_cast<size_t>(sb.getSize()));
    }
    return out;
}

using Strings = std::vector<std::string>;

TEST(StringTable, SplitAndAppend) {
    struct Case {
        const char *what;
        const char *text;
        bool quotes, backslashes;
        Strings pieces;
    };
    const Case cases[] = {
        {"plain", "a,b,c", false, false, {"a", "b", "c"}},
        {"empty pieces dropped", ",,a,,b,", false, false, {"a", "b"}},
        {"quoted delimiter kept with the quotes",
         "x,\"y,z\",w",
         true,
         false,
         {"x", "\"y,z\"", "w"}},
        {"quotes off", "x,\"y,z\"", false, false, {"x", "\"y", "z\""}},
        {"escaped delimiter kept", "a\\,b,c", false, true, {"a\\,b", "c"}},
        {"escaped quote does not toggle", "\\\",x", true, true, {"\\\"", "x"}},
        {"backslash off", "a\\,b", false, false, {"a\\", "b"}},
        {"unclosed quote takes the rest", "a,\"b,c", true, false, {"a", "\"b,c"}},
        {"empty", "", true, true, {}},
        {"null", nullptr, true, true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh table for each case, since splitting appends to what is already there.
        vantrel::StringTable t;
        t.splitAndAppend(c.text, ',', c.quotes, c.backslashes);
        EXPECT_EQ(strings(t), c.pieces);
    }
}

TEST(StringTable, StoresOnlyNonEmptyStrings) {
    vantrel::StringTable t;
    t.append("one");
    t.append("");
    t.append(nullptr);
    // Only the first three characters are taken, giving "two"; a length of 0 stores nothing.
    t.appendN("twoXX", 3);
    t.appendN("x", 0);
    EXPECT_EQ(strings(t), (Strings{"one", "two"}));
    // The buffer starts with text so that the checks prove it is emptied. An index out of range
    // still returns true, so callers cannot use the result to detect the end.
    vantrel::StringBuffer sb("junk");
    EXPECT_TRUE(t.getString(2, sb));
    EXPECT_EQ(sb.getSize(), 0);
    EXPECT_TRUE(t.getString(-1, sb));
    EXPECT_EQ(sb.getSize(), 0);
}

TEST(StringTable, PublicClassWithFiles) {
    TempDir dir;
    const std::string longLine(9000, 'z');
    // Lines are trimmed on loading, and one that is empty or holds only a tab is dropped, which
    // leaves three strings.
    writeFileBytes(dir.file("in.txt"), "  first \r\n\r\n\t\n" + longLine + "\nlast");
    Vantrel::StringTable st;
    EXPECT_TRUE(st.LoadFromFile(dir.file("in.txt")));
    ASSERT_EQ(st.get_Count(), 3);
    EXPECT_EQ(st.GetString(0).utf8(), "first");
    EXPECT_EQ(st.GetString(1).utf8(), longLine) << "a long line stays one string";
    EXPECT_EQ(st.GetString(2).utf8(), "last");
    EXPECT_EQ(st.GetString(3).utf8(), "");

    st.Append("caf\xc3\xa9");
    st.Append("");
    EXPECT_EQ(st.get_Count(), 4);
    EXPECT_EQ(st.GetString(3).utf8(), "caf\xc3\xa9");
    EXPECT_TRUE(st.SaveToFile(dir.file("out.txt")));
    // The accented letter was appended as the UTF-8 pair C3 A9 but is saved as the single byte E9.
    // Loading the file again must turn that byte back into the same letter.
    EXPECT_EQ(readFileBytes(dir.file("out.txt")),
              "first\r\n" + longLine + "\r\nlast\r\ncaf\xe9\r\n");

    Vantrel::StringTable again;
    EXPECT_TRUE(again.LoadFromFile(dir.file("out.txt")));
    EXPECT_EQ(again.get_Count(), 4);
    EXPECT_EQ(again.GetString(3).utf8(), "caf\xc3\xa9");

    Vantrel::StringTable missing;
    EXPECT_FALSE(missing.LoadFromFile(dir.file("none.txt")));
    EXPECT_NE(missing.get_LastErrorText().utf8().find("Failed to read file"), std::string::npos);
    // The target is an existing directory, so it cannot be written as a file.
    EXPECT_FALSE(missing.SaveToFile(dir.path()));
    EXPECT_FALSE(missing.LoadFromFile(""));
    EXPECT_EQ(missing.get_Count(), 0);
}

} // namespace
