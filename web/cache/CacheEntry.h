// One entry record of a disk-cache file (".caf"): a fixed part of 32 bytes (little-endian),
// then the key with its NUL, the header text and the body.
#pragma once
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

class MemoryData;

// Year minus 2000, month, day and hour (UTC) of a write, one byte each.
struct CacheStamp {
    uint8_t bytes[4] = {0, 0, 0, 0};
    // The day byte: 0 only in the zero stamp of a marked entry.
    bool isZero() const { return bytes[2] == 0; }
    // The hour the stamp names, in seconds since 1970 (UTC); false for a stamp that names no
    // valid hour.
    bool toUnixTime(int64_t &seconds) const;
    // The current hour of the system clock.
    static CacheStamp now();
};

// What a look-up reads of an entry: the first 20 bytes of its fixed part.
struct CacheEntrySummary {
    uint32_t tagCrc = 0;
    CacheStamp firstStamp;
    CacheStamp secondStamp;
    // The mark (1 for a marked entry), the flags (bit 2: body compressed) and the two bytes
    // the writer gave.
    uint8_t mark = 0;
    uint8_t flags = 0;
    uint8_t byte10 = 0;
    uint8_t byte11 = 0;
    uint32_t bodyCrc = 0;
};

class CacheEntry : public VantrelObject {
public:
    static constexpr uint32_t kFixedSize = 32;
    static constexpr uint8_t kCompressedFlag = 2;

    CacheEntry();
    ~CacheEntry() override;
    CacheEntry(const CacheEntry &) = delete;
    CacheEntry &operator=(const CacheEntry &) = delete;

    // A new entry stamped now. A marked entry gets the mark 1 and a zero second stamp.
    void build(const char *key, const char *headerText, const DataBuffer &body, bool marked,
               uint8_t byte10, uint8_t flags, uint8_t byte11, const char *tagText);
    // The record as it goes into the file. A key holding ".gif" or ".pdf" (ASCII case
    // ignored) keeps its body as it is; any other body is compressed (VantrelBzip2). False when
    // the record would not fit the format's 32-bit fields.
    bool save(DataBuffer &out) const;
    // The longest header text a record may expand to.
    static constexpr uint32_t kMaxHeaderText = 1u << 20;

    // Reads the record at `offset` of the view. False when any field lies outside the view, a
    // compressed field does not decompress, or the body would expand past `maxExpanded` bytes
    // (0: no limit beyond the format's).
    bool load(MemoryData &view, uint32_t offset, uint32_t maxExpanded = 0);

    // The summary of the record at `offset`; false when its fixed part lies outside the view.
    static bool readSummary(MemoryData &view, uint32_t offset, CacheEntrySummary &out);
    // The key text of the record at `offset`; false when it lies outside the view.
    static bool readKey(MemoryData &view, uint32_t offset, StringBuffer &out);

    const StringBuffer &getKey() const { return m_key; }
    uint32_t getKeyCrc() const { return m_keyCrc; }
    const StringBuffer &getHeaderText() const { return m_headerText; }
    const DataBuffer &getBody() const { return m_body; }
    void copyBody(DataBuffer &out) const { out.copyFrom(m_body); }
    const CacheEntrySummary &getSummary() const { return m_summary; }

private:
    // Whether the key's body is stored as it is.
    static bool keepsBodyRaw(const StringBuffer &key);

    uint32_t m_keyCrc = 0;
    StringBuffer m_key;
    StringBuffer m_headerText;
    DataBuffer m_body;
    // Tag CRC, stamps, flag bytes and body CRC.
    CacheEntrySummary m_summary;
};

} // namespace vantrel
