#pragma once
#include <Vantrel/EventArgs.h>
#include <Vantrel/Export.h>

#include <cstdint>

namespace Vantrel {

/// The arguments of Zip::OnUnzipPercentDone: the percentage of an extraction done so
/// far; setting Abort stops it.
class VANTREL_API UnzipPercentDoneEventArgs : public EventArgs {
public:
    /// The percentage, Abort false.
    explicit UnzipPercentDoneEventArgs(int32_t percentDone);
    /// Destroys the arguments.
    ~UnzipPercentDoneEventArgs() override;

    /// Up to 100; each event of an operation reports more than the one before.
    int32_t get_PercentDone() const;
    /// Whether the extraction is to stop; false until a handler sets it.
    /// @{
    bool get_Abort() const;
    void put_Abort(bool abort);
    /// @}

private:
    int32_t m_percentDone;
    bool m_abort = false;
};

} // namespace Vantrel
