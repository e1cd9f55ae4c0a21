#pragma once
#include "platform/File.h"
#include "platform/FileTime.h"

#include <cstdint>
#include <set>
#include <string>

namespace vantrel::platform {

// A directory held open by its descriptor, below which files and directories are made by
// relative names that are resolved beneath it and never through a symlink: openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or, where the kernel refuses openat2, one component at
// a time with O_NOFOLLOW. Names are '/'-separated; an empty, "." or ".." component, or a leading
// '/', is refused. Nothing here changes or reads the current directory. Failing members set the
// thread's last error.
class BeneathDir {
public:
    BeneathDir() = default;
    ~BeneathDir();
    BeneathDir(const BeneathDir &) = delete;
    BeneathDir &operator=(const BeneathDir &) = delete;

    // Opens an existing directory (the path itself is the caller's and may hold symlinks).
    bool open(const char *utf8Dir);
    bool isOpen() const { return m_fd >= 0; }
    void close();
    int descriptor() const { return m_fd; }

    // Creates every missing directory of `relDir`; an existing symlink or file on the way fails.
    bool makeDirs(const std::string &relDir) const;
    // Opens the directory `relDir` beneath (empty: the root itself); -1 on failure. The caller
    // closes the descriptor.
    int openDir(const std::string &relDir) const;
    // Sets the last-access and last-write times of the directory `relDir`.
    bool setDirTimes(const std::string &relDir, const FileTime &time) const;
    // Whether `rel` names an entry of any kind (a symlink is not followed).
    bool exists(const std::string &rel) const;
    // The last-write time of the regular file `rel`; false when there is none.
    bool lastWriteTime(const std::string &rel, FileTime &out) const;

    // Splits a checked relative name into its components; false when one is refused.
    static bool splitName(const std::string &rel, std::string &parent, std::string &leaf);

private:
    int m_fd = -1;
    // Directories this object made or found, which need no second walk: whatever a name
    // resolves to later is still resolved beneath, without symlinks, when a file is created.
    mutable std::set<std::string> m_known;
};

// One file being written beneath a BeneathDir: the bytes go to a new file without a name
// (O_TMPFILE) or, where one exists or that is refused, to a temporary file beside the target
// (created exclusively, mode 0600); commit() gives it the ordinary mode (0666 less the umask,
// write bits cleared for read-only), the time and finally the target's name (linkat, or a
// rename over the old file), so an abandoned or failed file leaves no trace and an existing
// target unchanged. A target that is a symlink or a directory is refused.
class BeneathFile {
public:
    BeneathFile() = default;
    ~BeneathFile();
    BeneathFile(const BeneathFile &) = delete;
    BeneathFile &operator=(const BeneathFile &) = delete;

    bool create(const BeneathDir &root, const std::string &relPath);
    File &file() { return m_file; }
    // `time` may be null (the file keeps the time of its writing).
    bool commit(bool readOnly, const FileTime *time);
    // Closes and removes the temporary file; nothing when none is pending.
    void abandon();

private:
    int m_dirFd = -1;
    std::string m_leaf;
    std::string m_tempName;
    File m_file;
};

// Whether the kernel resolves names with openat2 here (else the per-component walk is used).
bool beneathUsesOpenat2();
// For tests: forces the per-component walk.
void beneathForceComponentWalk(bool on);

} // namespace vantrel::platform
