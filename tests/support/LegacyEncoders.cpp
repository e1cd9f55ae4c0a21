// Test-only encoders of the legacy zip methods, PKWARE APPNOTE.TXT sections 5.1 and 5.3.
#include "tests/support/LegacyEncoders.h"

#include <algorithm>
#include <array>
#include <map>
#include <queue>
#include <vector>

namespace vantrel::test {

// Bits go out lowest first and fill each byte from bit 0 up: put(6, 3) on an empty writer writes
// 0, 1, 1 and leaves the byte at 6.
void LsbBitWriter::put(uint32_t value, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if ((value >> i) & 1)
            m_byte |= static_cast<unsigned char>(1u << m_used);
        if (++m_used == 8)
            flushByte();
    }
}

// Prefix codes go out highest bit first, the reverse of put(), since a decoder walks the tree from
// the first bit. putCode(6, 3) writes 1, 1, 0 and leaves the byte at 3.
void LsbBitWriter::putCode(uint32_t code, uint32_t n) {
    for (uint32_t i = n; i-- > 0;)
        put((code >> i) & 1, 1);
}

// Pads a partly filled last byte with zero bits; when the bits end on a byte boundary nothing is
// added.
std::string LsbBitWriter::finish() {
    if (m_used > 0)
        flushByte();
    return m_out;
}

void LsbBitWriter::flushByte() {
    m_out.push_back(static_cast<char>(m_byte));
    m_byte = 0;
    m_used = 0;
}

namespace {

constexpr uint32_t kTable = 8192;
// One past the largest code, so it cannot be mistaken for a real parent.
constexpr uint32_t kFreeCode = 8192;

// The decoder's table as the shrink encoder tracks it.
struct ShrinkTable {
    // A parent of 256 marks a single byte, where a string's chain ends. Code 256 itself is the
    // control code and is never handed out, because searches start at 257.
    std::array<uint32_t, kTable> parent{};
    std::array<unsigned char, kTable> suffix{};
    std::map<uint32_t, uint32_t> child; // (parent << 8 | byte) -> code
    std::array<bool, kTable> everUsed{};
    uint32_t lastAdded = 256;
    // Free codes above lastAdded: how many adds remain before the table is full.
    uint32_t freeAbove = kTable - 257;

    ShrinkTable() {
        for (uint32_t c = 0; c < 256; ++c) {
            parent[c] = 256;
            suffix[c] = static_cast<unsigned char>(c);
        }
        std::fill(parent.begin() + 256, parent.end(), kFreeCode);
    }
    // Looks only upwards from the last code added, so a gap below it stays unused until a partial
    // clear moves the start back. Returns kTable when nothing is left.
    uint32_t nextFree() const {
        uint32_t n = lastAdded + 1;
        while (n < kTable && parent[n] != kFreeCode)
            ++n;
        return n;
    }
    // Collects the bytes from last to first along the parent chain, hence the reversal. The code
    // must be in use: a free entry's parent lies outside the table.
    std::string stringOf(uint32_t code) const {
        std::string s;
        for (uint32_t c = code;; c = parent[c]) {
            s.push_back(static_cast<char>(suffix[c]));
            if (parent[c] == 256)
                break;
        }
        std::reverse(s.begin(), s.end());
        return s;
    }
    // What the decoder does after reading a data code: adds previous + first byte.
    bool add(uint32_t previous, unsigned char first) {
        const uint32_t n = nextFree();
        bool reused = false;
        if (n < kTable) {
            parent[n] = previous;
            suffix[n] = first;
            child[(previous << 8) | first] = n;
            reused = everUsed[n];
            everUsed[n] = true;
            --freeAbove;
        }
        lastAdded = std::min(n, kTable - 1);
        return reused;
    }
    // Frees the codes that no other code extends. The marks are all set before anything is freed,
    // so with 257 = "ab" and 258 = "abc" only 258 goes; 257 becomes a leaf and can go at the next
    // clear.
    void partialClear() {
        std::array<bool, kTable> hasChild{};
        for (uint32_t c = 257; c < kTable; ++c)
            if (parent[c] != kFreeCode && parent[c] >= 257)
                hasChild[parent[c]] = true;
        for (uint32_t c = 257; c < kTable; ++c)
            if (!hasChild[c])
                parent[c] = kFreeCode;
        // Rebuilt from the surviving codes, since an old entry would let the encoder match a
        // string whose code is now free.
        child.clear();
        for (uint32_t c = 257; c < kTable; ++c)
            if (parent[c] != kFreeCode)
                child[(parent[c] << 8) | suffix[c]] = c;
        lastAdded = 256;
        freeAbove = 0;
        for (uint32_t c = 257; c < kTable; ++c)
            freeAbove += parent[c] == kFreeCode ? 1 : 0;
    }
};

} // namespace

// Greedy encoder that repeats the decoder's table changes step by step: after each code but the
// first, both add the previous string plus the first byte of the current one. Any change to the
// order of emit, add and clear must keep the two tables equal. Empty input gives empty output.
std::string shrink(const std::string &data, const ShrinkOptions &options, ShrinkStats *stats) {
    ShrinkStats local;
    ShrinkStats &st = stats ? *stats : local;
    st = {};
    LsbBitWriter out;
    if (data.empty())
        return out.finish();
    ShrinkTable table;
    uint32_t codeSize = 9;
    // Widens the code size just before a code that needs it. Code 600 at 9 bits is preceded by 256
    // and 1, both still 9 bits wide, and then goes out in 10.
    auto emit = [&](uint32_t code) {
        while (code >= (1u << codeSize)) {
            out.put(256, codeSize);
            out.put(1, codeSize);
            ++codeSize;
            ++st.codeSizeSteps;
        }
        out.put(code, codeSize);
    };
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    uint32_t previous = bytes[0];
    emit(previous);
    size_t pos = 1;
    uint32_t sinceClear = 0;
    uint32_t earlyClears = 0;
    while (pos < data.size()) {
        // A clear is due before the decoder would need a code that no longer exists. It
        // follows a literal: the decoder's next code takes the previous code as its parent,
        // and a clear may free any longer code that has no children yet.
        const bool early = options.clearEvery != 0 && sinceClear >= options.clearEvery &&
                           earlyClears < options.earlyClears;
        // The add in this round takes the last free code, so the clear has to follow at once.
        const bool full = table.freeAbove <= 1;
        const bool clearDue = early || full;
        uint32_t code = bytes[pos];
        size_t len = 1;
        while (!clearDue && pos + len < data.size()) {
            auto it = table.child.find((code << 8) | bytes[pos + len]);
            if (it == table.child.end())
                break;
            code = it->second;
            ++len;
        }
        // The code to be added next stands for the previous string and its first byte.
        const uint32_t pendingCode = table.nextFree();
        if (!clearDue && options.usePendingCode && pendingCode < kTable) {
            std::string s = table.stringOf(previous);
            // With "aaa", the first "a" is out and 257 will become "aa". The remaining "aa"
            // matches that string, so 257 is sent before it is in the table; the decoder can
            // rebuild it from the previous string alone.
            s.push_back(s[0]);
            if (s.size() > len && data.compare(pos, s.size(), s) == 0) {
                code = pendingCode;
                len = s.size();
                ++st.pendingCodes;
            }
        }
        emit(code);
        if (table.add(previous, bytes[pos]))
            ++st.reusedCodes;
        previous = code;
        pos += len;
        ++sinceClear;
        if (clearDue) {
            earlyClears += early ? 1 : 0;
            // The clear is written after the literal has been added to the table, at the current
            // code size, and the table is cleared at the same point as the decoder's.
            emit(256);
            out.put(2, codeSize);
            table.partialClear();
            ++st.partialClears;
            sinceClear = 0;
        }
    }
    return out.finish();
}

namespace {

// Huffman code lengths for every symbol (each counted at least once), at most 16 bits.
std::vector<int> codeLengths(std::vector<uint64_t> freq) {
    const size_t n = freq.size();
    // No symbol may be left without a code, because the tree description stores length - 1 and has
    // no value for zero.
    for (auto &f : freq)
        ++f;
    for (;;) {
        struct Node {
            uint64_t weight;
            int index;
        };
        auto cmp = [](const Node &a, const Node &b) { return a.weight > b.weight; };
        std::priority_queue<Node, std::vector<Node>, decltype(cmp)> heap(cmp);
        // Room for n leaves and n - 1 inner nodes. The root keeps -1, which ends the depth count
        // below.
        std::vector<int> parent(2 * n, -1);
        for (size_t i = 0; i < n; ++i)
            heap.push({freq[i], static_cast<int>(i)});
        int next = static_cast<int>(n);
        while (heap.size() > 1) {
            Node a = heap.top();
            heap.pop();
            Node b = heap.top();
            heap.pop();
            parent[a.index] = next;
            parent[b.index] = next;
            heap.push({a.weight + b.weight, next++});
        }
        std::vector<int> lengths(n);
        int longest = 0;
        for (size_t i = 0; i < n; ++i) {
            int depth = 0;
            for (int p = static_cast<int>(i); parent[p] >= 0; p = parent[p])
                ++depth;
            lengths[i] = depth;
            longest = std::max(longest, depth);
        }
        if (longest <= 16)
            return lengths;
        // Halving flattens the weights, so the next tree is shallower: 1000 and 1 become 501 and
        // 1. Adding 1 keeps each weight above zero.
        for (auto &f : freq)
            f = f / 2 + 1;
    }
}

struct ShannonFanoTree {
    std::vector<int> lengths;
    std::vector<uint32_t> codes; // top-aligned in 16 bits, first bit is the top bit

    explicit ShannonFanoTree(const std::vector<uint64_t> &freq) : lengths(codeLengths(freq)) {
        const size_t n = lengths.size();
        std::vector<int> order(n);
        for (size_t i = 0; i < n; ++i)
            order[i] = static_cast<int>(i);
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return lengths[a] < lengths[b]; });
        // Codes count up from zero at the longest, highest symbol.
        codes.assign(n, 0);
        uint32_t code = 0;
        uint32_t step = 0;
        int last = 0;
        for (size_t k = n; k-- > 0;) {
            const int s = order[k];
            // The step still belongs to the previous symbol's length; it changes only after being
            // added. Lengths {1, 2, 2} give symbol 2 the code 00, symbol 1 the code 01 and symbol
            // 0 the code 1, so no code begins another.
            code += step;
            if (lengths[s] != last) {
                last = lengths[s];
                step = 1u << (16 - last);
            }
            codes[s] = code >> (16 - lengths[s]);
        }
    }
    void writeDescription(LsbBitWriter &out) const {
        std::vector<unsigned char> bytes;
        for (size_t i = 0; i < lengths.size();) {
            size_t run = 1;
            while (i + run < lengths.size() && run < 16 && lengths[i + run] == lengths[i])
                ++run;
            // The high four bits hold the run - 1 and the low four the length - 1, hence the
            // limits of 16 on both. Five symbols of length 8 give 0x47.
            bytes.push_back(static_cast<unsigned char>(((run - 1) << 4) | (lengths[i] - 1)));
            i += run;
        }
        out.put(static_cast<uint32_t>(bytes.size() - 1), 8);
        for (unsigned char b : bytes)
            out.put(b, 8);
    }
    void write(LsbBitWriter &out, uint32_t symbol) const {
        out.putCode(codes[symbol], static_cast<uint32_t>(lengths[symbol]));
    }
};

struct Token {
    bool literal;
    unsigned char byte;
    uint32_t back;   // 1 .. dictionary size
    uint32_t length; // minimum match .. minimum + 318
};

} // namespace

// Works in two passes: the data is first split into literals and matches, then the trees are built
// from the counts and written ahead of the tokens. Empty input still yields the tree descriptions.
std::string implode(const std::string &data, const ImplodeOptions &options) {
    const uint32_t minMatch = options.literalTree ? 3 : 2;
    const uint32_t lowBits = options.bigDictionary ? 7 : 6;
    const uint32_t window = options.bigDictionary ? 8192 : 4096;
    // Length symbol 63 is followed by a byte that adds up to 255; with a minimum of 3 the longest
    // match is 321.
    const uint32_t maxMatch = minMatch + 63 + 255;
    const auto *p = reinterpret_cast<const unsigned char *>(data.data());
    const size_t n = data.size();

    // Greedy parse with hash chains over the first two bytes.
    std::vector<int64_t> head(65536, -1);
    std::vector<int64_t> prev(n, -1);
    auto insert = [&](size_t i) {
        if (i + 1 < n) {
            // The index is the byte pair itself, so every position on a chain shares its first two
            // bytes. Chains run from newest to oldest, which lets the search stop at the first one
            // beyond the window.
            const uint32_t h = p[i] | (p[i + 1] << 8);
            prev[i] = head[h];
            head[h] = static_cast<int64_t>(i);
        }
    };
    std::vector<Token> tokens;
    for (size_t i = 0; i < n;) {
        uint32_t bestLen = 0;
        uint32_t bestBack = 0;
        if (i + 1 < n) {
            // Bounds the work on repetitive data, at the price of sometimes missing a longer match
            // further back.
            int chain = 64;
            for (int64_t c = head[p[i] | (p[i + 1] << 8)];
                 c >= 0 && i - static_cast<size_t>(c) <= window && chain-- > 0; c = prev[c]) {
                uint32_t len = 0;
                // The match may run past i into the bytes it is producing: in "aaaa" at i = 1,
                // distance 1 gives length 3.
                while (len < maxMatch && i + len < n && p[c + len] == p[i + len])
                    ++len;
                if (len > bestLen) {
                    bestLen = len;
                    bestBack = static_cast<uint32_t>(i - static_cast<size_t>(c));
                }
            }
        }
        if (bestLen >= minMatch) {
            tokens.push_back({false, 0, bestBack, bestLen});
            // Positions inside the match are indexed too, so later matches can start there.
            for (uint32_t k = 0; k < bestLen; ++k)
                insert(i + k);
            i += bestLen;
        } else {
            tokens.push_back({true, p[i], 0, 0});
            insert(i);
            ++i;
        }
    }

    std::vector<uint64_t> litFreq(256), lenFreq(64), distFreq(64);
    for (const Token &t : tokens) {
        if (t.literal) {
            ++litFreq[t.byte];
            continue;
        }
        ++distFreq[(t.back - 1) >> lowBits];
        ++lenFreq[std::min<uint32_t>(t.length - minMatch, 63)];
    }
    const ShannonFanoTree litTree(litFreq), lenTree(lenFreq), distTree(distFreq);
    LsbBitWriter out;
    if (options.literalTree)
        litTree.writeDescription(out);
    lenTree.writeDescription(out);
    distTree.writeDescription(out);
    for (const Token &t : tokens) {
        if (t.literal) {
            out.put(1, 1);
            if (options.literalTree)
                litTree.write(out, t.byte);
            else
                out.put(t.byte, 8);
            continue;
        }
        out.put(0, 1);
        const uint32_t d = t.back - 1;
        // The low bits go out raw and only the upper six use the tree. With the big dictionary a
        // distance of 300 gives d = 299: 43 raw and symbol 2.
        out.put(d & ((1u << lowBits) - 1), lowBits);
        distTree.write(out, d >> lowBits);
        const uint32_t l = t.length - minMatch;
        lenTree.write(out, std::min<uint32_t>(l, 63));
        // Symbol 63 is always followed by the byte, even when it is 0; l = 100 is written as 63
        // and 37.
        if (l >= 63)
            out.put(l - 63, 8);
    }
    return out.finish();
}

} // namespace vantrel::test
