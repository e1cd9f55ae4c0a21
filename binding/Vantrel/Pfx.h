#pragma once
#include <Vantrel/ByteArray.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

namespace vantrel {
class ClsPfx;
}

namespace Vantrel {

/// Imports the certificates and private keys of a PKCS#12 (PFX) file or byte block: the keys
/// into new key containers of the user's or the machine's set, the certificates into the
/// personal store of the current user or the local machine.
///
/// The password is checked against the PFX's MAC and never logged. An import answers true when
/// every certificate was added; on false the error log (LastErrorText and the other LastError
/// members) says why, and the key containers of an import that added no certificate are
/// removed again. User-protected keys (bUseWarningDialog) are not supported and fail the
/// import before anything is touched.
class VANTREL_API Pfx {
public:
    /// A new object.
    Pfx();
    Pfx(const Pfx &) = delete;
    Pfx &operator=(const Pfx &) = delete;
    /// Frees the object.
    ~Pfx();

    /// Imports the file: keys into the machine's key set when `bMachineKeyset` (else the
    /// user's), certificates into the local machine's store when `bLocalMachineCertStore`
    /// (else the current user's), keys marked exportable when `bExportable`.
    bool ImportPfxFile(const String &filename, const String &password, bool bMachineKeyset,
                       bool bLocalMachineCertStore, bool bExportable, bool bUseWarningDialog);
    /// ImportPfxFile for PFX bytes in memory.
    bool ImportPfxBytes(const ByteArray &data, const String &password, bool bMachineKeyset,
                        bool bLocalMachineCertStore, bool bExportable, bool bUseWarningDialog);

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
    VANTREL_LOCAL vantrel::ClsPfx *native() const noexcept { return m_pfx.get(); }

    FacadePtr<vantrel::ClsPfx> m_pfx;
};

} // namespace Vantrel
