#pragma once
#include "compress/pipeline/CrcProcessor.h"
#include "compress/zip/PwdProtect.h"

namespace vantrel {

// A CrcProcessor that, with traditional encryption in its settings, writes the 12-byte
// encryption header from the settings' CRC first (also when no byte follows) and encrypts
// every byte after it. Its CRC is that of the plain bytes.
class ZipCrcProcessor : public CrcProcessor {
public:
    ZipCrcProcessor();
    ~ZipCrcProcessor() override;

    void start() override;

private:
    PwdProtect m_keys;
};

} // namespace vantrel
