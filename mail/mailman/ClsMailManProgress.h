// The progress of one mail-manager call over the caller's sink.
#pragma once
#include "foundation/core/ProgressMonitor.h"
#include "mail/mailman/MailManCallback.h"

#include <cstdint>

namespace vantrel {

// The progress of one call: the monitor is handed on only when the caller gave a sink.
struct CallProgress {
    CallProgress(MailManCallback *sink, int64_t total)
        : monitor(sink, static_cast<uint32_t>(total > 0xFFFFFFFFll ? 0xFFFFFFFFll : total)),
          handed(sink ? &monitor : nullptr) {}
    // Adds work done; true when the caller asked to stop.
    bool step(uint32_t amount) {
        if (!handed)
            return false;
        bool abort = false;
        monitor.consumeProgress(amount, &abort);
        return abort;
    }
    void finish() {
        if (handed)
            monitor.consumeRemaining();
    }
    bool aborted() const { return handed && monitor.wasAborted(); }
    ProgressMonitor monitor;
    ProgressMonitor *handed;
};

} // namespace vantrel
