#pragma once
#include "platform/files/File.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::platform {

// The entries of one directory, as a FindFirstFile search reports them, without "." and "..",
// sorted by the bytes of their names so that walks are repeatable. Reading takes each entry's
// kind from the directory itself where the file system records it; a symlink, or an entry of
// unrecorded kind, is examined at once. The full status of the other entries is read only when
// asked for, so a walker that leaves most names out examines only the ones it keeps. The
// current directory is neither used nor changed.
class DirectoryListing {
public:
    // With `useEntryTypes` false every entry is examined while reading, as on a file system
    // that records no kinds in its directories.
    explicit DirectoryListing(bool useEntryTypes = true) : m_useEntryTypes(useEntryTypes) {}
    ~DirectoryListing();
    DirectoryListing(const DirectoryListing &) = delete;
    DirectoryListing &operator=(const DirectoryListing &) = delete;

    // Reads the directory, replacing what an earlier read gave. With `refuseSymlink` the
    // directory itself must not be a symlink (a walker's subdirectory swapped for a link after
    // it was examined is not entered). False (and the last error set) when the directory cannot
    // be opened or read; an entry that vanishes meanwhile is left out. The directory stays open
    // for status() until the next read or the end of the object.
    bool read(const char *utf8Dir, bool refuseSymlink);

    size_t size() const { return m_items.size(); }
    const char *name(size_t i) const { return m_names.data() + m_items[i].nameOffset; }
    // What the entry names is a directory: for a symlink, its target.
    bool isDirectory(size_t i) const { return m_items[i].isDirectory; }
    // The entry itself is a symlink; a walker lists such a directory but never descends into it.
    bool isLink(size_t i) const { return m_items[i].isLink; }
    // What the entry names: a symlink is described by its target (with the reparse-point bit
    // added), so a symlink to a directory has isDirectory set; a dangling symlink describes
    // itself. False (and the last error set) when the entry vanished.
    bool status(size_t i, FileStatus &out);

private:
    struct Item {
        uint32_t nameOffset;
        uint32_t nameLength;
        // Into m_statuses, or -1 while the status has not been read.
        int32_t statusIndex;
        bool isDirectory;
        bool isLink;
    };

    // Closes the directory and forgets its entries.
    void close();
    // The entry's status as status() gives it.
    bool describe(const char *name, FileStatus &out) const;

    bool m_useEntryTypes;
    void *m_dir = nullptr;
    int m_fd = -1;
    // Every name with its terminator, one after the other.
    std::string m_names;
    std::vector<Item> m_items;
    std::vector<FileStatus> m_statuses;
};

} // namespace vantrel::platform
