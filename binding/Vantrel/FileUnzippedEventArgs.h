#pragma once
#include <Vantrel/EventArgs.h>
#include <Vantrel/Export.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace Vantrel {

// An entry that was extracted; setting Abort extracts no further entries.
// Sizes above 4 GiB - 1 read as 0xFFFFFFFF.
class VANTREL_API FileUnzippedEventArgs : public EventArgs {
public:
    FileUnzippedEventArgs(const String &fileName, uint32_t compressedSize, uint32_t fileSize,
                          bool isDirectory);
    ~FileUnzippedEventArgs() override;

    String get_FileName() const;
    uint32_t get_CompressedSize() const;
    uint32_t get_FileSize() const;
    bool get_IsDirectory() const;
    bool get_Abort() const;
    void put_Abort(bool abort);

private:
    String m_fileName;
    uint32_t m_compressedSize;
    uint32_t m_fileSize;
    bool m_isDirectory;
    bool m_abort = false;
};

} // namespace Vantrel
