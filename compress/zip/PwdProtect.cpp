// Traditional PKWARE encryption, PKWARE APPNOTE.TXT section 6.1.
#include "compress/zip/PwdProtect.h"

#include "foundation/digests/ZipCRC.h"
#include "platform/crypto/SecureRandom.h"

#include <cstring>

namespace vantrel {

namespace {

// The format fixes these starting values and the multiplier, so changing one makes archives
// unreadable to other zip tools.
constexpr uint32_t kInitKey0 = 0x12345678;
constexpr uint32_t kInitKey1 = 0x23456789;
constexpr uint32_t kInitKey2 = 0x34567890;
constexpr uint32_t kKey1Multiplier = 134775813;

inline uint32_t crcStep(uint32_t c, uint8_t b) {
    return (c >> 8) ^ kCrc32Table[(c ^ b) & 0xFF];
}

// Bit 1 is forced to one, so t * (t ^ 1) never needs more than 32 bits.
inline uint8_t streamFrom(uint32_t key2) {
    // Only bits 8-15 of the product are used, and they depend on the low 16 bits of the key alone.
    // For 0x34567890, t is 0x7892, t * (t ^ 1) is 0x38C9ABD6 and the stream byte is 0xAB.
    const uint32_t t = (key2 & 0xFFFD) | 2;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

inline void advance(uint32_t &k0, uint32_t &k1, uint32_t &k2, uint8_t plain) {
    // The order is part of the cipher: k1 takes the low byte of the new k0, and k2 takes the top
    // byte of the new k1.
    k0 = crcStep(k0, plain);
    k1 = (k1 + (k0 & 0xFF)) * kKey1Multiplier + 1;
    k2 = crcStep(k2, static_cast<uint8_t>(k1 >> 24));
}

} // namespace

PwdProtect::PwdProtect() = default;

PwdProtect::~PwdProtect() = default;

void PwdProtect::setPassword(const char *text) {
    m_password.setString(text ? text : "");
}

int PwdProtect::initKeys() {
    m_key0 = kInitKey0;
    m_key1 = kInitKey1;
    m_key2 = kInitKey2;
    // An empty password leaves the keys at their fixed starting values.
    const int n = m_password.getSize();
    const char *p = m_password.getString();
    for (int i = 0; i < n; ++i)
        updateKeys(static_cast<uint8_t>(p[i]));
    return n;
}

uint32_t PwdProtect::crc32Byte(uint32_t reg, uint8_t b) {
    return crcStep(reg, b);
}

uint8_t PwdProtect::streamByte() const {
    return streamFrom(m_key2);
}

void PwdProtect::updateKeys(uint8_t plain) {
    advance(m_key0, m_key1, m_key2, plain);
}

void PwdProtect::decryptByte(uint8_t &b) {
    b ^= streamFrom(m_key2);
    updateKeys(b);
}

void PwdProtect::encryptByte(uint8_t &b) {
    // The stream byte must be taken before updateKeys changes key 2, and b must stay plain until
    // the keys have absorbed it.
    const uint8_t k = streamFrom(m_key2);
    updateKeys(b);
    b ^= k;
}

// The buffer loops keep the keys in locals so that the compiler holds them in registers.
void PwdProtect::decryptBuffer(unsigned char *p, uint32_t length) {
    if (p == nullptr)
        return;
    uint32_t k0 = m_key0, k1 = m_key1, k2 = m_key2;
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t plain = p[i] ^ streamFrom(k2);
        p[i] = plain;
        advance(k0, k1, k2, plain);
    }
    // Storing the keys back lets the next call continue the stream, so data may be split into
    // pieces at any point.
    m_key0 = k0;
    m_key1 = k1;
    m_key2 = k2;
}

void PwdProtect::encryptBuffer(unsigned char *p, uint32_t length) {
    if (p == nullptr)
        return;
    uint32_t k0 = m_key0, k1 = m_key1, k2 = m_key2;
    for (uint32_t i = 0; i < length; ++i) {
        // The plain byte is saved because p[i] is overwritten before the keys advance with it.
        const uint8_t plain = p[i];
        p[i] = plain ^ streamFrom(k2);
        advance(k0, k1, k2, plain);
    }
    m_key0 = k0;
    m_key1 = k1;
    m_key2 = k2;
}

bool PwdProtect::makeEncryptionHeader(uint32_t check, unsigned char header[kHeaderSize]) {
    initKeys();
    uint32_t random[kHeaderSize - 2];
    if (!platform::secureRandomBytes(random, sizeof random))
        return false;
    for (uint32_t i = 0; i < kHeaderSize - 2; ++i) {
        // Bits 6-13 of the draw, or its low byte when those are all zero.
        uint8_t b = static_cast<uint8_t>(random[i] >> 6);
        if (b == 0)
            b = static_cast<uint8_t>(random[i]);
        encryptByte(b);
        header[i] = b;
    }
    // For a check of 0xAABBCCDD, byte 10 is 0xBB and byte 11 is 0xAA. A reader that tests the time
    // needs the DOS time in the upper 16 bits of check.
    uint8_t b10 = static_cast<uint8_t>(check >> 16);
    uint8_t b11 = static_cast<uint8_t>(check >> 24);
    encryptByte(b10);
    encryptByte(b11);
    header[10] = b10;
    header[11] = b11;
    return true;
}

bool PwdProtect::checkEncryptionHeader(const unsigned char header[kHeaderSize],
                                       uint32_t dosDateTime, uint32_t crc, bool useTime) {
    unsigned char copy[kHeaderSize];
    std::memcpy(copy, header, kHeaderSize);
    // This continues from the current keys, so initKeys must have run just before.
    decryptBuffer(copy, kHeaderSize);
    const auto expected = static_cast<uint8_t>(useTime ? (dosDateTime >> 8) & 0xFF : crc >> 24);
    // A wrong password still matches in about one case of 256, so true does not prove the password
    // right.
    return copy[kHeaderSize - 1] == expected;
}

} // namespace vantrel
