#pragma once
#include "crypto/ciphers/SymmetricAlgorithm2.h"

#include <cstdint>

namespace vantrel {

// AES (FIPS-197) with 128-, 192- and 256-bit keys in ECB or CBC mode (SP 800-38A).
//
// Blocks run on the processor's AES instructions where it has them (chosen at run time),
// else on the portable table-driven code; both give the same bytes. CBC decryption and ECB
// work on several blocks at once; CBC encryption is serial by nature.
//
// Defaults: key from the default pass phrase, 256-bit key length, CBC, zero IV, padding
// scheme 0, no byte swap. The whole-buffer operations and the first chunks rebuild the key
// schedule from the key buffer; the schedule is wiped when the object dies.
class Rijndael2 : public SymmetricAlgorithm2 {
public:
    static constexpr uint8_t kCheckByte = 0x4e;
    static constexpr int32_t kModeEcb = 0;
    static constexpr int32_t kModeCbc = 1;
    static constexpr int32_t kEncrypt = 0;
    static constexpr int32_t kDecrypt = 1;
    // Results of the core operations.
    static constexpr int32_t kBadMode = -1;
    static constexpr int32_t kBadDirection = -2;
    static constexpr int32_t kBadKeySize = -3;
    static constexpr int32_t kNotInitialised = -5;
    static constexpr int32_t kWrongDirection = -6;

    Rijndael2();
    ~Rijndael2() override;

    // Copies 16 bytes; null changes nothing.
    void setIV(const unsigned char *iv);
    void getIV(unsigned char out[16]) const;
    // The schemes of DataBuffer::appendPadding (0..4); encryption with any other fails.
    void setPaddingScheme(int32_t scheme);
    int32_t getPaddingScheme() const;
    // When set, decryption reverses each 4-byte group of its result before unpadding.
    void setByteSwap(bool swap);

    bool setEcbMode() override;
    bool setCbcMode() override;
    // No meaning for AES: false.
    bool setMode3() override;
    bool setMode4() override;
    // 193 bits or more select 256, fewer than 129 select 128, others 192; returns the choice.
    int32_t setKeyLength(int32_t bits) override;
    int32_t getKeyLength() const;
    int32_t getMode() const;

    // Builds the key schedule for the mode and direction from the first 16, 24 or 32 bytes
    // of the key buffer (zeros where it is shorter). 0, or kBadMode/kBadDirection/kBadKeySize.
    int32_t init(int32_t mode, int32_t direction);
    // Process bits / 128 whole blocks in the mode, the chain starting from the IV, which does
    // not change. The number of bits processed; 0 for no input, kNotInitialised or
    // kWrongDirection. Input and output may be the same block.
    int64_t blockEncrypt(const unsigned char *in, int64_t bits, unsigned char *out);
    int64_t blockDecrypt(const unsigned char *in, int64_t bits, unsigned char *out);
    // CBC encryption for the chained chunks: the IV buffer gets 16 zero bytes when it holds
    // fewer; without `continueChain` its first 16 bytes become the cipher's IV.
    int64_t encryptWithIv(const unsigned char *in, int64_t bits, unsigned char *out, DataBuffer &iv,
                          bool continueChain);
    // CBC decryption for the chained chunks: the chain starts from the cipher's IV with
    // `continueChain`, else from `chain`; `chain` then holds the last ciphertext block.
    int64_t decryptWithIv(const unsigned char *in, int64_t bits, unsigned char *out,
                          unsigned char chain[16], bool continueChain);

    DataBuffer *encryptBuffer(const DataBuffer &in) override;
    // Null for a ciphertext that is not a whole number of blocks and for a bad pad.
    DataBuffer *decryptBuffer(const DataBuffer &in) override;
    // Write straight into the output's block when it has room for the input's size + 32.
    bool encryptBufferInto(const DataBuffer &in, DataBuffer &out) override;
    bool decryptBufferInto(const DataBuffer &in, DataBuffer &out) override;
    // Replace the output's content; an empty input leaves it alone. False (output empty) on
    // failure, a bad pad included.
    bool encryptData(const DataBuffer &in, DataBuffer &out);
    bool decryptData(const DataBuffer &in, DataBuffer &out);
    // Decryption without byte swap and unpadding.
    bool decryptDataRaw(const DataBuffer &in, DataBuffer &out);

    bool encryptCipherData(const CipherData &in, CipherData &out) override;
    bool decryptCipherData(const CipherData &in, CipherData &out) override;
    bool encryptCipherDataInto(const CipherData &in, CipherData &out) override;
    bool decryptCipherDataInto(const CipherData &in, CipherData &out) override;

    // Algorithm code 1, the mode (0 CBC, 1 ECB) and the key length.
    CryptHeader &fillHeader(CryptHeader &header) override;
    // The key length, then ECB for mode code 1, else CBC.
    void applyHeader(const CryptHeader &header) override;

    // One CBC chain over several chunks: First, then Next for each further chunk, Last for the
    // final one (padded). The caller keeps the last 16 bytes of each encrypted output in `iv`
    // for the next call (until a chunk carried data the chain stays at the cipher's IV);
    // decryption keeps its chain in `chain` itself. First and Next take
    // whole blocks. Each returns a new buffer owned by the caller, empty for an empty input,
    // null on failure (decryptChunkLast: a bad pad included). An empty Last after data still
    // writes the pad block when encrypting; when decrypting it fails for schemes 0 and 1,
    // whose pad it can no longer check.
    DataBuffer *encryptChunkFirst(const DataBuffer &in);
    DataBuffer *encryptChunkNext(const DataBuffer &in, DataBuffer &iv);
    DataBuffer *encryptChunkLast(const DataBuffer &in, DataBuffer &iv);
    DataBuffer *decryptChunkFirst(const DataBuffer &in, unsigned char chain[16]);
    DataBuffer *decryptChunkNext(const DataBuffer &in, unsigned char chain[16]);
    DataBuffer *decryptChunkLast(const DataBuffer &in, unsigned char chain[16]);

    // Whether this processor has the AES instructions the fast path needs.
    static bool cpuHasAesNi();
    // Lets the fast path run where the processor has it (the default), or forces the
    // portable code for every cipher of the process when false; tests and benchmarks use it.
    static void setHardwareAllowed(bool allowed);
    // True when the fast path is in use now.
    static bool usesHardware();

private:
    void check() const;
    // The padded whole blocks of `in` encrypted from the cipher's IV into a new buffer, after
    // `init` when `initFirst`; null on failure.
    DataBuffer *encryptPadded(const DataBuffer &in, bool initFirst);
    // The same into `out`, replacing its content; false (output empty) on failure.
    bool encryptPaddedInto(const DataBuffer &in, DataBuffer &out, bool initFirst);
    // Decrypts `in` into `out` (replacing its content) from `chain`, or the IV when null; then
    // swaps and unpads when `finish`. `next` receives the last ciphertext block.
    bool decryptInto(const DataBuffer &in, DataBuffer &out, const unsigned char *chain,
                     unsigned char *next, bool finish);
    bool cipherDataCore(const CipherData &in, CipherData &out, bool encrypt, bool allocate);
    // Whole blocks through the schedule, chained from `iv` in CBC (null for ECB).
    void encryptBlocks(const unsigned char *in, unsigned char *out, uint64_t blocks,
                       const unsigned char *iv) const;
    void decryptBlocks(const unsigned char *in, unsigned char *out, uint64_t blocks,
                       const unsigned char *iv) const;

    uint8_t m_magic = kCheckByte;
    int32_t m_paddingScheme = 0;
    bool m_byteSwap = false;
    // 0 = 128, 1 = 192, 2 = 256 bits.
    int32_t m_keySize = 2;
    bool m_initialised = false;
    int32_t m_mode = kModeCbc;
    int32_t m_direction = kEncrypt;
    unsigned char m_iv[16] = {};
    int32_t m_rounds = 14;
    // Round keys as FIPS-197 bytes; for decryption in the order and form of the equivalent
    // inverse cipher.
    alignas(16) unsigned char m_roundKeys[15][16] = {};
    // Whether the chained chunks since the last First carried any data.
    bool m_chunkData = false;
};

} // namespace vantrel
