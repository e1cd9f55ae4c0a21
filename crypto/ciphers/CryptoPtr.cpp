/*
 * Creates the one cipher object an algorithm number selects, owns it, and gives access to it by
 * concrete type or through the common base.
 */
#include "crypto/ciphers/CryptoPtr.h"
#include "crypto/ciphers/BlowFish.h"
#include "crypto/ciphers/BlowFish2.h"
#include "crypto/ciphers/Rijndael2.h"
#include "crypto/ciphers/TwoFish.h"
#include "platform/system/Fatal.h"

namespace vantrel {

CryptoPtr::CryptoPtr(int32_t algorithm) : m_algorithm(algorithm) {
    switch (algorithm) {
    case kAes:
        m_rijndael = new Rijndael2();
        break;
    case kBlowFish:
        m_blowFish = new BlowFish();
        break;
    case kTwoFish:
        m_twoFish = new TwoFish();
        break;
    case kBlowFish2:
        m_blowFish2 = new BlowFish2();
        break;
    // An unknown number creates no cipher and reports nothing, so callers have to test the pointer
    // they get.
    default:
        break;
    }
}

CryptoPtr::~CryptoPtr() {
    check();
    // All four are deleted whichever was created, which relies on the unused pointers being null.
    delete m_rijndael;
    delete m_blowFish;
    delete m_blowFish2;
    delete m_twoFish;
    m_magic = 0;
}

void CryptoPtr::check() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "CryptoPtr");
}

int32_t CryptoPtr::getAlgorithm() const {
    check();
    return m_algorithm;
}

Rijndael2 *CryptoPtr::getRijndael() {
    check();
    return m_rijndael;
}

BlowFish *CryptoPtr::getBlowFish() {
    check();
    return m_blowFish;
}

BlowFish2 *CryptoPtr::getBlowFish2() {
    check();
    return m_blowFish2;
}

TwoFish *CryptoPtr::getTwoFish() {
    check();
    return m_twoFish;
}

// Returns the cipher that was created, still owned by this object: callers must not delete it or
// use it after this object is gone.
SymmetricAlgorithm2 *CryptoPtr::getCipher() {
    check();
    if (m_blowFish)
        return m_blowFish;
    if (m_blowFish2)
        return m_blowFish2;
    if (m_rijndael)
        return m_rijndael;
    return m_twoFish;
}

} // namespace vantrel
