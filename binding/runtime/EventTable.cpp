#include "binding/runtime/EventTable.h"

namespace Vantrel {

EventIdCounter &sharedZipFtpIds() {
    // Never destroyed, so objects that outlive static destruction still get ids.
    static auto *counter = new EventIdCounter();
    return *counter;
}

} // namespace Vantrel
