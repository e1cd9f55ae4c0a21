/*
 * Gives the polymorphic conversion state its out-of-line destructor in one place.
 */
#include "foundation/charsets/ConvertState.h"

namespace vantrel {

ConvertState::~ConvertState() = default;

} // namespace vantrel
