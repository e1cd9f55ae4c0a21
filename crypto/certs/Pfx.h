#pragma once
#include <cstdint>

namespace vantrel {

class DataBuffer;
class LogBase;
class XString;

// Imports a PKCS#12 (PFX) file or buffer: the password is checked against the MAC, the keys go
// into new key containers of the user's or the machine's set, and every certificate is added
// to the personal ("MY") store of the current user or the local machine. The password is
// never logged.
class Pfx {
public:
    Pfx() = default;
    virtual ~Pfx() = default;
    Pfx(const Pfx &) = delete;
    Pfx &operator=(const Pfx &) = delete;

    // True when every certificate of the PFX was added to the target store. User-protected
    // keys are refused before anything is touched; the containers of an import that added no
    // certificate are removed again.
    bool importPfxBytes(const DataBuffer &pfx, XString &password, bool machineKeyset,
                        bool localMachineStore, bool exportable, bool userProtected, LogBase &log);
    bool importPfxFile(const char *path, XString &password, bool machineKeyset,
                       bool localMachineStore, bool exportable, bool userProtected, LogBase &log);
};

} // namespace vantrel
