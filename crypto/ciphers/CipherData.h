#pragma once
#include <cstdint>

namespace vantrel {

class CryptHeader;
class DataBuffer;
class LogBase;
class StringBuffer;

// The buffer that the ciphers' chunk operations read and write: one owned block (from
// vtAlloc) whose size, the padded length, is normally the meaningful length rounded up to a
// whole number of 16-byte blocks. The chunk operations process the whole padded length, so
// whoever fills one zeroes the bytes after the meaningful length.
class CipherData {
public:
    static constexpr uint8_t kCheckByte = 0x6b;

    CipherData();
    virtual ~CipherData();
    CipherData(const CipherData &) = delete;
    CipherData &operator=(const CipherData &) = delete;

    unsigned char *getData();
    const unsigned char *getData() const;
    int32_t getLength() const;
    int32_t getPaddedLength() const;
    // Set one field only; nothing is allocated or checked.
    void setLength(int32_t n);
    void setPaddedLength(int32_t n);

    // Frees the block; both lengths 0.
    void clear();
    // Forgets the block without freeing it (it belongs elsewhere).
    void forget();
    // Hands the block (vtFree releases it) and its length to the caller; empties this buffer.
    unsigned char *release(int32_t *length);
    // A new block of n rounded up to 16 bytes, not cleared; length 0. Null (and an empty
    // buffer) for n of 0 or less.
    unsigned char *allocate(int32_t n);
    // A copy of n bytes in a new zero-filled block of n rounded up to 16; stays empty when
    // either argument is missing.
    void setData(const unsigned char *p, int32_t n);
    // Takes a vtAlloc block of n bytes as its own; both lengths n.
    void adopt(unsigned char *block, uint32_t n);
    // The text's bytes (no terminator) in a zero-filled padded block.
    void setText(const StringBuffer &text);

    // The whole file in a padded block (zeroed after its bytes); an empty file gives true and
    // an empty buffer.
    bool loadFile(const char *pathUtf8, LogBase *log);
    // A header-prefixed file: the header into `header`, the rest into a zero-filled block of
    // exactly file size - 24 bytes, the length taken from the header. Refuses a missing or
    // unrecognised header and a plain length beyond the ciphertext.
    bool loadFileWithHeader(const char *pathUtf8, CryptHeader &header, LogBase *log);
    // The same from a buffer.
    bool loadWithHeader(const DataBuffer &in, CryptHeader &header, LogBase *log);

    // n rounded up to the next multiple of 16; 0 for n of 0 or less, -1 beyond 2^31 - 16.
    static int32_t roundUp16(int32_t n);

private:
    void check() const;
    // Checks a parsed header against the ciphertext that follows it; logs the refusal.
    static bool acceptHeader(const CryptHeader &header, uint64_t cipherBytes, LogBase *log);

    uint8_t m_magic = kCheckByte;
    unsigned char *m_data = nullptr;
    int32_t m_length = 0;
    int32_t m_paddedLength = 0;
};

} // namespace vantrel
