/*
 * Reads blocks at given offsets from one open file and searches it for 4-byte markers. The public
 * reads and searches check the object's marker byte and then hand over to readCore and findCore,
 * which fail unless a file is open. readCore passes its offset with the read, while findCore has
 * to move the file position first, because the scan reads on from wherever the file stands. The
 * scan itself is static and works on any platform::File, without touching a FileAccess object.
 */
#include "foundation/files/FileAccess.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/files/FileSys.h"
#include "platform/system/Fatal.h"

#include <cstring>
#include <vector>

namespace vantrel {

namespace {

constexpr uint32_t kScanChunk = 20000;

} // namespace

FileAccess::~FileAccess() {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileAccess");
    m_file.close();
}

bool FileAccess::openUtf8(const char *utf8Path, LogBase *log) {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileAccess");
    if (!utf8Path || !*utf8Path)
        return false;
    m_file.close();
    m_position = 0;
    // The old file is already closed at this point, so a failed open leaves the object without a
    // file and not with the previous one.
    m_file = FileSys::openForReadingUtf8(utf8Path, log);
    return m_file.isOpen();
}

void FileAccess::close() {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileAccess");
    m_file.close();
    m_position = 0;
}

bool FileAccess::isOpen() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileAccess");
    return m_file.isOpen();
}

bool FileAccess::getSize(uint64_t &size) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileAccess");
    size = 0;
    return m_file.isOpen() && m_file.getSize(size);
}

bool FileAccess::readCore(uint32_t offset, uint32_t len, DataBuffer *out, bool exact) {
    if (!out || !m_file.isOpen())
        return false;
    out->clear();
    if (!out->ensureCapacity(len))
        return false;
    const int64_t n = m_file.readAt(offset, out->getDataSafe(), len);
    if (n < 0)
        return false;
    out->setDataSize(static_cast<uint32_t>(n));
    m_position = offset + static_cast<uint32_t>(n);
    // A short read fails only in exact mode, and even then `out` keeps the bytes that did arrive.
    return exact ? static_cast<uint32_t>(n) == len : true;
}

bool FileAccess::readAt(uint32_t offset, uint32_t len, DataBuffer *out) {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileAccess");
    return readCore(offset, len, out, true);
}

bool FileAccess::readUpTo(uint32_t offset, uint32_t max, DataBuffer *out) {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileAccess");
    return readCore(offset, max, out, false);
}

bool FileAccess::findSignature(uint32_t *offset, uint32_t signature, DataBuffer *out) {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileAccess");
    // One marker is searched for as a pair of equal ones, so both public searches share the same
    // code.
    return findCore(offset, signature, signature, out);
}

bool FileAccess::findEitherSignature(uint32_t *offset, uint32_t sig1, uint32_t sig2,
                                     DataBuffer *out) {
    platform::verifyCheckByte(m_magic, kCheckByte, "FileAccess");
    return findCore(offset, sig1, sig2, out);
}

bool FileAccess::findCore(uint32_t *offset, uint32_t sig1, uint32_t sig2, DataBuffer *out) {
    if (!offset || !out || !m_file.isOpen())
        return false;
    if (!m_file.seek(*offset, platform::SeekFrom::Begin))
        return false;
    uint64_t skipped = 0;
    uint32_t found = 0;
    uint32_t after = 0;
    if (!scanForSignature(m_file, sig1, sig2, skipped, found, after))
        return false;
    // Offsets here are 32-bit: a marker beyond 4 GiB cannot be reported.
    const uint64_t at = static_cast<uint64_t>(*offset) + skipped;
    // The end of the marker must fit in 32 bits too: a marker at 0xFFFFFFFB is the last one
    // accepted, as adding 4 gives 0xFFFFFFFF.
    if (at + 4 > 0xFFFFFFFFu)
        return false;
    unsigned char bytes[4];
    // Puts the matched word back into the byte order it has in the file, which also tells the
    // caller of findEitherSignature which marker was met.
    store32le(bytes, found);
    out->clear();
    if (!out->append(bytes, 4))
        return false;
    *offset = static_cast<uint32_t>(at);
    m_position = static_cast<uint32_t>(at + 4);
    return true;
}

bool FileAccess::scanForSignature(platform::File &file, uint32_t sig1, uint32_t sig2,
                                  uint64_t &skipped, uint32_t &found, uint32_t &bufferedAfter) {
    std::vector<unsigned char> buf(kScanChunk);
    int64_t got = file.read(buf.data(), kScanChunk);
    if (got < 4)
        return false;
    uint32_t have = static_cast<uint32_t>(got);
    uint32_t pos = 0;
    uint64_t count = 0;
    for (;;) {
        // `pos` never passes `have`, so the unsigned difference cannot wrap.
        while (have - pos >= 4) {
            const uint32_t word = load32le(buf.data() + pos);
            if (word == sig1 || word == sig2) {
                skipped = count;
                found = word;
                // The file position is now this many bytes past the marker. With 20000 bytes read
                // and a match at 100, it is 19896; a caller reading on must allow for them.
                bufferedAfter = have - pos - 4;
                return true;
            }
            // `pos` restarts with each refill, but `count` runs on over the whole scan and so
            // gives the distance from the start.
            ++pos;
            ++count;
        }
        // Keep the last bytes (fewer than four) and refill behind them.
        const uint32_t keep = have - pos;
        // A marker may straddle two reads. After a full chunk `pos` stops at 19997, the last 3
        // bytes move to the front and up to 19997 new ones follow. It has to be memmove because
        // after a short read the ranges can overlap: 4 bytes with `pos` 1 move 1-3 onto 0-2.
        std::memmove(buf.data(), buf.data() + pos, keep);
        got = file.read(buf.data() + keep, kScanChunk - keep);
        if (got <= 0)
            return false;
        have = keep + static_cast<uint32_t>(got);
        pos = 0;
    }
}

} // namespace vantrel
