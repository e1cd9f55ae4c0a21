/*
 * Serves byte ranges from either a memory block or an open file through one interface, with
 * m_fileMode choosing the source on each call. Memory requests return pointers straight into the
 * block after a range check. File requests go through m_window, and m_windowOffset and
 * m_windowLength record which bytes it holds; a length of 0 means it answers nothing. A pointer
 * obtained in file mode therefore holds only until a later call refills or clears the window. A
 * source has to be set before reads return data.
 */
#include "foundation/files/MemoryData.h"

#include "foundation/core/ByteOrder.h"
#include "foundation/core/Memory.h"
#include "platform/system/Fatal.h"

#include <algorithm>

namespace vantrel {

MemoryData::MemoryData() = default;

MemoryData::~MemoryData() {
    platform::verifyCheckByte(m_magic, kCheckByte, "MemoryData");
    freeBlock();
    m_size = 0;
    m_window.clear();
    m_file.close();
}

// Forgets a borrowed block and frees an owned one. m_size is left alone, so callers reset it
// themselves.
void MemoryData::freeBlock() {
    if (m_ownsMemory && m_data)
        vtFree(const_cast<unsigned char *>(m_data));
    m_data = nullptr;
}

void MemoryData::setDataFromMemory(const void *data, uint32_t size) {
    platform::verifyCheckByte(m_magic, kCheckByte, "MemoryData");
    // A replaced block that belongs to this view would otherwise leak.
    if (m_data && m_data != data)
        freeBlock();
    m_fileMode = false;
    m_data = static_cast<const unsigned char *>(data);
    m_size = data ? size : 0;
    m_windowOffset = 0;
    m_windowLength = 0;
    m_window.clear();
}

void MemoryData::setOwnsMemory(bool owns) {
    platform::verifyCheckByte(m_magic, kCheckByte, "MemoryData");
    m_ownsMemory = owns;
}

bool MemoryData::setDataFromFileUtf8(const char *utf8Path, LogBase *log) {
    platform::verifyCheckByte(m_magic, kCheckByte, "MemoryData");
    // The open comes before any member changes, so a failure leaves the mode and window as they
    // were.
    if (!m_file.openUtf8(utf8Path, log))
        return false;
    m_fileMode = true;
    m_fileSizeKnown = false;
    m_path.setString(utf8Path);
    // Without this reset, bytes of the previous file could answer a request for the same offset in
    // the new one.
    m_windowOffset = 0;
    m_windowLength = 0;
    m_window.clear();
    return true;
}

const StringBuffer &MemoryData::getFilePath() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "MemoryData");
    return m_path;
}

void MemoryData::clearMemoryData() {
    platform::verifyCheckByte(m_magic, kCheckByte, "MemoryData");
    if (m_fileMode)
        m_file.close();
    m_fileSizeKnown = false;
    freeBlock();
    m_window.clear();
    m_size = 0;
    m_windowOffset = 0;
    m_windowLength = 0;
}

uint64_t MemoryData::getSize() {
    platform::verifyCheckByte(m_magic, kCheckByte, "MemoryData");
    if (!m_fileMode)
        return m_data ? m_size : 0;
    // Asked once per entry when an archive is extracted: one status call per file is enough.
    if (!m_fileSizeKnown)
        m_fileSizeKnown = m_file.getSize(m_fileSize);
    // A failed query leaves m_fileSizeKnown false, so the next call asks the file again.
    return m_fileSizeKnown ? m_fileSize : 0;
}

const unsigned char *MemoryData::getData(uint32_t offset, uint32_t len) {
    platform::verifyCheckByte(m_magic, kCheckByte, "MemoryData");
    if (!m_fileMode) {
        // Testing offset first keeps m_size - offset from wrapping. With size 10, offset 8 and len
        // 4, only 2 bytes remain, so the result is null.
        if (!m_data || offset >= m_size || len > m_size - offset)
            return nullptr;
        return m_data + offset;
    }
    // A hit needs the same start offset: a window of 30 bytes at 100 answers (100, 4), but (104,
    // 4) reads the file again.
    if (m_windowLength > 0 && m_windowOffset == offset && m_windowLength >= len)
        return m_window.getData2();
    if (!m_file.readAt(offset, len, &m_window)) {
        // The window's bytes are gone: it must not answer a later request.
        m_windowLength = 0;
        return nullptr;
    }
    m_windowOffset = offset;
    m_windowLength = len;
    return m_window.getDataSafe();
}

const unsigned char *MemoryData::getDataUpTo(uint32_t offset, uint32_t max, uint32_t *got) {
    platform::verifyCheckByte(m_magic, kCheckByte, "MemoryData");
    if (got)
        *got = 0;
    if (!m_fileMode) {
        if (!m_data || offset >= m_size || max == 0)
            return nullptr;
        // With size 10, offset 8 and max 4, *got becomes 2.
        if (got)
            *got = std::min(m_size - offset, max);
        return m_data + offset;
    }
    if (max == 0)
        return nullptr;
    // A window cut short by the end of the file is smaller than max, so repeating that request
    // reads the file again.
    if (m_windowLength > 0 && m_windowOffset == offset && m_windowLength >= max) {
        if (got)
            *got = max;
        return m_window.getData2();
    }
    if (!m_file.readUpTo(offset, max, &m_window) || m_window.getSize() == 0) {
        m_windowLength = 0;
        return nullptr;
    }
    m_windowOffset = offset;
    m_windowLength = m_window.getSize();
    if (got)
        *got = m_windowLength;
    return m_window.getData2();
}

const unsigned char *MemoryData::findSignature(uint32_t *offset, uint32_t signature) {
    platform::verifyCheckByte(m_magic, kCheckByte, "MemoryData");
    return findCore(offset, signature, signature);
}

const unsigned char *MemoryData::findEitherSignature(uint32_t *offset, uint32_t sig1,
                                                     uint32_t sig2) {
    platform::verifyCheckByte(m_magic, kCheckByte, "MemoryData");
    return findCore(offset, sig1, sig2);
}

const unsigned char *MemoryData::findCore(uint32_t *offset, uint32_t sig1, uint32_t sig2) {
    if (!offset)
        return nullptr;
    if (m_fileMode) {
        if (!m_file.findEitherSignature(offset, sig1, sig2, &m_window)) {
            m_windowLength = 0;
            return nullptr;
        }
        m_windowOffset = *offset;
        // The window now counts as the 4 marker bytes, so getData at the found offset with len up
        // to 4 needs no further read.
        m_windowLength = 4;
        return m_window.getData2();
    }
    if (!m_data)
        return nullptr;
    // Steps one byte at a time, so unaligned markers are found. A match leaves *offset on the
    // marker; the caller must advance it before searching on. Without a match in 10 bytes, a
    // search from 0 stops with *offset at 7, where fewer than 4 bytes remain.
    while (*offset < m_size && m_size - *offset >= 4) {
        const unsigned char *p = m_data + *offset;
        const uint32_t word = load32le(p);
        if (word == sig1 || word == sig2)
            return p;
        ++*offset;
    }
    return nullptr;
}

} // namespace vantrel
