/*
 * Leaves the byte work to the base class's pass-through pump: setDecryptor() only stores the lent
 * pointer, and start() clears the encryptor, so this stage brings none into a run.
 */
#include "compress/pipeline/ZipDecodeProcessor.h"

namespace vantrel {

ZipDecodeProcessor::ZipDecodeProcessor() = default;

ZipDecodeProcessor::~ZipDecodeProcessor() {
    m_decryptor = nullptr;
}

const char *ZipDecodeProcessor::getTypeName() {
    return "PassThruProcessor";
}

void ZipDecodeProcessor::start() {
    resetForRun(false);
    m_encryptor = nullptr;
}

int32_t ZipDecodeProcessor::pump(LogBase &log) {
    return pumpPassThrough(log);
}

void ZipDecodeProcessor::setDecryptor(PwdProtect *decryptor) {
    m_decryptor = decryptor;
}

} // namespace vantrel
