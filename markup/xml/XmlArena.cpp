#include "markup/xml/XmlArena.h"

#include "foundation/core/Memory.h"
#include "platform/files/LargePages.h"

#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <vector>

namespace vantrel {

namespace {
constexpr size_t kSmallestChunk = 512;
constexpr size_t kFirstChunk = 8u << 10;
// Chunks stay below the size the C allocator maps from the system one by one, so that the chunks
// of one document are reused by the next rather than mapped and faulted in again.
constexpr size_t kLargestChunk = 64u << 10;
// The chunk's own fields, ahead of its first block.
constexpr size_t kChunkHeader = 16;
// Blocks from allocateAt find their chunk by their distance from its start in 8-byte units, or,
// in a large-page chunk, by rounding their address down to the page (slot 0, which no block of a
// small chunk has, as the chunk's fields come first).
static_assert(kLargestChunk / 8 <= 0xFFFF + 1);
static_assert(XmlArena::kLargeChunk == platform::kLargePage);
constexpr size_t kLargeChunk = XmlArena::kLargeChunk;
// An arena takes large-page chunks once its small ones hold this much: a small tree never holds
// a large page, and the last one, partly used, costs little beside the rest of a large tree.
constexpr size_t kLargeChunksFrom = 4u << 20;

// The large-page chunks kept for the next trees, and when the cache was last used.
struct ChunkCache {
    std::mutex lock;
    void *chunks[XmlArena::kCachedChunks] = {};
    size_t count = 0;
    std::chrono::steady_clock::time_point lastUse;

    // Unmaps every kept chunk; the lock is held.
    void dropAll() {
        for (size_t i = 0; i < count; ++i) {
            // A later mapping at the same address must not find the poison.
            VANTREL_ARENA_UNPOISON(chunks[i], kLargeChunk);
            platform::unmapLargePages(chunks[i], kLargeChunk);
        }
        count = 0;
    }
    // Drops the kept chunks when the cache went unused for the idle time, then notes this use;
    // the lock is held.
    void touch() {
        const auto now = std::chrono::steady_clock::now();
        if (count > 0 && now - lastUse > std::chrono::seconds(XmlArena::kIdleSeconds))
            dropAll();
        lastUse = now;
    }
};

// Never destroyed: chunks may be released while the process ends.
ChunkCache &chunkCache() {
    static ChunkCache *cache = new ChunkCache();
    return *cache;
}

// Keeps a chunk whose blocks are all released; false when the cache is full.
bool keepChunk(void *chunk) {
    ChunkCache &cache = chunkCache();
    std::lock_guard<std::mutex> hold(cache.lock);
    cache.touch();
    if (cache.count == XmlArena::kCachedChunks)
        return false;
        // The system may reclaim the pages while the chunk waits; a chunk it left alone is
        // reused without page faults.
#ifdef MADV_FREE
    madvise(chunk, kLargeChunk, MADV_FREE);
#endif
    VANTREL_ARENA_POISON(chunk, kLargeChunk);
    cache.chunks[cache.count++] = chunk;
    return true;
}

#ifdef VANTREL_XML_NODE_ARENA
std::atomic<bool> g_enabled{VANTREL_XML_NODE_ARENA != 0};
#else
std::atomic<bool> g_enabled{true};
#endif
} // namespace

// While a chunk is an arena's current one, its count holds kArenaHold for the arena instead of
// one per block carved: the arena counts its blocks without atomic operations and settles the
// difference once, when it moves past the chunk, keeping one count for its record. Releases
// meanwhile take from the hold, which is far larger than any chunk's number of blocks, so the
// count stays above zero until then.
constexpr int64_t kArenaHold = int64_t{1} << 40;

struct XmlArena::Chunk {
    // The blocks alive in the chunk and the record's hold; see kArenaHold for the current
    // chunk.
    std::atomic<int64_t> live{kArenaHold};
    size_t size = 0;
};

struct XmlArena::ChunkRecord {
    std::vector<Chunk *> chunks;
};

XmlArena::XmlArena(size_t expectedBytes)
    : m_nextChunkSize(expectedBytes == 0               ? kFirstChunk
                      : expectedBytes < kSmallestChunk ? kSmallestChunk
                      : expectedBytes < kLargestChunk  ? expectedBytes
                                                       : kLargestChunk) {}

XmlArena::~XmlArena() {
    releaseChunkRecord(takeChunkRecord());
}

void XmlArena::leaveChunk() {
    // The hold becomes the count of the blocks carved and one for the record.
    dropFromChunk(m_chunk, kArenaHold - m_carved - 1);
    m_chunk = nullptr;
    m_carved = 0;
}

XmlArena::ChunkRecord *XmlArena::takeChunkRecord() {
    if (m_chunk)
        leaveChunk();
    ChunkRecord *record = m_record;
    m_record = nullptr;
    if (!record)
        return nullptr;
    // Chunks whose blocks all went already (those of an earlier top-level element, say) hold
    // nothing but the record's count: they go now rather than with the document.
    size_t kept = 0;
    for (Chunk *chunk : record->chunks) {
        if (chunk->live.load(std::memory_order_acquire) == 1)
            dropFromChunk(chunk, 1);
        else
            record->chunks[kept++] = chunk;
    }
    record->chunks.resize(kept);
    return record;
}

void XmlArena::releaseChunkRecord(ChunkRecord *record) {
    if (!record)
        return;
    for (Chunk *chunk : record->chunks)
        dropFromChunk(chunk, 1);
    delete record;
}

void XmlArena::freeChunksWhole(ChunkRecord *record) {
    if (!record)
        return;
    // Releases this thread holds back may be for these chunks: settle them while they exist.
    PendingRelease &pending = t_pending;
    if (pending.chunk) {
        dropFromChunk(pending.chunk, pending.count);
        pending.chunk = nullptr;
        pending.count = 0;
    }
    for (Chunk *chunk : record->chunks)
        freeChunk(chunk);
    delete record;
}

void XmlArena::takeChunk(size_t need) {
    static_assert(sizeof(Chunk) <= kChunkHeader);
    if (m_chunk)
        leaveChunk();
    // Small documents take small chunks; large ones soon reach the largest size. A chunk is
    // always large enough for the block that asked for it.
    size_t size = m_nextChunkSize;
    if (size < kChunkHeader + need)
        size = kChunkHeader + need;
    m_nextChunkSize = m_nextChunkSize < kLargestChunk / 2 ? m_nextChunkSize * 2 : kLargestChunk;
    // Small chunks stay far below kLargeChunk bytes, so the size tells the kinds apart.
    void *memory = m_smallBytes >= kLargeChunksFrom ? takeLargeChunk() : nullptr;
    if (memory) {
        size = kLargeChunk;
    } else {
        memory = vtAlloc(size);
        m_smallBytes += size;
    }
    if (!m_record)
        m_record = new ChunkRecord();
    m_chunk = ::new (memory) Chunk();
    m_record->chunks.push_back(m_chunk);
    m_next = static_cast<char *>(memory) + kChunkHeader;
    m_end = static_cast<char *>(memory) + size;
    m_chunk->size = size;
    m_largeChunk = size == kLargeChunk;
    VANTREL_ARENA_POISON(m_next, static_cast<size_t>(m_end - m_next));
}

void XmlArena::releaseChunkSlow(Chunk *chunk) {
    PendingRelease &pending = t_pending;
    if (!pending.active) {
        dropFromChunk(chunk, 1);
        return;
    }
    if (pending.chunk == chunk) {
        ++pending.count;
        return;
    }
    if (pending.chunk)
        dropFromChunk(pending.chunk, pending.count);
    pending.chunk = chunk;
    pending.count = 1;
}

XmlArena::ReleaseBatch::ReleaseBatch() : m_outer(!t_pending.active) {
    t_pending.active = true;
}

XmlArena::ReleaseBatch::~ReleaseBatch() {
    if (!m_outer)
        return;
    PendingRelease &pending = t_pending;
    pending.active = false;
    if (pending.chunk)
        dropFromChunk(pending.chunk, pending.count);
    pending.chunk = nullptr;
    pending.count = 0;
}

void XmlArena::dropFromChunk(Chunk *chunk, int64_t count) {
    if (chunk->live.fetch_sub(count, std::memory_order_acq_rel) == count)
        freeChunk(chunk);
}

void XmlArena::freeChunk(Chunk *chunk) {
    const size_t size = chunk->size;
    VANTREL_ARENA_UNPOISON(chunk, size);
    chunk->~Chunk();
    if (size != kLargeChunk)
        vtFree(chunk);
    else if (!keepChunk(chunk))
        platform::unmapLargePages(chunk, size);
}

void *XmlArena::takeLargeChunk() {
    {
        ChunkCache &cache = chunkCache();
        std::lock_guard<std::mutex> hold(cache.lock);
        cache.touch();
        if (cache.count > 0) {
            void *chunk = cache.chunks[--cache.count];
            VANTREL_ARENA_UNPOISON(chunk, kLargeChunk);
            return chunk;
        }
    }
    return platform::mapLargePages(kLargeChunk);
}

void XmlArena::releaseCachedChunks() {
    ChunkCache &cache = chunkCache();
    std::lock_guard<std::mutex> hold(cache.lock);
    cache.dropAll();
}

size_t XmlArena::cachedChunks() {
    ChunkCache &cache = chunkCache();
    std::lock_guard<std::mutex> hold(cache.lock);
    return cache.count;
}

bool XmlArena::enabledForParser() {
    return g_enabled.load(std::memory_order_relaxed);
}

void XmlArena::setEnabledForParserForTests(bool enabled) {
    g_enabled.store(enabled, std::memory_order_relaxed);
}

} // namespace vantrel
