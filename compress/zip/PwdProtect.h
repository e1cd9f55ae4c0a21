// Traditional PKWARE encryption, PKWARE APPNOTE.TXT section 6.1.
#pragma once
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

// The byte-wise stream cipher of traditional zip encryption: three 32-bit keys derived from
// the password, advanced by every plain byte, and the 12-byte header in front of an entry's
// data. The keys change with each byte, so one object serves one entry in one direction.
//
// Writing: setPassword, makeEncryptionHeader, write the 12 bytes, then encryptBuffer on every
// following byte in stream order. Reading: setPassword, initKeys, checkEncryptionHeader, then
// decryptBuffer on every following byte with the same object.
class PwdProtect {
public:
    static constexpr uint32_t kHeaderSize = 12;

    PwdProtect();
    PwdProtect(const PwdProtect &) = delete;
    PwdProtect &operator=(const PwdProtect &) = delete;
    virtual ~PwdProtect();

    // Replaces the password bytes (every byte before the terminating zero is used).
    void setPassword(const char *text);
    // Starts the keys from their fixed values and feeds them every password byte; returns the
    // password length.
    int initKeys();

    // One CRC-32 register step without inversion: (c >> 8) ^ table[(c ^ b) & 0xFF].
    static uint32_t crc32Byte(uint32_t reg, uint8_t b);
    // The next key-stream byte; the keys do not change.
    uint8_t streamByte() const;
    // XORs the byte with the stream byte and advances the keys with the plain result.
    void decryptByte(uint8_t &b);
    // Advances the keys with the plain byte and XORs it with the stream byte taken before.
    void encryptByte(uint8_t &b);
    void decryptBuffer(unsigned char *p, uint32_t length);
    void encryptBuffer(unsigned char *p, uint32_t length);

    // Runs initKeys and writes the encrypted header: ten random bytes from the kernel's
    // generator, then bits 16-23 and 24-31 of `check`. The keys are left positioned for the
    // entry data. False only when the kernel gives no random bytes.
    bool makeEncryptionHeader(uint32_t check, unsigned char header[kHeaderSize]);
    // Decrypts a copy of the header (the caller's bytes stay as they are) and compares its last
    // byte with the high byte of the DOS time (`useTime`, for entries with a data descriptor) or
    // of the CRC. Only byte 11 is compared. The keys are left positioned for the entry data.
    bool checkEncryptionHeader(const unsigned char header[kHeaderSize], uint32_t dosDateTime,
                               uint32_t crc, bool useTime);

    uint32_t getKey0() const { return m_key0; }
    uint32_t getKey1() const { return m_key1; }
    uint32_t getKey2() const { return m_key2; }

private:
    void updateKeys(uint8_t plain);

    uint32_t m_key0 = 0;
    uint32_t m_key1 = 0;
    uint32_t m_key2 = 0;
    StringBuffer m_password;
};

} // namespace vantrel
