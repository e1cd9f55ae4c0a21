#pragma once
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

// One part of a message as Python's email package reads it (tests/data/mime/email_tree.py).
struct PyPart {
    int depth = 0;
    std::string contentType;
    std::optional<std::string> encoding; // Content-Transfer-Encoding as written
    std::optional<std::string> filename;
    std::optional<std::string> payload; // get_payload(decode=True) of a leaf
    std::optional<std::string> content; // get_content() of a text leaf, UTF-8
    std::string defects;                // class names, comma-separated
    std::string sub;                    // a message/* leaf: the enclosed types, comma-separated
};

struct PyMessage {
    std::string path;
    std::vector<PyPart> parts; // in walk() order
};

// Runs the oracle on the files (and, with `emailData`, on Python's email test messages first).
// An empty result means the oracle did not run; `error` then says why.
std::vector<PyMessage> readEmailTrees(const std::vector<std::string> &files, bool emailData,
                                      std::string &error);

// The message files of tests/data/mime/messages/, sorted.
std::vector<std::string> corpusMessageFiles();

class TempDir;

// Messages made by mpack, in `dir`, from two files of its own (table.bin, notes.txt, left in
// `dir`); returns the paths of those that mpack made.
std::vector<std::string> mpackMessages(const TempDir &dir);

// Whether python3 and Python's email test data are there; otherwise `reason` names the package.
bool haveEmailTestData(std::string &reason);

} // namespace vantrel::test
