#pragma once
#include "foundation/streams/Output.h"
#include "platform/files/File.h"

#include <cstdint>
#include <cstdio>

namespace vantrel {

class LogBase;

// Writes to a file, either through a file (owned or lent) or through a C stdio stream. The
// size is the high-water mark of what was written, the position the tracked file position.
// Over a stream every operation goes to the stream and the 64-bit members answer false and 0.
class OutputFile : public Output {
public:
    static constexpr uint8_t kCheckByte = 0xB3;

    // Over a lent file; position and size start at 0.
    explicit OutputFile(platform::File *file);
    // Over a lent file, for appending: size and position start at the file's size and the
    // file is moved to its end (both 0 when the size cannot be read).
    OutputFile(platform::File *file, bool append);
    // Over a lent stream.
    explicit OutputFile(FILE *stream);
    // Closes an owned file.
    ~OutputFile() override;

    // An output owning a file created (or truncated) for writing, or null.
    static OutputFile *createFileUtf8(const char *utf8Path, LogBase *log);
    // A file created or truncated for writing; `*ok` tells whether it is open.
    static platform::File openForWriteUtf8(const char *utf8Path, bool *ok, LogBase *log);
    // A file opened (or created) for writing and moved to its end; `*ok` tells whether it is.
    static platform::File openForAppendUtf8(const char *utf8Path, bool *ok, LogBase *log);

    FILE *getStream();

    bool seekToEnd() override;
    bool seek(uint32_t offset) override;
    uint32_t tell() override;
    uint32_t write(const void *data, uint32_t size, uint32_t count) override;
    bool seek64(uint32_t low, uint32_t high) override;
    uint64_t tell64() override;

private:
    explicit OutputFile(platform::File &&owned);
    platform::File *handle();
    uint64_t size() const;
    uint64_t position() const;
    void setSize(uint64_t v);
    void setPosition(uint64_t v);

    uint8_t m_magic = kCheckByte;
    bool m_ownsHandle = false;
    platform::File *m_lent = nullptr;
    platform::File m_owned;
    uint32_t m_sizeHigh = 0;
    uint32_t m_positionHigh = 0;
    uint32_t m_sizeLow = 0;
    uint32_t m_positionLow = 0;
    FILE *m_stream = nullptr;
};

} // namespace vantrel
