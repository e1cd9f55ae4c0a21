/*
 * Reads a directory into a sorted list of names, kinds and, where needed, statuses. read() packs
 * the names into one string and refers to them by offset, storing a status only for entries it had
 * to examine. status() returns the stored one or looks the entry up through the directory
 * descriptor, which therefore stays open after reading.
 */
#include "platform/files/DirectoryWalk.h"

#include "platform/system/OsError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace vantrel::platform {

DirectoryListing::~DirectoryListing() {
    close();
}

// closedir also closes m_fd, which belongs to the stream, so it is only reset here.
void DirectoryListing::close() {
    if (m_dir)
        closedir(static_cast<DIR *>(m_dir));
    m_dir = nullptr;
    m_fd = -1;
    m_names.clear();
    m_items.clear();
    m_statuses.clear();
}

bool DirectoryListing::describe(const char *name, FileStatus &out) const {
    if (!getFileStatusAt(m_fd, name, out, false))
        return false;
    if (out.isSymlink) {
        FileStatus target;
        // If the target cannot be read, `out` keeps the link's own status.
        if (getFileStatusAt(m_fd, name, target, true)) {
            target.attributes |= kFileAttributeReparsePoint;
            target.isSymlink = true;
            out = target;
        }
    }
    return true;
}

bool DirectoryListing::read(const char *utf8Dir, bool refuseSymlink) {
    close();
    if (!utf8Dir || !*utf8Dir) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    const std::string path = toSystemPath(utf8Dir);
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (refuseSymlink ? O_NOFOLLOW : 0);
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    // On success the stream owns fd; on failure it is still ours to close.
    DIR *d = fdopendir(fd);
    if (!d) {
        setLastErrorFromErrno(errno);
        ::close(fd);
        return false;
    }
    m_dir = d;
    m_fd = fd;
    bool ok = true;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        errno = 0;
        const struct dirent *e = readdir(d);
        if (!e) {
            if (errno != 0) {
                setLastErrorFromErrno(errno);
                ok = false;
            }
            break;
        }
        const char *name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        // Offsets are stored instead of pointers because m_names may move as it grows.
        Item item{static_cast<uint32_t>(m_names.size()), static_cast<uint32_t>(std::strlen(name)),
                  -1, false, false};
        const unsigned char type =
            m_useEntryTypes ? e->d_type : static_cast<unsigned char>(DT_UNKNOWN);
        if (type == DT_UNKNOWN || type == DT_LNK) {
            // The kind (for a symlink, its target's) needs the entry's status.
            FileStatus st;
            if (!describe(name, st))
                continue;
            item.isDirectory = st.isDirectory;
            item.isLink = st.isSymlink;
            item.statusIndex = static_cast<int32_t>(m_statuses.size());
            m_statuses.push_back(st);
        } else {
            item.isDirectory = type == DT_DIR;
        }
        // The extra byte is the terminator, which lets name() return a C string.
        m_names.append(name, item.nameLength + 1);
        m_items.push_back(item);
    }
    // The pointer is taken only now that no more names are added. Sorting moves the items alone,
    // so offsets and status indexes stay valid.
    const char *names = m_names.data();
    std::sort(m_items.begin(), m_items.end(), [names](const Item &a, const Item &b) {
        const int c = std::memcmp(names + a.nameOffset, names + b.nameOffset,
                                  std::min(a.nameLength, b.nameLength));
        // With an equal common part the shorter name comes first: "ab" before "abc".
        return c != 0 ? c < 0 : a.nameLength < b.nameLength;
    });
    if (!ok)
        close();
    return ok;
}

// The index is not checked and must be below size(). A status looked up here is not stored, so
// each call examines the entry afresh.
bool DirectoryListing::status(size_t i, FileStatus &out) {
    const Item &item = m_items[i];
    if (item.statusIndex >= 0) {
        out = m_statuses[static_cast<size_t>(item.statusIndex)];
        return true;
    }
    if (m_fd < 0) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    return describe(name(i), out);
}

} // namespace vantrel::platform
