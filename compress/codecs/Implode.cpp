// The imploding method (zip method 6), PKWARE APPNOTE.TXT section 5.3.
#include "compress/codecs/Implode.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"

#include <algorithm>

namespace vantrel {

namespace {
constexpr uint32_t kLongLengthSymbol = 63;
const char kTruncated[] = "Imploded data ends before the entry's size is reached.";
} // namespace

Implode::Implode() = default;

Implode::~Implode() = default;

void Implode::setInput(const unsigned char *data, uint32_t length) {
    m_bits.reset(data, length);
}

bool Implode::fail(LogBase &log, const char *text) {
    log.logError(text);
    log.logDataInt("inputOffset", static_cast<int>(m_bits.position()));
    return false;
}

// A description byte gives a bit length (low four bits, less one) and how many consecutive
// symbols have it (high four bits, less one); the first byte counts the description bytes.
bool Implode::readTree(Tree &tree, int entryCount, LogBase &log) {
    const char *truncated = "Imploded data ends inside a tree description.";
    uint32_t b = 0;
    if (!m_bits.get(8, b))
        return fail(log, truncated);
    const uint32_t descriptionBytes = b + 1;
    int symbol = 0;
    tree.entryCount = entryCount;
    tree.maxBitLength = 0;
    for (uint32_t i = 0; i < descriptionBytes; ++i) {
        if (!m_bits.get(8, b))
            return fail(log, truncated);
        const int bitLength = static_cast<int>(b & 15) + 1;
        const int count = static_cast<int>(b >> 4) + 1;
        if (symbol + count > entryCount) {
            fail(log, "An imploded tree description overruns its entries.");
            log.logDataInt("entries", entryCount);
            return false;
        }
        for (int k = 0; k < count; ++k, ++symbol)
            tree.entries[symbol] = {0, static_cast<uint8_t>(symbol),
                                    static_cast<uint8_t>(bitLength)};
        tree.maxBitLength = std::max(tree.maxBitLength, bitLength);
    }
    if (symbol != entryCount) {
        fail(log, "An imploded tree description leaves entries without a code.");
        log.logDataInt("entries", entryCount);
        return false;
    }
    // Sorted by bit length, then value: the entries are in value order, so a stable bucket pass
    // by length does it.
    int start[kMaxBitLength + 2] = {};
    for (int i = 0; i < entryCount; ++i)
        ++start[tree.entries[i].bitLength + 1];
    for (int len = 1; len <= kMaxBitLength + 1; ++len)
        start[len] += start[len - 1];
    Entry sorted[256];
    for (int i = 0; i < entryCount; ++i)
        sorted[start[tree.entries[i].bitLength]++] = tree.entries[i];
    std::copy(sorted, sorted + entryCount, tree.entries);

    // More codes than lengths allow would make codes wrap and collide.
    uint32_t kraft = 0;
    for (int i = 0; i < entryCount; ++i)
        kraft += 1u << (kMaxBitLength - tree.entries[i].bitLength);
    if (kraft > (1u << kMaxBitLength))
        return fail(log, "An imploded tree is over-subscribed.");

    // Codes are given from the last entry up: each entry adds the step of the length before it,
    // so the longest codes count from zero and the shortest take the top values.
    uint32_t code = 0;
    uint32_t step = 0;
    int lastLength = 0;
    for (int i = entryCount - 1; i >= 0; --i) {
        Entry &e = tree.entries[i];
        code += step;
        if (e.bitLength != lastLength) {
            lastLength = e.bitLength;
            step = 1u << (kMaxBitLength - lastLength);
        }
        e.code = static_cast<uint16_t>(code);
    }
    for (int len = 0; len <= kMaxBitLength; ++len) {
        tree.groupEnd[len] = 0;
        tree.groupCount[len] = 0;
    }
    for (int i = 0; i < entryCount; ++i) {
        const int len = tree.entries[i].bitLength;
        tree.groupEnd[len] = i + 1;
        ++tree.groupCount[len];
    }
    for (int len = 1; len <= kMaxBitLength; ++len) {
        if (tree.groupCount[len] == 0)
            continue;
        tree.lowCode[len] = tree.entries[tree.groupEnd[len] - 1].code;
        tree.aligned[len] = (tree.lowCode[len] & ((1u << (kMaxBitLength - len)) - 1)) == 0;
    }
    return true;
}

// The first bit read is the code's top bit.
bool Implode::decodeSymbol(const Tree &tree, uint32_t &symbol, LogBase &log) {
    uint32_t v = 0;
    for (int len = 1; len <= tree.maxBitLength; ++len) {
        uint32_t bit = 0;
        if (!m_bits.get(1, bit))
            return fail(log, kTruncated);
        v = (v << 1) | bit;
        if (tree.groupCount[len] == 0 || !tree.aligned[len])
            continue;
        const uint32_t target = v << (kMaxBitLength - len);
        if (target < tree.lowCode[len])
            continue;
        const uint32_t index = (target - tree.lowCode[len]) >> (kMaxBitLength - len);
        if (index < static_cast<uint32_t>(tree.groupCount[len])) {
            symbol = tree.entries[tree.groupEnd[len] - 1 - static_cast<int>(index)].value;
            return true;
        }
    }
    return fail(log, "An imploded code matches no tree entry.");
}

bool Implode::flushWindow(DataBuffer &out) {
    const bool ok = out.append(m_window, m_windowPos);
    m_windowPos = 0;
    return ok;
}

bool Implode::putByte(unsigned char b, DataBuffer &out) {
    m_window[m_windowPos++] = b;
    ++m_produced;
    return m_windowPos < kWindowSize || flushWindow(out);
}

bool Implode::explode(bool bigDictionary, bool hasLiteralTree, uint64_t uncompressedSize,
                      DataBuffer &out, LogBase &log) {
    LogContextExitor ctx(log, "explode");
    m_windowPos = 0;
    m_produced = 0;
    if (static_cast<uint64_t>(out.getSize()) + uncompressedSize > 0xFFFFFFFFu)
        return fail(log, "The imploded entry is larger than an output buffer holds.");
    if (uncompressedSize == 0)
        return true;
    if (hasLiteralTree && !readTree(m_literalTree, 256, log))
        return false;
    if (!readTree(m_lengthTree, 64, log) || !readTree(m_distanceTree, 64, log))
        return false;
    const uint32_t minMatch = hasLiteralTree ? 3 : 2;
    const uint32_t distLowBits = bigDictionary ? 7 : 6;
    const char *outputFull = "Failed to append the expanded data to the output.";

    while (m_produced < uncompressedSize) {
        uint32_t flag = 0;
        if (!m_bits.get(1, flag))
            return fail(log, kTruncated);
        if (flag == 1) {
            uint32_t literal = 0;
            if (hasLiteralTree ? !decodeSymbol(m_literalTree, literal, log)
                               : !m_bits.get(8, literal))
                return hasLiteralTree ? false : fail(log, kTruncated);
            if (!putByte(static_cast<unsigned char>(literal), out))
                return fail(log, outputFull);
            continue;
        }
        uint32_t low = 0;
        uint32_t distSymbol = 0;
        uint32_t lengthSymbol = 0;
        if (!m_bits.get(distLowBits, low))
            return fail(log, kTruncated);
        if (!decodeSymbol(m_distanceTree, distSymbol, log) ||
            !decodeSymbol(m_lengthTree, lengthSymbol, log))
            return false;
        uint64_t length = lengthSymbol + minMatch;
        if (lengthSymbol == kLongLengthSymbol) {
            uint32_t extra = 0;
            if (!m_bits.get(8, extra))
                return fail(log, kTruncated);
            length += extra;
        }
        // A match never runs past the entry's end; one reaching back before the first byte
        // copies from the first byte on, and before any byte there is nothing to copy.
        length = std::min(length, uncompressedSize - m_produced);
        const uint64_t back =
            std::min<uint64_t>((low | (distSymbol << distLowBits)) + 1, m_produced);
        if (back == 0)
            continue;
        uint32_t from = (m_windowPos + kWindowSize - static_cast<uint32_t>(back)) % kWindowSize;
        for (uint64_t i = 0; i < length; ++i) {
            const unsigned char b = m_window[from];
            from = (from + 1) % kWindowSize;
            if (!putByte(b, out))
                return fail(log, outputFull);
        }
    }
    if (!flushWindow(out))
        return fail(log, outputFull);
    return true;
}

} // namespace vantrel
