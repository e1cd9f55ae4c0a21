/*
 * Checks the public string array from editing and searching through to text, serialised and file
 * forms. Most tests drive the public object alone and compare its whole content through one
 * helper; the adoption test also looks at the native object behind it. The settings for uniqueness
 * and line ends stay in force on an object, so the steps of the first test build on each other and
 * their order matters.
 */
#include <Vantrel/StringArray.h>

#include "binding/runtime/NativeAccess.h"
#include "include/foundation/ClsStringArray.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using Vantrel::String;
using Vantrel::StringArray;
using vantrel::test::readFileBytes;
using vantrel::test::TempDir;
using vantrel::test::writeFileBytes;

namespace {

// Reads through the public getters, so order, count and text are compared together. GetString
// gives an empty text past the end, hence the bound on get_Count.
std::vector<std::string> entries(StringArray &sa) {
    std::vector<std::string> out;
    for (int i = 0; i < sa.get_Count(); ++i)
        out.push_back(sa.GetString(i).utf8());
    return out;
}

using Strings = std::vector<std::string>;

TEST(StringArray, ApplicationUse) {
    StringArray sa;
    EXPECT_FALSE(sa.get_Unique());
    EXPECT_FALSE(sa.get_Trim());
    EXPECT_TRUE(sa.get_Crlf());

    // With Unique on, the second "apple" is dropped. Prepend gives first, apple and the Japanese
    // text, then InsertAt(1) puts second between the first two. The null String adds no entry.
    sa.put_Unique(true);
    sa.Append("apple");
    sa.Append("apple");
    sa.Append("\xe6\x97\xa5\xe6\x9c\xac");
    sa.Prepend("first");
    sa.InsertAt(1, "second");
    sa.Append(String());
    EXPECT_EQ(entries(sa), (Strings{"first", "second", "apple", "\xe6\x97\xa5\xe6\x9c\xac"}));
    EXPECT_TRUE(sa.Contains("\xe6\x97\xa5\xe6\x9c\xac"));
    EXPECT_FALSE(sa.Contains("Apple"));
    EXPECT_FALSE(sa.Contains(String()));
    EXPECT_EQ(sa.Find("apple", 0), 2);
    // The search starts at the given index: "apple" sits at 2, so starting at 3 misses it.
    EXPECT_EQ(sa.Find("apple", 3), -1);

    sa.Remove("second");
    EXPECT_EQ(sa.get_Count(), 3);
    EXPECT_EQ(sa.LastString().utf8(), "\xe6\x97\xa5\xe6\x9c\xac");
    EXPECT_EQ(sa.Pop().utf8(), "\xe6\x97\xa5\xe6\x9c\xac");
    EXPECT_EQ(sa.GetString(7).utf8(), "");
    EXPECT_FALSE(sa.RemoveAt(7));

    // Crlf governs how line ends inside an entry read back. The same entry, at index 2 after first
    // and apple, gives LF with it off and CRLF with it on.
    sa.put_Crlf(false);
    sa.Append("l1\r\nl2");
    EXPECT_EQ(sa.GetString(2).utf8(), "l1\nl2");
    sa.put_Crlf(true);
    EXPECT_EQ(sa.GetString(2).utf8(), "l1\r\nl2");

    // False asks for descending order, so l1 comes before first and apple.
    sa.Sort(false);
    EXPECT_EQ(entries(sa), (Strings{"l1\r\nl2", "first", "apple"}));
    EXPECT_TRUE(sa.Clear());
    EXPECT_EQ(sa.Pop().utf8(), "");
    EXPECT_EQ(sa.LastString().utf8(), "");

    // The empty piece between the two semicolons is not added.
    sa.SplitAndAppend("a;b;;c", ";");
    EXPECT_EQ(entries(sa), (Strings{"a", "b", "c"}));
    // Dispose does not clear the entries.
    sa.Dispose();
    EXPECT_EQ(sa.get_Count(), 3);
}

TEST(StringArray, CopyIsEmptyAndAdoptionWraps) {
    StringArray sa;
    sa.Append("x");
    // Copying gives a new array with its own native object and none of the entries, so code that
    // needs the content must transfer it explicitly.
    StringArray copy(sa);
    EXPECT_EQ(copy.get_Count(), 0);
    EXPECT_NE(Vantrel::NativeAccess::native(copy), Vantrel::NativeAccess::native(sa));

    // The wrapper takes over this very object, which is why the test does not delete it. A null
    // pointer yields no wrapper at all.
    auto *native = new vantrel::ClsStringArray();
    native->appendString("made elsewhere");
    std::unique_ptr<StringArray> adopted = Vantrel::NativeAccess::adopt<StringArray>(native);
    ASSERT_TRUE(adopted);
    EXPECT_EQ(Vantrel::NativeAccess::native(*adopted), native);
    EXPECT_EQ(adopted->GetString(0).utf8(), "made elsewhere");
    EXPECT_EQ(
        Vantrel::NativeAccess::adopt<StringArray>(static_cast<vantrel::ClsStringArray *>(nullptr)),
        nullptr);
}

TEST(StringArray, TextAndSerialisedRoundTrips) {
    StringArray sa;
    // CRLF and bare LF both end a line, and blank lines are skipped. Saving writes CRLF after
    // every entry, the last included.
    sa.LoadFromText("one\r\n\r\ntwo\n\n\nthree\n");
    EXPECT_EQ(entries(sa), (Strings{"one", "two", "three"}));
    EXPECT_EQ(sa.SaveToText().utf8(), "one\r\ntwo\r\nthree\r\n");

    StringArray three;
    three.Append("a");
    three.Append("");
    three.Append("b");
    // Each entry is base64 on its own, joined by commas. The empty entry leaves nothing between
    // two commas and still comes back as an entry.
    const String ser = three.Serialize();
    EXPECT_EQ(ser.utf8(), "YQ==,,Yg==");
    StringArray back;
    EXPECT_TRUE(back.AppendSerialized(ser));
    EXPECT_EQ(entries(back), (Strings{"a", "", "b"}));
}

TEST(StringArray, Files) {
    TempDir dir;
    StringArray sa;
    sa.Append("alpha");
    sa.Append("b\xc3\xa9ta");
    // The test creates neither sub nor sub/dir, so saving has to make them.
    const std::string path = dir.file("sub/dir/list.txt");
    EXPECT_TRUE(sa.SaveToFile(path));
    EXPECT_EQ(readFileBytes(path), "alpha\r\nb\xc3\xa9ta\r\n");

    // Lines of any length come back whole.
    const std::string longLine(10000, 'L');
    // The UTF-8 byte order mark must not end up in the first entry, and the last line counts
    // although no line end follows it.
    writeFileBytes(dir.file("long.txt"), "\xef\xbb\xbfx\n\n" + longLine + "\r\ny");
    StringArray loaded;
    EXPECT_TRUE(loaded.LoadFromFile(dir.file("long.txt")));
    EXPECT_EQ(entries(loaded), (Strings{"x", longLine, "y"}));

    writeFileBytes(dir.file("empty.txt"), "");
    // Loading adds to what is there: an empty file succeeds and the three earlier entries stay.
    EXPECT_TRUE(loaded.LoadFromFile(dir.file("empty.txt")));
    EXPECT_EQ(loaded.get_Count(), 3);

    StringArray missing;
    EXPECT_FALSE(missing.LoadFromFile(dir.file("nope.txt")));
    EXPECT_NE(missing.get_LastErrorText().utf8().find("LoadFromFile"), std::string::npos);
    // The explicit length keeps the zero character inside the path; without it the literal would
    // end at "a".
    EXPECT_FALSE(missing.LoadFromFile(String(u"a\0b", 3)));

    std::filesystem::create_directory(dir.file("adir"));
    EXPECT_FALSE(sa.SaveToFile(dir.file("adir")));
    EXPECT_NE(sa.get_LastErrorText().utf8().find("SaveToFile"), std::string::npos);
    EXPECT_FALSE(sa.SaveToFile(""));
}

} // namespace
