#pragma once

namespace vantrel {

class ClsStringArray;

// Sorted listings of one directory's files or subdirectories as string lists, for the code
// that wants whole listings rather than a walk (the HTTP disk cache, FTP tree uploads).
class ClsFileList {
public:
    virtual ~ClsFileList() = default;

    // A new list (the caller owns it) of the full UTF-8 paths of the files matching the
    // pattern, sorted by bytes and without duplicates; directories are never listed.
    static ClsStringArray *getFiles(const char *patternUtf8);
    // The same for the subdirectories that match the pattern.
    static ClsStringArray *getDirectories(const char *patternUtf8);
};

} // namespace vantrel
