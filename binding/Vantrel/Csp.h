#pragma once
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>
#include <Vantrel/StringArray.h>

#include <cstdint>
#include <memory>

namespace vantrel {
class ClsCSP;
}

namespace Vantrel {

// A cryptographic service provider of the platform and the hash and encryption algorithms
// chosen from it, to hand to the components that hash and encrypt through providers. A new
// object describes the Enhanced provider and the user's key container with nothing selected;
// Initialize selects. Changing the provider or key-container name makes the next call describe
// the newly named provider.
class VANTREL_API Csp {
public:
    Csp();
    Csp(const Csp &) = delete;
    Csp &operator=(const Csp &) = delete;
    ~Csp();

    // An empty name is ignored.
    String get_ProviderName();
    void put_ProviderName(const String &name);
    String get_KeyContainerName();
    void put_KeyContainerName(const String &name);
    // 1 (PROV_RSA_FULL); 0 when the provider cannot be used.
    int32_t get_ProviderType();

    // The selected algorithms; empty and 0 while none is selected.
    String get_HashAlgorithm();
    String get_EncryptAlgorithm();
    int32_t get_HashAlgorithmID();
    int32_t get_EncryptAlgorithmID();
    int32_t get_HashNumBits();
    int32_t get_EncryptNumBits();

    int32_t get_NumHashAlgorithms();
    int32_t get_NumEncryptAlgorithms();
    int32_t get_NumKeyExchangeAlgorithms();
    int32_t get_NumSignatureAlgorithms();
    int32_t get_NumKeyContainers();

    // Counts the provider's algorithms again and selects a hash and an encryption algorithm.
    bool Initialize();
    bool SetProviderMicrosoftBase();
    bool SetProviderMicrosoftStrong();
    bool SetProviderMicrosoftEnhanced();
    bool SetProviderMicrosoftRsaAes();

    std::unique_ptr<StringArray> GetKeyContainerNames();
    // Empty past the last container.
    String GetKeyContainerName(int32_t index);
    // Select by name (ignoring case and surrounding blanks); the selection's bits, or 0 (and
    // the selection unchanged) when the provider has no such algorithm.
    int32_t SetHashAlgorithm(const String &name);
    int32_t SetEncryptAlgorithm(const String &name);
    bool HasHashAlgorithm(const String &name, int32_t numBits);
    bool HasEncryptAlgorithm(const String &name, int32_t numBits);

    // The index-th algorithm of a class in the provider's order: its name (empty out of
    // range) or bits (0).
    String GetEncryptionAlgorithm(int32_t index);
    String GetHashAlgorithm(int32_t index);
    String GetKeyExchangeAlgorithm(int32_t index);
    String GetSignatureAlgorithm(int32_t index);
    int32_t GetEncryptionNumBits(int32_t index);
    int32_t GetHashNumBits(int32_t index);
    int32_t GetKeyExchangeNumBits(int32_t index);
    int32_t GetSignatureNumBits(int32_t index);

    // The error log of the last call as text, XML and HTML, with CR LF line ends.
    String get_LastErrorText();
    String get_LastErrorXml();
    String get_LastErrorHtml();
    // Writes the XML error log to the file; false for an empty path or when it cannot be
    // written.
    bool SaveLastError(const String &path);

    // Kept for symmetry with the other classes: it releases nothing.
    void Dispose();

private:
    friend struct NativeAccess;
    VANTREL_LOCAL vantrel::ClsCSP *native() const noexcept { return m_csp.get(); }

    FacadePtr<vantrel::ClsCSP> m_csp;
};

} // namespace Vantrel
