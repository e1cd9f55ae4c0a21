/*
 * Holds provider, container and algorithm choices and copies them between records.
 */
#include "crypto/provider/CryptoSettings.h"

namespace vantrel {

CryptoSettings::CryptoSettings() = default;

CryptoSettings::~CryptoSettings() = default;

// Copying is written out by field, so a field added to the class must be added here, or the target
// keeps its old value.
void CryptoSettings::copy(const CryptoSettings &other) {
    if (&other == this)
        return;
    m_providerName.setSb(other.m_providerName);
    m_keyContainerName.setSb(other.m_keyContainerName);
    m_useProvider = other.m_useProvider;
    m_hashAlgId = other.m_hashAlgId;
    m_hashBits = other.m_hashBits;
    m_hashAlgName.setSb(other.m_hashAlgName);
    m_encryptAlgId = other.m_encryptAlgId;
    m_encryptBits = other.m_encryptBits;
    m_encryptAlgName.setSb(other.m_encryptAlgName);
}

} // namespace vantrel
