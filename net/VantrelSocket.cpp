/*
 * Implements a TCP socket with time limits on top of the platform layer, together with host name
 * lookup. Incoming data passes two levels: receiveRaw reads the socket, and a ParseBuffer keeps
 * bytes that arrived beyond what a line or delimiter reader returned, which receiveBytes hands out
 * before it reads again. Waits for data end in waitSocketReadable, which drops the handle on a
 * socket error, and outgoing data passes through sendChunk. connect and listenOnAnyPort get a
 * fresh handle from createSocket, which closes the old one first.
 */
#include "net/VantrelSocket.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/Memory.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/streams/DataSource.h"
#include "foundation/streams/Output.h"
#include "platform/net/Socket.h"
#include "platform/system/Fatal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace vantrel {

namespace {

// Largest number of live bytes a ParseBuffer holds (a StringBuffer must still take them).
constexpr int kMaxParseBytes = INT_MAX - 2;
// The delimiter reader's area; larger chunk sizes take theirs from the heap.
constexpr uint32_t kUntilMatchArea = 4000;
// What one read of a line reader asks for.
constexpr uint32_t kLineReadArea = 4096;
// Bounds a single send call, and so the number of bytes that go out between two looks at the
// monitor's abort answer.
constexpr uint32_t kSendPiece = 4096;
constexpr uint32_t kBulkBlock = 20000;
// While a monitor is present, a long wait is cut into slices of this length, so an abort is
// noticed at the next slice and not at the end of the wait.
constexpr uint32_t kPacedSliceMs = 200;

// The process-wide start-up: pending until the first attempt, which runs once.
std::atomic<bool> g_startupPending{true};
// Shared by all sockets of the process. The atomic flag above gives a cheap test once start-up has
// been attempted, and this one makes threads that arrive during the attempt wait for its end.
std::once_flag g_startupOnce;

// Searches by explicit lengths, so zero bytes in the received data do not end the search. An empty
// needle gives null here, although a string_view search would report a match at the start.
const unsigned char *findBytes(const unsigned char *hay, int hayLen, const char *needle,
                               int needleLen) {
    if (needleLen <= 0 || hayLen < needleLen)
        return nullptr;
    std::string_view h(reinterpret_cast<const char *>(hay), static_cast<size_t>(hayLen));
    size_t at = h.find(std::string_view(needle, static_cast<size_t>(needleLen)));
    return at == std::string_view::npos ? nullptr : hay + at;
}

// Polls the application's abort flag; a null monitor never aborts.
bool abortRequested(ProgressMonitor *monitor) {
    if (!monitor)
        return false;
    monitor->abortCheck();
    return monitor->wasAborted();
}

// Writes the length of a wait that ended without data.
void logWaited(uint32_t ms, LogBase &log) {
    // The wait is split into whole seconds and the rest in microseconds: 2500 ms is written as
    // numSec 2 and microSec 500000.
    log.logDataInt("numSec", static_cast<int>(ms / 1000));
    log.logDataInt("microSec", static_cast<int>(ms % 1000 * 1000));
}

// The names are filled in only after a successful resolution. nameUsed records the name that was
// asked for, which lets connect tell whether a variant made by lookupHost was the one that worked.
bool resolveInto(const char *name, HostEntry &out) {
    std::string official;
    if (!platform::resolveIpv4(name, official, out.addresses))
        return false;
    out.officialName.setString(official.c_str());
    out.nameUsed.setString(name);
    return true;
}

// Asks for a high version first, because WSAStartup normally accepts such a request and settles on
// the highest version it supports. Only a "version not supported" answer leads to the search
// below; other errors go straight to the message switch.
bool runStartup(LogBase &log) {
    // The version word carries the major version in its low byte.
    int rc = platform::wsaStartup(0x0909);
    if (rc == 0)
        return true;
    if (rc == platform::kWsaVerNotSupported) {
        // Counts down from 5.1 and 5.0 through 4.9 to 4.0 and on to 1.0, stopping at the first
        // accepted version. The minor version sits in the high byte, so 5.1 is sent as 0x0105. An
        // error of another kind leaves the inner loop by break and ends the outer one through its
        // condition.
        for (int major = 5; major >= 1 && rc == platform::kWsaVerNotSupported; --major) {
            for (int minor = major == 5 ? 1 : 9; minor >= 0; --minor) {
                rc = platform::wsaStartup(static_cast<uint16_t>(major | (minor << 8)));
                if (rc == 0) {
                    char text[64];
                    std::snprintf(text, sizeof text, "Using ws2_32.dll version %d,%d", major,
                                  minor);
                    log.logData("ws2_32_DLL_Version", text);
                    return true;
                }
                if (rc != platform::kWsaVerNotSupported)
                    break;
            }
        }
    }
    switch (rc) {
    case platform::kWsaSysNotReady:
        log.logError("The underlying network subsystem is not ready for network communication.");
        break;
    case platform::kWsaVerNotSupported:
        log.logError("The version of Windows Sockets support requested is not provided by this "
                     "particular Windows Sockets implementation.");
        break;
    case platform::kWsaEInProgress:
        log.logError("A blocking Windows Sockets 1.1 operation is in progress.");
        break;
    case 10067:
        log.logError("Limit on the number of tasks supported by the Windows Sockets "
                     "implementation has been reached.");
        break;
    case platform::kWsaEFault:
        log.logError("The lpWSAData is not a valid pointer.");
        break;
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "WSAStartup error: 0x%x", static_cast<unsigned>(rc));
        log.logError(text);
    }
    }
    return false;
}

} // namespace

// The live bytes lie between m_head and m_size, and a zero byte follows them at m_data[m_size].
// The capacity must therefore stay at least one above m_size, and the methods that change the
// content keep it so.
ParseBuffer::ParseBuffer()
    : m_data(static_cast<unsigned char *>(vtAlloc(kInitialCapacity))),
      m_capacity(kInitialCapacity) {
    m_data[0] = 0;
}

ParseBuffer::~ParseBuffer() {
    check();
    vtFree(m_data);
    m_data = nullptr;
    m_magic = 0;
}

void ParseBuffer::check() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "ParseBuffer");
}

int ParseBuffer::getSize() const {
    check();
    return m_size - m_head;
}

int ParseBuffer::getCapacity() const {
    check();
    return m_capacity;
}

// The pointer is valid only until the buffer is changed: an append may move the bytes or replace
// the block, and consuming moves the front.
const unsigned char *ParseBuffer::getData() const {
    check();
    return m_data + m_head;
}

// Called by reserve after the live bytes were moved to the front. If one growth step does not
// leave room for n bytes and the terminator, n is added on top: with capacity 100, step 50, size
// 90 and n 60, 150 is not above 150, so the new capacity is 210, where 151 are needed.
void ParseBuffer::grow(int n) {
    int64_t newCapacity = static_cast<int64_t>(m_capacity) + m_growthStep;
    if (newCapacity <= static_cast<int64_t>(m_size) + n)
        newCapacity += n;
    // The cap still suffices, because append refuses more than kMaxParseBytes live bytes, which
    // leaves room for the terminator.
    newCapacity = std::min<int64_t>(newCapacity, INT_MAX);
    m_growthStep = kLaterGrowthStep;
    auto *block = static_cast<unsigned char *>(vtAlloc(static_cast<size_t>(newCapacity)));
    // The extra byte carries the terminator into the new block.
    std::memcpy(block, m_data, static_cast<size_t>(m_size) + 1);
    vtFree(m_data);
    m_data = block;
    m_capacity = static_cast<int>(newCapacity);
}

// Makes room for n more bytes and the terminator by the cheapest means that works: the free tail,
// then the space of consumed bytes at the front, then a larger block. The sums are done in 64 bits
// because size plus n can exceed an int.
void ParseBuffer::reserve(int n) {
    if (static_cast<int64_t>(m_size) + n + 1 <= m_capacity)
        return;
    if (m_head > 0) {
        int live = m_size - m_head;
        // The two ranges may overlap, so this has to be memmove. Offsets counted from the front of
        // the live bytes stay valid across the move, but pointers do not.
        std::memmove(m_data, m_data + m_head, static_cast<size_t>(live));
        m_size = live;
        m_head = 0;
        m_data[m_size] = 0;
        if (static_cast<int64_t>(m_size) + n + 1 <= m_capacity)
            return;
    }
    grow(n);
}

// A negative count, or a null source with a positive count, is refused, while zero bytes succeed
// even with a null source. On failure the content is unchanged.
bool ParseBuffer::append(const void *bytes, int n) {
    check();
    if (n < 0 || (n > 0 && !bytes))
        return false;
    if (n == 0)
        return true;
    // The limit is checked against the live bytes only, since reserve can reclaim the consumed
    // ones.
    if (static_cast<int64_t>(m_size - m_head) + n > kMaxParseBytes)
        return false;
    reserve(n);
    std::memcpy(m_data + m_size, bytes, static_cast<size_t>(n));
    m_size += n;
    m_data[m_size] = 0;
    return true;
}

int ParseBuffer::find(const char *delimiter) const {
    check();
    return findInRange(0, delimiter, m_size - m_head);
}

// Positions count from the front of the live bytes, and the whole delimiter must lie before `to`.
// With "ab" CR LF "cd" and the delimiter CR LF, a range ending at 3 gives -1, while one ending at
// 4 gives 2. Out-of-range bounds are pulled in, and an empty range gives -1.
int ParseBuffer::findInRange(int from, const char *delimiter, int to) const {
    check();
    if (!delimiter)
        return -1;
    int live = m_size - m_head;
    from = std::max(from, 0);
    to = std::min(to, live);
    if (to <= from)
        return -1;
    const unsigned char *base = m_data + m_head;
    const unsigned char *hit =
        findBytes(base + from, to - from, delimiter, static_cast<int>(std::strlen(delimiter)));
    return hit ? static_cast<int>(hit - base) : -1;
}

// Moves the front of the buffer, up to and including the delimiter, into out and leaves the rest
// for the next read. From "220 ok" CR LF "rest" the match at 6 plus a length of 2 takes 8 bytes
// and leaves "rest". Without a match out is empty and the buffer untouched.
bool ParseBuffer::takeThrough(const char *delimiter, int delimiterLength, bool atEndOnly,
                              StringBuffer &out, int searchFrom) {
    check();
    out.clear();
    if (!delimiter || delimiterLength <= 0)
        return false;
    int live = m_size - m_head;
    const unsigned char *base = m_data + m_head;
    // In this mode the delimiter counts only as the very last bytes received, and then everything
    // is taken, including earlier occurrences. searchFrom plays no part.
    if (atEndOnly) {
        if (live < delimiterLength || std::memcmp(base + live - delimiterLength, delimiter,
                                                  static_cast<size_t>(delimiterLength)) != 0)
            return false;
        out.appendN(base, live);
        clear();
        return true;
    }
    // The caller's position may be outdated if the buffer has shrunk, so it is forced into the
    // live range.
    searchFrom = std::clamp(searchFrom, 0, live);
    const unsigned char *hit =
        findBytes(base + searchFrom, live - searchFrom, delimiter, delimiterLength);
    if (!hit)
        return false;
    int through = static_cast<int>(hit - base) + delimiterLength;
    out.appendN(base, through);
    consumeFront(through);
    return true;
}

void ParseBuffer::takeAll(StringBuffer &out) {
    check();
    out.clear();
    out.appendN(m_data + m_head, m_size - m_head);
    clear();
}

// Copies at most n bytes and removes them from the front. The return value is the number moved,
// which is 0 for an empty buffer or a negative n, and in that case out is not touched.
int ParseBuffer::moveFrontTo(unsigned char *out, int n) {
    check();
    int k = std::min(std::max(n, 0), m_size - m_head);
    if (k > 0) {
        std::memcpy(out, m_data + m_head, static_cast<size_t>(k));
        consumeFront(k);
    }
    return k;
}

// Only the front index moves, so consuming many short lines costs no copying; reserve reclaims the
// space later. Taking everything resets both indexes, which makes the whole block free at once.
void ParseBuffer::consumeFront(int n) {
    check();
    if (n <= 0)
        return;
    if (n >= m_size - m_head) {
        clear();
        return;
    }
    m_head += n;
}

void ParseBuffer::clear() {
    check();
    m_head = 0;
    m_size = 0;
    m_data[0] = 0;
}

void ParseBuffer::takeFrom(ParseBuffer &other) {
    check();
    // Without this test, taking from itself would double the content and then clear it, losing
    // everything.
    if (&other == this)
        return;
    append(other.getData(), other.getSize());
    other.clear();
}

// The first socket created triggers the process start-up. Its messages go to a discarding log
// here, as no caller's log is available.
VantrelSocket::VantrelSocket() {
    if (g_startupPending.load()) {
        LogNull quiet;
        winsockStartup(quiet);
    }
}

VantrelSocket::~VantrelSocket() {
    check();
    close();
    m_magic = 0;
}

void VantrelSocket::check() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "VantrelSocket");
}

void VantrelSocket::setReadTimeoutMs(uint32_t ms) {
    check();
    // A limit of 0 becomes 1 ms, so this setter cannot switch the limit off.
    m_readTimeoutMs = std::clamp<uint32_t>(ms, 1, kMaxReadTimeoutMs);
}

uint32_t VantrelSocket::getReadTimeoutMs() const {
    check();
    return m_readTimeoutMs;
}

void VantrelSocket::setConnectTimeoutSecs(uint32_t secs) {
    check();
    // Large values are capped at 4294967 seconds, the most that fits into 32 bits as milliseconds.
    // The cap is a whole number of seconds, so getConnectTimeoutSecs returns it unchanged. Zero
    // makes connect wait without a limit of its own.
    m_connectTimeoutMs = secs > UINT32_MAX / 1000 ? UINT32_MAX / 1000 * 1000 : secs * 1000;
}

uint32_t VantrelSocket::getConnectTimeoutSecs() const {
    check();
    return m_connectTimeoutMs / 1000;
}

void VantrelSocket::setConnectTimeoutMs(uint32_t ms) {
    check();
    m_connectTimeoutMs = ms;
}

uint32_t VantrelSocket::getConnectTimeoutMs() const {
    check();
    return m_connectTimeoutMs;
}

void VantrelSocket::setMaxDelimitedBytes(uint32_t bytes) {
    check();
    m_maxDelimitedBytes = std::clamp<uint32_t>(bytes, 1, kMaxParseBytes);
}

uint32_t VantrelSocket::getMaxDelimitedBytes() const {
    check();
    return m_maxDelimitedBytes;
}

bool VantrelSocket::isConnected() const {
    check();
    return m_connected;
}

bool VantrelSocket::setNoDelay(bool on) {
    check();
    return m_handle >= 0 && platform::setNoDelay(m_handle, on) == 0;
}

int VantrelSocket::getLastWsaError() const {
    check();
    return m_lastWsaError;
}

int VantrelSocket::getHandle() const {
    check();
    return m_handle;
}

int VantrelSocket::getBufferedCount() const {
    check();
    return m_receiveBuffer.getSize();
}

// May be called repeatedly. Buffered bytes are thrown away only if a handle was open; bytes that
// dropConnection left behind stay here, so methods that begin a new connection clear the buffer
// themselves.
void VantrelSocket::close() {
    check();
    if (m_handle != platform::kInvalidSocket) {
        platform::shutdownAndClose(m_handle);
        m_handle = platform::kInvalidSocket;
        m_receiveBuffer.clear();
    }
    m_connected = false;
}

// Unlike close, this keeps the receive buffer: data that arrived before the connection ended can
// still be read.
void VantrelSocket::dropConnection() {
    platform::shutdownAndClose(m_handle);
    m_handle = platform::kInvalidSocket;
    m_connected = false;
}

// Leaves a fresh, unconnected socket in m_handle. The close beforehand ends an existing
// connection, so a failure here does not bring the old one back.
bool VantrelSocket::createSocket(LogBase &log) {
    check();
    if (!winsockStartup(log))
        return false;
    close();
    m_handle = platform::socketTcp();
    if (m_handle == platform::kInvalidSocket) {
        logWsaError(platform::wsaGetLastError(), log);
        return false;
    }
    return true;
}

// Moves the connection with its limits and unread bytes from the other socket into this one. Bytes
// read ahead belong to the stream, so leaving them behind would tear a gap into the data.
bool VantrelSocket::takeOver(VantrelSocket &other) {
    check();
    if (&other == this)
        return true;
    close();
    m_connected = other.m_connected;
    m_handle = other.m_handle;
    m_lastWsaError = other.m_lastWsaError;
    m_readTimeoutMs = other.m_readTimeoutMs;
    m_connectTimeoutMs = other.m_connectTimeoutMs;
    m_maxDelimitedBytes = other.m_maxDelimitedBytes;
    // close skips the buffer when this socket had no handle, so old bytes could otherwise end up
    // in front of those taken over.
    m_receiveBuffer.clear();
    m_receiveBuffer.takeFrom(other.m_receiveBuffer);
    // The other object gives up the handle, because its destructor would otherwise close the
    // connection now used here.
    other.m_handle = platform::kInvalidSocket;
    other.m_connected = false;
    return true;
}

bool VantrelSocket::getLocalAddress(StringBuffer &address, uint16_t &port) const {
    return endAddress(false, address, port);
}

bool VantrelSocket::getPeerAddress(StringBuffer &address, uint16_t &port) const {
    return endAddress(true, address, port);
}

// The outputs are reset first, so without a socket the caller sees an empty address and port 0.
bool VantrelSocket::endAddress(bool peer, StringBuffer &address, uint16_t &port) const {
    check();
    address.clear();
    port = 0;
    uint32_t a = 0;
    if (m_handle == platform::kInvalidSocket || !(peer ? platform::peerAddress(m_handle, a, port)
                                                       : platform::localAddress(m_handle, a, port)))
        return false;
    dottedText(a, address);
    return true;
}

bool VantrelSocket::winsockStartup(LogBase &log) {
    if (!g_startupPending.load())
        return true;
    bool result = true;
    // Threads that arrive together wait here until the single attempt has ended. The pending flag
    // is cleared inside the call, so the quick test above cannot let a thread pass while start-up
    // is still running.
    std::call_once(g_startupOnce, [&] {
        result = runStartup(log);
        g_startupPending.store(false);
    });
    return result;
}

// Cases that only set text share the log call at the end. Those that add advice write their own
// lines and return, and an unlisted code is logged in hexadecimal.
void VantrelSocket::logWsaError(int code, LogBase &log) {
    const char *text = nullptr;
    switch (code) {
    case platform::kWsaNotInitialised:
        text = "WSANOTINITIALISED A successful WSAStartup must occur before using this function.";
        break;
    case platform::kWsaEWouldBlock:
        log.logData("SocketError", "WSAEWOULDBLOCK The socket would block.");
        log.logError("Check to make sure the port is not blocked by a firewall.");
        return;
    case platform::kWsaEConnAborted:
        log.logData("SocketError", "WSAECONNABORTED An established connection was aborted by "
                                   "the software in your host machine.");
        log.logError("This is commonly caused by anti-virus programs that may be running.");
        log.logError("Check Mcafee's port filtering. If enabled, add your app to the exclusion "
                     "list.");
        return;
    case platform::kWsaENetDown:
        text = "WSAENETDOWN The network subsystem or the associated service provider has failed.";
        break;
    case platform::kWsaEAfNoSupport:
        text = "WSAEAFNOSUPPORT The specified address family is not supported.";
        break;
    case platform::kWsaEInProgress:
        text = "WSAEINPROGRESS A blocking Windows Sockets 1.1 call is in progress, or the service "
               "provider is still processing a callback function.";
        break;
    case platform::kWsaEMfile:
        text = "WSAEMFILE No more socket descriptors are available.";
        break;
    case platform::kWsaENoBufs:
        text = "WSAENOBUFS No buffer space is available. The socket cannot be created.";
        break;
    case platform::kWsaEProtoNoSupport:
        text = "WSAEPROTONOSUPPORT The specified protocol is not supported.";
        break;
    case platform::kWsaEProtoType:
        text = "WSAEPROTOTYPE The specified protocol is the wrong type for this socket.";
        break;
    case platform::kWsaESocktNoSupport:
        text = "WSAESOCKTNOSUPPORT The specified socket type is not supported in this address "
               "family.";
        break;
    case platform::kWsaENetUnreach:
        text = "WSAENETUNREACH A socket operation was attempted to an unreachable network.";
        break;
    case platform::kWsaETimedOut:
        text = "WSAETIMEDOUT A connection attempt failed because the connected party did not "
               "properly respond after a period of time, or established connection failed "
               "because connected host has failed to respond.";
        break;
    case platform::kWsaEConnRefused:
        text = "WSAECONNREFUSED No connection could be made because the target machine actively "
               "refused it.";
        break;
    default: {
        char hex[32];
        std::snprintf(hex, sizeof hex, "Error %x", static_cast<unsigned>(code));
        log.logData("SocketError", hex);
        log.logError("Check to make sure the connection is not blocked by a firewall or "
                     "anti-virus port filtering.");
        return;
    }
    }
    log.logData("SocketError", text);
}

// Checks the arguments, turns the host into an address, creates a new socket and connects it, with
// a limit if one is set. An existing connection survives a failure up to the lookup, because
// createSocket is what closes it.
bool VantrelSocket::connect(const char *host, int port, LogBase &log, bool &hostNotFound) {
    check();
    hostNotFound = false;
    if (!host) {
        log.logError("Cannot connect, hostname is NULL");
        return false;
    }
    StringBuffer trimmed(host);
    trimmed.trimWhitespace();
    if (trimmed.getSize() == 0) {
        log.logError("Cannot connect, hostname is zero length");
        return false;
    }
    if (port <= 0 || port > 65535) {
        log.logError("Cannot connect, invalid port number");
        log.logDataInt("port", port);
        return false;
    }
    // The trimmed copy serves only the tests for an empty name and for localhost. A name with
    // blanks around it goes to lookupHost as given, which tries a cleaned form if the first lookup
    // fails.
    const char *target = host;
    if (trimmed.equalsIgnoreCase("localhost"))
        target = "127.0.0.1";
    winsockStartup(log);

    uint32_t address = 0;
    if (!platform::parseDottedIpv4(target, address)) {
        HostEntry entry;
        if (!lookupHost(target, entry)) {
            hostNotFound = true;
            log.logError("Cannot get host by name.");
            log.logData("hostname", host);
            return false;
        }
        // Say which name was reached when only a retry under another name succeeded.
        if (!entry.nameUsed.equals(target))
            log.logData("resolvedHostname", entry.nameUsed.getString());
        // A name that resolved without yielding an address fails here with hostNotFound still
        // false.
        if (entry.addresses.empty())
            return false;
        address = entry.addresses.front();
    }

    if (!createSocket(log) || m_handle == platform::kInvalidSocket) {
        log.logError("Cannot connect, invalid socket.");
        return false;
    }
    // A blocking connect cannot be cut short, so with a limit the socket is switched to
    // non-blocking. The attempt then reports "would block" and its end is awaited with
    // waitWritableMs.
    const bool limited = m_connectTimeoutMs != 0;
    if (limited)
        platform::setNonBlocking(m_handle, true);
    int code = 0;
    bool connected = false;
    bool retried = false;
    for (;;) {
        if (platform::connectIpv4(m_handle, address, static_cast<uint16_t>(port)) == 0) {
            connected = true;
            break;
        }
        code = platform::wsaGetLastError();
        if (code != platform::kWsaEWouldBlock)
            log.logDataInt("sockError", code);
        if (!limited || code != platform::kWsaEWouldBlock)
            break;
        if (waitWritableMs(m_connectTimeoutMs, log)) {
            // Writable means the attempt ended; its outcome is in SO_ERROR.
            code = platform::pendingConnectError(m_handle);
            connected = code == 0;
            if (!connected)
                log.logDataInt("sockError", code);
            break;
        }
        // After a wait that ran out, connect is called once more, and a second one ends the loop.
        // With a limit of 10 seconds the two waits take at most 20 seconds together. In that case
        // code still holds "would block", which is what logWsaError then writes.
        if (retried)
            break;
        log.logError("Connection attempt timed out, trying again.");
        retried = true;
    }
    // The mode is restored on success and failure alike, since later sends and receives expect a
    // blocking socket.
    if (limited)
        platform::setNonBlocking(m_handle, false);
    if (connected) {
        m_connected = true;
        // Bytes left from a connection lost through dropConnection must not appear in front of the
        // new peer's data.
        m_receiveBuffer.clear();
        return true;
    }
    log.logError("Connect function failed.");
    logWsaError(code, log);
    close();
    return false;
}

// Turns an exception raised while connecting into a logged failure. The close afterwards releases
// a socket that may have been created before the exception.
bool VantrelSocket::connectGuarded(const char *host, int port, LogBase &log, bool &hostNotFound) {
    check();
    try {
        return connect(host, port, log, hostNotFound);
    } catch (const std::exception &e) {
        log.logError("Exception during connect");
        log.logData("exception", e.what());
    } catch (...) {
        log.logError("Exception during connect");
    }
    close();
    return false;
}

// Sends the whole range or fails; a single send may take fewer bytes than asked, so the position
// advances by what was accepted. After a failure or an abort, part of the data may already be on
// its way. The caller checks the handle first.
bool VantrelSocket::sendChunk(const unsigned char *data, uint32_t length, LogBase &log,
                              ProgressMonitor *monitor) {
    uint32_t pos = 0;
    while (pos < length) {
        uint32_t piece = std::min(kSendPiece, length - pos);
        int n = platform::sendSome(m_handle, data + pos, piece);
        if (n == platform::kSocketError) {
            m_lastWsaError = platform::wsaGetLastError();
            logWsaError(m_lastWsaError, log);
            log.logError("Error sending on socket");
            log.logDataInt("send_size", static_cast<int>(piece));
            return false;
        }
        if (n > 0 && monitor) {
            bool abort = false;
            monitor->consumeProgress(static_cast<uint32_t>(n), &abort);
            if (abort) {
                log.logError("Socket send aborted by application");
                return false;
            }
        }
        // Nothing was accepted, so the same piece is tried again after a short pause, which keeps
        // the loop from spinning.
        if (n == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        else
            m_sentSinceReceive.store(true, std::memory_order_relaxed);
        pos += static_cast<uint32_t>(n);
    }
    return true;
}

bool VantrelSocket::sendBytes(const void *data, uint32_t length, LogBase &log,
                              ProgressMonitor *monitor) {
    check();
    m_lastWsaError = 0;
    // Sending nothing counts as failure and leaves no message, so sendString returns false for an
    // empty text.
    if (length == 0)
        return false;
    if (!data) {
        log.logError("No data given for sending");
        return false;
    }
    if (m_handle == platform::kInvalidSocket) {
        log.logError("No socket exists for sending");
        return false;
    }
    return sendChunk(static_cast<const unsigned char *>(data), length, log, monitor);
}

bool VantrelSocket::sendString(const StringBuffer &text, LogBase &log, ProgressMonitor *monitor) {
    check();
    return sendBytes(text.getString(), static_cast<uint32_t>(text.getSize()), log, monitor);
}

// Reads and sends one piece at a time, so the memory used does not depend on the source's length.
// Unlike sendBytes, an empty source is a success.
bool VantrelSocket::sendFromSource(DataSource &source, LogBase &log, ProgressMonitor *monitor) {
    check();
    m_lastWsaError = 0;
    if (m_handle == platform::kInvalidSocket) {
        log.logError("No socket exists for sending");
        return false;
    }
    unsigned char area[kSendPiece];
    while (!source.endOfStream()) {
        uint32_t got = 0;
        if (!source.readChunk(area, sizeof area, &got)) {
            log.logError("Failed to read the data to send");
            return false;
        }
        if (got == 0)
            break;
        if (!sendChunk(area, got, log, monitor))
            return false;
    }
    return true;
}

bool VantrelSocket::waitWritableSecs(uint32_t secs, LogBase &log) {
    check();
    // Seconds that would overflow as milliseconds become the largest 32-bit value, not a small
    // wrapped one.
    return waitWritableMs(secs > UINT32_MAX / 1000 ? UINT32_MAX : secs * 1000, log);
}

bool VantrelSocket::waitWritableMs(uint32_t ms, LogBase &log) {
    check();
    if (m_handle == platform::kInvalidSocket) {
        log.logError("invalid socket, not ready for writing.");
        return false;
    }
    int rc = platform::waitReady(m_handle, true, ms);
    if (rc == 1)
        return true;
    log.logError(rc == platform::kSocketError ? "select returned a socket error"
                                              : "socket is not ready for writing");
    return false;
}

// A wait of zero time only asks for the present state. A socket whose peer has closed also counts
// as readable, because a read on it would return at once.
bool VantrelSocket::pollReadable() {
    return m_handle != platform::kInvalidSocket && platform::waitReady(m_handle, false, 0) == 1;
}

bool VantrelSocket::isReadableNow() {
    check();
    return m_receiveBuffer.getSize() > 0 || pollReadable();
}

// Waits on the socket alone and ignores buffered bytes, so callers look at the buffer first where
// it matters. socketError separates a missing or broken socket from an abort or a timeout, which
// also return false.
bool VantrelSocket::waitSocketReadable(uint32_t ms, ProgressMonitor *monitor, bool &socketError,
                                       LogBase &log, bool logTimeout) {
    socketError = false;
    if (abortRequested(monitor)) {
        log.logError("Wait-for-data aborted by app");
        return false;
    }
    if (m_handle == platform::kInvalidSocket) {
        log.logError("Wait-for-data passed invalid socket.");
        socketError = true;
        return false;
    }
    // A zero limit is raised to 1 ms.
    if (ms == 0)
        ms = 1;
    int rc = platform::waitReady(m_handle, false, ms);
    if (rc == platform::kSocketError) {
        socketError = true;
        log.logError("The peer has closed the socket (TCP) connection");
        dropConnection();
        return false;
    }
    if (rc == 1)
        return true;
    if (logTimeout)
        logWaited(ms, log);
    return false;
}

// Buffered bytes count as readable at once, even after the connection was dropped; only with an
// empty buffer is the socket asked.
bool VantrelSocket::waitReadable(uint32_t ms, ProgressMonitor *monitor, bool &socketError,
                                 LogBase &log) {
    check();
    socketError = false;
    if (m_receiveBuffer.getSize() > 0)
        return true;
    return waitSocketReadable(ms, monitor, socketError, log, true);
}

// With a monitor, the wait is cut into slices and an abort is looked for before each one. A total
// of 450 ms runs as 200, 200 and 50. Without a monitor there is nobody to ask, so it is a single
// wait.
bool VantrelSocket::waitSocketPaced(uint32_t totalMs, LogBase &log, ProgressMonitor *monitor,
                                    uint32_t progressStep, uint32_t progressCap) {
    bool socketError = false;
    if (!monitor)
        return waitSocketReadable(totalMs, nullptr, socketError, log, true);
    if (totalMs == 0)
        return false;
    uint32_t elapsed = 0;
    uint32_t added = 0;
    for (;;) {
        // Progress is added per slice until the cap is reached or passed: a step of 3 with a cap
        // of 10 adds 3, 6, 9 and finally 12.
        if (progressStep != 0 && added < progressCap) {
            bool ignored = false;
            monitor->consumeProgress(progressStep, &ignored);
            added += progressStep;
        }
        // The last slice is never shorter than 10 ms, so a total of 405 ms ends after 410.
        uint32_t slice = std::max<uint32_t>(std::min(kPacedSliceMs, totalMs - elapsed), 10);
        if (waitSocketReadable(slice, monitor, socketError, log, false))
            return true;
        if (socketError || monitor->wasAborted())
            return false;
        elapsed += slice;
        if (elapsed >= totalMs) {
            // The slices stay quiet; the whole wait is written once.
            logWaited(totalMs, log);
            return false;
        }
    }
}

bool VantrelSocket::waitForDataPaced(uint32_t totalMs, LogBase &log, ProgressMonitor *monitor,
                                     uint32_t progressStep, uint32_t progressCap) {
    check();
    if (m_receiveBuffer.getSize() > 0)
        return true;
    return waitSocketPaced(totalMs, log, monitor, progressStep, progressCap);
}

// Reads the socket directly, past the receive buffer, so a caller has to use up or add to the
// buffered bytes itself. length is the room on entry and the count received on return, and it is 0
// on failure.
bool VantrelSocket::receiveRaw(void *buffer, uint32_t &length, bool &timedOut, LogBase &log,
                               ProgressMonitor *monitor) {
    timedOut = false;
    if (m_handle == platform::kInvalidSocket) {
        length = 0;
        log.logError("This socket is not connected");
        return false;
    }
    // Bytes already queued (the rest of a reply being read) are taken at once, without asking
    // first whether there are any. Right after a send, and with a monitor (whose abort is seen
    // before each read), the receive waits first.
    int n = platform::kSocketError;
    // The exchange stands first so that it runs in any case and resets the flag, even when a
    // monitor would force the wait anyway.
    bool wait = m_sentSinceReceive.exchange(false, std::memory_order_relaxed) || monitor;
    if (!wait) {
        n = platform::recvNow(m_handle, buffer, length);
        // Only "would block" leads to the wait; other errors keep n as it is and are reported
        // below.
        wait =
            n == platform::kSocketError && platform::wsaGetLastError() == platform::kWsaEWouldBlock;
    }
    if (wait) {
        uint32_t limit = m_readTimeoutMs ? m_readTimeoutMs : 60000;
        if (!waitSocketPaced(limit, log, monitor, 0, 0)) {
            // A socket error has already dropped the handle inside waitSocketReadable, so a handle
            // that is still open tells the two outcomes apart.
            if (m_handle != platform::kInvalidSocket) {
                log.logError("WaitForData timed out.");
                timedOut = true;
            }
            length = 0;
            return false;
        }
        n = platform::recvSome(m_handle, buffer, length);
    }
    // Callers ask for at least one byte, so a count of zero can only mean that the peer has ended
    // the stream.
    if (n == 0) {
        log.logError("The peer has closed the socket (TCP) connection");
        dropConnection();
        length = 0;
        return false;
    }
    if (n == platform::kSocketError) {
        log.logError(platform::lastSocketErrorText().c_str());
        log.logError("Failed to receive on the TCP socket");
        length = 0;
        return false;
    }
    length = static_cast<uint32_t>(n);
    if (monitor) {
        bool ignored = false;
        monitor->consumeProgress(length, &ignored);
    }
    return true;
}

bool VantrelSocket::receiveBytes(void *buffer, uint32_t &length, bool &timedOut, LogBase &log,
                                 ProgressMonitor *monitor) {
    check();
    timedOut = false;
    if (!buffer || length == 0) {
        length = 0;
        log.logError("No room given for receiving");
        return false;
    }
    // Buffered bytes are handed out alone, without topping up from the socket, so the call does
    // not wait when something is there. The count may be smaller than asked; receiveFully loops
    // for that reason.
    if (m_receiveBuffer.getSize() > 0) {
        int want = static_cast<int>(std::min<uint32_t>(length, INT_MAX));
        length = static_cast<uint32_t>(
            m_receiveBuffer.moveFrontTo(static_cast<unsigned char *>(buffer), want));
        return true;
    }
    return receiveRaw(buffer, length, timedOut, log, monitor);
}

// Fills exactly count bytes or fails, and on failure the start of the buffer may already be
// overwritten. A count of zero succeeds here, while receiveExact refuses it.
bool VantrelSocket::receiveFully(void *buffer, uint32_t count, LogBase &log,
                                 ProgressMonitor *monitor) {
    check();
    if (count == 0)
        return true;
    auto *p = static_cast<unsigned char *>(buffer);
    uint32_t got = 0;
    while (got < count) {
        if (abortRequested(monitor))
            return false;
        uint32_t n = count - got;
        bool timedOut = false;
        if (!receiveBytes(p + got, n, timedOut, log, monitor) || timedOut)
            return false;
        got += n;
    }
    return true;
}

// The bytes go straight into the free room behind the existing data, and the size is raised only
// once all have arrived. A failed piece therefore leaves the visible content as it was.
bool VantrelSocket::receiveExactPiece(uint32_t count, DataBuffer &out, LogBase &log,
                                      ProgressMonitor *monitor) {
    uint32_t start = out.getSize();
    // The first test keeps start + count from wrapping around in 32 bits. getData2 is called only
    // after the capacity call, which may move the storage.
    if (count > UINT32_MAX - start || !out.ensureCapacityAligned(start + count)) {
        log.logError("Out of memory for the received data");
        return false;
    }
    if (!receiveFully(out.getData2() + start, count, log, monitor))
        return false;
    out.setDataSize(start + count);
    return true;
}

// Appends exactly count bytes to out. Larger requests go piece by piece, so memory grows with the
// data that really arrives and not with the number that was announced.
bool VantrelSocket::receiveExact(uint32_t count, DataBuffer &out, LogBase &log,
                                 ProgressMonitor *monitor) {
    check();
    if (count == 0)
        return false;
    if (count > kMaxExactReceive) {
        log.logError("Requested receive size is too large.");
        log.logDataInt("numBytes", static_cast<int>(std::min<uint32_t>(count, INT_MAX)));
        return false;
    }
    if (count <= kExactPiece)
        return receiveExactPiece(count, out, log, monitor);
    // A failure part-way takes back the pieces already appended.
    uint32_t start = out.getSize();
    uint32_t remaining = count;
    while (remaining > 0) {
        if (abortRequested(monitor)) {
            out.setDataSize(start);
            return false;
        }
        uint32_t piece = std::min(remaining, kExactPiece);
        if (!receiveExactPiece(piece, out, log, monitor)) {
            out.setDataSize(start);
            return false;
        }
        remaining -= piece;
    }
    return true;
}

// Looks for the delimiter in the buffered bytes first and reads more only when it is missing.
// Bytes behind the match stay buffered for the next reader. On a timeout or lost connection the
// bytes so far are moved to out with a false result, while an abort leaves them in the buffer.
bool VantrelSocket::receiveUntilMatch(StringBuffer &out, const char *delimiter, uint32_t chunkSize,
                                      bool matchAtEndOnly, LogBase &log, ProgressMonitor *monitor) {
    check();
    out.clear();
    if (!delimiter || !*delimiter) {
        log.logError("No delimiter given for reading");
        return false;
    }
    const int delimiterLength = static_cast<int>(std::strlen(delimiter));
    if (chunkSize == 0)
        chunkSize = kUntilMatchArea;
    chunkSize = std::min<uint32_t>(chunkSize, 1000000);
    unsigned char stackArea[kUntilMatchArea];
    std::vector<unsigned char> heapArea;
    unsigned char *area = stackArea;
    if (chunkSize > kUntilMatchArea) {
        heapArea.resize(chunkSize);
        area = heapArea.data();
    }
    // Bytes already searched without a match are not searched again.
    int searchFrom = 0;
    for (;;) {
        if (abortRequested(monitor))
            return false;
        if (m_receiveBuffer.takeThrough(delimiter, delimiterLength, matchAtEndOnly, out,
                                        searchFrom))
            return true;
        int buffered = m_receiveBuffer.getSize();
        // The last bytes may be the start of a split delimiter, so the next search begins early
        // enough to include them. With "abc" CR buffered and the delimiter CR LF, 4 - 2 + 1 gives
        // 3, the position of the CR.
        searchFrom = std::max(0, buffered - delimiterLength + 1);
        // The limit is tested only after the search has failed, so a reply whose delimiter has
        // arrived is accepted even above it.
        if (static_cast<uint32_t>(buffered) > m_maxDelimitedBytes) {
            log.logError("Failed to read data from socket");
            log.logDataInt("maxBytesWithoutDelimiter", static_cast<int>(m_maxDelimitedBytes));
            m_receiveBuffer.clear();
            return false;
        }
        uint32_t n = chunkSize;
        bool timedOut = false;
        // receiveRaw is needed here, since receiveBytes would only give back the buffered bytes
        // that were just searched.
        if (!receiveRaw(area, n, timedOut, log, monitor) || n < 1) {
            if (timedOut) {
                // What arrived is handed out, but an incomplete reply is no success.
                m_receiveBuffer.takeAll(out);
                return false;
            }
            break;
        }
        if (!m_receiveBuffer.append(area, static_cast<int>(n))) {
            log.logError("Failed to read data from socket");
            m_receiveBuffer.clear();
            return false;
        }
    }
    m_receiveBuffer.takeAll(out);
    log.logError(pollReadable() ? "Failed to read data from socket"
                                : "Socket is no longer readable");
    return false;
}

// Appends whatever arrives until a read fails, be it by timeout, by the peer closing or by an
// error. Since that is the normal end, the result is true as soon as out holds data, including
// what it held before the call.
bool VantrelSocket::receiveUntilIdle(DataBuffer &out, LogBase &log, ProgressMonitor *monitor) {
    check();
    std::vector<unsigned char> area(kBulkBlock);
    bool ok = false;
    for (;;) {
        uint32_t n = kBulkBlock;
        bool timedOut = false;
        ok = receiveBytes(area.data(), n, timedOut, log, monitor);
        if (!ok || n == 0)
            break;
        out.append(area.data(), n);
    }
    return out.getSize() > 0 ? true : ok;
}

// Makes a single read attempt and appends its bytes. The result tells whether out holds data, so
// content from before the call also makes it true.
bool VantrelSocket::receiveOnce(DataBuffer &out, LogBase &log, ProgressMonitor *monitor) {
    check();
    // Received straight into the buffer's free room.
    const uint32_t start = out.getSize();
    if (start > UINT32_MAX - kBulkBlock || !out.ensureCapacityAligned(start + kBulkBlock)) {
        log.logError("Out of memory for the received data");
        return start > 0;
    }
    uint32_t n = kBulkBlock;
    bool timedOut = false;
    if (receiveBytes(out.getData2() + start, n, timedOut, log, monitor) && n > 0)
        out.setDataSize(start + n);
    return out.getSize() > 0;
}

// Copies to the output until a read fails, which is also how a transfer ends when the peer closes.
// A moved output position makes that end a success; a failed write is reported as failure at once.
bool VantrelSocket::receiveToOutput(uint32_t blockSize, ProgressMonitor *monitor, Output &output,
                                    LogBase &log) {
    check();
    blockSize = std::clamp<uint32_t>(blockSize, 1, 1000000);
    std::vector<unsigned char> area(blockSize);
    uint32_t start = output.tell();
    bool ok = false;
    for (;;) {
        uint32_t n = blockSize;
        bool timedOut = false;
        ok = receiveBytes(area.data(), n, timedOut, log, monitor);
        if (!ok || n == 0)
            break;
        if (output.write(area.data(), n, 1) != 1) {
            log.logError("Failed to write received data to the output");
            return false;
        }
    }
    return output.tell() > start ? true : ok;
}

// Adds one socket read to the receive buffer. It goes through receiveRaw, because receiveBytes
// would return the bytes already buffered and the line reader would never see new ones.
bool VantrelSocket::fillBuffer(LogBase &log, ProgressMonitor *monitor) {
    unsigned char area[kLineReadArea];
    uint32_t n = sizeof area;
    bool timedOut = false;
    if (!receiveRaw(area, n, timedOut, log, monitor) || timedOut || n == 0)
        return false;
    if (!m_receiveBuffer.append(area, static_cast<int>(n))) {
        log.logError("Failed to read data from socket");
        return false;
    }
    return true;
}

// Line ends at the first LF. HeaderBlock ends at an LF with only CRs since the previous LF: "A: 1"
// CR LF CR LF counts to 4, is reset by the first LF and ends at the second, after 8 bytes.
// CrlfLine also resets the count at a CR, so "a" LF "b" CR LF passes the bare LF and ends after 5
// bytes.
bool VantrelSocket::receiveLineKind(LineKind kind, DataBuffer &out, LogBase &log,
                                    ProgressMonitor *monitor, bool addCr) {
    // Bytes other than CR and LF since the last LF, and how far the buffer was scanned.
    int counter = 0;
    int scanned = 0;
    for (;;) {
        // Fetched anew in each pass, because fillBuffer may have moved the storage. scanned stays
        // valid, as it counts from the front and nothing is consumed between passes.
        const unsigned char *data = m_receiveBuffer.getData();
        const int size = m_receiveBuffer.getSize();
        for (; scanned < size; ++scanned) {
            unsigned char b = data[scanned];
            if (b == '\n') {
                if (kind == LineKind::Line || counter == 0) {
                    // The line is copied without its LF so that a missing CR can be put in
                    // between: "ok" LF and "ok" CR LF both come out as "ok" CR LF.
                    if (kind == LineKind::Line && addCr) {
                        out.append(data, static_cast<uint32_t>(scanned));
                        if (out.getSize() == 0 || out.lastByte() != '\r')
                            out.appendChar('\r');
                        out.appendChar('\n');
                    } else {
                        out.append(data, static_cast<uint32_t>(scanned) + 1);
                    }
                    // Bytes behind the line stay buffered for the next call.
                    m_receiveBuffer.consumeFront(scanned + 1);
                    return true;
                }
                counter = 0;
            } else if (b == '\r') {
                if (kind == LineKind::CrlfLine)
                    counter = 0;
            } else {
                ++counter;
            }
        }
        // An unfinished line above the limit is thrown away without reaching out, so a peer that
        // sends no line end cannot make the buffer grow without bound.
        if (static_cast<uint32_t>(size) > kMaxLineBytes) {
            log.logError("Failed to read data from socket");
            log.logDataInt("maxLineBytes", static_cast<int>(kMaxLineBytes));
            m_receiveBuffer.clear();
            return false;
        }
        if (abortRequested(monitor) || !fillBuffer(log, monitor)) {
            // As a byte-by-byte reader would have: what arrived is in the output.
            out.append(m_receiveBuffer.getData(), static_cast<uint32_t>(m_receiveBuffer.getSize()));
            m_receiveBuffer.clear();
            return false;
        }
    }
}

bool VantrelSocket::receiveHeaderBlock(DataBuffer &out, LogBase &log, ProgressMonitor *monitor) {
    check();
    return receiveLineKind(LineKind::HeaderBlock, out, log, monitor, false);
}

bool VantrelSocket::receiveCrlfLine(DataBuffer &out, LogBase &log, ProgressMonitor *monitor) {
    check();
    return receiveLineKind(LineKind::CrlfLine, out, log, monitor, false);
}

bool VantrelSocket::receiveLine(DataBuffer &out, LogBase &log, ProgressMonitor *monitor,
                                bool addCr) {
    check();
    return receiveLineKind(LineKind::Line, out, log, monitor, addCr);
}

// Port 0 lets the system choose a free port, which getLocalAddress reports afterwards. isConnected
// stays false, since this socket only accepts connections.
bool VantrelSocket::listenOnAnyPort(LogBase &log) {
    check();
    close();
    if (!createSocket(log))
        return false;
    if (platform::bindAndListen(m_handle, 0, 1, false) != 0) {
        log.logError("Failed to listen on socket.");
        close();
        return false;
    }
    return true;
}

// Waits for a connection within the read limit and puts it into target, whose own limits stay as
// they are. The listening socket remains open for further calls.
bool VantrelSocket::acceptInto(VantrelSocket &target, LogBase &log) {
    check();
    if (m_handle == platform::kInvalidSocket) {
        log.logError("No socket for accepting next connection");
        return false;
    }
    if (m_readTimeoutMs != 0) {
        bool socketError = false;
        if (!waitSocketReadable(m_readTimeoutMs, nullptr, socketError, log, true))
            return false;
    }
    platform::SocketHandle h = platform::acceptConnection(m_handle);
    if (h == platform::kInvalidSocket) {
        logWsaError(platform::wsaGetLastError(), log);
        return false;
    }
    // target is closed only after a connection was accepted, so a failed accept leaves its present
    // connection alone.
    target.close();
    target.m_handle = h;
    target.m_connected = true;
    return true;
}

// Removes single characters wherever they stand and lowers the rest: "<FTP.Example.com>" becomes
// "ftp.example.com". A null name gives an empty result.
void VantrelSocket::cleanHostName(const char *name, StringBuffer &out) {
    out.clear();
    if (!name)
        return;
    // The set holds the blanks, TAB, CR and LF too, so no trim is needed first.
    static const char kRemoved[] = " \t\r\n'\"<>:/@?";
    for (const char *p = name; *p; ++p) {
        char c = *p;
        if (std::strchr(kRemoved, c))
            continue;
        // ASCII only: other bytes may belong to a UTF-8 sequence.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        out.appendChar(c);
    }
}

void VantrelSocket::dottedText(uint32_t address, StringBuffer &out) {
    const auto *b = reinterpret_cast<const unsigned char *>(&address);
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    out.setString(text);
}

bool VantrelSocket::lookupHost(const char *name, HostEntry &out) {
    out.officialName.clear();
    out.addresses.clear();
    out.nameUsed.clear();
    LogNull quiet;
    if (!name || !winsockStartup(quiet))
        return false;
    if (*name && resolveInto(name, out))
        return true;
    StringBuffer cleaned;
    cleanHostName(name, cleaned);
    if (cleaned.getSize() == 0)
        return false;
    // Cleaning only removes or lowers characters, so an equal length means that at most the letter
    // case differs. Host names ignore case, and a second lookup would give the same answer.
    if (static_cast<size_t>(cleaned.getSize()) != std::strlen(name) &&
        resolveInto(cleaned.getString(), out))
        return true;
    if (cleaned.countCharOccurances('.') == 1) {
        StringBuffer www("www.");
        www.appendSb(cleaned);
        if (resolveInto(www.getString(), out))
            return true;
    }
    return false;
}

// Prefers the official name from a lookup of the local name, cut to 499 characters, and falls back
// to the local name itself. If the system gives no name, out stays empty and the result is still
// true.
bool VantrelSocket::getLocalHostName(StringBuffer &out, LogBase &log) {
    if (!winsockStartup(log)) {
        log.logError("WSA startup failed for getting local hostname");
        return false;
    }
    out.clear();
    std::string name;
    if (!platform::localHostName(name))
        return true;
    HostEntry entry;
    if (lookupHost(name.c_str(), entry))
        name.assign(entry.officialName.getString(),
                    std::min<size_t>(static_cast<size_t>(entry.officialName.getSize()), 499));
    out.append(name);
    return true;
}

// Appends one dotted text for each address, behind whatever the list already holds. A blank name
// is treated like localhost, while a null name fails.
bool VantrelSocket::resolveAllAddresses(const char *name, ExtPtrArray &list) {
    if (!name)
        return false;
    StringBuffer trimmed(name);
    trimmed.trimWhitespace();
    const char *target = name;
    if (trimmed.getSize() == 0 || trimmed.equalsIgnoreCase("localhost"))
        target = "127.0.0.1";
    HostEntry entry;
    if (!lookupHost(target, entry))
        return false;
    for (uint32_t a : entry.addresses) {
        // Allocated here and handed to the list as a pointer; this method does not free it.
        auto *text = new StringBuffer();
        dottedText(a, *text);
        list.append(text);
    }
    return true;
}

// out is written only on success. A null name needs no test here, because lookupHost refuses it.
bool VantrelSocket::getCanonicalHostName(const char *name, StringBuffer &out) {
    HostEntry entry;
    if (!lookupHost(name, entry))
        return false;
    out.setSb(entry.officialName);
    return true;
}

} // namespace vantrel
