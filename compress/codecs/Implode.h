// The imploding method (zip method 6), PKWARE APPNOTE.TXT section 5.3.
#pragma once
#include "compress/codecs/LsbBitReader.h"

#include <cstdint>

namespace vantrel {

class DataBuffer;
class LogBase;

// Expands a Zip entry stored with the legacy implode method: Shannon-Fano coded literals,
// lengths and distances over a 4 KB or 8 KB sliding dictionary. One object serves one entry:
// construct, setInput, explode, destroy.
class Implode {
public:
    Implode();
    Implode(const Implode &) = delete;
    Implode &operator=(const Implode &) = delete;
    virtual ~Implode();

    // The compressed data (not owned; it must outlive explode).
    void setInput(const unsigned char *data, uint32_t length);
    // Reads the trees and expands the data, appending exactly `uncompressedSize` bytes (the
    // entry's size: the data has no end marker) to `out`; an empty entry reads nothing.
    // `bigDictionary` and `hasLiteralTree` are bits 1 and 2 of the entry's general purpose
    // flag. False, with the reason logged, on a tree description that overruns or misses its
    // entries or is over-subscribed, a code that matches no entry, and data that ends before
    // the size is reached; `out` then holds what was expanded before.
    bool explode(bool bigDictionary, bool hasLiteralTree, uint64_t uncompressedSize,
                 DataBuffer &out, LogBase &log);

private:
    static constexpr uint32_t kWindowSize = 32768;
    static constexpr int kMaxBitLength = 16;

    struct Entry {
        uint16_t code;
        uint8_t value;
        uint8_t bitLength;
    };
    // Entries sorted by bit length, then value. The entries of one bit length L hold
    // consecutive codes, the lowest at the group's last entry; `lowCode[L]` is that code and
    // `aligned[L]` tells whether codes of that length can match at all.
    struct Tree {
        Entry entries[256];
        int entryCount = 0;
        int maxBitLength = 0;
        int groupEnd[kMaxBitLength + 1] = {};
        int groupCount[kMaxBitLength + 1] = {};
        uint32_t lowCode[kMaxBitLength + 1] = {};
        bool aligned[kMaxBitLength + 1] = {};
    };

    bool readTree(Tree &tree, int entryCount, LogBase &log);
    bool decodeSymbol(const Tree &tree, uint32_t &symbol, LogBase &log);
    bool putByte(unsigned char b, DataBuffer &out);
    bool flushWindow(DataBuffer &out);
    bool fail(LogBase &log, const char *text);

    LsbBitReader m_bits;

    Tree m_literalTree;
    Tree m_lengthTree;
    Tree m_distanceTree;

    // The last 32 KB of output; bytes up to m_windowPos are not yet appended to the output.
    unsigned char m_window[kWindowSize];
    uint32_t m_windowPos = 0;
    uint64_t m_produced = 0;
};

} // namespace vantrel
