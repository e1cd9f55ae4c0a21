#pragma once
#include <cstdint>

namespace vantrel {

// The 24-byte header that can stand in front of the library's encrypted data. Stored layout:
// 8-byte magic "vantrel" and a zero byte, algorithm (1 AES, 2 BlowFish, 3 Twofish), chaining
// mode (0 CBC, 1 ECB), format byte (1), a reserved byte, then three little-endian u32: plain
// length before padding, key length in bits, reserved. The ciphertext follows the header.
class CryptHeader {
public:
    static constexpr uint8_t kCheckByte = 0x3c;
    static constexpr uint32_t kSize = 24;
    static constexpr uint8_t kAlgorithmAes = 1;
    static constexpr uint8_t kAlgorithmBlowFish = 2;
    static constexpr uint8_t kAlgorithmTwoFish = 3;

    // The magic, algorithm 0, mode 0, format byte 1 and zeros elsewhere.
    CryptHeader();
    virtual ~CryptHeader();
    CryptHeader(const CryptHeader &) = default;
    CryptHeader &operator=(const CryptHeader &) = default;

    static uint32_t headerSize() { return kSize; }
    // Writes the 24 stored bytes; null writes nothing.
    void serialize(unsigned char *out) const;
    // Reads the 24 stored bytes into the fields; null reads nothing.
    void parse(const unsigned char *in);
    // The whole magic matches and each setting byte, read as a signed byte, is at most 10.
    bool isValid() const;
    // The first seven magic bytes are "vantrel" (all the data readers compare).
    bool hasMagic() const;

    unsigned char magic[8];
    uint8_t algorithm = 0;
    uint8_t mode = 0;
    uint8_t format = 1;
    uint8_t reserved = 0;
    uint32_t plainLength = 0;
    uint32_t keyBits = 0;
    uint32_t reserved2 = 0;

private:
    void check() const;

    uint8_t m_checkByte = kCheckByte;
};

} // namespace vantrel
