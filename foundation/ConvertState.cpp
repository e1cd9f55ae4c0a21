#include "ConvertState.h"

namespace vantrel {

ConvertState::~ConvertState() = default;

} // namespace vantrel
