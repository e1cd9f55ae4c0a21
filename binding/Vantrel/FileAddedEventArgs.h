#pragma once
#include <Vantrel/EventArgs.h>
#include <Vantrel/Export.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace Vantrel {

/// The arguments of Zip::OnFileAdded: a file that was added to the archive; setting Abort adds
/// no further files.
///
/// Sizes above 4 GiB - 1 read as 0xFFFFFFFF.
class VANTREL_API FileAddedEventArgs : public EventArgs {
public:
    /// The file's path and size, Abort false.
    FileAddedEventArgs(const String &fileName, uint32_t fileSize);
    /// Destroys the arguments.
    ~FileAddedEventArgs() override;

    /// The file's full path; for a pattern that names one file, the entry's name.
    String get_FileName() const;
    /// The file's size in bytes.
    uint32_t get_FileSize() const;
    /// Whether adding is to stop; false until a handler sets it.
    /// @{
    bool get_Abort() const;
    void put_Abort(bool abort);
    /// @}

private:
    String m_fileName;
    uint32_t m_fileSize;
    bool m_abort = false;
};

} // namespace Vantrel
