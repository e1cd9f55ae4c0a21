#pragma once
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

// The record of one entry that the archive writer fills for the application's zip events;
// the event handler's answer comes back in `flag`.
class ZippedFileInfo : public VantrelObject {
public:
    ZippedFileInfo() = default;
    ~ZippedFileInfo() override;

    // The entry name as the entry hands it out (with backslashes).
    StringBuffer name;
    uint64_t uncompressedSize = 0;
    uint64_t compressedSize = 0;
    // Set by the handler: exclude the entry (before it is zipped) or abort (after).
    uint8_t flag = 0;
    // Kept false.
    uint8_t secondFlag = 0;
};

} // namespace vantrel
