/*
 * Carries out file operations on paths given as ANSI, UTF-16, UTF-8 or XString text. The variants
 * for each form check and convert the path to UTF-8, then hand over to one shared core per
 * operation, so behaviour and log wording are decided in one place. The open routines go through
 * openX, whole-file writes go through a platform::FileReplacer, and temporary files are opened
 * directly in create-new mode. No object state is involved; what the steps share is the thread's
 * last OS error, so its text has to be fetched before another call can overwrite it. The free
 * functions at the end build directory trees one component at a time.
 */
#include "foundation/files/FileSys.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/files/CF.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "platform/system/OsError.h"
#include "platform/crypto/SecureRandom.h"

#include <cstring>

namespace vantrel {

namespace {

constexpr uint32_t kNoFlags = platform::kFileAttributeNormal;
// Attempts at an unused temporary name before giving up.
constexpr int kTempAttempts = 100;
// Four characters out of 36 give 36^4 = 1,679,616 possible names for each base name and directory,
// so a collision is rare and a few retries are enough.
constexpr int kTempChars = 4;

// A null pointer counts as nothing whatever the size says, so a caller passing null with a
// non-zero size gets success, not a read through null.
bool nothingToWrite(const void *data, uint64_t size) {
    return !data || size == 0;
}

// The thread's last OS error text, read before anything else is logged.
std::string osErrorText() {
    StringBuffer sb;
    sb.appendLastWindowsError();
    return sb.getString();
}

// The length travels as an int, so the text must be shorter than 2 GiB.
void setX(XString &out, const std::string &utf8) {
    out.setFromUtf8N(utf8.data(), static_cast<int>(utf8.size()));
}

// The UTF-8 form of an XString path for the calls that log nothing.
bool quietPath(XString &path, std::string &out) {
    return CF::xPathToUtf8(path, out, nullptr);
}

// The path must not be null, since a std::string is built from it; the directory functions test
// for null before calling.
std::string withSlashes(const char *path) {
    std::string s = path;
    for (char &c : s)
        if (c == '\\')
            c = '/';
    return s;
}

// Draws `count` characters from A-Z and 0-9 without bias from the secure generator.
bool randomNameChars(char *out, int count) {
    // Bytes come in batches of 16, and the outer loop draws another batch only when rejected bytes
    // leave the name short. Bytes left over once the name is full are dropped.
    int filled = 0;
    while (filled < count) {
        unsigned char bytes[16];
        if (!platform::secureRandomBytes(bytes, sizeof bytes))
            return false;
        for (unsigned char b : bytes) {
            // 252 = 7 * 36: larger bytes would favour the first characters.
            if (b >= 252 || filled == count)
                continue;
            // The remainder maps 0-25 to A-Z and 26-35 to 0-9. For example byte 25 gives 'Z', byte
            // 26 gives '0', and byte 36 wraps round to 'A'.
            unsigned v = b % 36;
            out[filled++] = static_cast<char>(v < 26 ? 'A' + v : '0' + (v - 26));
        }
    }
    return true;
}

} // namespace

FileSys::~FileSys() = default;

// The result affects only log wording, such as the field name in writeCore or the prefix in
// deleteCore. The path used for the system call is UTF-8 in both cases.
FileSys::Form FileSys::formOf(const std::string &utf8Path) {
    XString x;
    setX(x, utf8Path);
    return x.isAnsiConvertible() ? Form::Ansi : Form::Wide;
}

platform::File FileSys::openX(int tag, XString &path, uint32_t access, uint32_t disposition,
                              uint32_t flags, LogBase *log, uint32_t openFlags) {
    // Returns a closed file without logging, so a caller that wants an empty path reported has to
    // do so before calling, as openForReading does.
    if (path.getSizeUtf8() == 0)
        return {};
    // Each open made here asks for read sharing only, including the opens for writing.
    return CF::createFileX(tag, path, access, platform::kFileShareRead, disposition, flags, log,
                           openFlags);
}

platform::File FileSys::createFileForWriting(int tag, XString &path, LogBase *log) {
    // Create-always empties an existing file at the moment of opening. The writeFile routines
    // differ in that the old content stays until the commit.
    return openX(tag, path, platform::kGenericWrite, platform::kCreateAlways, kNoFlags, log);
}

platform::File FileSys::createHiddenFileForWriting(XString &path, LogBase *log) {
    return openX(0, path, platform::kGenericWrite, platform::kCreateAlways,
                 platform::kFileAttributeHidden, log);
}

platform::File FileSys::openForReading(XString &path, LogBase *log) {
    // Tested here as well as in openX because openX rejects an empty path silently.
    if (path.getSizeUtf8() == 0) {
        if (log)
            log->logError("Cannot open file, filename is empty.");
        return {};
    }
    return openX(0, path, platform::kGenericRead, platform::kOpenExisting, kNoFlags, log);
}

platform::File FileSys::openForReadingUtf8(const char *utf8Path, LogBase *log) {
    XString x;
    x.setFromUtf8(utf8Path);
    return openForReading(x, log);
}

// On Windows a directory handle can be opened only with the backup-semantics flag, which is why
// this does not simply call openForReading.
platform::File FileSys::openDirForReading(XString &path, LogBase *log) {
    return openX(0, path, platform::kGenericRead, platform::kOpenExisting,
                 platform::kFileFlagBackupSemantics, log);
}

platform::File FileSys::openForReadWrite(XString &path, LogBase *log) {
    return openX(0, path, platform::kGenericRead | platform::kGenericWrite, platform::kOpenExisting,
                 platform::kFileFlagBackupSemantics, log);
}

// Open-always keeps existing content and does not move the position, so a caller that wants to
// append must seek to the end first, as appendCore does.
platform::File FileSys::openForAppend(XString &path, LogBase *log) {
    return openX(0, path, platform::kGenericRead | platform::kGenericWrite, platform::kOpenAlways,
                 kNoFlags, log);
}

void FileSys::getFullPathname(XString &path, XString &out) {
    XString none;
    getFullPathnameRelativeTo(path, none, out);
}

// Both paths are converted before the platform is asked. A failed conversion and an empty answer
// from the platform end the same way: the input is handed back unchanged.
void FileSys::getFullPathnameRelativeTo(XString &path, XString &baseDir, XString &out) {
    std::string p, base;
    std::string full;
    if (quietPath(path, p) && quietPath(baseDir, base))
        full = platform::fullPathName(p.c_str(), base.c_str());
    if (full.empty()) {
        // The caller may pass the same object as input and output; it then already holds the right
        // value and must not be copied onto itself.
        if (&out != &path)
            out.copyFromX(path);
        return;
    }
    setX(out, full);
}

void FileSys::getCurrentDir(XString &out) {
    setX(out, platform::currentDirectory());
}

void FileSys::getTempDir(XString &out) {
    setX(out, platform::tempDirectory());
}

void FileSys::getExePath(XString &out) {
    setX(out, platform::executablePath());
}

bool FileSys::createDirectory(XString &path) {
    std::string p;
    return quietPath(path, p) && platform::createDirectory(p.c_str());
}

bool FileSys::removeDirectory(XString &path) {
    std::string p;
    return quietPath(path, p) && platform::removeDirectory(p.c_str());
}

// Both names are converted before the move is tried, so a bad target name leaves the source
// untouched.
bool FileSys::moveFile(XString &from, XString &to) {
    std::string f, t;
    return quietPath(from, f) && quietPath(to, t) && platform::moveFile(f.c_str(), t.c_str());
}

bool FileSys::copyFile(XString &from, XString &to, bool failIfExists) {
    std::string f, t;
    return quietPath(from, f) && quietPath(to, t) &&
           platform::copyFile(f.c_str(), t.c_str(), failIfExists);
}

bool FileSys::deleteFile(XString &path) {
    std::string p;
    return quietPath(path, p) && platform::deleteFile(p.c_str());
}

bool FileSys::setFileAttributes(XString &path, uint32_t attributes) {
    std::string p;
    return quietPath(path, p) && platform::setFileAttributes(p.c_str(), attributes);
}

bool FileSys::fileExistsCore(const std::string &utf8Path, LogBase *log) {
    XString x;
    setX(x, utf8Path);
    // An empty path is sent through openForReading just for the message it logs; the answer is
    // false regardless.
    if (utf8Path.empty()) {
        openForReading(x, log);
        return false;
    }
    // Non-blocking: probing a FIFO must not wait for a writer.
    platform::File f = openX(0, x, platform::kGenericRead, platform::kOpenExisting, kNoFlags, log,
                             platform::kOpenNonBlocking);
    return f.isOpen();
}

bool FileSys::fileExistsAnsi(const char *ansiPath, LogBase *log) {
    if (!ansiPath || !*ansiPath)
        return false;
    std::string p;
    return CF::ansiPathToUtf8(ansiPath, p, log) && fileExistsCore(p, log);
}

// Only null is turned away here. An empty string goes on to the conversion and, if that accepts
// it, to fileExistsCore, which logs it; the ANSI and UTF-8 variants return silently instead.
bool FileSys::fileExistsWide(const char16_t *widePath, LogBase *log) {
    if (!widePath)
        return false;
    std::string p;
    return CF::widePathToUtf8(widePath, p, log) && fileExistsCore(p, log);
}

bool FileSys::fileExistsUtf8(const char *utf8Path, LogBase *log) {
    if (!utf8Path || !*utf8Path)
        return false;
    return fileExistsCore(utf8Path, log);
}

uint32_t FileSys::fileSize32(const platform::File &file, LogBase *log) {
    uint64_t size = 0;
    if (!file.getSize(size)) {
        if (log) {
            log->logError(osErrorText().c_str());
            log->logError("Failed to get file size");
        }
        return 0xFFFFFFFFu;
    }
    // 0xFFFFFFFF is the failure value, so a file of exactly 4,294,967,295 bytes has to be refused
    // too; the largest size reported is 4,294,967,294.
    if (size >= 0xFFFFFFFFu) {
        if (log) {
            log->logError("Failed to get file size");
            log->logError("The file size does not fit in 32 bits");
        }
        return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(size);
}

int64_t FileSys::fileSize64(const platform::File &file, LogBase *log) {
    uint64_t size = 0;
    if (!file.getSize(size)) {
        if (log) {
            log->logError(osErrorText().c_str());
            log->logError("Failed to get file size (64)");
        }
        return -1;
    }
    return static_cast<int64_t>(size);
}

// Zero is returned both for an empty file and for a failure, so only `ok` tells them apart. It is
// set on the last step alone, and the callers clear it before they check the path, which keeps it
// false on every early return.
uint32_t FileSys::fileSizeCore(const std::string &utf8Path, LogBase *log, bool *ok) {
    platform::File f = openForReadingUtf8(utf8Path.c_str(), log);
    if (!f.isOpen())
        return 0;
    uint64_t size = 0;
    if (!f.getSize(size)) {
        if (log) {
            // Fetched before the first log call, since logging may itself change the thread's last
            // error.
            std::string err = osErrorText();
            log->logError(err.c_str());
            log->logData("filename", utf8Path.c_str());
            log->logError("Failed to get file size");
        }
        return 0;
    }
    // Strictly greater, unlike fileSize32: success is reported through `ok`, so 0xFFFFFFFF is an
    // ordinary size here and 4,294,967,296 is the first one refused.
    if (size > 0xFFFFFFFFu) {
        if (log) {
            log->logData("filename", utf8Path.c_str());
            log->logError("The file size does not fit in 32 bits");
        }
        return 0;
    }
    if (ok)
        *ok = true;
    return static_cast<uint32_t>(size);
}

uint32_t FileSys::fileSizeAnsi(const char *ansiPath, LogBase *log, bool *ok) {
    if (ok)
        *ok = false;
    std::string p;
    if (!ansiPath || !*ansiPath || !CF::ansiPathToUtf8(ansiPath, p, log))
        return 0;
    return fileSizeCore(p, log, ok);
}

uint32_t FileSys::fileSizeWide(const char16_t *widePath, LogBase *log, bool *ok) {
    if (ok)
        *ok = false;
    std::string p;
    if (!widePath || !*widePath || !CF::widePathToUtf8(widePath, p, log))
        return 0;
    return fileSizeCore(p, log, ok);
}

uint32_t FileSys::fileSizeUtf8(const char *utf8Path, LogBase *log, bool *ok) {
    if (ok)
        *ok = false;
    if (!utf8Path || !*utf8Path)
        return 0;
    return fileSizeCore(utf8Path, log, ok);
}

int64_t FileSys::fileSizeX(XString &path, LogBase *log) {
    platform::File f = openForReading(path, log);
    if (!f.isOpen())
        return -1;
    return fileSize64(f, log);
}

bool FileSys::getFileTime(XString &path, platform::FileTime *out, bool creation, LogBase *log) {
    platform::File f = openForReading(path, log);
    if (!f.isOpen())
        return false;
    platform::FileTime t;
    // Exactly one of the creation and modification slots gets a pointer; the others are null
    // because those times are not wanted.
    if (!f.getTimes(creation ? &t : nullptr, nullptr, creation ? nullptr : &t)) {
        if (log)
            log->logError(osErrorText().c_str());
        return false;
    }
    // A null `out` is allowed and turns the call into a test of whether the time can be read.
    if (out)
        *out = t;
    return true;
}

bool FileSys::getCreateTime(XString &path, platform::FileTime *out, LogBase *log) {
    return getFileTime(path, out, true, log);
}

bool FileSys::getLastModTime(XString &path, platform::FileTime *out, LogBase *log) {
    return getFileTime(path, out, false, log);
}

// Existence here is the entry itself (a dangling symlink is deleted too), not readability:
// on Linux a file that may not be read can still be removed.
bool FileSys::deleteCore(const std::string &utf8Path, Form form, LogBase *log) {
    platform::FileStatus st;
    // A directory takes this branch as well, so it is never passed to deleteFile. The `false`
    // argument asks for the status of a symlink itself, not of its target.
    if (!platform::getFileStatus(utf8Path.c_str(), st, false) || st.isDirectory) {
        if (log) {
            log->logData("delete_filename", utf8Path.c_str());
            log->logInfo("Cannot delete file, file does not exist");
        }
        return false;
    }
    // The entry can still vanish or be refused after the status check, so this result is what
    // decides success.
    if (platform::deleteFile(utf8Path.c_str()))
        return true;
    if (log) {
        std::string err = osErrorText();
        log->logInfo("Cannot delete file");
        log->logData("delete_filename", utf8Path.c_str());
        // The form picks the prefix only; the deletion above was the same for both.
        std::string text = (form == Form::Ansi ? "DeleteFile: " : "DeleteFileW: ") + err;
        log->logInfo(text.c_str());
    }
    return false;
}

bool FileSys::deleteFileAnsi(const char *ansiPath, LogBase *log) {
    if (!ansiPath || !*ansiPath) {
        if (log)
            log->logError("Cannot delete file, filename is null or empty");
        return false;
    }
    std::string p;
    return CF::ansiPathToUtf8(ansiPath, p, log) && deleteCore(p, Form::Ansi, log);
}

bool FileSys::deleteFileWide(const char16_t *widePath, LogBase *log) {
    if (!widePath || !*widePath) {
        if (log)
            log->logError("Cannot delete file, filename is null or empty");
        return false;
    }
    std::string p;
    return CF::widePathToUtf8(widePath, p, log) && deleteCore(p, Form::Wide, log);
}

bool FileSys::deleteFileUtf8(const char *utf8Path, LogBase *log) {
    if (!utf8Path || !*utf8Path) {
        if (log)
            log->logError("Cannot delete file, filename is null or empty");
        return false;
    }
    std::string p = utf8Path;
    return deleteCore(p, formOf(p), log);
}

void FileSys::deleteDirectoryContents(const char *ansiPath) {
    std::string p;
    // With a null log and no return value, a path that cannot be converted is simply skipped.
    if (ansiPath && CF::ansiPathToUtf8(ansiPath, p, nullptr))
        platform::deleteDirectoryContents(p.c_str());
}

void FileSys::deleteDirectoryContentsUtf8(const char *utf8Path) {
    platform::deleteDirectoryContents(utf8Path);
}

// Writes go to the replacer between begin and commit, and each failure returns before the commit
// succeeds, which is what keeps an existing file intact. `twoBlocks` is passed separately because
// the second block may be absent in a two-block call too, and the messages depend on the kind of
// call, not on the data.
bool FileSys::writeCore(const std::string &utf8Path, Form form, const void *data1, uint64_t size1,
                        const void *data2, uint64_t size2, bool twoBlocks, LogBase *log) {
    const bool ansi = form == Form::Ansi;
    const char *nameTag = ansi ? "filename" : "utf8Filename";
    platform::FileReplacer out;
    if (!out.begin(utf8Path.c_str())) {
        if (log) {
            std::string err = osErrorText();
            log->logError(ansi ? "Failed to open file (2)" : "Failed to open file (3)");
            log->logData(nameTag, utf8Path.c_str());
            log->logData("osErrorInfo", err.c_str());
            // One-block calls report a failed open as a failed write as well, so their log carries
            // the file name twice and a second error.
            if (!twoBlocks) {
                log->logData(nameTag, utf8Path.c_str());
                log->logError(ansi ? "Failed to write complete file (7)"
                                   : "Failed to write complete file (6)");
            }
        }
        return false;
    }
    // Fetches the OS error before logging and returns false, so each failing step below can log
    // and leave in one statement.
    auto failed = [&](const char *message) {
        if (log) {
            std::string err = osErrorText();
            log->logData("filename", utf8Path.c_str());
            log->logError(err.c_str());
            log->logError(message);
        }
        return false;
    };
    // The number in the message identifies form and step: 1 and 3 are the single block for Ansi
    // and Wide, 4 and 20 the first of two blocks, 5 and 21 the second.
    const char *first =
        twoBlocks
            ? (ansi ? "Failed to write complete file (4)" : "Failed to write complete file (20)")
            : (ansi ? "Failed to write complete file (1)" : "Failed to write complete file (3)");
    const char *second =
        ansi ? "Failed to write complete file (5)" : "Failed to write complete file (21)";
    // An absent block is skipped, not treated as an error. When no block has data the code still
    // reaches the commit, which is how an empty file comes about.
    if (!nothingToWrite(data1, size1) && !out.write(data1, size1))
        return failed(first);
    if (twoBlocks && !nothingToWrite(data2, size2) && !out.write(data2, size2))
        return failed(second);
    // Putting the file in place is the last step of the last write.
    if (!out.commit())
        return failed(twoBlocks ? second : first);
    return true;
}

bool FileSys::writeFileAnsi(const char *ansiPath, const void *data, uint64_t size, LogBase *log) {
    std::string p;
    if (!ansiPath || !*ansiPath || !CF::ansiPathToUtf8(ansiPath, p, log))
        return false;
    return writeCore(p, Form::Ansi, data, size, nullptr, 0, false, log);
}

bool FileSys::writeFileWide(const char16_t *widePath, const void *data, uint64_t size,
                            LogBase *log) {
    std::string p;
    if (!widePath || !*widePath || !CF::widePathToUtf8(widePath, p, log))
        return false;
    return writeCore(p, Form::Wide, data, size, nullptr, 0, false, log);
}

bool FileSys::writeFileUtf8(const char *utf8Path, const void *data, uint64_t size, LogBase *log) {
    if (!utf8Path || !*utf8Path)
        return false;
    std::string p = utf8Path;
    return writeCore(p, formOf(p), data, size, nullptr, 0, false, log);
}

bool FileSys::readFileX(XString &path, DataBuffer &out, LogBase *log) {
    // Cleared before the path is converted, so a path that fails conversion does not leave the
    // caller with bytes from an earlier read.
    out.clear();
    std::string p;
    return CF::xPathToUtf8(path, p, log) && out.loadFileUtf8(p.c_str(), log);
}

bool FileSys::writeFileX(XString &path, const void *data, uint64_t size, LogBase *log) {
    std::string p;
    // An XString has no null form to test, so emptiness is checked on the converted text, and an
    // empty path fails without a message from here.
    if (!CF::xPathToUtf8(path, p, log) || p.empty())
        return false;
    return writeCore(p, formOf(p), data, size, nullptr, 0, false, log);
}

bool FileSys::writeFileFromDb(const char *utf8Path, const DataBuffer &data, LogBase *log) {
    return writeFileUtf8(utf8Path, data.getData2(), data.getSize(), log);
}

bool FileSys::writeFile2Ansi(const char *ansiPath, const void *data1, uint64_t size1,
                             const void *data2, uint64_t size2, LogBase *log) {
    std::string p;
    if (!ansiPath || !*ansiPath || !CF::ansiPathToUtf8(ansiPath, p, log))
        return false;
    return writeCore(p, Form::Ansi, data1, size1, data2, size2, true, log);
}

bool FileSys::writeFile2Wide(const char16_t *widePath, const void *data1, uint64_t size1,
                             const void *data2, uint64_t size2, LogBase *log) {
    std::string p;
    if (!widePath || !*widePath || !CF::widePathToUtf8(widePath, p, log))
        return false;
    return writeCore(p, Form::Wide, data1, size1, data2, size2, true, log);
}

bool FileSys::writeFile2Utf8(const char *utf8Path, const void *data1, uint64_t size1,
                             const void *data2, uint64_t size2, LogBase *log) {
    if (!utf8Path || !*utf8Path)
        return false;
    std::string p = utf8Path;
    return writeCore(p, formOf(p), data1, size1, data2, size2, true, log);
}

bool FileSys::appendCore(const std::string &utf8Path, const void *data, uint64_t size,
                         LogBase *log) {
    // Tested before the open because openForAppend creates a missing file, and an append of
    // nothing must not do that.
    if (nothingToWrite(data, size))
        return true;
    XString x;
    setX(x, utf8Path);
    platform::File f = openForAppend(x, log);
    if (!f.isOpen())
        return false;
    // The file opens at position 0, so without the seek the data would overwrite the beginning.
    // The bytes go straight into the file, so a write that fails midway may leave part of them
    // there.
    if (f.seek(0, platform::SeekFrom::End) && f.writeAll(data, size))
        return true;
    if (log) {
        std::string err = osErrorText();
        log->logData("filename", utf8Path.c_str());
        log->logError(err.c_str());
        log->logError("Failed to write complete file (2)");
    }
    return false;
}

bool FileSys::appendFileAnsi(const char *ansiPath, const void *data, uint64_t size, LogBase *log) {
    // Comes before the path checks, so appending nothing succeeds even when the path is null or
    // empty.
    if (nothingToWrite(data, size))
        return true;
    std::string p;
    if (!ansiPath || !*ansiPath || !CF::ansiPathToUtf8(ansiPath, p, log))
        return false;
    return appendCore(p, data, size, log);
}

bool FileSys::appendFileX(XString &path, const void *data, uint64_t size, LogBase *log) {
    if (nothingToWrite(data, size))
        return true;
    std::string p;
    if (!CF::xPathToUtf8(path, p, log) || p.empty())
        return false;
    return appendCore(p, data, size, log);
}

bool FileSys::isValidFilename(const char *name, LogBase *log) {
    if (!name)
        return false;
    struct Rule {
        char c;
        const char *message;
    };
    static const Rule rules[] = {
        {'<', "Filename cannot contain a '<'"},
        {'>', "Filename cannot contain a '>'"},
        {'"', "Filename cannot contain a double-quote character"},
        {'?', "Filename cannot contain a question-mark character"},
        {'*', "Filename cannot contain a * character"},
        {'|', "Filename cannot contain a | character"},
    };
    // The search runs in table order, not in the order of the name: "a?<b" is reported for '<'
    // because that rule comes first. An empty name matches no rule and passes.
    for (const auto &r : rules) {
        if (std::strchr(name, r.c)) {
            if (log)
                log->logError(r.message);
            return false;
        }
    }
    return true;
}

// The name is bounded by `length` and need not be zero-terminated. Checks run from the raw bytes
// to the structure, so by the time a refusal logs the name it is known to hold no control
// characters.
bool FileSys::isSafeRelativePath(const char *name, size_t length, LogBase *log) {
    // `showName` is false for the empty, NUL and control-character refusals, which keeps such
    // bytes out of the log.
    auto refuse = [log](const char *message, bool showName, const char *n, size_t len) {
        if (log) {
            log->logError(message);
            if (showName)
                log->logData("filename", std::string(n, len).c_str());
        }
        return false;
    };
    if (!name || length == 0)
        return refuse("Filename is empty", false, nullptr, 0);
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == 0)
            return refuse("Filename contains a NUL character", false, nullptr, 0);
        if (c < 0x20 || c == 0x7F)
            return refuse("Filename contains a control character", false, nullptr, 0);
    }
    // The first byte alone decides, so a network path starting with two backslashes is refused
    // here as well.
    if (name[0] == '/' || name[0] == '\\')
        return refuse("Filename is an absolute path", true, name, length);
    const unsigned char first = static_cast<unsigned char>(name[0]);
    // A letter and colon are refused even without a slash after them, because on Windows "C:x" is
    // relative to the current directory of drive C. "1:x" passes, as a digit is no drive letter.
    if (length >= 2 && name[1] == ':' &&
        ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')))
        return refuse("Filename begins with a drive letter", true, name, length);
    size_t start = 0;
    // Compares whole components: "a/../b" yields "a" and then ".." and is refused, while "a..b"
    // and "..." pass. With `<=` a trailing slash gives one last empty component, which is
    // harmless; `end` never goes past `length`, so no byte beyond the name is read.
    while (start <= length) {
        size_t end = start;
        while (end < length && name[end] != '/' && name[end] != '\\')
            ++end;
        if (end - start == 2 && name[start] == '.' && name[start + 1] == '.')
            return refuse("Filename contains a .. component", true, name, length);
        start = end + 1;
    }
    return true;
}

bool FileSys::isSafeRelativePathX(XString &name, LogBase *log) {
    const char *p = name.getUtf8();
    return isSafeRelativePath(p, static_cast<size_t>(name.getSizeUtf8()), log);
}

// Reserves a name by creating the file, not by checking whether it is free, so two processes
// cannot both get the same one. `path` and `keepOpen` are written only on success.
bool FileSys::createTempFile(const std::string &baseNameUtf8, const std::string &dirUtf8,
                             std::string &path, platform::File *keepOpen) {
    std::string stem = baseNameUtf8.empty() ? "x" : baseNameUtf8;
    // An empty directory means the temporary directory, never the root.
    std::string dir = dirUtf8.empty() ? platform::tempDirectory() : dirUtf8;
    if (dir.back() != '/' && dir.back() != '\\')
        dir += '/';
    // Guarantees a dot, so the rfind below always finds one and substr cannot be given npos.
    if (stem.find('.') == std::string::npos)
        stem += ".tmp";
    // Splits at the last dot: "report.tar.gz" becomes "report.tar" and ".gz", giving a name such
    // as "report.tar_K3ZQ.gz". An empty base name gives one such as "x_K3ZQ.tmp".
    const size_t dot = stem.rfind('.');
    const std::string ext = stem.substr(dot);
    stem.resize(dot);

    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        char chars[kTempChars];
        if (!randomNameChars(chars, kTempChars))
            return false;
        std::string candidate = dir + stem + "_" + std::string(chars, kTempChars) + ext;
        platform::File f;
        if (f.open(candidate.c_str(), platform::kGenericWrite, platform::kCreateNew,
                   platform::kOpenNoFollow | platform::kOpenPrivate)) {
            path = candidate;
            // Ownership of the open file moves to the caller, who can write to it without opening
            // it by name again.
            if (keepOpen)
                *keepOpen = std::move(f);
            return true;
        }
        // Only a name already in use is worth another try; a missing directory or refused access
        // would fail the same way each time. The error is read straight after the open, before
        // another call can change it.
        if (platform::getLastError() != platform::kErrorFileExists)
            return false;
    }
    return false;
}

bool FileSys::makeTempFilename(XString &baseName, XString &dir, XString &out) {
    std::string base, d, path;
    if (!quietPath(baseName, base) || !quietPath(dir, d) || !createTempFile(base, d, path, nullptr))
        return false;
    setX(out, path);
    return true;
}

// A null base name or directory is treated as empty and so takes the defaults of createTempFile.
bool FileSys::getTempFilenameInDir(const char *baseNameUtf8, const char *dirUtf8,
                                   StringBuffer &out) {
    std::string path;
    if (!createTempFile(baseNameUtf8 ? baseNameUtf8 : "", dirUtf8 ? dirUtf8 : "", path, nullptr))
        return false;
    out.setString(path.c_str());
    return true;
}

// Same as makeTempFilename with directory and base name in the opposite order; both are XStrings,
// so the compiler does not notice a mix-up.
bool FileSys::getTempFilenameX(XString &dir, XString &baseName, XString &out) {
    return makeTempFilename(baseName, dir, out);
}

// The empty XString stands for the directory and makes createTempFile choose the temporary one.
bool FileSys::getTempFilenameInTempDir(XString &baseName, XString &out) {
    XString none;
    return makeTempFilename(baseName, none, out);
}

bool FileSys::getTempFilename(const char *baseNameUtf8, StringBuffer &out) {
    std::string path;
    if (!createTempFile(baseNameUtf8 ? baseNameUtf8 : "", "", path, nullptr))
        return false;
    return out.append(path);
}

bool FileSys::createTempFileUtf8(const char *baseNameUtf8, const char *dirUtf8,
                                 StringBuffer &outPath, platform::File &file) {
    std::string path;
    if (!createTempFile(baseNameUtf8 ? baseNameUtf8 : "", dirUtf8 ? dirUtf8 : "", path, &file))
        return false;
    outPath.setString(path.c_str());
    return true;
}

// Writes through the handle that created the file, so there is no gap in which the name could come
// to mean another file. `outPath` is set only once all the data has been written.
bool FileSys::writeTempFile(XString &dir, XString &baseName, const void *data, uint64_t size,
                            XString &outPath, LogBase *log) {
    std::string base, d, path;
    if (!CF::xPathToUtf8(baseName, base, log) || !CF::xPathToUtf8(dir, d, log))
        return false;
    platform::File f;
    if (!createTempFile(base, d, path, &f)) {
        if (log) {
            std::string err = osErrorText();
            log->logError("Failed to create a temporary file");
            // Names the directory actually used when none was given. The temporary string lives
            // until the end of the statement, so the pointer stays valid during the call.
            log->logData("directory", d.empty() ? platform::tempDirectory().c_str() : d.c_str());
            log->logData("osErrorInfo", err.c_str());
        }
        return false;
    }
    if (!nothingToWrite(data, size) && !f.writeAll(data, size)) {
        // Closing and deleting can overwrite the last error, so the code of the failed write is
        // saved and put back for the log and the caller. The close comes first because Windows
        // does not delete a file held open without delete sharing.
        uint32_t code = platform::getLastError();
        f.close();
        platform::deleteFile(path.c_str());
        platform::setLastError(code);
        if (log) {
            std::string err = osErrorText();
            log->logData("filename", path.c_str());
            log->logError(err.c_str());
            log->logError("Failed to write complete file (1)");
        }
        return false;
    }
    setX(outPath, path);
    return true;
}

bool FileSys::ensureDirectoryForFileAnsi(const char *ansiPath, LogBase *log) {
    // The name is checked before conversion and before a directory is made, so a name with a
    // wildcard creates nothing.
    if (!ansiPath || !isValidFilename(ansiPath, log))
        return false;
    std::string p;
    return CF::ansiPathToUtf8(ansiPath, p, log) && ensureDirectoryForFile(p.c_str(), log);
}

// Extends `walkDir` by one level and changes it only on success, so after a failure it still names
// the last directory reached.
bool enterOrCreateDirectory(std::string &walkDir, const char *name, LogBase *log) {
    if (!name || !*name || std::strchr(name, '\\') || std::strchr(name, '/')) {
        if (log) {
            log->logInfo("Cannot set directory, bad path");
            log->logData("path", name ? name : "null");
        }
        return false;
    }
    std::string next = walkDir;
    // No slash is added after the root or to an empty start: "/" and "a" give "/a", an empty
    // `walkDir` and "a" give the relative "a", and "/srv" and "data" give "/srv/data".
    if (!next.empty() && next.back() != '/')
        next += '/';
    next += name;
    platform::FileStatus st;
    if (platform::getFileStatus(next.c_str(), st) && st.isDirectory) {
        walkDir = next;
        return true;
    }
    if (!platform::createDirectory(next.c_str())) {
        // Saved because the status check that follows may replace it, and the log should show why
        // the creation failed.
        const uint32_t code = platform::getLastError();
        // Another process may have made it meanwhile.
        if (platform::getFileStatus(next.c_str(), st) && st.isDirectory) {
            walkDir = next;
            return true;
        }
        platform::setLastError(code);
        if (log) {
            std::string err = "CreateDirectory: " + osErrorText();
            log->logError("Failed to create directory");
            log->logData("path", next.c_str());
            log->logError(err.c_str());
        }
        return false;
    }
    walkDir = next;
    return true;
}

// Walks the path from the left and creates what is missing. It stops at the first component that
// fails; directories made before that point stay.
bool createDirectoryTree(const char *pathUtf8, LogBase *log) {
    if (!pathUtf8)
        return false;
    const std::string path = withSlashes(pathUtf8);
    platform::FileStatus st;
    // An existing directory is accepted at once, without touching its parents one by one.
    if (!path.empty() && platform::getFileStatus(path.c_str(), st) && st.isDirectory)
        return true;
    // The starting point keeps an absolute path absolute; without the "/" the path "/a/b" would be
    // created below the current directory.
    std::string walk = !path.empty() && path[0] == '/' ? "/" : "";
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        // Skips the empty pieces from leading, doubled and trailing slashes, which
        // enterOrCreateDirectory would reject as a bad path. "/a//b/" therefore visits only "/a"
        // and "/a/b".
        if (end > start) {
            std::string component = path.substr(start, end - start);
            if (!enterOrCreateDirectory(walk, component.c_str(), log))
                return false;
        }
        start = end + 1;
    }
    return true;
}

bool ensureDirectory(const char *pathUtf8, LogBase *log) {
    return createDirectoryTree(pathUtf8, log);
}

bool ensureDirectoryForFile(const char *filePathUtf8, LogBase *log) {
    if (!filePathUtf8)
        return false;
    // Unifying the separators first lets one rfind locate the last one: "logs\app/x.txt" gives the
    // directory "logs/app".
    const std::string path = withSlashes(filePathUtf8);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return true;
    // The file sits directly in the root, which needs no creating.
    if (slash == 0)
        return true;
    // Everything before the last slash is taken as the directory, so "a/b/" creates "a/b".
    return ensureDirectory(path.substr(0, slash).c_str(), log);
}

} // namespace vantrel
