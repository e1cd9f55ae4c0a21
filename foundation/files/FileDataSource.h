#pragma once
#include "foundation/streams/DataSource.h"
#include "platform/files/File.h"

#include <cstdint>

namespace vantrel {

class LogBase;

// Delivers a file's bytes from its current position. The file is either owned (closed here)
// or lent by the caller. Once a read finds the end, the source has ended and never reopens.
class FileDataSource : public DataSource {
public:
    static constexpr uint8_t kCheckByte = 0x5E;

    FileDataSource() = default;
    // Closes an owned file.
    ~FileDataSource() override;

    // Attaches a file that stays the caller's; it must outlive the source.
    void setHandleNotOwned(platform::File *file);
    // Attaches a file that the source takes over.
    void setHandleOwned(platform::File &&file);
    // A source owning the file opened for reading, or null (the open logged why).
    static FileDataSource *openFileUtf8(const char *utf8Path, LogBase *log);
    // The file's size as halves; false with both zero when there is no file or no size.
    bool getFileSize64(uint32_t *low, uint32_t *high);

    // True with nothing delivered at the end of the file (the source then has ended); a read
    // error is false.
    bool readChunk(void *buf, uint32_t max, uint32_t *got) override;
    bool endOfStream() override;
    bool seekTo(uint32_t offset) override;
    // Leaves the file positioned just after the marker.
    bool findSignature(uint32_t signature, uint32_t *skipped) override;

private:
    platform::File *handle() const;
    void detach();

    uint8_t m_magic = kCheckByte;
    bool m_ownsHandle = false;
    platform::File *m_lent = nullptr;
    platform::File m_owned;
    // The last read came back short, so it met the end: the next one needs no system call.
    bool m_shortRead = false;
};

} // namespace vantrel
