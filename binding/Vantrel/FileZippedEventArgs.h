#pragma once
#include <Vantrel/EventArgs.h>
#include <Vantrel/Export.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace Vantrel {

// An entry that was written into the archive, with its size and compressed size; setting Abort
// stops the write.
// Sizes above 4 GiB - 1 read as 0xFFFFFFFF.
class VANTREL_API FileZippedEventArgs : public EventArgs {
public:
    FileZippedEventArgs(const String &fileName, uint32_t fileSize, uint32_t compressedSize);
    ~FileZippedEventArgs() override;

    String get_FileName() const;
    uint32_t get_FileSize() const;
    uint32_t get_CompressedSize() const;
    bool get_Abort() const;
    void put_Abort(bool abort);

private:
    String m_fileName;
    uint32_t m_fileSize;
    uint32_t m_compressedSize;
    bool m_abort = false;
};

} // namespace Vantrel
