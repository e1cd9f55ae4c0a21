/*
 * Runs Python scripts as child processes to generate test messages and to read a mailbox through
 * imaplib, and turns their results into C++ values that tests compare with the client's. The
 * messages are generated on first use into a directory shared by the whole process. Each dump uses
 * a temporary directory of its own: the script writes files named after the UIDs, and these are
 * read back into one record per message. A failed generation or dump shows as an empty value and
 * not as an error, so callers check for that before comparing.
 */
#pragma once
// Python's imaplib as the oracle of the IMAP client's interop tests
// (tests/data/imap/imaplib-oracle.py), and the test messages of tests/data/imap/make-fixtures.py.
#include "tests/support/TestServers.h"
#include "tests/support/TestSupport.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::test {

inline std::string imapDataScript(const std::string &name) {
    return std::string(VANTREL_TEST_DATA_DIR) + "/imap/" + name;
}

// The directory of the generated test messages (made once per process); empty when the script
// failed.
inline const std::string &imapFixturesDir() {
    // dir has to be declared before made, whose initializer passes its path to the script. Static
    // locals are initialized once, so later calls reuse the files.
    static TempDir dir;
    static const bool made =
        runCommand({"python3", imapDataScript("make-fixtures.py"), dir.path()}).exitCode == 0;
    static const std::string none;
    return made ? dir.path() : none;
}

inline std::string imapFixture(const std::string &name) {
    return readFileBytes(imapFixturesDir() + "/" + name);
}

// imaplib's raw answer to LIST "" * (untagged lines and the tagged line).
inline std::string imaplibRawList(int port, bool tls, const std::string &user,
                                  const std::string &password, const std::string &caPath) {
    return runCommand({"python3", imapDataScript("imaplib-oracle.py"), "list", kTestServerHost,
                       std::to_string(port), tls ? "1" : "0", caPath, user, password})
        .output;
}

// One message as imaplib reads it.
struct OracleMessage {
    int seq = 0;
    uint32_t uid = 0;
    uint32_t size = 0;
    std::string flags;
    std::string date;
    std::vector<std::pair<std::string, uint32_t>> attachments;
    std::string body;
    std::string header;
    // Whole blank-separated words are compared, with case, so a flag whose name merely begins with
    // the wanted text does not match.
    bool hasFlag(const std::string &flag) const {
        std::istringstream words(flags);
        for (std::string w; words >> w;) {
            if (w == flag)
                return true;
        }
        return false;
    }
};

// Every message of the mailbox (examined: nothing is marked seen), in UID order. Empty when the
// oracle failed.
inline std::vector<OracleMessage> imaplibDump(int port, bool tls, const std::string &user,
                                              const std::string &mailbox = "INBOX") {
    // Everything is read into strings before dir goes out of scope.
    TempDir dir;
    const CommandResult r = runCommand({"python3", imapDataScript("imaplib-oracle.py"), "dump",
                                        kTestServerHost, std::to_string(port), tls ? "1" : "0",
                                        testCaPath(), user, kTestPassword, mailbox, dir.path()});
    std::vector<OracleMessage> out;
    if (r.exitCode != 0)
        return out;
    // One UID per line; this list sets the order of the result and names the files to read.
    std::istringstream search(readFileBytes(dir.file("search")));
    for (std::string uid; std::getline(search, uid);) {
        OracleMessage m;
        m.body = readFileBytes(dir.file(uid + ".body"));
        m.header = readFileBytes(dir.file(uid + ".header"));
        std::istringstream meta(readFileBytes(dir.file(uid + ".meta")));
        for (std::string line; std::getline(meta, line);) {
            // The line is split at its first blank alone, so values may hold blanks: "flags \Seen
            // \Draft" gives the key "flags" and the value "\Seen \Draft". Without a blank the
            // whole line is the key and the value is empty.
            const size_t blank = line.find(' ');
            const std::string key = line.substr(0, blank);
            const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
            if (key == "seq")
                m.seq = std::atoi(value.c_str());
            else if (key == "uid")
                m.uid = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
            else if (key == "size")
                m.size = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
            else if (key == "flags")
                m.flags = value;
            else if (key == "date")
                m.date = value;
            else if (key == "attachment")
                m.attachments.emplace_back(value.substr(0, value.find('\t')),
                                           static_cast<uint32_t>(std::strtoul(
                                               value.c_str() + value.find('\t') + 1, nullptr, 10)));
        }
        out.push_back(m);
    }
    return out;
}

} // namespace vantrel::test
