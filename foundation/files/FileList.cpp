/*
 * Walks a directory tree breadth first and keeps the matches as a singly linked list of
 * WindowsFile entries. setPattern splits a spec into base directory and pattern, walk() matches
 * names and queues subdirectories, and addEntry applies the extension and attribute filters before
 * it links an entry at m_tail. The getters read the entry at m_current, which building the list
 * does not set, so reset() has to come between buildList and the first getter. listFiles and
 * listDirectories run the same walk over one directory and copy the paths out.
 */
#include "foundation/files/FileList.h"

#include "foundation/containers/ExtPtrArray.h"
#include "foundation/files/FileInfo.h"
#include "foundation/text/StringBuffer.h"
#include "platform/files/DirectoryWalk.h"
#include "platform/system/Fatal.h"
#include "platform/files/File.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <strings.h>
#include <utility>

namespace vantrel {

namespace {

char lowerAscii(char c) {
    // Bytes outside A to Z pass unchanged, so the non-ASCII characters of a UTF-8 name must match
    // exactly.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// '*' matches any run and '?' one byte, letters without regard to case, as the system's
// directory search does; "*" and "*.*" match every name, also one without a dot.
bool matchesPattern(const char *name, const char *pattern) {
    if (std::strcmp(pattern, "*") == 0 || std::strcmp(pattern, "*.*") == 0)
        return true;
    const char *n = name;
    const char *p = pattern;
    const char *starP = nullptr;
    const char *starN = nullptr;
    while (*n) {
        // The star first stands for an empty run; its place in the pattern and in the name is kept
        // for a retry.
        if (*p == '*') {
            starP = ++p;
            starN = n;
        } else if (*p && (*p == '?' || lowerAscii(*p) == lowerAscii(*n))) {
            ++p;
            ++n;
        } else if (starP) {
            // On a mismatch the latest star takes one more byte and matching resumes behind it.
            // For "*ab" and "aab", 'b' fails against the second 'a', the star takes the first 'a',
            // and "ab" then matches.
            p = starP;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run, so "a*" accepts "a".
    while (*p == '*')
        ++p;
    return *p == 0;
}

bool hasWildcard(const char *s) {
    return std::strchr(s, '*') || std::strchr(s, '?');
}

bool isDirectoryPath(const std::string &path) {
    platform::FileStatus st;
    return !path.empty() && platform::getFileStatus(path.c_str(), st, true) && st.isDirectory;
}

// The array holds pointers, so each argument is a pointer to a StringBuffer pointer.
int compareSbBytes(const void *a, const void *b) {
    auto *sa = *static_cast<StringBuffer *const *>(a);
    auto *sb = *static_cast<StringBuffer *const *>(b);
    return std::strcmp(sa->getString(), sb->getString());
}

} // namespace

// Puts the object, the full path and its terminator into one block. With dirPrefix "/data/sub/",
// relativeStart 6 and name "a.txt", the relative path is "sub/a.txt" and the file name begins at
// byte 10.
WindowsFile *WindowsFile::create(const std::string &dirPrefix, size_t relativeStart,
                                 const char *name) {
    const size_t nameLength = std::strlen(name);
    const size_t length = dirPrefix.size() + nameLength;
    void *block = ::operator new(sizeof(WindowsFile) + length + 1);
    auto *f = new (block)
        WindowsFile(static_cast<uint32_t>(relativeStart), static_cast<uint32_t>(dirPrefix.size()));
    // The text must start exactly sizeof(WindowsFile) bytes in, because text() finds it at `this +
    // 1`.
    char *text = static_cast<char *>(block) + sizeof(WindowsFile);
    std::memcpy(text, dirPrefix.data(), dirPrefix.size());
    std::memcpy(text + dirPrefix.size(), name, nameLength + 1);
    return f;
}

// Only the ANSI forms are separate allocations; the path text is released with the block by the
// class's operator delete.
WindowsFile::~WindowsFile() {
    for (XString *x : m_ansi)
        delete x;
}

const char *WindowsFile::ansiOf(int which, const char *utf8) {
    if (!m_ansi[which]) {
        m_ansi[which] = new XString;
        m_ansi[which]->setFromUtf8(utf8);
    }
    return m_ansi[which]->getAnsi();
}

FileList::FileList() {
    // m_baseDirSet stays false, so walk() asks for the current directory again instead of relying
    // on this value.
    m_baseDir.setFromUtf8(platform::currentDirectory().c_str());
}

FileList::~FileList() {
    check();
    clearResults();
}

void FileList::check() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileList");
}

void FileList::clearResults() {
    WindowsFile *f = m_head;
    while (f) {
        // The link is read before the entry that holds it is freed.
        WindowsFile *n = f->m_next;
        delete f;
        f = n;
    }
    m_head = m_tail = m_current = nullptr;
}

void FileList::setPattern(XString &spec) {
    check();
    std::string s = platform::toSystemPath(spec.getUtf8());
    if (!hasWildcard(s.c_str()) && isDirectoryPath(s)) {
        setBaseDir(spec);
        m_pattern.setFromUtf8("*");
        return;
    }
    size_t sep = s.rfind('/');
    if (sep == std::string::npos) {
        m_pattern.setFromUtf8(s.c_str());
    } else {
        m_pattern.setFromUtf8(s.c_str() + sep + 1);
        XString dir;
        // "/x*" searches the root directory.
        dir.setFromUtf8(sep == 0 ? "/" : s.substr(0, sep).c_str());
        setBaseDir(dir);
    }
    const char *pat = m_pattern.getUtf8();
    // A plain last part may still name a directory below the base. After setBaseDir with "/data",
    // the spec "sub" ends as base "/data/sub" and pattern "*" if that directory exists. An empty
    // pattern is left for walk(), which replaces it with "*.*".
    if (*pat && !hasWildcard(pat)) {
        std::string base = m_baseDirSet ? m_baseDir.getUtf8() : platform::currentDirectory();
        std::string candidate = platform::fullPathName(pat, base.c_str());
        if (isDirectoryPath(candidate)) {
            m_baseDir.setFromUtf8(candidate.c_str());
            m_baseDirSet = true;
            m_pattern.setFromUtf8("*");
        }
    }
}

bool FileList::setBaseDir(XString &dir) {
    check();
    std::string full = platform::fullPathName(platform::toSystemPath(dir.getUtf8()).c_str());
    // A base that cannot be read is kept as given, so buildList fails instead of silently
    // walking the current directory.
    if (full.size() > 1 && full.back() == '/')
        full.pop_back();
    // The root keeps its '/', while other bases lose a trailing one; walk() adds it back when it
    // builds its prefix.
    m_baseDir.setFromUtf8(full.c_str());
    m_baseDirSet = true;
    return isDirectoryPath(full);
}

void FileList::setRecurse(bool b) {
    check();
    m_recurse = b;
}

void FileList::setArchiveOnly(bool b) {
    check();
    m_archiveOnly = b;
}

void FileList::setIncludeHidden(bool b) {
    check();
    m_includeHidden = b;
}

void FileList::setIncludeSystem(bool b) {
    check();
    m_includeSystem = b;
}

void FileList::setExclusions(ExtPtrArray *exclusions) {
    check();
    m_exclusions = exclusions;
}

void FileList::setDirectoriesMode(bool b) {
    check();
    m_directoriesMode = b;
}

bool FileList::buildList() {
    check();
    // Zero means no limit. Earlier results are not cleared, so a second call appends to them.
    return walk(0);
}

bool FileList::isExcluded(const char *name) const {
    if (!m_exclusions)
        return false;
    for (int i = 0; i < m_exclusions->getSize(); ++i) {
        XString *x = m_exclusions->elementAtT<XString>(i);
        if (x && x->equalsIgnoreCaseUtf8(name))
            return true;
    }
    return false;
}

// A nonzero maxCount stops the walk after that many entries were offered to addEntry, including
// those its filters then drop.
bool FileList::walk(uint32_t maxCount) {
    if (!*m_pattern.getUtf8())
        m_pattern.setFromUtf8("*.*");
    m_extensionFilter.clear();
    // "*.txt" gives the filter ".txt", while "a.*" gives none because its ending holds a wildcard.
    // addEntry applies the filter to subdirectories met in a recursive walk too, but it does not
    // keep them from being searched.
    const char *pat = m_pattern.getUtf8();
    if (const char *dot = std::strrchr(pat, '.'); dot && !hasWildcard(dot))
        m_extensionFilter.setFromUtf8(dot);
    if (!m_baseDirSet)
        m_baseDir.setFromUtf8(platform::currentDirectory().c_str());
    const std::string pattern = pat;
    const std::string base = m_baseDir.getUtf8();
    // Every full path begins with the base and a '/'; the relative path follows.
    std::string basePrefix = base;
    // "/data" becomes "/data/", and the root "/" is not doubled. The length of this prefix is
    // where the relative path starts in each entry.
    if (basePrefix.empty() || basePrefix.back() != '/')
        basePrefix += '/';

    // Breadth first over (directory path, relative path) pairs.
    std::deque<std::pair<std::string, std::string>> queue;
    queue.emplace_back(base, "");
    platform::DirectoryListing listing;
    std::string dirPrefix;
    uint32_t offered = 0;
    bool first = true;
    while (!queue.empty()) {
        auto [dirPath, dirRel] = std::move(queue.front());
        queue.pop_front();
        // The base may be a symlink the caller chose; below it no link is entered.
        if (!listing.read(dirPath.c_str(), !first)) {
            // Only the base directory can fail the walk; `first` is cleared once it has been read.
            if (first)
                return false;
            continue;
        }
        first = false;
        dirPrefix = basePrefix;
        if (!dirRel.empty()) {
            dirPrefix += dirRel;
            dirPrefix += '/';
        }
        const size_t count = listing.size();
        for (size_t i = 0; i < count; ++i) {
            // This pass takes files in the normal mode and directories in directories mode.
            if (listing.isDirectory(i) != m_directoriesMode)
                continue;
            const char *name = listing.name(i);
            // An excluded directory is neither searched nor listed.
            if (m_directoriesMode && m_recurse && isExcluded(name))
                continue;
            if (!matchesPattern(name, pattern.c_str()))
                continue;
            addEntry(listing, i, dirPrefix, basePrefix.size());
            if (maxCount && ++offered >= maxCount)
                return true;
        }
        if (!m_recurse)
            continue;
        // Subdirectories come after the directory's own matches and are queued whatever the
        // pattern says, so "*.txt" also finds files below a directory named "sub".
        for (size_t i = 0; i < count; ++i) {
            if (!listing.isDirectory(i))
                continue;
            const char *name = listing.name(i);
            if (isExcluded(name))
                continue;
            // In directories mode the pattern search above already offered the directory.
            if (!m_directoriesMode) {
                // The subdirectory is offered without a pattern test, though addEntry can still
                // turn it down.
                addEntry(listing, i, dirPrefix, basePrefix.size());
                if (maxCount && ++offered >= maxCount)
                    return true;
            }
            if (listing.isLink(i))
                continue;
            std::string sub = dirPath;
            if (sub.empty() || sub.back() != '/')
                sub += '/';
            sub += name;
            queue.emplace_back(std::move(sub),
                               dirRel.empty() ? std::string(name) : dirRel + "/" + name);
        }
    }
    return true;
}

void FileList::addEntry(platform::DirectoryListing &listing, size_t index,
                        const std::string &dirPrefix, size_t relativeStart) {
    const char *name = listing.name(index);
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return;
    // The name's last extension is compared without regard to case: with ".txt", "a.TXT" stays,
    // and "notes" is dropped for having no dot.
    if (const char *filter = m_extensionFilter.getUtf8(); *filter) {
        const char *dot = std::strrchr(name, '.');
        if (!dot || strcasecmp(dot, filter) != 0)
            return;
    }
    // Only an entry the name filters keep is examined; one that vanished is left out.
    platform::FileStatus st;
    if (!listing.status(index, st))
        return;
    const uint32_t attributes = st.attributes;
    if ((attributes & platform::kFileAttributeHidden) && !m_includeHidden)
        return;
    if ((attributes & platform::kFileAttributeSystem) && !m_includeSystem)
        return;
    // This test runs the other way round from the two above: with m_archiveOnly set, an entry
    // lacking the archive bit is dropped.
    if (!(attributes & platform::kFileAttributeArchive) && m_archiveOnly)
        return;
    // Offline (0x1000) and sparse (0x200) entries are left out.
    if (attributes & (0x1000u | 0x200u))
        return;
    WindowsFile *f = WindowsFile::create(dirPrefix, relativeStart, name);
    f->m_attributes = attributes;
    f->m_creationTime = st.creationTime;
    f->m_lastWriteTime = st.lastWriteTime;
    // A size of 5368709120 is cut to 1073741824 here; m_size keeps it whole.
    f->m_sizeLow = static_cast<uint32_t>(st.size);
    f->m_size = st.size;
    // Appending at the tail keeps the order in which the walk met the entries. A null m_tail means
    // the list is empty.
    if (m_tail)
        m_tail->m_next = f;
    else
        m_head = f;
    m_tail = f;
}

void FileList::reset() {
    check();
    m_current = m_head;
}

bool FileList::hasMoreFiles() const {
    check();
    return m_current != nullptr;
}

bool FileList::next() {
    check();
    // Past the last entry m_current stays null, so further calls keep returning false until
    // reset().
    if (m_current)
        m_current = m_current->m_next;
    return m_current != nullptr;
}

int FileList::getCount() const {
    check();
    // Counted by following the links on each call, so the cost grows with the list; the current
    // entry is not moved.
    int n = 0;
    for (WindowsFile *f = m_head; f; f = f->m_next)
        ++n;
    return n;
}

const char *FileList::getFullPathUtf8() {
    check();
    // The pointer leads into the entry's own block and ends with the entry when the results are
    // cleared.
    return m_current ? m_current->fullPathUtf8() : nullptr;
}

const char *FileList::getFullPathAnsi() {
    check();
    return m_current ? m_current->fullPathAnsi() : nullptr;
}

const char *FileList::getRelativePathUtf8() {
    check();
    return m_current ? m_current->relativePathUtf8() : nullptr;
}

const char *FileList::getRelativePathAnsi() {
    check();
    return m_current ? m_current->relativePathAnsi() : nullptr;
}

const char *FileList::getFilenameUtf8() {
    check();
    return m_current ? m_current->fileNameUtf8() : nullptr;
}

const char *FileList::getFilenameAnsi() {
    check();
    return m_current ? m_current->fileNameAnsi() : nullptr;
}

bool FileList::isDirectory() const {
    check();
    return m_current && (m_current->m_attributes & platform::kFileAttributeDirectory);
}

uint32_t FileList::getFileSize() const {
    check();
    return m_current ? m_current->m_sizeLow : 0;
}

uint64_t FileList::getFileSize64() const {
    check();
    return m_current ? m_current->m_size : 0;
}

uint32_t FileList::getAttributes() const {
    check();
    return m_current ? m_current->m_attributes : 0;
}

bool FileList::getDosDateTime(uint16_t *dosDate, uint16_t *dosTime) const {
    check();
    if (!m_current)
        return false;
    bool dir = (m_current->m_attributes & platform::kFileAttributeDirectory) != 0;
    return FileInfo::fileTimeToDosDateTime(
        dir ? m_current->m_creationTime : m_current->m_lastWriteTime, dosDate, dosTime);
}

const char *FileList::getBaseDirUtf8() {
    check();
    return m_baseDir.getUtf8();
}

// Overwrites the base, the pattern and the filter flags of this object, and they are not put back
// afterwards. `patternUtf8` must not be a text taken from the current results, as these are freed
// before it is read.
bool FileList::listing(const char *patternUtf8, bool directories, ExtPtrArray *out) {
    check();
    clearResults();
    m_includeHidden = true;
    m_includeSystem = true;
    m_recurse = false;
    m_archiveOnly = false;
    XString spec;
    spec.setFromUtf8(patternUtf8);
    setPattern(spec);
    m_directoriesMode = directories;
    bool ok = walk(0);
    // Cleared before the early return, so a failed walk does not leave later builds selecting
    // directories.
    m_directoriesMode = false;
    // Without an `out` array the matches are still in the result list and can be iterated after
    // reset().
    if (!ok || !out)
        return ok;
    for (WindowsFile *f = m_head; f; f = f->m_next) {
        auto *sb = new StringBuffer;
        sb->append(f->fullPathUtf8());
        out->append(sb);
    }
    // The sort covers the whole array, including what the caller had put there, so each element
    // must be a StringBuffer pointer.
    out->sortWith(compareSbBytes);
    return true;
}

bool FileList::listFiles(const char *patternUtf8, ExtPtrArray *out) {
    return listing(patternUtf8, false, out);
}

bool FileList::listDirectories(const char *patternUtf8, ExtPtrArray *out) {
    return listing(patternUtf8, true, out);
}

} // namespace vantrel
