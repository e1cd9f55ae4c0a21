#pragma once
#include "compress/pipeline/DataProcessor.h"

#include <cstdint>

namespace vantrel {

class PwdProtect;

// A pipeline stage that removes traditional zip encryption with a lent decryptor that has
// already consumed the entry's 12-byte header; without a decryptor bytes pass unchanged.
class ZipDecodeProcessor : public DataProcessor {
public:
    ZipDecodeProcessor();
    ~ZipDecodeProcessor() override;

    const char *getTypeName() override;
    void start() override;
    int32_t pump(LogBase &log) override;

    // Not owned; positioned after the entry's encryption header.
    void setDecryptor(PwdProtect *decryptor);
};

} // namespace vantrel
