/*
 * Loads PFX data from a file path or from bytes in memory by converting the public string and byte
 * types to native ones and passing them to the one ClsPfx object the wrapper holds. The import
 * flags pass through unchanged, and the native bool is the result. The last-error getters read
 * that same object, so ask the instance that ran the import.
 */
#include <Vantrel/Pfx.h>

#include "binding/runtime/LastError.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsPfx.h"

namespace Vantrel {

Pfx::Pfx() : m_pfx(new vantrel::ClsPfx()) {}

Pfx::~Pfx() = default;

bool Pfx::ImportPfxFile(const String &filename, const String &password, bool bMachineKeyset,
                        bool bLocalMachineCertStore, bool bExportable, bool bUseWarningDialog) {
    vantrel::XString path;
    VtMarshal::PathToX(filename, path);
    vantrel::XString pass = VtMarshal::ToX(password);
    return m_pfx->ImportPfxFile(path, pass, bMachineKeyset, bLocalMachineCertStore, bExportable,
                                bUseWarningDialog);
}

bool Pfx::ImportPfxBytes(const ByteArray &data, const String &password, bool bMachineKeyset,
                         bool bLocalMachineCertStore, bool bExportable, bool bUseWarningDialog) {
    vantrel::DataBuffer db;
    VtMarshal::AppendToDb(data, db);
    vantrel::XString pass = VtMarshal::ToX(password);
    return m_pfx->ImportPfxBytes(db, pass, bMachineKeyset, bLocalMachineCertStore, bExportable,
                                 bUseWarningDialog);
}

String Pfx::get_LastErrorText() {
    return lastErrorText(*m_pfx);
}

String Pfx::get_LastErrorXml() {
    return lastErrorXml(*m_pfx);
}

String Pfx::get_LastErrorHtml() {
    return lastErrorHtml(*m_pfx);
}

bool Pfx::SaveLastError(const String &path) {
    return saveLastError(*m_pfx, path);
}

// Releases nothing, so the object and its last-error text can still be used after this call.
void Pfx::Dispose() {}

} // namespace Vantrel
