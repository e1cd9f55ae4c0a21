/*
 * Keeps a Win32-style registry in the file system: a key is a directory, its subkeys are the
 * directories in it, and its values share one file with a binary record for each. A handle holds a
 * root, a path below it and the access asked for, and the directory is worked out anew when a call
 * needs it. Changes to values lock the key, load the whole file, alter the list and put a new file
 * in place by rename, so reads need no lock. Two of the four predefined roots have no directory;
 * they read as empty and refuse writes.
 */
#include "platform/system/Registry.h"

#include "platform/system/OsError.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vantrel::platform {

namespace {

// ClassesRoot and Users have no directory behind them; writableRoot keeps them away from the file
// code.
enum class Root { None, ClassesRoot, CurrentUser, LocalMachine, Users };

// Both names begin with a dot, which validComponent forbids for keys, so a subkey cannot collide
// with them.
constexpr char kValuesFile[] = ".values";
constexpr char kLockFile[] = ".lock";
constexpr char kMagic[8] = {'V', 'T', 'R', 'E', 'G', '1', '\n', '\0'};
// Upper bound of one value's data, so a damaged file cannot ask for huge allocations.
constexpr uint32_t kMaxValueSize = 64u * 1024u * 1024u;

} // namespace

// What an HKEY points to. Nothing on disk stays open, so a handle can outlive the deletion of its
// key; later value calls then find no directory and fail.
struct RegistryKey {
    Root root = Root::None;
    // Path below the root directory ("" for the root itself).
    std::string relative;
    uint32_t access = 0;
};

namespace {

RegistryKey g_classesRoot{Root::ClassesRoot, "", KEY_READ};
RegistryKey g_currentUser{Root::CurrentUser, "", KEY_ALL_ACCESS};
RegistryKey g_localMachine{Root::LocalMachine, "", KEY_ALL_ACCESS};
RegistryKey g_users{Root::Users, "", KEY_READ};

std::mutex g_rootsMutex;
std::string g_hkcuOverride;
std::string g_hklmOverride;

// A relative XDG_CONFIG_HOME is ignored, because the registry would then depend on the working
// directory. With "/c" the result is "/c/vantrel/registry".
std::string defaultHkcu() {
    const char *xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/')
        return std::string(xdg) + "/vantrel/registry";
    const char *home = getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.config/vantrel/registry";
}

// Returns an empty string for a root without a directory, so callers that build paths test
// writableRoot first; otherwise keyDir would yield a path at the top of the file system.
std::string rootDir(Root root) {
    std::lock_guard<std::mutex> lock(g_rootsMutex);
    switch (root) {
    case Root::CurrentUser:
        return g_hkcuOverride.empty() ? defaultHkcu() : g_hkcuOverride;
    case Root::LocalMachine:
        return g_hklmOverride.empty() ? std::string("/var/lib/vantrel/registry") : g_hklmOverride;
    default:
        return std::string();
    }
}

bool writableRoot(Root root) {
    return root == Root::CurrentUser || root == Root::LocalMachine;
}

std::string keyDir(const RegistryKey *key) {
    std::string dir = rootDir(key->root);
    if (!key->relative.empty())
        dir += "/" + key->relative;
    return dir;
}

// A name is one path level: a slash would reach deeper, and a leading dot would reach ".", ".." or
// the bookkeeping files. A NUL would cut the name short in the system calls.
bool validComponent(std::string_view name) {
    if (name.empty() || name[0] == '.')
        return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The equal length bounds strncasecmp, and the empty test keeps the null data pointer of an empty
// view out of it.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.empty() || strncasecmp(a.data(), b.data(), a.size()) == 0);
}

// Finds the existing entry of `dir` whose name equals `name` ignoring case.
uint32_t findChild(const std::string &dir, std::string_view name, std::string &found) {
    DIR *d = opendir(dir.c_str());
    if (!d)
        return errno == ENOENT || errno == ENOTDIR ? kErrorFileNotFound
                                                   : setLastErrorFromErrno(errno);
    uint32_t rc = kErrorFileNotFound;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        if (sameName(e->d_name, name)) {
            std::string path = dir + "/" + e->d_name;
            struct stat st;
            if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                // Hands back the spelling on disk, not the one asked for: a search for "foo" may
                // return "Foo", and paths must be built from that.
                found = e->d_name;
                rc = kErrorSuccess;
                break;
            }
        }
    }
    closedir(d);
    return rc;
}

// Whether this process may change the key's directory.
bool mayWrite(const std::string &dir) {
    // Creating or renaming entries in a directory takes both write and search permission. Some
    // callers read errno right after a false result, so nothing that changes it may come between.
    return eaccess(dir.c_str(), W_OK | X_OK) == 0;
}

bool wantsWrite(uint32_t access) {
    return (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0;
}

// Creates the missing levels from the top: "/a/b" yields "", "/a" and "/a/b", and the empty one is
// skipped. EEXIST is accepted because a level may be there already or be created by another
// process at the same time.
uint32_t makeDirs(const std::string &dir) {
    std::string partial;
    size_t pos = 0;
    while (pos <= dir.size()) {
        size_t next = dir.find('/', pos);
        if (next == std::string::npos)
            next = dir.size();
        partial = dir.substr(0, next);
        pos = next + 1;
        if (partial.empty())
            continue;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return errno == EACCES || errno == EPERM || errno == EROFS
                       ? kErrorAccessDenied
                       : setLastErrorFromErrno(errno);
    }
    return kErrorSuccess;
}

// One record of the values file, stored as name length, name, type, data length, data. A value
// "ab" with 3 data bytes takes 4 + 2 + 4 + 4 + 3 = 17 bytes after the file's prefix.
struct Value {
    std::string name;
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
};

// Writes the low byte first whatever the machine's order: 0x01020304 becomes 04 03 02 01.
void putU32(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool getU32(const std::string &in, size_t &pos, uint32_t &v) {
    // Needs pos <= in.size(), or the subtraction would wrap.
    if (in.size() - pos < 4)
        return false;
    v = 0;
    // The cast to uint8_t comes first so that a byte of 0x80 or more is not sign-extended into the
    // upper bits.
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(in[pos + i])) << (8 * i);
    pos += 4;
    return true;
}

uint32_t readAll(int fd, std::string &out) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return setLastErrorFromErrno(errno);
        }
        if (n == 0)
            return kErrorSuccess;
        out.append(buf, static_cast<size_t>(n));
    }
}

// Loads the values of a key; a missing file means no values.
uint32_t loadValues(const std::string &dir, std::vector<Value> &values) {
    values.clear();
    std::string path = dir + "/" + kValuesFile;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOENT can mean a key without values or a key that is gone; the directory tells which.
        if (errno == ENOENT) {
            struct stat st;
            return stat(dir.c_str(), &st) == 0 ? kErrorSuccess : kErrorBadRegistryKey;
        }
        return errno == EACCES ? kErrorAccessDenied : setLastErrorFromErrno(errno);
    }
    std::string bytes;
    uint32_t rc = readAll(fd, bytes);
    close(fd);
    if (rc != kErrorSuccess)
        return rc;
    if (bytes.size() < sizeof kMagic || memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return kErrorInvalidData;
    size_t pos = sizeof kMagic;
    while (pos < bytes.size()) {
        Value v;
        // Lengths are compared with the bytes left rather than added to pos, so a huge length
        // cannot overflow the check. A record that ends early makes the whole load fail, and
        // values may then still hold the earlier records.
        uint32_t nameLen, dataLen;
        if (!getU32(bytes, pos, nameLen) || bytes.size() - pos < nameLen)
            return kErrorInvalidData;
        v.name.assign(bytes, pos, nameLen);
        pos += nameLen;
        if (!getU32(bytes, pos, v.type) || !getU32(bytes, pos, dataLen) ||
            dataLen > kMaxValueSize || bytes.size() - pos < dataLen)
            return kErrorInvalidData;
        v.data.assign(bytes.begin() + static_cast<long>(pos),
                      bytes.begin() + static_cast<long>(pos + dataLen));
        pos += dataLen;
        values.push_back(std::move(v));
    }
    return kErrorSuccess;
}

bool writeAll(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaces the values file by a fully written temporary file.
uint32_t storeValues(const std::string &dir, const std::vector<Value> &values) {
    std::string bytes(kMagic, sizeof kMagic);
    for (const Value &v : values) {
        putU32(bytes, static_cast<uint32_t>(v.name.size()));
        bytes += v.name;
        putU32(bytes, v.type);
        putU32(bytes, static_cast<uint32_t>(v.data.size()));
        bytes.append(reinterpret_cast<const char *>(v.data.data()), v.data.size());
    }
    // The temporary file lies in the key's own directory so that rename stays on one file system.
    // Its leading dot hides it from the subkey scans, and regDeleteKey clears a leftover one.
    std::string tmpl = dir + "/.values.XXXXXX";
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES || errno == EPERM || errno == EROFS ? kErrorAccessDenied
                                                                   : setLastErrorFromErrno(errno);
    // The data is flushed before the rename, so the new file does not take the old one's place
    // with contents still unwritten. errno is saved on the next line because close may change it.
    bool ok = writeAll(fd, bytes) && fsync(fd) == 0;
    int err = errno;
    ok = close(fd) == 0 && ok;
    std::string target = dir + "/" + kValuesFile;
    if (!ok || rename(tmpl.c_str(), target.c_str()) != 0) {
        if (ok)
            err = errno;
        unlink(tmpl.c_str());
        // The fallback to EIO matters: an err of 0 would map to kErrorSuccess and hide the
        // failure.
        return setLastErrorFromErrno(err ? err : EIO);
    }
    return kErrorSuccess;
}

// Holds the key's exclusive lock for one read-modify-write.
class KeyLock {
public:
    // A separate lock file is needed because storeValues replaces the values file, and a lock on
    // the old file would not hold back someone who opens the new one. flock belongs to the open
    // file, so threads of one process exclude each other too. Callers must check error() before
    // going on.
    explicit KeyLock(const std::string &dir) {
        std::string path = dir + "/" + kLockFile;
        m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            // O_CREAT makes the file but not its directory, so ENOENT means the key is gone.
            m_error = errno == EACCES || errno == EPERM || errno == EROFS
                          ? kErrorAccessDenied
                          : (errno == ENOENT ? kErrorBadRegistryKey : setLastErrorFromErrno(errno));
            return;
        }
        while (flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                m_error = setLastErrorFromErrno(errno);
                break;
            }
        }
    }
    ~KeyLock() {
        if (m_fd >= 0)
            close(m_fd);
    }
    KeyLock(const KeyLock &) = delete;
    KeyLock &operator=(const KeyLock &) = delete;
    uint32_t error() const { return m_error; }

private:
    int m_fd = -1;
    uint32_t m_error = kErrorSuccess;
};

// Common path of open and create. The name is looked up first, so create on an existing key just
// opens it and needs no KEY_CREATE_SUB_KEY on the parent. The caller owns the new handle and frees
// it with regCloseKey.
uint32_t openOrCreate(HKEY parent, std::string_view name, uint32_t access, bool create, HKEY *out,
                      bool *created) {
    if (out)
        *out = nullptr;
    if (created)
        *created = false;
    if (!parent || !out)
        return kErrorInvalidHandle;
    if (!validComponent(name))
        return kErrorInvalidName;
    if (!writableRoot(parent->root))
        return create ? kErrorAccessDenied : kErrorFileNotFound;
    std::string dir = keyDir(parent);
    std::string found;
    uint32_t rc = findChild(dir, name, found);
    if (rc == kErrorFileNotFound && create) {
        if ((parent->access & KEY_CREATE_SUB_KEY) == 0)
            return kErrorAccessDenied;
        // Only a root directory is made on demand; a deleted parent key must not come back through
        // a stale handle.
        if (parent->relative.empty()) {
            rc = makeDirs(dir);
            if (rc != kErrorSuccess)
                return rc;
        }
        if (!mayWrite(dir))
            return kErrorAccessDenied;
        KeyLock lock(dir);
        if (lock.error() != kErrorSuccess)
            return lock.error();
        // Another process may have created it, in any case, since the first look.
        rc = findChild(dir, name, found);
        if (rc == kErrorFileNotFound) {
            found.assign(name);
            std::string path = dir + "/" + found;
            if (mkdir(path.c_str(), 0700) != 0)
                return errno == EACCES || errno == EPERM || errno == EROFS
                           ? kErrorAccessDenied
                           : setLastErrorFromErrno(errno);
            if (created)
                *created = true;
            rc = kErrorSuccess;
        }
    }
    if (rc != kErrorSuccess)
        return rc;
    std::string relative = parent->relative.empty() ? found : parent->relative + "/" + found;
    if (wantsWrite(access) && !mayWrite(dir + "/" + found))
        return kErrorAccessDenied;
    *out = new RegistryKey{parent->root, relative, access};
    return kErrorSuccess;
}

// Finds a value by name, ignoring case.
Value *findValue(std::vector<Value> &values, std::string_view name) {
    for (Value &v : values)
        if (sameName(v.name, name))
            return &v;
    return nullptr;
}

} // namespace

const HKEY HKEY_CLASSES_ROOT = &g_classesRoot;
const HKEY HKEY_CURRENT_USER = &g_currentUser;
const HKEY HKEY_LOCAL_MACHINE = &g_localMachine;
const HKEY HKEY_USERS = &g_users;

// A null or empty directory restores the default. Handles already open follow the change, because
// keyDir asks for the root directory each time.
void setRegistryRoots(const char *hkcuDir, const char *hklmDir) {
    std::lock_guard<std::mutex> lock(g_rootsMutex);
    g_hkcuOverride = hkcuDir ? hkcuDir : "";
    g_hklmOverride = hklmDir ? hklmDir : "";
}

std::string registryRootDirectory(HKEY root) {
    return root && isPredefinedKey(root) ? rootDir(root->root) : std::string();
}

bool isPredefinedKey(HKEY key) {
    return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE ||
           key == HKEY_USERS;
}

uint32_t regOpenKey(HKEY parent, std::string_view name, uint32_t access, HKEY *out) {
    return openOrCreate(parent, name, access, false, out, nullptr);
}

uint32_t regCreateKey(HKEY parent, std::string_view name, uint32_t access, HKEY *out,
                      bool *created) {
    return openOrCreate(parent, name, access, true, out, created);
}

// Deletes a key that has no subkeys. Locks are taken parent first, then key; deletes at
// neighbouring levels keep the same order and so cannot block each other for good.
uint32_t regDeleteKey(HKEY parent, std::string_view name) {
    if (!parent)
        return kErrorInvalidHandle;
    if (!validComponent(name))
        return kErrorInvalidName;
    if (!writableRoot(parent->root))
        return kErrorAccessDenied;
    const std::string dir = keyDir(parent);
    std::string found;
    uint32_t rc = findChild(dir, name, found);
    if (rc != kErrorSuccess)
        return rc;
    if (!mayWrite(dir))
        return kErrorAccessDenied;
    // The parent's lock keeps a concurrent create of the same name out; the key's own lock
    // keeps its values and subkeys from changing while it is emptied.
    KeyLock parentLock(dir);
    if (parentLock.error() != kErrorSuccess)
        return parentLock.error();
    const std::string path = dir + "/" + found;
    KeyLock keyLock(path);
    // The key can vanish between the lookup and the lock; that counts as not found.
    if (keyLock.error() != kErrorSuccess)
        return keyLock.error() == kErrorBadRegistryKey ? kErrorFileNotFound : keyLock.error();
    DIR *d = opendir(path.c_str());
    if (!d)
        return errno == ENOENT ? kErrorFileNotFound : setLastErrorFromErrno(errno);
    // Names are gathered first so that a key with subkeys is refused before its files are
    // unlinked.
    std::vector<std::string> files;
    bool hasSubkeys = false;
    while (struct dirent *e = readdir(d)) {
        const std::string entry = e->d_name;
        if (entry == "." || entry == "..")
            continue;
        if (entry[0] == '.' && entry != kLockFile) {
            files.push_back(entry);
            continue;
        }
        if (entry != kLockFile)
            hasSubkeys = true;
    }
    closedir(d);
    if (hasSubkeys)
        return kErrorAccessDenied;
    for (const std::string &f : files)
        if (unlink((path + "/" + f).c_str()) != 0 && errno != ENOENT)
            return setLastErrorFromErrno(errno);
    // The lock file goes last, so that others who want the key meet this lock while the other
    // files are removed.
    unlink((path + "/" + kLockFile).c_str());
    if (rmdir(path.c_str()) != 0)
        return errno == ENOTEMPTY || errno == EEXIST ? kErrorAccessDenied
                                                     : setLastErrorFromErrno(errno);
    return kErrorSuccess;
}

// A copy is independent of the original and must be closed separately; a predefined key is handed
// back as itself, since closing it does nothing.
uint32_t regDuplicateKey(HKEY key, HKEY *out) {
    if (!out)
        return kErrorInvalidParameter;
    *out = nullptr;
    if (!key)
        return kErrorInvalidHandle;
    *out = isPredefinedKey(key) ? key : new RegistryKey(*key);
    return kErrorSuccess;
}

uint32_t regCloseKey(HKEY key) {
    if (!key)
        return kErrorInvalidHandle;
    if (!isPredefinedKey(key))
        delete key;
    return kErrorSuccess;
}

// Reads without a lock: rename swaps the file in one step, so the load sees the old or the new
// contents, not a mixture. On failure data is left empty and type untouched.
uint32_t regGetValue(HKEY key, std::string_view name, uint32_t *type, std::vector<uint8_t> &data) {
    data.clear();
    if (!key)
        return kErrorInvalidHandle;
    if (name.find('\0') != std::string_view::npos)
        return kErrorInvalidName;
    if ((key->access & KEY_QUERY_VALUE) == 0)
        return kErrorAccessDenied;
    if (!writableRoot(key->root))
        return kErrorFileNotFound;
    std::vector<Value> values;
    uint32_t rc = loadValues(keyDir(key), values);
    // A root directory may not exist before the first write, so its absence means no values rather
    // than a broken handle.
    if (rc == kErrorBadRegistryKey && key->relative.empty())
        rc = kErrorFileNotFound;
    if (rc != kErrorSuccess)
        return rc;
    Value *v = findValue(values, name);
    if (!v)
        return kErrorFileNotFound;
    if (type)
        *type = v->type;
    data = std::move(v->data);
    return kErrorSuccess;
}

// With data null it reports the size alone. For a 10-byte value and a *size of 4 it sets *size to
// 10, copies nothing and returns kErrorMoreData.
uint32_t regQueryValue(HKEY key, std::string_view name, uint32_t *type, uint8_t *data,
                       uint32_t *size) {
    if (!size && data)
        return kErrorInvalidParameter;
    std::vector<uint8_t> bytes;
    uint32_t rc = regGetValue(key, name, type, bytes);
    if (rc != kErrorSuccess)
        return rc;
    uint32_t have = size ? *size : 0;
    uint32_t need = static_cast<uint32_t>(bytes.size());
    if (size)
        *size = need;
    if (!data)
        return kErrorSuccess;
    if (have < need)
        return kErrorMoreData;
    if (need)
        memcpy(data, bytes.data(), need);
    return kErrorSuccess;
}

// Replaces a value or appends a new one. An existing value keeps its position and the stored
// spelling of its name.
uint32_t regSetValue(HKEY key, std::string_view name, uint32_t type, const void *data,
                     uint32_t size) {
    if (!key)
        return kErrorInvalidHandle;
    // The size limit matches the one in loadValues; a larger value would make the whole file
    // unreadable later.
    if (name.find('\0') != std::string_view::npos || (size && !data) || size > kMaxValueSize)
        return kErrorInvalidParameter;
    if ((key->access & KEY_SET_VALUE) == 0 || !writableRoot(key->root))
        return kErrorAccessDenied;
    std::string dir = keyDir(key);
    if (key->relative.empty()) {
        uint32_t rc = makeDirs(dir);
        if (rc != kErrorSuccess)
            return rc;
    }
    if (!mayWrite(dir))
        return errno == ENOENT ? kErrorBadRegistryKey : kErrorAccessDenied;
    // The lock covers load and store together; without it, two writers could start from the same
    // list and one change would be lost.
    KeyLock lock(dir);
    if (lock.error() != kErrorSuccess)
        return lock.error();
    std::vector<Value> values;
    uint32_t rc = loadValues(dir, values);
    // A damaged file stops the call here instead of being replaced by a list with one value.
    if (rc != kErrorSuccess)
        return rc;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    Value *v = findValue(values, name);
    if (!v) {
        values.push_back(Value{std::string(name), type, {}});
        v = &values.back();
    }
    v->type = type;
    v->data.assign(bytes, bytes + size);
    return storeValues(dir, values);
}

uint32_t regDeleteValue(HKEY key, std::string_view name) {
    if (!key)
        return kErrorInvalidHandle;
    if ((key->access & KEY_SET_VALUE) == 0 || !writableRoot(key->root))
        return kErrorAccessDenied;
    std::string dir = keyDir(key);
    if (!mayWrite(dir))
        return errno == ENOENT ? kErrorFileNotFound : kErrorAccessDenied;
    KeyLock lock(dir);
    if (lock.error() != kErrorSuccess)
        return lock.error();
    std::vector<Value> values;
    uint32_t rc = loadValues(dir, values);
    if (rc != kErrorSuccess)
        return rc;
    for (size_t i = 0; i < values.size(); ++i) {
        if (sameName(values[i].name, name)) {
            // Later values move down by one, so an enumeration that deletes as it goes has to ask
            // for the same index again.
            values.erase(values.begin() + static_cast<long>(i));
            return storeValues(dir, values);
        }
    }
    return kErrorFileNotFound;
}

// Callers count index up from 0 until kErrorNoMoreItems; the order is that of the file. The file
// is loaded afresh on each call, so a change in between can make a value be skipped or seen twice.
uint32_t regEnumValue(HKEY key, uint32_t index, std::string &name, uint32_t *type,
                      std::vector<uint8_t> &data) {
    name.clear();
    data.clear();
    if (!key)
        return kErrorInvalidHandle;
    if ((key->access & KEY_QUERY_VALUE) == 0)
        return kErrorAccessDenied;
    if (!writableRoot(key->root))
        return kErrorNoMoreItems;
    std::vector<Value> values;
    uint32_t rc = loadValues(keyDir(key), values);
    if (rc == kErrorBadRegistryKey && key->relative.empty())
        return kErrorNoMoreItems;
    if (rc != kErrorSuccess)
        return rc;
    if (index >= values.size())
        return kErrorNoMoreItems;
    name = std::move(values[index].name);
    if (type)
        *type = values[index].type;
    data = std::move(values[index].data);
    return kErrorSuccess;
}

uint32_t regListSubkeys(HKEY key, std::vector<std::string> &names) {
    names.clear();
    if (!key)
        return kErrorInvalidHandle;
    if ((key->access & KEY_ENUMERATE_SUB_KEYS) == 0)
        return kErrorAccessDenied;
    if (!writableRoot(key->root))
        return kErrorSuccess;
    const std::string dir = keyDir(key);
    DIR *d = opendir(dir.c_str());
    // A root directory that does not exist yet counts as an empty list.
    if (!d)
        return errno == ENOENT && key->relative.empty() ? kErrorSuccess
                                                        : setLastErrorFromErrno(errno);
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            names.emplace_back(e->d_name);
    }
    closedir(d);
    // readdir promises no order, so the names are sorted the way they are compared, ignoring case.
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    return kErrorSuccess;
}

// Walks from the root directory down to the key and its values file and returns false at the first
// symbolic link or entry that group or others may write. For "A/B" it checks the root, "A", "A/B"
// and then the values file. Mode 0700 passes, 0770 does not.
bool regKeyIsProtected(HKEY key) {
    if (!key || !writableRoot(key->root))
        return false;
    auto protectedEntry = [](const std::string &path, bool mustExist) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            return !mustExist && errno == ENOENT;
        return !S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    };
    std::string dir = rootDir(key->root);
    if (!protectedEntry(dir, true))
        return false;
    size_t pos = 0;
    const std::string &relative = key->relative;
    while (pos < relative.size()) {
        size_t next = relative.find('/', pos);
        if (next == std::string::npos)
            next = relative.size();
        dir += '/';
        dir.append(relative, pos, next - pos);
        if (!protectedEntry(dir, true))
            return false;
        pos = next + 1;
    }
    // A key without values may have no file, so its absence is accepted here but not for the
    // directories.
    return protectedEntry(dir + "/" + kValuesFile, false);
}

} // namespace vantrel::platform
