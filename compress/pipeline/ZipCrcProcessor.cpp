/*
 * Decides at each start whether the CRC stage encrypts, by lending it m_keys or null.
 */
#include "compress/pipeline/ZipCrcProcessor.h"

namespace vantrel {

ZipCrcProcessor::ZipCrcProcessor() = default;

ZipCrcProcessor::~ZipCrcProcessor() = default;

void ZipCrcProcessor::start() {
    CrcProcessor::start();
    m_encryptor = traditionalEncryption() ? &m_keys : nullptr;
}

} // namespace vantrel
