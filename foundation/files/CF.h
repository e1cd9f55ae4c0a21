#pragma once
#include "platform/files/File.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace vantrel {

class LogBase;
class XString;

// The primitives beneath FileSys: C-runtime streams and CreateFile-style opens with a retry
// when the file is in use, plus the conversion of every path form to the UTF-8 the system
// takes. `tag` names the calling site and is not used. A null log logs nothing.
class CF {
public:
    virtual ~CF();

    // fopen of an ANSI path (close-on-exec). A null or empty path or mode gives null without
    // logging; a failure logs "Failed to open file. (1)" and "filename".
    static FILE *fopen(int tag, const char *ansiPath, const char *mode, LogBase *log);
    static void fclose(FILE *stream);
    static void closeHandle(platform::File &handle);

    // CreateFile: `access` kGenericRead/kGenericWrite, `disposition` kCreateNew ...
    // kTruncateExisting, `flagsAndAttributes` the Win32 bits (kFileFlagBackupSemantics opens a
    // directory too, kFileFlagOpenReparsePoint refuses a final symlink; attributes are ignored).
    // Linux has no share modes, so `share` changes nothing. When the file is in use (code 32)
    // the open is tried again three times, 50 ms apart. The returned file is not open on
    // failure, which logs "Failed to open file (2)", "filename" and "osErrorInfo".
    static platform::File createFileAnsi(int tag, const char *ansiPath, uint32_t access,
                                         uint32_t share, uint32_t disposition,
                                         uint32_t flagsAndAttributes, LogBase *log);
    // The same for a zero-terminated UTF-16 path; a failure logs "Failed to open file (3)" and
    // the path as "filename" when it converts to the ANSI code page, else as "utf8Filename".
    static platform::File createFileWide(int tag, const char16_t *widePath, uint32_t access,
                                         uint32_t share, uint32_t disposition,
                                         uint32_t flagsAndAttributes, LogBase *log);
    // An XString path logs as the ANSI form does when it converts to the ANSI code page without
    // loss, else as the wide form. `openFlags` adds platform::OpenFlags.
    static platform::File createFileX(int tag, XString &path, uint32_t access, uint32_t share,
                                      uint32_t disposition, uint32_t flagsAndAttributes,
                                      LogBase *log, uint32_t openFlags = platform::kOpenNone);
    static platform::File createFileUtf8(int tag, const char *utf8Path, uint32_t access,
                                         uint32_t share, uint32_t disposition,
                                         uint32_t flagsAndAttributes, LogBase *log);

    // The UTF-8 form of each path kind. False, with a log entry, when the path holds a NUL
    // character (XString) or a character that does not convert; a null path gives an empty
    // text and true.
    static bool ansiPathToUtf8(const char *ansiPath, std::string &out, LogBase *log);
    static bool widePathToUtf8(const char16_t *widePath, std::string &out, LogBase *log);
    static bool xPathToUtf8(XString &path, std::string &out, LogBase *log);

private:
    static platform::File openWithRetry(const std::string &utf8Path, uint32_t access,
                                        uint32_t disposition, uint32_t openFlags);
    static uint32_t openFlagsOf(uint32_t flagsAndAttributes);
    // Logs a final open failure: the message, the path under `nameTag`, the system's text.
    static void logOpenFailure(LogBase *log, const char *message, const char *nameTag,
                               const std::string &utf8Path);
};

} // namespace vantrel
