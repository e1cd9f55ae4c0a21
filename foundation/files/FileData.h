#pragma once
#include <cstdint>

namespace vantrel {

class LogBase;

// A whole file read into memory. The block is 4 bytes longer than the file and the byte after
// the content is 0, so a text file reads as a terminated string.
class FileData {
public:
    static constexpr uint8_t kCheckByte = 0xC5;

    FileData() = default;
    FileData(const FileData &) = delete;
    FileData &operator=(const FileData &) = delete;
    // Frees the bytes.
    virtual ~FileData();

    // The file's bytes, or null when it cannot be opened, sized or read whole (a failed read
    // call is logged). An empty file gives a FileData of size 0.
    static FileData *loadFileUtf8(const char *utf8Path, LogBase *log);
    // Reads up to `max` bytes from the start of the file; 0 when it cannot be opened, is
    // empty or cannot be read.
    static uint32_t readFilePrefix(const char *utf8Path, void *buf, uint32_t max, LogBase *log);

    const unsigned char *getData() const;
    uint32_t getSize() const;

private:
    uint8_t m_magic = kCheckByte;
    unsigned char *m_data = nullptr;
    uint32_t m_size = 0;
};

} // namespace vantrel
