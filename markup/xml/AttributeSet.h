#pragma once
#include <cstdint>

namespace vantrel {

class LogBase;
class XmlArena;
class StringBuffer;

// The ordered attribute list of one XML element: the byte lengths name, value, name, value ...
// and all names and values back to back, both in one block. Names may
// repeat and are never empty; a value may be empty. Look-ups are linear and compare a name by
// length first, then bytes. Out-parameters are emptied first.
class AttributeSet {
public:
    static constexpr uint8_t kCheckByte = 0x3B;

    AttributeSet() = default;
    // Not virtual: nothing derives from a set, and a parsed tree holds one per element that has
    // attributes, so the pointer to a table would be a good part of a small set.
    ~AttributeSet();
    // A set with room for `count` attributes of `textBytes` bytes, the set and its block one
    // block of the arena when they fit there (a heap set otherwise). Such a set goes with
    // destroy, never with delete.
    static AttributeSet *createInArena(XmlArena &arena, int count, int textBytes);
    // The same holding `count` attributes at once: their names and values back to back in
    // `text` (`textBytes` in all) and the name and value lengths in pairs, every name at least
    // one byte long. Null, with nothing allocated, when they do not fit one arena block.
    static AttributeSet *createPackedInArena(XmlArena &arena, const char *text, int textBytes,
                                             const int *lengths, int count);
    // Deletes a set from new or from createInArena; null does nothing.
    static void destroy(AttributeSet *set);
    AttributeSet(const AttributeSet &) = delete;
    AttributeSet &operator=(const AttributeSet &) = delete;

    // Appends name=value; a null or empty name adds nothing, a null value counts as "". With
    // replaceExisting every attribute of that name is removed first. False when nothing was
    // added (empty name, or the text would outgrow its 32-bit size).
    bool addAttribute(const char *name, const char *value, bool replaceExisting);
    // The same with counted texts (the value may be null when valueLength is 0).
    bool addAttributeN(const char *name, int nameLength, const char *value, int valueLength,
                       bool replaceExisting);
    // Appends `count` attributes given as names and values back to back in `text` with their
    // lengths in the order name, value, name, value ... (as the set holds them), duplicates
    // kept. False, adding nothing, when a name is empty or the lengths do not add up to
    // `textSize`.
    bool appendPacked(const char *text, int textSize, const int *lengths, int count);
    // Makes room for `count` more attributes holding `textBytes` name and value bytes in all.
    void reserve(int count, int textBytes);
    // Shrinks the block to what it holds.
    void compact();
    // Whether compact has nothing to do: no block, or one made at the size of what it holds
    // (a parsed set's always is). Inline, as a parsed tree asks it of every set.
    bool isCompact() const {
        return !m_block || (m_storage & kBlockBehind) ||
               (m_block->slots == m_block->count && m_block->textCapacity == m_block->textSize);
    }
    // Removes every attribute whose name equals the text exactly.
    void removeAttribute(const char *name);
    void removeAll();

    int getNumAttributes() const;
    bool hasAttribute(const char *name) const;
    // Whether an attribute of that name has exactly that value (an empty value matches an empty
    // one).
    bool hasAttrWithValue(const char *name, const char *value) const;
    // Whether an attribute of that name has a value matching the wildcard pattern (case-sensitive,
    // '*' any run).
    bool hasAttrMatching(const char *name, const char *pattern) const;
    // Value of the first attribute of that name; false when there is none.
    bool getValueByName(const char *name, StringBuffer &out) const;
    // Name, value or both of attribute i; false when the index is out of range.
    bool getName(int i, StringBuffer &out) const;
    bool getValue(int i, StringBuffer &out) const;
    bool getNameValue(int i, StringBuffer &nameOut, StringBuffer &valueOut) const;

    // Pointer to the first value of that name inside the set (not zero-terminated) and its
    // length, or null when there is none. Valid until the set changes.
    const char *findValue(const char *name, int &length) const;
    // Pointers to name i and value i inside the set (not zero-terminated); false out of range.
    bool getNameValuePtrs(int i, const char *&name, int &nameLength, const char *&value,
                          int &valueLength) const;
    // Calls visit(name, nameLength, value, valueLength) for every attribute in order, with the
    // texts inside the set (not zero-terminated). One walk over the lengths, so visiting all
    // attributes is linear where getNameValuePtrs per index is not. The visitor must not change
    // the set.
    template <class Visit> void forEachNameValue(Visit &&visit) const {
        const Block *b = checkedBlock();
        if (!b)
            return;
        const int32_t *lengths = b->lengths();
        const char *at = b->text();
        for (int i = 0; i < b->count; ++i) {
            const int32_t nameLength = lengths[2 * i];
            const int32_t valueLength = lengths[2 * i + 1];
            visit(at, static_cast<int>(nameLength), at + nameLength, static_cast<int>(valueLength));
            at += nameLength + valueLength;
        }
    }

    // Appends each attribute as a blank, the name, '=' and the double-quoted escaped value.
    void appendXml(StringBuffer &out, LogBase *log = nullptr) const;
    // Appends `length` bytes of the value (fewer when a zero byte comes first) escaped for a
    // double-quoted attribute.
    static void appendEscaped(StringBuffer &out, const char *value, int length,
                              LogBase *log = nullptr);

private:
    // The block: this header, the lengths (two per attribute slot), then the text and a zero.
    struct Block {
        int32_t count;
        int32_t slots;
        int32_t textSize;
        int32_t textCapacity;
        int32_t *lengths() { return reinterpret_cast<int32_t *>(this + 1); }
        const int32_t *lengths() const { return reinterpret_cast<const int32_t *>(this + 1); }
        char *text() { return reinterpret_cast<char *>(lengths() + 2 * slots); }
        const char *text() const { return reinterpret_cast<const char *>(lengths() + 2 * slots); }
    };

    // Byte offset of name i in the text; the caller keeps i in range.
    int offsetOf(int i) const;
    // The block, after the check byte was verified (null when there is none).
    const Block *checkedBlock() const;
    // Index of the first attribute at or after `from` whose name equals the text, or -1; its
    // text offset goes to `offset`.
    int findName(const char *name, int nameLength, int from, int &offset) const;
    // Whether p points into this set's text.
    bool pointsInto(const char *p) const;
    // Moves the set into a block with room for the given numbers of attributes and bytes;
    // false when the text would outgrow its 32-bit size.
    bool resize(int64_t slots, int64_t textCapacity);

    // m_storage bits: the set is an arena block; its block lies right behind it in that block.
    static constexpr uint8_t kInArena = 1;
    static constexpr uint8_t kBlockBehind = 2;

    uint8_t m_magic = kCheckByte;
    uint8_t m_storage = 0;
    // kInArena: the set's place in its arena chunk.
    uint16_t m_arenaSlot = 0;
    Block *m_block = nullptr;
};

} // namespace vantrel
