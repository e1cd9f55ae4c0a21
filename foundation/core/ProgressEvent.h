#pragma once
#include <cstdint>

namespace vantrel {

// Event sink of long operations. The slot order of the virtual functions is shared with the
// mail, zip and FTP sinks and the managed event bridge, so new slots only ever go at the end of
// a derived class: 0 deleting destructor, 1 percentDone, 2 abortCheck, 3 heartbeat,
// 4 yesNoQuery, 5 codedEvent, 6 codedEvent2, 7-10 hook1-hook4. Every body does nothing.
class ProgressEvent {
public:
    ProgressEvent() = default;
    virtual ~ProgressEvent();

    // The whole-number percentage grew; *abort is left as the caller set it.
    virtual void percentDone(int32_t percent, bool *abort);
    // Asked between percentages whether the operation should stop.
    virtual void abortCheck(bool *abort);
    virtual void heartbeat(uint32_t value, bool *abort);
    virtual bool yesNoQuery();
    // An engine-specific notification (the FTP code sends the data port as code 0).
    virtual void codedEvent(int32_t code, int32_t value);
    virtual void codedEvent2(int32_t code, int32_t value);
    virtual void hook1(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    virtual void hook2(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    virtual void hook3(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    virtual void hook4(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
};

// The sink of a monitor that was given none: it remembers the last percentage and answers
// every question with its abort byte (clear unless setAbort was called).
class AsyncProgressEvent : public ProgressEvent {
public:
    AsyncProgressEvent() = default;
    ~AsyncProgressEvent() override;

    void percentDone(int32_t percent, bool *abort) override;
    void abortCheck(bool *abort) override;
    void heartbeat(uint32_t value, bool *abort) override;

    void setAbort(bool abort) { m_abort = abort ? 1 : 0; }
    int32_t lastPercent() const { return m_lastPercent; }

private:
    uint8_t m_abort = 0;
    int32_t m_lastPercent = 0;
};

} // namespace vantrel
