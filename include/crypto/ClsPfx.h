#pragma once
#include "foundation/core/ClsBase.h"

namespace vantrel {

class DataBuffer;
class XString;

// The facade of the public Pfx: imports the certificates and private keys of a PKCS#12 file
// or byte block into the personal store of the current user or the local machine.
class ClsPfx : public ClsBase {
public:
    ClsPfx() = default;
    ~ClsPfx() override = default;

    bool ImportPfxFile(XString &path, XString &password, bool machineKeyset, bool localMachineStore,
                       bool exportable, bool userProtected);
    bool ImportPfxBytes(DataBuffer &pfx, XString &password, bool machineKeyset,
                        bool localMachineStore, bool exportable, bool userProtected);
};

} // namespace vantrel
