/*
 * Gives writers a default for each operation, so that a subclass overrides only what it supports.
 * The seeks report success without moving anything, and positions and writes answer 0.
 * writeWithProgress is the exception: it passes its data to the virtual write(), and so to the
 * subclass.
 */
#include "foundation/streams/Output.h"

#include "platform/system/Fatal.h"

namespace vantrel {

Output::~Output() {
    verifyOutput();
}

void Output::verifyOutput() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "Output");
}

bool Output::seekToEnd() {
    verifyOutput();
    return true;
}

bool Output::seek(uint32_t) {
    verifyOutput();
    return true;
}

uint32_t Output::tell() {
    verifyOutput();
    return 0;
}

uint32_t Output::write(const void *, uint32_t, uint32_t) {
    verifyOutput();
    return 0;
}

uint32_t Output::writeWithProgress(const void *data, uint32_t size, uint32_t count,
                                   ProgressMonitor *) {
    verifyOutput();
    return write(data, size, count);
}

bool Output::seek64(uint32_t, uint32_t) {
    verifyOutput();
    return true;
}

uint64_t Output::tell64() {
    verifyOutput();
    return 0;
}

uint64_t Output::reservedOperation(uint32_t, uint32_t, uint32_t, uint32_t) {
    verifyOutput();
    return 0;
}

} // namespace vantrel
