#pragma once
#include "platform/files/File.h"
#include "platform/files/FileTime.h"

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

    // The directory `relDir` beneath, as openDir opens it, for one file at a time: the
    // descriptor of the last one asked for is kept and handed out again while the same
    // directory is asked for, as the files of one directory follow each other in an archive.
    // `owned` tells whether the caller must close the descriptor (a second one while the kept
    // one is out) or give it back with releaseDir. -1 on failure.
    int acquireDir(const std::string &relDir, bool &owned) const;
    void releaseDir(int fd, bool owned) const;
    // Whether a file made in the directory `fd` gets exactly the mode asked for less the umask,
    // as it does without a default ACL (asked once for the kept directory).
    bool modesFollowUmask(int fd) const;

private:
    int m_fd = -1;
    mutable int m_keptFd = -1;
    mutable std::string m_keptRel;
    mutable bool m_keptOut = false;
    // For the kept directory: 0 not yet asked, 1 modes follow the umask, -1 they may not.
    mutable int m_keptPlainModes = 0;
    // Directories this object made or found, which need no second walk: whatever a name
    // resolves to later is still resolved beneath, without symlinks, when a file is created.
    mutable std::set<std::string> m_known;
};

// One file being written beneath a BeneathDir: the bytes go to a new file without a name
// (O_TMPFILE, made with the ordinary mode) or, where one exists or that is refused, to a
// temporary file beside the target (created exclusively, mode 0600); commit() gives it the
// ordinary mode (0666 less the umask, write bits cleared for read-only) where it does not have
// it yet, the time and finally the target's name (linkat, or a rename over the old file), so
// an abandoned or failed file leaves no trace and an existing target unchanged. A target that
// is a directory is refused, and so is a symlink unless `replaceSymlink` is set: the rename then
// replaces the link itself, never what it points to. The BeneathDir must outlive the file.
class BeneathFile {
public:
    BeneathFile() = default;
    ~BeneathFile();
    BeneathFile(const BeneathFile &) = delete;
    BeneathFile &operator=(const BeneathFile &) = delete;

    bool create(const BeneathDir &root, const std::string &relPath, bool replaceSymlink = false);
    File &file() { return m_file; }
    // `time` may be null (the file keeps the time of its writing).
    bool commit(bool readOnly, const FileTime *time);
    // Closes and removes the temporary file; nothing when none is pending.
    void abandon();

private:
    void releaseDir();

    const BeneathDir *m_root = nullptr;
    int m_dirFd = -1;
    bool m_ownsDirFd = false;
    // The file without a name already has the ordinary mode (0666 less the umask).
    bool m_hasPlainMode = false;
    std::string m_leaf;
    std::string m_tempName;
    File m_file;
};

// Whether the kernel resolves names with openat2 here (else the per-component walk is used).
bool beneathUsesOpenat2();
// For tests: forces the per-component walk.
void beneathForceComponentWalk(bool on);

} // namespace vantrel::platform
