#pragma once
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace vantrel {

class DataBuffer;
class DataSource;
class ExtPtrArray;
class LogBase;
class Output;
class ProgressMonitor;

// The receive buffer of a socket: bytes received but not yet handed out. The live bytes run
// from a head offset to the end of the used area, so handing out a line only moves the head;
// the remaining bytes move to the front only when an append needs the room. A NUL byte always
// follows the live bytes. Positions given and taken by the members count from the head.
class ParseBuffer : public VantrelObject {
public:
    static constexpr uint8_t kCheckByte = 0x5B;
    static constexpr int kInitialCapacity = 32000;
    static constexpr int kFirstGrowthStep = 100000;
    static constexpr int kLaterGrowthStep = 400000;

    ParseBuffer();
    ~ParseBuffer() override;
    ParseBuffer(const ParseBuffer &) = delete;
    ParseBuffer &operator=(const ParseBuffer &) = delete;

    // Number of live bytes.
    int getSize() const;
    int getCapacity() const;
    // The live bytes (followed by a NUL).
    const unsigned char *getData() const;

    // Appends n bytes; false (nothing changed) when the size would pass 2^31 - 2.
    bool append(const void *bytes, int n);
    // First position where the NUL-terminated delimiter starts and matches completely; -1 when
    // there is none.
    int find(const char *delimiter) const;
    // The same between two positions; -1 when `to` is not after `from` or nothing matches.
    int findInRange(int from, const char *delimiter, int to) const;
    // Hands out the bytes through the first occurrence of the delimiter into `out` (cleared
    // first). With `atEndOnly`, only an occurrence that ends the live bytes counts, and then all
    // of them are handed out. `searchFrom` lets a caller that already searched the first bytes
    // skip them. False, buffer unchanged, when the delimiter is not there.
    bool takeThrough(const char *delimiter, int delimiterLength, bool atEndOnly, StringBuffer &out,
                     int searchFrom = 0);
    // Hands out all live bytes (appended to `out`, which is cleared first) and empties it.
    void takeAll(StringBuffer &out);
    // Copies up to n live bytes from the front into `out` and drops them; returns the count.
    int moveFrontTo(unsigned char *out, int n);
    // Drops the first n live bytes; n >= size empties the buffer.
    void consumeFront(int n);
    void clear();
    // Moves the other's live bytes to the end of this buffer; the other is left empty.
    void takeFrom(ParseBuffer &other);

private:
    void check() const;
    // Makes room for n more bytes and the NUL: compacts first, then grows by the step.
    void reserve(int n);
    void grow(int n);

    uint8_t m_magic = kCheckByte;
    unsigned char *m_data = nullptr;
    int m_size = 0;
    int m_capacity = 0;
    int m_growthStep = kFirstGrowthStep;
    int m_head = 0;
};

// The system's answer to a host-name look-up, copied out of the resolver.
struct HostEntry {
    // The official (canonical) name.
    StringBuffer officialName;
    // IPv4 addresses in network byte order, in the resolver's order.
    std::vector<uint32_t> addresses;
    // The name under which the look-up succeeded: the name given, its cleaned-up form or the
    // cleaned-up form with "www." in front.
    StringBuffer nameUsed;
};

// A blocking TCP/IPv4 stream socket with connect, read and accept time limits, progress and
// abort polling through a ProgressMonitor, and line, block and delimiter readers over its
// receive buffer. Every failure is explained in the caller's log. The name services
// (look-ups, local host name) are static members and run on the caller's thread.
class VantrelSocket : public VantrelObject {
public:
    static constexpr uint8_t kCheckByte = 0x6E;
    static constexpr uint32_t kDefaultReadTimeoutMs = 30000;
    static constexpr uint32_t kMaxReadTimeoutMs = 5000000;
    static constexpr uint32_t kDefaultConnectTimeoutMs = 7000;
    // Largest count receiveExact accepts, and the piece size it splits larger counts into.
    static constexpr uint32_t kMaxExactReceive = 201326592;
    static constexpr uint32_t kExactPiece = 2200000;
    // Default cap on the bytes a delimiter reader buffers while it waits for the delimiter.
    static constexpr uint32_t kDefaultMaxDelimitedBytes = 201326592;
    // Cap on one line or header block of the line readers.
    static constexpr uint32_t kMaxLineBytes = 1048576;

    VantrelSocket();
    ~VantrelSocket() override;
    VantrelSocket(const VantrelSocket &) = delete;
    VantrelSocket &operator=(const VantrelSocket &) = delete;

    // Settings. The read limit is kept within 1..5000000 ms; a connect limit of 0 means a
    // blocking connect.
    void setReadTimeoutMs(uint32_t ms);
    uint32_t getReadTimeoutMs() const;
    void setConnectTimeoutSecs(uint32_t secs);
    uint32_t getConnectTimeoutSecs() const;
    void setConnectTimeoutMs(uint32_t ms);
    uint32_t getConnectTimeoutMs() const;
    // Cap of receiveUntilMatch: more buffered bytes without the delimiter fail the read.
    void setMaxDelimitedBytes(uint32_t bytes);
    uint32_t getMaxDelimitedBytes() const;
    bool isConnected() const;
    // Lets small writes leave at once (a request-and-reply protocol waits for each); false
    // without a connection.
    bool setNoDelay(bool on);
    // The Winsock code of the last failed send; 0 when the last send succeeded.
    int getLastWsaError() const;
    // The platform handle, -1 when there is none.
    int getHandle() const;
    // Bytes received and buffered but not yet handed out.
    int getBufferedCount() const;

    // Shuts down and closes the handle, empties the receive buffer; not connected.
    void close();
    bool createSocket(LogBase &log);
    // Takes the other's handle, state, limits and buffered bytes; the other is left without a
    // handle. Always true.
    bool takeOver(VantrelSocket &other);
    // The dotted IPv4 address and host-order port of the local end.
    bool getLocalAddress(StringBuffer &address, uint16_t &port) const;
    // The same for the remote end; false (empty address, port 0) without a connection.
    bool getPeerAddress(StringBuffer &address, uint16_t &port) const;
    // The process-wide start-up, attempted once.
    static bool winsockStartup(LogBase &log);
    // Writes the "SocketError" text of a Winsock code and its further error lines.
    static void logWsaError(int code, LogBase &log);

    // Connecting. A host of "localhost" (any case) connects to 127.0.0.1 without a look-up.
    bool connect(const char *host, int port, LogBase &log, bool &hostNotFound);
    // connect inside a guard that turns any escaping exception into false.
    bool connectGuarded(const char *host, int port, LogBase &log, bool &hostNotFound);

    // Sending: blocking, in pieces of 4096 bytes, progress and abort between pieces.
    bool sendBytes(const void *data, uint32_t length, LogBase &log, ProgressMonitor *monitor);
    bool sendString(const StringBuffer &text, LogBase &log, ProgressMonitor *monitor);
    bool sendFromSource(DataSource &source, LogBase &log, ProgressMonitor *monitor);

    // Waiting.
    bool waitWritableSecs(uint32_t secs, LogBase &log);
    bool waitWritableMs(uint32_t ms, LogBase &log);
    // Data is buffered or the socket is readable without waiting.
    bool isReadableNow();
    bool waitReadable(uint32_t ms, ProgressMonitor *monitor, bool &socketError, LogBase &log);
    bool waitForDataPaced(uint32_t totalMs, LogBase &log, ProgressMonitor *monitor,
                          uint32_t progressStep, uint32_t progressCap);

    // Receiving. Buffered bytes are handed out first, without waiting.
    // One receive of up to `length` bytes after waiting up to the read limit; `length` gets the
    // count.
    bool receiveBytes(void *buffer, uint32_t &length, bool &timedOut, LogBase &log,
                      ProgressMonitor *monitor);
    // Exactly `count` bytes into the caller's block.
    bool receiveFully(void *buffer, uint32_t count, LogBase &log, ProgressMonitor *monitor);
    // Exactly `count` bytes appended to `out`; a failure appends nothing.
    bool receiveExact(uint32_t count, DataBuffer &out, LogBase &log, ProgressMonitor *monitor);
    // Everything through the delimiter into `out` (cleared first); the bytes after it stay
    // buffered for the next call. With `matchAtEndOnly`, the received data must end with the
    // delimiter. A read that ends before the delimiter hands out what arrived and fails.
    bool receiveUntilMatch(StringBuffer &out, const char *delimiter, uint32_t chunkSize,
                           bool matchAtEndOnly, LogBase &log, ProgressMonitor *monitor);
    // Receives until a receive fails or times out; true when `out` is non-empty afterwards.
    bool receiveUntilIdle(DataBuffer &out, LogBase &log, ProgressMonitor *monitor);
    bool receiveOnce(DataBuffer &out, LogBase &log, ProgressMonitor *monitor);
    // Receives blocks until one fails, writing each to the output.
    bool receiveToOutput(uint32_t blockSize, ProgressMonitor *monitor, Output &output,
                         LogBase &log);
    // The line readers append to `out` through the final LF. A line longer than kMaxLineBytes
    // fails and is dropped; any other failure leaves what arrived in `out`.
    // Through the empty line that ends an HTTP header block (CRLF CRLF or LF LF).
    bool receiveHeaderBlock(DataBuffer &out, LogBase &log, ProgressMonitor *monitor);
    // Through the first CRLF (a bare LF only on an otherwise empty line).
    bool receiveCrlfLine(DataBuffer &out, LogBase &log, ProgressMonitor *monitor);
    // Through the first LF; with `addCr`, a CR is put before an LF that lacks one.
    bool receiveLine(DataBuffer &out, LogBase &log, ProgressMonitor *monitor, bool addCr);

    // Listening and accepting (the FTP data channel).
    bool listenOnAnyPort(LogBase &log);
    // Waits up to the read limit for a connection and hands it to `target`.
    bool acceptInto(VantrelSocket &target, LogBase &log);

    // Name services. Look-ups retry a failed name in its cleaned-up form and, for a name with
    // exactly one dot, with "www." in front.
    static bool lookupHost(const char *name, HostEntry &out);
    // The local host name, fully qualified when it resolves; empty output when the system
    // gives none (still true).
    static bool getLocalHostName(StringBuffer &out, LogBase &log);
    // Every address of a host as dotted text; new StringBuffers appended to `list`, which
    // owns them.
    static bool resolveAllAddresses(const char *name, ExtPtrArray &list);
    static bool getCanonicalHostName(const char *name, StringBuffer &out);
    // The clean-up applied before the retries: trimmed, stray characters removed, ASCII
    // lower-cased.
    static void cleanHostName(const char *name, StringBuffer &out);
    // "%d.%d.%d.%d" of an address in network byte order.
    static void dottedText(uint32_t address, StringBuffer &out);

private:
    enum class LineKind { HeaderBlock, CrlfLine, Line };

    void check() const;
    // The local or the remote end's address as dotted text and its port.
    bool endAddress(bool peer, StringBuffer &address, uint16_t &port) const;
    // Closes after the peer left or a wait failed; buffered bytes stay for the reader.
    void dropConnection();
    // The socket is readable now (buffered bytes not counted).
    bool pollReadable();
    // Readability of the socket itself; `logTimeout` writes the waited time when nothing came.
    bool waitSocketReadable(uint32_t ms, ProgressMonitor *monitor, bool &socketError, LogBase &log,
                            bool logTimeout);
    bool waitSocketPaced(uint32_t totalMs, LogBase &log, ProgressMonitor *monitor,
                         uint32_t progressStep, uint32_t progressCap);
    // One recv from the socket after waiting up to the read limit (buffered bytes ignored).
    bool receiveRaw(void *buffer, uint32_t &length, bool &timedOut, LogBase &log,
                    ProgressMonitor *monitor);
    // Receives into the receive buffer; false on time-out, close or error.
    bool fillBuffer(LogBase &log, ProgressMonitor *monitor);
    bool receiveLineKind(LineKind kind, DataBuffer &out, LogBase &log, ProgressMonitor *monitor,
                         bool addCr);
    bool receiveExactPiece(uint32_t count, DataBuffer &out, LogBase &log, ProgressMonitor *monitor);
    bool sendChunk(const unsigned char *data, uint32_t length, LogBase &log,
                   ProgressMonitor *monitor);

    uint8_t m_magic = kCheckByte;
    bool m_connected = false;
    int m_handle = -1;
    ParseBuffer m_receiveBuffer;
    uint32_t m_readTimeoutMs = kDefaultReadTimeoutMs;
    uint32_t m_connectTimeoutMs = kDefaultConnectTimeoutMs;
    int m_lastWsaError = 0;
    // Bytes were sent since the last receive: their answer is not there yet, so the next
    // receive waits before it reads.
    // Atomic: a send and a receive may run on two threads.
    std::atomic<bool> m_sentSinceReceive{false};
    uint32_t m_maxDelimitedBytes = kDefaultMaxDelimitedBytes;
};

} // namespace vantrel
