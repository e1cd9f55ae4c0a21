#pragma once
#include "compress/pipeline/DataProcessor.h"
#include "compress/zip/PwdProtect.h"

#include <cstdint>
#include <memory>

namespace vantrel {

class ZeeStream;

// A pipeline stage that deflates its input (raw RFC 1951 data) and computes the CRC-32 of
// it; with traditional encryption in its settings it writes the encryption header first and
// encrypts the compressed bytes. Each step gives the compressor the unsent input and a
// 25000-byte output buffer. One object serves one run.
class DeflateProcessor : public DataProcessor {
public:
    static constexpr uint32_t kOutBufSize = 25000;

    DeflateProcessor();
    explicit DeflateProcessor(int32_t level);
    ~DeflateProcessor() override;

    // As the base, plus the compressed bytes not yet sent and 1 until the stream has ended.
    uint32_t pendingBytes() override;
    const char *getTypeName() override;
    // A new compressor at the level; counts, CRC and output buffer cleared.
    void start() override;
    void finish() override;
    int32_t pump(LogBase &log) override;

    // The CRC-32 of the input, after a run that went through.
    uint32_t getCrc() const;

private:
    // One compression step over `available` input bytes; `consumed` tells how many it took.
    bool runStep(unsigned char *in, uint32_t available, bool finishing, uint32_t &consumed,
                 LogBase &log);
    bool sendPending(LogBase &log);

    int32_t m_level = 6;
    std::unique_ptr<ZeeStream> m_stream;
    bool m_deflateDone = false;
    std::unique_ptr<unsigned char[]> m_outBuf;
    uint32_t m_outValid = 0;
    uint32_t m_outSent = 0;
    PwdProtect m_keys;
};

} // namespace vantrel
