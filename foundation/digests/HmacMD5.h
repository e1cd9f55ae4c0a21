#pragma once
#include <cstdint>

namespace vantrel {

// The library's MD5 (RFC 1321) primitives and HMAC-MD5 (RFC 2104). No state of its own:
// callers create one on the stack for the duration of a call; any number of threads may
// digest at once.
class HmacMD5 {
public:
    // The RFC 1321 context: chaining variables A..D, the 64-bit bit count (low word first)
    // and the partial block not yet transformed.
    struct Md5Context {
        uint32_t state[4];
        uint32_t count[2];
        unsigned char buffer[64];
    };

    HmacMD5() = default;
    virtual ~HmacMD5();

    // Starts a digest; a null context is ignored.
    void md5Init(Md5Context *ctx) const;
    // Appends the bytes; a null context or pointer, or a count of 0, changes nothing.
    void md5Update(Md5Context *ctx, const unsigned char *data, uint32_t count) const;
    // Pads, writes the 16 digest bytes and zeroes the whole context; a null context does
    // nothing.
    void md5Final(unsigned char digest[16], Md5Context *ctx) const;
    // The digest of the bytes in one call: init, update and final.
    void md5(const unsigned char *data, uint32_t count, unsigned char digest[16]) const;

    // HMAC-MD5 with block size 64: a key longer than 64 bytes is replaced by its digest.
    // A null key or a key length below 1 is the empty key.
    void hmacMd5(const unsigned char *data, uint32_t dataLength, const unsigned char *key,
                 int32_t keyLength, unsigned char digest[16]) const;
};

} // namespace vantrel
