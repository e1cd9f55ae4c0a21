#pragma once
#include "compress/pipeline/DataProcessor.h"

#include <cstdint>

namespace vantrel {

// A pipeline stage that passes its bytes through unchanged and computes their CRC-32. It
// never encrypts, whatever its settings say.
class CrcProcessor : public DataProcessor {
public:
    CrcProcessor();
    ~CrcProcessor() override;

    const char *getTypeName() override;
    void start() override;
    void finish() override;
    int32_t pump(LogBase &log) override;

    // The CRC-32 of the bytes, after a run that went through.
    uint32_t getCrc() const;
};

} // namespace vantrel
