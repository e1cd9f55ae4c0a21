/*
 * Loads a whole file into one heap block, or just its beginning into a buffer of the caller.
 * loadFileUtf8 builds the block first and creates the FileData only once every byte has arrived,
 * so an object it returns is always complete. That object then owns the block and frees it in its
 * destructor; the caller owns the object.
 */
#include "foundation/files/FileData.h"

#include "foundation/core/Memory.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/XString.h"
#include "platform/system/Fatal.h"
#include "platform/system/OsError.h"

#include <cstring>

namespace vantrel {

FileData::~FileData() {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileData");
    vtFree(m_data);
    m_data = nullptr;
}

FileData *FileData::loadFileUtf8(const char *utf8Path, LogBase *log) {
    platform::File f = FileSys::openForReadingUtf8(utf8Path ? utf8Path : "", log);
    if (!f.isOpen())
        return nullptr;
    uint64_t size = 0;
    if (!f.getSize(size))
        return nullptr;
    // The size and the 4 extra bytes must fit the 32-bit size.
    if (size > 0xFFFFFFFFull - 4) {
        if (log) {
            log->logError("File too large to load into memory");
            log->logData("filename", utf8Path);
        }
        return nullptr;
    }
    auto *block = static_cast<unsigned char *>(vtAlloc(static_cast<size_t>(size) + 4));
    // Zeroed before the read, so even an empty file has its terminator. For 10 bytes of content
    // these are bytes 10 to 13 of a 14-byte block.
    std::memset(block + size, 0, 4);
    const int64_t n = size ? f.read(block, size) : 0;
    if (n < 0) {
        // Taken before the path conversion and the logging, either of which may change the last
        // error.
        const uint32_t code = platform::getLastError();
        if (log) {
            XString x;
            x.setFromUtf8(utf8Path);
            log->logError("Failed to read file");
            log->logData("filename", x.getAnsi());
            log->logData("osErrorInfo", platform::errorText(code).c_str());
        }
        vtFree(block);
        return nullptr;
    }
    // Fewer bytes than the size promised, for instance because the file shrank meanwhile, discard
    // the block; this case is not logged. No FileData owns the block yet, so it is freed by hand.
    if (static_cast<uint64_t>(n) != size) {
        vtFree(block);
        return nullptr;
    }
    auto *fd = new FileData();
    fd->m_data = block;
    fd->m_size = static_cast<uint32_t>(size);
    return fd;
}

uint32_t FileData::readFilePrefix(const char *utf8Path, void *buf, uint32_t max, LogBase *log) {
    if (!buf || max == 0)
        return 0;
    platform::File f = FileSys::openForReadingUtf8(utf8Path ? utf8Path : "", log);
    if (!f.isOpen())
        return 0;
    const int64_t n = f.read(buf, max);
    // A read error and an empty file both come out as 0, so the caller cannot tell them apart.
    return n <= 0 ? 0 : static_cast<uint32_t>(n);
}

const unsigned char *FileData::getData() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileData");
    return m_data;
}

uint32_t FileData::getSize() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileData");
    return m_size;
}

} // namespace vantrel
