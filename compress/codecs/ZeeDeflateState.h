// Deflate compressor state (RFC 1951): window, hash-chain match finder, symbol buffer, block
// encoder with Huffman tree builder and bit writer.
#pragma once
#include <cstdint>

namespace vantrel {

class ZeeStream;

// The compressor behind a ZeeStream. It is the stream's working record: ZeeStream and the
// block encoder read and write its fields directly. Memory is fixed per state: a 64 KB
// window (two halves), a 32768-entry chain table and two of hash heads, a pending-output block
// that holds the largest block the encoder can write, and a separate symbol buffer, so
// compressed output never overlays symbols that are still to be read. A thread keeps the
// blocks of its last finished state for its next one.
class ZeeDeflateState {
public:
    static constexpr uint8_t kCheckByte = 0x5D;

    // Flush values of a step.
    static constexpr int32_t kFlushNone = 0;
    static constexpr int32_t kFlushFinish = 4;

    // What a block routine reports.
    enum BlockState : int32_t {
        kNeedMore = 0,      // needs more input or more output space
        kFinishStarted = 2, // final block written, output not all delivered
        kFinishDone = 3,    // final block written and delivered
    };

    static constexpr uint32_t kWindowSize = 32768;
    static constexpr uint32_t kWindowBits = 15;
    static constexpr uint32_t kHashSize = 32768;
    static constexpr uint32_t kHashBits = 15;
    // head3: the latest position of each hash of three bytes.
    static constexpr uint32_t kHash3Size = 32768;
    static constexpr uint32_t kHash3Bits = 15;
    static constexpr uint32_t kMinMatch = 3;
    static constexpr uint32_t kMaxMatch = 258;
    static constexpr uint32_t kMinLookahead = kMaxMatch + kMinMatch + 1;
    static constexpr uint32_t kMaxDist = kWindowSize - kMinLookahead;
    // A 3-byte match farther back than this costs more than three literals.
    static constexpr uint32_t kTooFar = 4096;
    static constexpr uint32_t kLitBufSize = 16384;
    // The largest block the encoder writes: a stored block of 65535 bytes, its 4 length
    // bytes and up to 3 bytes of header and earlier bits; Huffman blocks stay below that.
    static constexpr uint32_t kPendingBufSize = 65536 + 64;

    static constexpr int kLengthCodes = 29;
    static constexpr int kLiterals = 256;
    static constexpr int kLCodes = kLiterals + 1 + kLengthCodes;
    static constexpr int kDCodes = 30;
    static constexpr int kBlCodes = 19;
    static constexpr int kMaxBits = 15;
    static constexpr int kMaxBlBits = 7;
    static constexpr int kEndBlock = 256;

    // A tree symbol: its frequency, or its code once assigned; its code length.
    struct TreeNode {
        uint16_t freq;
        uint16_t len;
    };
    // What is fixed about a tree: the fixed-code tree (or none), extra bits and their first
    // symbol, the symbol count and the longest allowed code.
    struct StaticTreeDesc {
        const TreeNode *staticTree;
        const uint8_t *extraBits;
        int32_t extraBase;
        int32_t elems;
        int32_t maxLength;
    };
    // A dynamic tree, its largest symbol in use and its fixed description.
    struct TreeDesc {
        TreeNode *dynTree;
        int32_t maxCode;
        const StaticTreeDesc *statDesc;
    };

    // Allocates the blocks (or takes those the thread kept), builds the process-wide tables on
    // first use, clears the block and the bit writer and sets the level's match parameters
    // (outside 0-9: those of 6).
    ZeeDeflateState(int32_t level, ZeeStream *owner);
    virtual ~ZeeDeflateState();
    ZeeDeflateState(const ZeeDeflateState &) = delete;
    ZeeDeflateState &operator=(const ZeeDeflateState &) = delete;

    // Runs the block routine chosen at construction (stored, quick, fast or lazy) with a flush
    // value.
    BlockState runBlockRoutine(int32_t flush);
    BlockState compressStored(int32_t flush);
    // Level 1: greedy, through a table of the two latest positions of each hash (no chains).
    BlockState compressQuick(int32_t flush);
    BlockState compressFast(int32_t flush);
    BlockState compressLazy(int32_t flush);

    // Stores the level alone (below 0 or above 9 becomes 6).
    void setLevel(int32_t newLevel);

    // Window and matcher.
    void initMatcher();
    void refillWindow();
    uint32_t findLongestMatch(uint32_t chainHead);

    // Writes one block of the buffered symbols into the pending output (stored, fixed or
    // dynamic, whichever is smallest; stored only when `data`, the block's bytes, is given)
    // and clears the block. The final block is flushed to a byte boundary.
    void emitBlock(const uint8_t *data, uint32_t storedLen, bool final);
    // All frequencies 0 but that of the end-of-block symbol; block counters 0.
    void resetBlock();
    // Builds the length, distance and fixed-tree tables once per process.
    static void initSharedTables();

    // Process-wide tables (RFC 1951), valid once initSharedTables has run.
    // Match length - 3 to length code (0-28).
    static uint8_t s_lengthCode[256];
    static int32_t s_baseLength[kLengthCodes];
    // Distance - 1 to distance code: 256 entries for distances up to 256, then 256 entries
    // indexed by (distance - 1) >> 7.
    static uint8_t s_distCode[512];
    // The distance code of a match distance - 1.
    static uint32_t distanceCode(uint32_t distMinus1) {
        return distMinus1 < 256 ? s_distCode[distMinus1] : s_distCode[256 + (distMinus1 >> 7)];
    }
    static int32_t s_baseDist[kDCodes];
    static TreeNode s_staticLTree[kLCodes + 2];
    static TreeNode s_staticDTree[kDCodes];

    ZeeStream *stream;
    uint8_t *pendingBuf = nullptr;
    uint8_t *pendingOut = nullptr;
    int32_t pending = 0;
    // Flush value of the previous step; -1 after a step that filled the output.
    int32_t lastFlush = 0;
    uint32_t wSize = kWindowSize;
    uint32_t wBits = kWindowBits;
    uint32_t wMask = kWindowSize - 1;
    uint8_t *window = nullptr;
    uint32_t windowSize = 2 * kWindowSize;
    // Previous position with the same hash, indexed by position & wMask.
    uint16_t *prev = nullptr;
    // Latest position of each hash of four bytes; 0 marks an empty chain.
    uint16_t *head = nullptr;
    // Latest position of each hash of three bytes (no chains); 0 for none.
    uint16_t *head3 = nullptr;
    uint32_t hashSize = kHashSize;
    // Window position where the current block began; negative once slid out of the window.
    int32_t blockStart = 0;
    uint32_t matchLength = 0;
    uint32_t prevMatch = 0;
    int32_t matchAvailable = 0;
    uint32_t strStart = 0;
    uint32_t matchStart = 0;
    uint32_t lookahead = 0;
    uint32_t prevLength = 0;
    int32_t maxChain = 0;
    int32_t maxLazy = 0;
    int32_t level = 0;
    int32_t goodMatch = 0;
    int32_t niceMatch = 0;

    // Each tree has room behind its last symbol for the guard of the run-length walk.
    TreeNode dynLTree[kLCodes + 1];
    TreeNode dynDTree[kDCodes + 1];
    TreeNode blTree[kBlCodes + 1];
    TreeDesc lDesc;
    TreeDesc dDesc;
    TreeDesc blDesc;
    uint16_t blCount[kMaxBits + 1];

    // The symbol buffer, a block of its own: literal or length - 3, and distance (0 for a
    // literal), of each buffered symbol.
    uint8_t *lBuf = nullptr;
    uint32_t litBufSize = kLitBufSize;
    uint32_t lastLit = 0;
    uint16_t *dBuf = nullptr;
    // Bits of the current block with dynamic and with fixed codes.
    uint32_t optLen = 0;
    uint32_t staticLen = 0;
    uint32_t matches = 0;
    // Bit accumulator, filled from the least significant bit.
    uint16_t biBuf = 0;
    int32_t biValid = 0;

    StaticTreeDesc staticLDesc;
    StaticTreeDesc staticDDesc;
    StaticTreeDesc staticBlDesc;

private:
    enum class Routine { Stored, Quick, Fast, Lazy };

    // Emits the block from blockStart to strStart and hands pending output to the stream.
    void finishBlock(bool final);
    // Code lengths (at most the tree's limit) and codes of the symbols in use, and the block's
    // bits with them and with the fixed codes.
    void buildTree(TreeDesc &desc);
    // Builds the code-length tree; returns the last used index into kCodeLengthOrder.
    int32_t buildCodeLengthTree();
    void countRunLengths(TreeNode *tree, int32_t maxCode);
    void sendRunLengths(TreeNode *tree, int32_t maxCode);
    void sendTreeHeader(int32_t lCodes, int32_t dCodes, int32_t blCodes);
    void sendSymbols(const TreeNode *lTree, const TreeNode *dTree);
    void sendStored(const uint8_t *data, uint32_t storedLen, bool final);
    void flushBitsToByte();

    Routine m_routine = Routine::Lazy;
    // The window bytes below this one were written by this stream (data, or zeros behind it).
    uint32_t m_zeroedTo = 0;
    uint8_t m_magic = kCheckByte;
};

} // namespace vantrel
