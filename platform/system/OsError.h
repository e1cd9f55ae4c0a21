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
    kErrorInvalidData = 13,
    kErrorMoreData = 234,
    kErrorNoMoreItems = 259,
};

// The cryptographic provider and certificate codes of the platform stand-ins (HRESULT form).
enum : uint32_t {
    kNteBadUid = 0x80090001,
    kNteBadHash = 0x80090002,
    kNteBadKey = 0x80090003,
    kNteBadData = 0x80090005,
    kNteBadAlgid = 0x80090008,
    kNteBadFlags = 0x80090009,
    kNteBadType = 0x8009000A,
    kNteBadKeyState = 0x8009000B,
    kNteBadHashState = 0x8009000C,
    kNteNoKey = 0x8009000D,
    kNteNoMemory = 0x8009000E,
    kNteExists = 0x8009000F,
    kNtePerm = 0x80090010,
    kNteNotFound = 0x80090011,
    kNteBadProvType = 0x80090014,
    kNteBadKeyset = 0x80090016,
    kNteProvTypeNotDef = 0x80090017,
    kNteKeysetNotDef = 0x80090019,
    kNteProvTypeNoMatch = 0x8009001B,
    kNteFail = 0x80090020,
    kCryptEBadEncode = 0x80092002,
    kCryptEExists = 0x80092005,
    kCryptENotFound = 0x80092004,
    kCryptEInvalidMsgType = 0x80091004,
    kCryptEUnexpectedMsgType = 0x8009200A,
    kCryptEInvalidIndex = 0x80091008,
    kCryptERevoked = 0x80092010,
    kCryptENoRevocationCheck = 0x80092012,
    kCryptERevocationOffline = 0x80092013,
    kCryptEFileError = 0x80092003,
    kCryptEAsn1Eod = 0x80093102,
    kCryptEAsn1Corrupt = 0x80093103,
    kCryptEAsn1BadTag = 0x8009310B,
    kEAccessDenied = 0x80070005,
    kNteBadSignature = 0x80090006,
    kNteBadKeysetParam = 0x8009001F,
    kCryptEHashValue = 0x80091007,
    kCryptEUnknownAlgo = 0x80091002,
    kCryptENoKeyProperty = 0x8009200B,
    kCryptENoDecryptCert = 0x8009200C,
    kCryptENoSigner = 0x8009200E,
    kNteBadPassword = 0x80070056,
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
