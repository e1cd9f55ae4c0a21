#pragma once
#include "foundation/core/ClsBase.h"
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

class ClsStringArray;
class CryptoAlg;
class CryptoSP;
class ExtPtrArray;
class XString;

// The facade of the public Csp: a provider and key-container name, the provider context
// (acquired in a verify context when first needed), the counts and lists of the provider's
// algorithms, and the selected hash and encryption algorithms that SetCSP of the crypt, e-mail
// and MIME objects copies. Changing a name releases the context, so the next call describes
// the newly named provider.
class ClsCSP : public ClsBase {
public:
    // The default provider (the Enhanced provider) and key container (the user's name); the
    // context is acquired and the algorithms are counted, nothing is selected.
    ClsCSP();
    ~ClsCSP() override;

    // Acquires the context when needed, recounts and selects: the previous selections by
    // name (and bits), else SHA-1, MD2, MD5, MD4 and RC2 of 40 bits, RC2, RC4, DES, 3DES.
    bool Initialize();

    int get_ProviderType();
    int get_HashAlgorithmID();
    int get_EncryptAlgorithmID();
    int get_HashNumBits();
    int get_EncryptNumBits();
    void get_HashAlgorithmX(XString &out);
    void get_EncryptAlgorithmX(XString &out);
    int get_NumHashAlgorithms() const { return m_numHash; }
    int get_NumEncryptAlgorithms() const { return m_numEncrypt; }
    int get_NumKeyExchangeAlgorithms() const { return m_numKeyExchange; }
    int get_NumSignatureAlgorithms() const { return m_numSignature; }
    int get_NumKeyContainers();
    bool GetKeyContainerNameX(int index, XString &out);
    // A new list (owned by the caller) of every key container's name.
    ClsStringArray *GetKeyContainerNames2();

    void get_ProviderNameX(XString &out);
    // An empty text is ignored.
    void put_ProviderNameX(XString &name);
    void get_KeyContainerNameX(XString &out);
    void put_KeyContainerNameX(XString &name);
    bool SetProviderMicrosoftBase();
    bool SetProviderMicrosoftStrong();
    bool SetProviderMicrosoftEnhanced();
    bool SetProviderMicrosoftRsaAes();

    // The index-th algorithm of a class in the provider's order; empty or 0 out of range.
    bool GetEncryptionAlgorithmX(int index, XString &out);
    int GetEncryptionNumBits(int index);
    bool GetHashAlgorithmX(int index, XString &out);
    int GetHashNumBits(int index);
    bool GetKeyExchangeAlgorithmX(int index, XString &out);
    int GetKeyExchangeNumBits(int index);
    bool GetSignatureAlgorithmX(int index, XString &out);
    int GetSignatureNumBits(int index);

    // Select by name (trimmed, ignoring case); the bits of the selection, 0 when not found
    // (the selection then stays).
    int SetEncryptAlgorithmX(XString &name);
    int SetHashAlgorithmX(XString &name);
    bool HasEncryptAlgorithmX(XString &name, int bits);
    bool HasHashAlgorithmX(XString &name, int bits);

    // For the components that copy the settings.
    void getProviderNameSb(StringBuffer &out) const;
    void getKeyContainerNameSb(StringBuffer &out) const;
    void getEncryptAlgorithmSb(StringBuffer &out) const;
    void getHashAlgorithmSb(StringBuffer &out) const;

private:
    enum class AlgClass { Encrypt, Hash, KeyExchange, Signature };

    bool haveContext();
    void releaseContext();
    void setProviderName(const char *name);
    void count(ExtPtrArray &algorithms);
    // The index-th algorithm of the class, freshly enumerated (owned by the caller), or null.
    CryptoAlg *algorithmAt(AlgClass cls, int index);
    // The name or bits of that algorithm, under a log context named after the public method.
    bool nameAt(const char *method, AlgClass cls, int index, XString &out);
    int bitsAt(const char *method, AlgClass cls, int index);
    int selectByName(XString &name, bool hash);

    int m_numEncrypt = 0;
    int m_numHash = 0;
    int m_numKeyExchange = 0;
    int m_numSignature = 0;
    StringBuffer m_providerName;
    StringBuffer m_keyContainerName;
    CryptoSP *m_csp = nullptr;
    CryptoAlg *m_encryptAlg = nullptr;
    CryptoAlg *m_hashAlg = nullptr;
};

} // namespace vantrel
