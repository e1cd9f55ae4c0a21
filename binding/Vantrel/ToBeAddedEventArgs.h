#pragma once
#include <Vantrel/EventArgs.h>
#include <Vantrel/Export.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace Vantrel {

/// The arguments of Zip::OnToBeAdded: a file about to be added to the archive, its path and
/// size. Setting Exclude leaves it out.
///
/// Sizes above 4 GiB - 1 read as 0xFFFFFFFF.
class VANTREL_API ToBeAddedEventArgs : public EventArgs {
public:
    /// The file's path and size, Exclude false.
    ToBeAddedEventArgs(const String &fileName, uint32_t fileSize);
    /// Destroys the arguments.
    ~ToBeAddedEventArgs() override;

    /// The file's full path; for a pattern that names one file, the entry's name.
    String get_FileName() const;
    /// The file's size in bytes.
    uint32_t get_FileSize() const;
    /// Whether the file is left out (a pattern that names one file adds it anyway); false
    /// until a handler sets it.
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
