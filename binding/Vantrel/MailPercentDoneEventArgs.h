#pragma once
#include <Vantrel/EventArgs.h>
#include <Vantrel/Export.h>

#include <cstdint>

namespace Vantrel {

/// The arguments of MailMan::OnSendPercentDone and MailMan::OnReadPercentDone: the percentage
/// of a send or a fetch done so far; setting Abort stops it.
class VANTREL_API MailPercentDoneEventArgs : public EventArgs {
public:
    /// The percentage, Abort false.
    explicit MailPercentDoneEventArgs(int32_t percentDone);
    /// Destroys the arguments.
    ~MailPercentDoneEventArgs() override;

    /// Up to 100; each event of an operation reports more than the one before.
    int32_t get_PercentDone() const;
    /// Whether the operation is to stop; false until a handler sets it.
    /// @{
    bool get_Abort() const;
    void put_Abort(bool abort);
    /// @}

private:
    int32_t m_percentDone;
    bool m_abort = false;
};

} // namespace Vantrel
