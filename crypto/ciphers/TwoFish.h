#pragma once
#include "crypto/ciphers/SymmetricAlgorithm2.h"

#include <cstdint>

namespace vantrel {

struct TwofishKey;

// Twofish with 128-, 192- and 256-bit keys in ECB or CBC, over the Twofish core
// (TwofishCore.h). Every operation keys the core afresh from the first key-length / 8 bytes
// of the key buffer (zeros where it is shorter), and every CBC chain of the whole-buffer and
// chunk operations starts from the object's IV, which only setIV changes. Padding is always
// scheme 0.
//
// Defaults: key from the default pass phrase, 256-bit key length, CBC, the built-in IV
// (kDefaultIv), no byte swap.
class TwoFish : public SymmetricAlgorithm2 {
public:
    static constexpr uint8_t kCheckByte = 0x3a;
    static constexpr int32_t kModeEcb = 1;
    static constexpr int32_t kModeCbc = 2;
    // The IV of a new object: data encrypted in CBC without an explicit IV decrypts only with
    // these bytes.
    static constexpr unsigned char kDefaultIv[16] = {0x6A, 0x09, 0xE6, 0x67, 0xF3, 0xBC,
                                                     0xC9, 0x08, 0xB2, 0xFB, 0x13, 0x66,
                                                     0xEA, 0x95, 0x7D, 0x3E};

    TwoFish();
    ~TwoFish() override;

    // Copies 16 bytes; null changes nothing.
    void setIV(const unsigned char *iv);
    void getIV(unsigned char out[16]) const;
    // When set, decryptBuffer reverses each 4-byte group of its result before unpadding.
    void setByteSwap(bool swap);

    bool setEcbMode() override;
    bool setCbcMode() override;
    // No meaning for Twofish: false.
    bool setMode3() override;
    bool setMode4() override;
    // 193 bits or more select 256, fewer than 129 select 128, others 192; returns the choice.
    int32_t setKeyLength(int32_t bits) override;
    int32_t getKeyLength() const;
    int32_t getMode() const;

    DataBuffer *encryptBuffer(const DataBuffer &in) override;
    // Null for a ciphertext that is not a whole number of blocks and for a bad pad.
    DataBuffer *decryptBuffer(const DataBuffer &in) override;
    // Decrypts the whole input into `out` (replacing its content, size = the input's size)
    // without byte swap and unpadding. Returns the number of bits processed: 0 for an empty
    // input (the output left alone) or one that is not a whole number of blocks, the core's
    // result code when keying fails.
    int64_t decryptInto(const DataBuffer &in, DataBuffer &out);

    bool encryptCipherData(const CipherData &in, CipherData &out) override;
    bool decryptCipherData(const CipherData &in, CipherData &out) override;
    bool encryptCipherDataInto(const CipherData &in, CipherData &out) override;
    bool decryptCipherDataInto(const CipherData &in, CipherData &out) override;

    // Algorithm code 3, the mode (0 CBC, 1 ECB) and the key length.
    CryptHeader &fillHeader(CryptHeader &header) override;
    // The key length, then ECB for mode code 1, else CBC.
    void applyHeader(const CryptHeader &header) override;

    // One CBC chain over several chunks, called like the AES ones: First keys the core and
    // starts from the IV, Next continues, Last pads (its decryption swaps and unpads). The
    // caller keeps the last 16 bytes of each encrypted output in `iv` for the next call;
    // decryption keeps its chain in `chain` itself (First sets it). First and Next take whole
    // blocks. An empty Last after data still gives the pad block (encryption) or fails, the
    // pad having gone unchecked (decryption). Each returns a new buffer owned by the caller,
    // empty for an empty input, null on failure (decryptChunkLast: a bad pad included).
    DataBuffer *encryptChunkFirst(const DataBuffer &in);
    DataBuffer *encryptChunkNext(const DataBuffer &in, DataBuffer &iv);
    DataBuffer *encryptChunkLast(const DataBuffer &in, DataBuffer &iv);
    DataBuffer *decryptChunkFirst(const DataBuffer &in, unsigned char chain[16]);
    DataBuffer *decryptChunkNext(const DataBuffer &in, unsigned char chain[16]);
    DataBuffer *decryptChunkLast(const DataBuffer &in, unsigned char chain[16]);

private:
    void check() const;
    // Keys `key` for the direction from the key buffer; the core's result (1 on success).
    int setupKey(TwofishKey &key, uint8_t direction) const;
    // Whole blocks through the core in the object's mode, CBC chaining from `chain` and
    // leaving the last ciphertext block there.
    void encryptBlocks(TwofishKey &key, const unsigned char *in, uint64_t count, unsigned char *out,
                       unsigned char chain[16]) const;
    void decryptBlocks(TwofishKey &key, const unsigned char *in, uint64_t count, unsigned char *out,
                       unsigned char chain[16]) const;
    // The input, padded when `pad`, encrypted from `chain` into a new buffer; null on failure.
    DataBuffer *encryptNew(TwofishKey &key, const DataBuffer &in, bool pad,
                           unsigned char chain[16]) const;
    // The input decrypted from `chain`; swapped and unpadded when `finish`.
    DataBuffer *decryptNew(TwofishKey &key, const DataBuffer &in, bool finish,
                           unsigned char chain[16]) const;
    bool cipherDataCore(const CipherData &in, CipherData &out, bool encrypt, bool allocate);
    // The chained chunks' key instance: keyed afresh by First (or when there is none yet),
    // wiped and freed by Last.
    TwofishKey *chunkKey(uint8_t direction, bool first);
    void dropChunkKey();
    // The chain value for the next encrypted chunk: the caller's `iv` (completed with zeros to
    // 16 bytes) once data went out, else the object's IV.
    void nextChain(DataBuffer &iv, unsigned char chain[16]) const;

    uint8_t m_magic = kCheckByte;
    bool m_byteSwap = false;
    int32_t m_mode = kModeCbc;
    unsigned char m_iv[16];
    int32_t m_keyLength = 256;
    // Key instance of the chained chunks, kept between First and Last.
    TwofishKey *m_chunkKey = nullptr;
    // Whether the chained chunks since First have carried data.
    bool m_chunkData = false;
};

} // namespace vantrel
