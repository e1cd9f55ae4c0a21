#pragma once
#include "foundation/core/VantrelObject.h"
#include "foundation/text/XString.h"
#include "platform/files/FileTime.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel {

class ExtPtrArray;
namespace platform {
class DirectoryListing;
}

// One result of a walk. Paths use '/' between components. The three UTF-8 texts share one
// block allocated with the object: the relative path and the file name are tails of the full
// path. Their ANSI forms are converted on first request.
class WindowsFile : public VantrelObject {
public:
    // A result whose full path is `dirPrefix` followed by `name`; its relative path begins
    // `relativeStart` bytes into the full path.
    static WindowsFile *create(const std::string &dirPrefix, size_t relativeStart,
                               const char *name);
    static void operator delete(void *block) { ::operator delete(block); }
    ~WindowsFile() override;
    WindowsFile(const WindowsFile &) = delete;
    WindowsFile &operator=(const WindowsFile &) = delete;

    const char *fullPathUtf8() const { return text(); }
    const char *relativePathUtf8() const { return text() + m_relativeStart; }
    const char *fileNameUtf8() const { return text() + m_nameStart; }
    const char *fullPathAnsi() { return ansiOf(0, fullPathUtf8()); }
    const char *relativePathAnsi() { return ansiOf(1, relativePathUtf8()); }
    const char *fileNameAnsi() { return ansiOf(2, fileNameUtf8()); }

    uint32_t m_attributes = 0;
    platform::FileTime m_creationTime;
    platform::FileTime m_lastWriteTime;
    // The low 32 bits of the size.
    uint32_t m_sizeLow = 0;
    uint64_t m_size = 0;
    // The following entry, null at the end.
    WindowsFile *m_next = nullptr;

private:
    WindowsFile(uint32_t relativeStart, uint32_t nameStart)
        : m_relativeStart(relativeStart), m_nameStart(nameStart) {}
    const char *text() const { return reinterpret_cast<const char *>(this + 1); }
    const char *ansiOf(int which, const char *utf8);

    uint32_t m_relativeStart;
    uint32_t m_nameStart;
    // The ANSI forms of the full path, the relative path and the name, once asked for.
    XString *m_ansi[3] = {};
};

// Turns a path pattern into an ordered list of matching entries, optionally through all
// subdirectories, with attribute filters and directory names to leave out. Names match the
// pattern without regard to case. The walk never follows a symlinked directory (it is listed
// but not searched, so every walk terminates) and never changes the current directory.
// Construct, setPattern, the setters, buildList, then reset and iterate.
class FileList : public VantrelObject {
public:
    static constexpr uint8_t kCheckByte = 0xA7;

    FileList();
    ~FileList() override;
    FileList(const FileList &) = delete;
    FileList &operator=(const FileList &) = delete;

    // A spec without wildcards naming a directory lists that directory ("*"); otherwise the
    // text after the last '\' or '/' is the pattern and the text before it the base directory.
    void setPattern(XString &spec);
    // Fixes the base directory (made absolute); false when it is not a directory.
    bool setBaseDir(XString &dir);
    void setRecurse(bool b);
    void setArchiveOnly(bool b);
    void setIncludeHidden(bool b);
    void setIncludeSystem(bool b);
    // Directory names (XString elements) not to descend into, compared without regard to case;
    // lent by the caller, never freed here. Null clears.
    void setExclusions(ExtPtrArray *exclusions);
    // True: the pattern selects directories instead of files.
    void setDirectoriesMode(bool b);

    // Appends the matches to the result list; false only when the base directory cannot be
    // read. Unreadable subdirectories are passed over.
    bool buildList();

    void reset();
    bool hasMoreFiles() const;
    // Advances; true when another entry is current.
    bool next();
    int getCount() const;

    // The current entry's texts, null when there is none.
    const char *getFullPathUtf8();
    const char *getFullPathAnsi();
    const char *getRelativePathUtf8();
    const char *getRelativePathAnsi();
    const char *getFilenameUtf8();
    const char *getFilenameAnsi();
    bool isDirectory() const;
    // The low 32 bits of the current entry's size.
    uint32_t getFileSize() const;
    uint64_t getFileSize64() const;
    uint32_t getAttributes() const;
    // As FileInfo::getDosDateTime, from the current entry's times.
    bool getDosDateTime(uint16_t *dosDate, uint16_t *dosTime) const;
    const char *getBaseDirUtf8();

    // Full paths in UTF-8 of the matching files (resp. directories) of one directory, as new
    // StringBuffers appended to `out` (the caller owns them), sorted by unsigned bytes.
    // The result list is emptied first.
    bool listFiles(const char *patternUtf8, ExtPtrArray *out);
    bool listDirectories(const char *patternUtf8, ExtPtrArray *out);

private:
    struct Walk;
    void clearResults();
    bool walk(uint32_t maxCount);
    bool listing(const char *patternUtf8, bool directories, ExtPtrArray *out);
    bool isExcluded(const char *name) const;
    // Applies the filters and appends an accepted entry of the listing; `dirPrefix` is the
    // full path of the entry's directory with its trailing '/', the relative part beginning at
    // `relativeStart`.
    void addEntry(platform::DirectoryListing &listing, size_t index, const std::string &dirPrefix,
                  size_t relativeStart);
    void check() const;

    uint8_t m_magic = kCheckByte;
    XString m_pattern;
    XString m_baseDir;
    bool m_baseDirSet = false;
    bool m_recurse = false;
    bool m_archiveOnly = false;
    bool m_includeHidden = true;
    bool m_includeSystem = true;
    bool m_directoriesMode = false;
    XString m_extensionFilter;
    ExtPtrArray *m_exclusions = nullptr;
    WindowsFile *m_current = nullptr;
    WindowsFile *m_head = nullptr;
    WindowsFile *m_tail = nullptr;
};

} // namespace vantrel
