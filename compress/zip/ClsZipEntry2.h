#pragma once
#include "foundation/core/VantrelObject.h"

#include <cstdint>

namespace vantrel {

// One entry of a Zip archive object. Entry facades and the archive find it by its entry id,
// which comes from a process-wide counter whose first value is 1.
class ClsZipEntry2 : public VantrelObject {
public:
    // Takes the next entry id.
    ClsZipEntry2();
    ClsZipEntry2(const ClsZipEntry2 &) = delete;
    ClsZipEntry2 &operator=(const ClsZipEntry2 &) = delete;
    ~ClsZipEntry2() override;

    int32_t getEntryId() const { return m_entryId; }

private:
    int32_t m_entryId;
};

} // namespace vantrel
