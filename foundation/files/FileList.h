#pragma once
#include "foundation/core/VantrelObject.h"
#include "foundation/text/XString.h"
#include "platform/FileTime.h"

#include <cstdint>

namespace vantrel {

class ExtPtrArray;

// One result of a walk. Paths use '/' between components.
class WindowsFile : public VantrelObject {
public:
    XString m_fullPath;
    XString m_fileName;
    // Relative to the walk's base directory.
    XString m_relativePath;
    uint32_t m_attributes = 0;
    platform::FileTime m_creationTime;
    platform::FileTime m_lastWriteTime;
    // The low 32 bits of the size.
    uint32_t m_sizeLow = 0;
    uint64_t m_size = 0;
    // The following entry, null at the end.
    WindowsFile *m_next = nullptr;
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
    // Applies the filters and appends an accepted entry; `dirRel` is the relative path of the
    // entry's directory ("" for the base).
    void addEntry(const char *name, const char *dirRel, uint32_t attributes,
                  const platform::FileTime &creation, const platform::FileTime &lastWrite,
                  uint64_t size);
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
