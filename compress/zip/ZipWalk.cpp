/*
 * Turns the headers of a Zip archive into ZipWalkEntry objects without unpacking any data. walk
 * first tries Walker::fromDirectory, which accepts the central directory only if its records and
 * the local headers agree; on a rejection it logs the reason and runs Walker::forward, which
 * follows the local headers from the start and then attaches the central records by name.
 * fromDirectory writes to the caller's list, comment and end record only after its last check, so
 * forward starts with untouched output. Both read through one ArchiveView, where a new request may
 * invalidate earlier pointers, so bytes needed later are copied first.
 */
#include "compress/zip/ZipWalk.h"

#include "compress/zip/ZipWalkEntry.h"
#include "compress/zipformat/ZipCentralHeader.h"
#include "compress/zipformat/ZipEndRecord.h"
#include "compress/zipformat/ZipExtraField.h"
#include "compress/zipformat/ZipFormat.h"
#include "compress/zipformat/ZipLocalHeader.h"
#include "compress/zipformat/ZipNames.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/files/MemoryData.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

namespace {

constexpr uint32_t kLocal = ZipFormat::kLocalSignature;
constexpr uint32_t kCentral = ZipFormat::kCentralSignature;
constexpr uint32_t kEnd = ZipFormat::kEndSignature;
constexpr uint64_t kMaxComment = ZipFormat::kMaxLength;
// Bytes read ahead from a file, so that neighbouring records cost one read.
constexpr uint32_t kChunk = 65536;

bool isRecordSignature(uint32_t s) {
    return s == kLocal || s == kCentral || s == kEnd;
}

std::string bytesAt(const unsigned char *p, uint32_t n) {
    return std::string(reinterpret_cast<const char *>(p), n);
}

// Exact byte ranges of the archive, checked against its size in 64 bits. A pointer handed out
// stays valid only until the next request.
class ArchiveView {
public:
    ArchiveView(MemoryData &view, uint64_t size, bool fileMode)
        : m_view(view), m_size(size), m_fileMode(fileMode) {}

    uint64_t size() const { return m_size; }

    // `len` bytes at `pos`, or null when they are not all inside the archive.
    const unsigned char *get(uint64_t pos, uint64_t len) {
        // The order matters: pos is compared with the size first, so m_size - pos cannot wrap.
        // With a size of 100 and pos 90, a len of 10 passes and 11 fails. A length of 0 also gives
        // null, so callers test optional fields for emptiness before they ask.
        if (len == 0 || pos > m_size || len > m_size - pos)
            return nullptr;
        if (!m_fileMode)
            return m_view.getData(static_cast<uint32_t>(pos), static_cast<uint32_t>(len));
        // A hit costs no read. After a chunk of 65536 bytes was read at 1000, 30 bytes at 66506
        // are still served, since they end at 66536; a request reaching one byte further starts a
        // new chunk at its own position.
        if (m_chunk && pos >= m_chunkPos && pos + len <= m_chunkPos + m_chunkLen)
            return m_chunk + (pos - m_chunkPos);
        // The next read may replace the buffer m_chunk points into, so it is forgotten before the
        // read and set again only on success.
        m_chunk = nullptr;
        // More than a chunk is fetched directly and not remembered. The archive's tail can be 22 +
        // 65535 = 65557 bytes and then takes this path.
        if (len > kChunk)
            return m_view.getData(static_cast<uint32_t>(pos), static_cast<uint32_t>(len));
        uint32_t got = 0;
        const unsigned char *p = m_view.getDataUpTo(static_cast<uint32_t>(pos), kChunk, &got);
        if (!p || got < len)
            return nullptr;
        m_chunk = p;
        m_chunkPos = pos;
        m_chunkLen = got;
        return p;
    }

    bool read32(uint64_t pos, uint32_t &value) {
        const unsigned char *p = get(pos, 4);
        if (!p)
            return false;
        value = load32le(p);
        return true;
    }

    // Moves `pos` to the next offset at or after it that holds either signature.
    bool find(uint64_t &pos, uint32_t sig1, uint32_t sig2) {
        m_chunk = nullptr;
        if (pos + 4 > m_size)
            return false;
        // The cast loses nothing, since walk refuses archives too big for 32-bit positions. On
        // failure pos keeps its old value.
        uint32_t at = static_cast<uint32_t>(pos);
        if (!m_view.findEitherSignature(&at, sig1, sig2) || at < pos)
            return false;
        pos = at;
        return true;
    }

private:
    MemoryData &m_view;
    uint64_t m_size;
    bool m_fileMode;
    const unsigned char *m_chunk = nullptr;
    uint64_t m_chunkPos = 0;
    uint64_t m_chunkLen = 0;
};

// An entry found through the central directory, before its local header is read.
struct Pending {
    // Owned here until the whole directory has been accepted, so a rejection frees the entries
    // read so far.
    std::unique_ptr<ZipWalkEntry> entry;
    ZipCentralHeader central;
    std::string centralName;
    // The recorded offset plus the shift for a prefix, which makes it a real position in the
    // archive.
    uint64_t localPos = 0;
};

class Walker {
public:
    Walker(ArchiveView &view, LogBase &log, int codePage)
        : m_view(view), m_log(log), m_codePage(codePage) {}

    bool fromDirectory(ExtPtrArray &entries, StringBuffer &comment, unsigned char *endRecord);
    bool forward(ExtPtrArray &entries, StringBuffer &comment, unsigned char *endRecord);
    const std::string &reason() const { return m_reason; }

private:
    bool fail(const char *message, uint64_t position);
    // Keeps a reason and logs no error, because the walk can still succeed through forward.
    bool reject(const char *why) {
        m_reason = why;
        return false;
    }
    void setExtra(ZipWalkEntry &e, const unsigned char *extra, uint32_t length);
    bool readLocal(ZipWalkEntry &e, uint64_t &pos);
    bool readCentral(ExtPtrArray &entries, size_t &hint, uint64_t &pos);
    bool matchCentral(ExtPtrArray &entries, const StringBuffer &name, size_t &hint, int &index);
    bool readPendingLocal(Pending &p, uint64_t limit);

    ArchiveView &m_view;
    LogBase &m_log;
    int m_codePage;
    std::string m_reason;
};

bool Walker::fail(const char *message, uint64_t position) {
    m_log.logError(message);
    m_log.logData("filePosition", std::to_string(position).c_str());
    return false;
}

// Keeps the local extra field and takes the encryption it announces: the own-cipher field, or
// for method 99 the WinZip AES field.
void Walker::setExtra(ZipWalkEntry &e, const unsigned char *extra, uint32_t length) {
    e.localExtra = std::make_unique<DataBuffer>();
    e.localExtra->append(extra, length);
    int32_t kind = 0;
    int32_t bits = 0;
    uint16_t actualMethod = 0;
    // e.localHeader must already be filled, as the method is read from its offset 8. The
    // own-cipher field wins when both are present; with neither, encryption and keyLength keep the
    // values they had.
    if (ZipExtraField::readOwnCipherField(extra, length, kind, bits)) {
        e.encryption = kind;
        e.keyLength = bits;
    } else if (load16le(e.localHeader + 8) == ZipFormat::kMethodWinZipAes &&
               ZipExtraField::readAesField(extra, length, bits, actualMethod)) {
        e.encryption = 4;
        e.keyLength = bits;
    }
}

// Reads one local header at pos with its name, extra field and, for a streamed entry, the data
// descriptor, then moves pos to where the next record is expected; forward reads the next
// signature there. On failure the entry is only partly filled, and the caller drops it.
bool Walker::readLocal(ZipWalkEntry &e, uint64_t &pos) {
    e.localHeaderPos = static_cast<uint32_t>(pos);
    const unsigned char *p = m_view.get(pos, ZipFormat::kLocalHeaderSize);
    if (!p)
        return fail("Failed to get file header", pos);
    std::memcpy(e.localHeader, p, sizeof e.localHeader);
    ZipLocalHeader h;
    h.parse(e.localHeader);
    pos += ZipFormat::kLocalHeaderSize;

    std::string name;
    if (h.fileNameLen != 0) {
        p = m_view.get(pos, h.fileNameLen);
        if (!p)
            return fail("Failed to get filename after file header", pos);
        name = bytesAt(p, h.fileNameLen);
        pos += h.fileNameLen;
    }
    if (h.extraFieldLen != 0) {
        p = m_view.get(pos, h.extraFieldLen);
        if (!p)
            return fail("Failed to get extra field after file header", pos);
        setExtra(e, p, h.extraFieldLen);
        pos += h.extraFieldLen;
    }
    const unsigned char *extra = e.localExtra ? e.localExtra->getData2() : nullptr;
    ZipNames::entryNameToUtf8(reinterpret_cast<const unsigned char *>(name.data()),
                              static_cast<uint32_t>(name.size()), h.bitFlags, extra,
                              e.localExtra ? e.localExtra->getSize() : 0, nullptr, 0, m_codePage,
                              true, e.fileName);

    e.dataPos = static_cast<uint32_t>(pos);
    if (e.isTraditionallyEncrypted()) {
        // pos is not moved, because these 12 bytes are counted in the compressed size added below.
        // If they cannot be read, the entry goes on without an encHeader.
        if ((p = m_view.get(pos, ZipFormat::kTraditionalHeaderSize)) != nullptr) {
            e.encHeader = std::make_unique<std::array<unsigned char, 12>>();
            std::memcpy(e.encHeader->data(), p, 12);
        }
    }
    // A streamed entry often has 0 here, and the search below then starts at the first data byte.
    // pos has 64 bits, so a huge size cannot wrap it back into the archive.
    pos += h.compressedSize;
    if (!e.hasDataDescriptor())
        return true;
    // The data ends at the next record; the descriptor is the 12 bytes in front of it.
    uint64_t next = pos;
    if (!m_view.find(next, kLocal, kCentral)) {
        pos += h.compressedSize;
        return true;
    }
    // With the next record at 5000, the descriptor is read from 4988. The comparison keeps the
    // unsigned subtraction from wrapping.
    p = next >= ZipFormat::kDescriptorSize
            ? m_view.get(next - ZipFormat::kDescriptorSize, ZipFormat::kDescriptorSize)
            : nullptr;
    if (!p)
        return fail("Failed to get data descriptor after file header",
                    next >= ZipFormat::kDescriptorSize ? next - ZipFormat::kDescriptorSize : 0);
    e.descriptor = std::make_unique<ZipDataDescriptor>();
    e.descriptor->parse(p);
    pos = next;
    return true;
}

// Finds the entry a central record belongs to. From hint to the end it looks for the full name,
// then for the part after the last slash or backslash, and if both fail it repeats this from index
// 0. So dir/a.txt can also match an entry named a.txt, but only when no dir/a.txt lies in the
// range being searched. A directory in the same order as the entries matches at the hint each
// time, without a scan.
bool Walker::matchCentral(ExtPtrArray &entries, const StringBuffer &name, size_t &hint,
                          int &index) {
    const size_t count = static_cast<size_t>(entries.getSize());
    StringBuffer shortName;
    const char *full = name.getString();
    const char *slash = std::strrchr(full, '/');
    const char *backslash = std::strrchr(full, '\\');
    const char *last = slash > backslash ? slash : backslash;
    if (last)
        shortName.append(last + 1);
    size_t start = hint;
    bool restarted = false;
    for (;;) {
        // The hint can lie past the last entry, as readCentral raises it after each match; the
        // search then begins again at 0. An empty list ends here, because start is 0 and still not
        // below count.
        if (start >= count) {
            if (start == 0) {
                m_log.logError("Failed to match directory entry with file header (2)");
                m_log.logData("filename", full);
                return false;
            }
            start = 0;
            restarted = true;
            continue;
        }
        const StringBuffer *const candidates[] = {&name, last ? &shortName : nullptr};
        for (const StringBuffer *wanted : candidates) {
            if (!wanted)
                continue;
            for (size_t i = start; i < count; ++i) {
                auto *e = entries.elementAtT<ZipWalkEntry>(static_cast<int>(i));
                if (e && e->fileName.getSize() == wanted->getSize() &&
                    std::memcmp(e->fileName.getString(), wanted->getString(),
                                static_cast<size_t>(wanted->getSize())) == 0) {
                    index = static_cast<int>(i);
                    // A match found after a restart lies out of order, so hint is not pulled back
                    // to it and later records go on searching forwards.
                    if (!restarted)
                        hint = i;
                    return true;
                }
            }
        }
        if (start == 0) {
            m_log.logError("Failed to match directory entry with file header (1)");
            m_log.logData("filename", full);
            return false;
        }
        start = 0;
        restarted = true;
    }
}

bool Walker::readCentral(ExtPtrArray &entries, size_t &hint, uint64_t &pos) {
    const uint64_t recordPos = pos;
    const unsigned char *p = m_view.get(pos, ZipFormat::kCentralHeaderSize);
    if (!p)
        return fail("Failed to get directory entry", pos);
    unsigned char record[ZipFormat::kCentralHeaderSize];
    std::memcpy(record, p, sizeof record);
    ZipCentralHeader h;
    h.parse(record);
    pos += ZipFormat::kCentralHeaderSize;
    if (h.fileNameLen == 0)
        return fail("No filename for directory entry.", pos);
    p = m_view.get(pos, h.fileNameLen);
    if (!p)
        return fail("Failed to get directory entry filename", pos);
    const std::string rawName = bytesAt(p, h.fileNameLen);
    pos += h.fileNameLen;
    // The extra field may carry the name in UTF-8, so it is read before matching.
    std::unique_ptr<DataBuffer> extra;
    if (h.extraFieldLen != 0) {
        p = m_view.get(pos, h.extraFieldLen);
        if (!p)
            return fail("Failed to get directory entry extra field", pos);
        extra = std::make_unique<DataBuffer>();
        extra->append(p, h.extraFieldLen);
    }
    StringBuffer name;
    ZipNames::entryNameToUtf8(reinterpret_cast<const unsigned char *>(rawName.data()),
                              h.fileNameLen, h.bitFlags, extra ? extra->getData2() : nullptr,
                              extra ? extra->getSize() : 0, nullptr, 0, m_codePage, false, name);
    int index = -1;
    if (!matchCentral(entries, name, hint, index)) {
        m_log.logData("filePosition", std::to_string(recordPos).c_str());
        return false;
    }
    auto *e = entries.elementAtT<ZipWalkEntry>(index);
    std::memcpy(e->dirEntry, record, sizeof record);
    e->dirEntryPos = static_cast<uint32_t>(recordPos);
    pos += h.extraFieldLen;
    e->dirExtra = std::move(extra);
    if (h.commentLen != 0) {
        p = m_view.get(pos, h.commentLen);
        if (!p)
            return fail("Failed to get directory entry comment", pos);
        e->comment = std::make_unique<StringBuffer>();
        e->comment->appendN(p, static_cast<int>(h.commentLen));
        pos += h.commentLen;
    }
    ++hint;
    return true;
}

// Rebuilds the list without relying on the directory's offset: it finds the first signature, reads
// local headers until a central or end signature, then the central records, then the end record.
// Entries appended before a failure stay in the list for the caller to free. An archive shorter
// than 16 bytes fails at once.
bool Walker::forward(ExtPtrArray &entries, StringBuffer &comment, unsigned char *endRecord) {
    const unsigned char *head = m_view.get(0, 16);
    if (!head)
        return fail("Failed to read Zip (11)", 0);
    uint64_t pos = 0;
    bool found = false;
    // Allows a few bytes in front of the first record, such as the 4-byte marker of a split
    // archive; with that marker, pos becomes 4.
    for (uint32_t at : {0u, 4u, 8u, 12u}) {
        if (isRecordSignature(load32le(head + at))) {
            pos = at;
            found = true;
            break;
        }
    }
    if (!found) {
        pos = 12;
        if (!m_view.find(pos, kLocal, kLocal)) {
            m_log.logError("Zip file is corrupt");
            return false;
        }
    }
    uint32_t sig = 0;
    if (!m_view.read32(pos, sig))
        return fail("Failed to read Zip (10)", pos);
    for (;;) {
        if (sig == kLocal) {
            auto e = std::make_unique<ZipWalkEntry>();
            // On failure the half-read entry is still held by the unique_ptr and is freed; the
            // list receives it only when complete.
            if (!readLocal(*e, pos))
                return false;
            entries.append(e.release());
            if (!m_view.read32(pos, sig))
                return fail("Failed to read Zip (10)", pos);
            continue;
        }
        // Something other than a record follows the entry, so the walk resumes at the next local
        // or central signature. pos then points at one of the two, so the loop cannot stall here.
        if (sig != kCentral && sig != kEnd) {
            if (!m_view.find(pos, kLocal, kCentral) || !m_view.read32(pos, sig)) {
                m_log.logError("Zip file is corrupt");
                m_log.logData("filePosition", std::to_string(pos).c_str());
                return false;
            }
            continue;
        }
        break;
    }
    if (!m_view.read32(pos, sig))
        return fail("Failed to read Zip (12)", pos);
    size_t hint = 0;
    while (sig == kCentral) {
        if (!readCentral(entries, hint, pos))
            return false;
        if (!m_view.read32(pos, sig))
            return fail("Failed to read Zip (13)", pos);
    }
    const unsigned char *end = m_view.get(pos, ZipFormat::kEndRecordSize);
    if (!end)
        return fail("Failed to get end-of-directory record.", pos);
    std::memcpy(endRecord, end, ZipFormat::kEndRecordSize);
    pos += ZipFormat::kEndRecordSize;
    ZipEndRecord record;
    // An archive comment that cannot be read whole is left out without failing the walk, as the
    // entries are complete by then.
    if (record.parse(endRecord) && record.commentLen != 0) {
        if (const unsigned char *c = m_view.get(pos, record.commentLen))
            comment.appendN(c, static_cast<int>(record.commentLen));
    }
    return true;
}

// Reads the local header of an entry named by the central directory; `limit` is where the
// next entry (or the directory) starts.
bool Walker::readPendingLocal(Pending &pending, uint64_t limit) {
    ZipWalkEntry &e = *pending.entry;
    const uint64_t pos = pending.localPos;
    const unsigned char *p = m_view.get(pos, ZipFormat::kLocalHeaderSize);
    if (!p || load32le(p) != kLocal)
        return reject("a central record points to no local header");
    std::memcpy(e.localHeader, p, sizeof e.localHeader);
    ZipLocalHeader h;
    h.parse(e.localHeader);
    const uint64_t dataPos = pos + ZipFormat::kLocalHeaderSize + h.fileNameLen + h.extraFieldLen;
    // Must precede limit - dataPos below, which would otherwise wrap. A 30-byte header at 900 with
    // a 10-byte name and no extra field has its data at 940; with a limit of 1000, it may claim at
    // most 60 bytes of data.
    if (dataPos > limit)
        return reject("a local header overlaps the next record");
    std::string name;
    if (h.fileNameLen != 0) {
        if (!(p = m_view.get(pos + ZipFormat::kLocalHeaderSize, h.fileNameLen)))
            return reject("a local name cannot be read");
        name = bytesAt(p, h.fileNameLen);
    }
    if (h.extraFieldLen != 0) {
        if (!(p = m_view.get(pos + ZipFormat::kLocalHeaderSize + h.fileNameLen, h.extraFieldLen)))
            return reject("a local extra field cannot be read");
        setExtra(e, p, h.extraFieldLen);
    }
    const auto *localName = reinterpret_cast<const unsigned char *>(name.data());
    // The two records may disagree on flag bit 11; when either one sets it, it applies to both
    // names.
    const uint16_t flags = static_cast<uint16_t>(h.bitFlags | pending.central.bitFlags);
    const DataBuffer *le = e.localExtra.get();
    const DataBuffer *de = e.dirExtra.get();
    ZipNames::entryNameToUtf8(localName, static_cast<uint32_t>(name.size()), flags,
                              le ? le->getData2() : nullptr, le ? le->getSize() : 0,
                              de ? de->getData2() : nullptr, de ? de->getSize() : 0, m_codePage,
                              true, e.fileName);
    // Raw bytes can differ for the same name, for instance when a Unicode Path field supplies it
    // in UTF-8, so the converted names are compared before the entry is turned down.
    if (name != pending.centralName) {
        StringBuffer centralName;
        ZipNames::entryNameToUtf8(
            reinterpret_cast<const unsigned char *>(pending.centralName.data()),
            static_cast<uint32_t>(pending.centralName.size()), flags, nullptr, 0,
            de ? de->getData2() : nullptr, de ? de->getSize() : 0, m_codePage, true, centralName);
        if (!centralName.equalsSb(e.fileName))
            return reject("a local header carries another name than its central record");
    }

    // Streamed entries have their sizes and CRC in the central record.
    const bool streamed = (h.bitFlags & ZipFormat::kFlagDataDescriptor) != 0;
    const uint64_t compressed = streamed ? pending.central.compressedSize : h.compressedSize;
    if (compressed > limit - dataPos)
        return reject("entry data runs into the next record");
    e.localHeaderPos = static_cast<uint32_t>(pos);
    e.dataPos = static_cast<uint32_t>(dataPos);
    if (streamed) {
        // Filled from the central record and not from the bytes behind the data, so no search for
        // the next signature is needed as in readLocal.
        e.descriptor = std::make_unique<ZipDataDescriptor>();
        e.descriptor->crc32 = pending.central.crc32;
        e.descriptor->compressedSize = static_cast<uint32_t>(pending.central.compressedSize);
        e.descriptor->uncompressedSize = static_cast<uint32_t>(pending.central.uncompressedSize);
    }
    // The encryption header is part of the entry's data.
    if (e.isTraditionallyEncrypted() && compressed >= ZipFormat::kTraditionalHeaderSize) {
        if ((p = m_view.get(dataPos, ZipFormat::kTraditionalHeaderSize)) != nullptr) {
            e.encHeader = std::make_unique<std::array<unsigned char, 12>>();
            std::memcpy(e.encHeader->data(), p, 12);
        }
    }
    return true;
}

bool Walker::fromDirectory(ExtPtrArray &entries, StringBuffer &comment, unsigned char *endRecord) {
    const uint64_t size = m_view.size();
    if (size < ZipFormat::kEndRecordSize)
        return reject("the archive is shorter than an end record");

    const uint64_t tailLength = std::min<uint64_t>(size, ZipFormat::kEndRecordSize + kMaxComment);
    const uint64_t tailStart = size - tailLength;
    const unsigned char *tail = m_view.get(tailStart, tailLength);
    if (!tail)
        return reject("the end of the archive cannot be read");
    // The end record nearest the end whose comment reaches exactly to the end; else the last
    // signature, which must then be a whole record (a cut one means a truncated archive).
    int64_t chosen = -1;
    // The size check above keeps the first index from going below 0. In a tail of 100 bytes, a
    // record at 70 with comment length 8 fits, as 70 + 22 + 8 = 100. A signature that merely
    // occurs inside a comment is passed over unless the length behind it fits too.
    for (int64_t i = static_cast<int64_t>(tailLength - ZipFormat::kEndRecordSize); i >= 0; --i) {
        if (load32le(tail + i) == kEnd &&
            static_cast<uint64_t>(i) + ZipFormat::kEndRecordSize + load16le(tail + i + 20) ==
                tailLength) {
            chosen = i;
            break;
        }
    }
    if (chosen < 0) {
        // Starts 18 bytes later than the loop above, so that a cut record is seen as well: a
        // signature at 90 in a 100-byte tail is found here and then rejected, because 90 + 22
        // exceeds 100.
        for (int64_t i = static_cast<int64_t>(tailLength) - 4; i >= 0; --i) {
            if (load32le(tail + i) == kEnd) {
                chosen = i;
                break;
            }
        }
        if (chosen < 0)
            return reject("no end record");
        if (static_cast<uint64_t>(chosen) + ZipFormat::kEndRecordSize > tailLength)
            return reject("the end record is cut short");
    }
    const uint64_t endPos = tailStart + static_cast<uint64_t>(chosen);
    unsigned char end[ZipFormat::kEndRecordSize];
    // Record and comment are copied now, because read32 below may invalidate tail.
    std::memcpy(end, tail + chosen, sizeof end);
    ZipEndRecord record;
    record.parse(end);
    std::string commentBytes;
    // After the fallback search the comment length need not fit the archive; a comment that would
    // run past the end is left empty.
    if (record.commentLen <= size - endPos - ZipFormat::kEndRecordSize)
        commentBytes = bytesAt(tail + chosen + ZipFormat::kEndRecordSize, record.commentLen);

    uint32_t sig = 0;
    if (endPos >= ZipFormat::kZip64LocatorSize &&
        m_view.read32(endPos - ZipFormat::kZip64LocatorSize, sig) &&
        sig == ZipFormat::kZip64LocatorSignature)
        return reject("a zip64 archive");
    if (record.diskNumber != 0 || record.directoryDisk != 0)
        return reject("a multi-disk archive");
    // The 16-bit count wraps past 65535 entries (and 65536 of them count 0), so the directory
    // size decides which records there are; the count is only checked against them.
    const uint64_t dirSize = record.directorySize;
    // Both being 0 means an empty archive, which may go on and succeed with no entries.
    if (dirSize == 0 && record.totalEntries != 0)
        return reject("the end record counts entries but gives no central directory");
    if (dirSize > endPos)
        return reject("the central directory would start before the archive");

    // The directory at its recorded offset, or where it really ends: in front of the end record
    // (a prefix was put in front without adjusting the offsets).
    uint64_t start = endPos - dirSize;
    if (dirSize != 0 && record.directoryOffset + dirSize <= endPos &&
        m_view.read32(record.directoryOffset, sig) && sig == kCentral)
        start = record.directoryOffset;
    // Keeps the unsigned shift from wrapping, since a prefix can only push records to higher
    // positions.
    if (start < record.directoryOffset)
        return reject("the central directory offset lies past the directory");
    const uint64_t shift = start - record.directoryOffset;
    // A record right behind the directory means its size leaves records out.
    if (start + dirSize + 4 <= endPos && m_view.read32(start + dirSize, sig) && sig == kCentral)
        return reject("central records follow the directory its size covers");

    std::vector<Pending> pending;
    // Room for the records the count names (a lying size reserves no more than that).
    pending.reserve(std::min<size_t>(static_cast<size_t>(dirSize / ZipFormat::kCentralHeaderSize),
                                     std::max<size_t>(record.totalEntries, 1)));
    if (dirSize != 0) {
        // dir stays usable for the whole loop, because nothing in it asks the view for more bytes.
        const unsigned char *dir = m_view.get(start, dirSize);
        if (!dir)
            return reject("the central directory cannot be read");
        for (uint64_t at = 0; at < dirSize;) {
            if (at + ZipFormat::kCentralHeaderSize > dirSize)
                return reject("the central directory ends inside a record");
            const unsigned char *p = dir + at;
            Pending item;
            if (!item.central.parse(p))
                return reject("a central record lacks its signature");
            const ZipCentralHeader &c = item.central;
            if (c.fileNameLen == 0)
                return reject("a central record has no name");
            if (at + c.recordLength() > dirSize)
                return reject("a central record runs past the directory");
            item.localPos = c.relativeOffset + shift;
            if (item.localPos + ZipFormat::kLocalHeaderSize > start)
                return reject("a central record points past the entries");
            item.entry = std::make_unique<ZipWalkEntry>();
            ZipWalkEntry &e = *item.entry;
            e.dirEntryPos = static_cast<uint32_t>(start + at);
            std::memcpy(e.dirEntry, p, sizeof e.dirEntry);
            p += ZipFormat::kCentralHeaderSize;
            item.centralName = bytesAt(p, c.fileNameLen);
            p += c.fileNameLen;
            if (c.extraFieldLen != 0) {
                e.dirExtra = std::make_unique<DataBuffer>();
                e.dirExtra->append(p, c.extraFieldLen);
                p += c.extraFieldLen;
            }
            if (c.commentLen != 0) {
                e.comment = std::make_unique<StringBuffer>();
                e.comment->appendN(p, static_cast<int>(c.commentLen));
            }
            at += c.recordLength();
            pending.push_back(std::move(item));
        }
    }
    // 70000 records are counted as 70000 - 65536 = 4464, and masking the vector's size gives 4464
    // as well. A mismatch is only logged, because the directory's size has already decided which
    // records there are.
    if ((pending.size() & 0xFFFF) != record.totalEntries) {
        m_log.logInfo("The end record's entry count does not match the central directory");
        m_log.logDataInt("countedEntries", static_cast<int>(record.totalEntries));
        m_log.logData("directoryRecords", std::to_string(pending.size()).c_str());
    } else if (pending.size() > ZipFormat::kMaxEntries) {
        m_log.logInfo("More entries than the end record's 16-bit count can hold");
        m_log.logData("directoryRecords", std::to_string(pending.size()).c_str());
    }

    // Entries in file order, each one ending before the next begins.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending &a, const Pending &b) { return a.localPos < b.localPos; });
    // Entries at 0, 200 and 500 with the directory at 900 get the limits 200, 500 and 900. Equal
    // positions stand side by side after the sort, so the limit test finds them.
    for (size_t i = 0; i < pending.size(); ++i) {
        const uint64_t limit = i + 1 < pending.size() ? pending[i + 1].localPos : start;
        if (limit <= pending[i].localPos)
            return reject("two central records share a local header");
        if (!readPendingLocal(pending[i], limit))
            return false;
    }

    // No check is left that could reject the directory, so ownership passes to the caller's list.
    for (auto &item : pending)
        entries.append(item.entry.release());
    std::memcpy(endRecord, end, sizeof end);
    comment.appendN(commentBytes.data(), static_cast<int>(commentBytes.size()));
    return true;
}

} // namespace

ZipWalk::~ZipWalk() = default;

bool ZipWalk::walkZipFile(const char *utf8Path, LogBase &log, ExtPtrArray &entries,
                          StringBuffer &comment, unsigned char endRecord[22], int codePage) {
    MemoryData view;
    if (!view.setDataFromFileUtf8(utf8Path, &log))
        return false;
    const bool ok = walk(view, true, log, entries, comment, endRecord, codePage);
    view.clearMemoryData();
    return ok;
}

bool ZipWalk::walkZipMemory(const void *data, uint32_t length, LogBase &log, ExtPtrArray &entries,
                            StringBuffer &comment, unsigned char endRecord[22], int codePage) {
    MemoryData view;
    // Set before the block is handed in, so that the view does not take it over and
    // clearMemoryData leaves it to the caller.
    view.setOwnsMemory(false);
    view.setDataFromMemory(data, length);
    const bool ok = walk(view, false, log, entries, comment, endRecord, codePage);
    view.clearMemoryData();
    return ok;
}

bool ZipWalk::walk(MemoryData &view, bool fileMode, LogBase &log, ExtPtrArray &entries,
                   StringBuffer &comment, unsigned char endRecord[22], int codePage) {
    const uint64_t size = view.getSize();
    // Must come first: the casts of positions to 32 bits further down rely on it.
    if (size > ZipFormat::kMaxSize) {
        log.logError("A Zip archive of 4 GiB or more cannot be read (no zip64)");
        return false;
    }
    ArchiveView archive(view, size, fileMode);
    Walker walker(archive, log, codePage);
    if (walker.fromDirectory(entries, comment, endRecord))
        return true;
    log.logInfo("No usable central directory; reading the local headers in order");
    log.logData("reason", walker.reason().c_str());
    return walker.forward(entries, comment, endRecord);
}

} // namespace vantrel
