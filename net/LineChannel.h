#pragma once
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/VantrelObject.h"

#include <cstdint>
#include <functional>

namespace vantrel {

class LogBase;
class ProgressMonitor;
class SChannel;
class StringBuffer;
class VantrelSocket;

// The buffered reader of the line protocols (IMAP, POP3) over a connected plain socket or TLS
// channel: lines through CR LF and exact byte counts, whatever the segments or TLS records they
// arrive in. Bytes that arrive after what a call hands out stay for the next call. Every wait
// is one receive of the transport within its read limit, polling the progress monitor (when
// given) for an abort. Two caps bound what a peer can make it hold: one line, and the bytes
// handed out since the last resetCount (one response of the protocol).
//
// The transport is lent, never owned; it must stay connected while the channel reads from it.
class LineChannel : public VantrelObject {
public:
    static constexpr uint8_t kCheckByte = 0x4C;
    static constexpr uint32_t kDefaultMaxLineBytes = 64u << 20;
    static constexpr uint64_t kDefaultMaxTotalBytes = 1ull << 30;
    // Bytes asked of a plain socket per receive.
    static constexpr uint32_t kReceiveBlock = 65536;

    // A source of bytes in place of a transport, for tests and fuzzing: it appends what
    // arrived to `out` (possibly nothing yet, when it is asked again) and returns false when
    // nothing more will come.
    using Feed = std::function<bool(DataBuffer &out, LogBase &log)>;

    LineChannel();
    ~LineChannel() override;
    LineChannel(const LineChannel &) = delete;
    LineChannel &operator=(const LineChannel &) = delete;

    // Reads from the socket, the channel or the feed from now on; buffered bytes are dropped.
    void readFrom(VantrelSocket &socket);
    void readFrom(SChannel &channel);
    void readFrom(Feed feed);
    // No transport: every read fails. Buffered bytes are dropped.
    void detach();
    // Drops the bytes received and not yet handed out.
    void discardBuffered();
    uint32_t getBufferedCount() const;

    // A line longer than this (CR LF included) fails the read; kept within 1..2^31 - 2.
    void setMaxLineBytes(uint32_t bytes);
    uint32_t getMaxLineBytes() const;
    // Bytes handed out since resetCount beyond this fail the read.
    void setMaxTotalBytes(uint64_t bytes);
    uint64_t getMaxTotalBytes() const;
    void resetCount();
    // Bytes handed out since the last resetCount.
    uint64_t getCount() const;
    // Whether `count` more bytes stay within the total cap.
    bool fitsTotal(uint64_t count) const;

    // Appends the bytes through the next CR LF (included) to `out`. False, with `out`
    // unchanged, when the transport fails or ends first, the line passes its cap (its bytes are
    // dropped), the total would pass its cap, or the monitor asks to abort.
    bool readLine(StringBuffer &out, LogBase &log, ProgressMonitor *monitor);
    // Appends exactly `count` bytes to `out`. The total cap is checked before anything is read;
    // a failure part-way appends nothing.
    bool readExact(uint32_t count, StringBuffer &out, LogBase &log, ProgressMonitor *monitor);

private:
    enum class Source { None, Plain, Tls, Feed };

    void check() const;
    // One receive of the transport appended to the buffer; false when nothing came.
    bool receiveMore(LogBase &log, ProgressMonitor *monitor);
    bool aborted(ProgressMonitor *monitor, LogBase &log) const;
    // Unread bytes start at m_head.
    uint32_t unread() const { return m_buffer.getSize() - m_head; }
    const unsigned char *unreadData() const { return m_buffer.getData2() + m_head; }
    void consume(uint32_t count);

    uint8_t m_magic = kCheckByte;
    Source m_source = Source::None;
    VantrelSocket *m_socket = nullptr;
    SChannel *m_channel = nullptr;
    Feed m_feed;
    DataBuffer m_buffer;
    // The plaintext of one TLS receive when the buffer still holds bytes (kept for its room).
    DataBuffer m_plain;
    uint32_t m_head = 0;
    // How far the unread bytes have been searched for CR LF without finding one.
    uint32_t m_scanned = 0;
    uint32_t m_maxLine = kDefaultMaxLineBytes;
    uint64_t m_maxTotal = kDefaultMaxTotalBytes;
    uint64_t m_count = 0;
};

} // namespace vantrel
