/*
 * Creates directories and files below an open root descriptor, resolving each relative name
 * without following symlinks. Names go through openat2 while it works and through a walk of single
 * components otherwise. A BeneathFile borrows its parent directory from the BeneathDir, which
 * keeps one such descriptor for reuse, and writes to an unnamed or temporary file there. The
 * target's name appears only in commit(), after mode and time are set; abandon() undoes an
 * unfinished file. Low-level helpers report through errno, which the members turn into the
 * thread's last error, so cleanup on the way has to preserve errno.
 */
#include "platform/files/BeneathDir.h"

#include "platform/system/OsError.h"
#include "platform/crypto/SecureRandom.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vantrel::platform {

namespace {

// 1: openat2 works, 0: not yet known, -1: refused by the kernel or a filter.
std::atomic<int> g_openat2State{0};
std::atomic<bool> g_forceWalk{false};

// Returns false so that a system call can be written as `ok || failErrno()`; it must run before
// anything else changes errno.
bool failErrno() {
    setLastErrorFromErrno(errno);
    return false;
}

bool refusedComponent(const std::string &c) {
    return c.empty() || c == "." || c == "..";
}

// Opens `rel` beneath `dirFd` one component at a time: every directory on the way with
// O_NOFOLLOW | O_DIRECTORY, the last with `flags | O_NOFOLLOW`.
int openByComponents(int dirFd, const std::string &rel, int flags, mode_t mode) {
    // The caller keeps ownership of dirFd, so `cur` is closed only once it differs from it. For
    // "a/b/c", a and b are opened as directories and closed again, and c is opened with the
    // caller's flags and returned.
    int cur = dirFd;
    size_t start = 0;
    for (;;) {
        const size_t slash = rel.find('/', start);
        const std::string comp =
            rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (refusedComponent(comp)) {
            if (cur != dirFd)
                ::close(cur);
            errno = EINVAL;
            return -1;
        }
        const bool last = slash == std::string::npos;
        const int fd =
            last ? ::openat(cur, comp.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                 : ::openat(cur, comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close() may overwrite errno, and the caller needs the value openat left.
        const int saved = errno;
        if (cur != dirFd)
            ::close(cur);
        errno = saved;
        if (fd < 0 || last)
            return fd;
        cur = fd;
        start = slash + 1;
    }
}

int openBeneath(int dirFd, const std::string &rel, int flags, mode_t mode) {
    if (!g_forceWalk.load() && g_openat2State.load() >= 0) {
        struct open_how how {};
        how.flags = static_cast<uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
        // openat2 rejects a nonzero mode with EINVAL when the flags create nothing.
        how.mode = (flags & O_CREAT) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        const long fd = ::syscall(SYS_openat2, dirFd, rel.c_str(), &how, sizeof how);
        if (fd >= 0) {
            g_openat2State.store(1);
            return static_cast<int>(fd);
        }
        // ENOSYS: an old kernel; EPERM: a seccomp filter. Both mean "ask another way".
        if (errno != ENOSYS && errno != EPERM)
            return -1;
        // Remembered for the whole process, so later calls go straight to the component walk.
        g_openat2State.store(-1);
    }
    return openByComponents(dirFd, rel, flags, mode);
}

mode_t readUmask() {
    // /proc gives the mask without changing it (umask() would, for the whole process).
    if (FILE *f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found)
            return static_cast<mode_t>(mask);
    }
    // Used when /proc cannot be opened or its status has no Umask line.
    return 022;
}

// Read once: a process sets its umask at start, and extraction asks for every file.
mode_t currentUmask() {
    static std::once_flag once;
    static mode_t mask = 022;
    std::call_once(once, [] { mask = readUmask(); });
    return mask;
}

// Whether a file without a name can be linked in through its /proc/self/fd entry.
bool procFdUsable() {
    static std::once_flag once;
    static bool usable = false;
    std::call_once(once, [] { usable = ::access("/proc/self/fd", X_OK) == 0; });
    return usable;
}

bool checkRelative(const std::string &rel) {
    if (rel.empty() || rel[0] == '/') {
        errno = EINVAL;
        return false;
    }
    return true;
}

} // namespace

// Stays false until a first openat2 call has succeeded, even on a kernel that supports it.
bool beneathUsesOpenat2() {
    return !g_forceWalk.load() && g_openat2State.load() > 0;
}

void beneathForceComponentWalk(bool on) {
    g_forceWalk.store(on);
}

BeneathDir::~BeneathDir() {
    close();
}

bool BeneathDir::open(const char *utf8Dir) {
    close();
    // A null or empty path opens ".".
    const std::string path = toSystemPath(utf8Dir && *utf8Dir ? utf8Dir : ".");
    m_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return m_fd >= 0 || failErrno();
}

// Also closes a descriptor that acquireDir has lent out, so files being written beneath this
// directory must be finished first. The set of known directories is dropped because it belongs to
// the old root.
void BeneathDir::close() {
    if (m_keptFd >= 0)
        ::close(m_keptFd);
    m_keptFd = -1;
    m_keptRel.clear();
    m_keptOut = false;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_known.clear();
}

int BeneathDir::acquireDir(const std::string &relDir, bool &owned) const {
    owned = false;
    // The kept descriptor has one borrower at a time; a second gets its own, even for the same
    // directory, so that neither closes the other's.
    if (m_keptOut) {
        owned = true;
        return openDir(relDir);
    }
    if (m_keptFd < 0 || m_keptRel != relDir) {
        // The new directory is opened before the old one is closed, so a failure leaves the kept
        // descriptor and its name matching.
        const int fd = openDir(relDir);
        if (fd < 0)
            return -1;
        if (m_keptFd >= 0)
            ::close(m_keptFd);
        m_keptFd = fd;
        m_keptRel = relDir;
        // The cached answer belonged to the previous directory.
        m_keptPlainModes = 0;
    }
    m_keptOut = true;
    return m_keptFd;
}

bool BeneathDir::modesFollowUmask(int fd) const {
    if (fd == m_keptFd && m_keptPlainModes != 0)
        return m_keptPlainModes > 0;
    // A default ACL takes the place of the umask for what is created in the directory.
    const int saved = errno;
    // A size of 0 asks only whether the attribute exists. ENODATA means there is no default ACL
    // and ENOTSUP that the file system has none; any other error counts as "may not follow", which
    // makes commit() set the mode explicitly.
    const ssize_t n = ::fgetxattr(fd, "system.posix_acl_default", nullptr, 0);
    const bool plain = n < 0 && (errno == ENODATA || errno == ENOTSUP);
    errno = saved;
    if (fd == m_keptFd)
        m_keptPlainModes = plain ? 1 : -1;
    return plain;
}

// A descriptor that is not owned stays open for the next acquireDir; only its lent-out mark is
// cleared.
void BeneathDir::releaseDir(int fd, bool owned) const {
    if (fd < 0)
        return;
    if (owned)
        ::close(fd);
    else if (fd == m_keptFd)
        m_keptOut = false;
}

// "a/b/c.txt" gives parent "a/b" and leaf "c.txt"; "c.txt" gives an empty parent, which openDir
// takes as the root. A refusal sets errno alone, leaving the last error to the caller.
bool BeneathDir::splitName(const std::string &rel, std::string &parent, std::string &leaf) {
    if (!checkRelative(rel))
        return false;
    const size_t slash = rel.rfind('/');
    parent = slash == std::string::npos ? std::string() : rel.substr(0, slash);
    leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
    size_t start = 0;
    // An empty parent skips the loop, since its single empty component would be refused. In "a//b"
    // the parent is "a/", whose second component is empty, so the name is refused.
    while (!parent.empty()) {
        const size_t next = parent.find('/', start);
        if (refusedComponent(parent.substr(start, next == std::string::npos ? std::string::npos
                                                                            : next - start))) {
            errno = EINVAL;
            return false;
        }
        if (next == std::string::npos)
            break;
        start = next + 1;
    }
    if (refusedComponent(leaf)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

bool BeneathDir::makeDirs(const std::string &relDir) const {
    if (m_fd < 0) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    if (relDir.empty() || m_known.count(relDir) != 0)
        return true;
    if (!checkRelative(relDir))
        return failErrno();
    int cur = m_fd;
    size_t start = 0;
    bool ok = true;
    while (ok && start <= relDir.size()) {
        const size_t slash = relDir.find('/', start);
        const std::string comp =
            relDir.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // After the last component `start` passes the end of the string and stops the loop: for
        // "a/b" it becomes 4.
        start = slash == std::string::npos ? relDir.size() + 1 : slash + 1;
        if (comp.empty() && slash == std::string::npos)
            break; // a trailing '/'
        if (refusedComponent(comp)) {
            errno = EINVAL;
            ok = false;
            break;
        }
        // EEXIST does not say what kind of entry is there; the openat below settles that by
        // accepting only a real directory.
        if (::mkdirat(cur, comp.c_str(), 0777) != 0 && errno != EEXIST) {
            ok = false;
            break;
        }
        // O_NOFOLLOW makes a symlink fail with ELOOP, a file with ENOTDIR.
        const int next =
            ::openat(cur, comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        if (cur != m_fd)
            ::close(cur);
        errno = saved;
        if (next < 0) {
            // The old `cur` has just been closed, so it is set back to the root to keep the
            // cleanup after the loop from closing it twice.
            cur = m_fd;
            ok = false;
            break;
        }
        cur = next;
    }
    const int saved = errno;
    if (cur != m_fd)
        ::close(cur);
    errno = saved;
    if (!ok)
        return failErrno();
    // Only the full name as spelled is recorded: making "a/b" does not add "a", and "a/b/" would
    // be a separate entry.
    m_known.insert(relDir);
    return true;
}

int BeneathDir::openDir(const std::string &relDir) const {
    if (m_fd < 0) {
        setLastError(kErrorInvalidHandle);
        return -1;
    }
    std::string rel = relDir;
    // The component walk would refuse the empty component after a trailing '/'.
    while (!rel.empty() && rel.back() == '/')
        rel.pop_back();
    // The root is duplicated so that the caller can close the result in every case.
    const int fd = rel.empty() ? ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0)
                               : openBeneath(m_fd, rel, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0)
        failErrno();
    return fd;
}

bool BeneathDir::setDirTimes(const std::string &relDir, const FileTime &time) const {
    const int fd = openDir(relDir);
    if (fd < 0)
        return false;
    int64_t seconds = 0;
    uint32_t nanos = 0;
    fileTimeToUnix(time, seconds, nanos);
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(seconds);
    ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>(nanos);
    const bool ok = ::futimens(fd, ts) == 0 || failErrno();
    ::close(fd);
    return ok;
}

bool BeneathDir::exists(const std::string &rel) const {
    std::string parent, leaf;
    if (m_fd < 0 || !splitName(rel, parent, leaf))
        return false;
    const int dirFd = openDir(parent);
    if (dirFd < 0)
        return false;
    struct stat st {};
    const bool found = ::fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(dirFd);
    return found;
}

bool BeneathDir::lastWriteTime(const std::string &rel, FileTime &out) const {
    std::string parent, leaf;
    if (m_fd < 0 || !splitName(rel, parent, leaf))
        return false;
    const int dirFd = openDir(parent);
    if (dirFd < 0)
        return false;
    FileStatus st;
    // The status is read without following a symlink, so a link to a regular file does not count,
    // and `out` is written only on success.
    const bool found = getFileStatusAt(dirFd, leaf.c_str(), st, false) && st.isRegular;
    ::close(dirFd);
    if (found)
        out = st.lastWriteTime;
    return found;
}

BeneathFile::~BeneathFile() {
    abandon();
}

// Drops any file still pending, then borrows the parent directory, which must already exist. On
// success the directory stays borrowed until commit() or abandon(); every failure after borrowing
// gives it back.
bool BeneathFile::create(const BeneathDir &root, const std::string &relPath, bool replaceSymlink) {
    abandon();
    std::string parent;
    if (!BeneathDir::splitName(relPath, parent, m_leaf))
        return failErrno();
    m_dirFd = root.acquireDir(parent, m_ownsDirFd);
    if (m_dirFd < 0)
        return false;
    m_root = &root;
    // Only a regular file (or nothing) may be replaced, and a symlink when asked.
    struct stat st {};
    const bool exists = ::fstatat(m_dirFd, m_leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISREG(st.st_mode) && !(replaceSymlink && S_ISLNK(st.st_mode))) {
        releaseDir();
        setLastErrorFromErrno(S_ISDIR(st.st_mode) ? EISDIR : ELOOP);
        return false;
    }
    // A new name gets a file without a name, linked in once complete: one directory change
    // instead of two, and nothing to remove when the work is abandoned. Nobody can open it
    // before it has a name, so it is made with its ordinary mode, which needs no change later
    // where the umask alone decides the mode.
    if (!exists && procFdUsable()) {
        // A file system may refuse O_TMPFILE; the code then falls through to a named temporary
        // file.
        const int fd = ::openat(m_dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_file.m_fd = fd;
            m_hasPlainMode = root.modesFollowUmask(m_dirFd);
            return true;
        }
    }
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char r[4];
        if (!secureRandomBytes(r, sizeof r))
            break;
        // The cut keeps the name within the usual limit of 255 bytes: 200 + 1 + 4 random
        // characters + 4 for the suffix is at most 209.
        std::string name = m_leaf.substr(0, 200) + "_";
        for (unsigned char c : r)
            name += kChars[c % 36];
        name += ".vtx";
        // O_EXCL guarantees a file of our own. A name already taken is retried with new random
        // characters; other errors end the attempts.
        const int fd = ::openat(m_dirFd, name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            m_tempName = name;
            m_file.m_fd = fd;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    failErrno();
    releaseDir();
    return false;
}

// Keeps errno for callers that report it afterwards. Clearing the fields makes a second call
// harmless, and when nothing was borrowed it does nothing.
void BeneathFile::releaseDir() {
    const int saved = errno;
    if (m_root != nullptr)
        m_root->releaseDir(m_dirFd, m_ownsDirFd);
    else if (m_dirFd >= 0)
        ::close(m_dirFd);
    errno = saved;
    m_root = nullptr;
    m_dirFd = -1;
    m_ownsDirFd = false;
}

// The order matters: mode and time are set through the open descriptor first, so the file never
// shows under its final name without them. Either outcome ends the pending file, and a new
// create() is needed to write again.
bool BeneathFile::commit(bool readOnly, const FileTime *time) {
    if (m_dirFd < 0 || !m_file.isOpen()) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    // A umask of 022 gives 0644, or 0444 for a read-only file.
    mode_t mode = 0666 & ~currentUmask();
    if (readOnly)
        mode &= ~static_cast<mode_t>(0222);
    bool ok = (m_hasPlainMode && !readOnly) || ::fchmod(m_file.m_fd, mode) == 0 || failErrno();
    if (ok && time != nullptr)
        ok = m_file.setTimes(nullptr, time, time);
    // An empty temporary name marks the file made without a name, which has to be linked in rather
    // than renamed.
    if (ok && m_tempName.empty()) {
        // linkat never replaces: a name that appeared meanwhile fails the file.
        const std::string self = "/proc/self/fd/" + std::to_string(m_file.m_fd);
        ok = ::linkat(AT_FDCWD, self.c_str(), m_dirFd, m_leaf.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
             failErrno();
    } else if (ok) {
        // rename replaces a symlink itself, never what it points to, and refuses a directory.
        ok = ::renameat(m_dirFd, m_tempName.c_str(), m_dirFd, m_leaf.c_str()) == 0 || failErrno();
    }
    if (!ok) {
        abandon();
        return false;
    }
    m_file.close();
    m_tempName.clear();
    releaseDir();
    return true;
}

// The unlink needs the directory descriptor, so it comes before releaseDir(). An unnamed file
// needs no unlink: it vanishes when its descriptor is closed. create() relies on this call to
// clear m_hasPlainMode left by an earlier file.
void BeneathFile::abandon() {
    m_file.close();
    if (m_dirFd >= 0 && !m_tempName.empty())
        ::unlinkat(m_dirFd, m_tempName.c_str(), 0);
    releaseDir();
    m_tempName.clear();
    m_hasPlainMode = false;
}

} // namespace vantrel::platform
