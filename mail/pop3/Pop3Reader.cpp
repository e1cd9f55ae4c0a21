/*
 * Turns the lines of a LineChannel into POP3 answers and picks numbers and UIDLs out of them. Each
 * reading method sets the channel's line and total limits and resets its count before the first
 * line, so that one answer's limits do not carry over into the next. The parsers are static, keep
 * no state and write their output arguments only once the whole line has been accepted. Message
 * data stays dot-stuffed from readData until unstuff copies it into a DataBuffer.
 */
#include "mail/pop3/Pop3Reader.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "net/LineChannel.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vantrel {

namespace {

// The least room readData makes at a time, so that a long message grows its buffer by
// doubling rather than by the text's own small steps.
constexpr int kDataReserve = 1 << 20;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a run of decimal digits at `p` (after blanks and TABs), saturating at INT64_MAX.
bool readDecimal(const char *&p, int64_t &value) {
    while (isBlank(*p))
        ++p;
    if (!isDigit(*p))
        return false;
    value = 0;
    for (; isDigit(*p); ++p) {
        const int64_t digit = *p - '0';
        // The test runs before the multiplication, so the product cannot overflow. Once value is
        // INT64_MAX, further digits keep it there while p still moves past the whole run.
        value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
    }
    return true;
}

bool readMessageNumber(const char *&p, int32_t &number) {
    int64_t value = 0;
    // A saturated value is above INT32_MAX as well, so an overlong number is refused rather than
    // wrapped.
    if (!readDecimal(p, value) || value > INT32_MAX)
        return false;
    number = static_cast<int32_t>(value);
    return true;
}

bool isDotLine(const StringBuffer &line) {
    return line.getSize() == 3 && std::memcmp(line.getString(), ".\r\n", 3) == 0;
}

} // namespace

Pop3Reader::Pop3Reader(LineChannel &channel) : m_channel(channel) {}

void Pop3Reader::setMaxDataBytes(uint64_t bytes) {
    m_maxData = bytes;
}

bool Pop3Reader::readReply(StringBuffer &out, LogBase &log, ProgressMonitor *monitor) {
    out.clear();
    m_channel.setMaxLineBytes(kMaxLineBytes);
    m_channel.setMaxTotalBytes(kMaxLineBytes);
    m_channel.resetCount();
    return m_channel.readLine(out, log, monitor);
}

bool Pop3Reader::readListing(const std::function<void(const char *line, uint32_t size)> &line,
                             LogBase &log, ProgressMonitor *monitor) {
    m_channel.setMaxLineBytes(kMaxLineBytes);
    m_channel.setMaxTotalBytes(UINT64_MAX);
    m_channel.resetCount();
    StringBuffer text;
    for (uint32_t count = 0;; ++count) {
        text.clear();
        if (!m_channel.readLine(text, log, monitor))
            return false;
        if (isDotLine(text))
            return true;
        // Checked after the dot line, so a listing of exactly kMaxListingLines lines still
        // succeeds.
        if (count >= kMaxListingLines) {
            log.logError("The server's listing has more lines than the limit");
            log.logDataInt("maxListingLines", static_cast<int>(kMaxListingLines));
            return false;
        }
        // The buffer is reused for the next line, so the pointer given to the callback holds only
        // during the call.
        text.shorten(2);
        line(text.getString(), static_cast<uint32_t>(text.getSize()));
    }
}

bool Pop3Reader::readData(StringBuffer &out, LogBase &log, ProgressMonitor *monitor) {
    m_channel.setMaxLineBytes(static_cast<uint32_t>(std::min<uint64_t>(m_maxData, INT_MAX - 1)));
    m_channel.setMaxTotalBytes(m_maxData);
    m_channel.resetCount();
    const int start = out.getSize();
    for (;;) {
        // Asks for more room when less than 64 KiB is free: 1 MiB, or as much as this message
        // already holds. With 5 MiB read it asks for 5 MiB more.
        if (out.getBufferSize() - out.getSize() < (64 << 10) &&
            !out.expectNumBytes(std::max(kDataReserve, out.getSize() - start))) {
            log.logError("Out of memory for the message data");
            out.shorten(out.getSize() - start);
            return false;
        }
        const int lineStart = out.getSize();
        if (!m_channel.readLine(out, log, monitor)) {
            out.shorten(out.getSize() - start);
            return false;
        }
        // Looks at the last line alone, from lineStart, because a longer line such as "end." also
        // finishes with these three bytes.
        if (out.getSize() - lineStart == 3 &&
            std::memcmp(out.getString() + lineStart, ".\r\n", 3) == 0)
            return true;
    }
}

bool Pop3Reader::isPositive(const char *reply) {
    return reply && reply[0] == '+' && (reply[1] == 'O' || reply[1] == 'o') &&
           (reply[2] == 'K' || reply[2] == 'k');
}

bool Pop3Reader::isContinuation(const char *reply) {
    return reply && reply[0] == '+' &&
           (reply[1] == ' ' || reply[1] == '\r' || reply[1] == '\n' || reply[1] == '\0');
}

bool Pop3Reader::parseSizeLine(const char *line, int32_t &number, int64_t &size) {
    const char *p = line ? line : "";
    int32_t n = 0;
    int64_t s = 0;
    // The blank required after the number keeps "12abc 5" from passing as message 12. Text after
    // the size is ignored.
    if (!readMessageNumber(p, n) || !isBlank(*p) || !readDecimal(p, s))
        return false;
    number = n;
    size = s;
    return true;
}

bool Pop3Reader::parseUidlLine(const char *line, bool cutSizeSuffix, int32_t &number,
                               StringBuffer &uidl) {
    const char *p = line ? line : "";
    const char *end = p + std::strlen(p);
    if (cutSizeSuffix && std::strstr(p, ",S=")) {
        // With the cut, "3 abc,S=120" yields "abc" and "3 a,b,S=120" yields "a".
        end = std::strchr(p, ',');
    }
    int32_t n = 0;
    if (!readMessageNumber(p, n) || p >= end || !isBlank(*p))
        return false;
    while (p < end && (isBlank(*p) || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f'))
        ++p;
    const char *from = p;
    while (p < end && !(isBlank(*p) || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f'))
        ++p;
    if (p == from)
        return false;
    number = n;
    uidl.clear();
    uidl.appendN(from, static_cast<int>(p - from));
    return true;
}

bool Pop3Reader::parseStatReply(const char *reply, int64_t &count, int64_t &size) {
    if (!reply || std::strlen(reply) < 3)
        return false;
    // Skips three characters without looking at them, so "+OK 2 320" gives count 2 and size 320.
    const char *p = reply + 3;
    int64_t c = 0;
    int64_t s = 0;
    if (!readDecimal(p, c) || !readDecimal(p, s))
        return false;
    count = c;
    size = s;
    return true;
}

void Pop3Reader::dropTrailingBlankLines(StringBuffer &data) {
    // The longer ending is tested first because it also matches the shorter one. Nine bytes become
    // five, which drops two CR LF pairs; below, seven become five, which drops one.
    if (data.endsWith("\r\n\r\n\r\n.\r\n")) {
        data.shorten(9);
        data.append("\r\n.\r\n");
    } else if (data.endsWith("\r\n\r\n.\r\n")) {
        data.shorten(7);
        data.append("\r\n.\r\n");
    }
}

bool Pop3Reader::unstuff(const char *data, uint32_t size, DataBuffer &out) {
    out.clear();
    // Undoing the stuffing only removes bytes, so the input size is room enough.
    if (!out.ensureCapacity(size))
        return false;
    const char *p = data;
    const char *end = data + size;
    while (p < end) {
        const char *lf =
            static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *next = lf ? lf + 1 : end;
        if (*p == '.') {
            // The line "." ends the message; a line that begins ".." loses one dot.
            if (lf && next - p == 3 && p[1] == '\r')
                return true;
            // The length test keeps p[1] inside the data when a lone dot is the last byte.
            if (next - p >= 2 && p[1] == '.')
                ++p;
        }
        if (!out.append(p, static_cast<uint32_t>(next - p)))
            return false;
        p = next;
    }
    // Data that runs out without a dot line is accepted too.
    return true;
}

} // namespace vantrel
