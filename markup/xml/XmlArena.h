#pragma once
#include <cstddef>
#include <cstdint>

// Under AddressSanitizer the parts of a chunk not handed out are poisoned, so that reading or
// writing past a block is reported as it is for heap blocks.
#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_ARENA_ASAN 1
#endif
#endif
#ifdef VANTREL_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#define VANTREL_ARENA_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VANTREL_ARENA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define VANTREL_ARENA_POISON(p, n) ((void)(p), (void)(n))
#define VANTREL_ARENA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace vantrel {

// Blocks for the nodes, child lists, attribute sets and short texts one parse creates, carved
// from large chunks instead of one heap block each. Every block records its chunk in the 8 bytes
// before it, or (allocateAt) its owner keeps the block's distance from the chunk start and hands
// it back on release; each chunk counts the blocks still alive in it; a chunk is freed when its
// last block is released and the arena and its record (ChunkRecord) have let go of it. So a block
// lives exactly as long as its owner: a node detached, moved to another document or kept after its
// document went keeps its memory, and what the arena was never told about is never freed early. The
// counts are atomic, as documents split off a parsed tree may end on different threads.
class XmlArena {
public:
    // Blocks larger than this are not carved (allocate returns null): the caller takes a heap
    // block of its own.
    static constexpr size_t kMaxBlock = 4096;

    // The first chunk is sized after `expectedBytes`, what the caller expects to allocate in
    // all (0: no idea), so that a small document holds little memory; later chunks double up
    // to a limit. Once the small chunks hold a few megabytes, every further chunk is a large
    // page mapped from the system: it is faulted in a few steps rather than page by page, and it
    // goes back to the system whole when its last block is released.
    explicit XmlArena(size_t expectedBytes = 0);
    // Lets go of the current chunk and of the record's holds; chunks whose blocks are all
    // released go at once.
    ~XmlArena();
    XmlArena(const XmlArena &) = delete;
    XmlArena &operator=(const XmlArena &) = delete;

    // A block of `bytes` (8-aligned), or null when bytes exceeds kMaxBlock. Inline, as a parse
    // makes a child list per element that has children.
    void *allocate(size_t bytes) {
        if (bytes > kMaxBlock)
            return nullptr;
        char *at = carve(kHeader + ((bytes + 7) & ~static_cast<size_t>(7)));
        VANTREL_ARENA_UNPOISON(at, kHeader + bytes);
        *reinterpret_cast<Chunk **>(at) = m_chunk;
        return at + kHeader;
    }
    // Releases a block from allocate (of any arena, alive or gone).
    static void release(void *block) {
        if (block)
            releaseChunk(*reinterpret_cast<Chunk **>(static_cast<char *>(block) - kHeader));
    }
    // The same without the 8 bytes before the block: the caller keeps `slot`, the block's place
    // in its chunk, and passes it to releaseAt with the block. Inline, as a parse makes one or
    // two per element.
    void *allocateAt(size_t bytes, uint16_t &slot) {
        if (bytes > kMaxBlock)
            return nullptr;
        char *at = carve((bytes + 7) & ~static_cast<size_t>(7));
        VANTREL_ARENA_UNPOISON(at, bytes);
        slot =
            m_largeChunk ? 0 : static_cast<uint16_t>((at - reinterpret_cast<char *>(m_chunk)) / 8);
        return at;
    }
    static void releaseAt(void *block, uint16_t slot) {
        if (!block)
            return;
        const uintptr_t at = reinterpret_cast<uintptr_t>(block);
        releaseChunk(reinterpret_cast<Chunk *>(
            slot == 0 ? at & ~static_cast<uintptr_t>(kLargeChunk - 1) : at - uintptr_t{slot} * 8));
    }

    // While one lives on a thread, the releases made there are counted per chunk and settled
    // when the next release is for another chunk or the batch ends: a tree taken apart in the
    // order it was built pays one atomic operation per chunk rather than one per block. A
    // batch made while another lives on the thread leaves the work to the outer one.
    class ReleaseBatch {
    public:
        ReleaseBatch();
        ~ReleaseBatch();
        ReleaseBatch(const ReleaseBatch &) = delete;
        ReleaseBatch &operator=(const ReleaseBatch &) = delete;

    private:
        bool m_outer;
    };

    // The chunks an arena takes, each held by one count of its own besides its blocks until
    // the record lets go: so a document whose every block lies in them, and none elsewhere,
    // can give them back whole instead of block by block (freeChunksWhole).
    struct ChunkRecord;
    // Lets go of the current chunk and hands the record of the chunks taken so far that still
    // hold blocks to the caller (null when none was taken); the others go. What the arena
    // carves after that starts a new record.
    ChunkRecord *takeChunkRecord();
    // Lets go of the record's holds and deletes it: from then on a chunk goes when its last
    // block is released. Null does nothing.
    static void releaseChunkRecord(ChunkRecord *record);
    // Frees every chunk of the record at once, whatever blocks they still hold, and deletes
    // the record: for the owner of every block still alive in them, which it lets go of
    // without releasing them one by one.
    static void freeChunksWhole(ChunkRecord *record);

    // Large-page chunks whose blocks are all released are kept, up to kCachedChunks of them,
    // for the trees parsed next, so that a process that parses again and again does not map
    // and fault in fresh pages for each tree. The system may take the pages of a kept chunk
    // whenever it runs short (they are marked free for it to reclaim). The kept chunks are
    // unmapped when the arena is next used after kIdleSeconds without use, or on demand here.
    static constexpr size_t kCachedChunks = 64;
    static constexpr int kIdleSeconds = 10;
    static void releaseCachedChunks();
    // How many chunks are kept now.
    static size_t cachedChunks();

    // Whether the XML parser builds its trees in an arena: on unless the build turned it off
    // (then every node is a heap block of its own, which memory checkers follow one by one).
    static bool enabledForParser();
    // Lets tests run the parser both ways in one build.
    static void setEnabledForParserForTests(bool enabled);

    // The size of a large-page chunk, and of the chunk link before each block from allocate.
    static constexpr size_t kLargeChunk = size_t{2} << 20;
    static constexpr size_t kHeader = 8;

private:
    struct Chunk;
    // The releases a ReleaseBatch holds back on this thread: `count` blocks of `chunk`.
    struct PendingRelease {
        bool active;
        Chunk *chunk;
        int64_t count;
    };
    static inline thread_local PendingRelease t_pending = {false, nullptr, 0};
    // A release of one block of the chunk: inline while it only adds to the batch's count.
    static void releaseChunk(Chunk *chunk) {
        PendingRelease &pending = t_pending;
        if (pending.active && pending.chunk == chunk) [[likely]] {
            ++pending.count;
            return;
        }
        releaseChunkSlow(chunk);
    }
    static void releaseChunkSlow(Chunk *chunk);
    // Takes `count` from the chunk's count and frees or keeps the chunk when that ends it.
    static void dropFromChunk(Chunk *chunk, int64_t count);
    // Gives the memory of a chunk back (to the cache, the system or the heap).
    static void freeChunk(Chunk *chunk);
    // Settles the current chunk's count (see kArenaHold in the source) and lets go of it.
    void leaveChunk();
    // A large-page chunk: a kept one when there is one, else a fresh mapping; null when the
    // system refuses.
    static void *takeLargeChunk();
    // Room for `need` bytes (8-aligned) in the current chunk, moving to a new one when full.
    char *carve(size_t need) {
        if (!m_chunk || static_cast<size_t>(m_end - m_next) < need) [[unlikely]]
            takeChunk(need);
        char *at = m_next;
        m_next += need;
        ++m_carved;
        return at;
    }
    // Moves to a new chunk with room for `need` bytes: carve's slow path, kept out of line so
    // that the fast one stays a few instructions.
    [[gnu::noinline]] void takeChunk(size_t need);

    Chunk *m_chunk = nullptr;
    // The blocks carved from the current chunk.
    int64_t m_carved = 0;
    char *m_next = nullptr;
    char *m_end = nullptr;
    // Whether the current chunk is a large-page chunk (whose blocks have slot 0).
    bool m_largeChunk = false;
    size_t m_nextChunkSize;
    // The bytes of the small chunks taken so far; past a limit, chunks are large pages.
    size_t m_smallBytes = 0;
    // The chunks taken since the last takeChunkRecord (null before the first).
    ChunkRecord *m_record = nullptr;
};

} // namespace vantrel
