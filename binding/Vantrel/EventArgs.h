#pragma once
#include <Vantrel/Export.h>

namespace Vantrel {

/// The base of every event's arguments.
///
/// Events that only announce the begin or end of an operation carry it alone. The object that
/// raises an event owns its arguments; a handler reads and sets them only during its call.
class VANTREL_API EventArgs {
public:
    /// Arguments without data.
    EventArgs();
    /// Destroys the arguments (also through a derived class).
    virtual ~EventArgs();
    /// A copy of the arguments.
    EventArgs(const EventArgs &) = default;
    /// Copies the arguments.
    EventArgs &operator=(const EventArgs &) = default;
};

} // namespace Vantrel
