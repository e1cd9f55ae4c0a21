/*
 * Fills a record of public fields from a path and converts times to and from the packed DOS
 * format. The load methods bring their path to UTF-8 and meet in loadCore, which asks for the
 * status by path first and then opens the file. Attributes come from the first step, times and
 * size from the open descriptor, so a load that fails in between leaves the record partly filled.
 * The DOS converters are static and need no loaded record; getDosDateTime feeds them the loaded
 * times.
 */
#include "foundation/files/FileInfo.h"

#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/XString.h"
#include "platform/system/Fatal.h"
#include "platform/files/File.h"
#include "platform/time/SysTime.h"
#include "platform/time/TimeZone.h"

#include <utility>

namespace vantrel {

FileInfo::FileInfo() = default;

FileInfo::~FileInfo() {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileInfo");
}

void FileInfo::resetRecord() {
    m_doesNotExist = false;
    m_lastWriteTime = {};
    m_creationTime = {};
    m_lastAccessTime = {};
    m_attributes = 0;
    m_isDirectory = false;
    m_sizeLow = 0;
    m_sizeHigh = 0;
    m_path.clear();
}

bool FileInfo::loadFileInfoUtf8(const char *path, LogBase *log) {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileInfo");
    m_doesNotExist = false;
    if (!path) {
        resetRecord();
        if (log)
            log->logError("loadFileInfoUtf8 failed: no filename");
        return false;
    }
    // Linux paths are UTF-8 bytes: both variants end in the same system call.
    return loadCore(path, true, log);
}

bool FileInfo::loadFileInfoUtf8(const char *path, LogBase *log, platform::File &keepOpen) {
    // Closed before anything can fail, so that a failed load never leaves the caller with an
    // earlier file still open.
    keepOpen.close();
    // The two-argument form resets the record, logs the missing name and returns false.
    if (!path)
        return loadFileInfoUtf8(path, log);
    platform::verifyCheckByte(m_magic, kCheckByte, "FileInfo");
    m_doesNotExist = false;
    return loadCore(path, true, log, &keepOpen);
}

bool FileInfo::loadFileInfoAnsi(const char *ansiPath, LogBase *log) {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileInfo");
    // Resetting before the null check keeps a failed call from showing the previous file's record.
    resetRecord();
    if (!ansiPath) {
        if (log)
            log->logError("loadFileInfoAnsi failed: no filename");
        return false;
    }
    XString p;
    p.setFromAnsi(ansiPath);
    return loadCore(p.getUtf8(), true, log);
}

bool FileInfo::loadFileInfoWide(const char16_t *widePath, LogBase *log) {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileInfo");
    resetRecord();
    if (!widePath)
        return false;
    XString p;
    p.setFromUnicode(widePath);
    return loadCore(p.getUtf8(), false, log);
}

// Needs a non-null path, since its first byte is read at once. When the open fails, the path, the
// attributes and the directory flag stay set while times and size are still zero, so callers must
// go by the return value.
bool FileInfo::loadCore(const char *utf8Path, bool verbose, LogBase *log,
                        platform::File *keepOpen) {
    resetRecord();
    if (!*utf8Path) {
        if (log && verbose)
            log->logError("loadFileInfoAnsi failed: no filename");
        return false;
    }
    platform::FileStatus st;
    if (!platform::getFileStatus(utf8Path, st, true)) {
        if (log && verbose) {
            log->logData("curDir", platform::currentDirectory().c_str());
            log->logError("loadFileInfoAnsi failed: cannot get attributes");
        }
        // The status call also fails for a file that exists but cannot be examined, so a second
        // check decides whether m_doesNotExist is set. Its message does not depend on `verbose`.
        if (!FileSys::fileExistsUtf8(utf8Path, nullptr)) {
            m_doesNotExist = true;
            if (log)
                log->logError("File does not exist.");
        }
        if (log && verbose)
            log->logData("filename", utf8Path);
        return false;
    }
    m_attributes = st.attributes;
    m_isDirectory = (st.attributes & platform::kFileAttributeDirectory) != 0;
    m_path.append(utf8Path);

    // The record is taken from an open descriptor, as the system would report it to a reader;
    // the open does not wait on a FIFO.
    platform::File f;
    uint32_t flags = platform::kOpenNonBlocking;
    if (m_isDirectory)
        flags |= platform::kOpenDirectoryToo;
    if (!f.open(utf8Path, platform::kGenericRead, platform::kOpenExisting, flags)) {
        if (log && verbose) {
            log->logError("loadFileInfoAnsi failed: cannot open for reading");
            log->logData("filename", utf8Path);
        }
        return false;
    }
    platform::FileStatus open;
    if (!f.getStatus(open)) {
        if (log && verbose) {
            log->logError("loadFileInfoAnsi failed: cannot get file time");
            log->logData("filename", utf8Path);
        }
        return false;
    }
    m_creationTime = open.creationTime;
    m_lastAccessTime = open.lastAccessTime;
    m_lastWriteTime = open.lastWriteTime;
    // A size of 0x100000005 is stored as low 5 and high 1.
    m_sizeLow = static_cast<uint32_t>(open.size);
    m_sizeHigh = static_cast<uint32_t>(open.size >> 32);
    // For a directory or a FIFO the caller's file stays closed, and the descriptor goes away with
    // `f` on return.
    if (keepOpen != nullptr && open.isRegular)
        *keepOpen = std::move(f);
    return true;
}

bool FileInfo::fileTimeToDosDateTime(const platform::FileTime &t, uint16_t *dosDate,
                                     uint16_t *dosTime) {
    int64_t seconds = 0;
    uint32_t nanos = 0;
    // The nanoseconds are dropped, as the DOS time cannot hold even single seconds.
    platform::fileTimeToUnix(t, seconds, nanos);
    platform::SystemTime local;
    if (!platform::unixTimeToLocalTime(seconds, local))
        return false;
    return systemTimeToDosDateTime(local, dosDate, dosTime);
}

bool FileInfo::systemTimeToDosDateTime(const platform::SystemTime &t, uint16_t *dosDate,
                                       uint16_t *dosTime) {
    // The DOS date counts years from 1980 in 7 bits and the time keeps 2-second steps.
    if (t.wYear < 1980 || t.wYear > 2107)
        return false;
    // The year sits in bits 9 to 15, the month in 5 to 8 and the day in 0 to 4. 2024-03-15 gives
    // 44 << 9 | 3 << 5 | 15 = 0x586F. The range check above keeps the year offset within 0 to 127,
    // so it fits its 7 bits.
    if (dosDate)
        *dosDate = static_cast<uint16_t>((t.wYear - 1980) << 9 | t.wMonth << 5 | t.wDay);
    // 13:45:31 gives 13 << 11 | 45 << 5 | 15 = 0x6DAF. The odd second is lost and reads back as
    // 30.
    if (dosTime)
        *dosTime = static_cast<uint16_t>(t.wHour << 11 | t.wMinute << 5 | t.wSecond / 2);
    return true;
}

// The fields are unpacked as stored, with no range check: a date of 0 gives 1980 with month 0 and
// day 0, so a caller that needs a real calendar date has to test for it.
void FileInfo::dosDateTimeToSystemTime(uint16_t dosDate, uint16_t dosTime,
                                       platform::SystemTime &out) {
    out = platform::SystemTime{};
    out.wYear = static_cast<uint16_t>(1980 + (dosDate >> 9));
    out.wMonth = static_cast<uint16_t>(dosDate >> 5 & 0x0F);
    out.wDay = static_cast<uint16_t>(dosDate & 0x1F);
    out.wHour = static_cast<uint16_t>(dosTime >> 11);
    out.wMinute = static_cast<uint16_t>(dosTime >> 5 & 0x3F);
    out.wSecond = static_cast<uint16_t>((dosTime & 0x1F) * 2);
}

bool FileInfo::getDosDateTime(uint16_t *dosDate, uint16_t *dosTime) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileInfo");
    return fileTimeToDosDateTime(m_isDirectory ? m_creationTime : m_lastWriteTime, dosDate,
                                 dosTime);
}

} // namespace vantrel
