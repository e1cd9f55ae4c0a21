#pragma once
#include <string>

namespace vantrel {

// The file names of attachments and archive entries as they reach the file system: cleaned of
// the characters Windows file names cannot hold and of control bytes, and cut to their last
// component so that a name never leaves the directory it is written to.
class AttachmentNames {
public:
    // Every '|' becomes '_'; '<', '>', '*', '?' and '"' go; ':' stays only as the drive colon
    // of a name like "C:x" (an ASCII letter, then the first ':'), else it becomes '_'; bytes
    // below 0x20 and 0x7F become '_'.
    static std::string clean(const std::string &name);
    // The text after the last '/', '\' or ':'.
    static std::string lastComponent(const std::string &name);
    // A last component that names a file: not empty, "." or "..".
    static bool isUsable(const std::string &leaf);
    // The cleaned last component of the name; empty when it is not usable.
    static std::string safeLeaf(const std::string &name);
};

} // namespace vantrel
