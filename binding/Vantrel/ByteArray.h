#pragma once
#include <Vantrel/Export.h>
#include <cstdint>
#include <vector>

namespace Vantrel {

/// The byte arrays of the public classes' arguments and results. An empty array is also what a
/// failed member that returns bytes gives.
using ByteArray = std::vector<uint8_t>;

} // namespace Vantrel
