/*
 * Defines the default constructor and destructor of the shared tree.
 */
#include "mime/message/SharedMime.h"

namespace vantrel {

SharedMime::SharedMime() = default;

SharedMime::~SharedMime() = default;

} // namespace vantrel
