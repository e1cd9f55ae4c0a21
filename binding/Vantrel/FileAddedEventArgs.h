#pragma once
#include <Vantrel/EventArgs.h>
#include <Vantrel/Export.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace Vantrel {

// A file that was added to the archive; setting Abort adds no further files.
// Sizes above 4 GiB - 1 read as 0xFFFFFFFF.
class VANTREL_API FileAddedEventArgs : public EventArgs {
public:
    FileAddedEventArgs(const String &fileName, uint32_t fileSize);
    ~FileAddedEventArgs() override;

    String get_FileName() const;
    uint32_t get_FileSize() const;
    bool get_Abort() const;
    void put_Abort(bool abort);

private:
    String m_fileName;
    uint32_t m_fileSize;
    bool m_abort = false;
};

} // namespace Vantrel
