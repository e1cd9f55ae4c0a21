// The .Z data of the classic Unix compress utility: adaptive LZW, block mode.
#include "compress/codecs/LzwCodec.h"

#include "foundation/streams/DataSource.h"
#include "foundation/streams/Output.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace vantrel {

namespace {

constexpr uint32_t kInitWidth = 9;
constexpr uint32_t kInitLargest = (1u << kInitWidth) - 1;
constexpr uint32_t kClear = 256;
// The first code given to a string in block mode.
constexpr uint32_t kFirst = 257;
// Input is read and output written in blocks of this size. Where the blocks end never changes
// the codes: a string may run on across a block boundary.
constexpr uint32_t kBlockSize = 32768;

// Writer: codes are assembled in a buffer of kCodeBufSize bytes; a run stops before the bit
// position passes kRunBitLimit (room for one more code and a group's padding), and a block
// leaves once a whole block is in the buffer.
constexpr uint32_t kCodeBufSize = 2 * kBlockSize + 512;
constexpr int64_t kRunBitLimit = 8 * static_cast<int64_t>(kCodeBufSize) - 256;
constexpr int64_t kFlushBits = 8 * static_cast<int64_t>(kBlockSize);
// Once the table is full the ratio is checked every kCheckGap input bytes.
constexpr uint64_t kCheckGap = 10000;

constexpr uint32_t kHashBits = 17;
constexpr uint32_t kHashSize = 1u << kHashBits;
constexpr uint32_t kHashMask = kHashSize - 1;
constexpr uint32_t kEmptyKey = 0xFFFFFFFFu;

// Probe steps of the writer's hash table, one per byte value: odd (so a probe sequence visits
// every slot of the power-of-two table), alternating in sign and growing in magnitude from 1013
// to 19477. Where entries lie never changes which codes are written.
constexpr std::array<int32_t, 256> makeProbeSteps() {
    std::array<int32_t, 256> steps{};
    constexpr int32_t head[] = {1013, 1061, 1109, 1181, 1231, 1291};
    for (int i = 0; i < 256; ++i) {
        int32_t magnitude = 0;
        if (i < 6) {
            magnitude = head[i];
        } else if (i == 254) {
            magnitude = 19429;
        } else if (i == 255) {
            magnitude = 19477;
        } else {
            // Evenly between 1291 (index 5) and 19429 (index 254).
            magnitude = 1291 + (19429 - 1291) * (i - 5) / (254 - 5);
            magnitude |= 1;
        }
        steps[i] = (i % 2 == 0) ? magnitude : -magnitude;
    }
    return steps;
}
constexpr std::array<int32_t, 256> kProbeSteps = makeProbeSteps();
static_assert(kProbeSteps[0] == 1013 && kProbeSteps[1] == -1061 && kProbeSteps[5] == -1291);
static_assert(kProbeSteps[254] == 19429 && kProbeSteps[255] == -19477);

// Up to `max` bytes from the source: the count, 0 at the end, -1 on a read error. A source that
// reports its end with a false read (as a memory source does) has simply ended.
int64_t readSome(DataSource &source, unsigned char *buf, uint32_t max) {
    uint32_t got = 0;
    if (!source.readChunk(buf, max, &got))
        return source.endOfStream() ? 0 : -1;
    return std::min(got, max);
}

bool writeAll(Output &output, const unsigned char *data, uint32_t n) {
    return n == 0 || output.write(data, 1, n) == n;
}

// `bit` rounded up to the next multiple of 8 * width counted from `groupStart`.
int64_t padToGroup(int64_t bit, int64_t groupStart, uint32_t width) {
    const int64_t group = 8 * static_cast<int64_t>(width);
    const int64_t into = (bit - groupStart) % group;
    return into == 0 ? bit : bit + (group - into);
}

class Writer {
public:
    Writer(DataSource &source, Output &output)
        : m_source(source), m_output(output), m_keys(new uint32_t[kHashSize]),
          m_codes(new uint16_t[kHashSize]) {}

    int run(bool withMagic);

private:
    void clearTable() { std::fill_n(m_keys.get(), kHashSize, kEmptyKey); }

    // Puts the code at the bit position, least significant bit first; the buffer is zero there.
    void putCode(uint32_t code) {
        const auto at = static_cast<size_t>(m_bit >> 3);
        uint32_t word = 0;
        std::memcpy(&word, m_buf + at, 4);
        word |= code << (m_bit & 7);
        std::memcpy(m_buf + at, &word, 4);
        m_bit += m_width;
    }

    // Looks the string (prefix code, byte) up; on a miss `slot` is the empty slot for it.
    bool lookup(uint32_t ent, uint32_t c, uint32_t &slot, uint32_t &code) const {
        const uint32_t key = c | ent << 16;
        slot = ((c << 9) ^ ent) & kHashMask;
        const auto step = static_cast<uint32_t>(kProbeSteps[c]);
        for (;;) {
            const uint32_t k = m_keys[slot];
            if (k == key) {
                code = m_codes[slot];
                return true;
            }
            if (k == kEmptyKey)
                return false;
            slot = (slot + step) & kHashMask;
        }
    }

    // One input byte; true when the pending string is a single byte afterwards.
    bool step(uint32_t c) {
        uint32_t slot = 0;
        uint32_t code = 0;
        if (lookup(m_ent, c, slot, code)) {
            m_ent = code;
            return false;
        }
        putCode(m_ent);
        if (m_adding) {
            m_keys[slot] = c | m_ent << 16;
            m_codes[slot] = static_cast<uint16_t>(m_nextCode);
            ++m_nextCode;
        }
        m_ent = c;
        return true;
    }

    bool flushBlock();
    void checkRatio();

    DataSource &m_source;
    Output &m_output;
    std::unique_ptr<uint32_t[]> m_keys;
    std::unique_ptr<uint16_t[]> m_codes;
    // The code buffer with slack for the 4-byte stores of putCode.
    unsigned char m_buf[kCodeBufSize + 8] = {};
    unsigned char m_in[kBlockSize] = {};

    int64_t m_bit = 0;
    int64_t m_groupStart = 0;
    uint32_t m_width = kInitWidth;
    uint32_t m_threshold = (1u << kInitWidth) + 1;
    uint32_t m_nextCode = kFirst;
    bool m_adding = true;
    uint32_t m_ent = 0;
    uint64_t m_ratio = 0;
    uint64_t m_checkpoint = kCheckGap;
    uint64_t m_bytesIn = 0;
    uint64_t m_bytesOut = 0;
};

bool Writer::flushBlock() {
    if (!writeAll(m_output, m_buf, kBlockSize))
        return false;
    m_bytesOut += kBlockSize;
    m_bit -= 8 * kBlockSize;
    m_groupStart -= 8 * kBlockSize;
    const auto live = static_cast<size_t>((m_bit + 7) >> 3);
    std::memmove(m_buf, m_buf + kBlockSize, live);
    std::memset(m_buf + live, 0, kCodeBufSize + 8 - live);
    return true;
}

void Writer::checkRatio() {
    m_checkpoint = m_bytesIn + kCheckGap;
    const uint64_t written = m_bytesOut + static_cast<uint64_t>(m_bit >> 3);
    uint64_t ratio = 0;
    if (m_bytesIn <= 0x7FFFFF) {
        ratio = (m_bytesIn << 8) / written;
    } else {
        const uint64_t divisor = written >> 8;
        ratio = divisor == 0 ? 0x7FFFFFFF : m_bytesIn / divisor;
    }
    if (ratio >= m_ratio) {
        m_ratio = ratio;
        return;
    }
    m_ratio = 0;
    clearTable();
    putCode(kClear);
    m_bit = padToGroup(m_bit, m_groupStart, m_width);
    m_groupStart = m_bit;
    m_width = kInitWidth;
    m_threshold = (1u << kInitWidth) + 1;
    m_nextCode = kFirst;
    m_adding = true;
}

int Writer::run(bool withMagic) {
    clearTable();
    if (withMagic) {
        m_buf[0] = lzw::kMagic1;
        m_buf[1] = lzw::kMagic2;
        m_buf[2] = lzw::kWriterFlags;
        m_bit = 24;
    } else {
        m_buf[0] = lzw::kWriterFlags;
        m_bit = 8;
    }
    m_groupStart = m_bit;

    int64_t got = readSome(m_source, m_in, kBlockSize);
    if (got < 0)
        return -1;
    uint32_t pos = 0;
    if (got > 0) {
        m_ent = m_in[0];
        pos = 1;
    }
    const bool anyInput = got > 0;
    while (got > 0) {
        const auto end = static_cast<uint32_t>(got);
        while (pos < end) {
            const bool single = m_ent < kFirst;
            if (m_nextCode >= m_threshold && single) {
                if (m_width < static_cast<uint32_t>(lzw::kMaxWidth)) {
                    m_bit = padToGroup(m_bit, m_groupStart, m_width);
                    m_groupStart = m_bit;
                    ++m_width;
                    m_threshold = m_width < static_cast<uint32_t>(lzw::kMaxWidth)
                                      ? (1u << m_width) + 1
                                      : 1u << m_width;
                } else {
                    m_threshold = (1u << lzw::kMaxWidth) + 512;
                    m_adding = false;
                }
            }
            if (!m_adding && m_bytesIn >= m_checkpoint && single)
                checkRatio();
            if (m_bit >= kFlushBits && !flushBlock())
                return -1;

            uint64_t run = end - pos;
            run = std::min<uint64_t>(run, m_threshold > m_nextCode ? m_threshold - m_nextCode : 0);
            run = std::min<uint64_t>(run, static_cast<uint64_t>(kRunBitLimit - m_bit) / m_width);
            if (!m_adding)
                run = std::min<uint64_t>(run,
                                         m_checkpoint > m_bytesIn ? m_checkpoint - m_bytesIn : 0);
            m_bytesIn += run;
            const uint32_t runEnd = pos + static_cast<uint32_t>(run);
            for (; pos < runEnd; ++pos)
                step(m_in[pos]);
            // A run does not end inside a string while the block has bytes for it.
            if (m_ent >= kFirst) {
                while (pos < end) {
                    ++m_bytesIn;
                    if (step(m_in[pos++]))
                        break;
                }
            }
        }
        got = readSome(m_source, m_in, kBlockSize);
        if (got < 0)
            return -1;
        pos = 0;
    }
    if (anyInput)
        putCode(m_ent);
    while (m_bit >= 8 * static_cast<int64_t>(kBlockSize)) {
        if (!flushBlock())
            return -1;
    }
    return writeAll(m_output, m_buf, static_cast<uint32_t>((m_bit + 7) >> 3)) ? 0 : -1;
}

class Reader {
public:
    Reader(DataSource &source, Output &output)
        : m_source(source), m_output(output), m_prefix(new uint16_t[kTableSize]()),
          m_suffix(new unsigned char[kTableSize]()), m_stack(new unsigned char[kStackSize]) {}

    int run(bool withMagic);

private:
    static constexpr uint32_t kTableSize = 1u << lzw::kMaxWidth;
    // The longest string is kTableSize - 256 bytes; one more for a code that names the string
    // being defined.
    static constexpr uint32_t kStackSize = kTableSize + 16;
    // Input: what is left of a 64-byte low-water mark plus one block, and slack for the 3-byte
    // loads of readCode.
    static constexpr uint32_t kInputSize = 64 + 2 * kBlockSize;

    uint32_t readCode() const {
        const auto at = static_cast<size_t>(m_bit >> 3);
        const uint32_t word = m_in[at] | m_in[at + 1] << 8 | m_in[at + 2] << 16;
        return (word >> (m_bit & 7)) & ((1u << m_width) - 1);
    }

    bool emit(const unsigned char *p, uint32_t n) {
        while (n > 0) {
            const uint32_t take = std::min(n, kBlockSize - m_outLen);
            std::memcpy(m_out + m_outLen, p, take);
            m_outLen += take;
            p += take;
            n -= take;
            if (m_outLen == kBlockSize) {
                if (!writeAll(m_output, m_out, kBlockSize))
                    return false;
                m_outLen = 0;
            }
        }
        return true;
    }

    // Expands one code after the first; false for a code beyond the table or a failed write.
    bool expand(uint32_t code);

    DataSource &m_source;
    Output &m_output;
    std::unique_ptr<uint16_t[]> m_prefix;
    std::unique_ptr<unsigned char[]> m_suffix;
    std::unique_ptr<unsigned char[]> m_stack;
    unsigned char m_in[kInputSize + 8] = {};
    unsigned char m_out[kBlockSize] = {};
    uint32_t m_outLen = 0;

    uint64_t m_bit = 0;
    uint32_t m_width = kInitWidth;
    // The largest code of the current width: one more widens it. The first width always
    // widens at 512, also when it is the maximum width (the 9-bit streams of classic compress).
    uint32_t m_largest = kInitLargest;
    uint32_t m_maxWidth = lzw::kMaxWidth;
    uint32_t m_codeLimit = kTableSize;
    uint32_t m_nextCode = kFirst;
    uint32_t m_prev = 0;
    unsigned char m_firstByte = 0;
};

bool Reader::expand(uint32_t code) {
    if (code > m_nextCode)
        return false;
    const uint32_t incode = code;
    uint32_t sp = kStackSize;
    if (code == m_nextCode) {
        m_stack[--sp] = m_firstByte;
        code = m_prev;
    }
    // Every defined code's prefix is a smaller code, so the walk ends; the bound guards the stack
    // all the same.
    while (code >= 256) {
        if (sp <= 1 || code >= kTableSize)
            return false;
        m_stack[--sp] = m_suffix[code];
        code = m_prefix[code];
    }
    m_firstByte = static_cast<unsigned char>(code);
    m_stack[--sp] = m_firstByte;
    if (!emit(m_stack.get() + sp, kStackSize - sp))
        return false;
    if (m_nextCode < m_codeLimit) {
        m_prefix[m_nextCode] = static_cast<uint16_t>(m_prev);
        m_suffix[m_nextCode] = m_firstByte;
        ++m_nextCode;
    }
    m_prev = incode;
    return true;
}

int Reader::run(bool withMagic) {
    uint32_t have = 0;
    bool lastReadGot = true;
    while (have < 3) {
        const int64_t got = readSome(m_source, m_in + have, kBlockSize);
        if (got < 0)
            return -1;
        if (got == 0) {
            lastReadGot = false;
            break;
        }
        have += static_cast<uint32_t>(got);
    }
    uint32_t flags = 0;
    if (withMagic) {
        if (have < 3 || m_in[0] != lzw::kMagic1 || m_in[1] != lzw::kMagic2)
            return -1;
        flags = m_in[2];
        m_bit = 24;
    } else {
        if (have < 1)
            return -1;
        flags = m_in[0];
        m_bit = 8;
    }
    m_maxWidth = flags & 0x1F;
    if (m_maxWidth > static_cast<uint32_t>(lzw::kMaxWidth))
        return -1;
    const bool blockMode = (flags & 0x80) != 0;
    m_codeLimit = 1u << m_maxWidth;
    m_nextCode = blockMode ? kFirst : 256;
    for (uint32_t c = 0; c < 256; ++c)
        m_suffix[c] = static_cast<unsigned char>(c);
    bool havePrev = false;

    for (;;) {
        // Drop the bytes consumed; padding may have skipped past what is buffered.
        const auto consumed = static_cast<uint32_t>(std::min<uint64_t>(m_bit >> 3, have));
        std::memmove(m_in, m_in + consumed, have - consumed);
        have -= consumed;
        m_bit -= 8 * static_cast<uint64_t>(consumed);
        if (have < 64) {
            const int64_t got = readSome(m_source, m_in + have, kBlockSize);
            if (got < 0)
                return -1;
            lastReadGot = got > 0;
            have += static_cast<uint32_t>(got);
        }
        uint64_t usable = 0;
        if (lastReadGot)
            usable = static_cast<uint64_t>(have - have % m_width) * 8;
        else if (8 * static_cast<uint64_t>(have) > m_width - 1)
            usable = 8 * static_cast<uint64_t>(have) - (m_width - 1);

        bool regroup = false;
        while (m_bit < usable) {
            if (m_nextCode > m_largest) {
                m_bit = static_cast<uint64_t>(padToGroup(static_cast<int64_t>(m_bit), 0, m_width));
                ++m_width;
                m_largest = m_width == m_maxWidth ? m_codeLimit : (1u << m_width) - 1;
                regroup = true;
                break;
            }
            const uint32_t code = readCode();
            m_bit += m_width;
            if (!havePrev) {
                m_firstByte = static_cast<unsigned char>(code);
                m_prev = m_firstByte;
                havePrev = true;
                if (!emit(&m_firstByte, 1))
                    return -1;
                continue;
            }
            if (blockMode && code == kClear) {
                // The previous code stays: the entry made after the next code takes the code
                // 256, which is never read as a string.
                m_nextCode = kClear;
                m_bit = static_cast<uint64_t>(padToGroup(static_cast<int64_t>(m_bit), 0, m_width));
                m_width = kInitWidth;
                m_largest = kInitLargest;
                regroup = true;
                break;
            }
            if (!expand(code))
                return -1;
        }
        if (regroup)
            continue;
        if (!lastReadGot)
            return writeAll(m_output, m_out, m_outLen) ? 0 : -1;
    }
}

} // namespace

int lzwCompress(DataSource &source, Output &output, bool withMagic) {
    return std::make_unique<Writer>(source, output)->run(withMagic);
}

int lzwUncompress(DataSource &source, Output &output, bool withMagic) {
    return std::make_unique<Reader>(source, output)->run(withMagic);
}

} // namespace vantrel
