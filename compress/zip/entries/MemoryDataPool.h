#pragma once
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/VantrelObject.h"

namespace vantrel {

class LogBase;
class MemoryData;

// One open read view per archive file, so that every entry of an opened archive reads its
// stored bytes through the same MemoryData during one pass. The views keep their files open
// until the pool dies.
class MemoryDataPool : public VantrelObject {
public:
    MemoryDataPool();
    MemoryDataPool(const MemoryDataPool &) = delete;
    MemoryDataPool &operator=(const MemoryDataPool &) = delete;
    // Deletes every view, closing its file.
    ~MemoryDataPool() override;

    // The view of the file: the first one whose path equals `utf8Path` byte for byte, else a
    // new file-mode view, which joins the pool. Null (pool unchanged) when the file does not
    // open; the reason goes to the log.
    MemoryData *getMemoryData(const char *utf8Path, LogBase *log);

    int getCount() const { return m_views.getSize(); }

private:
    ExtPtrArray m_views;
};

} // namespace vantrel
