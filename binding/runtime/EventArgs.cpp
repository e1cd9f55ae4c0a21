#include <Vantrel/AbortCheckEventArgs.h>
#include <Vantrel/EventArgs.h>

namespace Vantrel {

EventArgs::EventArgs() = default;
EventArgs::~EventArgs() = default;

AbortCheckEventArgs::AbortCheckEventArgs() = default;
AbortCheckEventArgs::~AbortCheckEventArgs() = default;

bool AbortCheckEventArgs::get_Abort() const {
    return m_abort;
}

void AbortCheckEventArgs::put_Abort(bool abort) {
    m_abort = abort;
}

} // namespace Vantrel
