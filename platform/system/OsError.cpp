/*
 * Translates errno values to Win32 codes and codes to English texts, and keeps a last-error code
 * for each thread. An errno goes through win32FromErrno, which looks it up in a table, and
 * setLastErrorFromErrno also stores the result for the thread. errorText works on the code alone
 * and reads no last error, so a code can be turned into text later or on another thread. An errno
 * without a table entry travels inside the code behind kErrnoFlag, which lets errorText recover it
 * for strerror_r.
 */
#include "platform/system/OsError.h"

#include <cerrno>
#include <cstring>

namespace vantrel::platform {

namespace {

// Starts at 0 in each thread and keeps its value until the next set; reading does not clear it.
thread_local uint32_t t_lastError = 0;

struct ErrnoMapping {
    int err;
    uint32_t code;
};

// Several errno values share one code, so the mapping cannot be reversed: EACCES, EPERM, EROFS and
// EISDIR all become kErrorAccessDenied. The search stops at the first row that matches, so a
// second row for the same errno would have no effect.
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

// Codes without a row still get a text from errorText: kErrorMoreData comes out as "Error 234."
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
    {kNteBadUid, "Bad UID."},
    {kNteBadHash, "Bad hash."},
    {kNteBadKey, "Bad key."},
    {kNteBadData, "Bad data."},
    {kNteBadAlgid, "Invalid algorithm specified."},
    {kNteBadFlags, "Invalid flags specified."},
    {kNteBadType, "Invalid type specified."},
    {kNteBadKeyState, "Key not valid for use in specified state."},
    {kNteBadHashState, "Hash not valid for use in specified state."},
    {kNteNoKey, "Key does not exist."},
    {kNteNoMemory, "Insufficient memory available for the operation."},
    {kNteExists, "Object already exists."},
    {kNtePerm, "Access denied."},
    {kNteNotFound, "Object was not found."},
    {kNteBadProvType, "Invalid provider type specified."},
    {kNteBadKeyset, "Keyset does not exist."},
    {kNteProvTypeNotDef, "Provider type not defined."},
    {kNteKeysetNotDef, "The keyset is not defined."},
    {kNteProvTypeNoMatch, "Provider type does not match registered value."},
    {kNteFail, "An internal error occurred."},
    {kCryptEBadEncode, "An error occurred during encode or decode operation."},
    {kCryptEExists, "The object or property already exists."},
    {kCryptENotFound, "Cannot find object or property."},
    {kCryptEInvalidMsgType, "Invalid cryptographic message type."},
    {kCryptEUnexpectedMsgType, "The cryptographic message is not of the expected type."},
    {kCryptEInvalidIndex, "The index value is not valid."},
    {kCryptERevoked, "The certificate is revoked."},
    {kCryptENoRevocationCheck, "No revocation list was found to check the certificate."},
    {kCryptERevocationOffline, "The revocation list is out of date."},
    {kCryptEFileError, "An error occurred while reading or writing to a file."},
    {kCryptEAsn1Eod, "ASN1 unexpected end of data."},
    {kCryptEAsn1Corrupt, "ASN1 corrupted data."},
    {kCryptEAsn1BadTag, "ASN1 bad tag value met."},
    {kNteBadSignature, "Invalid Signature."},
    {kNteBadKeysetParam, "The keyset parameter is invalid."},
    {kCryptEHashValue, "The hash value is not correct."},
    {kCryptEUnknownAlgo, "Unknown cryptographic algorithm."},
    {kCryptENoKeyProperty, "Cannot find the certificate and private key for decryption."},
    {kCryptENoDecryptCert, "Cannot find the certificate and private key to use for decryption."},
    {kCryptENoSigner, "The cryptographic message does not contain an expected signer."},
    {kNteBadPassword, "The specified network password is not correct."},
    {kEAccessDenied, "Access is denied."},
};

} // namespace

uint32_t getLastError() {
    return t_lastError;
}

void setLastError(uint32_t code) {
    t_lastError = code;
}

uint32_t win32FromErrno(int err) {
    // Zero must be caught here; it would otherwise reach the fallback and come out as kErrnoFlag,
    // which is not the success code.
    if (err == 0)
        return kErrorSuccess;
    for (const auto &m : kErrnoMap)
        if (m.err == err)
            return m.code;
    // An errno of 110, which has no row on Linux, becomes 0x2000006E.
    return kErrnoFlag | static_cast<uint32_t>(err);
}

// Returning the code lets a caller record and return a failure in one statement. An err of 0 sets
// the last error to kErrorSuccess.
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
    // The table is searched first. Provider codes of the form 0x8009xxxx do not have this bit, so
    // one without a row goes on to the numeric text below.
    if (code & kErrnoFlag) {
        char buf[256];
        // GNU strerror_r returns a pointer that may or may not be buf.
        const char *s = strerror_r(static_cast<int>(code & ~kErrnoFlag), buf, sizeof buf);
        // The text is copied before buf goes out of scope.
        return s ? std::string(s) : std::string();
    }
    // The number is decimal: 0x80090004 reads "Error 2148073476."
    return "Error " + std::to_string(code) + ".";
}

} // namespace vantrel::platform
