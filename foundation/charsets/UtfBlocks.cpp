#include "foundation/charsets/UtfBlocks.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VANTREL_UTF_BLOCKS_X86 1
#endif

namespace vantrel::utf_blocks {

#ifdef VANTREL_UTF_BLOCKS_X86
namespace {

// Bytes read from a 16-byte UTF-8 block: the last character may end two bytes past it, and
// the bytes after each lane are read as one load.
constexpr size_t kUtf8Reach = 19;

inline __m128i bytes(int b) {
    return _mm_set1_epi8(static_cast<char>(b));
}
inline __m128i units(int u) {
    return _mm_set1_epi16(static_cast<short>(u));
}
inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// One 16-byte UTF-8 block: the UTF-16 units of its characters, each in the lane of the
// character's first byte (a surrogate pair in the lanes of the first two), and which lanes
// hold one.
struct Utf8Block {
    __m128i low, high; // the units of lanes 0-7 and 8-15
    unsigned starts;   // a bit per lane that holds a unit
    size_t length;     // 16 and the continuation bytes of the last character past the block
};

// Whether the 16 bytes at p (with three more readable after them) are whole well-formed
// characters, the last one perhaps ending past the block; a four-byte form must start before
// the last lane, so that both its units fall in the block.
__attribute__((always_inline)) inline bool readUtf8Block(const unsigned char *p, Utf8Block &b) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2));
    auto continuation = [](__m128i v) {
        return _mm_cmpeq_epi8(_mm_and_si128(v, bytes(0xC0)), bytes(0x80));
    };
    const __m128i cont = continuation(v0);
    const __m128i lead2 = _mm_cmpeq_epi8(_mm_and_si128(v0, bytes(0xE0)), bytes(0xC0));
    const __m128i lead3 = _mm_cmpeq_epi8(_mm_and_si128(v0, bytes(0xF0)), bytes(0xE0));
    const __m128i lead4 = _mm_cmpeq_epi8(_mm_and_si128(v0, bytes(0xF8)), bytes(0xF0));
    const __m128i lead34 = _mm_or_si128(lead3, lead4);
    const __m128i lead234 = _mm_or_si128(lead2, lead34);
    // The bytes that never occur; the overlong leads C0 and C1; a lead not followed by its
    // continuation bytes.
    __m128i bad = _mm_cmpeq_epi8(_mm_and_si128(v0, bytes(0xF8)), bytes(0xF8));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(_mm_and_si128(v0, bytes(0xFE)), bytes(0xC0)));
    bad = _mm_or_si128(bad, _mm_andnot_si128(continuation(v1), lead234));
    bad = _mm_or_si128(bad, _mm_andnot_si128(continuation(v2), lead34));
    const unsigned m4 = static_cast<unsigned>(_mm_movemask_epi8(lead4));
    if (m4 != 0) {
        const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 3));
        bad = _mm_or_si128(bad, _mm_andnot_si128(continuation(v3), lead4));
    }
    if (_mm_movemask_epi8(bad) != 0 || (m4 & 0x8000) != 0)
        return false;
    // No continuation byte that no lead asks for.
    const __m128i expected =
        _mm_or_si128(_mm_or_si128(_mm_slli_si128(lead234, 1), _mm_slli_si128(lead34, 2)),
                     _mm_slli_si128(lead4, 3));
    const unsigned contMask = static_cast<unsigned>(_mm_movemask_epi8(cont));
    if (contMask != static_cast<unsigned>(_mm_movemask_epi8(expected)))
        return false;

    const __m128i zero = _mm_setzero_si128();
    const __m128i after4 = _mm_slli_si128(lead4, 1);
    __m128i *out[2] = {&b.low, &b.high};
    for (int half = 0; half < 2; ++half) {
        auto wide = [half](__m128i v, __m128i with) {
            return half ? _mm_unpackhi_epi8(v, with) : _mm_unpacklo_epi8(v, with);
        };
        const __m128i b0 = wide(v0, zero);
        const __m128i b1 = wide(v1, zero);
        const __m128i b2 = wide(v2, zero);
        const __m128i m2 = wide(lead2, lead2);
        const __m128i m3 = wide(lead3, lead3);
        const __m128i t1 = _mm_and_si128(b1, units(0x3F));
        const __m128i t2 = _mm_and_si128(b2, units(0x3F));
        const __m128i u2 = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b0, units(0x1F)), 6), t1);
        const __m128i u3 =
            _mm_or_si128(_mm_or_si128(_mm_slli_epi16(b0, 12), _mm_slli_epi16(t1, 6)), t2);
        // Three-byte forms of units below U+0800 and of surrogates are malformed.
        const __m128i top = _mm_and_si128(u3, units(0xF800));
        __m128i wrong = _mm_and_si128(
            m3, _mm_or_si128(_mm_cmpeq_epi16(top, zero), _mm_cmpeq_epi16(top, units(0xD800))));
        __m128i u = select(m3, u3, select(m2, u2, b0));
        if (m4 != 0) {
            // A four-byte form: the high surrogate from its first three bytes in its lead's
            // lane, the low one from its last two in the next lane. The character's bits above
            // the low ten, less 0x40, must fit ten bits (U+10000 to U+10FFFF).
            const __m128i m4w = wide(lead4, lead4);
            const __m128i a4 = wide(after4, after4);
            const __m128i above = _mm_sub_epi16(
                _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(b0, units(7)), 8),
                                          _mm_slli_epi16(t1, 2)),
                             _mm_and_si128(_mm_srli_epi16(b2, 4), units(3))),
                units(0x40));
            wrong = _mm_or_si128(
                wrong,
                _mm_andnot_si128(_mm_cmpeq_epi16(_mm_and_si128(above, units(0xFC00)), zero), m4w));
            const __m128i lowUnit = _mm_or_si128(
                _mm_or_si128(units(0xDC00), _mm_slli_epi16(_mm_and_si128(b1, units(0x0F)), 6)), t2);
            u = select(a4, lowUnit, select(m4w, _mm_add_epi16(above, units(0xD800)), u));
        }
        if (_mm_movemask_epi8(wrong) != 0)
            return false;
        *out[half] = u;
    }
    b.starts = (~contMask | (m4 << 1)) & 0xFFFF;
    const unsigned m234 = static_cast<unsigned>(_mm_movemask_epi8(lead234));
    const unsigned m34 = static_cast<unsigned>(_mm_movemask_epi8(lead34));
    b.length =
        16 + (((m234 >> 15) | (m34 >> 14) | (m4 >> 13)) & 1) + (((m34 >> 15) | (m4 >> 14)) & 1);
    return true;
}

__attribute__((always_inline)) inline void widenAscii16(__m128i v, unsigned char *w) {
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i *>(w), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(w + 16), _mm_unpackhi_epi8(v, zero));
}

size_t utf8ToUtf16Sse2(const unsigned char *p, size_t n, unsigned char *w, size_t *written) {
    size_t i = 0;
    unsigned char *o = w;
    while (i + kUtf8Reach <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        if (_mm_movemask_epi8(v) == 0) {
            widenAscii16(v, o);
            o += 32;
            i += 16;
            continue;
        }
        Utf8Block b;
        if (!readUtf8Block(p + i, b))
            break;
        // Every lane's unit is written; only the lanes that hold a unit move the cursor on.
        alignas(16) uint16_t lanes[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), b.low);
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes + 8), b.high);
        size_t at = 0;
        for (int k = 0; k < 16; ++k) {
            std::memcpy(o + 2 * at, &lanes[k], 2);
            at += (b.starts >> k) & 1;
        }
        o += 2 * at;
        i += b.length;
    }
    *written = static_cast<size_t>(o - w);
    return i;
}

// For each set of eight lanes to keep, the byte shuffle that moves their units to the front.
struct CompactTable {
    alignas(16) unsigned char rows[256][16];
};
constexpr CompactTable makeCompactTable() {
    CompactTable t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned k = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((m >> lane) & 1) {
                t.rows[m][2 * k] = static_cast<unsigned char>(2 * lane);
                t.rows[m][2 * k + 1] = static_cast<unsigned char>(2 * lane + 1);
                ++k;
            }
        }
        for (; k < 8; ++k)
            t.rows[m][2 * k] = t.rows[m][2 * k + 1] = 0x80;
    }
    return t;
}
constexpr CompactTable kCompact = makeCompactTable();

__attribute__((target("avx2,popcnt,bmi2"))) size_t
utf8ToUtf16Avx2(const unsigned char *p, size_t n, unsigned char *w, size_t *written) {
    size_t i = 0;
    unsigned char *o = w;
    while (i + kUtf8Reach <= n) {
        if (i + 32 <= n) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
            if (_mm256_movemask_epi8(v) == 0) {
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(o),
                                    _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 32),
                                    _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
                o += 64;
                i += 32;
                continue;
            }
        }
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        if (_mm_movemask_epi8(v) == 0) {
            widenAscii16(v, o);
            o += 32;
            i += 16;
            continue;
        }
        Utf8Block b;
        if (!readUtf8Block(p + i, b))
            break;
        const unsigned low = b.starts & 0xFF;
        const unsigned high = b.starts >> 8;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o),
                         _mm_shuffle_epi8(b.low, _mm_load_si128(reinterpret_cast<const __m128i *>(
                                                     kCompact.rows[low]))));
        o += 2 * _mm_popcnt_u32(low);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o),
                         _mm_shuffle_epi8(b.high, _mm_load_si128(reinterpret_cast<const __m128i *>(
                                                      kCompact.rows[high]))));
        o += 2 * _mm_popcnt_u32(high);
        i += b.length;
    }
    *written = static_cast<size_t>(o - w);
    return i;
}

// Eight UTF-16 units, none a surrogate, as UTF-8: each unit's bytes in the low bytes of a
// 32-bit lane and their count.
__attribute__((always_inline)) inline void encodeUnits(__m128i u, __m128i &encoded,
                                                       __m128i &count) {
    auto set = [](int x) { return _mm_set1_epi32(x); };
    const __m128i six = _mm_srli_epi32(u, 6);
    const __m128i last = _mm_or_si128(_mm_and_si128(u, set(0x3F)), set(0x80));
    const __m128i e2 = _mm_or_si128(_mm_or_si128(six, set(0xC0)), _mm_slli_epi32(last, 8));
    const __m128i middle = _mm_or_si128(_mm_and_si128(six, set(0x3F)), set(0x80));
    const __m128i e3 =
        _mm_or_si128(_mm_or_si128(_mm_srli_epi32(u, 12), set(0xE0)),
                     _mm_or_si128(_mm_slli_epi32(middle, 8), _mm_slli_epi32(last, 16)));
    const __m128i m2 = _mm_cmpgt_epi32(u, set(0x7F));
    const __m128i m3 = _mm_cmpgt_epi32(u, set(0x7FF));
    encoded = select(m3, e3, select(m2, e2, u));
    count = _mm_sub_epi32(_mm_sub_epi32(set(1), m2), m3);
}

// Four-byte forms in the lanes of high surrogates (u), from them and the units after them
// (next), for encodeUnits' output: the low surrogates' lanes write nothing.
__attribute__((always_inline)) inline void
encodePairs(__m128i u, __m128i next, __m128i high, __m128i low, __m128i &encoded, __m128i &count) {
    auto set = [](int x) { return _mm_set1_epi32(x); };
    auto trail = [&](__m128i v, int shift) {
        return _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, shift), set(0x3F)), set(0x80));
    };
    // 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00)
    const __m128i v = _mm_sub_epi32(_mm_add_epi32(_mm_slli_epi32(u, 10), next), set(0x35FDC00));
    const __m128i e4 = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_srli_epi32(v, 18), set(0xF0)),
                     _mm_slli_epi32(trail(v, 12), 8)),
        _mm_or_si128(_mm_slli_epi32(trail(v, 6), 16), _mm_slli_epi32(trail(v, 0), 24)));
    encoded = select(high, e4, encoded);
    // A high surrogate's count of 3 becomes 4, a low one's 0.
    count = _mm_andnot_si128(low, _mm_sub_epi32(count, high));
}

// The eight units at p as UTF-8 at o, when every surrogate among them is half of a pair, the
// last one's pair perhaps ending in the unit after them; false otherwise. *taken gets the
// input bytes, *written the output bytes.
__attribute__((always_inline)) inline bool narrowBlock(const unsigned char *p, unsigned char *o,
                                                       size_t *taken, size_t *written) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, units(0xFF80)), zero)) == 0xFFFF) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(v, v));
        *taken = 16;
        *written = 8;
        return true;
    }
    alignas(16) uint32_t encoded[8];
    alignas(16) uint32_t counts[8];
    const __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(v, units(0xF800)), units(0xD800));
    __m128i e[2], c[2];
    encodeUnits(_mm_unpacklo_epi16(v, zero), e[0], c[0]);
    encodeUnits(_mm_unpackhi_epi16(v, zero), e[1], c[1]);
    *taken = 16;
    if (_mm_movemask_epi8(surrogate) != 0) {
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2));
        const __m128i high = _mm_cmpeq_epi16(_mm_and_si128(v, units(0xFC00)), units(0xD800));
        const __m128i low = _mm_cmpeq_epi16(_mm_and_si128(v, units(0xFC00)), units(0xDC00));
        const __m128i nextLow = _mm_cmpeq_epi16(_mm_and_si128(next, units(0xFC00)), units(0xDC00));
        const unsigned highMask = static_cast<unsigned>(_mm_movemask_epi8(high));
        if (_mm_movemask_epi8(_mm_andnot_si128(nextLow, high)) != 0 ||
            _mm_movemask_epi8(low) != _mm_movemask_epi8(_mm_slli_si128(high, 2)))
            return false;
        encodePairs(_mm_unpacklo_epi16(v, zero), _mm_unpacklo_epi16(next, zero),
                    _mm_unpacklo_epi16(high, high), _mm_unpacklo_epi16(low, low), e[0], c[0]);
        encodePairs(_mm_unpackhi_epi16(v, zero), _mm_unpackhi_epi16(next, zero),
                    _mm_unpackhi_epi16(high, high), _mm_unpackhi_epi16(low, low), e[1], c[1]);
        *taken += 2 * ((highMask >> 15) & 1);
    }
    _mm_store_si128(reinterpret_cast<__m128i *>(encoded), e[0]);
    _mm_store_si128(reinterpret_cast<__m128i *>(counts), c[0]);
    _mm_store_si128(reinterpret_cast<__m128i *>(encoded + 4), e[1]);
    _mm_store_si128(reinterpret_cast<__m128i *>(counts + 4), c[1]);
    // Four bytes are written for every unit; the cursor moves on by its own count.
    size_t at = 0;
    for (int k = 0; k < 8; ++k) {
        std::memcpy(o + at, &encoded[k], 4);
        at += counts[k];
    }
    *written = at;
    return true;
}

// Bytes read from a block of eight units: the low surrogate after them too.
constexpr size_t kUtf16Reach = 18;

size_t utf16ToUtf8Sse2(const unsigned char *p, size_t n, unsigned char *w, size_t *written) {
    size_t i = 0;
    unsigned char *o = w;
    while (i + kUtf16Reach <= n) {
        size_t took = 0, wrote = 0;
        if (!narrowBlock(p + i, o, &took, &wrote))
            break;
        i += took;
        o += wrote;
    }
    *written = static_cast<size_t>(o - w);
    return i;
}

__attribute__((target("avx2,popcnt,bmi2"))) size_t
utf16ToUtf8Avx2(const unsigned char *p, size_t n, unsigned char *w, size_t *written) {
    size_t i = 0;
    unsigned char *o = w;
    while (i + kUtf16Reach <= n) {
        if (i + 32 <= n) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
            if (_mm256_testz_si256(v, _mm256_set1_epi16(static_cast<short>(0xFF80)))) {
                const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm256_castsi256_si128(packed));
                o += 16;
                i += 32;
                continue;
            }
        }
        size_t took = 0, wrote = 0;
        if (!narrowBlock(p + i, o, &took, &wrote))
            break;
        i += took;
        o += wrote;
    }
    *written = static_cast<size_t>(o - w);
    return i;
}

// The units of the eight bytes from p[K] on, by the table, in the lanes of acc from K on.
template <int K>
__attribute__((always_inline)) inline __m128i lookUp8(const uint16_t *table, const unsigned char *p,
                                                      __m128i acc) {
    if constexpr (K == 8)
        return acc;
    else
        return lookUp8<K + 1>(table, p, _mm_insert_epi16(acc, table[p[K]], K));
}

// One block of 16 bytes through the table; false, with nothing written, when a byte has none.
__attribute__((always_inline)) inline bool tableBlock(const uint16_t *table, bool asciiSame,
                                                      const unsigned char *p, unsigned char *w) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    if (asciiSame && _mm_movemask_epi8(v) == 0) {
        widenAscii16(v, w);
        return true;
    }
    const __m128i low = lookUp8<0>(table, p, zero);
    const __m128i high = lookUp8<0>(table, p + 8, zero);
    const __m128i none = _mm_packs_epi16(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero));
    if (_mm_movemask_epi8(_mm_andnot_si128(_mm_cmpeq_epi8(v, zero), none)) != 0)
        return false;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(w), low);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(w + 16), high);
    return true;
}

size_t tableToUtf16Sse2(const uint16_t *table, bool asciiSame, const unsigned char *p, size_t n,
                        unsigned char *w) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        if (!tableBlock(table, asciiSame, p + i, w + 2 * i))
            break;
    return i;
}

__attribute__((target("avx2,popcnt,bmi2"))) size_t tableToUtf16Avx2(const uint16_t *table,
                                                                    bool asciiSame,
                                                                    const unsigned char *p,
                                                                    size_t n, unsigned char *w) {
    size_t i = 0;
    while (i + 16 <= n) {
        // ASCII 32 bytes at a time.
        if (asciiSame && i + 32 <= n) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
            if (_mm256_movemask_epi8(v) == 0) {
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(w + 2 * i),
                                    _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(w + 2 * i + 32),
                                    _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
                i += 32;
                continue;
            }
        }
        if (!tableBlock(table, asciiSame, p + i, w + 2 * i))
            break;
        i += 16;
    }
    return i;
}

// The function of the path; the scalar path takes nothing.
template <typename Avx2, typename Sse2, typename... Args>
size_t onPath(Path path, Avx2 avx2, Sse2 sse2, Args... args) {
    switch (path) {
    case Path::Avx2:
        return avx2(args...);
    case Path::Sse2:
        return sse2(args...);
    default:
        return 0;
    }
}

} // namespace

size_t tableToUtf16With(Path path, const uint16_t *table, bool asciiSame, const unsigned char *p,
                        size_t n, unsigned char *w) {
    return onPath(path, tableToUtf16Avx2, tableToUtf16Sse2, table, asciiSame, p, n, w);
}

size_t utf8ToUtf16With(Path path, const unsigned char *p, size_t n, unsigned char *w,
                       size_t *written) {
    *written = 0;
    return onPath(path, utf8ToUtf16Avx2, utf8ToUtf16Sse2, p, n, w, written);
}

size_t utf16ToUtf8With(Path path, const unsigned char *p, size_t n, unsigned char *w,
                       size_t *written) {
    *written = 0;
    return onPath(path, utf16ToUtf8Avx2, utf16ToUtf8Sse2, p, n, w, written);
}

#else
// Elsewhere the callers' own loops do all the work.
size_t tableToUtf16With(Path, const uint16_t *, bool, const unsigned char *, size_t,
                        unsigned char *) {
    return 0;
}
size_t utf8ToUtf16With(Path, const unsigned char *, size_t, unsigned char *, size_t *written) {
    *written = 0;
    return 0;
}
size_t utf16ToUtf8With(Path, const unsigned char *, size_t, unsigned char *, size_t *written) {
    *written = 0;
    return 0;
}
#endif

size_t utf8ToUtf16(const unsigned char *p, size_t n, unsigned char *w, size_t *written) {
    return utf8ToUtf16With(ascii_runs::chosenPath(), p, n, w, written);
}

size_t tableToUtf16(const uint16_t *table, bool asciiSame, const unsigned char *p, size_t n,
                    unsigned char *w) {
    return tableToUtf16With(ascii_runs::chosenPath(), table, asciiSame, p, n, w);
}

size_t utf16ToUtf8(const unsigned char *p, size_t n, unsigned char *w, size_t *written) {
    return utf16ToUtf8With(ascii_runs::chosenPath(), p, n, w, written);
}

} // namespace vantrel::utf_blocks
