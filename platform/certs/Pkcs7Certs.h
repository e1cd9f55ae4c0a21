#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vantrel::platform {

// A decoded PKCS#7 message (RFC 2315; BER with indefinite lengths is accepted), the stand-in
// for a message opened for decoding: the certificates it carries, in their encoded order.
class Pkcs7Certs {
public:
    // Null, with the last error set (kCryptEAsn1BadTag), when the bytes are no PKCS#7
    // ContentInfo.
    static std::unique_ptr<Pkcs7Certs> decode(const uint8_t *data, size_t count);

    size_t count() const { return m_certs.size(); }
    // The encoding of certificate `index`; null past the end.
    const std::vector<uint8_t> *certificate(size_t index) const;

private:
    std::vector<std::vector<uint8_t>> m_certs;
};

} // namespace vantrel::platform
