#pragma once
#include <Vantrel/EventArgs.h>
#include <Vantrel/Export.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace Vantrel {

// An entry about to be extracted. Setting Exclude skips it. Sizes above 4 GiB - 1 read as
// 0xFFFFFFFF.
class VANTREL_API ToBeUnzippedEventArgs : public EventArgs {
public:
    ToBeUnzippedEventArgs(const String &fileName, uint32_t compressedSize, uint32_t fileSize,
                          bool isDirectory);
    ~ToBeUnzippedEventArgs() override;

    String get_FileName() const;
    uint32_t get_CompressedSize() const;
    uint32_t get_FileSize() const;
    bool get_IsDirectory() const;
    bool get_Exclude() const;
    void put_Exclude(bool exclude);

private:
    String m_fileName;
    uint32_t m_compressedSize;
    uint32_t m_fileSize;
    bool m_isDirectory;
    bool m_exclude = false;
};

} // namespace Vantrel
