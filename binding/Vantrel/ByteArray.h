#pragma once
#include <cstdint>
#include <vector>

namespace Vantrel {

// The byte arrays of the public classes' arguments and results.
using ByteArray = std::vector<uint8_t>;

} // namespace Vantrel
