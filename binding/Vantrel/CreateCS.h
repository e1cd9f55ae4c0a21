#pragma once
#include <Vantrel/CertStore.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

#include <memory>

namespace vantrel {
class ClsCreateCS;
}

namespace Vantrel {

/// Opens or creates certificate stores: the personal stores of the current user and the local
/// machine, the address book, the library's own store, registry stores, file stores and memory
/// stores.
///
/// Stores open read-only unless ReadOnly is set false. Each store comes back as a new
/// CertStore that the caller owns, or null when the store does not open; LastErrorText (and
/// the other LastError members) then says why.
class VANTREL_API CreateCS {
public:
    /// ReadOnly true.
    CreateCS();
    CreateCS(const CreateCS &) = delete;
    CreateCS &operator=(const CreateCS &) = delete;
    /// Frees the object; the stores it opened stay open.
    ~CreateCS();

    /// Whether the stores are opened read-only; true at first.
    /// @{
    bool get_ReadOnly();
    void put_ReadOnly(bool value);
    /// @}
    /// The component's version number as text.
    String get_Version();

    /// The current user's personal ("MY") store.
    std::unique_ptr<CertStore> OpenCurrentUserStore();
    /// The local machine's personal store.
    std::unique_ptr<CertStore> OpenLocalSystemStore();
    /// The current user's address-book registry store
    /// ("Software/Microsoft/SystemCertificates/AddressBook").
    std::unique_ptr<CertStore> OpenOutlookStore();
    /// The library's own store in the local machine's registry
    /// ("Software/Vantrel/SystemCertificates"), created only when opened for writing.
    std::unique_ptr<CertStore> OpenVantrelStore();
    /// A new empty store in memory; it is gone with its last CertStore.
    std::unique_ptr<CertStore> CreateMemoryStore();
    /// A registry store for writing, its key path created when missing. `regRoot` is
    /// "CurrentUser" or "LocalMachine" (case ignored); `regPath` a key path such as
    /// "Software/Microsoft/SystemCertificates/AddressBook".
    std::unique_ptr<CertStore> CreateRegistryStore(const String &regRoot, const String &regPath);
    /// The registry store at an existing key path, as CreateRegistryStore names it.
    std::unique_ptr<CertStore> OpenRegistryStore(const String &regRoot, const String &regPath);
    /// A store for a new file; an existing file that holds data is refused.
    std::unique_ptr<CertStore> CreateFileStore(const String &filename);
    /// The file store; read-only needs an existing file, otherwise it is created when missing.
    std::unique_ptr<CertStore> OpenFileStore(const String &filename);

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
    VANTREL_LOCAL vantrel::ClsCreateCS *native() const noexcept { return m_cs.get(); }

    FacadePtr<vantrel::ClsCreateCS> m_cs;
};

} // namespace Vantrel
