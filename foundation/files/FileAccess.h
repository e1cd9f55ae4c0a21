#pragma once
#include "platform/files/File.h"

#include <cstdint>

namespace vantrel {

class DataBuffer;
class LogBase;

// The file beneath a MemoryData view: reads at offsets and marker searches.
class FileAccess {
public:
    static constexpr uint8_t kCheckByte = 0x4A;

    FileAccess() = default;
    FileAccess(const FileAccess &) = delete;
    FileAccess &operator=(const FileAccess &) = delete;
    // Closes the file.
    virtual ~FileAccess();

    // Opens for reading; a file already open is closed first. A null or empty path fails.
    bool openUtf8(const char *utf8Path, LogBase *log);
    void close();
    bool isOpen() const;
    // The file's size; false when no file is open or it cannot be asked.
    bool getSize(uint64_t &size) const;

    // Reads exactly `len` bytes at `offset` into `out` (replacing its content); false when
    // the move or the read fails or fewer bytes came.
    bool readAt(uint32_t offset, uint32_t len, DataBuffer *out);
    // Reads up to `max` bytes at `offset`; `out`'s size is the number read.
    bool readUpTo(uint32_t offset, uint32_t max, DataBuffer *out);

    // Searches from `*offset` for the little-endian marker; on success `*offset` is the
    // marker's absolute offset and `out` holds its 4 bytes. `*offset` is unchanged on failure.
    bool findSignature(uint32_t *offset, uint32_t signature, DataBuffer *out);
    bool findEitherSignature(uint32_t *offset, uint32_t sig1, uint32_t sig2, DataBuffer *out);

    // Scans `file` from its current position in 20000-byte reads for either marker (compared
    // as little-endian words at every byte offset). On success `skipped` is the number of
    // bytes before the marker, `found` the marker matched, and `bufferedAfter` the number of
    // bytes already read past its end. False when the file ends first or a read fails.
    static bool scanForSignature(platform::File &file, uint32_t sig1, uint32_t sig2,
                                 uint64_t &skipped, uint32_t &found, uint32_t &bufferedAfter);

private:
    bool findCore(uint32_t *offset, uint32_t sig1, uint32_t sig2, DataBuffer *out);
    bool readCore(uint32_t offset, uint32_t len, DataBuffer *out, bool exact);

    uint8_t m_magic = kCheckByte;
    platform::File m_file;
    uint32_t m_position = 0;
};

} // namespace vantrel
