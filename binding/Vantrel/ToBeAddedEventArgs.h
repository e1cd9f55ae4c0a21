#pragma once
#include <Vantrel/EventArgs.h>
#include <Vantrel/Export.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace Vantrel {

// A file about to be added to the archive: its path and size. Setting Exclude leaves it out.
// Sizes above 4 GiB - 1 read as 0xFFFFFFFF.
class VANTREL_API ToBeAddedEventArgs : public EventArgs {
public:
    ToBeAddedEventArgs(const String &fileName, uint32_t fileSize);
    ~ToBeAddedEventArgs() override;

    String get_FileName() const;
    uint32_t get_FileSize() const;
    bool get_Exclude() const;
    void put_Exclude(bool exclude);

private:
    String m_fileName;
    uint32_t m_fileSize;
    bool m_exclude = false;
};

} // namespace Vantrel
