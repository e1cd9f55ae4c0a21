// The MD2 message digest, RFC 1319.
#include "platform/crypto/Md2.h"

#include "platform/crypto/SecureZero.h"

#include <cstring>

namespace vantrel::platform {

namespace {

// The permutation of 0..255 built from the digits of pi (RFC 1319, section 3.2).
constexpr unsigned char kPiSubst[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,
    243, 192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212,
    224, 22,  103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160,
    251, 245, 142, 187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137,
    11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151,
    3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, 79,  184,
    56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,  100,
    113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246,
    28,  70,  97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249,
    206, 186, 197, 234, 38,  44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129,
    77,  82,  106, 220, 55,  200, 108, 193, 171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120,
    136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254, 59,  0,   29,  57,  242, 239, 183, 14,
    102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,  80,  180, 143, 237, 31,
    26,  219, 153, 141, 51,  159, 17,  131, 20,
};

} // namespace

// The members have no initialisers, so reset supplies the all-zero starting state.
Md2::Md2() {
    reset();
}

Md2::~Md2() {
    secureWipe(m_state, sizeof m_state);
    secureWipe(m_checksum, sizeof m_checksum);
    secureWipe(m_buffer, sizeof m_buffer);
}

void Md2::reset() {
    std::memset(m_state, 0, sizeof m_state);
    std::memset(m_checksum, 0, sizeof m_checksum);
    std::memset(m_buffer, 0, sizeof m_buffer);
    m_buffered = 0;
}

// Mixes one block into the 48-byte state: bytes 0 to 15 carry the running digest, 16 to 31 take
// the block and 32 to 47 the XOR of the two. Only the first 16 matter to the next call, as the
// rest are refilled here.
void Md2::transform(const unsigned char block[16]) {
    for (int i = 0; i < 16; ++i) {
        m_state[16 + i] = block[i];
        m_state[32 + i] = static_cast<unsigned char>(m_state[i] ^ block[i]);
    }
    // t links every step to the one before, across rounds too, so the order of both loops is part
    // of the result. It stays within 0 to 255 and so always indexes the table.
    unsigned t = 0;
    for (int round = 0; round < 18; ++round) {
        for (int k = 0; k < 48; ++k) {
            m_state[k] ^= kPiSubst[t];
            t = m_state[k];
        }
        t = (t + static_cast<unsigned>(round)) & 0xFF;
    }
    // The checksum runs over the message blocks as they come (the errata's corrected step:
    // each byte is XORed into the checksum, not assigned).
    unsigned char last = m_checksum[15];
    for (int i = 0; i < 16; ++i) {
        m_checksum[i] ^= kPiSubst[block[i] ^ last];
        last = m_checksum[i];
    }
}

void Md2::update(const void *data, size_t count) {
    if (!data || count == 0)
        return;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    while (count > 0) {
        // m_buffered is below 16 here, so each pass takes at least one byte. With 10 bytes
        // buffered, 20 new ones split into 6, which complete a block, and 14, which wait.
        size_t take = 16 - m_buffered;
        if (take > count)
            take = count;
        std::memcpy(m_buffer + m_buffered, p, take);
        m_buffered += take;
        p += take;
        count -= take;
        if (m_buffered == 16) {
            transform(m_buffer);
            m_buffered = 0;
        }
    }
}

void Md2::final(unsigned char digest[kDigestSize]) {
    // Padding is always added, 1 to 16 bytes that each hold the pad length: 3 buffered bytes get
    // 13 bytes of value 13, and an empty buffer gets a whole block of 16s.
    const unsigned char pad = static_cast<unsigned char>(16 - m_buffered);
    unsigned char padding[16];
    std::memset(padding, pad, sizeof padding);
    update(padding, pad);
    unsigned char checksum[16];
    // Copied only after the padding went through update, because that block changes the checksum
    // too. A 5-byte message thus takes two transforms, one for the padded block and one for the
    // checksum.
    std::memcpy(checksum, m_checksum, sizeof checksum);
    transform(checksum);
    std::memcpy(digest, m_state, kDigestSize);
    secureWipe(checksum, sizeof checksum);
    reset();
}

void Md2::digest(const void *data, size_t count, unsigned char out[kDigestSize]) {
    Md2 md;
    md.update(data, count);
    md.final(out);
}

} // namespace vantrel::platform
