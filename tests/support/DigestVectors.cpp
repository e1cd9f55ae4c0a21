/*
 * Reads the vectors in one pass over the lines, filling a single working vector that is copied out
 * at each "Digest" line. Its section and message stay in force until a later line replaces them;
 * only the repeat count goes back to its default.
 */
#include "tests/support/DigestVectors.h"

#include <fstream>

namespace vantrel::test {

std::vector<DigestVector> readDigestVectors(const std::string &relative) {
    std::ifstream in(dataPath(relative));
    if (!in)
        ADD_FAILURE() << relative << ": cannot open";
    std::vector<DigestVector> out;
    DigestVector current;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            current.section = line.substr(1, line.size() - 2);
            continue;
        }
        // The search leaves out the space after "=", so "Text =" is accepted and gives an empty
        // message. In "Text = abc", eq is 4 and the value starts at 7.
        const size_t eq = line.find(" =");
        if (eq == std::string::npos) {
            ADD_FAILURE() << relative << ":" << number << ": unreadable line";
            continue;
        }
        const std::string key = line.substr(0, eq);
        const std::string value = line.size() > eq + 3 ? line.substr(eq + 3) : std::string();
        if (key == "Text") {
            current.text = value;
            current.line = number;
        } else if (key == "Hex") {
            current.text = fromHex(value);
            current.line = number;
        } else if (key == "Repeat") {
            current.repeat = static_cast<uint32_t>(std::stoul(value));
        } else if (key == "Digest") {
            current.digest = value;
            out.push_back(current);
            current.repeat = 1;
        }
    }
    return out;
}

} // namespace vantrel::test
