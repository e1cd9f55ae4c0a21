/*
 * Converts a cached response between its fields in memory and the byte record kept in a cache
 * file. An entry is filled either by build, from a new response, or by load, from a view of the
 * file; save turns a filled entry into one contiguous record. The header text is compressed in the
 * record, and so is the body unless the key calls for a raw one. The summary and the key can also
 * be read on their own, which lets a look-up test a record without decompressing it.
 */
#include "web/cache/CacheEntry.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/digests/VantrelBzip2.h"
#include "foundation/digests/ZipCRC.h"
#include "foundation/files/MemoryData.h"
#include "foundation/log/LogNull.h"
#include "platform/time/SysTime.h"
#include "platform/time/TimeZone.h"

#include <cstring>

namespace vantrel {

namespace {

uint32_t crcOf(const void *data, size_t size) {
    // Empty input has the CRC 0. CacheFile::findEntry applies the same rule to an empty key, and
    // the two must agree or such a key would not be found.
    if (size == 0)
        return 0;
    return ZipCRC::calcCRC(static_cast<const unsigned char *>(data), static_cast<int32_t>(size),
                           nullptr);
}

// A copy of `len` bytes at `offset` of the view (nothing for a length of 0); false when they
// are not all there.
bool copyFromView(MemoryData &view, uint64_t offset, uint32_t len, DataBuffer &out) {
    out.clear();
    if (len == 0)
        return true;
    // The view takes 32-bit offsets; without this test the cast below would wrap to a wrong place
    // in the file.
    if (offset > UINT32_MAX)
        return false;
    const unsigned char *p = view.getData(static_cast<uint32_t>(offset), len);
    return p && out.append(p, len);
}

// The decompressed length a bzip2 buffer announces; the decompressor holds the stream to it.
bool expandsWithin(const DataBuffer &packed, uint32_t limit) {
    // A buffer too short to hold the length field passes here and is left to the decompressor to
    // judge.
    if (limit == 0 || packed.getSize() < 8)
        return true;
    return load32le(packed.getData2() + 4) <= limit;
}

} // namespace

bool CacheStamp::toUnixTime(int64_t &seconds) const {
    platform::SystemTime t;
    t.wYear = static_cast<uint16_t>(2000 + bytes[0]);
    t.wMonth = bytes[1];
    t.wDay = bytes[2];
    t.wHour = bytes[3];
    // The month is tested before daysInMonth is called with it. The zero stamp of a marked entry
    // fails here, as its month is 0.
    if (t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
        t.wDay > platform::daysInMonth(t.wYear, t.wMonth) || t.wHour > 23)
        return false;
    return platform::systemTimeToUnixTime(t, seconds);
}

// For 2024 the year byte is (2024 + 48) & 0xFF = 2072 - 2048 = 24, and toUnixTime adds the 2000
// back.
CacheStamp CacheStamp::now() {
    platform::SystemTime t;
    platform::getSystemTime(t);
    CacheStamp s;
    // The year plus 48, cut to 8 bits: the year minus 2000 from 2000 to 2255.
    s.bytes[0] = static_cast<uint8_t>((t.wYear + 48) & 0xFF);
    s.bytes[1] = static_cast<uint8_t>(t.wMonth);
    s.bytes[2] = static_cast<uint8_t>(t.wDay);
    s.bytes[3] = static_cast<uint8_t>(t.wHour);
    return s;
}

CacheEntry::CacheEntry() = default;
CacheEntry::~CacheEntry() = default;

// The text may stand anywhere in the key, so "/a.gif?x=1" also keeps its body raw.
bool CacheEntry::keepsBodyRaw(const StringBuffer &key) {
    return key.containsSubstringNoCase(".gif") || key.containsSubstringNoCase(".pdf");
}

// Null texts count as empty. Of the tag text only its CRC is kept, and the body's CRC is taken
// here, before save compresses, so it describes the expanded body.
void CacheEntry::build(const char *key, const char *headerText, const DataBuffer &body, bool marked,
                       uint8_t byte10, uint8_t flags, uint8_t byte11, const char *tagText) {
    m_key.setString(key ? key : "");
    m_keyCrc = crcOf(m_key.getString(), m_key.getSize());
    m_headerText.setString(headerText ? headerText : "");
    m_body.copyFrom(body);
    const char *tag = tagText ? tagText : "";
    m_summary.tagCrc = crcOf(tag, std::strlen(tag));
    m_summary.bodyCrc = crcOf(m_body.getData2(), m_body.getSize());
    m_summary.firstStamp = CacheStamp::now();
    m_summary.secondStamp = marked ? CacheStamp() : m_summary.firstStamp;
    m_summary.mark = marked ? 1 : 0;
    m_summary.flags = flags;
    m_summary.byte10 = byte10;
    m_summary.byte11 = byte11;
}

// Builds the variable parts first, because the fixed part has to carry their stored lengths. A
// failure leaves `out` empty.
bool CacheEntry::save(DataBuffer &out) const {
    out.clear();
    LogNull quiet;
    const bool raw = keepsBodyRaw(m_key);
    DataBuffer header;
    header.append(m_headerText.getString(), static_cast<uint32_t>(m_headerText.getSize()));
    // The NUL is compressed along with the text, so even an empty header text gives the compressor
    // one byte; load cuts the text at that NUL.
    header.appendChar(0);
    DataBuffer packedHeader;
    if (!VantrelBzip2::compressBuffer(header, packedHeader, quiet))
        return false;
    DataBuffer packedBody;
    if (!raw && !VantrelBzip2::compressBuffer(m_body, packedBody, quiet))
        return false;
    const DataBuffer &storedBody = raw ? m_body : packedBody;
    // The stored key length includes the NUL, so it is at least 1; the readers reject a length of
    // 0.
    const uint64_t keyLength = static_cast<uint64_t>(m_key.getSize()) + 1;
    // The sum is taken in 64 bits, so a total past 4 GiB is seen instead of wrapping.
    const uint64_t total =
        kFixedSize + keyLength + packedHeader.getSize() + uint64_t{storedBody.getSize()};
    if (total > UINT32_MAX || !out.ensureCapacity(static_cast<uint32_t>(total)))
        return false;

    unsigned char fixed[kFixedSize] = {};
    store32le(fixed, m_summary.tagCrc);
    store32le(fixed + 4, m_summary.bodyCrc);
    fixed[8] = m_summary.mark;
    // The compressed bit follows what was done to the body, whatever the caller's flags say: flags
    // 3 become 1 for a raw body, and flags 1 become 3 for a compressed one. load relies on this
    // bit alone.
    fixed[9] = static_cast<uint8_t>(raw ? m_summary.flags & ~kCompressedFlag
                                        : m_summary.flags | kCompressedFlag);
    fixed[10] = m_summary.byte10;
    fixed[11] = m_summary.byte11;
    std::memcpy(fixed + 12, m_summary.firstStamp.bytes, 4);
    std::memcpy(fixed + 16, m_summary.secondStamp.bytes, 4);
    store32le(fixed + 20, static_cast<uint32_t>(keyLength));
    store32le(fixed + 24, packedHeader.getSize());
    store32le(fixed + 28, storedBody.getSize());
    out.append(fixed, kFixedSize);
    out.append(m_key.getString(), static_cast<uint32_t>(keyLength));
    out.append(packedHeader);
    out.append(storedBody);
    return true;
}

bool CacheEntry::readSummary(MemoryData &view, uint32_t offset, CacheEntrySummary &out) {
    const unsigned char *p = view.getData(offset, 20);
    if (!p)
        return false;
    out.tagCrc = load32le(p);
    out.bodyCrc = load32le(p + 4);
    out.mark = p[8];
    out.flags = p[9];
    out.byte10 = p[10];
    out.byte11 = p[11];
    std::memcpy(out.firstStamp.bytes, p + 12, 4);
    std::memcpy(out.secondStamp.bytes, p + 16, 4);
    return true;
}

bool CacheEntry::readKey(MemoryData &view, uint32_t offset, StringBuffer &out) {
    out.clear();
    const unsigned char *fixed = view.getData(offset, kFixedSize);
    if (!fixed)
        return false;
    const uint32_t keyLength = load32le(fixed + 20);
    DataBuffer key;
    if (keyLength == 0 || !copyFromView(view, uint64_t{offset} + kFixedSize, keyLength, key))
        return false;
    // The key text ends at the first NUL; a key stored without one is taken at its full length.
    const void *nul = std::memchr(key.getData2(), 0, keyLength);
    const uint32_t textLength =
        nul ? static_cast<uint32_t>(static_cast<const unsigned char *>(nul) - key.getData2())
            : keyLength;
    out.appendN(reinterpret_cast<const char *>(key.getData2()), static_cast<int>(textLength));
    return true;
}

// The members are filled step by step, so after a false return the entry may mix old and new
// fields and should not be used.
bool CacheEntry::load(MemoryData &view, uint32_t offset, uint32_t maxExpanded) {
    if (!readSummary(view, offset, m_summary))
        return false;
    const unsigned char *fixed = view.getData(offset, kFixedSize);
    if (!fixed)
        return false;
    const uint32_t keyLength = load32le(fixed + 20);
    const uint32_t headerLength = load32le(fixed + 24);
    const uint32_t bodyLength = load32le(fixed + 28);
    // Adding in 64 bits keeps large lengths from wrapping to a small end that would pass the test
    // below.
    const uint64_t end = uint64_t{offset} + kFixedSize + keyLength + headerLength + bodyLength;
    if (keyLength == 0 || end > view.getSize() || end > UINT32_MAX)
        return false;
    if (!readKey(view, offset, m_key))
        return false;
    m_keyCrc = crcOf(m_key.getString(), m_key.getSize());

    LogNull quiet;
    const uint64_t headerAt = uint64_t{offset} + kFixedSize + keyLength;
    DataBuffer packed;
    DataBuffer header;
    // The announced size is checked before decompressing, so a small record cannot make the header
    // expand past kMaxHeaderText.
    if (!copyFromView(view, headerAt, headerLength, packed) ||
        !expandsWithin(packed, kMaxHeaderText) ||
        !VantrelBzip2::uncompressBuffer(packed, header, quiet))
        return false;
    m_headerText.clear();
    if (header.getSize() > 0) {
        const void *nul = std::memchr(header.getData2(), 0, header.getSize());
        const uint32_t textLength =
            nul ? static_cast<uint32_t>(static_cast<const unsigned char *>(nul) - header.getData2())
                : header.getSize();
        m_headerText.appendN(reinterpret_cast<const char *>(header.getData2()),
                             static_cast<int>(textLength));
    }

    // `packed` is used again for the body; copyFromView clears it first, so a body length of 0
    // gives an empty buffer and not the header's bytes.
    if (!copyFromView(view, headerAt + headerLength, bodyLength, packed))
        return false;
    // The flag decides, not the key. maxExpanded applies to compressed bodies; a raw body is no
    // longer than its stored bytes, which were checked against the view above.
    if (m_summary.flags & kCompressedFlag) {
        if (!expandsWithin(packed, maxExpanded) ||
            !VantrelBzip2::uncompressBuffer(packed, m_body, quiet))
            return false;
    } else {
        m_body.takeBuffer(packed);
    }
    return true;
}

} // namespace vantrel
