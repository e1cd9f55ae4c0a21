// The library's compressed-buffer format is not read or written by the stub, and there is no
// bzip2 library for its compiler: both calls fail.
#include "foundation/digests/VantrelBzip2.h"

#include "foundation/log/LogBase.h"

namespace vantrel {

VantrelBzip2::~VantrelBzip2() = default;

bool VantrelBzip2::compressBuffer(const DataBuffer &, DataBuffer &, LogBase &log) {
    log.logError("bzip2 is not available here");
    return false;
}

bool VantrelBzip2::uncompressBuffer(const DataBuffer &, DataBuffer &, LogBase &log) {
    log.logError("bzip2 is not available here");
    return false;
}

} // namespace vantrel
