#pragma once
#include <Vantrel/ByteArray.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

namespace vantrel {
class ClsPfx;
}

namespace Vantrel {

// Imports the certificates and private keys of a PKCS#12 (PFX) file or byte block: the keys
// into new key containers of the user's or the machine's set, the certificates into the
// personal store of the current user or the local machine. True when every certificate was
// added. User-protected keys (bUseWarningDialog) are not supported and fail the import.
class VANTREL_API Pfx {
public:
    Pfx();
    Pfx(const Pfx &) = delete;
    Pfx &operator=(const Pfx &) = delete;
    ~Pfx();

    bool ImportPfxFile(const String &filename, const String &password, bool bMachineKeyset,
                       bool bLocalMachineCertStore, bool bExportable, bool bUseWarningDialog);
    bool ImportPfxBytes(const ByteArray &data, const String &password, bool bMachineKeyset,
                        bool bLocalMachineCertStore, bool bExportable, bool bUseWarningDialog);

    String get_LastErrorText();
    String get_LastErrorXml();
    String get_LastErrorHtml();
    bool SaveLastError(const String &path);

private:
    friend struct NativeAccess;
    VANTREL_LOCAL vantrel::ClsPfx *native() const noexcept { return m_pfx.get(); }

    FacadePtr<vantrel::ClsPfx> m_pfx;
};

} // namespace Vantrel
