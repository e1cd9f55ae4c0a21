// The bounce classifier on real delivery reports: those the test postfix sends for the three
// failing addresses of its bounce domain (fetched with imaplib), and those in Python's email
// test data. Types and addresses come from tests/data/bounce/reports.txt; wherever
// flufl.bounce's scan_message finds an address, ours is among them.
#include <Vantrel/Bounce.h>

#include "tests/support/MailServers.h"
#include "tests/support/TestServers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What one line of the table says about one report. An empty address means that none is expected,
// and flufl chooses which comparison check() makes with the addresses from scan_message.
struct Expected {
    int type = 0;
    std::string address;
    std::string flufl;  // "same", "none" or "differs: ..."
};

// source -> name -> expectation.
std::map<std::string, std::map<std::string, Expected>> readTable() {
    std::map<std::string, std::map<std::string, Expected>> table;
    std::ifstream in(vantrel::test::dataPath("bounce/reports.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // The first four columns are split at white space, so a name cannot hold a blank. The last
        // column is the rest of the line.
        std::istringstream fields(line);
        std::string source, name, address;
        Expected e;
        fields >> source >> name >> e.type >> address;
        // The rest is read with getline because "differs: ..." holds blanks and >> would stop at
        // the first one; std::ws drops the gap before it.
        std::getline(fields >> std::ws, e.flufl);
        // An absent address needs the "-" in the table, since >> skips blanks and would take the
        // next column for it.
        e.address = address == "-" ? "" : address;
        // A second line with the same source and name replaces the first.
        table[source][name] = e;
    }
    return table;
}

// A python3 that imports flufl.bounce (Debian installs it for /usr/bin/python3); empty when none.
std::string fluflPython() {
    for (const char *python : {"/usr/bin/python3", "python3"}) {
        // Importing the module is the probe, so an interpreter that runs but lacks flufl.bounce is
        // passed over as well.
        if (vantrel::test::runCommand({python, "-c", "import flufl.bounce"}).exitCode == 0)
            return python;
    }
    return {};
}

// File name -> the addresses scan_message finds.
std::map<std::string, std::vector<std::string>> fluflScan(const std::string &python,
                                                          const std::vector<std::string> &files) {
    std::vector<std::string> argv = {python, vantrel::test::dataPath("../interop/bounce-reports.py"),
                                     "scan"};
    argv.insert(argv.end(), files.begin(), files.end());
    const vantrel::test::CommandResult r = vantrel::test::runCommand(argv);
    // This cannot be an ASSERT, which returns without a value and so needs a void function. A
    // failed scan is recorded and whatever was printed is still parsed.
    EXPECT_EQ(r.exitCode, 0);
    std::map<std::string, std::vector<std::string>> out;
    // The first field is the file name and the rest are addresses, so a line with a name alone
    // gives an empty list.
    for (const auto &fields : vantrel::test::fieldsPerLine(r.output))
        out[fields[0]] = std::vector<std::string>(fields.begin() + 1, fields.end());
    return out;
}

// Compares each report with its table entry and with flufl.bounce. The keys of files are the names
// used in the table, the values are the paths to read. A failed ASSERT leaves only this function,
// so both tests call it last.
void check(const std::string &source, const std::map<std::string, std::string> &files,
           const std::string &python) {
    const auto table = readTable();
    ASSERT_TRUE(table.count(source));
    const auto &expected = table.at(source);
    std::vector<std::string> paths;
    for (const auto &[name, path] : files)
        paths.push_back(path);
    // One run of the script scans all the reports, before the loop looks up each result.
    const auto flufl = fluflScan(python, paths);
    // Equal sizes here and the lookup of each name below together prove that both sets of names
    // are the same, as map keys are unique.
    ASSERT_EQ(files.size(), expected.size());
    for (const auto &[name, path] : files) {
        SCOPED_TRACE(source + " " + name);
        ASSERT_TRUE(expected.count(name));
        const Expected &e = expected.at(name);
        Vantrel::Bounce bounce;
        ASSERT_TRUE(bounce.ExamineEml(path));
        EXPECT_EQ(bounce.get_BounceType(), e.type);
        EXPECT_EQ(bounce.get_BounceAddress().utf8(), e.address);
        // The scan is keyed by the bare file name. Without a slash rfind gives npos, and adding 1
        // wraps to 0, which keeps the whole path.
        const std::string base = path.substr(path.rfind('/') + 1);
        // A file the scan did not name counts as one without addresses. The conditional yields a
        // temporary copy, and binding it to the const reference keeps it alive to the end of the
        // loop body.
        const std::vector<std::string> &theirs = flufl.count(base) ? flufl.at(base) : std::vector<std::string>{};
        if (e.flufl == "none") {
            EXPECT_TRUE(theirs.empty());
        } else if (e.flufl == "same") {
            // Other addresses may stand beside ours; it is enough that ours is among them.
            EXPECT_NE(std::find(theirs.begin(), theirs.end(), e.address), theirs.end());
        } else {
            // With position 0 rfind can match only at the start, so a misspelt word in the table
            // fails here instead of passing as a difference.
            EXPECT_EQ(e.flufl.rfind("differs", 0), 0u);
            EXPECT_FALSE(theirs.empty());
            // The difference must be real: when flufl.bounce does find our address, the table
            // entry is out of date and the test fails.
            EXPECT_EQ(std::find(theirs.begin(), theirs.end(), e.address), theirs.end());
        }
    }
}

} // namespace

TEST(BounceInterop, PostfixReports) {
    VT_REQUIRE_POSTFIX();
    VT_REQUIRE_DOVECOT();
    const std::string python = fluflPython();
    if (python.empty())
        GTEST_SKIP() << "flufl.bounce not found; install the Debian package python3-flufl.bounce";
    vantrel::test::TempDir dir;
    // The script gets both ports, the test account and the directory where the reports are
    // expected afterwards.
    const vantrel::test::CommandResult sent = vantrel::test::runCommand(
        {python, vantrel::test::dataPath("../interop/bounce-reports.py"), "send",
         std::to_string(vantrel::test::smtpPort()), std::to_string(vantrel::test::imapPort()),
         vantrel::test::kTestUser, vantrel::test::kTestPassword, dir.path()});
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    std::map<std::string, std::string> files;
    // These names serve twice, as the table's keys under "postfix" and as the stems of the .eml
    // files.
    for (const char *name : {"nobody-here", "quota-full", "deferred"})
        files[name] = dir.file(std::string(name) + ".eml");
    check("postfix", files, python);
}

TEST(BounceInterop, PythonDeliveryReports) {
    const std::string python = fluflPython();
    if (python.empty())
        GTEST_SKIP() << "flufl.bounce not found; install the Debian package python3-flufl.bounce";
    // Asks the interpreter itself where its email tests are installed; a failing import means they
    // are not there, and the test is skipped.
    const vantrel::test::CommandResult where = vantrel::test::runCommand(
        {python, "-c", "import os, test.test_email as t; print(os.path.dirname(t.__file__))"});
    if (where.exitCode != 0)
        GTEST_SKIP() << "Python's email test data not found; install the Debian package "
                        "libpython3.11-testsuite";
    // Cuts the newline that print adds, so "/x/test_email\n" becomes "/x/test_email/data/".
    const std::string data = where.output.substr(0, where.output.find('\n')) + "/data/";
    std::map<std::string, std::string> files;
    // The table is held in a variable because at() returns a reference into it; looping over
    // readTable().at("python") directly could leave that reference dangling.
    const auto table = readTable();
    for (const auto &[name, e] : table.at("python"))
        files[name] = data + name;
    check("python", files, python);
}
