/*
 * Turns ANSI, UTF-16 and XString paths into UTF-8 and opens files with them, as C streams or as
 * platform::File. The createFile forms share one course: convert the path, translate the Win32
 * flag bits, open with retries while the file is in use, and log the final failure. createFileUtf8
 * joins it by way of createFileX, whereas fopen makes a single attempt. No object state is kept;
 * what links the steps is the system's last error, set by the failed open and read again for the
 * log, so code between the two has to preserve it.
 */
#include "foundation/files/CF.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "platform/system/OsError.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace vantrel {

namespace {

// Counts the attempts after the first: at most four opens with three pauses, about 150 ms of
// waiting in all. The calling thread sleeps for that time.
constexpr int kSharingRetries = 3;
constexpr auto kSharingPause = std::chrono::milliseconds(50);

std::string bytesOf(const DataBuffer &db) {
    return std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize());
}

} // namespace

CF::~CF() = default;

bool CF::ansiPathToUtf8(const char *ansiPath, std::string &out, LogBase *log) {
    out.clear();
    if (!ansiPath)
        return true;
    const size_t length = std::strlen(ansiPath);
    bool sevenBit = true;
    for (size_t i = 0; i < length && sevenBit; ++i)
        sevenBit = static_cast<unsigned char>(ansiPath[i]) < 0x80;
    // Bytes below 0x80 are the same in UTF-8, so such a path is copied without the converter; one
    // byte of 0x80 or more sends the whole path through it.
    if (sevenBit) {
        out.assign(ansiPath, length);
        return true;
    }
    DataBuffer utf8;
    // The converter takes a 32-bit length, so the limit is tested before the cast, which would
    // otherwise cut a longer length short.
    if (length > UINT32_MAX - 8 ||
        !EncodingConvert().ansiToCodePage(65001, ansiPath, static_cast<uint32_t>(length), utf8)) {
        if (log)
            log->logError("Failed to convert the ANSI path to UTF-8");
        return false;
    }
    out = bytesOf(utf8);
    return true;
}

bool CF::widePathToUtf8(const char16_t *widePath, std::string &out, LogBase *log) {
    out.clear();
    if (!widePath)
        return true;
    std::u16string text(widePath);
    DataBuffer utf8;
    if (!EncodingConvert().bstrToUtf8(text, utf8)) {
        if (log)
            log->logError("Failed to convert the UTF-16 path to UTF-8");
        return false;
    }
    out = bytesOf(utf8);
    return true;
}

bool CF::xPathToUtf8(XString &path, std::string &out, LogBase *log) {
    const char *p = path.getUtf8();
    // Copied by its stored size and not up to the first NUL, since the search below could
    // otherwise never find an embedded one.
    out.assign(p, static_cast<size_t>(path.getSizeUtf8()));
    // The system would open the shorter name before the NUL, not the one the caller checked.
    if (out.find('\0') != std::string::npos) {
        out.clear();
        if (log)
            log->logError("Path contains a NUL character");
        return false;
    }
    return true;
}

FILE *CF::fopen(int, const char *ansiPath, const char *mode, LogBase *log) {
    if (!ansiPath || !*ansiPath || !mode || !*mode)
        return nullptr;
    std::string path;
    if (!ansiPathToUtf8(ansiPath, path, log))
        return nullptr;
    FILE *f = platform::openStdioFile(path.c_str(), mode);
    if (!f && log) {
        log->logError("Failed to open file. (1)");
        log->logData("filename", path.c_str());
    }
    return f;
}

void CF::fclose(FILE *stream) {
    platform::closeStdioFile(stream);
}

void CF::closeHandle(platform::File &handle) {
    handle.close();
}

// Translates the two bits that have a counterpart in the platform's open flags; other bits are
// dropped without an error.
uint32_t CF::openFlagsOf(uint32_t flagsAndAttributes) {
    uint32_t flags = platform::kOpenNone;
    if (flagsAndAttributes & platform::kFileFlagBackupSemantics)
        flags |= platform::kOpenDirectoryToo;
    if (flagsAndAttributes & platform::kFileFlagOpenReparsePoint)
        flags |= platform::kOpenNoFollow;
    return flags;
}

platform::File CF::openWithRetry(const std::string &utf8Path, uint32_t access, uint32_t disposition,
                                 uint32_t openFlags) {
    platform::File f;
    for (int attempt = 0;; ++attempt) {
        if (f.open(utf8Path.c_str(), access, disposition, openFlags))
            return f;
        // Any other error ends the loop at once, since waiting would not cure it. Attempts 0, 1
        // and 2 pause and try again; attempt 3 gives up. The file returned is then not open, and
        // the last error still describes the final attempt for the caller to log.
        if (platform::getLastError() != platform::kErrorSharingViolation ||
            attempt >= kSharingRetries)
            return f;
        std::this_thread::sleep_for(kSharingPause);
    }
}

void CF::logOpenFailure(LogBase *log, const char *message, const char *nameTag,
                        const std::string &utf8Path) {
    if (!log)
        return;
    // The system's text is read before anything else is logged.
    StringBuffer err;
    err.appendLastWindowsError();
    log->logError(message);
    log->logData(nameTag, utf8Path.c_str());
    log->logData("osErrorInfo", err.getString());
}

platform::File CF::createFileAnsi(int, const char *ansiPath, uint32_t access, uint32_t,
                                  uint32_t disposition, uint32_t flagsAndAttributes, LogBase *log) {
    std::string path;
    // A null path converts to an empty one and still goes on to the open, unlike in fopen, which
    // turns it away first. Only a failed conversion returns here, and that has already been
    // logged.
    if (!ansiPathToUtf8(ansiPath, path, log))
        return {};
    platform::File f = openWithRetry(path, access, disposition, openFlagsOf(flagsAndAttributes));
    if (!f.isOpen())
        logOpenFailure(log, "Failed to open file (2)", "filename", path);
    return f;
}

platform::File CF::createFileWide(int, const char16_t *widePath, uint32_t access, uint32_t,
                                  uint32_t disposition, uint32_t flagsAndAttributes, LogBase *log) {
    std::string path;
    if (!widePathToUtf8(widePath, path, log))
        return {};
    platform::File f = openWithRetry(path, access, disposition, openFlagsOf(flagsAndAttributes));
    if (!f.isOpen()) {
        // The XString conversions below may change the last error, so the code is saved and put
        // back before logOpenFailure reads it.
        uint32_t code = platform::getLastError();
        XString x;
        x.setFromUtf8N(path.data(), static_cast<int>(path.size()));
        const bool ansi = x.isAnsiConvertible();
        platform::setLastError(code);
        logOpenFailure(log, "Failed to open file (3)", ansi ? "filename" : "utf8Filename", path);
    }
    return f;
}

platform::File CF::createFileX(int, XString &path, uint32_t access, uint32_t, uint32_t disposition,
                               uint32_t flagsAndAttributes, LogBase *log, uint32_t openFlags) {
    std::string utf8;
    if (!xPathToUtf8(path, utf8, log))
        return {};
    // The caller's flags are added to the translated ones, which gives access to platform options
    // that have no Win32 bit.
    platform::File f =
        openWithRetry(utf8, access, disposition, openFlagsOf(flagsAndAttributes) | openFlags);
    if (!f.isOpen()) {
        uint32_t code = platform::getLastError();
        const bool ansi = path.isAnsiConvertible();
        platform::setLastError(code);
        if (ansi)
            logOpenFailure(log, "Failed to open file (2)", "filename", utf8);
        else
            logOpenFailure(log, "Failed to open file (3)", "utf8Filename", utf8);
    }
    return f;
}

platform::File CF::createFileUtf8(int tag, const char *utf8Path, uint32_t access, uint32_t share,
                                  uint32_t disposition, uint32_t flagsAndAttributes, LogBase *log) {
    // Going through XString gives this form the same NUL check and choice of log tag as
    // createFileX.
    XString x;
    x.setFromUtf8(utf8Path);
    return createFileX(tag, x, access, share, disposition, flagsAndAttributes, log);
}

} // namespace vantrel
