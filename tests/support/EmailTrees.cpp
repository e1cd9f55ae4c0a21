/*
 * Gets reference parses of mail messages by running a Python script and turning its tab-separated
 * output into structs, and supplies messages to feed it. An "M" line opens a message and each "P"
 * line adds a part to the latest one, so the order of the lines carries the structure. Text fields
 * travel as hexadecimal, which keeps tabs and line breaks inside them from splitting a record. The
 * remaining functions list stored messages, make new ones with mpack and check that Python's test
 * data can be imported.
 */
#include "tests/support/EmailTrees.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace vantrel::test {

namespace {

// Keeps empty fields, so "a\t\tb" gives three. There is at least one field even for an empty line,
// which is why the caller can look at f[0] before checking the count.
std::vector<std::string> tabFields(const std::string &line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        out.push_back(
            line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return out;
        start = tab + 1;
    }
}

// A lone "-" means the value is absent, while an empty field is a value that is present but empty.
// Hexadecimal text has no "-", so the two cannot be confused.
std::optional<std::string> optionalHex(const std::string &field) {
    if (field == "-")
        return std::nullopt;
    return fromHex(field);
}

} // namespace

std::vector<PyMessage> readEmailTrees(const std::vector<std::string> &files, bool emailData,
                                      std::string &error) {
    std::vector<std::string> argv{"python3", dataPath("mime/email_tree.py")};
    if (emailData)
        argv.emplace_back("--email-data");
    argv.insert(argv.end(), files.begin(), files.end());
    const CommandResult result = runCommand(argv);
    std::vector<PyMessage> messages;
    if (result.exitCode != 0) {
        error = "email_tree.py failed with status " + std::to_string(result.exitCode);
        return messages;
    }
    std::istringstream in(result.output);
    std::string line;
    while (std::getline(in, line)) {
        const auto f = tabFields(line);
        if (f[0] == "M" && f.size() == 2) {
            messages.push_back({f[1], {}});
        } else if (f[0] == "P" && f.size() == 9 && !messages.empty()) {
            PyPart p;
            p.depth = std::stoi(f[1]);
            p.contentType = fromHex(f[2]);
            p.encoding = optionalHex(f[3]);
            p.filename = optionalHex(f[4]);
            p.payload = optionalHex(f[5]);
            p.content = optionalHex(f[6]);
            // Absent and empty mean the same for these two fields, so both become an empty string.
            p.defects = optionalHex(f[7]).value_or("");
            p.sub = optionalHex(f[8]).value_or("");
            messages.back().parts.push_back(std::move(p));
        } else {
            // One bad line, or a part before the first message, discards everything read so far:
            // callers take an empty result as failure and never see a partial tree.
            error = "unreadable oracle line: " + line.substr(0, 80);
            messages.clear();
            return messages;
        }
    }
    if (messages.empty())
        error = "the oracle read no message";
    return messages;
}

std::vector<std::string> corpusMessageFiles() {
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(dataPath("mime/messages")))
        if (entry.path().extension() == ".eml")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> mpackMessages(const TempDir &dir) {
    std::vector<std::string> out;
    std::string binary;
    // A fixed formula gives the same bytes on every run, spread over the whole byte range: i = 1
    // gives 7919 >> 3 = 989, stored as 0xDD.
    for (int i = 0; i < 5000; ++i)
        binary.push_back(static_cast<char>((i * 7919) >> 3));
    const std::pair<const char *, std::string> inputs[] = {
        {"table.bin", binary},
        {"notes.txt", "line one\nline two\n"},
    };
    for (const auto &[name, bytes] : inputs) {
        const std::string file = dir.file(name);
        writeFileBytes(file, bytes);
        const std::string message = dir.file(std::string(name) + ".mpack.eml");
        if (runCommand({"mpack", "-s", std::string("mpack ") + name, "-o", message, file})
                .exitCode == 0)
            out.push_back(message);
    }
    return out;
}

bool haveEmailTestData(std::string &reason) {
    if (findTool("python3").empty()) {
        reason = "python3 not found; install the Debian package python3";
        return false;
    }
    if (runCommand({"python3", "-c", "import test.test_email"}).exitCode != 0) {
        reason = "Python's email test data not found; install the Debian package "
                 "libpython3.11-testsuite";
        return false;
    }
    return true;
}

} // namespace vantrel::test
