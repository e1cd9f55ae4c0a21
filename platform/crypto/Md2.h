// The MD2 message digest, RFC 1319.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vantrel::platform {

// An MD2 digest computed in pieces. MD2 is long broken; the provider stand-in offers it because
// the providers it stands in for list it, and OpenSSL no longer does.
class Md2 {
public:
    static constexpr size_t kDigestSize = 16;

    Md2();
    ~Md2();
    Md2(const Md2 &) = delete;
    Md2 &operator=(const Md2 &) = delete;

    void reset();
    // Appends the bytes; a null pointer or a count of 0 changes nothing.
    void update(const void *data, size_t count);
    // Pads, appends the checksum, writes the 16 digest bytes, then starts over.
    void final(unsigned char digest[kDigestSize]);

    static void digest(const void *data, size_t count, unsigned char out[kDigestSize]);

private:
    void transform(const unsigned char block[16]);

    unsigned char m_state[48];
    unsigned char m_checksum[16];
    unsigned char m_buffer[16];
    size_t m_buffered;
};

} // namespace vantrel::platform
