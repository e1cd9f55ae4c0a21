/*
 * Reads and writes files through POSIX descriptors and translates each errno into the thread's
 * last error. File owns one descriptor and closes it on destruction; its writeAll shares writeLoop
 * with writeWholeFile. writeWholeFile settles the real target and its mode first, then fills a
 * temporary file and renames it, or writes in place where a rename does not fit.
 */
#include "File.h"
#include "OsError.h"
#include "SecureRandom.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::platform {

namespace {

// Upper bound of one read or write call. 2^30 fits a signed 32-bit count, so the result cannot
// overflow ssize_t. A 2.5 GiB request needs at least three calls.
constexpr size_t kMaxChunk = size_t(1) << 30;

// The process umask, read without changing it.
mode_t currentUmask() {
    // umask() can report the mask only by setting it, which would briefly affect files made by
    // other threads. If the file cannot be opened or has no Umask line, 022 is assumed.
    FILE *f = fopen("/proc/self/status", "re");
    mode_t mask = 022;
    if (!f)
        return mask;
    char line[128];
    while (fgets(line, sizeof line, f)) {
        unsigned value = 0;
        if (sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value);
            break;
        }
    }
    fclose(f);
    return mask;
}

// write may take fewer bytes than offered, so the pointer and count advance by what was accepted.
// A zero count makes no call and succeeds.
bool writeLoop(int fd, const void *data, uint64_t count) {
    const auto *p = static_cast<const unsigned char *>(data);
    while (count > 0) {
        size_t piece = count > kMaxChunk ? kMaxChunk : static_cast<size_t>(count);
        ssize_t n = ::write(fd, p, piece);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            setLastErrorFromErrno(errno);
            return false;
        }
        p += n;
        count -= static_cast<uint64_t>(n);
    }
    return true;
}

// O_TRUNC empties a regular file before the first byte is written, so a failure here can leave it
// partly written.
bool writeInPlace(const std::string &path, const void *data, uint64_t count) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    bool ok = writeLoop(fd, data, count);
    // close can report a delayed write error, so it counts as a failure, but it must not overwrite
    // the reason of an earlier one.
    if (::close(fd) != 0 && ok) {
        setLastErrorFromErrno(errno);
        ok = false;
    }
    return ok;
}

// The name stays in the target's directory because rename cannot cross file systems. Six bytes
// give twelve hex digits, as in "a.txt" becoming "a.txt.0a1b2c3d4e5f.tmp".
std::string tempNameBeside(const std::string &path) {
    unsigned char rnd[6];
    if (!secureRandomBytes(rnd, sizeof rnd))
        for (auto &b : rnd)
            b = static_cast<unsigned char>(rand());
    char suffix[32];
    snprintf(suffix, sizeof suffix, ".%02x%02x%02x%02x%02x%02x.tmp", rnd[0], rnd[1], rnd[2],
             rnd[3], rnd[4], rnd[5]);
    return path + suffix;
}

} // namespace

std::string toSystemPath(const char *utf8Path) {
    std::string s = utf8Path ? utf8Path : "";
    for (char &c : s)
        if (c == '\\')
            c = '/';
    return s;
}

File::~File() { close(); }

// Setting the source to -1 leaves one owner; otherwise both destructors would close the same
// descriptor.
File::File(File &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

File &File::operator=(File &&other) noexcept {
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

bool File::openForRead(const char *utf8Path) {
    close();
    if (!utf8Path || !*utf8Path) {
        setLastError(kErrorPathNotFound);
        return false;
    }
    std::string path = toSystemPath(utf8Path);
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    struct stat st {};
    // A read-only open succeeds on a directory, so the type has to be checked afterwards.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        setLastError(kErrorAccessDenied);
        return false;
    }
    m_fd = fd;
    return true;
}

void File::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool File::getSize(uint64_t &size) const {
    struct stat st {};
    if (m_fd < 0) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    if (fstat(m_fd, &st) != 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

int64_t File::read(void *buffer, uint64_t count) {
    if (m_fd < 0) {
        setLastError(kErrorInvalidHandle);
        return -1;
    }
    auto *p = static_cast<unsigned char *>(buffer);
    uint64_t total = 0;
    // Short reads are continued until the count is met or read returns 0 at the end of the file.
    // An error returns -1 even when earlier rounds already put bytes into the buffer.
    while (total < count) {
        uint64_t left = count - total;
        size_t piece = left > kMaxChunk ? kMaxChunk : static_cast<size_t>(left);
        ssize_t n = ::read(m_fd, p + total, piece);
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

bool File::writeAll(const void *data, uint64_t count) {
    if (m_fd < 0) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    return writeLoop(m_fd, data, count);
}

bool writeWholeFile(const char *utf8Path, const void *data, uint64_t count) {
    if (!utf8Path || !*utf8Path) {
        setLastError(kErrorPathNotFound);
        return false;
    }
    if (count > 0 && !data) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    std::string path = toSystemPath(utf8Path);

    // Replace what a symlink points to, as writing through it would.
    struct stat st {};
    // lstat looks at the link itself; a plain stat would hide it, and the rename would then
    // replace the link instead of its target.
    bool exists = lstat(path.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        char *real = realpath(path.c_str(), nullptr);
        if (real) {
            path = real;
            free(real);
            exists = stat(path.c_str(), &st) == 0;
        } else {
            exists = false;
        }
    }
    if (exists && S_ISDIR(st.st_mode)) {
        setLastError(kErrorAccessDenied);
        return false;
    }
    // Devices, pipes and the like are written where they are.
    if (exists && !S_ISREG(st.st_mode))
        return writeInPlace(path, data, count);

    // An existing file keeps its permission bits. A new one gets 0666 less the umask, e.g. 0644
    // for 022; this is computed by hand because fchmod does not apply the umask.
    mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~currentUmask());
    std::string temp = tempNameBeside(path);
    // O_EXCL fails rather than reuse a file of that name, and mode 0600 keeps the contents from
    // other users until the final mode is set.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        int err = errno;
        // A directory we may not create files in can still hold a file we may write.
        if ((err == EACCES || err == EPERM || err == EROFS) && exists)
            return writeInPlace(path, data, count);
        setLastErrorFromErrno(err);
        return false;
    }
    bool ok = writeLoop(fd, data, count);
    if (ok && fchmod(fd, mode) != 0) {
        setLastErrorFromErrno(errno);
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        setLastErrorFromErrno(errno);
        ok = false;
    }
    // Runs only after the data, mode and close have succeeded, so the target's name moves from the
    // old contents to the complete new ones in one step.
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        setLastErrorFromErrno(errno);
        ok = false;
    }
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

std::string currentDirectory() {
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) {
        setLastErrorFromErrno(errno);
        return {};
    }
    return buf;
}

} // namespace vantrel::platform
