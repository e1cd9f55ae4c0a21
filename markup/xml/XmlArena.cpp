#include "markup/xml/XmlArena.h"

#include "foundation/core/Memory.h"

#include <atomic>
#include <new>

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

namespace {
constexpr size_t kSmallestChunk = 512;
constexpr size_t kFirstChunk = 8u << 10;
// Chunks stay below the size the C allocator maps from the system one by one, so that the chunks
// of one document are reused by the next rather than mapped and faulted in again.
constexpr size_t kLargestChunk = 64u << 10;
constexpr size_t kHeader = 8;

#ifdef VANTREL_XML_NODE_ARENA
std::atomic<bool> g_enabled{VANTREL_XML_NODE_ARENA != 0};
#else
std::atomic<bool> g_enabled{true};
#endif
} // namespace

struct XmlArena::Chunk {
    // The blocks alive in the chunk, plus one while it is the arena's current chunk.
    std::atomic<int64_t> live{1};
    size_t size = 0;
};

XmlArena::XmlArena(size_t expectedBytes)
    : m_nextChunkSize(expectedBytes == 0               ? kFirstChunk
                      : expectedBytes < kSmallestChunk ? kSmallestChunk
                      : expectedBytes < kLargestChunk  ? expectedBytes
                                                       : kLargestChunk) {}

XmlArena::~XmlArena() {
    if (m_chunk)
        releaseChunk(m_chunk);
}

void *XmlArena::allocate(size_t bytes) {
    if (bytes > kMaxBlock)
        return nullptr;
    const size_t need = kHeader + ((bytes + 7) & ~static_cast<size_t>(7));
    if (!m_chunk || static_cast<size_t>(m_end - m_next) < need) {
        if (m_chunk)
            releaseChunk(m_chunk);
        // Small documents take small chunks; large ones soon reach the largest size. A chunk is
        // always large enough for the block that asked for it.
        constexpr size_t kChunkHeader = (sizeof(Chunk) + 15) & ~static_cast<size_t>(15);
        size_t size = m_nextChunkSize;
        if (size < kChunkHeader + need)
            size = kChunkHeader + need;
        m_nextChunkSize = m_nextChunkSize < kLargestChunk / 2 ? m_nextChunkSize * 2 : kLargestChunk;
        void *memory = vtAlloc(size);
        m_chunk = ::new (memory) Chunk();
        m_next = static_cast<char *>(memory) + kChunkHeader;
        m_end = static_cast<char *>(memory) + size;
        m_chunk->size = size;
        VANTREL_ARENA_POISON(m_next, static_cast<size_t>(m_end - m_next));
    }
    char *at = m_next;
    m_next += need;
    VANTREL_ARENA_UNPOISON(at, kHeader + bytes);
    m_chunk->live.fetch_add(1, std::memory_order_relaxed);
    *reinterpret_cast<Chunk **>(at) = m_chunk;
    return at + kHeader;
}

void XmlArena::release(void *block) {
    if (!block)
        return;
    releaseChunk(*reinterpret_cast<Chunk **>(static_cast<char *>(block) - kHeader));
}

void XmlArena::releaseChunk(Chunk *chunk) {
    if (chunk->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        VANTREL_ARENA_UNPOISON(chunk, chunk->size);
        chunk->~Chunk();
        vtFree(chunk);
    }
}

bool XmlArena::enabledForParser() {
    return g_enabled.load(std::memory_order_relaxed);
}

void XmlArena::setEnabledForParserForTests(bool enabled) {
    g_enabled.store(enabled, std::memory_order_relaxed);
}

} // namespace vantrel
