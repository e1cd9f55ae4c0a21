/*
 * Gives bounded, seekable reads over a file or a memory block through one buffer. Two positions
 * are kept: m_position is where the caller reads, m_sourcePosition where the underlying source
 * stands. Seeking changes only the first, and pull brings the source into line when bytes are
 * really needed. Small reads go through refill and the buffer, large ones straight to the caller's
 * memory.
 */
#include "markup/xmp/ImageSource.h"

#include "foundation/files/FileDataSource.h"
#include "foundation/streams/Output.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

namespace {

// Reads of at least this many bytes bypass the buffer.
constexpr uint32_t kBufferSize = 16 * 1024;

} // namespace

// Both positions start at 0 and pull seeks only when they differ, so the file source must stand at
// its start when it is handed in.
ImageSource::ImageSource(FileDataSource &file, uint64_t size)
    : m_source(&file), m_file(&file), m_size(size), m_buffer(new unsigned char[kBufferSize]) {}

// A null block counts as size 0, whatever `size` says, so reads of it end at once.
ImageSource::ImageSource(const unsigned char *data, uint32_t size)
    : m_source(&m_memory), m_block(data), m_size(data ? size : 0),
      m_buffer(new unsigned char[kBufferSize]) {
    m_memory.initializeMemSource(m_block, static_cast<uint32_t>(m_size));
}

ImageSource::~ImageSource() = default;

bool ImageSource::seek(uint64_t offset) {
    // An offset equal to the size is accepted and means the end.
    if (offset > m_size)
        return false;
    m_position = offset;
    return true;
}

bool ImageSource::pull(unsigned char *out, uint32_t count) {
    if (m_sourcePosition != m_position) {
        // File offsets are 32-bit in the data sources; a memory source seeks by starting
        // again at the offset.
        if (m_position > 0xFFFFFFFFu)
            return false;
        if (m_file) {
            if (!m_file->seekTo(static_cast<uint32_t>(m_position)))
                return false;
        } else {
            m_memory.initializeMemSource(m_block + m_position,
                                         static_cast<uint32_t>(m_size - m_position));
        }
        m_sourcePosition = m_position;
    }
    uint32_t done = 0;
    while (done < count) {
        uint32_t got = 0;
        // A chunk of zero bytes counts as failure, since the loop would otherwise never finish.
        if (!m_source->readChunk(out + done, count - done, &got) || got == 0)
            return false;
        done += got;
        m_sourcePosition += got;
    }
    return true;
}

bool ImageSource::refill() {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kBufferSize, m_size - m_position));
    m_bufferStart = m_position;
    // Emptied before pull overwrites the buffer: after a failed read, the old range must not be
    // taken for valid bytes.
    m_bufferFill = 0;
    if (n == 0 || !pull(m_buffer.get(), n))
        return false;
    m_bufferFill = n;
    return true;
}

bool ImageSource::read(void *out, uint64_t count) {
    // Compared by subtraction, which cannot wrap because m_position never exceeds m_size; adding a
    // huge `count` to the position could.
    if (count > m_size - m_position)
        return false;
    auto *to = static_cast<unsigned char *>(out);
    while (count > 0) {
        // With bytes 0 to 16383 buffered, a read of 1000 at 16000 copies 384 here, refills at
        // 16384 and copies the other 616 on the next pass.
        if (m_position >= m_bufferStart && m_position < m_bufferStart + m_bufferFill) {
            const uint64_t at = m_position - m_bufferStart;
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(m_bufferFill - at, count));
            std::memcpy(to, m_buffer.get() + at, n);
            to += n;
            count -= n;
            m_position += n;
            continue;
        }
        if (count >= kBufferSize) {
            // Capped so that the count fits pull's 32 bits; the loop fetches the remainder.
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, 0x40000000u));
            if (!pull(to, n))
                return false;
            to += n;
            count -= n;
            m_position += n;
            continue;
        }
        if (!refill())
            return false;
    }
    return true;
}

bool ImageSource::readSome(void *out, uint32_t max, uint32_t &got) {
    // At the end this gives 0 bytes and true, so callers tell the end from a failure by the
    // result.
    got = static_cast<uint32_t>(std::min<uint64_t>(max, m_size - m_position));
    if (got == 0)
        return true;
    if (!read(out, got)) {
        got = 0;
        return false;
    }
    return true;
}

bool ImageSource::copyTo(Output &out, uint64_t count, bool &writeFailed) {
    writeFailed = false;
    if (count > m_size - m_position)
        return false;
    constexpr uint32_t kBlock = 1u << 20;
    std::unique_ptr<unsigned char[]> block;
    while (count > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, kBlock));
        const unsigned char *from = nullptr;
        if (m_block) {
            from = m_block + m_position;
            m_position += n;
        } else {
            // Allocated once, at the first and largest block; `count` only shrinks, so later
            // blocks fit.
            if (!block)
                block.reset(new unsigned char[std::min<uint64_t>(count, kBlock)]);
            if (!read(block.get(), n))
                return false;
            from = block.get();
        }
        if (out.write(from, 1, n) != n) {
            writeFailed = true;
            return false;
        }
        count -= n;
    }
    return true;
}

bool ImageSource::readByte(uint8_t &out) {
    if (m_position >= m_bufferStart && m_position < m_bufferStart + m_bufferFill) {
        out = m_buffer[m_position - m_bufferStart];
        ++m_position;
        return true;
    }
    // Outside the buffered range, read refills the buffer, which then serves the following bytes,
    // or returns false at the end.
    return read(&out, 1);
}

} // namespace vantrel
