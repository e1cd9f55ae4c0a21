// The code-page maps of EncodingConvert: reading the stored blobs, the in-memory map form and
// the process-wide slots.
#include "foundation/charsets/EncodingConvert.h"

#include "foundation/charsets/CodePageData.h"
#include "foundation/charsets/HashConvert.h"
#include "foundation/charsets/UnicodeLookup.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/Memory.h"
#include "foundation/digests/VantrelBzip2.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/ContentCoding.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace vantrel {

namespace {

constexpr int32_t kSingleFromSlots = 269;
constexpr int32_t kSingleToSlots = 283;

// Decides which direction-to-Unicode form a page gets: fillToSlot stores a CodeMap for these pages
// and a UnicodeLookup for the others. The two to-Unicode builders apply the same test, so a page
// added here changes form in all three places at once.
bool isMultiBytePage(int32_t cp) {
    switch (cp) {
    case 932:
    case 936:
    case 949:
    case 950:
    case 1361:
    case 10001:
    case 51932:
    case 51936:
    case 51949:
    case 52936:
        return true;
    default:
        return false;
    }
}

// 52936 has no maps of its own.
int32_t mapPageOf(int32_t cp) {
    return cp == 52936 ? 936 : cp;
}

// Reads a map payload and hands each defined pair to the sink, which offers
// setAsciiTransparent, insert and remove. A truncated payload yields the pairs read so far.
template <class Sink>
void readPayload(const unsigned char *p, uint32_t n, EncodingConvert::MapDirection direction,
                 Sink &sink) {
    // Byte 0 carries the ASCII flag and byte 1 the layout, so pairs start at offset 2. A one-byte
    // payload sets the flag and nothing else.
    if (n < 1)
        return;
    sink.setAsciiTransparent(p[0] == 'a');
    if (n < 2)
        return;
    bool fromUnicode = direction == EncodingConvert::MapDirection::FromUnicode;
    uint32_t i = 2;
    // Reads a little-endian 16-bit value. It does no bounds check, so each caller first makes sure
    // that at + 1 lies inside the payload.
    auto u16 = [&](uint32_t at) { return static_cast<uint32_t>(p[at] | p[at + 1] << 8); };
    // The 'd' layout edits a map that is already filled. It holds three lists in order: units to
    // remove, one-byte replacements, then two-byte replacements. The first two end at a zero unit
    // or zero byte, the last at two zero bytes.
    if (p[1] == 'd') {
        // Overrides change a from-Unicode map only.
        if (!fromUnicode)
            return;
        while (i + 2 <= n) {
            uint32_t u = u16(i);
            i += 2;
            if (u == 0)
                break;
            // Unit keys go to the sink low byte first, just as they lie in the payload.
            unsigned char key[2] = {p[i - 2], p[i - 1]};
            sink.remove(key, 2);
        }
        while (i < n && p[i] != 0) {
            if (i + 3 > n)
                return;
            unsigned char key[2] = {p[i + 1], p[i + 2]};
            unsigned char value[1] = {p[i]};
            // The removal has to come first. CodeMap::insert leaves an occupied entry alone, and
            // HashConvert appends behind the old entry, which lookup would still find first.
            sink.remove(key, 2);
            sink.insert(key, 2, value, 1);
            i += 3;
        }
        // Steps over the zero byte that closed the one-byte list. If the list ran to the end of
        // the payload instead, i passes n and the next loop does not start.
        ++i;
        while (i + 2 <= n && (p[i] != 0 || p[i + 1] != 0)) {
            if (i + 4 > n)
                return;
            unsigned char key[2] = {p[i + 2], p[i + 3]};
            unsigned char value[2] = {p[i], p[i + 1]};
            sink.remove(key, 2);
            sink.insert(key, 2, value, 2);
            i += 4;
        }
        return;
    }
    // The ordinary layout stores differences: each record adds a step to the code and a 16-bit
    // delta to the unit. Steps 0x41 and 1 with deltas 0x0041 and 1 give 0x41 to U+0041 and 0x42 to
    // U+0042. A step of zero ends the list, since it could not reach a new code.
    uint32_t code = 0;
    uint32_t unit = 0;
    while (i < n) {
        uint32_t step = p[i++];
        if (step == 0)
            break;
        if (i + 2 > n)
            return;
        code = (code + step) & 0xFF;
        // Wrapping at 16 bits lets the unit move down as well as up: from 0x20AC a delta of 0xDFD5
        // gives 0x10081, kept as 0x0081.
        unit = (unit + u16(i)) & 0xFFFF;
        i += 2;
        unsigned char b[1] = {static_cast<unsigned char>(code)};
        unsigned char u[2] = {static_cast<unsigned char>(unit),
                              static_cast<unsigned char>(unit >> 8)};
        if (fromUnicode)
            sink.insert(u, 2, b, 1);
        else
            sink.insert(b, 1, u, 2);
    }
    // The two-byte list starts again from zero, with 16-bit steps for the code too.
    code = 0;
    unit = 0;
    while (i + 2 <= n) {
        uint32_t step = u16(i);
        i += 2;
        if (step == 0)
            break;
        if (i + 2 > n)
            return;
        code = (code + step) & 0xFFFF;
        unit = (unit + u16(i)) & 0xFFFF;
        i += 2;
        // Codes are stored high byte first and units low byte first. Code 0x8140 becomes 81 40,
        // while unit 0x3000 becomes 00 30. CodeMap::slotFor relies on this difference to find the
        // page byte.
        unsigned char c[2] = {static_cast<unsigned char>(code >> 8),
                              static_cast<unsigned char>(code)};
        unsigned char u[2] = {static_cast<unsigned char>(unit),
                              static_cast<unsigned char>(unit >> 8)};
        if (fromUnicode)
            sink.insert(u, 2, c, 2);
        else
            sink.insert(c, 2, u, 2);
    }
}

// The payload of a blob: the base64 after the tag, uncompressed unless the tag is "x". False
// when nothing decodes or the compressed buffer is damaged.
bool unpackBlob(const char *blob, DataBuffer &payload) {
    // The first character is the tag, so an empty string has no payload to decode.
    if (!blob || blob[0] == 0)
        return false;
    uint32_t n = 0;
    unsigned char *bytes =
        ContentCoding::decodeBase64(blob + 1, static_cast<uint32_t>(std::strlen(blob + 1)), &n);
    if (!bytes || n == 0) {
        vtFree(bytes);
        return false;
    }
    DataBuffer decoded(bytes, n);
    if (blob[0] == 'x') {
        payload.takeBuffer(decoded);
        return true;
    }
    LogNull quiet;
    // An uncompressed result of zero bytes counts as failure, so readBlob never passes on an empty
    // buffer from this path.
    return VantrelBzip2::uncompressBuffer(decoded, payload, quiet) && payload.getSize() > 0;
}

// A blob that cannot be unpacked leaves the sink untouched. The map builders therefore return an
// empty map in that case, not a null pointer.
template <class Sink>
void readBlob(const char *blob, EncodingConvert::MapDirection direction, Sink &sink) {
    DataBuffer payload;
    if (unpackBlob(blob, payload))
        readPayload(payload.getData2(), payload.getSize(), direction, sink);
}

// Lets readPayload fill a HashConvert.
struct HashSink {
    HashConvert &map;
    void setAsciiTransparent(bool flag) { map.setAsciiTransparent(flag); }
    void insert(const unsigned char *k, uint32_t kn, const unsigned char *v, uint32_t vn) {
        map.insert(k, kn, v, vn);
    }
    void remove(const unsigned char *k, uint32_t kn) { map.remove(k, kn); }
};

// Lets readPayload fill a CodeMap.
struct CodeMapSink {
    // The map's own direction must match the one given to readPayload, because slotFor uses it to
    // tell which key byte selects the page.
    EncodingConvert::CodeMap &map;
    void setAsciiTransparent(bool flag) { map.setAsciiTransparent(flag); }
    void insert(const unsigned char *k, uint32_t kn, const unsigned char *v, uint32_t vn) {
        map.insert(k, kn, v, vn);
    }
    void remove(const unsigned char *k, uint32_t kn) { map.remove(k, kn); }
};

// Page 10001 needs three blobs: 932 and the override for encoding, and its own table for decoding.
// With one of them absent the page gets no slot and counts as unsupported.
bool macJapaneseAvailable() {
    return CodePageData::blobFor(932) != nullptr &&
           CodePageData::macJapaneseOverride() != nullptr &&
           CodePageData::blobFor(10001) != nullptr;
}

// The process-wide maps of one code page. Each direction is built once; a map is stored only
// after it is filled.
struct PageSlot {
    int32_t codePage = 0;
    // A once flag cannot be reset, so it covers the first build only. After freeAllMaps the null
    // pointers below show that a rebuild is needed.
    std::once_flag fromOnce;
    std::once_flag toOnce;
    std::atomic<EncodingConvert::CodeMap *> from{nullptr};
    // A page uses either toMulti or toSingle, as isMultiBytePage decides; the other stays null.
    std::atomic<EncodingConvert::CodeMap *> toMulti{nullptr};
    std::atomic<UnicodeLookup *> toSingle{nullptr};
};

// Guards rebuilding after freeAllMaps.
std::mutex &rebuildLock() {
    static std::mutex lock;
    return lock;
}

// The slots of every page with stored maps, ascending by code page. They live until the process
// ends.
std::vector<PageSlot> &slots() {
    static std::vector<PageSlot> *all = [] {
        std::vector<int32_t> pages;
        // The stored list ends at a zero. 52936 is left out because it shares the slot of 936, and
        // 10001 because it depends on more than its own blob.
        if (const int *stored = CodePageData::storedCodePages())
            for (; *stored != 0; ++stored)
                if (*stored != 52936 && *stored != 10001)
                    pages.push_back(*stored);
        if (macJapaneseAvailable())
            pages.push_back(10001);
        // slotOf searches by bisection, which needs this order, and unique drops only neighbouring
        // duplicates.
        std::sort(pages.begin(), pages.end());
        pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
        // The vector is built at its final size because a once flag and atomics cannot be moved.
        // It must not grow later, also because callers hold pointers to its elements.
        auto *built = new std::vector<PageSlot>(pages.size());
        for (size_t i = 0; i < pages.size(); ++i)
            (*built)[i].codePage = pages[i];
        return built;
    }();
    return *all;
}

// Finds the slot of a page, or null if it has no maps. lower_bound stops at the first page not
// below cp, so the equality test is needed: with 932 and 936 stored, a search for 933 stops at 936
// and yields null.
PageSlot *slotOf(int32_t cp) {
    cp = mapPageOf(cp);
    auto &all = slots();
    auto it = std::lower_bound(all.begin(), all.end(), cp,
                               [](const PageSlot &s, int32_t page) { return s.codePage < page; });
    return it != all.end() && it->codePage == cp ? &*it : nullptr;
}

// Gives the slot ownership of a new map. The release store pairs with the acquire loads, so a
// thread that sees the pointer also sees the filled tables. The old pointer is overwritten without
// being deleted, so the slot must be empty.
void fillFromSlot(PageSlot &slot) {
    slot.from.store(EncodingConvert::buildFromUnicodeMap(slot.codePage).release(),
                    std::memory_order_release);
}

void fillToSlot(PageSlot &slot) {
    if (isMultiBytePage(slot.codePage))
        slot.toMulti.store(EncodingConvert::buildMultiByteToUnicodeMap(slot.codePage).release(),
                           std::memory_order_release);
    else
        slot.toSingle.store(EncodingConvert::buildSingleByteToUnicodeMap(slot.codePage).release(),
                            std::memory_order_release);
}

bool toSlotFilled(const PageSlot &slot) {
    return slot.toMulti.load(std::memory_order_acquire) != nullptr ||
           slot.toSingle.load(std::memory_order_acquire) != nullptr;
}

// The first caller builds the map through the once flag, and others wait for it. If the pointer is
// null afterwards, freeAllMaps has run since, and the map is built again under the lock.
PageSlot *loadedFrom(int32_t cp) {
    PageSlot *slot = slotOf(cp);
    if (!slot)
        return nullptr;
    std::call_once(slot->fromOnce, [slot] { fillFromSlot(*slot); });
    if (!slot->from.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(rebuildLock());
        // Another thread may have rebuilt the map while this one waited for the lock; a second
        // build would overwrite that pointer and leak its map.
        if (!slot->from.load(std::memory_order_acquire))
            fillFromSlot(*slot);
    }
    return slot;
}

// Works like loadedFrom for the other direction. The slot returned holds a CodeMap or a
// UnicodeLookup, so the accessors pick the field they need and may find it null.
PageSlot *loadedTo(int32_t cp) {
    PageSlot *slot = slotOf(cp);
    if (!slot)
        return nullptr;
    std::call_once(slot->toOnce, [slot] { fillToSlot(*slot); });
    if (!toSlotFilled(*slot)) {
        std::lock_guard<std::mutex> guard(rebuildLock());
        if (!toSlotFilled(*slot))
            fillToSlot(*slot);
    }
    return slot;
}

} // namespace

// One shared page of zeros stands in for each page without entries, so m_pages can be indexed
// without a null test. It must stay zero; slotFor writes only through m_owned.
const uint32_t EncodingConvert::CodeMap::kEmptyPage[256] = {};

EncodingConvert::CodeMap::CodeMap(MapDirection direction) : m_direction(direction) {
    std::fill(std::begin(m_pages), std::end(m_pages), kEmptyPage);
}

EncodingConvert::CodeMap::~CodeMap() = default;

// Finds the entry for a key. The result is null for a key length other than 1 or 2, or if the page
// does not exist and create is false.
uint32_t *EncodingConvert::CodeMap::slotFor(const unsigned char *key, uint32_t keyLength,
                                            bool create) {
    if (keyLength == 1)
        return &m_single[key[0]];
    if (keyLength != 2)
        return nullptr;
    // The high byte selects the page in both directions, but its position differs. Unit U+3042
    // arrives as 42 30 and uses page 0x30, index 0x42; code 0x82A0 arrives as 82 A0 and uses page
    // 0x82, index 0xA0.
    bool byUnit = m_direction == MapDirection::FromUnicode;
    unsigned char page = byUnit ? key[1] : key[0];
    unsigned char index = byUnit ? key[0] : key[1];
    if (!m_owned[page]) {
        if (!create)
            return nullptr;
        // make_unique zeroes the array, so a new page starts with no mappings.
        m_owned[page] = std::make_unique<uint32_t[]>(256);
        m_pages[page] = m_owned[page].get();
    }
    return &m_owned[page][index];
}

// Packs the value length above the value bytes, the first byte lowest: 82 A0 is kept as 0xA082
// with length 2 over it. The length is never zero, so a zero entry means no mapping. The first
// insert for a key wins, and later ones are ignored.
void EncodingConvert::CodeMap::insert(const unsigned char *key, uint32_t keyLength,
                                      const unsigned char *value, uint32_t valueLength) {
    if (!key || !value || valueLength < 1 || valueLength > 2)
        return;
    uint32_t *slot = slotFor(key, keyLength, true);
    if (!slot || *slot != 0)
        return;
    *slot = valueLength << kLengthShift | value[0] |
            (valueLength == 2 ? static_cast<uint32_t>(value[1]) << 8 : 0u);
    ++m_count;
}

void EncodingConvert::CodeMap::remove(const unsigned char *key, uint32_t keyLength) {
    if (!key)
        return;
    // Passing false avoids allocating a page just to find nothing in it.
    uint32_t *slot = slotFor(key, keyLength, false);
    if (slot && *slot != 0) {
        *slot = 0;
        --m_count;
    }
}

// Returns the value length, or 0 if there is no mapping. value may be null to ask for the length
// alone, and value[1] is left as it was for a one-byte result. The ASCII flag is not consulted
// here, so callers must test it themselves.
uint32_t EncodingConvert::CodeMap::lookup(const unsigned char *key, uint32_t keyLength,
                                          unsigned char value[2]) const {
    if (!key)
        return 0;
    uint32_t entry = 0;
    if (keyLength == 1)
        entry = m_single[key[0]];
    else if (keyLength == 2)
        entry = m_direction == MapDirection::FromUnicode
                    ? unit(static_cast<uint16_t>(key[0] | key[1] << 8))
                    : pair(key[0], key[1]);
    uint32_t n = entry >> kLengthShift;
    if (n && value) {
        value[0] = static_cast<unsigned char>(entry);
        if (n == 2)
            value[1] = static_cast<unsigned char>(entry >> 8);
    }
    return n;
}

// The target needs slots from init beforehand: without them HashConvert ignores the inserts and
// only the ASCII flag is set.
void EncodingConvert::loadMapBlob(const char *blob, HashConvert &target, MapDirection direction) {
    HashSink sink{target};
    readBlob(blob, direction, sink);
}

bool EncodingConvert::isTableCodePage(int32_t codePage) {
    // slotOf alone would accept 52936, since it resolves to the slot of 936.
    return codePage != 52936 && slotOf(codePage) != nullptr;
}

bool EncodingConvert::isMultiByteTablePage(int32_t codePage) {
    return isMultiBytePage(codePage) && isTableCodePage(codePage);
}

// Returns 0 for a page without maps. 52936 gets the count of 936, which is 7649. The two
// directions differ for some pages: 932 has 7669 here but 4919 in toUnicodeSlotCount.
int32_t EncodingConvert::fromUnicodeSlotCount(int32_t codePage) {
    if (!slotOf(codePage))
        return 0;
    switch (mapPageOf(codePage)) {
    case 932:
    case 949:
    case 1361:
    case 51949:
        return 7669;
    case 936:
    case 950:
    case 51936:
        return 7649;
    case 10001:
    case 51932:
        return 4919;
    default:
        return kSingleFromSlots;
    }
}

int32_t EncodingConvert::toUnicodeSlotCount(int32_t codePage) {
    if (!slotOf(codePage))
        return 0;
    switch (mapPageOf(codePage)) {
    case 932:
    case 10001:
    case 51932:
        return 4919;
    case 949:
    case 1361:
    case 51949:
        return 7669;
    case 936:
    case 950:
    case 51936:
        return 7649;
    default:
        return kSingleToSlots;
    }
}

std::unique_ptr<EncodingConvert::CodeMap> EncodingConvert::buildFromUnicodeMap(int32_t codePage) {
    int32_t cp = mapPageOf(codePage);
    if (!slotOf(cp))
        return nullptr;
    auto map = std::make_unique<CodeMap>(MapDirection::FromUnicode);
    CodeMapSink sink{*map};
    if (cp == 10001) {
        // The 932 pairs must go in before the override. In the other order its removals would find
        // nothing, and the 932 pairs would then fill the removed units again.
        readBlob(CodePageData::blobFor(932), MapDirection::FromUnicode, sink);
        readBlob(CodePageData::macJapaneseOverride(), MapDirection::FromUnicode, sink);
    } else {
        readBlob(CodePageData::blobFor(cp), MapDirection::FromUnicode, sink);
    }
    return map;
}

std::unique_ptr<EncodingConvert::CodeMap>
EncodingConvert::buildMultiByteToUnicodeMap(int32_t codePage) {
    int32_t cp = mapPageOf(codePage);
    if (!isMultiBytePage(cp) || !slotOf(cp))
        return nullptr;
    auto map = std::make_unique<CodeMap>(MapDirection::ToUnicode);
    // Mac Japanese decodes through its full table, as the published page does: inverting the
    // overridden 932 encoder would lose the codes whose characters the override moved.
    CodeMapSink sink{*map};
    readBlob(CodePageData::blobFor(cp), MapDirection::ToUnicode, sink);
    return map;
}

std::unique_ptr<UnicodeLookup> EncodingConvert::buildSingleByteToUnicodeMap(int32_t codePage) {
    if (isMultiBytePage(codePage) || !slotOf(codePage))
        return nullptr;
    // The pairs are collected in a temporary CodeMap, then copied to the flat lookup, which is all
    // that survives.
    CodeMap temp(MapDirection::ToUnicode);
    CodeMapSink sink{temp};
    readBlob(CodePageData::blobFor(codePage), MapDirection::ToUnicode, sink);
    auto lookup = std::make_unique<UnicodeLookup>();
    // Byte 0 is skipped, so the lookup gets no entry for it from here.
    for (uint32_t b = 1; b < 256; ++b) {
        // With the flag set, bytes 1 to 0x7F map to themselves, whatever the payload says about
        // them.
        if (temp.isAsciiTransparent() && b <= 0x7F) {
            lookup->setEntry(static_cast<unsigned char>(b), static_cast<uint16_t>(b));
            continue;
        }
        uint32_t entry = temp.single(static_cast<unsigned char>(b));
        // Only a two-byte value is a whole unit. The cast drops the length bits: a value stored as
        // AC 20 leaves 0x20AC.
        if (entry >> CodeMap::kLengthShift == 2)
            lookup->setEntry(static_cast<unsigned char>(b), static_cast<uint16_t>(entry));
    }
    return lookup;
}

void EncodingConvert::loadFromUnicodeMap(int32_t codePage) {
    loadedFrom(codePage);
}

void EncodingConvert::loadToUnicodeMap(int32_t codePage) {
    loadedTo(codePage);
}

// The slot keeps ownership of the map, so the pointer is good only until freeAllMaps. Null means
// the page has no maps.
const EncodingConvert::CodeMap *EncodingConvert::fromUnicodeMap(int32_t codePage) {
    PageSlot *slot = loadedFrom(codePage);
    return slot ? slot->from.load(std::memory_order_acquire) : nullptr;
}

// Also null for a single-byte page, although the call still loads that page's UnicodeLookup.
const EncodingConvert::CodeMap *EncodingConvert::multiByteToUnicodeMap(int32_t codePage) {
    PageSlot *slot = loadedTo(codePage);
    return slot ? slot->toMulti.load(std::memory_order_acquire) : nullptr;
}

const UnicodeLookup *EncodingConvert::singleByteToUnicodeMap(int32_t codePage) {
    PageSlot *slot = loadedTo(codePage);
    return slot ? slot->toSingle.load(std::memory_order_acquire) : nullptr;
}

// Callers must be done with pointers from the accessors before this runs, because the maps behind
// them are deleted. The slots themselves stay, and exchanging in null makes the next load rebuild
// its map.
void EncodingConvert::freeAllMaps() {
    std::lock_guard<std::mutex> guard(rebuildLock());
    for (PageSlot &slot : slots()) {
        delete slot.from.exchange(nullptr, std::memory_order_acq_rel);
        delete slot.toMulti.exchange(nullptr, std::memory_order_acq_rel);
        delete slot.toSingle.exchange(nullptr, std::memory_order_acq_rel);
    }
}

} // namespace vantrel
