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

/// A cryptographic service provider of the platform and the hash and encryption algorithms
/// chosen from it, to hand to the components that hash and encrypt through providers (their
/// SetCSP members copy its settings).
///
/// A new object describes the Enhanced provider and the user's key container with nothing
/// selected; Initialize selects. Changing the provider or key-container name makes the next
/// call describe the newly named provider. Lists come back as new objects that the caller owns.
/// A member that fails returns false, 0, an empty text or null; the error log (LastErrorText
/// and the other LastError members) then says why.
class VANTREL_API Csp {
public:
    /// The Enhanced provider and the user's key container, nothing selected.
    Csp();
    Csp(const Csp &) = delete;
    Csp &operator=(const Csp &) = delete;
    /// Releases the provider and frees the object.
    ~Csp();

    /// The provider's name; setting an empty name is ignored.
    /// @{
    String get_ProviderName();
    void put_ProviderName(const String &name);
    /// @}
    /// The key container's name; setting an empty name is ignored.
    /// @{
    String get_KeyContainerName();
    void put_KeyContainerName(const String &name);
    /// @}
    /// 1 (PROV_RSA_FULL); 0 when the provider cannot be used.
    int32_t get_ProviderType();

    /// The selected hash algorithm's name; empty while none is selected.
    String get_HashAlgorithm();
    /// The selected encryption algorithm's name; empty while none is selected.
    String get_EncryptAlgorithm();
    /// The selected hash algorithm's id; 0 while none is selected.
    int32_t get_HashAlgorithmID();
    /// The selected encryption algorithm's id; 0 while none is selected.
    int32_t get_EncryptAlgorithmID();
    /// The selected hash algorithm's bits; 0 while none is selected.
    int32_t get_HashNumBits();
    /// The selected encryption algorithm's bits; 0 while none is selected.
    int32_t get_EncryptNumBits();

    /// The number of the provider's hash algorithms.
    int32_t get_NumHashAlgorithms();
    /// The number of the provider's encryption algorithms.
    int32_t get_NumEncryptAlgorithms();
    /// The number of the provider's key-exchange algorithms.
    int32_t get_NumKeyExchangeAlgorithms();
    /// The number of the provider's signature algorithms.
    int32_t get_NumSignatureAlgorithms();
    /// The number of key containers of the provider; 0 when it cannot be used.
    int32_t get_NumKeyContainers();

    /// Counts the provider's algorithms again and selects a hash and an encryption algorithm:
    /// the previous selections when the provider still has them, else defaults (SHA-1 and
    /// 40-bit RC2 first); false when the provider cannot be used.
    bool Initialize();
    /// ProviderName becomes the Base provider's name; always true.
    bool SetProviderMicrosoftBase();
    /// ProviderName becomes the Strong provider's name; always true.
    bool SetProviderMicrosoftStrong();
    /// ProviderName becomes the Enhanced provider's name; always true.
    bool SetProviderMicrosoftEnhanced();
    /// ProviderName becomes the RSA and AES provider's name; always true.
    bool SetProviderMicrosoftRsaAes();

    /// A new list of every key container's name.
    std::unique_ptr<StringArray> GetKeyContainerNames();
    /// The name of the key container at the index; empty past the last container.
    String GetKeyContainerName(int32_t index);
    /// Selects the hash algorithm by name (ignoring case and surrounding blanks); the
    /// selection's bits, or 0 (and the selection unchanged) when the provider has no such
    /// algorithm.
    int32_t SetHashAlgorithm(const String &name);
    /// Selects the encryption algorithm by name, as SetHashAlgorithm does.
    int32_t SetEncryptAlgorithm(const String &name);
    /// Whether the provider has the hash algorithm with that many bits.
    bool HasHashAlgorithm(const String &name, int32_t numBits);
    /// Whether the provider has the encryption algorithm with that many bits.
    bool HasEncryptAlgorithm(const String &name, int32_t numBits);

    /// The name of the index-th encryption algorithm in the provider's order; empty out of
    /// range.
    String GetEncryptionAlgorithm(int32_t index);
    /// The name of the index-th hash algorithm; empty out of range.
    String GetHashAlgorithm(int32_t index);
    /// The name of the index-th key-exchange algorithm; empty out of range.
    String GetKeyExchangeAlgorithm(int32_t index);
    /// The name of the index-th signature algorithm; empty out of range.
    String GetSignatureAlgorithm(int32_t index);
    /// The bits of the index-th encryption algorithm; 0 out of range.
    int32_t GetEncryptionNumBits(int32_t index);
    /// The bits of the index-th hash algorithm; 0 out of range.
    int32_t GetHashNumBits(int32_t index);
    /// The bits of the index-th key-exchange algorithm; 0 out of range.
    int32_t GetKeyExchangeNumBits(int32_t index);
    /// The bits of the index-th signature algorithm; 0 out of range.
    int32_t GetSignatureNumBits(int32_t index);

    /// The error log of the last call as text, with CR LF line ends.
    String get_LastErrorText();
    /// The error log of the last call as XML, with CR LF line ends.
    String get_LastErrorXml();
    /// The error log of the last call as HTML, with CR LF line ends.
    String get_LastErrorHtml();
    /// Writes the XML error log to the file; false for an empty path or when it cannot be
    /// written.
    bool SaveLastError(const String &path);

    /// Kept for symmetry with the other classes: it releases nothing.
    void Dispose();

private:
    friend struct NativeAccess;
    VANTREL_LOCAL vantrel::ClsCSP *native() const noexcept { return m_csp.get(); }

    FacadePtr<vantrel::ClsCSP> m_csp;
};

} // namespace Vantrel
