// HAVAL version 1, 3 passes, as published in "HAVAL - A One-Way Hashing Algorithm with
// Variable Length of Output" (AUSCRYPT '92).
#include "crypto/hashes/Haval.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/text/XString.h"
#include "platform/files/File.h"

#include <cstdio>
#include <cstring>

namespace vantrel {

namespace {

// Both values go into the trailer that end() hashes. kPasses only labels the digest there; the
// number of passes actually run is fixed in hashBlock.
constexpr uint32_t kVersion = 1;
constexpr uint32_t kPasses = 3;

// The first 256 fraction bits of pi.
constexpr uint32_t kInitial[8] = {0x243F6A88u, 0x85A308D3u, 0x13198A2Eu, 0x03707344u,
                                  0xA4093822u, 0x299F31D0u, 0x082EFA98u, 0xEC4E6C89u};

// A one bit, then zero bits.
constexpr unsigned char kPadding[128] = {0x01};

// `n` must be 1 to 31, since a shift by 32 is undefined for a 32-bit value. rotr(0x000000FF, 8)
// gives 0xFF000000.
inline uint32_t rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// The boolean functions of the three passes, arguments in the published order x6..x0.
inline uint32_t f1(uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2, uint32_t x1,
                   uint32_t x0) {
    // Bitwise on all 32 positions at once. Taking x1 out as a factor saves an AND: x1 & (x0 ^ x4)
    // equals (x1 & x0) ^ (x1 & x4).
    return (x1 & (x0 ^ x4)) ^ (x2 & x5) ^ (x3 & x6) ^ x0;
}

inline uint32_t f2(uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2, uint32_t x1,
                   uint32_t x0) {
    // The term x1 & ~x3 stands for x1 ^ (x1 & x3), so multiplied by x2 it covers both the x1 x2
    // and the x1 x2 x3 product.
    return (x2 & ((x1 & ~x3) ^ (x4 & x5) ^ x6 ^ x0)) ^ (x4 & (x1 ^ x5)) ^ (x3 & x5) ^ x0;
}

inline uint32_t f3(uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2, uint32_t x1,
                   uint32_t x0) {
    return (x3 & ((x1 & x2) ^ x6 ^ x0)) ^ (x1 & x4) ^ (x2 & x5) ^ x0;
}

// One step of each pass: the word permutation of the 3-pass variant applied to f, then
// x7 = (f >>> 7) + (x7 >>> 11) + word + constant.
inline void step1(uint32_t &x7, uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2,
                  uint32_t x1, uint32_t x0, uint32_t w) {
    // The shuffled argument order is part of the algorithm: swapping two arguments still compiles
    // but changes every digest. This pass adds no constant, unlike the other two.
    const uint32_t t = f1(x1, x0, x3, x5, x6, x2, x4);
    x7 = rotr(t, 7) + rotr(x7, 11) + w;
}

inline void step2(uint32_t &x7, uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2,
                  uint32_t x1, uint32_t x0, uint32_t w, uint32_t c) {
    const uint32_t t = f2(x4, x2, x1, x0, x5, x3, x6);
    x7 = rotr(t, 7) + rotr(x7, 11) + w + c;
}

inline void step3(uint32_t &x7, uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2,
                  uint32_t x1, uint32_t x0, uint32_t w, uint32_t c) {
    const uint32_t t = f3(x6, x1, x2, x3, x4, x5, x0);
    x7 = rotr(t, 7) + rotr(x7, 11) + w + c;
}

} // namespace

Haval::~Haval() = default;

// end(), hashFile and print all ask this, because `fptlen` is a public field that may change at
// any time. tailor has a folding case for each length but 256, which needs none.
bool Haval::validLength() const {
    return fptlen == 128 || fptlen == 160 || fptlen == 192 || fptlen == 224 || fptlen == 256;
}

void Haval::start(HavalState *state) const {
    if (!state)
        return;
    // HavalState has no constructor, so its contents are indeterminate until this has run; hash()
    // would otherwise take its block position from a random count.
    state->count[0] = state->count[1] = 0;
    std::memcpy(state->fingerprint, kInitial, sizeof kInitial);
    std::memset(state->block, 0, sizeof state->block);
    std::memset(state->remainder, 0, sizeof state->remainder);
}

void Haval::hash(HavalState *state, const unsigned char *data, uint32_t length) const {
    if (!state || !data || length == 0)
        return;
    // The bit count also serves as the write position: divided by 8 and reduced modulo 128, it
    // gives the number of bytes waiting in the block.
    const uint32_t index = (state->count[0] >> 3) & 127;
    const uint32_t bits = length << 3;
    state->count[0] += bits;
    // An unsigned sum smaller than what was added has wrapped, so a carry goes into the high word.
    if (state->count[0] < bits)
        ++state->count[1];
    // Adds the three bits that length << 3 pushed out. For a length of 0x20000000 bytes, `bits` is
    // 0 and the high word grows by 1.
    state->count[1] += length >> 29;

    auto *blockBytes = reinterpret_cast<unsigned char *>(state->block);
    const uint32_t room = 128 - index;
    // The block is not full yet, so the bytes just wait. With 120 bytes waiting, `room` is 8: a
    // call with 5 bytes stops here, while one with 10 fills the block, compresses it and leaves 2
    // bytes at its start.
    if (length < room) {
        std::memcpy(blockBytes + index, data, length);
        return;
    }
    std::memcpy(blockBytes + index, data, room);
    hashBlock(state);
    uint32_t i = room;
    // `i` never exceeds `length`, so the unsigned subtraction cannot wrap, whereas i + 128 could
    // for lengths near the 32-bit limit.
    for (; length - i >= 128; i += 128) {
        std::memcpy(blockBytes, data + i, 128);
        hashBlock(state);
    }
    // Between 0 and 127 bytes remain. Older bytes beyond them stay in the block, but later input
    // or padding overwrites them before the next compression.
    std::memcpy(blockBytes, data + i, length - i);
}

void Haval::end(HavalState *state, unsigned char *out) const {
    if (!state || !out)
        return;
    // A refused length still clears the state, so start() is needed before any further use.
    if (!validLength()) {
        std::memset(state, 0, sizeof *state);
        return;
    }
    unsigned char tail[10];
    // The trailer opens with the output length, the passes and the version packed into two bytes.
    // For 256 bits they are 0x19 and 0x40, for 128 bits 0x19 and 0x20, so different lengths give
    // unrelated digests and not cut-off copies of one another.
    tail[0] = static_cast<unsigned char>(((fptlen & 3) << 6) | (kPasses << 3) | kVersion);
    tail[1] = static_cast<unsigned char>((fptlen >> 2) & 0xFF);
    // The count has to be saved before the padding, because hash() counts the padding bytes as
    // well.
    store32le(tail + 2, state->count[0]);
    store32le(tail + 6, state->count[1]);

    const uint32_t used = (state->count[0] >> 3) & 127;
    // Pads to position 118, leaving exactly the 10 bytes of the trailer. With 3 bytes waiting it
    // adds 115; with 120 it adds 126, which spills into a further block. At least one byte is
    // added, and at most 128, the size of kPadding.
    hash(state, kPadding, used < 118 ? 118 - used : 246 - used);
    // These 10 bytes complete the block, so hash() compresses it at once and nothing is left
    // waiting when the words are folded.
    hash(state, tail, sizeof tail);
    tailor(state);
    for (int i = 0; i < fptlen / 32; ++i)
        store32le(out + 4 * i, state->fingerprint[i]);
    std::memset(state, 0, sizeof *state);
}

void Haval::hashBuffer(const unsigned char *data, uint32_t length, unsigned char *out) const {
    if (!data)
        return;
    HavalState state;
    start(&state);
    // A length of 0 adds nothing here, but end() still pads, so an empty message gets a proper
    // digest.
    hash(&state, data, length);
    end(&state, out);
}

void Haval::hashString(const char *text, unsigned char *out) const {
    if (!text)
        return;
    HavalState state;
    start(&state);
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    for (size_t left = std::strlen(text); left > 0;) {
        // hash() takes a 32-bit length, while strlen may return more on a 64-bit platform. The
        // split does not affect the digest, because hash() carries partial blocks over between
        // calls.
        const uint32_t piece = left > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(left);
        hash(&state, p, piece);
        p += piece;
        left -= piece;
    }
    end(&state, out);
}

int Haval::hashFile(const char *pathAnsi, unsigned char *out) const {
    // The length is checked before the file is opened: end() refuses a bad one without telling,
    // and the function would then return 0 with no digest written.
    if (!pathAnsi || !validLength())
        return 1;
    XString path;
    if (!path.setFromAnsi(pathAnsi))
        return 1;
    platform::File file;
    if (!file.openForRead(path.getUtf8()))
        return 1;
    HavalState state;
    start(&state);
    unsigned char piece[1024];
    for (;;) {
        // A short read is fine, since only the bytes received are hashed; 0 ends the loop and a
        // negative count is an error.
        const int64_t got = file.read(piece, sizeof piece);
        if (got < 0) {
            std::memset(&state, 0, sizeof state);
            return 1;
        }
        if (got == 0)
            break;
        hash(&state, piece, static_cast<uint32_t>(got));
    }
    file.close();
    end(&state, out);
    std::memset(piece, 0, sizeof piece);
    return 0;
}

void Haval::print(const unsigned char *fingerprint) const {
    if (!fingerprint || !validLength())
        return;
    // The buffer must hold a digest made with the current `fptlen`, as that alone decides how many
    // bytes are read. No line break follows.
    for (int i = 0; i < fptlen / 8; ++i)
        std::printf("%02X", fingerprint[i]);
}

void Haval::tailor(HavalState *state) const {
    uint32_t *fp = state->fingerprint;
    uint32_t t;
    switch (fptlen) {
    case 128:
        // Words 4 to 7 are dropped from the output, so their bits are mixed into words 0 to 3.
        // Each `t` takes one byte from each of the four, at four different positions, and over the
        // four sums each byte is used once. The rotation puts the byte of word 7 on top and that
        // of word 4 at the bottom.
        t = (fp[7] & 0x000000FFu) | (fp[6] & 0xFF000000u) | (fp[5] & 0x00FF0000u) |
            (fp[4] & 0x0000FF00u);
        fp[0] += rotr(t, 8);
        t = (fp[7] & 0x0000FF00u) | (fp[6] & 0x000000FFu) | (fp[5] & 0xFF000000u) |
            (fp[4] & 0x00FF0000u);
        fp[1] += rotr(t, 16);
        t = (fp[7] & 0x00FF0000u) | (fp[6] & 0x0000FF00u) | (fp[5] & 0x000000FFu) |
            (fp[4] & 0xFF000000u);
        fp[2] += rotr(t, 24);
        t = (fp[7] & 0xFF000000u) | (fp[6] & 0x00FF0000u) | (fp[5] & 0x0000FF00u) |
            (fp[4] & 0x000000FFu);
        fp[3] += t;
        break;
    case 160:
        // Words 5 to 7 are each cut into fields of 6, 6, 7, 6 and 7 bits from the low end, and
        // each sum takes one field from each word. Rotating by 19 closes the gap: the word 5 field
        // lands at bits 0 to 5, word 6 at 6 to 12 and word 7 at 13 to 18.
        t = (fp[7] & 0x3Fu) | (fp[6] & (0x7Fu << 25)) | (fp[5] & (0x3Fu << 19));
        fp[0] += rotr(t, 19);
        t = (fp[7] & (0x3Fu << 6)) | (fp[6] & 0x3Fu) | (fp[5] & (0x7Fu << 25));
        fp[1] += rotr(t, 25);
        t = (fp[7] & (0x7Fu << 12)) | (fp[6] & (0x3Fu << 6)) | (fp[5] & 0x3Fu);
        fp[2] += t;
        t = (fp[7] & (0x3Fu << 19)) | (fp[6] & (0x7Fu << 12)) | (fp[5] & (0x3Fu << 6));
        // A plain shift is enough here, since the lowest selected field starts at bit 6 and
        // nothing wraps around.
        fp[3] += t >> 6;
        t = (fp[7] & (0x7Fu << 25)) | (fp[6] & (0x3Fu << 19)) | (fp[5] & (0x7Fu << 12));
        fp[4] += t >> 12;
        break;
    case 192:
        // Words 6 and 7 are each cut into fields of 5, 5, 6, 5, 5 and 6 bits from the low end, one
        // for each of the six remaining words. Only this first pair straddles the word's ends and
        // needs a rotation.
        t = (fp[7] & 0x1Fu) | (fp[6] & (0x3Fu << 26));
        fp[0] += rotr(t, 26);
        t = (fp[7] & (0x1Fu << 5)) | (fp[6] & 0x1Fu);
        fp[1] += t;
        t = (fp[7] & (0x3Fu << 10)) | (fp[6] & (0x1Fu << 5));
        fp[2] += t >> 5;
        t = (fp[7] & (0x1Fu << 16)) | (fp[6] & (0x3Fu << 10));
        fp[3] += t >> 10;
        t = (fp[7] & (0x1Fu << 21)) | (fp[6] & (0x1Fu << 16));
        fp[4] += t >> 16;
        t = (fp[7] & (0x3Fu << 26)) | (fp[6] & (0x1Fu << 21));
        fp[5] += t >> 21;
        break;
    case 224:
        // Only word 7 is dropped. Its 32 bits are dealt out from the top as 5, 5, 4, 5, 4, 5 and 4
        // bits, so each bit is added exactly once.
        fp[0] += (fp[7] >> 27) & 0x1F;
        fp[1] += (fp[7] >> 22) & 0x1F;
        fp[2] += (fp[7] >> 18) & 0x0F;
        fp[3] += (fp[7] >> 13) & 0x1F;
        fp[4] += (fp[7] >> 9) & 0x0F;
        fp[5] += (fp[7] >> 4) & 0x1F;
        fp[6] += fp[7] & 0x0F;
        break;
    // Reached for 256 bits, where all eight words are written out and no folding is needed; end()
    // has already turned away unsupported lengths.
    default:
        break;
    }
}

void Haval::hashBlock(HavalState *state) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(state->block);
    // Loading byte by byte in a fixed order makes the digest the same on little-endian and
    // big-endian machines, as hash() fills the block as plain bytes.
    uint32_t w[32];
    for (int i = 0; i < 32; ++i)
        w[i] = load32le(bytes + 4 * i);
    uint32_t *fp = state->fingerprint;
    uint32_t t0 = fp[0], t1 = fp[1], t2 = fp[2], t3 = fp[3];
    uint32_t t4 = fp[4], t5 = fp[5], t6 = fp[6], t7 = fp[7];
    // Pass 1
    step1(t7, t6, t5, t4, t3, t2, t1, t0, w[0]);
    // Each step changes only its first argument. Instead of moving eight values along, the calls
    // rotate the names by one place, so the pattern repeats every eight steps. The steps depend on
    // one another and cannot be reordered.
    step1(t6, t5, t4, t3, t2, t1, t0, t7, w[1]);
    step1(t5, t4, t3, t2, t1, t0, t7, t6, w[2]);
    step1(t4, t3, t2, t1, t0, t7, t6, t5, w[3]);
    step1(t3, t2, t1, t0, t7, t6, t5, t4, w[4]);
    step1(t2, t1, t0, t7, t6, t5, t4, t3, w[5]);
    step1(t1, t0, t7, t6, t5, t4, t3, t2, w[6]);
    step1(t0, t7, t6, t5, t4, t3, t2, t1, w[7]);
    step1(t7, t6, t5, t4, t3, t2, t1, t0, w[8]);
    step1(t6, t5, t4, t3, t2, t1, t0, t7, w[9]);
    step1(t5, t4, t3, t2, t1, t0, t7, t6, w[10]);
    step1(t4, t3, t2, t1, t0, t7, t6, t5, w[11]);
    step1(t3, t2, t1, t0, t7, t6, t5, t4, w[12]);
    step1(t2, t1, t0, t7, t6, t5, t4, t3, w[13]);
    step1(t1, t0, t7, t6, t5, t4, t3, t2, w[14]);
    step1(t0, t7, t6, t5, t4, t3, t2, t1, w[15]);
    step1(t7, t6, t5, t4, t3, t2, t1, t0, w[16]);
    step1(t6, t5, t4, t3, t2, t1, t0, t7, w[17]);
    step1(t5, t4, t3, t2, t1, t0, t7, t6, w[18]);
    step1(t4, t3, t2, t1, t0, t7, t6, t5, w[19]);
    step1(t3, t2, t1, t0, t7, t6, t5, t4, w[20]);
    step1(t2, t1, t0, t7, t6, t5, t4, t3, w[21]);
    step1(t1, t0, t7, t6, t5, t4, t3, t2, w[22]);
    step1(t0, t7, t6, t5, t4, t3, t2, t1, w[23]);
    step1(t7, t6, t5, t4, t3, t2, t1, t0, w[24]);
    step1(t6, t5, t4, t3, t2, t1, t0, t7, w[25]);
    step1(t5, t4, t3, t2, t1, t0, t7, t6, w[26]);
    step1(t4, t3, t2, t1, t0, t7, t6, t5, w[27]);
    step1(t3, t2, t1, t0, t7, t6, t5, t4, w[28]);
    step1(t2, t1, t0, t7, t6, t5, t4, t3, w[29]);
    step1(t1, t0, t7, t6, t5, t4, t3, t2, w[30]);
    step1(t0, t7, t6, t5, t4, t3, t2, t1, w[31]);
    // Pass 2
    step2(t7, t6, t5, t4, t3, t2, t1, t0, w[5], 0x452821E6u);
    // Uses each of the 32 message words once, as in pass 1, but in another order and with a
    // constant for each step.
    step2(t6, t5, t4, t3, t2, t1, t0, t7, w[14], 0x38D01377u);
    step2(t5, t4, t3, t2, t1, t0, t7, t6, w[26], 0xBE5466CFu);
    step2(t4, t3, t2, t1, t0, t7, t6, t5, w[18], 0x34E90C6Cu);
    step2(t3, t2, t1, t0, t7, t6, t5, t4, w[11], 0xC0AC29B7u);
    step2(t2, t1, t0, t7, t6, t5, t4, t3, w[28], 0xC97C50DDu);
    step2(t1, t0, t7, t6, t5, t4, t3, t2, w[7], 0x3F84D5B5u);
    step2(t0, t7, t6, t5, t4, t3, t2, t1, w[16], 0xB5470917u);
    step2(t7, t6, t5, t4, t3, t2, t1, t0, w[0], 0x9216D5D9u);
    step2(t6, t5, t4, t3, t2, t1, t0, t7, w[23], 0x8979FB1Bu);
    step2(t5, t4, t3, t2, t1, t0, t7, t6, w[20], 0xD1310BA6u);
    step2(t4, t3, t2, t1, t0, t7, t6, t5, w[22], 0x98DFB5ACu);
    step2(t3, t2, t1, t0, t7, t6, t5, t4, w[1], 0x2FFD72DBu);
    step2(t2, t1, t0, t7, t6, t5, t4, t3, w[10], 0xD01ADFB7u);
    step2(t1, t0, t7, t6, t5, t4, t3, t2, w[4], 0xB8E1AFEDu);
    step2(t0, t7, t6, t5, t4, t3, t2, t1, w[8], 0x6A267E96u);
    step2(t7, t6, t5, t4, t3, t2, t1, t0, w[30], 0xBA7C9045u);
    step2(t6, t5, t4, t3, t2, t1, t0, t7, w[3], 0xF12C7F99u);
    step2(t5, t4, t3, t2, t1, t0, t7, t6, w[21], 0x24A19947u);
    step2(t4, t3, t2, t1, t0, t7, t6, t5, w[9], 0xB3916CF7u);
    step2(t3, t2, t1, t0, t7, t6, t5, t4, w[17], 0x0801F2E2u);
    step2(t2, t1, t0, t7, t6, t5, t4, t3, w[24], 0x858EFC16u);
    step2(t1, t0, t7, t6, t5, t4, t3, t2, w[29], 0x636920D8u);
    step2(t0, t7, t6, t5, t4, t3, t2, t1, w[6], 0x71574E69u);
    step2(t7, t6, t5, t4, t3, t2, t1, t0, w[19], 0xA458FEA3u);
    step2(t6, t5, t4, t3, t2, t1, t0, t7, w[12], 0xF4933D7Eu);
    step2(t5, t4, t3, t2, t1, t0, t7, t6, w[15], 0x0D95748Fu);
    step2(t4, t3, t2, t1, t0, t7, t6, t5, w[13], 0x728EB658u);
    step2(t3, t2, t1, t0, t7, t6, t5, t4, w[2], 0x718BCD58u);
    step2(t2, t1, t0, t7, t6, t5, t4, t3, w[25], 0x82154AEEu);
    step2(t1, t0, t7, t6, t5, t4, t3, t2, w[31], 0x7B54A41Du);
    step2(t0, t7, t6, t5, t4, t3, t2, t1, w[27], 0xC25A59B5u);
    // Pass 3
    step3(t7, t6, t5, t4, t3, t2, t1, t0, w[19], 0x9C30D539u);
    // Again each message word appears once, in a third order; a repeated or missing index would
    // leave part of the input with less influence on the digest.
    step3(t6, t5, t4, t3, t2, t1, t0, t7, w[9], 0x2AF26013u);
    step3(t5, t4, t3, t2, t1, t0, t7, t6, w[4], 0xC5D1B023u);
    step3(t4, t3, t2, t1, t0, t7, t6, t5, w[20], 0x286085F0u);
    step3(t3, t2, t1, t0, t7, t6, t5, t4, w[28], 0xCA417918u);
    step3(t2, t1, t0, t7, t6, t5, t4, t3, w[17], 0xB8DB38EFu);
    step3(t1, t0, t7, t6, t5, t4, t3, t2, w[8], 0x8E79DCB0u);
    step3(t0, t7, t6, t5, t4, t3, t2, t1, w[22], 0x603A180Eu);
    step3(t7, t6, t5, t4, t3, t2, t1, t0, w[29], 0x6C9E0E8Bu);
    step3(t6, t5, t4, t3, t2, t1, t0, t7, w[14], 0xB01E8A3Eu);
    step3(t5, t4, t3, t2, t1, t0, t7, t6, w[25], 0xD71577C1u);
    step3(t4, t3, t2, t1, t0, t7, t6, t5, w[12], 0xBD314B27u);
    step3(t3, t2, t1, t0, t7, t6, t5, t4, w[24], 0x78AF2FDAu);
    step3(t2, t1, t0, t7, t6, t5, t4, t3, w[30], 0x55605C60u);
    step3(t1, t0, t7, t6, t5, t4, t3, t2, w[16], 0xE65525F3u);
    step3(t0, t7, t6, t5, t4, t3, t2, t1, w[26], 0xAA55AB94u);
    step3(t7, t6, t5, t4, t3, t2, t1, t0, w[31], 0x57489862u);
    step3(t6, t5, t4, t3, t2, t1, t0, t7, w[15], 0x63E81440u);
    step3(t5, t4, t3, t2, t1, t0, t7, t6, w[7], 0x55CA396Au);
    step3(t4, t3, t2, t1, t0, t7, t6, t5, w[3], 0x2AAB10B6u);
    step3(t3, t2, t1, t0, t7, t6, t5, t4, w[1], 0xB4CC5C34u);
    step3(t2, t1, t0, t7, t6, t5, t4, t3, w[0], 0x1141E8CEu);
    step3(t1, t0, t7, t6, t5, t4, t3, t2, w[18], 0xA15486AFu);
    step3(t0, t7, t6, t5, t4, t3, t2, t1, w[27], 0x7C72E993u);
    step3(t7, t6, t5, t4, t3, t2, t1, t0, w[13], 0xB3EE1411u);
    step3(t6, t5, t4, t3, t2, t1, t0, t7, w[6], 0x636FBC2Au);
    step3(t5, t4, t3, t2, t1, t0, t7, t6, w[21], 0x2BA9C55Du);
    step3(t4, t3, t2, t1, t0, t7, t6, t5, w[10], 0x741831F6u);
    step3(t3, t2, t1, t0, t7, t6, t5, t4, w[23], 0xCE5C3E16u);
    step3(t2, t1, t0, t7, t6, t5, t4, t3, w[11], 0x9B87931Eu);
    step3(t1, t0, t7, t6, t5, t4, t3, t2, w[5], 0xAFD6BA33u);
    step3(t0, t7, t6, t5, t4, t3, t2, t1, w[2], 0x6C24CF5Cu);
    // The 96 steps are a multiple of eight, so the names are back in their first positions and
    // each adds to its own word. Adding to the old values, not replacing them, keeps the
    // compression from being undone by running the steps backwards.
    fp[0] += t0;
    fp[1] += t1;
    fp[2] += t2;
    fp[3] += t3;
    fp[4] += t4;
    fp[5] += t5;
    fp[6] += t6;
    fp[7] += t7;
}

bool havalOf(int32_t bits, const DataBuffer &in, DataBuffer &out) {
    Haval haval;
    haval.fptlen = 128;
    // The order must stay descending, because the first length that fits wins: 200 passes over 256
    // and 224 and takes 192, and 512 takes 256. Smaller or negative values keep the 128 set above.
    for (int32_t length : {256, 224, 192, 160}) {
        if (bits >= length) {
            haval.fptlen = length;
            break;
        }
    }
    // The digest routine writes nothing for a null pointer, which an empty buffer may give.
    static const unsigned char kNothing = 0;
    const unsigned char *data = in.getSize() > 0 ? in.getData2() : &kNothing;
    // Sized for the longest output, 256 bits; shorter digests fill only the front, and the append
    // takes just that part.
    unsigned char digest[32];
    haval.hashBuffer(data, in.getSize(), digest);
    out.clear();
    return out.append(digest, static_cast<uint32_t>(haval.fptlen / 8));
}

} // namespace vantrel
