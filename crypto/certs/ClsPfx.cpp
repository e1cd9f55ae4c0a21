/*
 * Hands a PFX file or byte buffer to a short-lived Pfx object with the caller's options unchanged,
 * then wipes the caller's password and returns the import's result.
 */
#include "include/crypto/ClsPfx.h"

#include "crypto/certs/Pfx.h"
#include "crypto/certs/SecretText.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"

namespace vantrel {

bool ClsPfx::ImportPfxFile(XString &path, XString &password, bool machineKeyset,
                           bool localMachineStore, bool exportable, bool userProtected) {
    FacadeContext frame(*this, "ImportPfxFile");
    Pfx pfx;
    const bool ok = pfx.importPfxFile(path.getUtf8(), password, machineKeyset, localMachineStore,
                                      exportable, userProtected, getLog());
    // Runs after success and failure alike: the caller's own XString comes back empty and has to
    // be filled again before another import.
    wipeXString(password);
    return ok;
}

bool ClsPfx::ImportPfxBytes(DataBuffer &bytes, XString &password, bool machineKeyset,
                            bool localMachineStore, bool exportable, bool userProtected) {
    FacadeContext frame(*this, "ImportPfxBytes");
    Pfx pfx;
    const bool ok = pfx.importPfxBytes(bytes, password, machineKeyset, localMachineStore,
                                       exportable, userProtected, getLog());
    wipeXString(password);
    return ok;
}

} // namespace vantrel
