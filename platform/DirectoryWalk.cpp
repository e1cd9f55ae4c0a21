/*
 * Lists one directory through a single descriptor: the path is opened once, wrapped in a stream,
 * and each entry is then examined relative to that descriptor. Renaming the path midway therefore
 * cannot mix entries of two directories.
 */
#include "platform/DirectoryWalk.h"

#include "platform/OsError.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace vantrel::platform {

bool readDirectory(const char *utf8Dir, bool refuseSymlink, std::vector<DirectoryEntry> &out) {
    out.clear();
    if (!utf8Dir || !*utf8Dir) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    std::string path = toSystemPath(utf8Dir);
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (refuseSymlink ? O_NOFOLLOW : 0);
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    DIR *d = fdopendir(fd);
    if (!d) {
        setLastErrorFromErrno(errno);
        ::close(fd);
        return false;
    }
    // Once fdopendir succeeds the stream owns the descriptor, so closedir() alone closes it.
    const int dfd = dirfd(d);
    bool ok = true;
    for (;;) {
        // readdir returns null both at the end and on an error. Clearing errno before each call
        // tells them apart, since the status calls of the previous round may have left a value
        // behind.
        errno = 0;
        struct dirent *e = readdir(d);
        if (!e) {
            if (errno != 0) {
                setLastErrorFromErrno(errno);
                ok = false;
            }
            break;
        }
        const char *name = e->d_name;
        if ((name[0] == '.' && name[1] == 0) || (name[0] == '.' && name[1] == '.' && !name[2]))
            continue;
        DirectoryEntry entry;
        entry.name = name;
        if (!getFileStatusAt(dfd, name, entry.status, false))
            continue;
        if (entry.status.isSymlink) {
            entry.isLink = true;
            FileStatus target;
            if (getFileStatusAt(dfd, name, target, true)) {
                // The target's status replaces the link's own, so the link marks must be set
                // again.
                target.attributes |= kFileAttributeReparsePoint;
                target.isSymlink = true;
                entry.status = target;
            }
        }
        out.push_back(std::move(entry));
    }
    closedir(d);
    // After a read error, the entries gathered so far are still sorted and left in `out`.
    std::sort(out.begin(), out.end(),
              [](const DirectoryEntry &a, const DirectoryEntry &b) { return a.name < b.name; });
    return ok;
}

} // namespace vantrel::platform
