#pragma once
#include <Vantrel/EventArgs.h>
#include <Vantrel/Export.h>

#include <cstdint>

namespace Vantrel {

// The percentage of an extraction done so far; setting Abort stops it.
class VANTREL_API UnzipPercentDoneEventArgs : public EventArgs {
public:
    explicit UnzipPercentDoneEventArgs(int32_t percentDone);
    ~UnzipPercentDoneEventArgs() override;

    int32_t get_PercentDone() const;
    bool get_Abort() const;
    void put_Abort(bool abort);

private:
    int32_t m_percentDone;
    bool m_abort = false;
};

} // namespace Vantrel
