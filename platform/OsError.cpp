/*
 * Keeps one last-error code per thread and translates errno values into the Win32 numbering that
 * code uses. A failing call's errno goes through win32FromErrno, which looks it up in a table or
 * packs it behind a flag bit, and setLastErrorFromErrno stores the result. errorText goes the
 * other way and unpacks a flagged code to get the system's own text.
 */
#include "platform/OsError.h"

#include <cerrno>
#include <cstring>

namespace vantrel::platform {

namespace {

// A separate copy per thread, starting at 0, so a code set on one thread is not seen by another.
thread_local uint32_t t_lastError = 0;

struct ErrnoMapping {
    int err;
    uint32_t code;
};

// Several errno values share a code, so the mapping cannot be reversed: EACCES, EPERM, EROFS and
// EISDIR all become 5.
const ErrnoMapping kErrnoMap[] = {
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EROFS, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},
    {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},
    {EXDEV, kErrorNotSameDevice},
    {EBUSY, kErrorSharingViolation},
    {ETXTBSY, kErrorSharingViolation},
    {EEXIST, kErrorFileExists},
    {EINVAL, kErrorInvalidParameter},
    {ENOSPC, kErrorDiskFull},
    {EDQUOT, kErrorDiskFull},
    {EILSEQ, kErrorInvalidName},
    {ENOTEMPTY, kErrorDirNotEmpty},
    {ENAMETOOLONG, kErrorFilenameTooLong},
    {EIO, kErrorIoDevice},
};

struct CodeText {
    uint32_t code;
    const char *text;
};

// Also has texts for codes that no errno maps to, such as kErrorHandleEof and kErrorAlreadyExists.
const CodeText kTexts[] = {
    {kErrorFileNotFound, "The file was not found."},
    {kErrorPathNotFound, "The path was not found."},
    {kErrorTooManyOpenFiles, "Too many files are open."},
    {kErrorAccessDenied, "Access is denied."},
    {kErrorInvalidHandle, "The handle is invalid."},
    {kErrorNotEnoughMemory, "Not enough memory is available."},
    {kErrorNotSameDevice, "The file cannot be moved to a different disk drive."},
    {kErrorSharingViolation, "The file is in use by another process."},
    {kErrorHandleEof, "Reached the end of the file."},
    {kErrorFileExists, "The file exists."},
    {kErrorInvalidParameter, "The parameter is incorrect."},
    {kErrorDiskFull, "There is not enough space on the disk."},
    {kErrorInvalidName, "The file name, directory name, or volume label syntax is incorrect."},
    {kErrorDirNotEmpty, "The directory is not empty."},
    {kErrorAlreadyExists, "The file already exists."},
    {kErrorFilenameTooLong, "The file name is too long."},
    {kErrorIoDevice, "An I/O device error occurred."},
};

} // namespace

uint32_t getLastError() {
    return t_lastError;
}

void setLastError(uint32_t code) {
    t_lastError = code;
}

uint32_t win32FromErrno(int err) {
    if (err == 0)
        return kErrorSuccess;
    for (const auto &m : kErrnoMap)
        if (m.err == err)
            return m.code;
    // The errno stays recoverable in the low bits: an unmapped 111 becomes 0x2000006F, and
    // errorText strips the flag to get 111 back.
    return kErrnoFlag | static_cast<uint32_t>(err);
}

// Takes the errno as an argument, so a caller can save it before other calls overwrite it; 0
// resets the last error to success.
uint32_t setLastErrorFromErrno(int err) {
    t_lastError = win32FromErrno(err);
    return t_lastError;
}

std::string errorText(uint32_t code) {
    if (code == kErrorSuccess)
        return {};
    for (const auto &t : kTexts)
        if (t.code == code)
            return t.text;
    if (code & kErrnoFlag) {
        char buf[256];
        // GNU strerror_r returns a pointer that may or may not be buf.
        const char *s = strerror_r(static_cast<int>(code & ~kErrnoFlag), buf, sizeof buf);
        return s ? std::string(s) : std::string();
    }
    // Neither in the table nor flagged, so the number itself is shown in decimal: 1234 gives
    // "Error 1234."
    return "Error " + std::to_string(code) + ".";
}

} // namespace vantrel::platform
