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

// Opens or creates certificate stores: the personal stores of the current user and the local
// machine, the address book, the library's own store, registry stores, file stores and memory
// stores. Stores open read-only unless ReadOnly is set false. Null when the store does not
// open; LastErrorText says why.
class VANTREL_API CreateCS {
public:
    CreateCS();
    CreateCS(const CreateCS &) = delete;
    CreateCS &operator=(const CreateCS &) = delete;
    ~CreateCS();

    bool get_ReadOnly();
    void put_ReadOnly(bool value);
    String get_Version();

    std::unique_ptr<CertStore> OpenCurrentUserStore();
    std::unique_ptr<CertStore> OpenLocalSystemStore();
    std::unique_ptr<CertStore> OpenOutlookStore();
    std::unique_ptr<CertStore> OpenVantrelStore();
    std::unique_ptr<CertStore> CreateMemoryStore();
    // `regRoot` is "CurrentUser" or "LocalMachine" (case ignored); `regPath` a key path such
    // as "Software/Microsoft/SystemCertificates/AddressBook".
    std::unique_ptr<CertStore> CreateRegistryStore(const String &regRoot, const String &regPath);
    std::unique_ptr<CertStore> OpenRegistryStore(const String &regRoot, const String &regPath);
    std::unique_ptr<CertStore> CreateFileStore(const String &filename);
    std::unique_ptr<CertStore> OpenFileStore(const String &filename);

    String get_LastErrorText();
    String get_LastErrorXml();
    String get_LastErrorHtml();
    bool SaveLastError(const String &path);

private:
    friend struct NativeAccess;
    VANTREL_LOCAL vantrel::ClsCreateCS *native() const noexcept { return m_cs.get(); }

    FacadePtr<vantrel::ClsCreateCS> m_cs;
};

} // namespace Vantrel
