#pragma once
#include <Vantrel/Export.h>

namespace Vantrel {

// The base of every event's arguments. Events that only announce the begin or end of an
// operation carry it alone.
class VANTREL_API EventArgs {
public:
    EventArgs();
    virtual ~EventArgs();
    EventArgs(const EventArgs &) = default;
    EventArgs &operator=(const EventArgs &) = default;
};

} // namespace Vantrel
