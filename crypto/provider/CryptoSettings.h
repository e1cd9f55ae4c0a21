#pragma once
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

// The provider preferences that a crypt, e-mail or MIME object keeps once its SetCSP was
// called: which provider and key container to use and the chosen hash and encryption
// algorithms (ALG_ID, bits, name).
class CryptoSettings {
public:
    CryptoSettings();
    virtual ~CryptoSettings();
    CryptoSettings(const CryptoSettings &) = delete;
    CryptoSettings &operator=(const CryptoSettings &) = delete;

    // Every field from another record.
    void copy(const CryptoSettings &other);

    StringBuffer m_providerName;
    StringBuffer m_keyContainerName;
    int32_t m_useProvider = 0;
    int32_t m_hashAlgId = 0;
    int32_t m_hashBits = 0;
    StringBuffer m_hashAlgName;
    int32_t m_encryptAlgId = 0;
    int32_t m_encryptBits = 0;
    StringBuffer m_encryptAlgName;
};

} // namespace vantrel
