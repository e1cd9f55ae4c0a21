#pragma once
#include <cstdint>

namespace vantrel {

class ProgressMonitor;

// A seekable writer with 32-bit and 64-bit positions. The compression pipeline and the codecs
// write through these slots only; every slot has a base body.
class Output {
public:
    static constexpr uint8_t kCheckByte = 0x94;

    Output() = default;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    virtual ~Output();

    virtual bool seekToEnd();
    // Moves to `offset` from the start.
    virtual bool seek(uint32_t offset);
    virtual uint32_t tell();
    // Writes `count` items of `size` bytes; the number of whole items written, like fwrite.
    virtual uint32_t write(const void *data, uint32_t size, uint32_t count);
    // The base writes through write() and does not use the monitor.
    virtual uint32_t writeWithProgress(const void *data, uint32_t size, uint32_t count,
                                       ProgressMonitor *monitor);
    virtual bool seek64(uint32_t low, uint32_t high);
    virtual uint64_t tell64();
    // A slot no writer implements; it keeps the slot order and returns 0.
    virtual uint64_t reservedOperation(uint32_t a, uint32_t b, uint32_t c, uint32_t d);

protected:
    void verifyOutput() const;

private:
    uint8_t m_magic = kCheckByte;
};

} // namespace vantrel
