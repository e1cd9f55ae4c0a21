/*
 * Carries out Win32-style file operations with Linux system calls: open files, whole-file
 * replacement, attributes, moves, copies, directory clearing and path text. UTF-8 paths are
 * converted by toSystemPath first, and fail and failErrno turn a failure into false plus a
 * last-error code. File owns a single descriptor, and its reads and writes share their loops with
 * the copy code. FileReplacer must be driven in order: begin, write, then commit or commitNew. Its
 * data gathers in a temporary file beside the target until a rename publishes it, unless begin had
 * to open the target in place; destroying it earlier discards the temporary file.
 */
#include "platform/files/File.h"
#include "platform/system/OsError.h"
#include "platform/crypto/SecureRandom.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vantrel::platform {

namespace {

// Upper bound of one read or write call, 1 GiB, so that a 64-bit count is split into pieces whose
// result fits ssize_t.
constexpr size_t kMaxChunk = size_t(1) << 30;
// 1 MiB, the size of the heap buffer through which copyData moves file content.
constexpr size_t kCopyBlock = size_t(1) << 20;
// Directory trees deeper than this are not emptied below that level.
constexpr int kMaxDeleteDepth = 1024;
// Attempts at an unused temporary name before giving up.
constexpr int kTempAttempts = 16;

// Sets the last error from errno and returns false, so failures read as one statement.
bool failErrno() {
    // Must run directly after the failed call, since another library call in between may overwrite
    // errno.
    setLastErrorFromErrno(errno);
    return false;
}

// The counterpart of failErrno for failures decided by this code, where errno says nothing useful.
bool fail(uint32_t code) {
    setLastError(code);
    return false;
}

// Repeats an open that a signal interrupted, which can happen while it waits on a FIFO or a slow
// device. On failure errno is left untouched for the caller to examine, as the temporary-name
// loops do with EEXIST.
int openRetry(const char *path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Closes the descriptor; false with the last error set when the close reports a failure
// (a delayed write error, for instance).
bool closeFd(int fd) {
    // EINTR counts as closed and is not retried: Linux has released the descriptor by then, and a
    // second close could hit a descriptor another thread has just been given the same number for.
    if (::close(fd) != 0 && errno != EINTR)
        return failErrno();
    return true;
}

// The process umask, read without changing it.
mode_t currentUmask() {
    FILE *f = fopen("/proc/self/status", "re");
    // 022 is the fallback when the status file cannot be opened or has no Umask line. Calling
    // umask() instead would have to set a new mask to learn the old one, which other threads
    // creating files would notice.
    mode_t mask = 022;
    if (!f)
        return mask;
    char line[128];
    while (fgets(line, sizeof line, f)) {
        unsigned value = 0;
        // The literal text has to match before %o is converted, so other lines of the status file
        // give 0 or EOF and are passed over. The value is octal: "0022" becomes 022.
        if (sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value);
            break;
        }
    }
    fclose(f);
    return mask;
}

// Keeps writing until the whole count is out, because write may accept fewer bytes than asked.
// After an error an unknown part of the data may already be in the file, and the file position has
// moved past it. A count of zero succeeds without touching `data`.
bool writeLoop(int fd, const void *data, uint64_t count) {
    const auto *p = static_cast<const unsigned char *>(data);
    while (count > 0) {
        size_t piece = count > kMaxChunk ? kMaxChunk : static_cast<size_t>(count);
        ssize_t n = ::write(fd, p, piece);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failErrno();
        }
        // Only what was accepted is skipped: if 1000 bytes are asked for and 600 taken, the next
        // call starts at byte 600 with 400 left.
        p += n;
        count -= static_cast<uint64_t>(n);
    }
    return true;
}

// Reads until the block is full or the file ends; -1 on error. From the file position, or with
// pread from `offset` when it is not negative.
int64_t readLoop(int fd, void *buffer, uint64_t count, int64_t offset = -1) {
    auto *p = static_cast<unsigned char *>(buffer);
    // Bytes read so far; it also advances the pread offset, which the kernel does not do itself. A
    // result below `count` therefore means end of file, not a short read. An error after some data
    // still returns -1, and the partial count is lost to the caller.
    uint64_t total = 0;
    while (total < count) {
        uint64_t left = count - total;
        size_t piece = left > kMaxChunk ? kMaxChunk : static_cast<size_t>(left);
        ssize_t n = offset < 0 ? ::read(fd, p + total, piece)
                               : ::pread(fd, p + total, piece,
                                         static_cast<off_t>(offset + static_cast<int64_t>(total)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            setLastErrorFromErrno(errno);
            return -1;
        }
        if (n == 0)
            break;
        total += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(total);
}

// Copies everything from one descriptor to the other.
bool copyData(int from, int to) {
    std::vector<unsigned char> block(kCopyBlock);
    for (;;) {
        // A partly filled block means the end was reached; it is written, and the next round reads
        // 0 and stops. An empty source copies nothing and succeeds. Both descriptors are used from
        // their current positions, which move.
        int64_t n = readLoop(from, block.data(), block.size());
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!writeLoop(to, block.data(), static_cast<uint64_t>(n)))
            return false;
    }
}

FileTime fromTimestamp(const struct statx_timestamp &t) {
    return fileTimeFromUnix(t.tv_sec, t.tv_nsec);
}

FileTime fromTimespec(const struct timespec &t) {
    return fileTimeFromUnix(t.tv_sec, static_cast<uint32_t>(t.tv_nsec));
}

// The last component of a path, for the hidden attribute.
bool isHiddenName(const char *path) {
    // Trailing slashes are cut first, so that "a/.git/" is judged by ".git": end falls from 7 to
    // 6, start stops at 2 and the length is 4. The test end > 1 keeps a lone "/" from becoming
    // empty.
    size_t end = std::strlen(path);
    while (end > 1 && path[end - 1] == '/')
        --end;
    size_t start = end;
    while (start > 0 && path[start - 1] != '/')
        --start;
    const size_t length = end - start;
    const char *name = path + start;
    // "." and ".." name directories by position and are not hidden; a longer name such as "..."
    // is.
    return length > 1 && name[0] == '.' && !(length == 2 && name[1] == '.');
}

// Builds the Win32 bits from the file type and permissions. A regular file with mode 0444 gives
// archive and read-only, 0x20 | 0x1 = 0x21; a hidden directory with mode 0755 gives 0x10 | 0x2 =
// 0x12.
uint32_t attributesOf(mode_t mode, bool hidden) {
    uint32_t a = 0;
    if (S_ISLNK(mode))
        a |= kFileAttributeReparsePoint;
    else if (S_ISDIR(mode))
        a |= kFileAttributeDirectory;
    else
        a |= kFileAttributeArchive;
    // Read-only means that none of the three write bits is set, whoever is asking. Symlinks are
    // left out because their own mode bits do not control writing.
    if ((mode & 0222) == 0 && !S_ISLNK(mode))
        a |= kFileAttributeReadonly;
    if (hidden)
        a |= kFileAttributeHidden;
    return a;
}

// statx of a path (dirFd + name) or of a descriptor (empty name, AT_EMPTY_PATH); plain fstatat
// where statx is unavailable, which gives no birth time.
bool statusAt(int dirFd, const char *name, int atFlags, FileStatus &out) {
    // On failure `out` is not filled in, so the public callers reset it before they call this.
    struct statx sx {};
    if (statx(dirFd, name, atFlags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
        mode_t mode = sx.stx_mode;
        out.isDirectory = S_ISDIR(mode);
        out.isRegular = S_ISREG(mode);
        out.isSymlink = S_ISLNK(mode);
        out.size = sx.stx_size;
        out.lastAccessTime = fromTimestamp(sx.stx_atime);
        out.lastWriteTime = fromTimestamp(sx.stx_mtime);
        // The kernel sets STATX_BTIME in the mask only when the file system supplied a birth time;
        // without this test an unset field would be taken for a date.
        out.creationTime =
            (sx.stx_mask & STATX_BTIME) ? fromTimestamp(sx.stx_btime) : out.lastWriteTime;
        // The empty name used for a descriptor has no last component, so a status taken through an
        // open file never carries the hidden bit.
        out.attributes = attributesOf(mode, *name && isHiddenName(name));
        return true;
    }
    // Only a kernel without statx leads to the fallback. Other errors concern the file itself, and
    // fstatat would meet them again.
    if (errno != ENOSYS)
        return failErrno();
    struct stat st {};
    if (fstatat(dirFd, name, &st, atFlags) != 0)
        return failErrno();
    out.isDirectory = S_ISDIR(st.st_mode);
    out.isRegular = S_ISREG(st.st_mode);
    out.isSymlink = S_ISLNK(st.st_mode);
    out.size = static_cast<uint64_t>(st.st_size);
    out.lastAccessTime = fromTimespec(st.st_atim);
    out.lastWriteTime = fromTimespec(st.st_mtim);
    out.creationTime = out.lastWriteTime;
    out.attributes = attributesOf(st.st_mode, *name && isHiddenName(name));
    return true;
}

// Converts one entry for futimens. A null time becomes UTIME_OMIT, which tells the kernel to leave
// that timestamp as it is.
struct timespec toTimespec(const FileTime *t) {
    struct timespec ts {};
    if (!t) {
        ts.tv_nsec = UTIME_OMIT;
        return ts;
    }
    int64_t seconds = 0;
    uint32_t nanos = 0;
    fileTimeToUnix(*t, seconds, nanos);
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(nanos);
    return ts;
}

// A hidden name beside the target (same directory, so the rename stays on one file system),
// short enough for any target name.
std::string tempNameBeside(const std::string &path) {
    unsigned char rnd[6];
    // Without secure random bytes rand() fills in. Uniqueness does not rest on the name alone:
    // callers create the file with O_EXCL and ask for another name on EEXIST.
    if (!secureRandomBytes(rnd, sizeof rnd))
        for (auto &b : rnd)
            b = static_cast<unsigned char>(rand());
    char name[40];
    // Twelve hex digits between ".vt" and ".tmp" make 19 characters, well within the buffer.
    snprintf(name, sizeof name, ".vt%02x%02x%02x%02x%02x%02x.tmp", rnd[0], rnd[1], rnd[2], rnd[3],
             rnd[4], rnd[5]);
    size_t slash = path.rfind('/');
    // The part up to and including the last slash is kept: "/a/b.txt" yields a name in "/a/".
    // Without a slash the name is relative, like the target.
    return slash == std::string::npos ? std::string(name) : path.substr(0, slash + 1) + name;
}

// Empties the directory open at `fd` (taken over and closed here) without following symlinks.
bool emptyDirectory(int fd, int depth) {
    // From here the stream owns the descriptor, so closedir releases it; only when fdopendir fails
    // must it be closed by hand.
    DIR *d = fdopendir(fd);
    if (!d) {
        ::close(fd);
        return failErrno();
    }
    // The names are collected first: removing entries while reading may make readdir skip some.
    std::vector<std::string> names;
    // readdir returns null both at the end and on error, and errno alone tells them apart, so it
    // has to be zero beforehand.
    errno = 0;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    bool ok = errno == 0;
    // Borrowed from the stream and valid until closedir, which is why the stream stays open during
    // the removals. Working relative to it keeps them in this directory even if its path is
    // renamed meanwhile.
    const int dfd = dirfd(d);
    for (const auto &name : names) {
        struct stat st {};
        if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished meanwhile is as good as removed.
            if (errno != ENOENT)
                ok = failErrno();
            // A failed entry does not end the loop: as much as possible is removed, and `ok`
            // remembers that something was left.
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // The starting directory has depth 0, so a directory found at depth 1024 is left in
            // place. The limit bounds both the recursion and the descriptors, as each level holds
            // one open.
            if (depth >= kMaxDeleteDepth) {
                setLastError(kErrorFilenameTooLong);
                ok = false;
                continue;
            }
            // O_NOFOLLOW: a directory swapped for a symlink after the check is not entered.
            int sub = openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || !emptyDirectory(sub, depth + 1))
                ok = false;
            // Tried even when emptying the subdirectory failed; rmdir semantics guarantee that a
            // directory with anything left in it stays.
            if (unlinkat(dfd, name.c_str(), AT_REMOVEDIR) != 0)
                ok = failErrno();
        } else if (unlinkat(dfd, name.c_str(), 0) != 0) {
            ok = failErrno();
        }
    }
    closedir(d);
    return ok;
}

} // namespace

// Null becomes an empty text, which fullPathName relies on. Since each backslash is replaced, a
// file whose name really contains one cannot be reached through these functions.
std::string toSystemPath(const char *utf8Path) {
    std::string s = utf8Path ? utf8Path : "";
    for (char &c : s)
        if (c == '\\')
            c = '/';
    return s;
}

File::~File() {
    close();
}

// Taking the descriptor away from `other` keeps a single owner; otherwise both destructors would
// close the same number.
File::File(File &&other) noexcept : m_fd(other.m_fd) {
    other.m_fd = -1;
}

File &File::operator=(File &&other) noexcept {
    // Without this test a self-assignment would close the file and keep -1.
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

bool File::openForRead(const char *utf8Path) {
    return open(utf8Path, kGenericRead, kOpenExisting, kOpenNone);
}

bool File::open(const char *utf8Path, uint32_t access, uint32_t disposition, uint32_t flags) {
    // The old file is closed before the arguments are checked, so after a failed open the object
    // is closed, not still on its former file.
    close();
    if (!utf8Path || !*utf8Path)
        return fail(kErrorPathNotFound);
    const bool reading = access & kGenericRead;
    const bool writing = access & kGenericWrite;
    // O_CLOEXEC keeps the descriptor out of programs started later. Without write access the file
    // is opened for reading, even if kGenericRead is not given either.
    int oflags = O_CLOEXEC | (writing ? (reading ? O_RDWR : O_WRONLY) : O_RDONLY);
    switch (disposition) {
    case kCreateNew:
        oflags |= O_CREAT | O_EXCL;
        break;
    case kCreateAlways:
        oflags |= O_CREAT | O_TRUNC;
        break;
    case kOpenExisting:
        break;
    case kOpenAlways:
        oflags |= O_CREAT;
        break;
    case kTruncateExisting:
        oflags |= O_TRUNC;
        break;
    default:
        return fail(kErrorInvalidParameter);
    }
    // Refused before the system is asked, because POSIX leaves O_TRUNC with O_RDONLY undefined and
    // Linux may truncate anyway. kCreateAlways and kTruncateExisting therefore need kGenericWrite.
    if ((oflags & O_TRUNC) && !writing)
        return fail(kErrorInvalidParameter);
    if (flags & kOpenNoFollow)
        oflags |= O_NOFOLLOW;
    if (flags & kOpenNonBlocking)
        oflags |= O_NONBLOCK;
    // Matters only if the open creates the file; an existing file keeps its permissions.
    const mode_t mode = (flags & kOpenPrivate) ? 0600 : 0666;

    std::string path = toSystemPath(utf8Path);
    int fd = openRetry(path.c_str(), oflags, mode);
    if (fd < 0)
        return failErrno();
    // The type is checked on the open descriptor, not on the path, so the answer concerns exactly
    // the file that was opened.
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        // Saved because close may change errno.
        int err = errno;
        ::close(fd);
        return fail(win32FromErrno(err));
    }
    if (S_ISDIR(st.st_mode) && !(flags & kOpenDirectoryToo)) {
        ::close(fd);
        return fail(kErrorAccessDenied);
    }
    // Only the open was meant not to wait. Clearing the flag gives later reads and writes ordinary
    // blocking behaviour, which readLoop and writeLoop expect: they treat EAGAIN as an error.
    if (flags & kOpenNonBlocking)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Stored only after all checks passed, so the earlier returns never leave a refused descriptor
    // in the object.
    m_fd = fd;
    setLastError(kErrorSuccess);
    return true;
}

void File::close() {
    // May be called repeatedly. The result of the close is dropped, so code that must learn of a
    // delayed write error takes the descriptor out and uses closeFd, as FileReplacer::commit does.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool File::getSize(uint64_t &size) const {
    struct stat st {};
    if (m_fd < 0)
        return fail(kErrorInvalidHandle);
    if (fstat(m_fd, &st) != 0)
        return failErrno();
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool File::getStatus(FileStatus &out) const {
    if (m_fd < 0)
        return fail(kErrorInvalidHandle);
    out = FileStatus{};
    // The empty name together with AT_EMPTY_PATH makes the call describe the descriptor itself,
    // even after the file was renamed or unlinked.
    return statusAt(m_fd, "", AT_EMPTY_PATH, out);
}

bool File::seek(int64_t distance, SeekFrom from, int64_t *newPosition) {
    if (m_fd < 0)
        return fail(kErrorInvalidHandle);
    const int whence = from == SeekFrom::Begin ? SEEK_SET
                       : from == SeekFrom::End ? SEEK_END
                                               : SEEK_CUR;
    // A position beyond the end is allowed and does not change the size by itself. In a file of
    // 100 bytes, End with -10 gives 90.
    off_t pos = lseek(m_fd, static_cast<off_t>(distance), whence);
    if (pos < 0)
        return failErrno();
    if (newPosition)
        *newPosition = static_cast<int64_t>(pos);
    return true;
}

bool File::preallocate(uint64_t size) {
    if (m_fd < 0)
        return fail(kErrorInvalidHandle);
    // fallocate rejects a length of zero with EINVAL, although there is nothing to reserve.
    if (size == 0)
        return true;
    int rc;
    do {
        // Mode 0 also raises the size if the file is shorter. It never shrinks the file or moves
        // the position.
        rc = fallocate(m_fd, 0, 0, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 || failErrno();
}

bool File::setEndOfFile() {
    if (m_fd < 0)
        return fail(kErrorInvalidHandle);
    // Moving by 0 from SEEK_CUR only reads the position. With 100 bytes and position 40 the last
    // 60 are cut off; at position 150 the file grows and the new bytes read as zero.
    off_t pos = lseek(m_fd, 0, SEEK_CUR);
    if (pos < 0)
        return failErrno();
    int rc;
    do {
        rc = ftruncate(m_fd, pos);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 || failErrno();
}

int64_t File::read(void *buffer, uint64_t count) {
    if (m_fd < 0) {
        setLastError(kErrorInvalidHandle);
        return -1;
    }
    return readLoop(m_fd, buffer, count);
}

int64_t File::readAt(uint64_t offset, void *buffer, uint64_t count) {
    if (m_fd < 0) {
        setLastError(kErrorInvalidHandle);
        return -1;
    }
    // A non-negative offset selects pread in readLoop; its default of -1 is what makes read() use
    // the file position.
    return readLoop(m_fd, buffer, count, static_cast<int64_t>(offset));
}

bool File::writeAll(const void *data, uint64_t count) {
    if (m_fd < 0)
        return fail(kErrorInvalidHandle);
    if (count > 0 && !data)
        return fail(kErrorInvalidParameter);
    return writeLoop(m_fd, data, count);
}

bool File::getTimes(FileTime *creation, FileTime *lastAccess, FileTime *lastWrite) const {
    FileStatus st;
    if (!getStatus(st))
        return false;
    if (creation)
        *creation = st.creationTime;
    if (lastAccess)
        *lastAccess = st.lastAccessTime;
    if (lastWrite)
        *lastWrite = st.lastWriteTime;
    return true;
}

bool File::setTimes(const FileTime *, const FileTime *lastAccess, const FileTime *lastWrite) {
    if (m_fd < 0)
        return fail(kErrorInvalidHandle);
    // futimens takes the access time first and the write time second. Both null changes nothing.
    struct timespec ts[2] = {toTimespec(lastAccess), toTimespec(lastWrite)};
    return futimens(m_fd, ts) == 0 || failErrno();
}

FileReplacer::~FileReplacer() {
    abandon();
}

bool FileReplacer::begin(const char *utf8Path, int mode, uint32_t options) {
    // An object can be reused: an unfinished earlier replacement is dropped, temporary file
    // included.
    abandon();
    if (!utf8Path || !*utf8Path)
        return fail(kErrorPathNotFound);
    std::string path = toSystemPath(utf8Path);
    const bool strict = (options & kReplaceStrict) != 0;

    // Replace what a symlink points to, as writing through it would; strictly, the link itself.
    struct stat st {};
    bool exists = lstat(path.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode) && strict) {
        // Treating the link as absent gives the new file the default mode and skips the type
        // checks on it. The path is unchanged, so commit renames over the link.
        exists = false;
    } else if (exists && S_ISLNK(st.st_mode)) {
        char *real = realpath(path.c_str(), nullptr);
        if (real) {
            // From here the resolved file is the target, so the temporary file is placed in that
            // file's directory, and the link stays a link.
            path = real;
            free(real);
            exists = stat(path.c_str(), &st) == 0;
        } else {
            exists = false;
        }
    }
    if (exists && S_ISDIR(st.st_mode))
        return fail(kErrorAccessDenied);
    m_target = path;
    // An explicit mode wins over the old file's. The default is computed by hand because fchmod in
    // commit, unlike open, ignores the umask: 0666 with umask 022 gives 0644.
    m_mode = mode >= 0 ? static_cast<unsigned>(mode) & 07777
             : exists  ? st.st_mode & 07777
                       : 0666 & ~currentUmask();

    // Opens the target itself, truncating it at once, so abandon cannot bring the old content back
    // in this case. m_temp stays empty, so nothing is unlinked, and m_mode is never applied.
    auto openInPlace = [this]() {
        int fd = openRetry(m_target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            return failErrno();
        File f;
        f.m_fd = fd;
        m_file = std::move(f);
        m_inPlace = true;
        return true;
    };
    // Devices, pipes and the like are written where they are.
    if (exists && !S_ISREG(st.st_mode)) {
        if (strict) {
            m_target.clear();
            return fail(kErrorAccessDenied);
        }
        return openInPlace();
    }

    // Only a name collision leads to another attempt; other errors end the loop straight away.
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::string temp = tempNameBeside(path);
        int fd =
            openRetry(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            File f;
            f.m_fd = fd;
            m_file = std::move(f);
            m_temp = temp;
            return true;
        }
        int err = errno;
        if (err == EEXIST)
            continue;
        // A directory we may not create files in can still hold a file we may write.
        if ((err == EACCES || err == EPERM || err == EROFS) && exists && !strict)
            return openInPlace();
        m_target.clear();
        return fail(win32FromErrno(err));
    }
    m_target.clear();
    return fail(kErrorFileExists);
}

bool FileReplacer::write(const void *data, uint64_t count) {
    // An empty write only checks that begin succeeded, and `data` may be null. A failed write is
    // not remembered, so the caller must not go on to commit; writeWholeFile ensures this with its
    // && chain.
    if (count == 0)
        return m_file.isOpen() || fail(kErrorInvalidHandle);
    return m_file.writeAll(data, count);
}

bool FileReplacer::commit() {
    if (!m_file.isOpen())
        return fail(kErrorInvalidHandle);
    int fd = m_file.m_fd;
    // The descriptor leaves m_file, so that closeFd can report the result of the close and m_file
    // does not close the number a second time.
    m_file.m_fd = -1;
    if (m_inPlace) {
        m_inPlace = false;
        m_target.clear();
        return closeFd(fd);
    }
    // The mode is set before the rename, so the target name never shows a file with the temporary
    // 0600.
    bool ok = fchmod(fd, static_cast<mode_t>(m_mode)) == 0 || failErrno();
    // closeFd stands first so that the descriptor is closed even when fchmod failed. A write error
    // reported only at close also prevents the rename.
    ok = closeFd(fd) && ok;
    if (ok && ::rename(m_temp.c_str(), m_target.c_str()) != 0)
        ok = failErrno();
    if (!ok)
        ::unlink(m_temp.c_str());
    // The temporary name no longer belongs to this object; if it stayed, abandon would unlink
    // whatever bears it later.
    m_temp.clear();
    m_target.clear();
    return ok;
}

void FileReplacer::abandon() {
    m_file.close();
    // A non-empty m_temp means that the temporary file is still ours to remove. After a commit or
    // before begin it is empty, which makes this harmless to call at any time, including from the
    // destructor.
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
    m_temp.clear();
    m_target.clear();
    m_inPlace = false;
}

bool FileReplacer::commitNew() {
    if (!m_file.isOpen())
        return fail(kErrorInvalidHandle);
    // An in-place target existed already when begin opened it, so its name cannot be free.
    if (m_inPlace) {
        abandon();
        return fail(kErrorFileExists);
    }
    int fd = m_file.m_fd;
    m_file.m_fd = -1;
    bool ok = fchmod(fd, static_cast<mode_t>(m_mode)) == 0 || failErrno();
    ok = closeFd(fd) && ok;
    // The temporary file lies beside the target, so this is a rename that never replaces.
    if (ok)
        ok = moveFile(m_temp.c_str(), m_target.c_str());
    if (!ok)
        ::unlink(m_temp.c_str());
    m_temp.clear();
    m_target.clear();
    return ok;
}

bool writeWholeFile(const char *utf8Path, const void *data, uint64_t count) {
    if (!utf8Path || !*utf8Path)
        return fail(kErrorPathNotFound);
    if (count > 0 && !data)
        return fail(kErrorInvalidParameter);
    FileReplacer out;
    // Stops at the first failure; the destructor of `out` then removes the temporary file.
    return out.begin(utf8Path) && out.write(data, count) && out.commit();
}

bool getFileStatus(const char *utf8Path, FileStatus &out, bool followSymlinks) {
    out = FileStatus{};
    if (!utf8Path || !*utf8Path)
        return fail(kErrorPathNotFound);
    std::string path = toSystemPath(utf8Path);
    return statusAt(AT_FDCWD, path.c_str(), followSymlinks ? 0 : AT_SYMLINK_NOFOLLOW, out);
}

bool isSameFile(const char *utf8PathA, const char *utf8PathB) {
    if (!utf8PathA || !*utf8PathA || !utf8PathB || !*utf8PathB)
        return false;
    // Bad paths and failed stats simply give false, without setting the last error here.
    struct stat a {};
    struct stat b {};
    return stat(toSystemPath(utf8PathA).c_str(), &a) == 0 &&
           stat(toSystemPath(utf8PathB).c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

uint32_t getFileAttributes(const char *utf8Path) {
    FileStatus st;
    // Symlinks are followed, so the reparse-point bit does not appear here; a dangling link gives
    // kInvalidFileAttributes.
    if (!getFileStatus(utf8Path, st, true))
        return kInvalidFileAttributes;
    return st.attributes;
}

bool setFileAttributes(const char *utf8Path, uint32_t attributes) {
    if (!utf8Path || !*utf8Path)
        return fail(kErrorPathNotFound);
    std::string path = toSystemPath(utf8Path);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return failErrno();
    // Clearing the bit on mode 0444 gives 0644, and setting it on 0644 gives 0444. A file that
    // somebody may already write, such as 0640, is left unchanged when the bit is clear.
    mode_t mode = st.st_mode & 07777;
    if (attributes & kFileAttributeReadonly)
        mode &= ~static_cast<mode_t>(0222);
    else if ((mode & 0222) == 0)
        mode |= 0200;
    // Skipping a needless chmod lets the call succeed for users who do not own the file.
    if (mode == (st.st_mode & 07777))
        return true;
    return chmod(path.c_str(), mode) == 0 || failErrno();
}

bool replaceFileWith(const char *fromUtf8, const char *toUtf8) {
    if (!fromUtf8 || !*fromUtf8 || !toUtf8 || !*toUtf8)
        return fail(kErrorPathNotFound);
    const std::string from = toSystemPath(fromUtf8);
    const std::string to = toSystemPath(toUtf8);
    struct stat src {};
    // lstat, not stat: a symlink as the source is refused and not moved in place of the file it
    // names.
    if (lstat(from.c_str(), &src) != 0)
        return failErrno();
    if (!S_ISREG(src.st_mode))
        return fail(kErrorAccessDenied);
    struct stat st {};
    // Holds when the target is missing or a symlink; a regular target passes on its own mode
    // instead.
    mode_t mode = 0666 & ~currentUmask();
    if (lstat(to.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode))
            mode = st.st_mode & 07777;
        else if (!S_ISLNK(st.st_mode))
            return fail(kErrorAccessDenied);
    } else if (errno != ENOENT) {
        return failErrno();
    }
    // Done before the rename, so the new file already has its final permissions when it appears
    // under the target name.
    if (::chmod(from.c_str(), mode) != 0)
        return failErrno();
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno != EXDEV)
        return failErrno();

    // Another file system: a copy beside the target is renamed over it.
    File in;
    // kOpenNoFollow guards against the source being exchanged for a symlink since the lstat above.
    if (!in.open(fromUtf8, kGenericRead, kOpenExisting, kOpenNoFollow))
        return false;
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        const std::string temp = tempNameBeside(to);
        const int fd =
            openRetry(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return failErrno();
        }
        // Each step runs only if the earlier ones succeeded, except the close, which must always
        // happen. The rename comes last, so until then the old target is complete and only the
        // temporary file needs removing.
        bool ok = copyData(in.m_fd, fd);
        ok = ok && (fchmod(fd, mode) == 0 || failErrno());
        ok = closeFd(fd) && ok;
        if (ok && ::rename(temp.c_str(), to.c_str()) != 0)
            ok = failErrno();
        if (!ok) {
            ::unlink(temp.c_str());
            return false;
        }
        ::unlink(from.c_str());
        return true;
    }
    return fail(kErrorFileExists);
}

bool moveFile(const char *fromUtf8, const char *toUtf8) {
    if (!fromUtf8 || !*fromUtf8 || !toUtf8 || !*toUtf8)
        return fail(kErrorPathNotFound);
    std::string from = toSystemPath(fromUtf8);
    std::string to = toSystemPath(toUtf8);
    // The kernel checks and renames in one step, so a target created by another process at the
    // last moment is not overwritten.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    int err = errno;
    struct stat st {};
    // These are the errors for a file system or kernel without RENAME_NOREPLACE. EINVAL also
    // arises when a directory is moved into itself; the plain rename below then reports it again.
    if (err == EINVAL || err == ENOSYS) {
        // The file system cannot refuse to replace: a hard link does (atomically) for files.
        if (lstat(from.c_str(), &st) != 0)
            return failErrno();
        if (!S_ISDIR(st.st_mode) && link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
        if (lstat(to.c_str(), &st) == 0)
            return fail(kErrorFileExists);
        if (::rename(from.c_str(), to.c_str()) == 0)
            return true;
        // The plain rename may have failed with EXDEV, which must still reach the copying below.
        err = errno;
    }
    if (err != EXDEV)
        return fail(win32FromErrno(err));
    // Another file system: a regular file is copied and the original removed.
    if (lstat(from.c_str(), &st) != 0)
        return failErrno();
    if (!S_ISREG(st.st_mode))
        return fail(kErrorNotSameDevice);
    // The final true makes copyFile create the target exclusively, which keeps the promise not to
    // replace across file systems too.
    if (!copyFile(fromUtf8, toUtf8, true))
        return false;
    if (::unlink(from.c_str()) != 0) {
        // If the original cannot be removed, the copy is taken back so that the file does not end
        // up in both places. The error is saved because the second unlink may change errno.
        int e = errno;
        ::unlink(to.c_str());
        return fail(win32FromErrno(e));
    }
    return true;
}

bool copyFile(const char *fromUtf8, const char *toUtf8, bool failIfExists) {
    if (!fromUtf8 || !*fromUtf8 || !toUtf8 || !*toUtf8)
        return fail(kErrorPathNotFound);
    File src;
    if (!src.open(fromUtf8, kGenericRead, kOpenExisting, kOpenNone))
        return false;
    struct stat st {};
    if (fstat(src.m_fd, &st) != 0)
        return failErrno();
    // Only the permission bits are copied; set-user-ID, set-group-ID and sticky are dropped.
    const mode_t mode = st.st_mode & 0777;
    // Taken before copying, since reading the source may update its access time.
    struct timespec times[2] = {st.st_atim, st.st_mtim};

    if (!failIfExists) {
        FileReplacer out;
        if (!out.begin(toUtf8, static_cast<int>(mode)))
            return false;
        if (!copyData(src.m_fd, out.file().m_fd))
            return false;
        // The times are set after the data, because each write would move the last write time
        // again. An early return here lets the destructor of `out` discard the temporary file.
        if (futimens(out.file().m_fd, times) != 0)
            return failErrno();
        return out.commit();
    }
    std::string to = toSystemPath(toUtf8);
    int fd = openRetry(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return failErrno();
    bool ok = copyData(src.m_fd, fd);
    if (ok && futimens(fd, times) != 0)
        ok = failErrno();
    ok = closeFd(fd) && ok;
    if (!ok) {
        // Keeps the code of the step that failed, whatever the cleanup does. Removing the target
        // is right here because O_EXCL proved that this call created it.
        uint32_t code = getLastError();
        ::unlink(to.c_str());
        setLastError(code);
    }
    return ok;
}

bool deleteFile(const char *utf8Path) {
    if (!utf8Path || !*utf8Path)
        return fail(kErrorPathNotFound);
    std::string path = toSystemPath(utf8Path);
    return ::unlink(path.c_str()) == 0 || failErrno();
}

bool createDirectory(const char *utf8Path, unsigned mode) {
    if (!utf8Path || !*utf8Path)
        return fail(kErrorPathNotFound);
    std::string path = toSystemPath(utf8Path);
    if (mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0)
        return true;
    // Windows has a separate code for an existing directory entry, 183, whereas an existing copy
    // target is reported as 80; hence EEXIST is handled apart.
    return errno == EEXIST ? fail(kErrorAlreadyExists) : failErrno();
}

bool removeDirectory(const char *utf8Path) {
    if (!utf8Path || !*utf8Path)
        return fail(kErrorPathNotFound);
    std::string path = toSystemPath(utf8Path);
    return rmdir(path.c_str()) == 0 || failErrno();
}

bool deleteDirectoryContents(const char *utf8Path) {
    if (!utf8Path || !*utf8Path)
        return fail(kErrorPathNotFound);
    std::string path = toSystemPath(utf8Path);
    int fd = openRetry(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0)
        return failErrno();
    // emptyDirectory takes over the descriptor and closes it on every path, so it must not be
    // closed here.
    return emptyDirectory(fd, 0);
}

std::string tempDirectory() {
    std::string dir = "/tmp";
    const char *env = getenv("TMPDIR");
    struct stat st {};
    // A relative value is ignored, since its meaning would change with the current directory.
    if (env && env[0] == '/' && stat(env, &st) == 0 && S_ISDIR(st.st_mode))
        dir = env;
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

std::string executablePath() {
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) {
            setLastErrorFromErrno(errno);
            return {};
        }
        // readlink neither terminates the text nor reports truncation, so a completely filled
        // buffer may be cut off and is tried again at twice the size. A path of 300 bytes fills
        // 256 first and then fits in 512.
        if (static_cast<size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::string currentDirectory() {
    // glibc allocates a block of the needed size.
    char *dir = getcwd(nullptr, 0);
    if (!dir) {
        setLastErrorFromErrno(errno);
        return {};
    }
    std::string out = dir;
    free(dir);
    return out;
}

std::string fullPathName(const char *utf8Path, const char *baseDir) {
    std::string path = toSystemPath(utf8Path);
    if (path.empty())
        return {};
    std::string joined;
    if (path[0] == '/') {
        joined = path;
    } else {
        std::string base = baseDir && *baseDir ? toSystemPath(baseDir) : currentDirectory();
        // A relative base is itself placed below the current directory, so that the result is
        // absolute.
        if (base.empty() || base[0] != '/') {
            std::string cwd = currentDirectory();
            base = base.empty() ? cwd : cwd + "/" + base;
        }
        // "../x//y/" with base "/a/b" becomes "/a/b/../x//y/"; the loop below takes b away again
        // and skips the empty part, leaving a, x, y and the result "/a/x/y/".
        joined = base + "/" + path;
    }
    const bool trailing = path.back() == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    // With <= a final slash yields one more, empty part, which is skipped. When no slash remains,
    // j is the size and i goes one past it, ending the loop.
    while (i <= joined.size()) {
        size_t j = joined.find('/', i);
        if (j == std::string::npos)
            j = joined.size();
        std::string part = joined.substr(i, j - i);
        if (part == "..") {
            // At the root ".." has nothing to remove and is dropped: "/../a" gives "/a".
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    std::string out;
    for (const auto &p : parts)
        out += "/" + p;
    // A path reduced to nothing is the root. Both conditions together still add a single slash, so
    // "/" stays "/".
    if (out.empty() || trailing)
        out += "/";
    return out;
}

FILE *openStdioFile(const char *utf8Path, const char *mode) {
    if (!utf8Path || !*utf8Path || !mode || !*mode) {
        setLastError(kErrorInvalidParameter);
        return nullptr;
    }
    std::string path = toSystemPath(utf8Path);
    std::string m = mode;
    // The 'e' flag of glibc opens with O_CLOEXEC. It is appended after the caller's letters, since
    // the mode has to begin with r, w or a.
    if (m.find('e') == std::string::npos)
        m += 'e';
    FILE *f = fopen(path.c_str(), m.c_str());
    if (!f)
        setLastErrorFromErrno(errno);
    return f;
}

void closeStdioFile(FILE *stream) {
    // fclose must not be given null, so a stream from a failed openStdioFile can be passed here
    // without a check.
    if (stream)
        fclose(stream);
}

} // namespace vantrel::platform

namespace vantrel::platform {

bool getFileStatusAt(int dirFd, const char *name, FileStatus &out, bool followSymlinks) {
    out = FileStatus{};
    // The name goes to the system as it stands, without toSystemPath, so a backslash is an
    // ordinary character, as in names read from a directory.
    if (!name || !*name)
        return fail(kErrorInvalidParameter);
    return statusAt(dirFd, name, followSymlinks ? 0 : AT_SYMLINK_NOFOLLOW, out);
}

} // namespace vantrel::platform
