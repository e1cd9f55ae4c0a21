#pragma once
#include "platform/files/FileTime.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace vantrel::platform {

// Win32 values the engines pass for access, dispositions and attributes.
enum : uint32_t {
    kGenericRead = 0x80000000u,
    kGenericWrite = 0x40000000u,

    kFileShareRead = 1,
    kFileShareWrite = 2,
    kFileShareDelete = 4,

    kCreateNew = 1,
    kCreateAlways = 2,
    kOpenExisting = 3,
    kOpenAlways = 4,
    kTruncateExisting = 5,

    kFileAttributeReadonly = 0x1,
    kFileAttributeHidden = 0x2,
    kFileAttributeSystem = 0x4,
    kFileAttributeDirectory = 0x10,
    kFileAttributeArchive = 0x20,
    kFileAttributeNormal = 0x80,
    kFileAttributeReparsePoint = 0x400,
    kInvalidFileAttributes = 0xFFFFFFFFu,

    kFileFlagBackupSemantics = 0x02000000u,
    kFileFlagOpenReparsePoint = 0x00200000u,
};

// Options of File::open.
enum OpenFlags : uint32_t {
    kOpenNone = 0,
    // A directory may be opened (for reading); without it a directory is refused with code 5.
    kOpenDirectoryToo = 1,
    // A symlink as the last path component is refused instead of followed.
    kOpenNoFollow = 2,
    // A file that the open creates gets mode 0600 instead of 0666 less the umask.
    kOpenPrivate = 4,
    // The open itself does not wait (a FIFO without a writer); for probing only.
    kOpenNonBlocking = 8,
};

// Where File::seek counts from (FILE_BEGIN, FILE_CURRENT, FILE_END).
enum class SeekFrom { Begin = 0, Current = 1, End = 2 };

// What the system knows of one path.
struct FileStatus {
    bool isDirectory = false;
    bool isRegular = false;
    bool isSymlink = false;
    uint64_t size = 0;
    // Win32 attribute bits: directory, archive for other entries, read-only when nobody may
    // write, hidden for names that begin with '.', reparse point for an unfollowed symlink.
    uint32_t attributes = 0;
    // The birth time where the file system records one, else the last write time.
    FileTime creationTime;
    FileTime lastAccessTime;
    FileTime lastWriteTime;
};

// The form of a caller's UTF-8 path given to the system: '\' is taken as a separator.
std::string toSystemPath(const char *utf8Path);

// An open file descriptor with EINTR-safe, loop-until-done reads and writes and 64-bit sizes.
// Every failing member sets the thread's last error (OsError.h).
class File {
public:
    File() = default;
    ~File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    File(File &&other) noexcept;
    File &operator=(File &&other) noexcept;

    // Opens an existing file for reading.
    bool openForRead(const char *utf8Path);
    // CreateFile's choices: `access` is kGenericRead and/or kGenericWrite, `disposition` one of
    // kCreateNew ... kTruncateExisting, `flags` a set of OpenFlags. Truncating dispositions
    // need write access. There are no share modes: other openers are never locked out.
    bool open(const char *utf8Path, uint32_t access, uint32_t disposition, uint32_t flags);
    bool isOpen() const { return m_fd >= 0; }
    void close();

    // The file's size in bytes.
    bool getSize(uint64_t &size) const;
    bool getStatus(FileStatus &out) const;

    // Moves the file position; `newPosition` (when given) receives the resulting offset.
    // A position before the start fails with code 87.
    bool seek(int64_t distance, SeekFrom from, int64_t *newPosition = nullptr);
    // Cuts or extends the file to the current position (SetEndOfFile).
    bool setEndOfFile();
    // Reserves the blocks of a file about to be written to `size` bytes (the size becomes at
    // least that), so that writing allocates nothing and a full disk shows at once; false when
    // the file system cannot reserve them, which leaves the file as it was.
    bool preallocate(uint64_t size);

    // Reads until `count` bytes arrived or the file ends; returns the number read, or -1 on error.
    int64_t read(void *buffer, uint64_t count);
    // The same from `offset` (pread), leaving the file position where it was.
    int64_t readAt(uint64_t offset, void *buffer, uint64_t count);

    // Writes all `count` bytes; false on error (the last error tells why).
    bool writeAll(const void *data, uint64_t count);

    // Null pointers are skipped. There is no settable creation time; it is ignored.
    bool getTimes(FileTime *creation, FileTime *lastAccess, FileTime *lastWrite) const;
    bool setTimes(const FileTime *creation, const FileTime *lastAccess, const FileTime *lastWrite);

private:
    friend class FileReplacer;
    friend class BeneathFile;
    friend bool copyFile(const char *fromUtf8, const char *toUtf8, bool failIfExists);
    friend bool replaceFileWith(const char *fromUtf8, const char *toUtf8);

    int m_fd = -1;
};

// Replaces a file as a whole: the bytes go to a temporary file (mode 0600, created exclusively)
// in the target's directory, and commit() renames it over the target, so an abandoned or
// failed replacement leaves the old file as it was. A symlink target is resolved and the file
// it names is replaced. Devices and pipes are written in place, and so is an existing file in
// a directory where no temporary file may be created. With kReplaceStrict neither happens.
class FileReplacer {
public:
    // Options of begin.
    enum : uint32_t {
        // A symlink at the target is itself replaced, never followed, and nothing is written
        // in place: a target that is neither a regular file nor a symlink, or a directory
        // where no temporary file may be created, fails.
        kReplaceStrict = 1,
    };

    FileReplacer() = default;
    // Abandons an uncommitted replacement.
    ~FileReplacer();
    FileReplacer(const FileReplacer &) = delete;
    FileReplacer &operator=(const FileReplacer &) = delete;

    // Prepares the replacement. The new file gets `mode`, or with -1 the old file's mode (for a
    // new file, or a replaced symlink, 0666 less the umask). Fails for a directory or a missing
    // parent directory.
    bool begin(const char *utf8Path, int mode = -1, uint32_t options = 0);
    bool write(const void *data, uint64_t count);
    // The file being written, for setTimes and the like.
    File &file() { return m_file; }
    // The temporary file's path until commit or abandon (empty when writing in place).
    const std::string &tempPath() const { return m_temp; }
    // Puts the new content in place; false (and the old file kept) when that fails.
    bool commit();
    // Removes the temporary file.
    void abandon();
    // As commit, but the new file only takes a name that is still free: when a file (or a
    // symlink) of that name exists by then, it stays as it is, the temporary file is removed and
    // the call fails with code 80. A target that begin() opened in place always fails so.
    bool commitNew();

private:
    File m_file;
    std::string m_target;
    std::string m_temp;
    unsigned m_mode = 0;
    bool m_inPlace = false;
};

// Creates or replaces the file with exactly these bytes (an empty block makes an empty file),
// through a FileReplacer.
bool writeWholeFile(const char *utf8Path, const void *data, uint64_t count);

// The status of a path; with `followSymlinks` false a symlink describes itself.
bool getFileStatus(const char *utf8Path, FileStatus &out, bool followSymlinks = true);
// True when both paths name one existing file (the same device and inode, symlinks followed),
// whatever their spelling: "d/./f", "d//f", a relative and an absolute form, a hard link.
// False when either path does not exist or cannot be examined.
bool isSameFile(const char *utf8PathA, const char *utf8PathB);
// GetFileAttributes; kInvalidFileAttributes when the path cannot be examined.
uint32_t getFileAttributes(const char *utf8Path);
// SetFileAttributes: only the read-only bit has an effect (it removes every write permission;
// clearing it gives the owner write permission back).
bool setFileAttributes(const char *utf8Path, uint32_t attributes);

// Puts the regular file at `fromUtf8` in place of `toUtf8` in one rename, so that the target is
// never missing or partly written. The file takes the target's mode (0666 less the umask when
// there is no regular file there); a symlink at the target is itself replaced, not followed.
// From another file system the file is first copied to a temporary file beside the target. On
// success `fromUtf8` is gone; on failure the target is as it was, `fromUtf8` stays and no copy
// remains. A directory or any other non-regular target fails with code 5.
bool replaceFileWith(const char *fromUtf8, const char *toUtf8);
// Moves a file or directory; an existing target is never replaced (code 80). A file moves to
// another file system by copying; a directory does not (code 17).
bool moveFile(const char *fromUtf8, const char *toUtf8);
// Copies a regular file with its permissions and last write time. With `failIfExists` an
// existing target fails with code 80; otherwise the target is replaced as a whole.
bool copyFile(const char *fromUtf8, const char *toUtf8, bool failIfExists);
// Removes a file or a symlink (never what it points to); a directory fails with code 5.
bool deleteFile(const char *utf8Path);
// Creates one directory with `mode` (less the umask); an existing entry fails with code 183.
bool createDirectory(const char *utf8Path, unsigned mode = 0777);
// Removes an empty directory; a symlink is not followed and fails.
bool removeDirectory(const char *utf8Path);
// Removes everything below a directory and keeps the directory. Symlinks are removed as links,
// never followed, the directory itself included. False when something could not be removed.
bool deleteDirectoryContents(const char *utf8Path);

// The temporary directory with a trailing '/': $TMPDIR when it names a directory by an
// absolute path, else /tmp.
std::string tempDirectory();
// The full path of the running executable, or an empty text.
std::string executablePath();
// The process's current directory, or an empty text when it cannot be read.
std::string currentDirectory();
// The absolute form of a path, resolved against `baseDir` (the current directory when null or
// empty), with "." and ".." components and doubled separators removed by text alone; the
// file system is not consulted. A trailing separator is kept. Empty for an empty path.
std::string fullPathName(const char *utf8Path, const char *baseDir = nullptr);

// fopen of a UTF-8 path with close-on-exec; null (and the last error set) on failure.
FILE *openStdioFile(const char *utf8Path, const char *mode);
void closeStdioFile(FILE *stream);

} // namespace vantrel::platform

namespace vantrel::platform {

// The status of the entry `name` in the directory open at `dirFd` (statx/fstatat relative to
// the descriptor, so no path is rebuilt and no current directory is involved); with
// `followSymlinks` false a symlink describes itself. The hidden bit follows `name`.
bool getFileStatusAt(int dirFd, const char *name, FileStatus &out, bool followSymlinks);

} // namespace vantrel::platform
