#pragma once
#include <Vantrel/EventArgs.h>
#include <Vantrel/Export.h>

namespace Vantrel {

/// The arguments of Zip::OnAbortCheck, Ftp2::OnAbortCheck and MailMan::OnAbortCheck, raised
/// now and then during a long operation: setting Abort stops it.
class VANTREL_API AbortCheckEventArgs : public EventArgs {
public:
    /// Abort false.
    AbortCheckEventArgs();
    /// Destroys the arguments.
    ~AbortCheckEventArgs() override;

    /// Whether the operation is to stop; false until a handler sets it.
    /// @{
    bool get_Abort() const;
    void put_Abort(bool abort);
    /// @}

private:
    bool m_abort = false;
};

} // namespace Vantrel
