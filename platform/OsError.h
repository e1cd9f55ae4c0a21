#pragma once
#include <cstdint>
#include <string>

namespace vantrel::platform {

// Win32 error codes that the engines report and test for.
enum : uint32_t {
    kErrorSuccess = 0,
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorTooManyOpenFiles = 4,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorNotSameDevice = 17,
    kErrorSharingViolation = 32,
    kErrorHandleEof = 38,
    kErrorFileExists = 80,
    kErrorInvalidParameter = 87,
    kErrorDiskFull = 112,
    kErrorInvalidName = 123,
    kErrorDirNotEmpty = 145,
    kErrorAlreadyExists = 183,
    kErrorFilenameTooLong = 206,
    kErrorIoDevice = 1117,
};

// Codes with this bit carry an errno that has no Win32 equivalent in their low bits.
constexpr uint32_t kErrnoFlag = 0x20000000u;

// The calling thread's last error, as GetLastError/SetLastError keep it.
uint32_t getLastError();
void setLastError(uint32_t code);

// Maps an errno value to the Win32 code the engines report.
uint32_t win32FromErrno(int err);

// Sets the thread's last error from an errno value and returns the mapped code.
uint32_t setLastErrorFromErrno(int err);

// A short English text for a code (our own wording for the mapped codes, strerror otherwise);
// empty for code 0.
std::string errorText(uint32_t code);

} // namespace vantrel::platform
