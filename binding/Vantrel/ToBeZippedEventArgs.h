#pragma once
#include <Vantrel/EventArgs.h>
#include <Vantrel/Export.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace Vantrel {

/// The arguments of Zip::OnToBeZipped: an entry about to be written into the archive, its name
/// and size. Setting Exclude leaves it out of the written archive.
///
/// Sizes above 4 GiB - 1 read as 0xFFFFFFFF.
class VANTREL_API ToBeZippedEventArgs : public EventArgs {
public:
    /// The entry's name and size, Exclude false.
    ToBeZippedEventArgs(const String &fileName, uint32_t fileSize);
    /// Destroys the arguments.
    ~ToBeZippedEventArgs() override;

    /// The entry's name in the archive.
    String get_FileName() const;
    /// The size of the entry's uncompressed data.
    uint32_t get_FileSize() const;
    /// Whether the entry is left out; false until a handler sets it.
    /// @{
    bool get_Exclude() const;
    void put_Exclude(bool exclude);
    /// @}

private:
    String m_fileName;
    uint32_t m_fileSize;
    bool m_exclude = false;
};

} // namespace Vantrel
