#pragma once
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

// One algorithm a provider offers: its ALG_ID, its key or digest length in bits as the provider
// reports it, and the provider's name for it.
class CryptoAlg : public VantrelObject {
public:
    CryptoAlg(uint32_t algId, int bits, const char *name);
    ~CryptoAlg() override;

    uint32_t getAlgId() const { return m_algId; }
    int getNumBits() const { return m_bits; }
    const char *getName() const { return m_name.getString(); }

    // The class bits of the ALG_ID (mask 0xE000).
    bool isHash() const;
    bool isKeyExchange() const;
    bool isSignature() const;
    // Data or message encryption.
    bool isEncrypt() const;

    // Appends the object identifier of a hash or encryption algorithm and returns whether its
    // name was recognised; an unknown hash gives SHA-1's identifier, an unknown cipher RC2's.
    // AES entries are read by the first word of the name and the bits ("AES 192", 192 bits).
    // Key-exchange and signature algorithms append nothing.
    bool getOid(StringBuffer &out) const;

private:
    uint32_t m_algId;
    int m_bits;
    StringBuffer m_name;
};

} // namespace vantrel
