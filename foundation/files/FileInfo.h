#pragma once
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"
#include "platform/files/File.h"
#include "platform/files/FileTime.h"
#include "platform/time/SysTime.h"

#include <cstdint>

namespace vantrel {

class LogBase;

// The record of one file or directory: name, attributes, 64-bit size, the three times, and
// its DOS date and time for zip headers. Callers read the fields directly after a load.
class FileInfo : public VantrelObject {
public:
    static constexpr uint8_t kCheckByte = 0xB3;

    FileInfo();
    ~FileInfo() override;

    // Loads the record of a UTF-8 path (symlinks followed). False for a null path or a path
    // that cannot be examined or opened; m_doesNotExist tells a missing file apart.
    bool loadFileInfoUtf8(const char *path, LogBase *log);
    // The same, and for a regular file the descriptor the record was read from is handed to
    // `keepOpen` (open for reading, at offset 0) instead of being closed; it stays closed for
    // anything else or on failure.
    bool loadFileInfoUtf8(const char *path, LogBase *log, platform::File &keepOpen);
    // The same for a path in the ANSI code page; logs each failure with "filename".
    bool loadFileInfoAnsi(const char *ansiPath, LogBase *log);
    // The same for a zero-terminated UTF-16 path; logs only "File does not exist.".
    bool loadFileInfoWide(const char16_t *widePath, LogBase *log);

    // The last-write time (for a directory the creation time) as a local DOS date and time;
    // false when it falls outside 1980..2107.
    bool getDosDateTime(uint16_t *dosDate, uint16_t *dosTime) const;
    // A file time converted to local time and then to DOS date and time fields.
    static bool fileTimeToDosDateTime(const platform::FileTime &t, uint16_t *dosDate,
                                      uint16_t *dosTime);
    // Calendar fields as DOS date and time fields, with no time-zone change (seconds in 2-second
    // steps); false, nothing written, for a year outside 1980..2107.
    static bool systemTimeToDosDateTime(const platform::SystemTime &t, uint16_t *dosDate,
                                        uint16_t *dosTime);
    // The calendar fields of DOS date and time fields, with no time-zone change.
    static void dosDateTimeToSystemTime(uint16_t dosDate, uint16_t dosTime,
                                        platform::SystemTime &out);

    bool m_doesNotExist = false;
    // The path as loaded, in UTF-8.
    StringBuffer m_path;
    bool m_isDirectory = false;
    uint32_t m_sizeLow = 0;
    uint32_t m_sizeHigh = 0;
    platform::FileTime m_lastWriteTime;
    platform::FileTime m_creationTime;
    platform::FileTime m_lastAccessTime;
    uint32_t m_attributes = 0;

private:
    void resetRecord();
    // The common load of a path already in UTF-8; `verbose` selects the ANSI variant's messages.
    bool loadCore(const char *utf8Path, bool verbose, LogBase *log,
                  platform::File *keepOpen = nullptr);

    uint8_t m_magic = kCheckByte;
};

} // namespace vantrel
