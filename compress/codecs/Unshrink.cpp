// The shrinking method (zip method 1), PKWARE APPNOTE.TXT section 5.1.
#include "compress/codecs/Unshrink.h"

#include "compress/codecs/LsbBitReader.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vantrel {

namespace {

constexpr uint32_t kTableSize = 8192;
// The parent of a free code (and of the control code): all bits set, so that one memset
// frees the table.
constexpr uint16_t kFree = 0xFFFF;
constexpr uint16_t kLiteralParent = 256;
constexpr uint32_t kControlCode = 256;
constexpr uint32_t kFirstCode = 257;
constexpr uint32_t kMaxCodeSize = 13;
constexpr uint32_t kOutputSize = 65536;

struct Tables {
    uint16_t parent[kTableSize];
    unsigned char suffix[kTableSize];
    unsigned char stack[kTableSize];
    bool hasChild[kTableSize];
    unsigned char output[kOutputSize];
};

// Codes that are the parent of another used code stay; every other code above 256 is freed.
// Codes above `highest` were never added and are free already.
void partialClear(Tables &t, uint32_t highest) {
    const uint32_t end = std::min(highest + 1, kTableSize);
    std::fill(t.hasChild, t.hasChild + end, false);
    for (uint32_t c = kFirstCode; c < end; ++c) {
        if (t.parent[c] != kFree && t.parent[c] >= kFirstCode)
            t.hasChild[t.parent[c]] = true;
    }
    for (uint32_t c = kFirstCode; c < end; ++c) {
        if (!t.hasChild[c])
            t.parent[c] = kFree;
    }
}

} // namespace

Unshrink::Unshrink() = default;

Unshrink::~Unshrink() = default;

bool Unshrink::unshrink(const unsigned char *data, uint32_t length, uint64_t uncompressedSize,
                        DataBuffer &out, LogBase &log) {
    LogContextExitor ctx(log, "unshrink");
    LsbBitReader bits(data, length);
    auto failAt = [&](const char *text) {
        log.logError(text);
        log.logDataInt("inputOffset", static_cast<int>(bits.position()));
        return false;
    };
    if (static_cast<uint64_t>(out.getSize()) + uncompressedSize > 0xFFFFFFFFu)
        return failAt("The shrunk entry is larger than an output buffer holds.");
    if (uncompressedSize == 0)
        return true;

    // Only the code table needs its start values; the rest is written before it is read.
    std::unique_ptr<Tables> owned(new Tables);
    Tables *t = owned.get();
    for (uint32_t c = 0; c < 256; ++c) {
        t->suffix[c] = static_cast<unsigned char>(c);
        t->parent[c] = kLiteralParent;
    }
    std::memset(t->parent + kControlCode, 0xFF, (kTableSize - kControlCode) * sizeof(uint16_t));

    uint32_t outCount = 0;
    uint64_t produced = 0;
    auto flush = [&] {
        const bool ok = out.append(t->output, outCount);
        outCount = 0;
        return ok;
    };
    // Writes up to the entry's size; false when the output cannot grow.
    auto write = [&](const unsigned char *p, uint32_t n) {
        n = static_cast<uint32_t>(std::min<uint64_t>(n, uncompressedSize - produced));
        produced += n;
        while (n > 0) {
            const uint32_t piece = std::min(n, kOutputSize - outCount);
            std::memcpy(t->output + outCount, p, piece);
            outCount += piece;
            p += piece;
            n -= piece;
            if (outCount == kOutputSize && !flush())
                return false;
        }
        return true;
    };
    const char *truncated = "Shrunk data ends before the entry's size is reached.";
    const char *outputFull = "Failed to append the expanded data to the output.";

    uint32_t codeSize = 9;
    uint32_t lastAdded = kControlCode;
    uint32_t highest = kControlCode;
    uint32_t previous = 0;
    if (!bits.get(codeSize, previous))
        return failAt(truncated);
    if (previous > 255)
        return failAt("Shrunk data does not start with a literal code.");
    const auto firstByte = static_cast<unsigned char>(previous);
    if (!write(&firstByte, 1))
        return failAt(outputFull);

    while (produced < uncompressedSize) {
        uint32_t code = 0;
        if (!bits.get(codeSize, code))
            return failAt(truncated);
        if (code == kControlCode) {
            uint32_t control = 0;
            if (!bits.get(codeSize, control))
                return failAt(truncated);
            if (control == 1) {
                if (codeSize == kMaxCodeSize)
                    return failAt("Shrunk data raises the code size beyond 13 bits.");
                ++codeSize;
            } else if (control == 2) {
                partialClear(*t, highest);
                lastAdded = kControlCode;
            }
            continue;
        }
        // A free code stands for the previous string followed by its own first byte: the code
        // the decoder is about to add.
        const bool pending = t->parent[code] == kFree;
        uint32_t c = pending ? previous : code;
        uint32_t top = kTableSize;
        for (;;) {
            if (t->parent[c] == kFree)
                return failAt("Shrunk data refers to an unused code.");
            if (top == 0)
                return failAt("A shrunk string is longer than the 8192-byte stack.");
            t->stack[--top] = t->suffix[c];
            if (t->parent[c] == kLiteralParent)
                break;
            c = t->parent[c];
        }
        const unsigned char first = t->stack[top];
        if (!write(t->stack + top, kTableSize - top) || (pending && !write(&first, 1)))
            return failAt(outputFull);

        uint32_t next = lastAdded + 1;
        while (next < kTableSize && t->parent[next] != kFree)
            ++next;
        if (next < kTableSize) {
            t->parent[next] = static_cast<uint16_t>(previous);
            t->suffix[next] = first;
            highest = std::max(highest, next);
        }
        // With no free code above it none appears before the next partial clear.
        lastAdded = std::min(next, kTableSize - 1);
        previous = code;
    }
    if (!flush())
        return failAt(outputFull);
    return true;
}

} // namespace vantrel
