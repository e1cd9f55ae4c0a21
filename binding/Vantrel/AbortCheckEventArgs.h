#pragma once
#include <Vantrel/EventArgs.h>
#include <Vantrel/Export.h>

namespace Vantrel {

// Asked now and then during a long operation: setting Abort stops it.
class VANTREL_API AbortCheckEventArgs : public EventArgs {
public:
    AbortCheckEventArgs();
    ~AbortCheckEventArgs() override;

    bool get_Abort() const;
    void put_Abort(bool abort);

private:
    bool m_abort = false;
};

} // namespace Vantrel
