/*
 * Implements the cryptographic state of one WinZip AES entry. zipAesInit derives the keys and
 * resets the context; the transforms then XOR data with key stream made 2048 bytes ahead, while
 * the HMAC absorbs the encrypted form, and zipAesFinish closes it. Position and counter persist
 * between calls, so the pieces must arrive in stream order but may have any size.
 */
#include "compress/zip/ZipAesContext.h"

#include "crypto/hashes/Pbkdf2.h"
#include "foundation/containers/DataBuffer.h"
#include "platform/crypto/SecureZero.h"

#include <algorithm>
#include <cstring>
#include <endian.h>

namespace vantrel {

namespace {

// The byte-order conversion keeps the counter little-endian on any host, and memcpy allows any
// alignment.
uint64_t load64le(const unsigned char *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return le64toh(v);
}

// Whole words, so that the block loads of the cipher that follow are served from the stores.
void store64le(unsigned char *p, uint64_t v) {
    v = htole64(v);
    std::memcpy(p, &v, 8);
}

// Makes the next kStreamBytes of key stream: the counter blocks that follow the last one,
// encrypted together so that the AES instructions work on several blocks at once.
void refillKeyStream(ZipAesContext &ctx) {
    uint64_t count = load64le(ctx.counter);
    for (uint32_t at = 0; at < ZipAesContext::kStreamBytes; at += 16) {
        // Incrementing first makes the first block use count 1. One refill takes 2048 / 16 = 128
        // counts, so the first covers 1 to 128 and the next starts at 129.
        store64le(ctx.keyStream + at, ++count);
        store64le(ctx.keyStream + at + 8, 0);
    }
    store64le(ctx.counter, count);
    // The cipher takes its length in bits, here 16384, and encrypts the counter blocks in place.
    ctx.schedule.cipher.blockEncrypt(ctx.keyStream, int64_t{ZipAesContext::kStreamBytes} * 8,
                                     ctx.keyStream);
    ctx.position = 0;
}

// out = in XOR stream; `in` may be `out`.
void xorInto(unsigned char *out, const unsigned char *in, const unsigned char *stream, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // Both operands are loaded before the store, which is what lets in and out be the same
        // block.
        uint64_t a[2], b[2];
        std::memcpy(a, in + i, 16);
        std::memcpy(b, stream + i, 16);
        a[0] ^= b[0];
        a[1] ^= b[1];
        std::memcpy(out + i, a, 16);
    }
    for (; i < n; ++i)
        out[i] = static_cast<unsigned char>(in[i] ^ stream[i]);
}

} // namespace

int aesSetEncryptKey(const unsigned char *key, uint32_t keyLength, AesEncryptSchedule &schedule) {
    // Marking the schedule unusable first means every early return leaves it so.
    schedule.valid = false;
    schedule.rounds = 0;
    uint32_t bytes = keyLength;
    // Byte and bit lengths share no value, so 32 can only mean bytes and 256 only bits.
    if (keyLength == 128 || keyLength == 192 || keyLength == 256)
        bytes = keyLength / 8;
    if (!key || (bytes != 16 && bytes != 24 && bytes != 32)) {
        schedule.cipher.clearSecret();
        return 0;
    }
    DataBuffer keyBytes;
    keyBytes.append(key, bytes);
    schedule.cipher.setKeyBytes(keyBytes);
    platform::secureWipe(keyBytes.getData2(), keyBytes.getSize());
    schedule.cipher.setKeyLength(static_cast<int32_t>(bytes * 8));
    // ECB suffices because refillKeyStream builds the counter blocks itself.
    schedule.cipher.setEcbMode();
    if (schedule.cipher.init(Rijndael2::kModeEcb, Rijndael2::kEncrypt) != 0)
        return 0;
    // Gives 10, 12 or 14 rounds for 16, 24 or 32 bytes.
    schedule.rounds = static_cast<int32_t>(bytes / 4 + 6);
    schedule.valid = true;
    return 1;
}

int aesEncryptBlock(const unsigned char in[16], unsigned char out[16],
                    AesEncryptSchedule &schedule) {
    if (!schedule.valid || !in || !out)
        return 0;
    return schedule.cipher.blockEncrypt(in, 128, out) == 128 ? 1 : 0;
}

ZipAesContext::~ZipAesContext() {
    platform::secureWipe(counter, sizeof counter);
    platform::secureWipe(keyStream, sizeof keyStream);
    platform::secureWipe(&authentication, sizeof authentication);
    passwordLength = 0;
}

uint32_t zipAesSaltLength(uint32_t mode) {
    return 4 * mode + 4;
}

int zipAesInit(uint32_t keyLengthOrMode, const unsigned char *password, uint32_t passwordLength,
               const unsigned char *salt, unsigned char verifier[2], ZipAesContext &ctx) {
    uint32_t mode = keyLengthOrMode;
    if (keyLengthOrMode == 128)
        mode = 1;
    else if (keyLengthOrMode == 192)
        mode = 2;
    else if (keyLengthOrMode == 256)
        mode = 3;
    // Both checks come before any write, so a refused call leaves ctx and verifier unchanged.
    if (passwordLength > kZipAesMaxPassword)
        return kZipAesPasswordTooLong;
    if (mode < 1 || mode > 3)
        return kZipAesBadMode;

    const uint32_t keyLength = 8 * mode + 8;
    // Holds the AES key, the HMAC key and the verifier in that order. Mode 3 needs the full 32 +
    // 32 + 2 = 66 bytes, mode 1 only 34.
    unsigned char derived[66];
    pbkdf2HmacSha1(password, password ? passwordLength : 0, salt, zipAesSaltLength(mode),
                   kZipAesIterations, derived, 2 * keyLength + 2);
    std::memset(ctx.counter, 0, sizeof ctx.counter);
    // Marks the key stream as used up, so the first transform makes fresh blocks under the new
    // key.
    ctx.position = ZipAesContext::kStreamBytes;
    aesSetEncryptKey(derived, keyLength, ctx.schedule);
    hmacSha1Begin(ctx.authentication);
    hmacSha1Key(ctx.authentication, derived + keyLength, keyLength);
    verifier[0] = derived[2 * keyLength];
    verifier[1] = derived[2 * keyLength + 1];
    ctx.passwordLength = passwordLength;
    ctx.mode = mode;
    platform::secureWipe(derived, sizeof derived);
    return 0;
}

void zipAesCtrXor(unsigned char *data, size_t length, ZipAesContext &ctx) {
    zipAesCtrXorInto(data, data, length, ctx);
}

void zipAesCtrXorInto(const unsigned char *in, unsigned char *out, size_t length,
                      ZipAesContext &ctx) {
    if (!in || !out)
        return;
    while (length > 0) {
        if (ctx.position >= ZipAesContext::kStreamBytes)
            refillKeyStream(ctx);
        // For 3000 bytes from a fresh context the steps are 2048 and 952, and the next call goes
        // on at position 952.
        const size_t n = std::min<size_t>(length, ZipAesContext::kStreamBytes - ctx.position);
        xorInto(out, in, ctx.keyStream + ctx.position, n);
        ctx.position += static_cast<uint32_t>(n);
        in += n;
        out += n;
        length -= n;
    }
}

void zipAesEncrypt(unsigned char *data, size_t length, ZipAesContext &ctx) {
    // Encryption comes first here and last in zipAesDecrypt, so that both sides authenticate the
    // same encrypted bytes.
    zipAesCtrXor(data, length, ctx);
    hmacSha1Data(ctx.authentication, data, length);
}

void zipAesDecrypt(unsigned char *data, size_t length, ZipAesContext &ctx) {
    hmacSha1Data(ctx.authentication, data, length);
    zipAesCtrXor(data, length, ctx);
}

int zipAesFinish(unsigned char code[10], ZipAesContext &ctx) {
    // Keeps the first 10 of the 20 bytes HMAC-SHA1 yields.
    hmacSha1End(ctx.authentication, code, kZipAesCodeLength);
    return static_cast<int>(kZipAesCodeLength);
}

} // namespace vantrel
