// Blowfish, as defined in "Description of a New Variable-Length Key, 64-Bit Block Cipher
// (Blowfish)" (Schneier, Fast Software Encryption 1993).
#pragma once
#include "crypto/ciphers/BlowFish.h"
#include "crypto/ciphers/SymmetricAlgorithm2.h"

#include <cstdint>

namespace vantrel {

// Blowfish with each 32-bit half of a block read and written most significant byte first
// (the byte order of the published test vectors), in ECB or CBC with an 8-byte IV. Data that
// is not a whole number of 8-byte blocks is refused. Key lengths 32 to 448 bits, default 128,
// taken from the start of the key buffer (zeros where it is shorter).
//
// Defaults: ECB, zero IV, padding scheme 0. The chunk and header slots keep the base defaults
// (false, nothing written). The whole-buffer operations start every chain from a copy of the
// IV, which never changes. The key schedule is built for each operation and wiped when it
// ends (the chained chunks keep it from First to Last).
class BlowFish2 : public SymmetricAlgorithm2 {
public:
    static constexpr uint8_t kCheckByte = 0x71;
    static constexpr int32_t kModeEcb = 0;
    static constexpr int32_t kModeCbc = 1;

    BlowFish2();
    ~BlowFish2() override;

    bool setEcbMode() override;
    bool setCbcMode() override;
    // No meaning: true, nothing changes.
    bool setMode3() override;
    bool setMode4() override;
    // Capped at 448, rounded down to a multiple of 8, at least 32; returns the length.
    int32_t setKeyLength(int32_t bits) override;
    int32_t getKeyLength() const;
    int32_t getMode() const;
    // The schemes of DataBuffer::appendPadding (0..4); encryption with any other fails.
    void setPaddingScheme(int32_t scheme);
    int32_t getPaddingScheme() const;
    // Copies 8 bytes; null changes nothing.
    void setIV(const unsigned char *iv);
    void getIV(unsigned char out[8]) const;

    DataBuffer *encryptBuffer(const DataBuffer &in) override;
    // Null for a ciphertext that is not a whole number of blocks and for a bad pad.
    DataBuffer *decryptBuffer(const DataBuffer &in) override;

    // One chain over several chunks: First (key schedule, chain from the IV), then Next for
    // each further chunk, Last for the final one (padded; its decryption unpads). Encryption
    // replaces `chain` by the final chaining value after First and Next (Last leaves it);
    // decryption keeps its chain in the 8-byte `chain` (First sets it from the IV). In ECB the
    // chain is not touched. First and Next take whole blocks. An empty Last after data still
    // gives the pad (encryption) or fails for schemes 0 and 1, the pad having gone unchecked
    // (decryption). Each returns a new buffer owned by the caller, empty for an empty input,
    // null on failure.
    DataBuffer *encryptChunkFirst(const DataBuffer &in, DataBuffer &chain);
    DataBuffer *encryptChunkNext(const DataBuffer &in, DataBuffer &chain);
    DataBuffer *encryptChunkLast(const DataBuffer &in, DataBuffer &chain);
    DataBuffer *decryptChunkFirst(const DataBuffer &in, unsigned char chain[8]);
    DataBuffer *decryptChunkNext(const DataBuffer &in, unsigned char chain[8]);
    DataBuffer *decryptChunkLast(const DataBuffer &in, unsigned char chain[8]);

private:
    void check() const;
    void keySchedule();
    // Whole blocks in the mode; CBC chains from `chain` and leaves the last ciphertext block
    // there. Input and output may be the same block.
    void encryptBlocks(const unsigned char *in, uint64_t count, unsigned char *out,
                       unsigned char chain[8]) const;
    void decryptBlocks(const unsigned char *in, uint64_t count, unsigned char *out,
                       unsigned char chain[8]) const;
    // The input, padded when `pad`, encrypted from `chain` into a new buffer; null on failure.
    DataBuffer *encryptNew(const DataBuffer &in, bool pad, unsigned char chain[8]);
    // The input decrypted from `chain` into a new buffer, unpadded when `finish`.
    DataBuffer *decryptNew(const DataBuffer &in, bool finish, unsigned char chain[8]);
    // The chain value for the next encrypted chunk: the buffer's first 8 bytes (zeros where
    // it is shorter) once data went out, else the IV.
    void nextChain(const DataBuffer &buffer, unsigned char chain[8]) const;

    uint8_t m_magic = kCheckByte;
    BlowfishSchedule m_schedule;
    // Whether a key schedule has run; chained Next and Last chunks build one when none has.
    bool m_scheduled = false;
    // Whether the chained chunks since First have carried data.
    bool m_chunkData = false;
    unsigned char m_iv[8] = {};
    int32_t m_keyLength = 128;
    int32_t m_mode = kModeEcb;
    int32_t m_paddingScheme = 0;
};

} // namespace vantrel
