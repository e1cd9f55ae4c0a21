#pragma once
#include <Vantrel/EventArgs.h>
#include <Vantrel/Export.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace Vantrel {

/// The arguments of Zip::OnToBeUnzipped: an entry about to be extracted. Setting Exclude skips
/// it.
///
/// Sizes above 4 GiB - 1 read as 0xFFFFFFFF.
class VANTREL_API ToBeUnzippedEventArgs : public EventArgs {
public:
    /// The entry's name, sizes and kind, Exclude false.
    ToBeUnzippedEventArgs(const String &fileName, uint32_t compressedSize, uint32_t fileSize,
                          bool isDirectory);
    /// Destroys the arguments.
    ~ToBeUnzippedEventArgs() override;

    /// The entry's name in the archive.
    String get_FileName() const;
    /// The size of the entry's stored data.
    uint32_t get_CompressedSize() const;
    /// The size of the entry's uncompressed data.
    uint32_t get_FileSize() const;
    /// Whether the entry is a directory.
    bool get_IsDirectory() const;
    /// Whether the entry is skipped; false until a handler sets it.
    /// @{
    bool get_Exclude() const;
    void put_Exclude(bool exclude);
    /// @}

private:
    String m_fileName;
    uint32_t m_compressedSize;
    uint32_t m_fileSize;
    bool m_isDirectory;
    bool m_exclude = false;
};

} // namespace Vantrel
