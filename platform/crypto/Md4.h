// The MD4 message digest, RFC 1320.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vantrel::platform {

// An MD4 digest computed in pieces. MD4 is broken as a general-purpose hash; the library keeps
// it for the NTLM password hash, which is defined over it.
class Md4 {
public:
    static constexpr size_t kDigestSize = 16;

    Md4();
    ~Md4();
    Md4(const Md4 &) = delete;
    Md4 &operator=(const Md4 &) = delete;

    // Starts over with the initial chaining values.
    void reset();
    // Appends the bytes; a null pointer or a count of 0 changes nothing.
    void update(const void *data, size_t count);
    // Pads, writes the 16 digest bytes, then wipes the state and starts over.
    void final(unsigned char digest[kDigestSize]);

    // The digest of one block of bytes.
    static void digest(const void *data, size_t count, unsigned char out[kDigestSize]);

private:
    void transform(const unsigned char block[64]);
    void wipe();

    uint32_t m_state[4];
    uint64_t m_bitCount;
    unsigned char m_buffer[64];
    size_t m_buffered;
};

} // namespace vantrel::platform
