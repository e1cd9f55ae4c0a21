#pragma once
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/VantrelObject.h"
#include "platform/files/FileTime.h"
#include "platform/time/SysTime.h"

#include <cstdint>

namespace vantrel {

class LogBase;
class Output;
class ProgressMonitor;
class ZipCryptParams;

// The data of a memory entry: its plain bytes and what its headers need (DOS time, CRC-32,
// compressed size, offset of the local header). It writes the entry's local header, data
// (compressed and encrypted on the way) and central header, and hands its bytes to readers.
//
// The time is fixed by the first of: setting it, reading it, writing the entry. CRC-32, sizes
// and local header offset describe the last write and keep their values when the data
// changes. Sizes and offsets are 64-bit; what the 32-bit Zip records cannot hold is refused.
class AltData : public VantrelObject {
public:
    AltData();
    ~AltData() override;

    // Appends the bytes (nothing for null or 0); false when the data would reach 4 GiB.
    bool appendData(const void *data, uint32_t length);
    // Replaces the bytes by a copy; null or 0 leaves no data.
    void setData(const void *data, uint32_t length);
    // Inflates raw deflate data and holds the result, the input's length as compressed size.
    // Null or 0 does nothing. Inflation stops as soon as the result would pass `maxSize` bytes.
    // On failure ("Failed to inflate data"; also for a result of 4 GiB or more or past
    // `maxSize`) the object stays as it was.
    bool inflateFrom(const void *data, uint32_t length, LogBase &log,
                     uint64_t maxSize = UINT64_MAX);

    // Writes the local header at `offset` (the archive position of the next byte, advanced by
    // what was written), the name in the code page, the extra field and the data. Any
    // encryption but none makes the method 8 at level 6; a method other than 0 and 8 is
    // refused. False for a missing output or name (the size is then reported to the monitor
    // as done) and whenever the data could not be written in full, so that no central record
    // is written for it.
    bool writeLocal(Output *output, uint64_t &offset, const char *utf8Name, uint32_t method,
                    uint32_t level, ProgressMonitor *progress, LogBase *log,
                    ZipCryptParams &cryptParams, int codePage);
    // Writes the central header of the last local write with the name, the comment (may be
    // null) and, for WinZip AES, the AE field.
    bool writeCentral(Output *output, uint64_t &offset, const char *utf8Name, const char *comment,
                      ZipCryptParams &cryptParams, LogBase &log, int codePage);

    // Appends the plain bytes.
    bool appendTo(DataBuffer &out) const;
    // Writes the plain bytes as the whole file (with `dropDirectories`, into the name after the
    // last slash or backslash). The file is written beside its target and renamed over it, so
    // a failure leaves no partial file and an existing one as it was; a symlink at the path is
    // replaced, never followed. The size is reported to the monitor as done either way. A null
    // path writes nothing and succeeds.
    bool saveToFile(LogBase *log, const char *utf8Path, bool dropDirectories,
                    ProgressMonitor *progress);

    // The entry's time as a file time of local clock values (no time-zone change); the
    // current local time when none was set yet, which then stays.
    void getFileTime(platform::FileTime &out);
    // Keeps the local clock values as the entry's DOS date and time; false (nothing changed)
    // for a year outside 1980..2107, which DOS times cannot hold.
    bool setFileTime(const platform::SystemTime &localTime);

    uint32_t getCrc() const { return m_crc; }
    uint64_t getCompressedSize() const { return m_compressedSize; }
    uint32_t getDataSize() const { return m_data.getSize(); }
    const unsigned char *getData() const { return m_data.getData2(); }
    uint32_t getMethod() const { return m_method; }
    uint32_t getLevel() const { return m_level; }
    uint64_t getLocalHeaderOffset() const { return m_localHeaderOffset; }
    uint16_t getDosDate() const { return m_dosDate; }
    uint16_t getDosTime() const { return m_dosTime; }

private:
    // The current local time becomes the entry's time when none is set.
    void ensureTime();
    // The header flags of the entry as last written.
    uint16_t flagsFor(const ZipCryptParams &cryptParams, uint64_t size) const;

    uint32_t m_method = 0;
    uint32_t m_level = 0;
    bool m_timeSet = false;
    uint16_t m_dosDate = 0;
    uint16_t m_dosTime = 0;
    uint32_t m_crc = 0;
    uint64_t m_localHeaderOffset = 0;
    uint16_t m_internalAttributes = 0;
    uint64_t m_compressedSize = 0;
    // The plain size the last local header carries: the held size, or for an own-cipher entry
    // the size of its encrypted middle layer.
    uint64_t m_headerUncompressedSize = 0;
    // The held size at the last write, which the central header repeats.
    uint64_t m_writtenSize = 0;
    DataBuffer m_data;
};

} // namespace vantrel
