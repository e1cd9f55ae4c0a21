#pragma once
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/VantrelObject.h"
#include "foundation/files/FileAccess.h"
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

class LogBase;

// A random-access read view over a memory block or a file. In file mode one window holds the
// bytes read last, so repeated requests for the same offset do not touch the file.
class MemoryData : public VantrelObject {
public:
    static constexpr uint8_t kCheckByte = 0x81;

    MemoryData();
    MemoryData(const MemoryData &) = delete;
    MemoryData &operator=(const MemoryData &) = delete;
    // Frees an owned block and closes the file.
    ~MemoryData() override;

    // Memory mode over the block. An owned previous block (a different one) is freed; blocks
    // owned here come from vtAlloc. Callers lending a block call setOwnsMemory(false) first.
    void setDataFromMemory(const void *data, uint32_t size);
    void setOwnsMemory(bool owns);
    // Switches to file mode over the file; false (mode unchanged) when it cannot be opened.
    bool setDataFromFileUtf8(const char *utf8Path, LogBase *log);
    const StringBuffer &getFilePath() const;
    // Closes the file (the view stays in file mode), frees an owned block, empties the window.
    void clearMemoryData();

    // The bytes the view covers: the block's size, or the file's size when first asked after
    // the file was opened (0 while it cannot be asked): a view reads a file that stays as it is.
    uint64_t getSize();

    // Exactly `len` bytes at `offset`, or null when they are not all there.
    const unsigned char *getData(uint32_t offset, uint32_t len);
    // Up to `max` bytes at `offset`; `*got` receives how many. Null when there are none.
    const unsigned char *getDataUpTo(uint32_t offset, uint32_t max, uint32_t *got);

    // Searches from `*offset` for the little-endian marker: on success `*offset` is its offset
    // and the result points at its 4 bytes; null when there is none.
    const unsigned char *findSignature(uint32_t *offset, uint32_t signature);
    const unsigned char *findEitherSignature(uint32_t *offset, uint32_t sig1, uint32_t sig2);

private:
    void freeBlock();
    const unsigned char *findCore(uint32_t *offset, uint32_t sig1, uint32_t sig2);

    uint8_t m_magic = kCheckByte;
    bool m_fileMode = false;
    bool m_ownsMemory = true;
    const unsigned char *m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_windowOffset = 0;
    uint32_t m_windowLength = 0;
    DataBuffer m_window;
    StringBuffer m_path;
    FileAccess m_file;
    uint64_t m_fileSize = 0;
    bool m_fileSizeKnown = false;
};

} // namespace vantrel
