#pragma once
#include "compress/pipeline/StreamingBuffer.h"

#include <cstdint>

namespace vantrel {

class DataBuffer;
class Output;
class ProgressMonitor;

// Where the inflate decoder and the data pipeline put their output. A producer asks how much
// the sink can take now (freeSpace), writes at most that much, and marks the sink finished once
// its own input has ended. Every accepted byte is counted and, when a monitor is lent, reported
// to it; an abort answer is kept (wasAborted) so that the producer can stop.
// Sinks never own what they write to.
class DataSink {
public:
    static constexpr uint8_t kCheckByte = 0x5C;

    DataSink() = default;
    DataSink(const DataSink &) = delete;
    DataSink &operator=(const DataSink &) = delete;
    virtual ~DataSink();

    // Accepts bytes; the base accepts nothing and returns false.
    virtual bool write(const void *data, uint32_t length);
    // Bytes accepted so far (the low 32 bits; getByteCount64 has the whole count).
    virtual uint32_t getByteCount();
    // Bytes held and not yet passed on; 0 in the base.
    virtual uint32_t pendingBytes();
    // How many bytes a write can take now; the base answers false and leaves *space untouched.
    virtual bool freeSpace(uint32_t *space);
    // For producers that write in place: at least `length` writable bytes right behind what the
    // sink holds (which stays readable in front of them), or null when the sink has no such room
    // (the base). Bytes written there count only once committed; the range and what lies before
    // it stay valid until the next call on the sink.
    virtual unsigned char *reserveTail(uint32_t length);
    // Accepts `length` bytes written at the start of the range from reserveTail, as a write of
    // them would; the base accepts nothing and returns false.
    virtual bool commitTail(uint32_t length);

    uint64_t getByteCount64() const;
    void setFinished();
    bool isFinished() const;
    // Lends a monitor (not owned); null stops the reports. Clears a kept abort answer.
    void setProgressMonitor(ProgressMonitor *monitor);
    // Set once the monitor answered a report with abort; producers stop writing then.
    bool wasAborted() const;

protected:
    void verifySink() const;
    // Counts `n` accepted bytes and reports them to the monitor.
    void noteAccepted(uint32_t n);

private:
    uint8_t m_magic = kCheckByte;
    uint64_t m_byteCount = 0;
    bool m_finished = false;
    bool m_aborted = false;
    ProgressMonitor *m_progress = nullptr;
};

// Writes to a lent Output. A short write is a permanent failure: the sink forgets its output,
// sets its error flag, and every later write fails.
class FileDataSink : public DataSink {
public:
    FileDataSink() = default;
    ~FileDataSink() override;

    bool write(const void *data, uint32_t length) override;
    // 999999999 and true.
    bool freeSpace(uint32_t *space) override;

    // The output to write to; not owned, never closed here.
    void setOutput(Output *output);
    bool hasError() const;

private:
    Output *m_output = nullptr;
    bool m_error = false;
};

// Appends to a lent DataBuffer; fails without one or when the buffer cannot grow.
class DataBufferSink : public DataSink {
public:
    DataBufferSink() = default;
    ~DataBufferSink() override;

    bool write(const void *data, uint32_t length) override;
    // The room the target has left below its 4 GiB - 1 ceiling; true when that is above 0.
    // Without a target 0 and false.
    bool freeSpace(uint32_t *space) override;
    // Grows the target's capacity (by at least half its size) to make the room; null when that
    // would pass the ceiling.
    unsigned char *reserveTail(uint32_t length) override;
    bool commitTail(uint32_t length) override;

    void setTarget(DataBuffer *target);

private:
    DataBuffer *m_target = nullptr;
};

// Counts and discards; used to measure sizes and CRCs.
class NullDataSink : public DataSink {
public:
    NullDataSink() = default;
    ~NullDataSink() override;

    bool write(const void *data, uint32_t length) override;
    // 999999999 and true.
    bool freeSpace(uint32_t *space) override;
};

// Fills a caller's buffer of fixed size. A write keeps what fits and returns true only when
// every byte fitted.
class FixedMemorySink : public DataSink {
public:
    FixedMemorySink() = default;
    ~FixedMemorySink() override;

    bool write(const void *data, uint32_t length) override;
    // capacity - used; true when that is above 0.
    bool freeSpace(uint32_t *space) override;
    // The unused end of the caller's buffer when it is that long.
    unsigned char *reserveTail(uint32_t length) override;
    bool commitTail(uint32_t length) override;

    // The caller's buffer (not owned); the used count is left as it is.
    void setBuffer(unsigned char *buffer, uint32_t capacity);
    uint32_t getUsed() const;

private:
    unsigned char *m_buffer = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_used = 0;
};

// Keeps the bytes in its own ring, from which the next pipeline stage reads them. A write keeps
// what fits and returns true only when every byte fitted.
class MemoryDataSink : public DataSink {
public:
    MemoryDataSink() = default;
    ~MemoryDataSink() override;

    bool write(const void *data, uint32_t length) override;
    // The bytes held in the ring.
    uint32_t pendingBytes() override;
    // The ring's free space; true when that is above 0.
    bool freeSpace(uint32_t *space) override;

    // Gives the ring that capacity (StreamingBuffer::allocate); what it held is dropped.
    void setCapacity(int32_t capacity);
    // The ring, for the stage that reads from it.
    StreamingBuffer &getRing();

protected:
    StreamingBuffer m_ring;
};

} // namespace vantrel
