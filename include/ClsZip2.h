#pragma once
#include "foundation/core/ClsBase.h"
#include "foundation/core/VantrelObject.h"

#include <cstdint>

namespace vantrel {

class ZipSystem;

// The archive object behind one public Zip. Its registry (ZipSystem) owns it and finds it by
// its zip id, which comes from a process-wide counter whose first value is 1. The registry
// holds it through its VantrelObject base and deletes it through that base's virtual
// destructor.
class ClsZip2 : public ClsBase, public VantrelObject {
public:
    // Takes the next zip id; the registry is shared with the facade, not owned.
    explicit ClsZip2(ZipSystem *zipSystem);
    ~ClsZip2() override;

    int32_t getZipId() const { return m_zipId; }
    ZipSystem *getZipSystem() const { return m_zipSystem; }

private:
    int32_t m_zipId;
    ZipSystem *m_zipSystem;
};

} // namespace vantrel
