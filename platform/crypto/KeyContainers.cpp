/*
 * Keeps each named key container as one file and reports every outcome as a code. An operation
 * builds its path from the set's directory, looked up under a mutex, and the percent-encoded name;
 * listing runs that encoding backwards. A container has to be created before a key can be written
 * to it, and its file stays empty until then. A key write fills a temporary file and renames it
 * over the old one, so opening the container finds either the old key or the new one.
 */
#include "platform/crypto/KeyContainers.h"

#include "platform/system/OsError.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::platform {

namespace {

// Guards both override strings; an empty string means that the set's default directory applies.
std::mutex g_rootsMutex;
std::string g_userOverride;
std::string g_machineOverride;

// Upper bound of a key file; a PKCS#8 RSA key of 16384 bits stays far below it.
constexpr size_t kMaxKeyFile = 1u << 20;

std::string defaultUserDir() {
    // Only an absolute XDG_DATA_HOME counts; a relative one falls through to HOME.
    const char *xdg = getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/')
        return std::string(xdg) + "/vantrel/keys";
    const char *home = getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/share/vantrel/keys";
}

uint32_t codeFor(int err) {
    if (err == EACCES || err == EPERM || err == EROFS)
        return kErrorAccessDenied;
    return setLastErrorFromErrno(err);
}

bool plainByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// Dots and slashes are escaped as well, so a name cannot leave the directory or give a file name
// with a leading dot: "../a b" becomes "%2E%2E%2Fa%20b". The loop variable is unsigned so that
// bytes from 0x80 up still index kHex with 0 to 15.
std::string encodeName(std::string_view name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (plainByte(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// False for a file name that encodeName cannot have made.
bool decodeName(const std::string &file, std::string &name) {
    name.clear();
    for (size_t i = 0; i < file.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(file[i]);
        if (plainByte(c)) {
            name.push_back(static_cast<char>(c));
            continue;
        }
        // An escape needs two characters after the percent sign, so a name ending in "%4" is
        // refused before the reads below pass its end.
        if (c != '%' || i + 2 >= file.size())
            return false;
        const int hi = hexValue(file[i + 1]);
        const int lo = hexValue(file[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        name.push_back(static_cast<char>(hi << 4 | lo));
        i += 2;
    }
    // Encoding the result again must give the same file name, which leaves each container one
    // spelling. "%41" and "%2e" both decode, but are refused because encodeName writes "A" and
    // "%2E".
    return !name.empty() && encodeName(name) == file;
}

uint32_t makeDirs(const std::string &dir) {
    // Starting at 1 skips the leading slash: "/a/b" makes "/a", then "/a/b". Directories that
    // exist already are accepted, so repeated calls succeed.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/')
            continue;
        const std::string partial = dir.substr(0, pos);
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return codeFor(errno);
    }
    return kErrorSuccess;
}

std::string containerPath(bool machine, std::string_view name) {
    return keyContainerDirectory(machine) + "/" + encodeName(name);
}

uint32_t readWhole(const std::string &path, std::vector<uint8_t> &out) {
    out.clear();
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? kNteBadKeyset : codeFor(errno);
    uint8_t buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first because close may overwrite errno.
            int err = errno;
            close(fd);
            return codeFor(err);
        }
        if (n == 0)
            break;
        // Tested before appending, so the buffer never grows past the limit; a file of exactly
        // kMaxKeyFile bytes is still accepted.
        if (out.size() + static_cast<size_t>(n) > kMaxKeyFile) {
            close(fd);
            out.clear();
            return kNteBadData;
        }
        out.insert(out.end(), buf, buf + n);
    }
    close(fd);
    return kErrorSuccess;
}

} // namespace

void setKeyContainerRoots(const char *userDir, const char *machineDir) {
    std::lock_guard<std::mutex> lock(g_rootsMutex);
    g_userOverride = userDir ? userDir : "";
    g_machineOverride = machineDir ? machineDir : "";
}

std::string keyContainerDirectory(bool machine) {
    std::lock_guard<std::mutex> lock(g_rootsMutex);
    if (machine)
        return g_machineOverride.empty() ? std::string("/var/lib/vantrel/keys") : g_machineOverride;
    return g_userOverride.empty() ? defaultUserDir() : g_userOverride;
}

uint32_t keyContainerOpen(bool machine, std::string_view name) {
    if (name.empty())
        return kNteBadKeyset;
    struct stat st;
    const std::string path = containerPath(machine, name);
    // lstat looks at the entry itself, so a symbolic link, like a directory, fails the
    // regular-file test below and counts as a missing container.
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? kNteBadKeyset : codeFor(errno);
    if (!S_ISREG(st.st_mode))
        return kNteBadKeyset;
    return kErrorSuccess;
}

uint32_t keyContainerCreate(bool machine, std::string_view name) {
    if (name.empty())
        return kNteBadKeyset;
    uint32_t rc = makeDirs(keyContainerDirectory(machine));
    if (rc != kErrorSuccess)
        return rc;
    const std::string path = containerPath(machine, name);
    // O_EXCL joins the existence test and the creation in one step: of two simultaneous creators,
    // one gets the file and the other kNteExists.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno == EEXIST ? kNteExists : codeFor(errno);
    close(fd);
    return kErrorSuccess;
}

uint32_t keyContainerDelete(bool machine, std::string_view name) {
    if (name.empty())
        return kNteBadKeyset;
    const std::string path = containerPath(machine, name);
    if (unlink(path.c_str()) != 0)
        return errno == ENOENT || errno == ENOTDIR ? kNteBadKeyset : codeFor(errno);
    return kErrorSuccess;
}

uint32_t keyContainerList(bool machine, std::vector<std::string> &names) {
    names.clear();
    DIR *d = opendir(keyContainerDirectory(machine).c_str());
    if (!d)
        return errno == ENOENT || errno == ENOTDIR ? kErrorSuccess : codeFor(errno);
    while (struct dirent *e = readdir(d)) {
        std::string name;
        // The dot test drops "." and ".." as well as the temporary files of keyContainerWriteKey.
        if (e->d_name[0] != '.' && decodeName(e->d_name, name))
            names.push_back(name);
    }
    closedir(d);
    // readdir promises no order, so sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return kErrorSuccess;
}

uint32_t keyContainerWriteKey(bool machine, std::string_view name,
                              const std::vector<uint8_t> &pkcs8) {
    uint32_t rc = keyContainerOpen(machine, name);
    if (rc != kErrorSuccess)
        return rc;
    const std::string dir = keyContainerDirectory(machine);
    // Being in the container's own directory lets rename replace the target atomically, and the
    // leading dot cannot clash with an encoded name. mkostemp overwrites the X's in place, so temp
    // then holds the real path.
    std::string temp = dir + "/.new.XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return codeFor(errno);
    size_t done = 0;
    bool ok = true;
    // write may take fewer bytes than offered; done marks where the next call resumes.
    while (ok && done < pkcs8.size()) {
        ssize_t n = write(fd, pkcs8.data() + done, pkcs8.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // The first failure's errno is kept, since the fsync, close and unlink that follow could
    // replace it.
    int err = ok ? 0 : errno;
    // The data is flushed before the rename, so that the container's name does not come to point
    // at contents still unwritten after a crash.
    if (ok && fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(temp.c_str(), containerPath(machine, name).c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        return codeFor(err ? err : EIO);
    }
    return kErrorSuccess;
}

uint32_t keyContainerReadKey(bool machine, std::string_view name, std::vector<uint8_t> &pkcs8) {
    pkcs8.clear();
    if (name.empty())
        return kNteBadKeyset;
    return readWhole(containerPath(machine, name), pkcs8);
}

} // namespace vantrel::platform
