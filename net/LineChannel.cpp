/*
 * Reads lines ended by CR LF, and exact byte counts, from a plain socket, a TLS channel or a feed
 * function through one buffer. readFrom picks the source; readLine and readExact then take unread
 * bytes from the buffer and call receiveMore when these run out. Bytes left by one read serve the
 * next, so both kinds can be mixed, but a change of source drops them. consume moves the head past
 * the bytes handed out and adds them to the count that fitsTotal checks. Sockets and channels are
 * kept as plain pointers and must outlive their use here.
 */
#include "net/LineChannel.h"

#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "net/SChannel.h"
#include "net/VantrelSocket.h"
#include "platform/system/Fatal.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vantrel {

namespace {

// Handed-out bytes in front of the unread ones are moved away once they reach this size (or
// outnumber the unread bytes), so a long stream of short lines neither copies on every line
// nor keeps growing the buffer.
constexpr uint32_t kCompactAt = 65536;

// The largest piece of a StringBuffer (whose sizes are 32-bit signed).
constexpr uint32_t kMaxPiece = INT_MAX - 1;

// The least room an exact read makes at a time.
constexpr uint32_t kReserveStep = 1u << 20;

} // namespace

LineChannel::LineChannel() = default;

LineChannel::~LineChannel() {
    check();
    // Clearing the check value lets check() notice a call on an object that has already been
    // destroyed.
    m_magic = 0;
}

void LineChannel::check() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "LineChannel");
}

void LineChannel::readFrom(VantrelSocket &socket) {
    detach();
    m_source = Source::Plain;
    m_socket = &socket;
}

void LineChannel::readFrom(SChannel &channel) {
    detach();
    m_source = Source::Tls;
    m_channel = &channel;
}

void LineChannel::readFrom(Feed feed) {
    detach();
    m_source = Source::Feed;
    m_feed = std::move(feed);
}

void LineChannel::detach() {
    check();
    m_source = Source::None;
    m_socket = nullptr;
    m_channel = nullptr;
    m_feed = nullptr;
    discardBuffered();
}

// The count of bytes handed out is not touched, so dropping data does not make room under the
// total limit.
void LineChannel::discardBuffered() {
    check();
    m_buffer.clear();
    m_head = 0;
    m_scanned = 0;
}

uint32_t LineChannel::getBufferedCount() const {
    check();
    return unread();
}

void LineChannel::setMaxLineBytes(uint32_t bytes) {
    check();
    // A limit of 0 becomes 1, and no limit exceeds what one StringBuffer can hold.
    m_maxLine = std::clamp<uint32_t>(bytes, 1, kMaxPiece);
}

uint32_t LineChannel::getMaxLineBytes() const {
    check();
    return m_maxLine;
}

void LineChannel::setMaxTotalBytes(uint64_t bytes) {
    check();
    m_maxTotal = bytes;
}

uint64_t LineChannel::getMaxTotalBytes() const {
    check();
    return m_maxTotal;
}

void LineChannel::resetCount() {
    check();
    m_count = 0;
}

uint64_t LineChannel::getCount() const {
    check();
    return m_count;
}

bool LineChannel::fitsTotal(uint64_t count) const {
    check();
    // The first test keeps the subtraction from wrapping if the limit was lowered below the count.
    // With a limit of 100 and a count of 90, 10 more bytes fit and 11 do not.
    return m_count <= m_maxTotal && count <= m_maxTotal - m_count;
}

void LineChannel::consume(uint32_t count) {
    m_head += count;
    m_count += count;
    // The scan mark is relative to the first unread byte, so it is void once the head moves.
    m_scanned = 0;
    if (m_head == m_buffer.getSize()) {
        m_buffer.clear();
        m_head = 0;
    }
}

bool LineChannel::aborted(ProgressMonitor *monitor, LogBase &log) const {
    if (!monitor)
        return false;
    monitor->abortCheck();
    if (!monitor->wasAborted())
        return false;
    log.logError("Read aborted by application");
    return true;
}

// Returns true only when at least one byte was added, which is what keeps the loops in readLine
// and readExact from spinning.
bool LineChannel::receiveMore(LogBase &log, ProgressMonitor *monitor) {
    if (aborted(monitor, log))
        return false;
    // With 300 bytes handed out and 200 unread the rest is moved to the front; with 5000 unread it
    // stays until the head has caught up or reached kCompactAt.
    if (m_head > 0 && (m_head >= kCompactAt || m_head >= unread())) {
        m_buffer.removeHead(m_head);
        m_head = 0;
    }
    const uint32_t before = m_buffer.getSize();
    switch (m_source) {
    case Source::None:
        log.logError("No connection to read from");
        return false;
    case Source::Plain: {
        // Keeps the 32-bit sum below from wrapping.
        if (before > UINT32_MAX - kReceiveBlock) {
            log.logError("Too much buffered data");
            return false;
        }
        const uint32_t needed = before + kReceiveBlock;
        // Room at least doubles when it runs short, so a long line does not cause a new allocation
        // for each block. The doubling is done in 64 bits and then capped.
        if (m_buffer.getCapacity() < needed &&
            !m_buffer.ensureCapacityAligned(static_cast<uint32_t>(
                std::min<uint64_t>(UINT32_MAX, std::max<uint64_t>(needed, 2ull * before))))) {
            log.logError("Out of memory for the received data");
            return false;
        }
        uint32_t n = kReceiveBlock;
        bool timedOut = false;
        if (!m_socket->receiveBytes(m_buffer.getData2() + before, n, timedOut, log, monitor) ||
            n == 0)
            return false;
        // The size grows only after the bytes have arrived, so a failed receive adds nothing to
        // the buffered data.
        m_buffer.setDataSize(before + n);
        return true;
    }
    case Source::Tls: {
        // With nothing buffered the plaintext goes straight into the buffer; else it comes
        // after the bytes already there.
        const bool direct = before == 0;
        DataBuffer &plain = direct ? m_buffer : m_plain;
        bool peerClosed = false;
        if (!m_channel->receiveDecrypted(plain, peerClosed, log, monitor))
            return false;
        if (plain.getSize() == 0) {
            log.logError("The server ended the TLS session");
            return false;
        }
        if (!direct && !m_buffer.append(plain)) {
            log.logError("Out of memory for the received data");
            return false;
        }
        return true;
    }
    case Source::Feed:
        // An empty piece is a receive that brought nothing yet.
        while (m_feed && m_buffer.getSize() == before) {
            if (!m_feed(m_buffer, log))
                return false;
        }
        return m_buffer.getSize() > before;
    }
    return false;
}

// Appends one line with its CR LF to `out`. A line feed without a carriage return before it does
// not end a line: "a\nb\r\n" is one line of 5 bytes.
bool LineChannel::readLine(StringBuffer &out, LogBase &log, ProgressMonitor *monitor) {
    check();
    for (;;) {
        const unsigned char *data = unreadData();
        const uint32_t size = unread();
        // A CR LF may straddle the scanned part and the new bytes.
        uint32_t from = m_scanned > 0 ? m_scanned - 1 : 0;
        const unsigned char *lf = nullptr;
        if (from < size)
            lf = static_cast<const unsigned char *>(std::memchr(data + from, '\n', size - from));
        // The test for the first byte must come before the look at lf[-1], which would otherwise
        // lie in front of the unread data.
        while (lf && (lf == data || lf[-1] != '\r')) {
            const uint32_t next = static_cast<uint32_t>(lf - data) + 1;
            lf = next < size ? static_cast<const unsigned char *>(
                                   std::memchr(data + next, '\n', size - next))
                             : nullptr;
        }
        if (lf) {
            const uint32_t length = static_cast<uint32_t>(lf - data) + 1;
            if (length > m_maxLine) {
                log.logError("A line from the server is longer than the limit");
                log.logDataInt("maxLineBytes",
                               static_cast<int>(std::min<uint32_t>(m_maxLine, INT_MAX)));
                discardBuffered();
                return false;
            }
            // Unlike an overlong line, a line that breaks the total limit stays in the buffer,
            // unread and uncounted.
            if (!fitsTotal(length)) {
                log.logError("The server's response is larger than the limit");
                return false;
            }
            if (!out.appendN(data, static_cast<int>(length))) {
                log.logError("Out of memory for the received line");
                return false;
            }
            consume(length);
            return true;
        }
        // Records what has been searched, so the next round looks only at new bytes and a long
        // line is not scanned from its start after each receive.
        m_scanned = size;
        // More bytes than the limit without a line end can only grow into a longer line, so
        // waiting stops here.
        if (size > m_maxLine) {
            log.logError("A line from the server is longer than the limit");
            log.logDataInt("maxLineBytes",
                           static_cast<int>(std::min<uint32_t>(m_maxLine, INT_MAX)));
            discardBuffered();
            return false;
        }
        if (!receiveMore(log, monitor))
            return false;
    }
}

// Appends exactly `count` bytes or, on failure, cuts `out` back to its former size. Bytes already
// taken from the channel by then are not put back and stay counted.
bool LineChannel::readExact(uint32_t count, StringBuffer &out, LogBase &log,
                            ProgressMonitor *monitor) {
    check();
    if (count == 0)
        return true;
    if (!fitsTotal(count)) {
        log.logError("The server's response is larger than the limit");
        return false;
    }
    const int start = out.getSize();
    // Both sizes together must fit one StringBuffer; the subtraction avoids a sum that could wrap.
    if (count > kMaxPiece - static_cast<uint32_t>(start)) {
        log.logError("Out of memory for the received data");
        return false;
    }
    uint32_t remaining = count;
    while (remaining > 0) {
        if (unread() == 0 && !receiveMore(log, monitor)) {
            out.shorten(out.getSize() - start);
            return false;
        }
        const uint32_t piece = std::min(remaining, unread());
        // Room grows with what arrives (doubling, up to the count), so a count that the peer
        // announces but does not send costs no memory.
        const uint32_t room = static_cast<uint32_t>(out.getBufferSize() - out.getSize() - 1);
        // If 10 KB arrive for an announced 5 MB and `out` is empty, room for kReserveStep (1 MB)
        // is made, not for all 5 MB.
        if (room < piece) {
            const uint32_t more = std::min(
                remaining, std::max({piece, static_cast<uint32_t>(out.getSize()), kReserveStep}));
            if (!out.expectNumBytes(static_cast<int>(more))) {
                log.logError("Out of memory for the received data");
                out.shorten(out.getSize() - start);
                return false;
            }
        }
        out.appendN(unreadData(), static_cast<int>(piece));
        consume(piece);
        remaining -= piece;
    }
    return true;
}

} // namespace vantrel
