#pragma once
#include "foundation/containers/DataBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel {

class CipherData;
class CryptHeader;
class XString;

// Base of the library's block ciphers (Rijndael2, TwoFish, BlowFish, BlowFish2). It owns the
// secret: the pass phrase as last given and the key bytes the ciphers read. A phrase becomes
// 32 key bytes, MD5(phrase) followed by MD5(base64(phrase)); raw key bytes are kept as given.
// Each cipher takes the bytes its key length needs from the start of the key buffer and fills
// missing bytes with zeros. Both buffers are wiped whenever they are replaced or cleared and
// when the object dies.
//
// The virtual members form one calling contract for all ciphers; a cipher that does not
// implement one inherits the default below (false, null, nothing set). No member logs.
// One object is used by one thread at a time.
class SymmetricAlgorithm2 {
public:
    static constexpr uint8_t kCheckByte = 0x5d;
    // The shipped value of the default pass phrase.
    static constexpr const char *kBuiltInPassPhrase = "pombrix";

    // Both buffers empty, then the current default pass phrase is set.
    SymmetricAlgorithm2();
    // Wipes the pass phrase and the key.
    virtual ~SymmetricAlgorithm2();
    SymmetricAlgorithm2(const SymmetricAlgorithm2 &) = delete;
    SymmetricAlgorithm2 &operator=(const SymmetricAlgorithm2 &) = delete;

    // Mode selectors; true when the cipher accepted the mode.
    virtual bool setEcbMode();
    virtual bool setCbcMode();
    // Mode selectors without meaning: AES and Twofish answer false, the Blowfish classes true.
    virtual bool setMode3();
    virtual bool setMode4();
    // Normalises the bits to a length the cipher supports and returns that length (0 from
    // the base: nothing set).
    virtual int32_t setKeyLength(int32_t bits);

    // Whole-buffer operations with the cipher's padding: a new buffer owned by the caller,
    // empty for an empty input, null on failure (decryption of a bad pad included). The input
    // is left unchanged.
    virtual DataBuffer *encryptBuffer(const DataBuffer &in);
    virtual DataBuffer *decryptBuffer(const DataBuffer &in);
    // The same with the result replacing the output's content; false (output empty) on
    // failure. A cipher that can writes straight into the output's block when the block has
    // room for the input's size + 32 bytes; the others hand over their result buffer, or copy
    // it into a block with room.
    virtual bool encryptBufferInto(const DataBuffer &in, DataBuffer &out);
    virtual bool decryptBufferInto(const DataBuffer &in, DataBuffer &out);

    // Chunk operations over the input's whole padded length (a multiple of 16), no padding,
    // key schedule and chain restarted on every call. The first-chunk forms allocate the
    // output with the input's padded length (and free it for an empty input); the Into forms
    // write into the output's block, which the caller made at least that large. The output's
    // length becomes the input's length.
    virtual bool encryptCipherData(const CipherData &in, CipherData &out);
    virtual bool decryptCipherData(const CipherData &in, CipherData &out);
    virtual bool encryptCipherDataInto(const CipherData &in, CipherData &out);
    virtual bool decryptCipherDataInto(const CipherData &in, CipherData &out);

    // Writes the cipher's algorithm code and key length into the header and returns it.
    virtual CryptHeader &fillHeader(CryptHeader &header);
    // Takes the key length and (for ciphers with modes) the mode from the header.
    virtual void applyHeader(const CryptHeader &header);

    // Replaces the secret by the phrase and the 32 key bytes derived from it.
    void setPassPhraseData(const DataBuffer &phrase);
    // The same for the bytes of a zero-terminated text; null changes nothing.
    void setPassPhraseCString(const char *phrase);
    // The same for the text converted into the code page; an unconvertible text changes
    // nothing and returns false.
    bool setPassPhraseText(XString &text, int32_t codePage);
    // Replaces the secret by raw key bytes, kept unchanged; the pass phrase becomes empty.
    void setKeyBytes(const DataBuffer &key);
    // Replaces the output's content by the key bytes.
    void getKeyBytes(DataBuffer &out) const;
    // Replaces the output's content by the pass-phrase bytes (empty after setKeyBytes).
    void getPassPhraseBytes(DataBuffer &out) const;
    // Wipes and empties both buffers; the cipher then works with an all-zero key.
    void clearSecret();

    // The pass phrase that new ciphers start with, process-wide; kBuiltInPassPhrase unless
    // changed. A null phrase restores the built-in value.
    static void setDefaultPassPhrase(const char *phrase);
    static std::string getDefaultPassPhrase();

    // Fills an IV with bytes from the kernel's cryptographic generator; false when it refuses.
    static bool generateIv(unsigned char *iv, size_t count);

protected:
    // Zeroes `area` and copies up to `areaSize` leading key bytes into it.
    void copyKeyInto(unsigned char *area, size_t areaSize) const;
    uint32_t keySize() const;

    // Zeroing that the compiler keeps, for key schedules and key areas.
    static void wipe(void *block, size_t count);
    // Zeroes the whole block of the buffer and empties it; never for a borrowing buffer.
    static void wipeBuffer(DataBuffer &buffer);
    // A new empty buffer with `size` + 32 bytes of capacity (the ciphers' result buffers);
    // null when that passes the 32-bit sizes.
    static DataBuffer *newResult(uint32_t size);
    // Removes the pad of `scheme` from decrypted data. Scheme 0 checks every pad byte and
    // scheme 1 its count byte; false (content unchanged) for a bad pad.
    static bool removePad(DataBuffer &data, int scheme);

private:
    void check() const;
    void deriveKey();

    uint8_t m_magic = kCheckByte;
    DataBuffer m_passPhrase;
    DataBuffer m_key;
};

} // namespace vantrel
