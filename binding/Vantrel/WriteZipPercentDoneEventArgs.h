#pragma once
#include <Vantrel/EventArgs.h>
#include <Vantrel/Export.h>

#include <cstdint>

namespace Vantrel {

/// The arguments of Zip::OnWriteZipPercentDone: the percentage of an archive write done so
/// far; setting Abort stops the write.
class VANTREL_API WriteZipPercentDoneEventArgs : public EventArgs {
public:
    /// The percentage, Abort false.
    explicit WriteZipPercentDoneEventArgs(int32_t percentDone);
    /// Destroys the arguments.
    ~WriteZipPercentDoneEventArgs() override;

    /// Up to 100; each event of an operation reports more than the one before.
    int32_t get_PercentDone() const;
    /// Whether the write is to stop; false until a handler sets it.
    /// @{
    bool get_Abort() const;
    void put_Abort(bool abort);
    /// @}

private:
    int32_t m_percentDone;
    bool m_abort = false;
};

} // namespace Vantrel
