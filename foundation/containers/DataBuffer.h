#pragma once
#include "foundation/core/VantrelObject.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace vantrel {

class LogBase;
class StringBuffer;

// The growable byte buffer of the native core: byte-array arguments, converted texts, files
// read whole and codec output all pass through one. Sizes are 32-bit; an append that would
// pass 4 GiB - 1, or whose growth finds no memory, changes nothing and returns false (as do
// the other members that return a result). Whole-file loads leave 4 zero bytes after the
// content so that it reads as a terminated 8-bit or UTF-16 text.
//
// A borrowed block belongs to somebody else: it is never freed here, and the first growth
// copies it into an owned block.
class DataBuffer : public VantrelObject {
public:
    static constexpr uint8_t kCheckByte = 219;

    DataBuffer();
    // Owned copy with the source's capacity.
    DataBuffer(const DataBuffer &other);
    // Adopts a block from vtAlloc as owned data; size = capacity = n.
    DataBuffer(void *block, uint32_t n);
    // Zero-filled owned block of n bytes; size 0.
    explicit DataBuffer(uint32_t n);
    DataBuffer &operator=(const DataBuffer &other);
    ~DataBuffer() override;

    // Access.
    uint32_t getSize() const;
    uint32_t getCapacity() const;
    // Null when nothing was ever allocated.
    unsigned char *getData2();
    const unsigned char *getData2() const;
    // Never null: allocates a zeroed 4-byte block when needed (the size stays).
    unsigned char *getDataSafe();
    // Pointer to byte i, or null outside 0..getSize()-1.
    unsigned char *getDataAt2(int64_t i);
    unsigned char byteAt(int64_t i) const;
    unsigned char firstByte() const;
    unsigned char lastByte() const;
    bool containsChar(unsigned char b) const;
    // First occurrence of the n bytes at p inside the content, or null.
    const unsigned char *findBytes(const void *p, uint32_t n) const;
    bool is7bit() const;
    // Every byte at an odd index is 0; false when empty.
    bool allOddBytesZero() const;
    bool isValidObject() const;

    // The size and the block.
    void clear();
    uint32_t shorten(uint32_t n);
    // size = min(n, capacity) after the caller wrote into the block.
    void setDataSize(uint32_t n);
    bool ensureCapacity(uint32_t n);
    // ensureCapacity for a block that data is received into: a block of 64 KiB and more then
    // starts on a 64-byte boundary (moved there when it did not), which the kernel copies into
    // markedly faster. Other blocks keep the general allocator's alignment: aligned blocks
    // everywhere cost the allocator's in-place growth in a long-running process.
    bool ensureCapacityAligned(uint32_t n);
    void shrinkToFit();
    void freeData();
    // Forgets the block without freeing it.
    void forgetData();
    // Hands the block (from vtAlloc) to the caller and forgets it.
    unsigned char *detachData();
    // Adopts a block from vtAlloc; size = capacity = n.
    void takeData(void *block, uint32_t n);
    // Points at caller memory that is never freed here.
    void borrowData(const void *p, uint32_t n);
    // Writes into caller memory of `capacity` bytes that is never freed here: size 0, and
    // what fits the capacity lands in the caller's block; growth past it moves the content to
    // an owned block.
    void borrowBlock(void *p, uint32_t capacity);
    // True while the block is caller memory (borrowData, borrowBlock).
    bool isBorrowed() const { return m_borrowed; }
    // Takes the other's block, size, capacity and flag; the other is left empty.
    void takeBuffer(DataBuffer &other);
    // The same; a null other only empties this buffer's content.
    void moveFrom(DataBuffer *other);
    // Adopts the text block of the string, which continues with a fresh block.
    void takeStringBuffer(StringBuffer &sb);
    bool assign(const void *p, uint32_t n);
    bool copyFrom(const DataBuffer &other);
    bool setFromString(const char *text);

    // Appending and removing. Bytes that fit the capacity are copied here inline; the rest,
    // and any object whose check byte is wrong, goes through the out-of-line members.
    bool append(const void *p, uint32_t n) {
        if (fitsInBlock(p, n)) {
            putBytes(p, n);
            return true;
        }
        return appendSlow(p, n);
    }
    bool append(const DataBuffer &other) {
        if (other.m_magic == kCheckByte && fitsInBlock(other.m_data, other.m_size)) {
            putBytes(other.m_data, other.m_size);
            return true;
        }
        return appendBufferSlow(other);
    }
    bool append(const std::string &bytes) {
        if (bytes.size() <= UINT32_MAX &&
            fitsInBlock(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
            putBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
            return true;
        }
        return appendStringSlow(bytes);
    }
    bool appendSb(const StringBuffer &sb);
    bool appendChar(unsigned char b) {
        if (m_magic == kCheckByte && m_size < m_capacity && m_data) {
            m_data[m_size++] = b;
            return true;
        }
        return appendCharSlow(b);
    }
    // Grows to exactly size + n.
    bool appendExact(const void *p, uint32_t n) {
        if (fitsInBlock(p, n)) {
            putBytes(p, n);
            return true;
        }
        return appendExactSlow(p, n);
    }
    // The UTF-16 units without terminator.
    bool appendBstr(const std::u16string &text);
    // The UTF-16 units and a two-byte terminator; null appends the terminator alone.
    bool appendWideZ(const char16_t *text);
    void removeHead(uint32_t n);
    void removeChunk(int64_t index, int64_t count);

    // Byte-level transforms.
    void replaceChar(unsigned char from, unsigned char to);
    void byteSwap4321();
    void dropOddBytes();
    void widenLatin1();

    // Text conversions; the output is cleared first. False when the content does not convert.
    bool unicodeToUtf8(StringBuffer &out) const;
    bool unicodeToAnsi(StringBuffer &out) const;
    // Appends two upper-case hexadecimal digits per byte.
    void toHexString(StringBuffer &out) const;

    // Encodings chosen by name ("base64", "qp", "hex", "url" and their aliases).
    void appendEncoded(const char *text, const char *encodingName);
    void encodeTo(StringBuffer &out, const char *encodingName) const;

    // Block padding (block size 16) for the ciphers; see the scheme numbers in the source.
    bool appendPadding(int scheme);
    // Returns the new size. Scheme 0 removes the pad only when every pad byte is right; a bad
    // pad leaves the content as it was, and `ok` (when given) is set false.
    uint32_t removePadding(int scheme, bool *ok = nullptr);

    // Files. The log may be null; loads free the current data first.
    bool loadFileUtf8(const char *pathUtf8, LogBase *log);
    bool loadFileAnsi(const char *pathAnsi, LogBase *log);
    bool loadFileUnicode(const std::u16string &pathUtf16, LogBase *log);
    // The first n bytes.
    bool loadFileHeader(const char *pathAnsi, int64_t n, LogBase *log);
    // Header-prefixed files: a u32 little-endian header length N (counting itself), the
    // header, then the content, which lands in this buffer.
    bool loadPrefixedFile(const char *pathAnsi, DataBuffer &header, int maxHeader, LogBase *log);
    // The header alone, its 4-byte length included.
    bool loadPrefixedHeader(const char *pathAnsi, int maxHeader, LogBase *log);
    bool saveToFileUtf8(const char *pathUtf8, LogBase *log) const;
    bool saveToFileAnsi(const char *pathAnsi, LogBase *log) const;

    // The content converted from the ANSI code page to UTF-16.
    std::u16string toBstr() const;

private:
    void check() const;
    // A sound object whose block holds n more bytes (n > 0) without growing.
    bool fitsInBlock(const void *p, uint32_t n) const {
        return m_magic == kCheckByte && p && n - 1 < m_capacity - m_size && m_data;
    }
    // Copies bytes that fit the block after the content (they may lie inside the block).
    void putBytes(const void *p, uint32_t n) {
        if (n == 1)
            m_data[m_size] = *static_cast<const unsigned char *>(p);
        else
            std::memmove(m_data + m_size, p, n);
        m_size += n;
    }
    bool appendSlow(const void *p, uint32_t n);
    bool appendBufferSlow(const DataBuffer &other);
    bool appendStringSlow(const std::string &bytes);
    bool appendCharSlow(unsigned char b);
    bool appendExactSlow(const void *p, uint32_t n);
    // `align`: a large new block starts on a 64-byte boundary (ensureCapacityAligned).
    // `appended`: the growth of a buffer built by appends (see vtTryGrowAppended).
    bool reallocate(uint64_t n, bool align = false, bool appended = false);
    bool growFor(uint64_t extra, bool slack);
    // Replaces the block by count + 4 zero bytes holding count bytes of content; false (logged,
    // the buffer empty) when there is no memory for them.
    bool allocateForLoad(uint64_t count, LogBase *log);
    // Loads the first `wanted` bytes of the file, or the whole file when `wanted` is negative.
    bool loadCore(const char *pathUtf8, int64_t wanted, LogBase *log);
    // Reads a header-prefixed file: its header into `header` and its content here, or, when
    // `header` is null, the header alone (length field included) here.
    bool loadPrefixedCore(const char *pathUtf8, DataBuffer *header, int maxHeader, LogBase &log);
    bool saveCore(const char *pathUtf8, LogBase *log) const;
    // Appends n bytes, which may lie inside this buffer, growing as growFor does.
    bool appendGrowing(const void *p, uint32_t n, bool slack);

    uint8_t m_magic = kCheckByte;
    bool m_borrowed = false;
    // Kept beside the block for vtTryGrowAppended.
    uint16_t m_growState = 0;
    unsigned char *m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
};

} // namespace vantrel
