#pragma once
#include "foundation/containers/DataBuffer.h"

#include <cstdint>

namespace vantrel {

class LogBase;

// The buffered input of HTTP responses: bytes received but not yet consumed, and a transport
// (the subclass) that delivers more. One object serves every response of a connection, so
// bytes that arrive with one response stay for the next read.
class HttpInput {
public:
    // What a receive ended with.
    enum class Fill {
        // At least one byte arrived.
        Data,
        // The peer ended the stream properly (TCP end, or TLS close notification).
        End,
        // The TCP connection ended under TLS without a close notification.
        EndUnclean,
        TimedOut,
        Failed,
    };

    HttpInput();
    virtual ~HttpInput();
    HttpInput(const HttpInput &) = delete;
    HttpInput &operator=(const HttpInput &) = delete;

    // The buffered bytes.
    const unsigned char *data() const;
    uint32_t size() const;
    void consume(uint32_t n);
    void discardBuffered();
    // Receives more into the buffer.
    Fill fill(LogBase &log);
    // Moves up to `max` buffered bytes (max > 0) to `out`; with none buffered, receives up to
    // `max` bytes straight into `out`.
    Fill take(DataBuffer &out, uint32_t max, LogBase &log);
    // Bytes received since the counter was last reset.
    uint64_t receivedCount() const { return m_received; }
    void resetReceivedCount() { m_received = 0; }

protected:
    // Appends at least one byte (Data) and at most `max` (0: any number) to `out`; bytes beyond
    // `max` that the transport had to take go into the buffer through keepBuffered.
    virtual Fill receive(DataBuffer &out, uint32_t max, LogBase &log) = 0;
    void keepBuffered(const unsigned char *bytes, uint32_t n);

private:
    DataBuffer m_buffer;
    uint32_t m_head = 0;
    uint64_t m_received = 0;
};

} // namespace vantrel
