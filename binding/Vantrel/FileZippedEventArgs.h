#pragma once
#include <Vantrel/EventArgs.h>
#include <Vantrel/Export.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace Vantrel {

/// The arguments of Zip::OnFileZipped: an entry that was written into the archive, with its
/// size and compressed size; setting Abort stops the write.
///
/// Sizes above 4 GiB - 1 read as 0xFFFFFFFF.
class VANTREL_API FileZippedEventArgs : public EventArgs {
public:
    /// The entry's name and sizes, Abort false.
    FileZippedEventArgs(const String &fileName, uint32_t fileSize, uint32_t compressedSize);
    /// Destroys the arguments.
    ~FileZippedEventArgs() override;

    /// The entry's name in the archive.
    String get_FileName() const;
    /// The size of the entry's uncompressed data.
    uint32_t get_FileSize() const;
    /// The size of the data written for the entry.
    uint32_t get_CompressedSize() const;
    /// Whether the write is to stop; false until a handler sets it.
    /// @{
    bool get_Abort() const;
    void put_Abort(bool abort);
    /// @}

private:
    String m_fileName;
    uint32_t m_fileSize;
    uint32_t m_compressedSize;
    bool m_abort = false;
};

} // namespace Vantrel
