// CRC-32 of ITU-T V.42 / ISO 3309 as Zip (APPNOTE.TXT), gzip (RFC 1952) and PNG use it.
#include "foundation/digests/ZipCRC.h"
#include "foundation/core/ByteOrder.h"
#include "platform/system/CpuFeatures.h"

#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VANTREL_CRC_CLMUL 1
#endif

namespace vantrel {

namespace {

// 0x04C11DB7 with its 32 bits reversed, for the right-shifting (reflected) register.
constexpr uint32_t kReflectedPoly = 0xEDB88320;

using UpdateFn = uint32_t (*)(uint32_t, const unsigned char *, size_t);

// slice[0] is the byte-at-a-time table; slice[k][i] is the register after byte i and k zero
// bytes, so sixteen bytes are folded in with sixteen independent look-ups.
constexpr int kSlices = 16;

struct CrcTables {
    uint32_t slice[kSlices][256];
    UpdateFn best;
    bool folding;
};

CrcTables g_tables;
std::once_flag g_tablesOnce;

uint32_t sliceBy16(uint32_t crc, const unsigned char *p, size_t n) {
    const auto &t = g_tables.slice;
    while (n >= 16) {
        uint32_t w0 = load32le(p) ^ crc;
        uint32_t w1 = load32le(p + 4);
        uint32_t w2 = load32le(p + 8);
        uint32_t w3 = load32le(p + 12);
        crc = t[15][w0 & 0xff] ^ t[14][(w0 >> 8) & 0xff] ^ t[13][(w0 >> 16) & 0xff] ^
              t[12][w0 >> 24] ^ t[11][w1 & 0xff] ^ t[10][(w1 >> 8) & 0xff] ^
              t[9][(w1 >> 16) & 0xff] ^ t[8][w1 >> 24] ^ t[7][w2 & 0xff] ^ t[6][(w2 >> 8) & 0xff] ^
              t[5][(w2 >> 16) & 0xff] ^ t[4][w2 >> 24] ^ t[3][w3 & 0xff] ^ t[2][(w3 >> 8) & 0xff] ^
              t[1][(w3 >> 16) & 0xff] ^ t[0][w3 >> 24];
        p += 16;
        n -= 16;
    }
    while (n--)
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xff];
    return crc;
}

// Eight bytes through the first eight tables.
inline uint32_t step8(uint32_t crc, const unsigned char *p) {
    const auto &t = g_tables.slice;
    uint32_t lo = load32le(p) ^ crc;
    uint32_t hi = load32le(p + 4);
    return t[7][lo & 0xff] ^ t[6][(lo >> 8) & 0xff] ^ t[5][(lo >> 16) & 0xff] ^ t[4][lo >> 24] ^
           t[3][hi & 0xff] ^ t[2][(hi >> 8) & 0xff] ^ t[1][(hi >> 16) & 0xff] ^ t[0][hi >> 24];
}

// a * b modulo the polynomial, both in the reflected form (bit 31 is x^0).
uint32_t multModP(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t m = 0x80000000u; m && a; m >>= 1) {
        if (a & m) {
            product ^= b;
            a ^= m;
        }
        b = (b & 1) ? (b >> 1) ^ kReflectedPoly : b >> 1;
    }
    return product;
}

// x^(8 * bytes) modulo the polynomial: what a register is multiplied by when that many zero
// bytes pass through it.
uint32_t shiftForBytes(size_t bytes) {
    uint32_t result = 0x80000000u;
    uint32_t power = 0x00800000u;
    for (; bytes; bytes >>= 1) {
        if (bytes & 1)
            result = multModP(result, power);
        power = multModP(power, power);
    }
    return result;
}

// Long inputs are cut into four lanes whose registers run side by side (the first from the
// caller's register, the others from zero) and are then joined: register(A then B) equals
// register(A) shifted over |B| zero bytes, XOR register of B from zero.
uint32_t portableUpdate(uint32_t crc, const unsigned char *p, size_t n) {
    constexpr size_t kMinLane = 4096;
    if (n < 4 * kMinLane)
        return sliceBy16(crc, p, n);
    const size_t lane = (n / 4) & ~size_t{7};
    const unsigned char *p1 = p + lane, *p2 = p + 2 * lane, *p3 = p + 3 * lane;
    uint32_t c0 = crc, c1 = 0, c2 = 0, c3 = 0;
    for (size_t i = 0; i < lane; i += 8) {
        c0 = step8(c0, p + i);
        c1 = step8(c1, p1 + i);
        c2 = step8(c2, p2 + i);
        c3 = step8(c3, p3 + i);
    }
    const uint32_t shift = shiftForBytes(lane);
    crc = multModP(c0, shift) ^ c1;
    crc = multModP(crc, shift) ^ c2;
    crc = multModP(crc, shift) ^ c3;
    return sliceBy16(crc, p + 4 * lane, n - 4 * lane);
}

#ifdef VANTREL_CRC_CLMUL

// The multiplier that moves a 64-bit lane `bits` places further along the message:
// x^bits mod P, bit-reflected and shifted left once to line up with pclmulqdq's reflected
// 127-bit product.
constexpr uint64_t foldConstant(int bits) {
    uint64_t r = 1;
    for (int i = 0; i < bits; ++i) {
        r <<= 1;
        if (r & 0x100000000ull)
            r ^= 0x104C11DB7ull;
    }
    uint64_t reflected = 0;
    for (int i = 0; i < 32; ++i)
        if ((r >> i) & 1)
            reflected |= uint64_t{1} << (31 - i);
    return reflected << 1;
}

// Multipliers for the earlier (low) and later (high) 64-bit halves of a 128-bit lane.
constexpr uint64_t kFold512Low = foldConstant(512 + 32);
constexpr uint64_t kFold512High = foldConstant(512 - 32);
constexpr uint64_t kFold128Low = foldConstant(128 + 32);
constexpr uint64_t kFold128High = foldConstant(128 - 32);

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

__attribute__((target("pclmul,sse2"))) inline __m128i load128(const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Four 128-bit lanes that stand 512 bits before `p` are folded over the rest: 512 bits forward
// per 64-byte block, then into one lane, which is folded 128 bits forward per remaining 16-byte
// block. The last lane is a 16-byte message whose CRC from a zero register is the register for
// everything folded so far.
__attribute__((target("pclmul,sse2"))) inline uint32_t foldLanes(__m128i x1, __m128i x2,
                                                                 __m128i x3, __m128i x4,
                                                                 const unsigned char *p, size_t n) {
    const __m128i by512 =
        _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
    const __m128i by128 =
        _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
    while (n >= 64) {
        x1 = fold(x1, by512, load128(p));
        x2 = fold(x2, by512, load128(p + 16));
        x3 = fold(x3, by512, load128(p + 32));
        x4 = fold(x4, by512, load128(p + 48));
        p += 64;
        n -= 64;
    }
    x1 = fold(x1, by128, x2);
    x1 = fold(x1, by128, x3);
    x1 = fold(x1, by128, x4);
    while (n >= 16) {
        x1 = fold(x1, by128, load128(p));
        p += 16;
        n -= 16;
    }
    unsigned char lane[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lane), x1);
    return portableUpdate(portableUpdate(0, lane, sizeof lane), p, n);
}

// The first 64 bytes, the register folded into them, are the four lanes foldLanes starts from.
__attribute__((target("pclmul,sse2"))) uint32_t foldClmul(uint32_t crc, const unsigned char *p,
                                                          size_t n) {
    if (n < 64)
        return portableUpdate(crc, p, n);
    const __m128i x1 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    const __m128i x2 = load128(p + 16);
    const __m128i x3 = load128(p + 32);
    const __m128i x4 = load128(p + 48);
    return foldLanes(x1, x2, x3, x4, p + 64, n - 64);
}

constexpr uint64_t kFold2048Low = foldConstant(2048 + 32);
constexpr uint64_t kFold2048High = foldConstant(2048 - 32);

#define VT_CRC_WIDE_TARGET __attribute__((target("pclmul,sse2,avx2,avx512f,vpclmulqdq")))

VT_CRC_WIDE_TARGET inline __m512i foldWide(__m512i x, __m512i k, __m512i next) {
    const __m512i lo = _mm512_clmulepi64_epi128(x, k, 0x00);
    const __m512i hi = _mm512_clmulepi64_epi128(x, k, 0x11);
    return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);
}

// The 128-bit multipliers in all four lanes. (The zero-masked forms of the lane moves leave no
// lane undefined.)
VT_CRC_WIDE_TARGET inline __m512i wideConstant(uint64_t high, uint64_t low) {
    return _mm512_maskz_broadcast_i32x4(
        0xffff, _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low)));
}

// foldClmul on the 512-bit carry-less multiply: sixteen 128-bit lanes in four registers are
// folded 2048 bits forward per step, then into the four lanes foldClmul ends with.
VT_CRC_WIDE_TARGET uint32_t foldClmulWide(uint32_t crc, const unsigned char *p, size_t n) {
    if (n < 256)
        return foldClmul(crc, p, n);
    const __m512i by2048 = wideConstant(kFold2048High, kFold2048Low);
    const __m512i by512 = wideConstant(kFold512High, kFold512Low);
    const __m512i start =
        _mm512_maskz_broadcast_i32x4(0x0001, _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m512i z0 = _mm512_xor_si512(_mm512_loadu_si512(p), start);
    __m512i z1 = _mm512_loadu_si512(p + 64);
    __m512i z2 = _mm512_loadu_si512(p + 128);
    __m512i z3 = _mm512_loadu_si512(p + 192);
    p += 256;
    n -= 256;
    while (n >= 256) {
        z0 = foldWide(z0, by2048, _mm512_loadu_si512(p));
        z1 = foldWide(z1, by2048, _mm512_loadu_si512(p + 64));
        z2 = foldWide(z2, by2048, _mm512_loadu_si512(p + 128));
        z3 = foldWide(z3, by2048, _mm512_loadu_si512(p + 192));
        p += 256;
        n -= 256;
    }
    z0 = foldWide(z0, by512, z1);
    z0 = foldWide(z0, by512, z2);
    z0 = foldWide(z0, by512, z3);
    return foldLanes(_mm512_maskz_extracti32x4_epi32(0xf, z0, 0),
                     _mm512_maskz_extracti32x4_epi32(0xf, z0, 1),
                     _mm512_maskz_extracti32x4_epi32(0xf, z0, 2),
                     _mm512_maskz_extracti32x4_epi32(0xf, z0, 3), p, n);
}

#undef VT_CRC_WIDE_TARGET

bool cpuHasClmul() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}

bool cpuHasWideClmul() {
    return cpuHasClmul() && platform::cpuHasAvx512Clmul();
}

#endif

void buildTables() {
    for (int i = 0; i < 256; ++i)
        g_tables.slice[0][i] = kCrc32Table[i];
    for (int k = 1; k < kSlices; ++k)
        for (int i = 0; i < 256; ++i) {
            uint32_t prev = g_tables.slice[k - 1][i];
            g_tables.slice[k][i] = (prev >> 8) ^ g_tables.slice[0][prev & 0xff];
        }
    g_tables.best = portableUpdate;
    g_tables.folding = false;
#ifdef VANTREL_CRC_CLMUL
    if (cpuHasClmul()) {
        g_tables.best = cpuHasWideClmul() ? foldClmulWide : foldClmul;
        g_tables.folding = true;
    }
#endif
}

const CrcTables &tables() {
    std::call_once(g_tablesOnce, buildTables);
    return g_tables;
}

} // namespace

ZipCRC::ZipCRC() {
    tables();
}

ZipCRC::~ZipCRC() = default;

void ZipCRC::beginStream() {
    m_register = 0xFFFFFFFF;
}

void ZipCRC::moreData(const unsigned char *data, uint32_t count) {
    if (!data || count == 0)
        return;
    m_register = tables().best(m_register, data, count);
}

uint32_t ZipCRC::endStream() {
    return ~m_register;
}

uint32_t ZipCRC::calcCRC(const unsigned char *data, int32_t count, uint16_t *binaryFlag) {
    if (binaryFlag)
        *binaryFlag = 0;
    if (!data || count <= 0)
        return 0;
    const size_t n = static_cast<size_t>(count);
    uint32_t crc = ~tables().best(0xFFFFFFFF, data, n);
    if (binaryFlag) {
        size_t binary = 0;
        for (size_t i = 0; i < n; ++i)
            binary += (data[i] < 7 || data[i] > 127) ? 1 : 0;
        size_t text = n - binary;
        *binaryFlag = text / 4 < binary ? 1 : 0;
    }
    return crc;
}

uint32_t ZipCRC::updatePortable(uint32_t reg, const unsigned char *data, size_t count) {
    if (!data || count == 0)
        return reg;
    tables();
    return portableUpdate(reg, data, count);
}

uint32_t ZipCRC::updateFolding(uint32_t reg, const unsigned char *data, size_t count) {
    if (!data || count == 0)
        return reg;
#ifdef VANTREL_CRC_CLMUL
    if (tables().folding)
        return tables().best(reg, data, count);
#endif
    return updatePortable(reg, data, count);
}

bool ZipCRC::hasFolding() {
    return tables().folding;
}

} // namespace vantrel
