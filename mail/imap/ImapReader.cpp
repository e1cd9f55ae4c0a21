/*
 * Reads server answers from a LineChannel and joins each line with the literals it announces.
 * After each piece of a line, readLine asks literalCount whether counted bytes follow;
 * readResponse collects whole lines until isTaggedLine accepts one. beginResponse belongs before
 * each answer, or the byte count runs on from the previous one towards the limit.
 */
#include "mail/imap/ImapReader.h"

#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "net/LineChannel.h"

#include <cstring>
#include <string>

namespace vantrel {

ImapReader::ImapReader(LineChannel &channel) : m_channel(channel) {
    m_channel.setMaxLineBytes(kMaxLineBytes);
    m_channel.setMaxTotalBytes(kMaxResponseBytes);
}

void ImapReader::beginResponse() {
    m_channel.resetCount();
}

bool ImapReader::literalCount(const char *line, uint32_t size, uint64_t &count) {
    if (size < 5 || line[size - 1] != '\n' || line[size - 2] != '\r' || line[size - 3] != '}')
        return false;
    uint32_t b = size - 3;
    while (b > 0 && line[b - 1] >= '0' && line[b - 1] <= '9')
        --b;
    if (b == size - 3 || b == 0 || line[b - 1] != '{')
        return false;
    count = 0;
    for (uint32_t i = b; i < size - 3; ++i) {
        const uint64_t digit = static_cast<uint64_t>(line[i] - '0');
        // The test comes before the multiplication, so a long run of digits sticks at UINT64_MAX
        // instead of wrapping to a small count.
        count = count > (UINT64_MAX - digit) / 10 ? UINT64_MAX : count * 10 + digit;
    }
    return true;
}

bool ImapReader::readLine(StringBuffer &out, LogBase &log) {
    const int start = out.getSize();
    for (;;) {
        const int pieceStart = out.getSize();
        if (!m_channel.readLine(out, log, nullptr)) {
            out.shorten(out.getSize() - start);
            return false;
        }
        const uint32_t pieceSize = static_cast<uint32_t>(out.getSize() - pieceStart);
        // The size test keeps this look inside the current piece, so a CR that ends a literal is
        // not mistaken for part of the line ending.
        if (pieceSize >= 3 && out.charAt(out.getSize() - 3) == '\r') {
            // CR CR LF: one CR goes.
            out.shorten(2);
            out.appendChar('\n');
        }
        uint64_t count = 0;
        if (!literalCount(out.getString() + pieceStart,
                          static_cast<uint32_t>(out.getSize() - pieceStart), count))
            return true;
        if (!m_channel.fitsTotal(count)) {
            log.logError("The server announced a literal larger than the response limit");
            log.logData("literalSize", std::to_string(count).c_str());
            out.shorten(out.getSize() - start);
            return false;
        }
        // fitsTotal has held the count to the response limit of 2^30 bytes, so the cast to 32 bits
        // loses nothing.
        if (!m_channel.readExact(static_cast<uint32_t>(count), out, log, nullptr)) {
            out.shorten(out.getSize() - start);
            return false;
        }
    }
}

bool ImapReader::isTaggedLine(const StringBuffer &line, const char *tag) {
    const size_t n = tag ? std::strlen(tag) : 0;
    return n > 0 && line.getSize() > 0 && line.charAt(0) != '*' &&
           static_cast<size_t>(line.getSize()) >= n && std::memcmp(line.getString(), tag, n) == 0;
}

bool ImapReader::readResponse(const char *tag, ExtPtrArray &lines, LogBase &log,
                              const std::function<void(const StringBuffer &)> &seen) {
    for (;;) {
        auto *line = new StringBuffer();
        if (!readLine(*line, log)) {
            delete line;
            return false;
        }
        // The list owns the line from here on, even if a later read fails.
        lines.append(line);
        if (seen)
            seen(*line);
        if (isTaggedLine(*line, tag))
            return true;
    }
}

} // namespace vantrel
