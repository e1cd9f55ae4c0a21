// libFuzzer target: the bytes as a disk-cache file (".caf": directory, slots, entry records),
// as a response-store file (".dat" header) and as the client's store buffer (offset, header
// text, body). The readers must stay inside the bytes; a record that loads must come back the
// same after being written again, and the header and buffer readers must give only what lies
// inside the bytes.
#include "foundation/containers/DataBuffer.h"
#include "foundation/files/MemoryData.h"
#include "foundation/text/StringBuffer.h"
#include "web/cache/CacheEntry.h"
#include "web/cache/CacheFile.h"
#include "web/cache/CacheFileDir.h"
#include "web/cache/StoreBuffer.h"
#include "web/cache/StoreFile.h"
#include "web/http/HttpResponseHeader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Bodies are expanded to at most this much, so each run stays cheap.
constexpr uint32_t kMaxBody = 1u << 20;

void check(bool condition) {
    if (!condition)
        std::abort();
}

void viewOf(vantrel::MemoryData &view, const uint8_t *data, size_t size) {
    view.setOwnsMemory(false);
    view.setDataFromMemory(data, static_cast<uint32_t>(size));
}

void cacheFile(const uint8_t *data, size_t size) {
    using namespace vantrel;
    MemoryData view;
    viewOf(view, data, size);
    CacheFileDir dir;
    if (!dir.read(view))
        return;
    check(dir.count <= dir.capacity && 8 + 8 * uint64_t{dir.capacity} <= size);
    for (const CacheFileDir::Slot &slot : dir.slots) {
        StringBuffer key;
        if (!CacheEntry::readKey(view, slot.offset, key))
            continue;
        uint32_t offset = 0;
        CacheEntrySummary summary;
        if (CacheFile::findEntry(view, key, offset, summary))
            check(offset + 20ull <= size);
        CacheEntry entry;
        if (!entry.load(view, slot.offset, kMaxBody))
            continue;
        check(entry.getKey().equals(key.getString()));
        // What loads writes back as a record that loads to the same entry.
        CacheEntry copy;
        copy.build(entry.getKey().getString(), entry.getHeaderText().getString(), entry.getBody(),
                   false, 0, 2, 0, "Nothing");
        DataBuffer record;
        if (!copy.save(record))
            continue;
        MemoryData again;
        viewOf(again, record.getData2(), record.getSize());
        CacheEntry reloaded;
        check(reloaded.load(again, 0));
        check(reloaded.getKey().equals(entry.getKey().getString()));
        check(reloaded.getHeaderText().equals(entry.getHeaderText().getString()));
        check(reloaded.getBody().getSize() == entry.getBody().getSize() &&
              (entry.getBody().getSize() == 0 ||
               std::memcmp(reloaded.getBody().getData2(), entry.getBody().getData2(),
                           entry.getBody().getSize()) == 0));
    }
}

void storeFile(const uint8_t *data, size_t size) {
    using namespace vantrel;
    StoreFile::Header header;
    if (StoreFile::parseHeader(data, size, size, header) != StoreFile::Verdict::Ok)
        return;
    check(header.length >= StoreFile::kEtagAt && header.length <= StoreFile::kMaxHeader &&
          header.length <= size);
    check(StoreFile::kEtagAt + header.etag.getSize() <= header.length);
    check(StoreFile::hasMarker(data, size));
}

void storeBuffer(const uint8_t *data, size_t size) {
    using namespace vantrel;
    StringBuffer text;
    int32_t offset = 0;
    if (!StoreBuffer::split(data, static_cast<uint32_t>(size), text, offset))
        return;
    check(offset >= 4 && static_cast<size_t>(offset) <= size);
    check(static_cast<size_t>(text.getSize()) == static_cast<size_t>(offset) - 4);
    HttpResponseHeader header;
    header.parse(text.getString());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    cacheFile(data, size);
    storeFile(data, size);
    storeBuffer(data, size);
    return 0;
}
