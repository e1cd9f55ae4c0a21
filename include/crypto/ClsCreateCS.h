#pragma once
#include "foundation/core/ClsBase.h"

namespace vantrel {

class ClsCertStore;
class XString;

// The facade of the public CreateCS: opens or creates system, registry, file and memory
// certificate stores and hands each out as a new ClsCertStore owned by the caller (null when
// the store does not open, the reason in the log). Opening follows the ReadOnly setting,
// which starts true.
class ClsCreateCS : public ClsBase {
public:
    ClsCreateCS() = default;
    ~ClsCreateCS() override = default;

    bool get_ReadOnly() const { return m_readOnly; }
    void put_ReadOnly(bool value) { m_readOnly = value; }
    void get_VersionX(XString &out);

    ClsCertStore *OpenCurrentUserStore();
    ClsCertStore *OpenLocalSystemStore();
    ClsCertStore *OpenOutlookStore();
    ClsCertStore *OpenVantrelStore();
    ClsCertStore *CreateMemoryStore();
    // Hive "CurrentUser" or "LocalMachine" (case ignored) and a "/"-separated key path.
    ClsCertStore *CreateRegistryStoreX(XString &hive, XString &path);
    ClsCertStore *OpenRegistryStoreX(XString &hive, XString &path);
    ClsCertStore *CreateFileStoreX(XString &path);
    ClsCertStore *OpenFileStoreX(XString &path);

private:
    ClsCertStore *registryStore(XString &hive, XString &path, bool create);

    bool m_readOnly = true;
};

} // namespace vantrel
