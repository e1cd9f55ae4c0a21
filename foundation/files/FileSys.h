#pragma once
#include "platform/files/File.h"

#include <cstdint>
#include <string>

namespace vantrel {

class DataBuffer;
class LogBase;
class StringBuffer;
class XString;

// The file operations of the whole library: opening, sizing, dating, moving, deleting, writing
// whole files and making temporary names. Paths come as ANSI text (ending Ansi, the process's
// ANSI code page), UTF-8 (Utf8), zero-terminated UTF-16 (Wide) or XString; every form becomes
// UTF-8 before the system call, and '\' separates directories as '/' does. Relative paths are
// resolved against the current directory, which nothing here changes. The log is the last
// argument and may be null.
//
// An open routine returns a platform::File that is not open on failure (the invalid handle).
class FileSys {
public:
    virtual ~FileSys();

    // Open routines. An empty path fails at once; only openForReading logs it ("Cannot open
    // file, filename is empty."). Failures of the open itself are logged by CF.
    // Creates or truncates for writing.
    static platform::File createFileForWriting(int tag, XString &path, LogBase *log);
    // As createFileForWriting; Linux has no hidden attribute, so the file is an ordinary one.
    static platform::File createHiddenFileForWriting(XString &path, LogBase *log);
    static platform::File openForReading(XString &path, LogBase *log);
    static platform::File openForReadingUtf8(const char *utf8Path, LogBase *log);
    // Opens a directory too.
    static platform::File openDirForReading(XString &path, LogBase *log);
    static platform::File openForReadWrite(XString &path, LogBase *log);
    // Opens for reading and writing, creating a missing file; the position stays at the start.
    static platform::File openForAppend(XString &path, LogBase *log);

    // Paths and directories; these log nothing, the thread's last error tells why they failed.
    // The absolute form of `path` against the current directory; `out` receives the input
    // unchanged when there is none (an empty path).
    static void getFullPathname(XString &path, XString &out);
    // The same against `baseDir`.
    static void getFullPathnameRelativeTo(XString &path, XString &baseDir, XString &out);
    static void getCurrentDir(XString &out);
    // The temporary directory, ending in '/'.
    static void getTempDir(XString &out);
    static void getExePath(XString &out);
    static bool createDirectory(XString &path);
    static bool removeDirectory(XString &path);
    // Never replaces an existing target.
    static bool moveFile(XString &from, XString &to);
    static bool copyFile(XString &from, XString &to, bool failIfExists);
    static bool deleteFile(XString &path);
    static bool setFileAttributes(XString &path, uint32_t attributes);

    // Existence: the path can be opened for reading (a directory cannot). A null or empty
    // ANSI or UTF-8 path gives false without logging; failed opens log into `log`.
    static bool fileExistsAnsi(const char *ansiPath, LogBase *log);
    static bool fileExistsWide(const char16_t *widePath, LogBase *log);
    static bool fileExistsUtf8(const char *utf8Path, LogBase *log);

    // Sizes. fileSize32 gives 0xFFFFFFFF on failure and for files of 4 GiB - 1 or more, which
    // its 32-bit result cannot hold; fileSize64 gives -1 on failure.
    static uint32_t fileSize32(const platform::File &file, LogBase *log);
    static int64_t fileSize64(const platform::File &file, LogBase *log);
    // `*ok` (when given) is cleared first and set on success; a null or empty path gives 0,
    // and so does a file of 4 GiB or more (logged).
    static uint32_t fileSizeAnsi(const char *ansiPath, LogBase *log, bool *ok);
    static uint32_t fileSizeWide(const char16_t *widePath, LogBase *log, bool *ok);
    static uint32_t fileSizeUtf8(const char *utf8Path, LogBase *log, bool *ok);
    // The full 64-bit size of the file at the path; -1 on failure.
    static int64_t fileSizeX(XString &path, LogBase *log);

    // Times of a file (directories cannot be opened this way).
    static bool getCreateTime(XString &path, platform::FileTime *out, LogBase *log);
    static bool getLastModTime(XString &path, platform::FileTime *out, LogBase *log);

    // Deleting. A missing file is an info, not an error.
    static bool deleteFileAnsi(const char *ansiPath, LogBase *log);
    static bool deleteFileWide(const char16_t *widePath, LogBase *log);
    static bool deleteFileUtf8(const char *utf8Path, LogBase *log);
    // Removes everything below the directory, which stays; symlinks are removed, never
    // followed. Failures are ignored.
    static void deleteDirectoryContents(const char *ansiPath);
    static void deleteDirectoryContentsUtf8(const char *utf8Path);

    // Replaces `out` by the whole file; false, with the reason logged, when the path holds a
    // NUL character or the file cannot be read.
    static bool readFileX(XString &path, DataBuffer &out, LogBase *log);

    // Whole-file writers: the file is created or replaced as a whole (a temporary file renamed
    // over it), so a failure leaves an existing file as it was. A null pointer or a zero count
    // is nothing to write and leaves an empty file.
    static bool writeFileAnsi(const char *ansiPath, const void *data, uint64_t size, LogBase *log);
    static bool writeFileWide(const char16_t *widePath, const void *data, uint64_t size,
                              LogBase *log);
    static bool writeFileUtf8(const char *utf8Path, const void *data, uint64_t size, LogBase *log);
    static bool writeFileX(XString &path, const void *data, uint64_t size, LogBase *log);
    static bool writeFileFromDb(const char *utf8Path, const DataBuffer &data, LogBase *log);
    // One file from two blocks in order; either may be absent.
    static bool writeFile2Ansi(const char *ansiPath, const void *data1, uint64_t size1,
                               const void *data2, uint64_t size2, LogBase *log);
    static bool writeFile2Wide(const char16_t *widePath, const void *data1, uint64_t size1,
                               const void *data2, uint64_t size2, LogBase *log);
    static bool writeFile2Utf8(const char *utf8Path, const void *data1, uint64_t size1,
                               const void *data2, uint64_t size2, LogBase *log);
    // Appends in place, creating a missing file; nothing to write returns true and touches
    // nothing.
    static bool appendFileAnsi(const char *ansiPath, const void *data, uint64_t size, LogBase *log);
    static bool appendFileX(XString &path, const void *data, uint64_t size, LogBase *log);

    // File names.
    // Refuses names holding '<', '>', '"', '?', '*' or '|' (logging the first one found).
    // Colons and both slashes pass, so this is no guard against leaving a directory.
    static bool isValidFilename(const char *name, LogBase *log);
    // Whether a name taken from outside (an archive entry, an attachment) stays inside the
    // directory it is placed in: refuses an empty name, an absolute path, a drive letter, a
    // ".." component, a NUL and any other control character (bytes below 0x20 and 0x7F).
    // Both slashes separate components.
    static bool isSafeRelativePath(const char *name, size_t length, LogBase *log);
    static bool isSafeRelativePathX(XString &name, LogBase *log);

    // Temporary files. Each routine picks the name <dir>/<stem>_<4 characters from A-Z and
    // 0-9><extension> from the base name ("x" when empty; ".tmp" is the extension when the base
    // name has no '.'), taking the characters from the system's secure generator, and creates
    // the file empty (exclusively, mode 0600, not through a symlink) so that no other process
    // can take the same name. An empty directory means the temporary directory. False when no
    // file could be created there.
    static bool makeTempFilename(XString &baseName, XString &dir, XString &out);
    // `out` is replaced by the name.
    static bool getTempFilenameInDir(const char *baseNameUtf8, const char *dirUtf8,
                                     StringBuffer &out);
    static bool getTempFilenameX(XString &dir, XString &baseName, XString &out);
    static bool getTempFilenameInTempDir(XString &baseName, XString &out);
    // In the temporary directory; the name is appended to `out`.
    static bool getTempFilename(const char *baseNameUtf8, StringBuffer &out);
    // As getTempFilenameInDir, with the new file left open for writing in `file`, so that no
    // second open by name is needed.
    static bool createTempFileUtf8(const char *baseNameUtf8, const char *dirUtf8,
                                   StringBuffer &outPath, platform::File &file);
    // Creates a temporary file in `dir` holding the bytes and returns its name in `outPath`.
    static bool writeTempFile(XString &dir, XString &baseName, const void *data, uint64_t size,
                              XString &outPath, LogBase *log);

    // isValidFilename first; then ensureDirectoryForFile on the path's UTF-8 form.
    static bool ensureDirectoryForFileAnsi(const char *ansiPath, LogBase *log);

private:
    enum class Form { Ansi, Wide };

    static platform::File openX(int tag, XString &path, uint32_t access, uint32_t disposition,
                                uint32_t flags, LogBase *log, uint32_t openFlags = 0);
    static bool fileExistsCore(const std::string &utf8Path, LogBase *log);
    static uint32_t fileSizeCore(const std::string &utf8Path, LogBase *log, bool *ok);
    static bool deleteCore(const std::string &utf8Path, Form form, LogBase *log);
    static bool writeCore(const std::string &utf8Path, Form form, const void *data1, uint64_t size1,
                          const void *data2, uint64_t size2, bool twoBlocks, LogBase *log);
    static bool appendCore(const std::string &utf8Path, const void *data, uint64_t size,
                           LogBase *log);
    static bool getFileTime(XString &path, platform::FileTime *out, bool creation, LogBase *log);
    // The file is created and closed; `path` receives its name.
    static bool createTempFile(const std::string &baseNameUtf8, const std::string &dirUtf8,
                               std::string &path, platform::File *keepOpen);
    // Form::Ansi when the UTF-8 path converts to the ANSI code page without loss.
    static Form formOf(const std::string &utf8Path);
};

// Directory creation (UTF-8 paths, '/' and '\' both separate). None of these changes the
// process's current directory: relative paths are made below it.

// Appends the single component `name` to `walkDir` (empty: the current directory), creating
// that directory when it is missing. A null or empty name, or one holding a separator, logs
// "Cannot set directory, bad path" and gives false.
bool enterOrCreateDirectory(std::string &walkDir, const char *name, LogBase *log);
// Creates every missing directory of the path; an empty path has nothing to create.
bool createDirectoryTree(const char *pathUtf8, LogBase *log);
// The same (it kept the current directory in place when directory creation moved it).
bool ensureDirectory(const char *pathUtf8, LogBase *log);
// Creates the directory that will hold the file; a bare file name needs none.
bool ensureDirectoryForFile(const char *filePathUtf8, LogBase *log);

} // namespace vantrel
