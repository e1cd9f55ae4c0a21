#pragma once
#include <cstdint>

namespace vantrel {

// One digest in progress of SHA-1, SHA-256, SHA-384 or SHA-512 (FIPS 180-2), the algorithm
// chosen by `type`. A plain record: the one-call operations of Sha2.h make one per run, and
// nothing holds a context across calls.
//
// Whole blocks of SHA-1 and SHA-256 are compressed with the processor's SHA extensions where
// it has them (chosen at run time), else by the portable code; both give the same digests.
struct ShaContext {
    static constexpr int32_t kSha1 = 0;
    static constexpr int32_t kSha256 = 1;
    static constexpr int32_t kSha384 = 2;
    static constexpr int32_t kSha512 = 3;

    // The initial values of the type and a zero length; a type outside 0..3 is only stored,
    // and such a context absorbs nothing and writes no digest. The input block is not cleared:
    // only bytes absorbed or padded into it are ever read.
    explicit ShaContext(int32_t type);

    // Starts a new message of the context's own type; the input block keeps its bytes (final
    // clears them).
    void reset();
    // Absorbs the bytes; a null pointer or a count of 0 changes nothing.
    void update(const unsigned char *data, uint32_t count);
    // Pads, writes the digest (20, 32, 48 or 64 bytes by type; `out` must hold 64) and resets
    // the context for a new message.
    void final(unsigned char *out);

    // The digest length in bytes of the context's type, 0 outside 0..3.
    uint32_t digestSize() const;
    // Compresses `blocks` whole blocks of the type's block size (64 or 128 bytes) read from
    // `data` into the chaining words, leaving the length and the waiting input alone: for
    // callers that pad messages of a fixed length themselves (PBKDF2 does). A valid type only.
    void compressBlocks(const unsigned char *data, uint64_t blocks);
    // The later rounds of PBKDF2 with HMAC-SHA1: `rounds` times u becomes the HMAC of u, hashed
    // from `inner` and `outer` (the SHA-1 chaining words after the key's inner and outer pad
    // blocks), and is XORed into t. Digests are given as their five big-endian words.
    static void sha1HmacChain(const uint32_t inner[5], const uint32_t outer[5], uint32_t u[5],
                              uint32_t t[5], uint32_t rounds);

    // Whether this processor has the SHA extensions (and SSE4.1) that the fast path needs.
    static bool cpuHasShaExtensions();
    // Lets the fast path run where the processor has it (the default), or forces the portable
    // code for every context of the process when false; tests and benchmarks use it.
    static void setHardwareAllowed(bool allowed);
    // True when the fast path is in use now.
    static bool usesHardware();

    int32_t type;
    // Chaining words of SHA-1 (the first five) and SHA-256.
    uint32_t state32[8];
    // Message length in bits for SHA-1 and SHA-256: low word first.
    uint32_t bitCount[2];
    // Input not yet compressed; SHA-1 and SHA-256 use the first 64 bytes.
    unsigned char block[128];
    // Chaining words of SHA-384 and SHA-512, each as two halves, high half first.
    uint32_t state64[8][2];
    // Message length in bits for SHA-384 and SHA-512: the low 64 bits, then the high 64 bits,
    // each as two halves, high half first.
    uint32_t bitCount128[2][2];

private:
    void update32(const unsigned char *data, uint32_t count);
    void update64(const unsigned char *data, uint32_t count);
    void final32(unsigned char *out);
    void final64(unsigned char *out);
};

} // namespace vantrel
