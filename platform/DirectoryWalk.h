#pragma once
#include "platform/File.h"

#include <string>
#include <vector>

namespace vantrel::platform {

// One entry of a directory as a FindFirstFile search reports it.
struct DirectoryEntry {
    std::string name;
    // What the entry names: a symlink is described by its target (with the reparse-point bit
    // added), so a symlink to a directory has isDirectory set; a dangling symlink describes
    // itself.
    FileStatus status;
    // The entry itself is a symlink; a walker lists such a directory but never descends into it.
    bool isLink = false;
};

// Reads the entries of one directory, without "." and "..", sorted by the bytes of their names
// so that walks are repeatable. With `refuseSymlink` the directory itself must not be a symlink
// (a walker's subdirectory swapped for a link after it was examined is not entered). The current
// directory is neither used nor changed. False (and the last error set) when the directory
// cannot be opened or read; an entry that vanishes meanwhile is left out.
bool readDirectory(const char *utf8Dir, bool refuseSymlink, std::vector<DirectoryEntry> &out);

} // namespace vantrel::platform
