// The black list's saved file against openssl enc, bzip2 and Python's zlib (through
// tests/interop/blacklist-file.py): ours decrypts and parses there with the right hashes in
// ascending order, and a file written there loads here, under the default pass phrase and
// another one.
#include <Vantrel/BlackList.h>

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The helper sits beside the tests and not among their data, so its path climbs out of the data
// directory.
std::string script() {
    return vantrel::test::dataPath("../interop/blacklist-file.py");
}

// A newline at the end adds no empty last element, so text ending in a newline compares equal to a
// plain list; an empty line in the middle is kept.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// The index order of the list is kept, so comparing this vector also compares the order.
std::vector<std::string> domains(Vantrel::BlackList &list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.get_Count(); ++i)
        out.push_back(list.GetDomain(i).utf8());
    return out;
}

// Expands to three statements, with the last semicolon left to the caller, so it must not be the
// unbraced body of an if.
#define VT_REQUIRE_BLACKLIST_TOOLS()                                                               \
    VT_REQUIRE_TOOL("python3", "python3");                                                         \
    VT_REQUIRE_TOOL("openssl", "openssl");                                                         \
    VT_REQUIRE_TOOL("bzip2", "bzip2")

} // namespace

TEST(BlackListInterop, SavedFileReadsWithOpensslAndBzip2) {
    VT_REQUIRE_BLACKLIST_TOOLS();
    vantrel::test::TempDir dir;
    // The empty phrase stands for the default: put_FilePassPhrase is then not called, and the
    // script gets the default spelled out.
    for (const char *phrase : {"", "another pass phrase"}) {
        SCOPED_TRACE(phrase);
        Vantrel::BlackList list;
        if (*phrase)
            list.put_FilePassPhrase(phrase);
        // The literal is split after \xBC because a hex escape takes every hex digit that follows,
        // and the "c" of "cher" is one.
        list.AddDomains("http://www.example.com/a spam.example.co.uk mail@promo.example.net "
                        "198.51.100.7 b\xC3\xBC" "cher.example.de");
        ASSERT_EQ(list.get_Count(), 5);
        const std::string path = dir.file("list.dat");
        ASSERT_TRUE(list.Save(path));
        const auto r = vantrel::test::runCommand(
            {"python3", script(), "read", path, *phrase ? phrase : "59736158206"});
        ASSERT_EQ(r.exitCode, 0);
        // The script prints one name per line, and equality needs the same names in the same order
        // as GetDomain gives them.
        EXPECT_EQ(lines(r.output), domains(list));
    }
}

TEST(BlackListInterop, FileWrittenByPythonLoads) {
    VT_REQUIRE_BLACKLIST_TOOLS();
    vantrel::test::TempDir dir;
    const std::string path = dir.file("py.dat");
    ASSERT_EQ(vantrel::test::runCommand({"python3", script(), "write", path, "59736158206",
                                         "example.com", "example.org", "example.co.uk",
                                         "c893898.com", "c1260020.com"})
                  .exitCode,
              0);
    Vantrel::BlackList list;
    ASSERT_TRUE(list.Load(path)) << list.get_LastErrorText().utf8();
    EXPECT_EQ(list.get_Count(), 5);
    // Only example.co.uk was written, so this hit shows that a host below a listed domain counts
    // as listed.
    EXPECT_TRUE(list.IsBlackListed("www.example.co.uk"));
    EXPECT_TRUE(list.IsBlackListed("c1260020.com"));
    EXPECT_TRUE(list.IsBlackListed("c893898.com"));

    // Replaces the file at the same path, now under a phrase that is not the default.
    ASSERT_EQ(vantrel::test::runCommand(
                  {"python3", script(), "write", path, "other words", "example.com"})
                  .exitCode,
              0);
    Vantrel::BlackList other;
    // With the default phrase still set the load has to fail and leave the list empty. The same
    // object then loads the file once the phrase is set, so a failed load must not spoil a later
    // one.
    EXPECT_FALSE(other.Load(path));
    EXPECT_EQ(other.get_Count(), 0);
    other.put_FilePassPhrase("other words");
    ASSERT_TRUE(other.Load(path));
    EXPECT_EQ(domains(other), std::vector<std::string>{"example.com"});
}
