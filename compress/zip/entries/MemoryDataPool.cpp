/*
 * Shares opened archive files between entries: a lookup scans the pooled views by path and opens
 * the file when none matches.
 */
#include "compress/zip/entries/MemoryDataPool.h"

#include "foundation/files/MemoryData.h"
#include "foundation/text/StringBuffer.h"

#include <memory>

namespace vantrel {

MemoryDataPool::MemoryDataPool() = default;

MemoryDataPool::~MemoryDataPool() {
    m_views.removeAllObjects();
}

MemoryData *MemoryDataPool::getMemoryData(const char *utf8Path, LogBase *log) {
    if (utf8Path == nullptr)
        return nullptr;
    for (int i = 0; i < m_views.getSize(); ++i) {
        auto *view = m_views.elementAtT<MemoryData>(i);
        if (view != nullptr && view->getFilePath().equals(utf8Path))
            return view;
    }
    auto view = std::make_unique<MemoryData>();
    if (!view->setDataFromFileUtf8(utf8Path, log))
        return nullptr;
    // Ownership passes to the pool here, so the caller gets a borrowed pointer that is valid until
    // the pool dies.
    MemoryData *kept = view.release();
    m_views.append(static_cast<VantrelObject *>(kept));
    return kept;
}

} // namespace vantrel
