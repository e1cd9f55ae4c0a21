// The platform calls that the library sources built into the stub make, on Win32. Files are
// CRT descriptors opened with wide names; the calls the stub's code paths never reach (the
// library sources refer to them elsewhere) fail.
#include "platform/crypto/SecureRandom.h"
#include "platform/files/File.h"
#include "platform/files/FileTime.h"
#include "platform/system/OsError.h"
#include "platform/time/SysTime.h"
#include "platform/time/TimeZone.h"
#include "tools/sfx-stub/src/WideText.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>

// Maps the library's platform interface onto Win32 and the C runtime. Paths arrive as UTF-8 and
// are widened at the call that uses them; results go back as UTF-8. File owns one descriptor, with
// -1 for none, and moving or closing it keeps a single owner. Operations the stub has no use for
// return false without touching anything.
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

namespace vantrel::platform {

namespace {

// A null path becomes an empty one, so the system call gets a valid string and reports the failure
// itself.
std::wstring wide(const char *utf8) {
    return sfxstub::utf8ToWide(std::string(utf8 != nullptr ? utf8 : ""));
}

FileTime fromWin32(const FILETIME &t) {
    FileTime out;
    out.dwLowDateTime = t.dwLowDateTime;
    out.dwHighDateTime = t.dwHighDateTime;
    return out;
}

FILETIME toWin32(const FileTime &t) {
    FILETIME out;
    out.dwLowDateTime = t.dwLowDateTime;
    out.dwHighDateTime = t.dwHighDateTime;
    return out;
}

// The 11,644,473,600 seconds from 1601, where FILETIME starts, to 1970, in units of 100
// nanoseconds.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

} // namespace

// Leaves the path in UTF-8; the functions here widen it themselves.
std::string toSystemPath(const char *utf8Path) {
    return utf8Path != nullptr ? utf8Path : "";
}

File::File(File &&other) noexcept : m_fd(other.m_fd) {
    // The source gives up the descriptor, or both destructors would close it.
    other.m_fd = -1;
}

File &File::operator=(File &&other) noexcept {
    // Without this test, assigning a file to itself would close its descriptor and lose it.
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

File::~File() {
    close();
}

bool File::openForRead(const char *utf8Path) {
    return open(utf8Path, kGenericRead, kOpenExisting, kOpenNone);
}

bool File::open(const char *utf8Path, uint32_t access, uint32_t disposition, uint32_t) {
    // An object can be opened again: the earlier descriptor is released first, even if the new
    // open then fails.
    close();
    // Binary mode stops the C runtime from translating line ends, and the other flag keeps child
    // processes from inheriting the descriptor. The last parameter is ignored.
    int flags = _O_BINARY | _O_NOINHERIT;
    if ((access & kGenericRead) != 0 && (access & kGenericWrite) != 0)
        flags |= _O_RDWR;
    else if ((access & kGenericWrite) != 0)
        flags |= _O_WRONLY;
    else
        flags |= _O_RDONLY;
    switch (disposition) {
    case kCreateNew:
        // _O_EXCL makes the open fail when the file already exists.
        flags |= _O_CREAT | _O_EXCL;
        break;
    case kCreateAlways:
        flags |= _O_CREAT | _O_TRUNC;
        break;
    case kOpenAlways:
        flags |= _O_CREAT;
        break;
    case kTruncateExisting:
        flags |= _O_TRUNC;
        break;
    // Adds no flag, so a missing file is an error and an existing one keeps its content.
    default:
        break;
    }
    m_fd = _wopen(wide(utf8Path).c_str(), flags, _S_IREAD | _S_IWRITE);
    return m_fd >= 0;
}

void File::close() {
    if (m_fd >= 0)
        _close(m_fd);
    // Resetting the descriptor makes a second close harmless, as when the destructor follows an
    // explicit one.
    m_fd = -1;
}

bool File::getSize(uint64_t &size) const {
    const int64_t n = _filelengthi64(m_fd);
    if (n < 0)
        return false;
    size = static_cast<uint64_t>(n);
    return true;
}

bool File::getStatus(FileStatus &) const {
    return false;
}

bool File::seek(int64_t distance, SeekFrom from, int64_t *newPosition) {
    // The cast passes the enum's value straight through, so SeekFrom must keep the numbers of
    // SEEK_SET, SEEK_CUR and SEEK_END.
    const int64_t at = _lseeki64(m_fd, distance, static_cast<int>(from));
    if (at < 0)
        return false;
    if (newPosition != nullptr)
        *newPosition = at;
    return true;
}

// Cuts or extends the file at the current position, so callers seek to the wanted size first.
bool File::setEndOfFile() {
    const int64_t at = _lseeki64(m_fd, 0, SEEK_CUR);
    return at >= 0 && _chsize_s(m_fd, at) == 0;
}

// Reports success without reserving space, so a full disk shows only when writing.
bool File::preallocate(uint64_t) {
    return true;
}

int64_t File::read(void *buffer, uint64_t count) {
    auto *p = static_cast<unsigned char *>(buffer);
    uint64_t done = 0;
    // _read takes a 32-bit count and returns an int, so large requests go in pieces of at most 1
    // GiB: 2.5 GiB takes pieces of 1, 1 and 0.5. A short result means the end of the file; an
    // error gives -1 even after some pieces were read.
    while (done < count) {
        const unsigned piece =
            count - done > 0x40000000u ? 0x40000000u : static_cast<unsigned>(count - done);
        const int n = _read(m_fd, p + done, piece);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(done);
}

int64_t File::readAt(uint64_t offset, void *buffer, uint64_t count) {
    // Moves the file position and leaves it after the bytes read, so a later read() continues from
    // there.
    if (_lseeki64(m_fd, static_cast<int64_t>(offset), SEEK_SET) < 0)
        return -1;
    return read(buffer, count);
}

bool File::writeAll(const void *data, uint64_t count) {
    const auto *p = static_cast<const unsigned char *>(data);
    while (count > 0) {
        const unsigned piece = count > 0x40000000u ? 0x40000000u : static_cast<unsigned>(count);
        const int n = _write(m_fd, p, piece);
        // Zero counts as failure too, since otherwise the loop would never end. A short write just
        // continues with the rest.
        if (n <= 0)
            return false;
        p += n;
        count -= static_cast<uint64_t>(n);
    }
    return true;
}

bool File::getTimes(FileTime *creation, FileTime *lastAccess, FileTime *lastWrite) const {
    FILETIME c;
    FILETIME a;
    FILETIME w;
    // The handle still belongs to the descriptor and must not be closed here.
    if (!GetFileTime(reinterpret_cast<HANDLE>(_get_osfhandle(m_fd)), &c, &a, &w))
        return false;
    if (creation != nullptr)
        *creation = fromWin32(c);
    if (lastAccess != nullptr)
        *lastAccess = fromWin32(a);
    if (lastWrite != nullptr)
        *lastWrite = fromWin32(w);
    return true;
}

bool File::setTimes(const FileTime *creation, const FileTime *lastAccess,
                    const FileTime *lastWrite) {
    FILETIME c = creation != nullptr ? toWin32(*creation) : FILETIME{};
    FILETIME a = lastAccess != nullptr ? toWin32(*lastAccess) : FILETIME{};
    FILETIME w = lastWrite != nullptr ? toWin32(*lastWrite) : FILETIME{};
    // A null argument is passed on as null, which leaves that time of the file unchanged.
    return SetFileTime(reinterpret_cast<HANDLE>(_get_osfhandle(m_fd)),
                       creation != nullptr ? &c : nullptr, lastAccess != nullptr ? &a : nullptr,
                       lastWrite != nullptr ? &w : nullptr) != 0;
}

FileReplacer::~FileReplacer() {
    abandon();
}

// Replacing files is not one of the stub's operations.
bool FileReplacer::begin(const char *, int, uint32_t) {
    return false;
}

bool FileReplacer::write(const void *data, uint64_t count) {
    // begin() never opens the file, so this returns false unless m_file was opened some other way.
    return m_file.isOpen() && m_file.writeAll(data, count);
}

bool FileReplacer::commit() {
    return false;
}

void FileReplacer::abandon() {
    m_file.close();
}

bool writeWholeFile(const char *, const void *, uint64_t) {
    return false;
}

bool getFileStatus(const char *utf8Path, FileStatus &out, bool) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide(utf8Path).c_str(), GetFileExInfoStandard, &data))
        return false;
    out = FileStatus();
    out.attributes = data.dwFileAttributes;
    out.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Any reparse point counts as a symlink, junctions included. The attributes are those of the
    // link itself, not of its target, and a link is never reported as a regular file.
    out.isSymlink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    out.isRegular = !out.isDirectory && !out.isSymlink;
    // Joins the two halves: high 1 and low 5 give 4,294,967,301 bytes.
    out.size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    out.creationTime = fromWin32(data.ftCreationTime);
    out.lastAccessTime = fromWin32(data.ftLastAccessTime);
    out.lastWriteTime = fromWin32(data.ftLastWriteTime);
    return true;
}

bool isSameFile(const char *, const char *) {
    return false;
}

uint32_t getFileAttributes(const char *utf8Path) {
    // On failure this passes on INVALID_FILE_ATTRIBUTES, all bits set, so compare with that before
    // testing single bits.
    return GetFileAttributesW(wide(utf8Path).c_str());
}

bool setFileAttributes(const char *utf8Path, uint32_t attributes) {
    return SetFileAttributesW(wide(utf8Path).c_str(), attributes) != 0;
}

bool replaceFileWith(const char *, const char *) {
    return false;
}

bool moveFile(const char *fromUtf8, const char *toUtf8) {
    // Without a replace flag the move fails when the destination exists.
    return MoveFileW(wide(fromUtf8).c_str(), wide(toUtf8).c_str()) != 0;
}

bool copyFile(const char *, const char *, bool) {
    return false;
}

bool deleteFile(const char *utf8Path) {
    return DeleteFileW(wide(utf8Path).c_str()) != 0;
}

bool createDirectory(const char *utf8Path, unsigned) {
    // Creates one level only, and fails when the parent is missing or the directory already
    // exists.
    return CreateDirectoryW(wide(utf8Path).c_str(), nullptr) != 0;
}

bool removeDirectory(const char *utf8Path) {
    // Succeeds only on an empty directory.
    return RemoveDirectoryW(wide(utf8Path).c_str()) != 0;
}

bool deleteDirectoryContents(const char *) {
    return false;
}

std::string tempDirectory() {
    wchar_t path[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, path);
    // A result above MAX_PATH is the size that would have been needed, with nothing usable in the
    // buffer, so it counts as failure.
    return n == 0 || n > MAX_PATH ? std::string() : sfxstub::wideToUtf8(path);
}

std::string executablePath() {
    wchar_t path[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
    // A path that was cut short returns the full buffer size, MAX_PATH + 1, and is refused by the
    // same test.
    return n == 0 || n > MAX_PATH ? std::string() : sfxstub::wideToUtf8(path);
}

std::string currentDirectory() {
    wchar_t path[MAX_PATH + 1];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, path);
    return n == 0 || n > MAX_PATH ? std::string() : sfxstub::wideToUtf8(path);
}

// The second argument is ignored: a relative path is resolved against the process's current
// directory.
std::string fullPathName(const char *utf8Path, const char *) {
    wchar_t path[MAX_PATH + 1];
    const DWORD n = GetFullPathNameW(wide(utf8Path).c_str(), MAX_PATH + 1, path, nullptr);
    return n == 0 || n > MAX_PATH ? std::string() : sfxstub::wideToUtf8(path);
}

FILE *openStdioFile(const char *utf8Path, const char *mode) {
    return _wfopen(wide(utf8Path).c_str(), wide(mode).c_str());
}

void closeStdioFile(FILE *stream) {
    if (stream != nullptr)
        std::fclose(stream);
}

bool secureRandomBytes(void *block, size_t count) {
    // The system call takes a 32-bit length, so a larger count is refused instead of being cut to
    // fewer random bytes.
    return count <= 0xFFFFFFFFu && SystemFunction036(block, static_cast<ULONG>(count)) != 0;
}

uint32_t getLastError() {
    return GetLastError();
}

void setLastError(uint32_t code) {
    SetLastError(code);
}

std::string errorText(uint32_t code) {
    if (code == 0)
        return {};
    char text[32];
    // Gives the number only, such as "Windows error 5". The longest text is 24 characters, so it
    // fits.
    std::snprintf(text, sizeof text, "Windows error %u", code);
    return text;
}

void getSystemTime(SystemTime &out) {
    SYSTEMTIME t;
    // Fills in UTC, not local time.
    GetSystemTime(&t);
    out.wYear = t.wYear;
    out.wMonth = t.wMonth;
    out.wDayOfWeek = t.wDayOfWeek;
    out.wDay = t.wDay;
    out.wHour = t.wHour;
    out.wMinute = t.wMinute;
    out.wSecond = t.wSecond;
    out.wMilliseconds = t.wMilliseconds;
}

uint32_t getTickCount() {
    // Milliseconds in 32 bits, which wrap to zero after about 49.7 days; compare times by unsigned
    // difference.
    return GetTickCount();
}

int64_t currentUnixTime() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const int64_t ticks =
        static_cast<int64_t>((uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime);
    // Moves the origin to 1970 and drops the fraction: 116444736010000000 ticks give 1 second.
    return (ticks - kUnixEpochAsFileTime) / 10000000;
}

bool isValidSystemTime(const SystemTime &t) {
    // The month is tested before daysInMonth is called with it. A leap second, 60, is not
    // accepted.
    return t.wYear >= 1 && t.wYear <= 9999 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= daysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 &&
           t.wSecond < 60 && t.wMilliseconds < 1000;
}

// Local times are not among the stub's needs.
bool unixTimeToLocalTime(int64_t, SystemTime &, int32_t *) {
    return false;
}

bool localTimeToUnixTime(const SystemTime &, int64_t &, int32_t *) {
    return false;
}

} // namespace vantrel::platform
