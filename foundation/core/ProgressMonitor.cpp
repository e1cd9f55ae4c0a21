/*
 * Turns amounts of finished work into percentage callbacks and an abort flag. The consume and set
 * calls meet in moveTo, which clamps the amount, compares the percentages before and after, and
 * calls the sink on growth. A consume call without growth may instead ask the sink for an abort,
 * limited by m_lastCallback, which it shares with abortCheck. Abort answers accumulate in m_abort
 * until a new count starts, except that heartbeat hands the flag itself to the sink, which may
 * clear it.
 */
#include "foundation/core/ProgressMonitor.h"

#include "platform/system/Fatal.h"
#include "platform/time/SysTime.h"

#include <limits>

namespace vantrel {

ProgressMonitor::ProgressMonitor() : ProgressMonitor(nullptr, 100) {}

ProgressMonitor::ProgressMonitor(ProgressEvent *sink, uint32_t total, TickSource ticks)
    : m_total(total), m_sink(sink ? sink : &m_fallback), m_ticks(std::move(ticks)) {
    // The clock must be in place before now() runs below, because calling an empty std::function
    // throws.
    if (!m_ticks)
        m_ticks = platform::getTickCount;
    m_lastCallback = now();
}

ProgressMonitor::~ProgressMonitor() {
    check();
    m_magic = 0;
}

void ProgressMonitor::check() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "ProgressMonitor");
}

uint32_t ProgressMonitor::now() const {
    return m_ticks();
}

void ProgressMonitor::resetCount(int64_t total) {
    m_total = total;
    m_done = 0;
    m_abort = false;
    m_emptyTotalReported = false;
}

void ProgressMonitor::beginCount(uint32_t total) {
    check();
    resetCount(total);
}

void ProgressMonitor::beginCount64(uint32_t low, uint32_t high) {
    check();
    resetCount(static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low));
}

// Work already done is kept and is not clamped to the new total until the next move.
void ProgressMonitor::setAmountExpected(uint32_t total) {
    check();
    m_total = total;
    m_emptyTotalReported = false;
}

int64_t ProgressMonitor::percentDone(int64_t done, int64_t total) {
    if (total <= 0)
        return 100;
    // Scaling keeps the ratio: 1,500,000 of 3,000,000 becomes 150,000 of 300,000, which gives 50.
    while (total > 1000000) {
        total /= 10;
        done /= 10;
    }
    // A done far beyond the total must not overflow the multiplication.
#if defined(__SIZEOF_INT128__)
    const __int128 pct = static_cast<__int128>(done) * 100 / total;
    if (pct > std::numeric_limits<int64_t>::max())
        return std::numeric_limits<int64_t>::max();
    if (pct < std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(pct);
#else
    // Without 128-bit integers (32-bit targets): done = q * total + r, so the percentage is
    // q * 100 + r * 100 / total, both parts with the same sign.
    const int64_t q = done / total;
    const int64_t r = done % total;
    // The total is at most 1,000,000 here, so r * 100 cannot overflow; the checked operations
    // guard the product with q and the sum. For 250 of 100, q is 2 and r is 50, giving 200 + 50 =
    // 250.
    int64_t whole = 0;
    if (__builtin_mul_overflow(q, int64_t{100}, &whole) ||
        __builtin_add_overflow(whole, r * 100 / total, &whole))
        return q > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return whole;
#endif
}

int64_t ProgressMonitor::clampDone(int64_t done) const {
    const int64_t top = m_total > 0 ? m_total : 0;
    if (done > top)
        return top;
    return done < 0 ? 0 : done;
}

int64_t ProgressMonitor::percentBefore() const {
    if (m_total <= 0 && !m_emptyTotalReported)
        return 0;
    return percentDone(m_done, m_total);
}

// abort must not be null; the public callers substitute a local flag. The done amount, the
// empty-total mark and the time are updated before the sink is called, so a sink that queries the
// monitor sees the new state.
bool ProgressMonitor::moveTo(int64_t done, bool *abort, bool recordTime) {
    const uint64_t before = static_cast<uint64_t>(percentBefore());
    m_done = clampDone(done);
    const uint64_t after = static_cast<uint64_t>(percentDone(m_done, m_total));
    if (!m_sink || after <= before)
        return false;
    if (m_total <= 0)
        m_emptyTotalReported = true;
    if (recordTime)
        m_lastCallback = now();
    m_sink->percentDone(static_cast<int32_t>(after), abort);
    if (*abort)
        m_abort = true;
    return true;
}

void ProgressMonitor::consumeProgress(uint32_t amount, bool *abort) {
    consumeProgress64(amount, abort);
}

void ProgressMonitor::consumeProgress64(uint64_t amount, bool *abort) {
    check();
    bool local = false;
    if (!abort)
        abort = &local;
    *abort = false;
    // Saturating add: the result is clamped to the total anyway.
    const uint64_t room = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - m_done);
    const int64_t target =
        amount > room ? std::numeric_limits<int64_t>::max() : m_done + static_cast<int64_t>(amount);
    // A percentage report already carried an abort answer and restarted the interval, so no
    // separate question follows it.
    if (moveTo(target, abort, true) || !m_sink)
        return;
    const uint32_t t = now();
    // Unsigned subtraction survives the wrap of the counter: from 0xFFFFFF00 to 0x00000040 it
    // gives 0x140, or 320 ms, which is above the limit.
    if (static_cast<uint32_t>(t - m_lastCallback) <= kAbortCheckIntervalMs)
        return;
    m_lastCallback = t;
    m_sink->abortCheck(abort);
    if (*abort)
        m_abort = true;
}

void ProgressMonitor::setAmountConsumed(uint32_t done, bool *abort) {
    setAmountConsumed64(done, 0, abort);
}

void ProgressMonitor::setAmountConsumed64(uint32_t low, uint32_t high, bool *abort) {
    check();
    bool local = false;
    if (!abort)
        abort = &local;
    *abort = false;
    // The callback time is left alone, so these reports do not postpone the next abort question.
    // The amount may also move backward: that is silent, and later growth is reported again from
    // the lower percentage.
    moveTo(static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low), abort, false);
}

void ProgressMonitor::consumeRemaining() {
    check();
    const int64_t rest = m_total - m_done;
    if (rest <= 0)
        return;
    bool abort = false;
    consumeProgress64(static_cast<uint64_t>(rest), &abort);
}

void ProgressMonitor::abortCheck() {
    check();
    if (!m_sink)
        return;
    const uint32_t t = now();
    if (static_cast<uint32_t>(t - m_lastCallback) <= kAbortCheckIntervalMs)
        return;
    m_lastCallback = t;
    bool abort = false;
    m_sink->abortCheck(&abort);
    if (abort)
        m_abort = true;
}

void ProgressMonitor::heartbeat(uint32_t value) {
    check();
    m_lastHeartbeat = now();
    if (m_sink)
        m_sink->heartbeat(value, &m_abort);
}

void ProgressMonitor::sendCodedEvent(int32_t code, int32_t value) {
    check();
    if (m_sink)
        m_sink->codedEvent(code, value);
}

bool ProgressMonitor::wasAborted() const {
    check();
    return m_abort;
}

void ProgressMonitor::addStatusTag(const char *tag) {
    check();
    if (!tag)
        return;
    // The colons on both sides let a search for ":ab:" match that whole tag and not a longer one
    // such as ":abc:".
    m_statusTags.appendChar(':');
    m_statusTags.append(tag);
    m_statusTags.appendChar(':');
}

bool ProgressMonitor::statusContains(const char *text) const {
    check();
    return text && m_statusTags.containsSubstring(text);
}

} // namespace vantrel
