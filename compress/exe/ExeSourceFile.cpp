/*
 * Reads a file at offsets in two ways: read fills the caller's buffer directly, view hands out
 * pointers into a buffered window. Both test the range against the size that open stored.
 */
#include "compress/exe/ExeSourceFile.h"

#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

bool ExeSourceFile::open(const char *utf8Path, LogBase &log) {
    m_file = FileSys::openForReadingUtf8(utf8Path, &log);
    // Forgets the window of a file opened earlier, whose bytes would otherwise answer for the new
    // one.
    m_windowLength = 0;
    if (!m_file.isOpen())
        return false;
    if (!m_file.getSize(m_size)) {
        log.logData("filename", utf8Path);
        log.logError("Failed to get file size");
        m_file.close();
        return false;
    }
    return true;
}

bool ExeSourceFile::read(uint64_t offset, void *out, uint64_t length) {
    if (!contains(offset, length))
        return false;
    return m_file.readAt(offset, out, length) == static_cast<int64_t>(length);
}

const unsigned char *ExeSourceFile::view(uint64_t offset, uint32_t length) {
    if (!contains(offset, length))
        return nullptr;
    // With 65536 bytes held from offset 1000, 16 bytes at 66000 are a hit (65000 + 16), at 66530 a
    // miss (65530 + 16).
    if (offset >= m_windowOffset && offset - m_windowOffset + length <= m_windowLength)
        return m_window.data() + (offset - m_windowOffset);
    // Near the end of the file the window shrinks to what is left; a request above 64 KiB enlarges
    // it.
    const uint64_t want =
        std::max<uint64_t>(length, std::min<uint64_t>(kWindowSize, m_size - offset));
    m_window.resize(want);
    // Stays zero if the read fails, since the buffer no longer matches the old window offset.
    m_windowLength = 0;
    if (m_file.readAt(offset, m_window.data(), want) != static_cast<int64_t>(want))
        return nullptr;
    m_windowOffset = offset;
    m_windowLength = want;
    return m_window.data();
}

} // namespace vantrel
