#pragma once
#include <Vantrel/EventArgs.h>
#include <Vantrel/Export.h>

#include <cstdint>

namespace Vantrel {

/// The arguments of Ftp2::OnFtpPercentDone: the percentage of a transfer done so far; setting
/// Abort stops it.
class VANTREL_API FtpPercentDoneEventArgs : public EventArgs {
public:
    /// The percentage, Abort false.
    explicit FtpPercentDoneEventArgs(int32_t percentDone);
    /// Destroys the arguments.
    ~FtpPercentDoneEventArgs() override;

    /// Up to 100; each event of an operation reports more than the one before.
    int32_t get_PercentDone() const;
    /// Whether the transfer is to stop; false until a handler sets it.
    /// @{
    bool get_Abort() const;
    void put_Abort(bool abort);
    /// @}

private:
    int32_t m_percentDone;
    bool m_abort = false;
};

} // namespace Vantrel
