// Archives built by adding files, trees and other archives, checked with Info-ZIP zipinfo and
// unzip, 7-Zip and Python's zipfile; cutting archives off executables with zip -A and without.
#include "foundation/text/StringBuffer.h"
#include "include/foundation/ClsStringArray.h"
#include "include/compress/ClsZip2.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipArchiveObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace vt = vantrel::test;
using vantrel::XString;

namespace {

// Builds a small file tree, lets the archive object pack it, copy other tools' archives or cut an
// archive off an executable, and has outside programs judge the result. Paths pass through quoted
// before they enter a shell line, and shell runs that line and returns its output and exit code.
// Listings go through sortedLines before they are compared, because the tools may name entries in
// different orders. Each test works in its own temporary directory, and the first two fill theirs
// with makeTree before any archive is made.
std::string quoted(const std::string &s) {
    std::string q = "'";
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string opened again: it's becomes 'it'\''s'.
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The redirection binds to the last command of the line, so in "cd x && zip y" it is zip's
// standard error that joins the output. After a line ending in ">/dev/null" it sends the errors
// there too.
vt::CommandResult shell(const std::string &line) {
    return vt::runCommand({"sh", "-c", line + " 2>&1"});
}

// Empty lines are dropped, so the newline a tool ends with makes no entry. Duplicates stay, so an
// entry stored twice still breaks a comparison.
std::vector<std::string> sortedLines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
}

void makeTree(const std::string &root) {
    // The obj directories sit at two depths, to show that an exclusion reaches below the top
    // level, and "empty" can appear in an archive only through an entry of its own.
    for (const char *d : {"old", "obj", "src/obj/deep", "src/lib", "empty"})
        fs::create_directories(root + "/" + d);
    // Each file holds 300 copies of the first character of its path and then the path: 300 times
    // "s" and "src/m.c" for that file. The contents therefore differ, and a mix-up of two files
    // shows in their CRCs. The upper-case .BAK tests that the pattern ignores case.
    for (const char *f : {"a.txt", "b.bak", "old/file.BAK", "old/keep.txt", "obj/x.o",
                          "src/obj/y.o", "src/obj/deep/z.o", "src/m.c", "src/lib/l.c"})
        vt::writeFileBytes(root + "/" + f, std::string(300, f[0]) + f);
}

// The paths of an XML listing read from standard input: "dir/" for each dir element, the
// path of each file element.
const char *kTreeOfXml = "import sys, xml.etree.ElementTree as ET\n"
                         "root = ET.fromstring(sys.stdin.buffer.read())\n"
                         "assert root.tag == 'zip_contents'\n"
                         "def walk(node, prefix):\n"
                         "    for c in node:\n"
                         "        if c.tag == 'dir':\n"
                         "            p = prefix + c.get('name') + '/'\n"
                         "            print(p)\n"
                         "            walk(c, p)\n"
                         "        else:\n"
                         "            print(prefix + c.text)\n"
                         "walk(root, '')\n";

TEST(ZipAddInterop, RecursiveTreeWithExclusionsMatchesFind) {
    VT_REQUIRE_TOOL("zipinfo", "unzip");
    VT_REQUIRE_TOOL("unzip", "unzip");
    VT_REQUIRE_TOOL("python3", "python3");
    vt::TempDir dir;
    const std::string root = dir.file("tree");
    makeTree(root);
    // find gives the expected list independently of the library. It prunes obj directories, passes
    // over *.bak in any case, and prints directories with a trailing slash as zip names them. For
    // this tree that leaves eight lines: a.txt, empty/, old/, old/keep.txt, src/, src/m.c,
    // src/lib/ and src/lib/l.c.
    const std::string want =
        shell("cd " + quoted(root) +
              " && find . -mindepth 1 \\( -type d -iname obj -prune \\) -o -iname '*.bak' -o "
              "-type d -printf '%P/\\n' -o -printf '%P\\n'")
            .output;
    for (bool saveExtraPath : {false, true}) {
        SCOPED_TRACE(saveExtraPath);
        vt::ArchiveObject zip;
        // The directory is given relative to the working directory, yet with saveExtraPath the
        // entries are expected under the absolute path.
        XString from = vt::xs(fs::relative(root, fs::current_path()).string());
        zip->put_AppendFromDir(from);
        vantrel::ClsStringArray patterns;
        patterns.appendString("*.bak");
        zip->SetExclusions(&patterns);
        XString obj = vt::xs("obj");
        zip->ExcludeDir(obj);
        XString all = vt::xs("*");
        int count = 0;
        ASSERT_TRUE(
            zip->AppendFilesEx(all, true, saveExtraPath, false, true, true, nullptr, count));
        const std::string out = dir.file("out.zip");
        ASSERT_TRUE(zip.writeTo(out)) << zip.log();
        // With saveExtraPath each name gains the root without its leading slash: for a root of
        // /tmp/t/tree, a.txt becomes tmp/t/tree/a.txt.
        std::vector<std::string> expected = sortedLines(want);
        if (saveExtraPath)
            for (std::string &n : expected)
                n = root.substr(1) + "/" + n;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sortedLines(shell("zipinfo -1 " + quoted(out)).output), expected);
        EXPECT_EQ(sortedLines(vt::runCommand({"python3", "-c",
                                              "import sys, zipfile\n"
                                              "print('\\n'.join(zipfile.ZipFile(sys.argv[1])"
                                              ".namelist()))",
                                              out})
                                  .output),
                  expected);
        EXPECT_EQ(shell("unzip -tq " + quoted(out)).exitCode, 0);

        // The XML listing of the reopened archive is the tree zipinfo lists.
        if (saveExtraPath)
            continue;
        vantrel::StringBuffer xml;
        ASSERT_TRUE(zip->GetDirectoryAsXML(xml));
        // The listing goes in on standard input. Had the script's assertion on the root element
        // failed, no paths would be printed and the comparison below would fail.
        const std::string listed =
            vt::runCommand({"python3", "-c", kTreeOfXml}, xml.getString()).output;
        EXPECT_EQ(sortedLines(listed), expected);
    }
}

// CRC, size and time of every entry of two archives, compared by Python.
const char *kCompare = "import sys, zipfile, datetime\n"
                       "a = {i.filename: i for i in zipfile.ZipFile(sys.argv[1]).infolist()}\n"
                       "b = {i.filename: i for i in zipfile.ZipFile(sys.argv[2]).infolist()}\n"
                       "assert sorted(a) == sorted(b), (sorted(a), sorted(b))\n"
                       "for n in a:\n"
                       "    x, y = a[n], b[n]\n"
                       "    assert (x.CRC, x.file_size) == (y.CRC, y.file_size), n\n"
                       "    d = abs(datetime.datetime(*x.date_time) - "
                       "datetime.datetime(*y.date_time))\n"
                       "    assert d.total_seconds() <= 2, (n, d)\n"
                       "print('same')\n";

TEST(ZipAddInterop, AppendZipKeepsDataAndTimesOfOtherArchives) {
    VT_REQUIRE_TOOL("zip", "zip");
    VT_REQUIRE_TOOL("7z", "p7zip-full");
    VT_REQUIRE_TOOL("python3", "python3");
    VT_REQUIRE_TOOL("unzip", "unzip");
    vt::TempDir dir;
    const std::string root = dir.file("tree");
    makeTree(root);
    struct Maker {
        const char *what;
        std::string command;
    };
    // The archives lie beside the tree and not in it, so no tool packs its own output.
    const std::string zipA = dir.file("info.zip"), zipB = dir.file("seven.zip"),
                      zipC = dir.file("py.zip");
    // The three differ in ways a copy must cope with: the 7-Zip archive is stored and not
    // deflated, and the Python one has entries for files but none for directories.
    const std::vector<Maker> makers = {
        {"zip -r", "cd " + quoted(root) + " && zip -q -r " + quoted(zipA) + " ."},
        {"7z stored",
         "cd " + quoted(root) + " && 7z a -tzip -mx=0 " + quoted(zipB) + " . >/dev/null"},
        {"python", "cd " + quoted(root) +
                       " && python3 -c \"import os, zipfile\n"
                       "z = zipfile.ZipFile('" +
                       zipC +
                       "', 'w', zipfile.ZIP_DEFLATED)\n"
                       "[z.write(os.path.join(d, f)) for d, _, fs in os.walk('.') for f in fs]\n"
                       "z.close()\""},
    };
    for (const Maker &m : makers) {
        SCOPED_TRACE(m.what);
        ASSERT_EQ(shell(m.command).exitCode, 0);
    }
    for (const std::string &source : {zipA, zipB, zipC}) {
        SCOPED_TRACE(source);
        vt::ArchiveObject zip;
        XString path = vt::xs(source);
        ASSERT_TRUE(zip->AppendZip(path)) << zip.log();
        const std::string out = dir.file("copy.zip");
        ASSERT_TRUE(zip.writeTo(out)) << zip.log();
        // The script prints "same" after its last assertion, so this one comparison covers names,
        // CRCs, sizes and times. Times may differ by two seconds, the step of a DOS time stamp.
        EXPECT_EQ(vt::runCommand({"python3", "-c", kCompare, source, out}).output, "same\n");
        EXPECT_EQ(shell("unzip -tq " + quoted(out)).exitCode, 0);
    }
    const std::string locked = dir.file("locked.zip");
    // No password is set on the object that reads this archive, so the append has to fail and must
    // leave no entry behind.
    ASSERT_EQ(
        shell("cd " + quoted(root) + " && zip -q -P pw " + quoted(locked) + " a.txt").exitCode, 0);
    vt::ArchiveObject zip;
    XString path = vt::xs(locked);
    EXPECT_FALSE(zip->AppendZip(path));
    EXPECT_EQ(zip->get_NumEntries(), 0);
}

TEST(ZipAddInterop, ChopZipRestoresTheExecutable) {
    VT_REQUIRE_TOOL("zip", "zip");
    VT_REQUIRE_TOOL("python3", "python3");
    VT_REQUIRE_TOOL("unzip", "unzip");
    vt::TempDir dir;
    const std::string exe = "/usr/bin/true";
    vt::writeFileBytes(dir.file("x.txt"), "some text for the archive\n");
    ASSERT_EQ(shell("cd " + quoted(dir.path()) + " && zip -q x.zip x.txt").exitCode, 0);
    // After a plain cat the archive's offsets still count from its own start; zip -A rewrites them
    // to count from the start of the joined file. The cut must land on the same byte either way.
    for (bool adjust : {false, true}) {
        SCOPED_TRACE(adjust);
        const std::string joined = dir.file("joined");
        // cat writes the joined file anew in each round, so the second does not start from the
        // file the first one cut.
        ASSERT_EQ(shell("cat " + exe + " " + quoted(dir.file("x.zip")) + " > " + quoted(joined) +
                        (adjust ? " && zip -q -A " + quoted(joined) : ""))
                      .exitCode,
                  0);
        vt::ArchiveObject zip;
        XString p = vt::xs(joined);
        ASSERT_TRUE(zip->ChopZip(p));
        EXPECT_EQ(shell("cmp " + exe + " " + quoted(joined)).exitCode, 0);
    }
    // An executable alone stays as it is, whatever signatures its bytes hold.
    const std::string plain = dir.file("plain");
    fs::copy_file(exe, plain);
    vt::ArchiveObject zip;
    XString p = vt::xs(plain);
    // Finding nothing to cut counts as success.
    ASSERT_TRUE(zip->ChopZip(p));
    EXPECT_EQ(shell("cmp " + exe + " " + quoted(plain)).exitCode, 0);

    // Appending twice leaves the executable plus one archive.
    const std::string target = dir.file("prog");
    fs::copy_file(exe, target);
    // The second round meets a file that already ends in an archive. The checks below expect a
    // single t.txt that reads "two", so the first archive must have given way to the second.
    for (const char *text : {"one", "two"}) {
        vt::ArchiveObject writer;
        writer.addData("t.txt", text);
        XString t = vt::xs(target);
        ASSERT_TRUE(writer->RewriteAppend(t, nullptr)) << writer.log();
    }
    EXPECT_EQ(vt::runCommand({"python3", "-c",
                              "import sys, zipfile\n"
                              "z = zipfile.ZipFile(sys.argv[1])\n"
                              "assert z.testzip() is None\n"
                              "print(z.namelist(), z.read('t.txt').decode())",
                              target})
                  .output,
              "['t.txt'] two\n");
    // The text is checked and not the exit code, because unzip also returns nonzero for mere
    // warnings, such as extra bytes ahead of the archive.
    const auto tested = shell("unzip -t " + quoted(target));
    EXPECT_NE(tested.output.find("No errors detected"), std::string::npos) << tested.output;
    // The archive follows the program, so the first bytes, as many as the original has, must equal
    // it.
    const std::string head = vt::readFileBytes(target).substr(0, fs::file_size(exe));
    EXPECT_EQ(head, vt::readFileBytes(exe));
}

} // namespace
