/*
 * Hands out a file's bytes in chunks through one handle, held by value in m_owned or lent through
 * m_lent. handle() picks between them and gives null for a file that is not open, which
 * endOfStream takes as the end. readChunk detaches the file once a read delivers nothing, so a new
 * file has to be attached before more can be read. m_shortRead carries the knowledge of the end
 * from one read to the next, and the methods that move the position clear it.
 */
#include "foundation/files/FileDataSource.h"

#include "foundation/core/vt64.h"
#include "foundation/files/FileAccess.h"
#include "foundation/files/FileSys.h"
#include "platform/system/Fatal.h"

namespace vantrel {

FileDataSource::~FileDataSource() {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileDataSource");
    detach();
}

platform::File *FileDataSource::handle() const {
    platform::File *f = m_ownsHandle ? const_cast<platform::File *>(&m_owned) : m_lent;
    return (f && f->isOpen()) ? f : nullptr;
}

void FileDataSource::detach() {
    m_shortRead = false;
    m_owned.close();
    m_lent = nullptr;
    m_ownsHandle = false;
}

void FileDataSource::setHandleNotOwned(platform::File *file) {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileDataSource");
    // detach() would close m_owned before it could be attached, so the source's own file is left
    // as it is.
    if (file == &m_owned)
        return;
    detach();
    m_lent = file;
}

void FileDataSource::setHandleOwned(platform::File &&file) {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileDataSource");
    // Closes a file owned earlier and clears m_shortRead, which would otherwise make the first
    // read of the new file look like its end.
    detach();
    m_owned = std::move(file);
    m_ownsHandle = true;
}

FileDataSource *FileDataSource::openFileUtf8(const char *utf8Path, LogBase *log) {
    platform::File f = FileSys::openForReadingUtf8(utf8Path ? utf8Path : "", log);
    if (!f.isOpen())
        return nullptr;
    auto *src = new FileDataSource();
    src->setHandleOwned(std::move(f));
    return src;
}

bool FileDataSource::getFileSize64(uint32_t *low, uint32_t *high) {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileDataSource");
    if (low)
        *low = 0;
    if (high)
        *high = 0;
    platform::File *f = handle();
    if (!f)
        return false;
    const int64_t size = FileSys::fileSize64(*f, nullptr);
    if (size < 0)
        return false;
    uint32_t lo = 0;
    uint32_t hi = 0;
    vt64::toDwords(size, lo, hi);
    if (low)
        *low = lo;
    if (high)
        *high = hi;
    return true;
}

bool FileDataSource::readChunk(void *buf, uint32_t max, uint32_t *got) {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileDataSource");
    if (got)
        *got = 0;
    if (max == 0 || !buf)
        return false;
    platform::File *f = handle();
    if (!f)
        return true;
    // File::read stops short only at the end of the file.
    const int64_t n = m_shortRead ? 0 : f->read(buf, max);
    // A read error fails the operation instead of passing for the end of the data.
    if (n < 0)
        return false;
    // An owned file is closed here, at the read that finds the end, and not first in the
    // destructor; a lent one is merely forgotten.
    if (n == 0) {
        detach();
        return true;
    }
    // With max 4096, a read of 1000 bytes sets the flag, and the next call ends the source without
    // reading. A read of exactly 4096 leaves it clear, so the next call has to ask the file.
    m_shortRead = static_cast<uint64_t>(n) < max;
    noteDelivered(static_cast<uint32_t>(n));
    if (got)
        *got = static_cast<uint32_t>(n);
    return true;
}

bool FileDataSource::endOfStream() {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileDataSource");
    return handle() == nullptr;
}

bool FileDataSource::seekTo(uint32_t offset) {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileDataSource");
    platform::File *f = handle();
    if (!f)
        return true;
    m_shortRead = false;
    return f->seek(offset, platform::SeekFrom::Begin);
}

bool FileDataSource::findSignature(uint32_t signature, uint32_t *skipped) {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileDataSource");
    if (skipped)
        *skipped = 0;
    platform::File *f = handle();
    if (!f)
        return false;
    m_shortRead = false;
    uint64_t count = 0;
    uint32_t found = 0;
    uint32_t after = 0;
    if (!FileAccess::scanForSignature(*f, signature, signature, count, found, after))
        return false;
    // The skip count is a 32-bit result: a marker further away than that is not reported.
    if (count > 0xFFFFFFFFu)
        return false;
    // The scan reads ahead and leaves the file `after` bytes past the marker. With after = 100 the
    // position moves back 100 bytes, so the next readChunk starts right behind the marker.
    if (!f->seek(-static_cast<int64_t>(after), platform::SeekFrom::Current))
        return false;
    if (skipped)
        *skipped = static_cast<uint32_t>(count);
    return true;
}

} // namespace vantrel
