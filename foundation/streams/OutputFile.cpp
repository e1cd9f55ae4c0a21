/*
 * Writes to one of three targets: a lent file, an owned file or a lent stdio stream. handle()
 * picks the file, and the operations test m_stream first or get null from handle() when a stream
 * is in use. For files, position and size are tracked here as pairs of 32-bit halves and updated
 * after each successful seek or write, so telling the position needs no file call.
 */
#include "foundation/streams/OutputFile.h"

#include "foundation/core/vt64.h"
#include "foundation/files/FileSys.h"
#include "foundation/text/XString.h"
#include "platform/system/Fatal.h"

namespace vantrel {

OutputFile::OutputFile(platform::File *file) : m_lent(file) {}

OutputFile::OutputFile(platform::File *file, bool append) : m_lent(file) {
    // Without append, or with a null or closed file, the counters keep their initial 0.
    if (!append || !file || !file->isOpen())
        return;
    const int64_t sz = FileSys::fileSize64(*file, nullptr);
    if (sz < 0)
        return;
    setSize(static_cast<uint64_t>(sz));
    setPosition(static_cast<uint64_t>(sz));
    file->seek(0, platform::SeekFrom::End);
}

OutputFile::OutputFile(FILE *stream) : m_stream(stream) {}

OutputFile::OutputFile(platform::File &&owned) : m_ownsHandle(true), m_owned(std::move(owned)) {}

OutputFile::~OutputFile() {
    platform::verifyCheckByte(m_magic, kCheckByte, "OutputFile");
    // m_owned holds an open file only when this object owns one, so a lent file or stream stays
    // open for its owner.
    m_owned.close();
    m_lent = nullptr;
}

platform::File *OutputFile::handle() {
    // Null over a stream is what makes seek64 and tell64 answer false and 0 there.
    if (m_stream)
        return nullptr;
    platform::File *f = m_ownsHandle ? &m_owned : m_lent;
    return (f && f->isOpen()) ? f : nullptr;
}

uint64_t OutputFile::size() const {
    // The halves are joined into one value: high 1 and low 5 give 4294967301.
    return static_cast<uint64_t>(vt64::toInt64(m_sizeLow, m_sizeHigh));
}

uint64_t OutputFile::position() const {
    return static_cast<uint64_t>(vt64::toInt64(m_positionLow, m_positionHigh));
}

void OutputFile::setSize(uint64_t v) {
    vt64::toDwords(static_cast<int64_t>(v), m_sizeLow, m_sizeHigh);
}

void OutputFile::setPosition(uint64_t v) {
    vt64::toDwords(static_cast<int64_t>(v), m_positionLow, m_positionHigh);
}

OutputFile *OutputFile::createFileUtf8(const char *utf8Path, LogBase *log) {
    bool ok = false;
    platform::File f = openForWriteUtf8(utf8Path, &ok, log);
    if (!ok)
        return nullptr;
    // The open file moves into the new object, which closes it on destruction; the caller must
    // delete the object.
    return new OutputFile(std::move(f));
}

platform::File OutputFile::openForWriteUtf8(const char *utf8Path, bool *ok, LogBase *log) {
    if (ok)
        *ok = false;
    XString x;
    x.setFromUtf8(utf8Path ? utf8Path : "");
    platform::File f = FileSys::createFileForWriting(0, x, log);
    if (ok)
        *ok = f.isOpen();
    return f;
}

platform::File OutputFile::openForAppendUtf8(const char *utf8Path, bool *ok, LogBase *log) {
    if (ok)
        *ok = false;
    XString x;
    x.setFromUtf8(utf8Path ? utf8Path : "");
    platform::File f = FileSys::openForAppend(x, log);
    // A file that cannot be moved to its end is closed, so that `*ok` is never true for a file
    // whose next write could land on existing data.
    if (f.isOpen() && !f.seek(0, platform::SeekFrom::End))
        f.close();
    if (ok)
        *ok = f.isOpen();
    return f;
}

FILE *OutputFile::getStream() {
    platform::verifyCheckByte(m_magic, kCheckByte, "OutputFile");
    return m_stream;
}

bool OutputFile::seekToEnd() {
    platform::verifyCheckByte(m_magic, kCheckByte, "OutputFile");
    if (m_stream) {
        setPosition(size());
        return std::fseek(m_stream, 0, SEEK_END) == 0;
    }
    platform::File *f = handle();
    if (!f)
        return false;
    int64_t at = 0;
    if (!f->seek(0, platform::SeekFrom::End, &at))
        return false;
    // The file's end, which a lent file may have past what was written here.
    setPosition(static_cast<uint64_t>(at));
    // The size only grows here; a smaller end does not lower the high-water mark.
    if (static_cast<uint64_t>(at) > size())
        setSize(static_cast<uint64_t>(at));
    return true;
}

bool OutputFile::seek(uint32_t offset) {
    platform::verifyCheckByte(m_magic, kCheckByte, "OutputFile");
    if (m_stream)
        return std::fseek(m_stream, static_cast<long>(offset), SEEK_SET) == 0;
    platform::File *f = handle();
    if (!f)
        return false;
    int64_t at = 0;
    if (!f->seek(offset, platform::SeekFrom::Begin, &at))
        return false;
    // The position is taken from what the file reports, not from the requested offset.
    setPosition(static_cast<uint64_t>(at));
    return true;
}

uint32_t OutputFile::tell() {
    platform::verifyCheckByte(m_magic, kCheckByte, "OutputFile");
    if (m_stream) {
        // ftell answers -1 on failure, which becomes 0 and so looks the same as the start of the
        // file.
        const long at = std::ftell(m_stream);
        return at < 0 ? 0 : static_cast<uint32_t>(at);
    }
    if (!handle())
        return 0;
    // Only the low half: at 4 GiB + 5 this returns 5, and tell64() gives the full position.
    return m_positionLow;
}

uint32_t OutputFile::write(const void *data, uint32_t size, uint32_t count) {
    platform::verifyCheckByte(m_magic, kCheckByte, "OutputFile");
    if (!data || size == 0 || count == 0)
        return 0;
    // A stream may accept part of the items, and fwrite's count of whole items is returned. The
    // file path below returns either the full count or 0.
    if (m_stream)
        return static_cast<uint32_t>(std::fwrite(data, size, count, m_stream));
    platform::File *f = handle();
    if (!f)
        return 0;
    const uint64_t n = static_cast<uint64_t>(size) * count;
    if (!f->writeAll(data, n)) {
        // Part of the bytes may have gone out: take the position from the file again.
        int64_t at = 0;
        // Moving by 0 from the current place changes nothing and just reports where the file
        // stands.
        if (f->seek(0, platform::SeekFrom::Current, &at)) {
            setPosition(static_cast<uint64_t>(at));
            if (static_cast<uint64_t>(at) > this->size())
                setSize(static_cast<uint64_t>(at));
        }
        // A 0 does not mean the file is unchanged; the position taken above shows how far the
        // write got.
        return 0;
    }
    const uint64_t pos = position() + n;
    setPosition(pos);
    // After 100 bytes from the start, a seek to 10 and a write of 5 leave the position at 15 and
    // the size at 100. The parameter `size` hides the method, hence `this->`.
    if (pos > this->size())
        setSize(pos);
    return count;
}

bool OutputFile::seek64(uint32_t low, uint32_t high) {
    platform::verifyCheckByte(m_magic, kCheckByte, "OutputFile");
    platform::File *f = handle();
    if (!f)
        return false;
    const int64_t target = vt64::toInt64(low, high);
    if (!f->seek(target, platform::SeekFrom::Begin))
        return false;
    // Set only once the file has moved, so a failed seek leaves the old position in place.
    setPosition(static_cast<uint64_t>(target));
    return true;
}

uint64_t OutputFile::tell64() {
    platform::verifyCheckByte(m_magic, kCheckByte, "OutputFile");
    if (!handle())
        return 0;
    return position();
}

} // namespace vantrel
