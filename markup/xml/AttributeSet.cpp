#include "markup/xml/AttributeSet.h"

#include "foundation/core/Memory.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/StringFunctions.h"
#include "markup/xml/ShortCopy.h"
#include "markup/xml/XmlArena.h"
#include "platform/system/Fatal.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

namespace vantrel {

namespace {
// The text of one set stays below 2^31 bytes, like a StringBuffer's.
constexpr int64_t kMaxText = INT_MAX - 1;
// Each slot takes two 32-bit lengths, 8 bytes, so this bound keeps the length array itself below
// 2^31 bytes.
constexpr int64_t kMaxSlots = INT_MAX / 8;

int textLength(const char *text) {
    return text ? static_cast<int>(std::strlen(text)) : 0;
}

// Copies n bytes: copyShort up to 16, above that 16 bytes at a time and a last 16 that ends
// at the end (overlapping what was copied), inline rather than a call for the lists of a tag.
inline void copyBytes(char *to, const char *from, size_t n) {
    if (n <= 16 || n > 256) {
        copyShort(to, from, n);
        return;
    }
    for (size_t i = 0; i + 16 < n; i += 16) {
        uint64_t part[2];
        std::memcpy(part, from + i, 16);
        std::memcpy(to + i, part, 16);
    }
    uint64_t last[2];
    std::memcpy(last, from + n - 16, 16);
    std::memcpy(to + n - 16, last, 16);
}
} // namespace

// Frees only a heap block. A block behind the set is part of the set's own arena memory, which
// destroy hands back after this destructor has run.
AttributeSet::~AttributeSet() {
    platform::verifyCheckByte(m_magic, kCheckByte, "AttributeSet");
    if (!(m_storage & kBlockBehind))
        vtFree(m_block);
    m_block = nullptr;
    m_magic = 0;
}

// The set's size is rounded up to a multiple of 8 so that the block behind it starts aligned; a
// set of 12 bytes, for instance, would take 16. A count of zero or less, or a request the arena
// turns down, ends in the heap branch below.
AttributeSet *AttributeSet::createInArena(XmlArena &arena, int count, int textBytes) {
    constexpr size_t kSetBytes = (sizeof(AttributeSet) + 7) & ~static_cast<size_t>(7);
    if (count > 0 && textBytes >= 0 && static_cast<size_t>(textBytes) < XmlArena::kMaxBlock) {
        // Header, two lengths per attribute, text and the closing zero. With count 2 and textBytes
        // 10 that is 16 + 16 + 10 + 1 = 43 bytes.
        const size_t blockBytes = sizeof(Block) + static_cast<size_t>(count) * 2 * sizeof(int32_t) +
                                  static_cast<size_t>(textBytes) + 1;
        uint16_t slot = 0;
        if (void *memory = arena.allocateAt(kSetBytes + blockBytes, slot)) {
            auto *set = ::new (memory) AttributeSet();
            auto *block = reinterpret_cast<Block *>(static_cast<char *>(memory) + kSetBytes);
            block->count = 0;
            block->slots = count;
            block->textSize = 0;
            block->textCapacity = textBytes;
            block->text()[0] = 0;
            set->m_block = block;
            set->m_storage = kInArena | kBlockBehind;
            set->m_arenaSlot = slot;
            return set;
        }
    }
    // m_storage stays 0 here, so destroy uses delete for this set. Negative arguments are harmless
    // because reserve raises them to 0.
    auto *set = new AttributeSet();
    set->reserve(count, textBytes);
    return set;
}

AttributeSet *AttributeSet::createPackedInArena(XmlArena &arena, const char *text, int textBytes,
                                               const int *lengths, int count) {
    if (count <= 0 || textBytes < 0 || static_cast<size_t>(textBytes) >= XmlArena::kMaxBlock)
        return nullptr;
    constexpr size_t kSetBytes = (sizeof(AttributeSet) + 7) & ~static_cast<size_t>(7);
    const size_t lengthBytes = static_cast<size_t>(count) * 2 * sizeof(int32_t);
    const size_t blockBytes = sizeof(Block) + lengthBytes + static_cast<size_t>(textBytes) + 1;
    uint16_t slot = 0;
    void *memory = arena.allocateAt(kSetBytes + blockBytes, slot);
    if (!memory)
        return nullptr;
    auto *set = ::new (memory) AttributeSet();
    auto *block = reinterpret_cast<Block *>(static_cast<char *>(memory) + kSetBytes);
    block->count = count;
    block->slots = count;
    block->textSize = textBytes;
    block->textCapacity = textBytes;
    copyBytes(reinterpret_cast<char *>(block->lengths()), reinterpret_cast<const char *>(lengths),
              lengthBytes);
    copyBytes(block->text(), text, static_cast<size_t>(textBytes));
    block->text()[textBytes] = 0;
    set->m_block = block;
    set->m_storage = kInArena | kBlockBehind;
    set->m_arenaSlot = slot;
    return set;
}

void AttributeSet::destroy(AttributeSet *set) {
    if (!set)
        return;
    if (!(set->m_storage & kInArena)) {
        delete set;
        return;
    }
    // The slot is read before the destructor call, because the members may not be used once the
    // object's lifetime has ended.
    const uint16_t slot = set->m_arenaSlot;
    set->~AttributeSet();
    XmlArena::releaseAt(set, slot);
}

// The range includes the byte at textCapacity, where the closing zero lies when the text is full.
// The addresses are compared as integers because ordering pointers into different objects has no
// defined result in C++.
bool AttributeSet::pointsInto(const char *p) const {
    if (!p || !m_block)
        return false;
    auto at = reinterpret_cast<uintptr_t>(p);
    auto begin = reinterpret_cast<uintptr_t>(m_block->text());
    return at >= begin && at <= begin + static_cast<uintptr_t>(m_block->textCapacity);
}

// Allocates a block of exactly the given size and copies the contents over. The new sizes must be
// at least the current count and textSize, as the copying does not test them. On false the set is
// unchanged; on success pointers into the old text are no longer valid.
bool AttributeSet::resize(int64_t slots, int64_t textCapacity) {
    if (slots > kMaxSlots || textCapacity > kMaxText)
        return false;
    const size_t bytes = sizeof(Block) + static_cast<size_t>(slots) * 2 * sizeof(int32_t) +
                         static_cast<size_t>(textCapacity) + 1;
    auto *block = static_cast<Block *>(vtAlloc(bytes));
    block->slots = static_cast<int32_t>(slots);
    block->textCapacity = static_cast<int32_t>(textCapacity);
    if (m_block) {
        block->count = m_block->count;
        block->textSize = m_block->textSize;
        std::memcpy(block->lengths(), m_block->lengths(),
                    static_cast<size_t>(m_block->count) * 2 * sizeof(int32_t));
        std::memcpy(block->text(), m_block->text(), static_cast<size_t>(m_block->textSize));
        // An old block behind the set stays where it is until the set is destroyed. Clearing the
        // bit marks the new block as a heap block for the destructor, while kInArena remains, so
        // the set itself still goes back to its arena.
        if (!(m_storage & kBlockBehind))
            vtFree(m_block);
        m_storage &= static_cast<uint8_t>(~kBlockBehind);
    } else {
        block->count = 0;
        block->textSize = 0;
    }
    block->text()[block->textSize] = 0;
    m_block = block;
    return true;
}

// Room is counted on top of what the set holds, not on top of its capacity: with 3 attributes in 4
// slots, a count of 2 asks for 5 slots. A request beyond the limits changes nothing and is not
// reported, so appendPacked tests the room again afterwards.
void AttributeSet::reserve(int count, int textBytes) {
    platform::verifyCheckByte(m_magic, kCheckByte, "AttributeSet");
    if (count < 0)
        count = 0;
    if (textBytes < 0)
        textBytes = 0;
    const int64_t slots = (m_block ? m_block->count : 0) + static_cast<int64_t>(count);
    const int64_t text = (m_block ? m_block->textSize : 0) + static_cast<int64_t>(textBytes);
    if (m_block && slots <= m_block->slots && text <= m_block->textCapacity)
        return;
    // Each of the two sizes keeps its present capacity when that is larger, so growing the text
    // does not shrink the slots or the other way round.
    resize(m_block && m_block->slots > slots ? m_block->slots : slots,
           m_block && m_block->textCapacity > text ? m_block->textCapacity : text);
}

void AttributeSet::compact() {
    platform::verifyCheckByte(m_magic, kCheckByte, "AttributeSet");
    // A block behind an arena set was made at its exact size.
    if (isCompact())
        return;
    resize(m_block->count, m_block->textSize);
}

// All lengths are verified before anything is written, so the call adds everything or nothing. The
// lengths 2, 1, 3, 0 with the text "id1abc" give id="1" and abc="", and their sum 6 must equal
// textSize. Text from this set is refused because growing could free it during the copy.
bool AttributeSet::appendPacked(const char *text, int textSize, const int *lengths, int count) {
    platform::verifyCheckByte(m_magic, kCheckByte, "AttributeSet");
    if (!text || !lengths || count <= 0 || textSize < 0 || pointsInto(text))
        return false;
    int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        if (lengths[2 * i] <= 0 || lengths[2 * i + 1] < 0)
            return false;
        total += static_cast<int64_t>(lengths[2 * i]) + lengths[2 * i + 1];
    }
    if (total != textSize)
        return false;
    // The sums are made in 64 bits so that a large count or text size cannot wrap round and pass
    // the test.
    Block *b = m_block;
    if (!b || b->count + static_cast<int64_t>(count) > b->slots ||
        b->textSize + static_cast<int64_t>(textSize) > b->textCapacity) {
        reserve(count, textSize);
        b = m_block;
    }
    if (!b || b->count + static_cast<int64_t>(count) > b->slots ||
        b->textSize + static_cast<int64_t>(textSize) > b->textCapacity)
        return false;
    copyShort(reinterpret_cast<char *>(b->lengths() + 2 * b->count),
              reinterpret_cast<const char *>(lengths),
              static_cast<size_t>(count) * 2 * sizeof(int));
    copyShort(b->text() + b->textSize, text, static_cast<size_t>(textSize));
    b->count += count;
    b->textSize += textSize;
    b->text()[b->textSize] = 0;
    return true;
}

bool AttributeSet::addAttribute(const char *name, const char *value, bool replaceExisting) {
    platform::verifyCheckByte(m_magic, kCheckByte, "AttributeSet");
    return addAttributeN(name, textLength(name), value, textLength(value), replaceExisting);
}

bool AttributeSet::addAttributeN(const char *name, int nameLength, const char *value,
                                 int valueLength, bool replaceExisting) {
    platform::verifyCheckByte(m_magic, kCheckByte, "AttributeSet");
    if (!name || nameLength <= 0)
        return false;
    if (!value || valueLength < 0)
        valueLength = 0;
    // Texts taken from this set itself are copied first: removing and appending move its bytes.
    if (pointsInto(name) || pointsInto(value)) {
        // The copies lie outside this set's block, so the second call takes the normal path and
        // the recursion ends after one step.
        std::string nameCopy(name, static_cast<size_t>(nameLength));
        std::string valueCopy(valueLength > 0 ? value : "", static_cast<size_t>(valueLength));
        return addAttributeN(nameCopy.c_str(), nameLength, valueCopy.c_str(), valueLength,
                             replaceExisting);
    }
    if (replaceExisting) {
        // removeAttribute expects a zero-terminated name, which a counted name need not be.
        std::string copy(name, static_cast<size_t>(nameLength));
        removeAttribute(copy.c_str());
    }
    const int64_t count = m_block ? m_block->count : 0;
    const int64_t size = m_block ? m_block->textSize : 0;
    const int64_t text = size + nameLength + valueLength;
    if (text > kMaxText)
        return false;
    // A new block is needed when slots or text run short. With 4 slots and 40 bytes in use up to 4
    // and 38, adding 5 bytes needs 5 slots and 43 bytes; doubling gives 8 and 80. A size that
    // still suffices keeps its old capacity.
    if (!m_block || count + 1 > m_block->slots || text > m_block->textCapacity) {
        // The first attribute gets an exact block; later growth doubles, so a long list of
        // adds stays linear.
        int64_t slots = count + 1;
        int64_t capacity = text;
        if (m_block) {
            if (slots > m_block->slots && slots < 2 * static_cast<int64_t>(m_block->slots))
                slots = 2 * static_cast<int64_t>(m_block->slots);
            if (slots < m_block->slots)
                slots = m_block->slots;
            if (text > m_block->textCapacity &&
                text < 2 * static_cast<int64_t>(m_block->textCapacity))
                capacity = 2 * static_cast<int64_t>(m_block->textCapacity);
            if (capacity < m_block->textCapacity)
                capacity = m_block->textCapacity;
            // Doubling may pass the limit although the text itself does not. The capped value
            // still holds the text, which was tested against the same limit above.
            if (capacity > kMaxText)
                capacity = kMaxText;
        }
        if (!resize(slots, capacity))
            return false;
    }
    // The block is fetched only now because resize may have replaced it.
    Block *b = m_block;
    char *at = b->text() + b->textSize;
    std::memcpy(at, name, static_cast<size_t>(nameLength));
    if (valueLength > 0)
        std::memcpy(at + nameLength, value, static_cast<size_t>(valueLength));
    b->textSize = static_cast<int32_t>(text);
    b->text()[b->textSize] = 0;
    b->lengths()[2 * b->count] = nameLength;
    b->lengths()[2 * b->count + 1] = valueLength;
    ++b->count;
    return true;
}

// Sums the 2 * i lengths before name i. For the lengths 2, 1, 3, 0 and i = 1 the result is 2 + 1 =
// 3.
int AttributeSet::offsetOf(int i) const {
    int offset = 0;
    const int32_t *lengths = m_block->lengths();
    for (int k = 0; k < 2 * i; ++k)
        offset += lengths[k];
    return offset;
}

const AttributeSet::Block *AttributeSet::checkedBlock() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "AttributeSet");
    return m_block;
}

// The walk starts at attribute 0 even for a larger `from`, since an offset is known only by adding
// the lengths before it. An empty name finds nothing because stored names have at least one byte.
int AttributeSet::findName(const char *name, int nameLength, int from, int &offset) const {
    offset = 0;
    if (!m_block || !name)
        return -1;
    const int32_t *lengths = m_block->lengths();
    const char *text = m_block->text();
    const int count = m_block->count;
    int at = 0;
    for (int i = 0; i < count; ++i) {
        int nl = lengths[2 * i];
        if (i >= from && nl == nameLength && std::memcmp(text + at, name, nl) == 0) {
            offset = at;
            return i;
        }
        at += nl + lengths[2 * i + 1];
    }
    return -1;
}

void AttributeSet::removeAttribute(const char *name) {
    platform::verifyCheckByte(m_magic, kCheckByte, "AttributeSet");
    if (!name || !*name || !m_block)
        return;
    // Sliding the bytes down would change the name in the middle of the comparisons, so a name
    // from this set is copied first.
    if (pointsInto(name)) {
        std::string copy(name);
        removeAttribute(copy.c_str());
        return;
    }
    const int nameLength = textLength(name);
    Block *b = m_block;
    int32_t *lengths = b->lengths();
    char *text = b->text();
    // One pass that slides every kept attribute down over the removed ones.
    int kept = 0;
    int readAt = 0;
    int writeAt = 0;
    for (int i = 0; i < b->count; ++i) {
        const int nl = lengths[2 * i];
        const int vl = lengths[2 * i + 1];
        // Bytes at readAt are still untouched, as writeAt never passes readAt. Removing "a" from
        // a=1, b=2, a=3 keeps one attribute: "b2" moves to the front and the text size becomes 2.
        const bool drop = nl == nameLength && std::memcmp(text + readAt, name, nl) == 0;
        if (!drop) {
            if (writeAt != readAt)
                std::memmove(text + writeAt, text + readAt, static_cast<size_t>(nl + vl));
            lengths[2 * kept] = nl;
            lengths[2 * kept + 1] = vl;
            ++kept;
            writeAt += nl + vl;
        }
        readAt += nl + vl;
    }
    b->count = kept;
    b->textSize = writeAt;
    text[writeAt] = 0;
}

// The block and its capacity stay for the next additions.
void AttributeSet::removeAll() {
    platform::verifyCheckByte(m_magic, kCheckByte, "AttributeSet");
    if (m_block) {
        m_block->count = 0;
        m_block->textSize = 0;
        m_block->text()[0] = 0;
    }
}

int AttributeSet::getNumAttributes() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "AttributeSet");
    return m_block ? m_block->count : 0;
}

bool AttributeSet::hasAttribute(const char *name) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "AttributeSet");
    int offset = 0;
    return findName(name, textLength(name), 0, offset) >= 0;
}

bool AttributeSet::hasAttrWithValue(const char *name, const char *value) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "AttributeSet");
    int nameLength = textLength(name);
    int valueLength = textLength(value);
    int offset = 0;
    // Names may repeat, so the search goes on behind each hit until a value fits as well.
    for (int i = findName(name, nameLength, 0, offset); i >= 0;
         i = findName(name, nameLength, i + 1, offset)) {
        int vl = m_block->lengths()[2 * i + 1];
        // The test for an empty value comes first so that memcmp is not called with a null
        // `value`.
        if (vl == valueLength &&
            (vl == 0 || std::memcmp(m_block->text() + offset + nameLength, value, vl) == 0))
            return true;
    }
    return false;
}

bool AttributeSet::hasAttrMatching(const char *name, const char *pattern) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "AttributeSet");
    if (!pattern)
        return false;
    int nameLength = textLength(name);
    int offset = 0;
    std::string value;
    for (int i = findName(name, nameLength, 0, offset); i >= 0;
         i = findName(name, nameLength, i + 1, offset)) {
        // Values are not zero-terminated inside the set, while the matcher takes a plain string,
        // so each candidate is copied out.
        value.assign(m_block->text() + offset + nameLength,
                     static_cast<size_t>(m_block->lengths()[2 * i + 1]));
        if (matchesWildcard(value.c_str(), pattern, true))
            return true;
    }
    return false;
}

// An attribute with an empty value gives a non-null pointer and length 0; only a missing attribute
// gives null.
const char *AttributeSet::findValue(const char *name, int &length) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "AttributeSet");
    length = 0;
    int nameLength = textLength(name);
    int offset = 0;
    int i = findName(name, nameLength, 0, offset);
    if (i < 0)
        return nullptr;
    length = m_block->lengths()[2 * i + 1];
    return m_block->text() + offset + nameLength;
}

bool AttributeSet::getValueByName(const char *name, StringBuffer &out) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "AttributeSet");
    out.clear();
    int length = 0;
    const char *value = findValue(name, length);
    if (!value)
        return false;
    out.appendN(value, length);
    return true;
}

bool AttributeSet::getNameValuePtrs(int i, const char *&name, int &nameLength, const char *&value,
                                    int &valueLength) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "AttributeSet");
    name = value = nullptr;
    nameLength = valueLength = 0;
    // A set without a block reports 0 attributes, so every index is refused here and the block
    // accesses below need no null test.
    if (i < 0 || i >= getNumAttributes())
        return false;
    int offset = offsetOf(i);
    nameLength = m_block->lengths()[2 * i];
    valueLength = m_block->lengths()[2 * i + 1];
    name = m_block->text() + offset;
    value = name + nameLength;
    return true;
}

bool AttributeSet::getName(int i, StringBuffer &out) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "AttributeSet");
    out.clear();
    const char *name, *value;
    int nl, vl;
    if (!getNameValuePtrs(i, name, nl, value, vl))
        return false;
    out.appendN(name, nl);
    return true;
}

bool AttributeSet::getValue(int i, StringBuffer &out) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "AttributeSet");
    out.clear();
    const char *name, *value;
    int nl, vl;
    if (!getNameValuePtrs(i, name, nl, value, vl))
        return false;
    out.appendN(value, vl);
    return true;
}

bool AttributeSet::getNameValue(int i, StringBuffer &nameOut, StringBuffer &valueOut) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "AttributeSet");
    nameOut.clear();
    valueOut.clear();
    const char *name, *value;
    int nl, vl;
    if (!getNameValuePtrs(i, name, nl, value, vl))
        return false;
    nameOut.appendN(name, nl);
    valueOut.appendN(value, vl);
    return true;
}

} // namespace vantrel
