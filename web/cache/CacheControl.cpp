/*
 * Gives the settings class its out-of-line virtual destructor, which does no work.
 */
#include "web/cache/CacheControl.h"

namespace vantrel {

CacheControl::~CacheControl() = default;

} // namespace vantrel
