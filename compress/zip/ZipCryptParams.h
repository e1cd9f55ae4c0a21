#pragma once
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

// The encryption to apply to written entry data. The archive object holds one, the entry
// pipeline derives from it, and the pipeline builders and data processors carry copies of it.
class ZipCryptParams {
public:
    // The `encryption` value of no encryption but, perhaps, the traditional one.
    static constexpr int32_t kNone = 0;

    ZipCryptParams();
    ZipCryptParams(const ZipCryptParams &) = delete;
    ZipCryptParams &operator=(const ZipCryptParams &) = delete;
    virtual ~ZipCryptParams();

    // Copies all five settings and trims the password copy's spare allocation.
    void assign(const ZipCryptParams &other);

    // Traditional PKZIP encryption applies only while no other encryption is chosen.
    bool traditionalEncryption() const { return passwordProtect != 0 && encryption == kNone; }

    // 0 none (traditional encryption may still apply); 1, 2, 3 the library's own cipher
    // (AES, Twofish, Blowfish); 4 WinZip AES.
    int32_t encryption = kNone;
    // Key length in bits; 192 and 256 select those strengths, anything else 128.
    int32_t keyLength = 0;
    StringBuffer password;
    // Traditional PKZIP encryption on (non-zero) or off.
    int32_t passwordProtect = 0;
    // The CRC-32 of the uncompressed data that a traditional encryption header is made from.
    uint32_t crc = 0;
};

} // namespace vantrel
