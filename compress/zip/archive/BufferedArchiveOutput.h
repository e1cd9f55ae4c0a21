#pragma once
#include "foundation/streams/Output.h"

#include <cstdint>
#include <vector>

namespace vantrel {

// Gathers an archive's many small writes (headers, names, short entries) into large ones for
// an output that goes to a file. A seek that stays inside the gathered bytes, as the patch of
// a local header written moments before, changes them in place; any other seek writes them out
// first. The inner output must stand at its end when this is made over it, and finish() must
// be called (and its result checked) before the inner output is used again.
class BufferedArchiveOutput : public Output {
public:
    explicit BufferedArchiveOutput(Output &inner);
    ~BufferedArchiveOutput() override = default;

    // Writes out what is gathered; false when the inner output took less.
    bool finish();

    bool seekToEnd() override;
    bool seek(uint32_t offset) override;
    uint32_t tell() override;
    uint32_t write(const void *data, uint32_t size, uint32_t count) override;
    bool seek64(uint32_t low, uint32_t high) override;
    uint64_t tell64() override;

private:
    bool moveTo(uint64_t position);

    Output &m_inner;
    std::vector<unsigned char> m_buffer;
    // The offset of the first gathered byte, where the inner output stands.
    uint64_t m_base = 0;
    // The offset of the next byte written, within the gathered bytes or just past them.
    uint64_t m_position = 0;
    // The end of everything written so far, or of the file the inner output stood at the end of.
    uint64_t m_end = 0;
};

} // namespace vantrel
