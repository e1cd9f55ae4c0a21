/*
 * Lets the shared pass-through pump feed the CRC that start has reset; finish must follow the last
 * pump, as getCrc returns 0 until then.
 */
#include "compress/pipeline/CrcProcessor.h"

namespace vantrel {

CrcProcessor::CrcProcessor() = default;

CrcProcessor::~CrcProcessor() = default;

const char *CrcProcessor::getTypeName() {
    return "CrcProcessor";
}

void CrcProcessor::start() {
    resetForRun(true);
    m_encryptor = nullptr;
}

void CrcProcessor::finish() {
    m_crc = m_crcState.endStream();
}

int32_t CrcProcessor::pump(LogBase &log) {
    return pumpPassThrough(log);
}

uint32_t CrcProcessor::getCrc() const {
    return m_crc;
}

} // namespace vantrel
