// Blowfish, as defined in "Description of a New Variable-Length Key, 64-Bit Block Cipher
// (Blowfish)" (Schneier, Fast Software Encryption 1993).
#pragma once
#include "crypto/ciphers/SymmetricAlgorithm2.h"

#include <cstdint>

namespace vantrel {

// The P-array and S-boxes of one Blowfish key and the 16-round block function on two 32-bit
// halves. Shared by BlowFish and BlowFish2, which differ only in how a block's bytes become
// the halves. The tables are wiped when the object dies.
class BlowfishSchedule {
public:
    BlowfishSchedule();
    ~BlowfishSchedule();
    BlowfishSchedule(const BlowfishSchedule &) = delete;
    BlowfishSchedule &operator=(const BlowfishSchedule &) = delete;

    // The published key schedule over `count` key bytes (1 to 72; more are ignored, none
    // counts as one zero byte): the initial tables from the digits of pi, the key XORed into
    // the P-array, then 521 block encryptions.
    void expandKey(const unsigned char *key, uint32_t count);
    // Whole 8-byte blocks; each half is read and written most significant byte first when
    // `bigEndian`, else least significant byte first. Input and output may be the same.
    void ecbEncrypt(const unsigned char *in, uint64_t blocks, unsigned char *out,
                    bool bigEndian) const;
    void ecbDecrypt(const unsigned char *in, uint64_t blocks, unsigned char *out,
                    bool bigEndian) const;
    // CBC over whole blocks, halves most significant byte first, chaining from `chain` and
    // leaving the last ciphertext block there.
    void cbcEncrypt(const unsigned char *in, uint64_t blocks, unsigned char *out,
                    unsigned char chain[8]) const;
    void cbcDecrypt(const unsigned char *in, uint64_t blocks, unsigned char *out,
                    unsigned char chain[8]) const;
    void wipe();

private:
    template <bool BigEndian>
    void ecb(const unsigned char *in, uint64_t blocks, unsigned char *out, bool encrypt) const;
    void encrypt(uint32_t &left, uint32_t &right) const;

    uint32_t m_p[18];
    uint32_t m_s[4][256];
};

// Wipes an owner's key schedule and clears its flag when an operation ends; only the chained
// chunks of BlowFish and BlowFish2 keep a schedule from First to Last.
struct BlowfishScheduleWiper {
    BlowfishSchedule &schedule;
    bool &scheduled;
    ~BlowfishScheduleWiper() {
        schedule.wipe();
        scheduled = false;
    }
};

// Blowfish in ECB with each 32-bit half of a block read and written least significant byte
// first; a trailing partial block is completed with zero bytes. Key lengths 40 to 448 bits,
// default 128, taken from the start of the key buffer (zeros where it is shorter).
//
// The mode selectors all answer true and change nothing. The whole-buffer operations, the
// chunk slots and the first chained chunks rebuild the key schedule from the key buffer; it is
// wiped when the operation ends (the chained chunks keep it from First to Last).
class BlowFish : public SymmetricAlgorithm2 {
public:
    static constexpr uint8_t kCheckByte = 0x2f;

    BlowFish();
    ~BlowFish() override;

    bool setEcbMode() override;
    bool setCbcMode() override;
    bool setMode3() override;
    bool setMode4() override;
    // Capped at 448, rounded down to a multiple of 8, at least 40; returns the length.
    int32_t setKeyLength(int32_t bits) override;
    int32_t getKeyLength() const;
    // The schemes of DataBuffer::appendPadding (0..4); encryption with any other fails.
    void setPaddingScheme(int32_t scheme);
    int32_t getPaddingScheme() const;
    // When set, decryption reverses each 4-byte group of its result before unpadding.
    void setByteSwap(bool swap);

    DataBuffer *encryptBuffer(const DataBuffer &in) override;
    // Null for a bad pad.
    DataBuffer *decryptBuffer(const DataBuffer &in) override;

    // Encrypts without padding into `out`, replacing its content; a partial last block is
    // completed with zeros and kept whole, so the output size is the input size rounded up to
    // a multiple of 8. An empty input empties the output.
    bool encryptInto(const DataBuffer &in, DataBuffer &out);
    // Decrypts without byte swap and unpadding into `out`, replacing its content, whose size
    // becomes the input's size. An empty input leaves the output alone.
    bool decryptInto(const DataBuffer &in, DataBuffer &out);

    bool encryptCipherData(const CipherData &in, CipherData &out) override;
    bool decryptCipherData(const CipherData &in, CipherData &out) override;
    bool encryptCipherDataInto(const CipherData &in, CipherData &out) override;
    bool decryptCipherDataInto(const CipherData &in, CipherData &out) override;

    // Algorithm code 2, mode code 0 and the key length.
    CryptHeader &fillHeader(CryptHeader &header) override;
    // The key length only.
    void applyHeader(const CryptHeader &header) override;

    // Chunked ECB: First builds the key schedule, Next and Last reuse it (Last pads, and its
    // decryption swaps and unpads). Encrypted chunks keep partial last blocks whole. An empty
    // Last after data still gives the pad (encryption) or fails for schemes 0 and 1, the pad
    // having gone unchecked (decryption). Each returns a new buffer owned by the caller, empty
    // for an empty input, null on failure.
    DataBuffer *encryptChunkFirst(const DataBuffer &in);
    DataBuffer *encryptChunkNext(const DataBuffer &in);
    DataBuffer *encryptChunkLast(const DataBuffer &in);
    DataBuffer *decryptChunkFirst(const DataBuffer &in);
    DataBuffer *decryptChunkNext(const DataBuffer &in);
    DataBuffer *decryptChunkLast(const DataBuffer &in);

private:
    void check() const;
    void keySchedule();
    // ECB over `count` bytes, the last partial block completed with zeros; `out` holds the
    // rounded count (it may be `in`). Returns the rounded count.
    uint64_t encryptBlocks(const unsigned char *in, uint64_t count, unsigned char *out) const;
    uint64_t decryptBlocks(const unsigned char *in, uint64_t count, unsigned char *out) const;
    DataBuffer *encryptNew(const DataBuffer &in, bool pad);
    DataBuffer *decryptNew(const DataBuffer &in, bool finish);
    bool cipherDataCore(const CipherData &in, CipherData &out, bool encrypt, bool allocate);

    uint8_t m_magic = kCheckByte;
    BlowfishSchedule m_schedule;
    // Whether a key schedule has run; chained Next and Last chunks build one when none has.
    bool m_scheduled = false;
    // Whether the chained chunks since First have carried data.
    bool m_chunkData = false;
    int32_t m_keyLength = 128;
    int32_t m_paddingScheme = 0;
    bool m_byteSwap = false;
};

} // namespace vantrel
