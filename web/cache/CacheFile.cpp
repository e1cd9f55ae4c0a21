/*
 * Finds and adds entries in a cache file that holds several records behind a small directory. A
 * look-up works on a view of the file and goes from the key's CRC to a slot and from there to the
 * record. A write opens the file itself, reads the directory and then either starts the file
 * afresh or appends. The CRC written into a slot comes from the entry, so it must be computed in
 * the same way as the one a look-up uses.
 */
#include "web/cache/CacheFile.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/digests/ZipCRC.h"
#include "foundation/files/MemoryData.h"
#include "foundation/text/StringBuffer.h"
#include "platform/files/File.h"
#include "web/cache/CacheEntry.h"
#include "web/cache/CacheFileDir.h"
#include "web/cache/CacheFiles.h"

#include <cstring>

namespace vantrel {

namespace {

bool writeAt(platform::File &file, uint64_t offset, const void *data, uint32_t size) {
    return file.seek(static_cast<int64_t>(offset), platform::SeekFrom::Begin) &&
           file.writeAll(data, size);
}

} // namespace

bool CacheFile::findEntry(MemoryData &view, const StringBuffer &key, uint32_t &recordOffset,
                          CacheEntrySummary &summary) {
    CacheFileDir dir;
    if (!dir.read(view))
        return false;
    const uint32_t crc =
        key.getSize() == 0
            ? 0
            : ZipCRC::calcCRC(reinterpret_cast<const unsigned char *>(key.getString()),
                              static_cast<int32_t>(key.getSize()), nullptr);
    StringBuffer stored;
    for (const CacheFileDir::Slot &slot : dir.slots) {
        // The CRC is a cheap first filter and the key comparison decides. A slot whose record
        // cannot be read is passed over, so one bad record does not hide the others.
        if (slot.crc != crc || !CacheEntry::readKey(view, slot.offset, stored) ||
            !stored.equals(key.getString()) || !CacheEntry::readSummary(view, slot.offset, summary))
            continue;
        recordOffset = slot.offset;
        return true;
    }
    return false;
}

bool CacheFile::writeEntry(const char *pathUtf8, const CacheEntry &entry) {
    DataBuffer record;
    // The record is built before the file is opened, so an entry that cannot be saved neither
    // creates nor changes a file.
    if (!pathUtf8 || !*pathUtf8 || !entry.save(record))
        return false;
    platform::File file;
    bool isNew = false;
    if (!file.open(pathUtf8, platform::kGenericRead | platform::kGenericWrite,
                   platform::kOpenExisting, platform::kOpenNoFollow)) {
        platform::FileStatus st;
        // Something that exists but would not open makes the write fail; creation is tried only
        // when nothing is found at the path.
        if (platform::getFileStatus(pathUtf8, st, false))
            return false;
        if (!CacheFiles::ensureDirectoriesFor(pathUtf8) ||
            !file.open(pathUtf8, platform::kGenericRead | platform::kGenericWrite,
                       platform::kOpenAlways, platform::kOpenNoFollow | platform::kOpenPrivate))
            return false;
        isNew = true;
    }
    uint64_t size = 0;
    if (!file.getSize(size))
        return false;
    CacheFileDir dir;
    if (!isNew && size > 0 && !dir.read(file, size))
        return false;
    const uint32_t keyCrc = entry.getKeyCrc();

    // The head takes 8 + 8 * 10 = 88 bytes, with one slot in use that points at offset 88; the
    // other nine stay zero. The capacity tested is the one read from the file.
    if (isNew || size == 0 || dir.count >= dir.capacity) {
        unsigned char head[CacheFileDir::kFirstRecord] = {};
        store32le(head, CacheFileDir::kCapacity);
        store32le(head + 4, 1);
        store32le(head + 8, CacheFileDir::kFirstRecord);
        store32le(head + 12, keyCrc);
        return writeAt(file, 0, head, sizeof head) &&
               writeAt(file, CacheFileDir::kFirstRecord, record.getData2(), record.getSize());
    }
    // Slots hold 32-bit offsets, so the file must not grow past what they can address.
    if (size + record.getSize() > UINT32_MAX)
        return false;
    unsigned char slot[8];
    store32le(slot, static_cast<uint32_t>(size));
    store32le(slot + 4, keyCrc);
    unsigned char count[4];
    store32le(count, dir.count + 1);
    // With the count written last, a failure in an earlier step leaves the old count, and readers
    // do not see the unfinished slot. With 3 slots in use the new one goes to 8 + 8 * 3 = 32.
    return writeAt(file, size, record.getData2(), record.getSize()) &&
           writeAt(file, 8 + 8 * uint64_t{dir.count}, slot, sizeof slot) &&
           writeAt(file, 4, count, sizeof count);
}

} // namespace vantrel
