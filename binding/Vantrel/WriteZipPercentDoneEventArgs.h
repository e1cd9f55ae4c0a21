#pragma once
#include <Vantrel/EventArgs.h>
#include <Vantrel/Export.h>

#include <cstdint>

namespace Vantrel {

// The percentage of an archive write done so far; setting Abort stops the write.
class VANTREL_API WriteZipPercentDoneEventArgs : public EventArgs {
public:
    explicit WriteZipPercentDoneEventArgs(int32_t percentDone);
    ~WriteZipPercentDoneEventArgs() override;

    int32_t get_PercentDone() const;
    bool get_Abort() const;
    void put_Abort(bool abort);

private:
    int32_t m_percentDone;
    bool m_abort = false;
};

} // namespace Vantrel
