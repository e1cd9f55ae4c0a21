// File names of attachments and archive entries made safe for one directory.
#include "mime/emailapi/AttachmentNames.h"

namespace vantrel {

std::string AttachmentNames::clean(const std::string &name) {
    // The first colon decides for the whole name: "C:x.txt" has it at index 1 after a letter and
    // keeps it, "12:30.txt" has it at index 2 and becomes "12_30.txt".
    const size_t colon = name.find(':');
    const bool driveColon = colon == 1 && ((name[0] >= 'A' && name[0] <= 'Z') ||
                                           (name[0] >= 'a' && name[0] <= 'z'));
    std::string out;
    out.reserve(name.size());
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '<' || c == '>' || c == '*' || c == '?' || c == '"')
            continue;
        if (c == '|' || c < 0x20 || c == 0x7F || (c == ':' && !driveColon))
            out += '_';
        else
            out += ch;
    }
    return out;
}

std::string AttachmentNames::lastComponent(const std::string &name) {
    const size_t cut = name.find_last_of("/\\:");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

bool AttachmentNames::isUsable(const std::string &leaf) {
    return !leaf.empty() && leaf != "." && leaf != "..";
}

// Cleaning must come before the cut and the test: ".?." turns into ".." only once the '?' is gone,
// and is then refused with an empty result.
std::string AttachmentNames::safeLeaf(const std::string &name) {
    std::string leaf = lastComponent(clean(name));
    return isUsable(leaf) ? leaf : std::string();
}

} // namespace vantrel
