#pragma once
#include <cstdint>

namespace vantrel {

class BlowFish;
class BlowFish2;
class Rijndael2;
class SymmetricAlgorithm2;
class TwoFish;

// Owns the one cipher that a crypt component's algorithm number names, for one chunked
// operation: 2 AES (Rijndael2), 3 BlowFish, 4 TwoFish, 6 BlowFish2. Any other number holds no
// cipher, and every accessor then returns null.
class CryptoPtr {
public:
    static constexpr uint8_t kCheckByte = 0x29;
    static constexpr int32_t kAes = 2;
    static constexpr int32_t kBlowFish = 3;
    static constexpr int32_t kTwoFish = 4;
    static constexpr int32_t kBlowFish2 = 6;

    // Creates the cipher of the number with its default settings.
    explicit CryptoPtr(int32_t algorithm);
    virtual ~CryptoPtr();
    CryptoPtr(const CryptoPtr &) = delete;
    CryptoPtr &operator=(const CryptoPtr &) = delete;

    int32_t getAlgorithm() const;
    // The owned cipher of that class, null when built for another number.
    Rijndael2 *getRijndael();
    BlowFish *getBlowFish();
    BlowFish2 *getBlowFish2();
    TwoFish *getTwoFish();
    // The one cipher held, through its base; null when there is none.
    SymmetricAlgorithm2 *getCipher();

private:
    void check() const;

    uint8_t m_magic = kCheckByte;
    int32_t m_algorithm;
    Rijndael2 *m_rijndael = nullptr;
    BlowFish *m_blowFish = nullptr;
    BlowFish2 *m_blowFish2 = nullptr;
    TwoFish *m_twoFish = nullptr;
};

} // namespace vantrel
