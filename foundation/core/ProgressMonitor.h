#pragma once
#include "foundation/core/ProgressEvent.h"
#include "foundation/text/StringBuffer.h"

#include <cstdint>
#include <functional>

namespace vantrel {

// Counts the work of one long operation, reports whole-number percentages to a sink when they
// grow, and otherwise asks the sink at most every 300 ms whether to stop; the answer is kept
// as an abort flag that the engine polls. The caller's sink is lent, never owned; without one
// the embedded AsyncProgressEvent answers.
class ProgressMonitor {
public:
    static constexpr uint8_t kCheckByte = 0x8D;
    // Milliseconds between abort checks.
    static constexpr uint32_t kAbortCheckIntervalMs = 300;
    // The millisecond tick counter (wrapping u32); tests hand in their own clock.
    using TickSource = std::function<uint32_t()>;

    // Fallback sink, total 100.
    ProgressMonitor();
    // A null sink selects the fallback sink; a null tick source means platform::getTickCount.
    ProgressMonitor(ProgressEvent *sink, uint32_t total, TickSource ticks = nullptr);
    virtual ~ProgressMonitor();
    ProgressMonitor(const ProgressMonitor &) = delete;
    ProgressMonitor &operator=(const ProgressMonitor &) = delete;

    // A new count: total set, nothing done, abort flag cleared.
    void beginCount(uint32_t total);
    void beginCount64(uint32_t low, uint32_t high);
    // Changes the total only.
    void setAmountExpected(uint32_t total);

    // Adds work done (clamped to the total). *abort is cleared first and receives the sink's
    // answer, which also sets the abort flag. The flag stays set until the next count: an abort
    // answered at one step is not lost by a quiet step after it.
    void consumeProgress(uint32_t amount, bool *abort);
    void consumeProgress64(uint64_t amount, bool *abort);
    // Sets the work done (clamped); only a grown percentage reaches the sink.
    void setAmountConsumed(uint32_t done, bool *abort);
    void setAmountConsumed64(uint32_t low, uint32_t high, bool *abort);
    // Consumes what is left of the total, so the sink sees the final percentage.
    void consumeRemaining();

    // Asks the sink (slot 2) when more than 300 ms passed since the last sink call; an abort
    // answer sets the flag, which this never clears.
    void abortCheck();
    // Passes the value to the sink (slot 3), whose answer overwrites the abort flag.
    void heartbeat(uint32_t value);
    void sendCodedEvent(int32_t code, int32_t value);
    bool wasAborted() const;

    // Appends ":" + tag + ":" to the status tags.
    void addStatusTag(const char *tag);
    // Plain substring search in the status tags.
    bool statusContains(const char *text) const;

    // 100 for a total <= 0; otherwise done * 100 / total after scaling both down by 10 until
    // the total is at most 1,000,000 (truncating, saturating at the 64-bit range).
    static int64_t percentDone(int64_t done, int64_t total);

    int64_t getAmountExpected() const { return m_total; }
    int64_t getAmountConsumed() const { return m_done; }

private:
    void check() const;
    uint32_t now() const;
    void resetCount(int64_t total);
    // The done amount clamped into 0..total.
    int64_t clampDone(int64_t done) const;
    // The percentage before a change; an empty total that has not yet been reported counts as
    // 0 %, so its first consume reports 100 % once.
    int64_t percentBefore() const;
    // Sets the done amount and reports a grown percentage (recording the callback time when
    // asked); true when slot 1 was called.
    bool moveTo(int64_t done, bool *abort, bool recordTime);

    uint8_t m_magic = kCheckByte;
    AsyncProgressEvent m_fallback;
    int64_t m_total = 100;
    int64_t m_done = 0;
    ProgressEvent *m_sink = nullptr;
    StringBuffer m_statusTags;
    bool m_abort = false;
    uint32_t m_lastCallback = 0;
    uint32_t m_lastHeartbeat = 0;
    bool m_emptyTotalReported = false;
    TickSource m_ticks;
};

} // namespace vantrel
