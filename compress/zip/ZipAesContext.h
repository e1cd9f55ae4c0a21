// WinZip AES (AE-1/AE-2) entry encryption: key derivation, counter mode and authentication.
#pragma once
#include "crypto/ciphers/Rijndael2.h"
#include "crypto/hashes/HmacSha1.h"

#include <cstddef>
#include <cstdint>

namespace vantrel {

// An AES encryption key schedule for counter mode. The round keys live in the library's AES
// (with its processor-instruction path); only the encryption direction is ever set up.
struct AesEncryptSchedule {
    Rijndael2 cipher;
    // 10, 12 or 14; 0 while no valid key is set.
    int32_t rounds = 0;
    bool valid = false;
};

// Sets the schedule from 16, 24 or 32 key bytes (the length may also be given in bits: 128,
// 192, 256). 1, or 0 with the schedule marked unusable for any other length.
int aesSetEncryptKey(const unsigned char *key, uint32_t keyLength, AesEncryptSchedule &schedule);
// One block encryption; 0 without output when the schedule is unusable, else 1.
int aesEncryptBlock(const unsigned char in[16], unsigned char out[16],
                    AesEncryptSchedule &schedule);

// The state of one entry in one direction. Keys are wiped when it goes.
struct ZipAesContext {
    // Key-stream bytes made ahead, a whole number of blocks.
    static constexpr uint32_t kStreamBytes = 2048;

    ZipAesContext() = default;
    ZipAesContext(const ZipAesContext &) = delete;
    ZipAesContext &operator=(const ZipAesContext &) = delete;
    ~ZipAesContext();

    // The counter block of the last key-stream block made: a little-endian count in its first
    // 8 bytes, the rest zero. The first block of an entry uses count 1.
    unsigned char counter[16] = {};
    // The encrypted counter blocks not yet used up.
    alignas(16) unsigned char keyStream[kStreamBytes] = {};
    AesEncryptSchedule schedule;
    HmacSha1Context authentication = {};
    // Next key-stream byte to use; kStreamBytes when none is left.
    uint32_t position = kStreamBytes;
    uint32_t passwordLength = 0;
    // 1, 2 or 3 for 128-, 192- and 256-bit keys.
    uint32_t mode = 0;
};

// Results of zipAesInit.
constexpr int kZipAesPasswordTooLong = -100;
constexpr int kZipAesBadMode = -101;
constexpr uint32_t kZipAesMaxPassword = 128;
constexpr uint32_t kZipAesIterations = 1000;
constexpr uint32_t kZipAesCodeLength = 10;

// Salt bytes of a mode: 8, 12 or 16.
uint32_t zipAesSaltLength(uint32_t mode);
// Derives the keys from the password and the salt (zipAesSaltLength bytes) and writes the
// 2-byte password verifier. `keyLengthOrMode` is 128, 192 or 256, or the mode itself. 0, or
// kZipAesPasswordTooLong (checked first) or kZipAesBadMode.
int zipAesInit(uint32_t keyLengthOrMode, const unsigned char *password, uint32_t passwordLength,
               const unsigned char *salt, unsigned char verifier[2], ZipAesContext &ctx);
// Counter-mode transform in place; data may come in pieces of any length.
void zipAesCtrXor(unsigned char *data, size_t length, ZipAesContext &ctx);
// The same from `in` to `out`, which may be the same block.
void zipAesCtrXorInto(const unsigned char *in, unsigned char *out, size_t length,
                      ZipAesContext &ctx);
// Encrypts in place, then authenticates the result.
void zipAesEncrypt(unsigned char *data, size_t length, ZipAesContext &ctx);
// Authenticates the data, then decrypts it in place.
void zipAesDecrypt(unsigned char *data, size_t length, ZipAesContext &ctx);
// Writes the 10-byte authentication code; returns 10.
int zipAesFinish(unsigned char code[10], ZipAesContext &ctx);

} // namespace vantrel
