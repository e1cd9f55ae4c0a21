// Twofish, as defined in "Twofish: A 128-Bit Block Cipher" (Schneier et al., 1998).
#pragma once
#include <cstdint>

namespace vantrel {

// The key instance of the Twofish core: the key as words and everything derived from it.
// One instance serves both directions; the block routines reorder the round subkeys when the
// direction changes.
struct TwofishKey {
    // 0: round subkeys in encryption order, 1: in decryption order.
    uint8_t direction;
    // Key length in bits, rounded up to a multiple of 64 (64 to 256).
    int32_t keyLen;
    // Copy of the key's hexadecimal text; index 64 is always a terminator.
    char keyMaterial[68];
    // Not set by the core.
    uint32_t keySig;
    // 16 for every key length.
    int32_t numRounds;
    // The key as little-endian words.
    uint32_t key32[8];
    // The Reed-Solomon-encoded words that key the S-boxes, in the order the h function uses.
    uint32_t sboxKeys[4];
    // 8 whitening words, then 2 words for each of the 16 rounds.
    uint32_t subKeys[40];
    // The fully keyed S-boxes, each already multiplied by its MDS column:
    // g(x) = sBox8x32[0][x0] ^ sBox8x32[1][x1] ^ sBox8x32[2][x2] ^ sBox8x32[3][x3].
    uint32_t sBox8x32[4][256];
};

// The cipher instance: the mode and the chaining value.
struct TwofishCipher {
    uint8_t mode;
    // Byte form of the chaining value; CFB-1 works on it.
    uint8_t IV[16];
    // Word form of the chaining value; CBC works on it and leaves the last ciphertext block.
    uint32_t iv32[4];
};

namespace twofish {

constexpr uint8_t kDirEncrypt = 0;
constexpr uint8_t kDirDecrypt = 1;

constexpr uint8_t kModeEcb = 1;
constexpr uint8_t kModeCbc = 2;
// One bit at a time.
constexpr uint8_t kModeCfb1 = 3;

constexpr int kTrue = 1;
// A character of the key text is not a hexadecimal digit.
constexpr int kBadKeyMaterial = -2;
// A character of the IV text is not a hexadecimal digit.
constexpr int kBadIv = -8;

constexpr int32_t kMaxKeyBits = 256;
constexpr int32_t kBlockBits = 128;

// Sets direction, rounded key length (lengths above 256 bits are clamped to 256, below 1 give
// 64) and rounds, and zeroes the key words. Without key text (null or empty) it returns 1 and
// leaves the schedule to a later reKey after the caller has put the raw key into key32;
// otherwise it parses the text (kBadKeyMaterial on a bad or missing digit) and runs reKey.
int makeKey(TwofishKey *key, uint8_t direction, int32_t keyLen, const char *keyMaterial);

// Stores the mode; for a mode other than ECB with IV text, first parses 128 bits of it into
// iv32 and IV (kBadIv on a bad or missing digit). No IV text leaves the chaining value alone.
int cipherInit(TwofishCipher *cipher, uint8_t mode, const char *iv);

// Builds sboxKeys, subKeys and sBox8x32 from key32 and keyLen, leaving the round subkeys in
// the order the key's direction asks for; returns 1.
int reKey(TwofishKey *key);

// Processes (inputLen - 1) / 128 + 1 blocks in ECB and CBC, or inputLen single bits in CFB-1,
// and returns inputLen; a length below 1 does nothing and returns 0. Both buffers must hold
// whole blocks. CBC starts from iv32 and leaves the last ciphertext block there, so that
// consecutive calls continue one chain. Input and output may be the same buffer.
int blockEncrypt(TwofishCipher *cipher, TwofishKey *key, const uint8_t *input, int32_t inputLen,
                 uint8_t *outBuffer);
int blockDecrypt(TwofishCipher *cipher, TwofishKey *key, const uint8_t *input, int32_t inputLen,
                 uint8_t *outBuffer);

// Zeroes bits / 32 words of `d`, then reads bits / 4 hexadecimal digits of `srcTxt` so that
// each byte's two digits keep their written order and the bytes fill each word from its least
// significant end. Copies the characters read into `dstTxt` when given. Returns 0, or
// kBadKeyMaterial at the first character that is not a digit.
int parseHexDword(int32_t bits, const char *srcTxt, uint32_t *d, char *dstTxt);

// The Reed-Solomon code (generator 0x14D over GF(2^8)) of 64 key bits as one S-box key word.
uint32_t RS_MDS_Encode(uint32_t k0, uint32_t k1);

// Reverses the order of the 16 round-subkey pairs and records the new direction.
void reverseRoundSubkeys(TwofishKey *key, uint8_t newDir);

} // namespace twofish
} // namespace vantrel
