/*
 * Draws random bytes through libuuid and formats them, keeping no state.
 */
#include "platform/system/Uuid.h"

#include <uuid/uuid.h>

namespace vantrel::platform {

void newUuidText(char out[37]) {
    uuid_t id;
    uuid_generate_random(id);
    uuid_unparse_lower(id, out);
}

} // namespace vantrel::platform
