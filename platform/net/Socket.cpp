/*
 * Wraps the system's IPv4 TCP calls so that failures come back as Winsock-style results. A failing
 * system call passes its errno to failFromErrno, which stores both the errno and its mapped code
 * for the current thread; wsaGetLastError and lastSocketErrorText read them later. Success does
 * not clear the stored error, so it means something only right after a failure. A non-blocking
 * connection runs connectIpv4, then waitReady for writing, then pendingConnectError. Addresses
 * stay in network byte order throughout, while ports are in host order at the interface.
 */
#include "platform/net/Socket.h"

#include "platform/time/SysTime.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace vantrel::platform {

namespace {

// Both values describe the same failure and are set together. An errno of 0 beside a nonzero code
// means the code did not come from a system call.
thread_local int t_lastWsaError = 0;
thread_local int t_lastErrno = 0;

// Records a failed system call's errno as the thread's last socket error.
int failFromErrno(int err) {
    // Returning kSocketError lets callers record and report a failure in one statement. Arguments
    // read errno before anything here can change it.
    t_lastErrno = err;
    t_lastWsaError = wsaFromErrno(err);
    return kSocketError;
}

sockaddr_in makeAddress(uint32_t address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // Only the port is swapped; the address must already be in network order.
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    return sa;
}

} // namespace

int wsaGetLastError() {
    return t_lastWsaError;
}

void wsaSetLastError(int code) {
    t_lastWsaError = code;
    // Clearing the errno keeps lastSocketErrorText from describing an older failure in place of
    // this code.
    t_lastErrno = 0;
}

int wsaFromErrno(int err) {
    switch (err) {
    case 0:
        return 0;
    case EINTR:
        return kWsaEIntr;
    case EBADF:
        return kWsaEBadf;
    case EACCES:
    case EPERM:
        return kWsaEAcces;
    case EFAULT:
        return kWsaEFault;
    case EINVAL:
        return kWsaEInval;
    case EMFILE:
    case ENFILE:
        return kWsaEMfile;
    // All three mean "not finished yet", so callers test a single code, 10035, for reads, sends
    // and connects alike. On Linux EWOULDBLOCK equals EAGAIN and needs no case of its own.
    case EAGAIN:
    case EINPROGRESS:
    case EALREADY:
        return kWsaEWouldBlock;
    case ENOTSOCK:
        return kWsaENotSock;
    case EDESTADDRREQ:
        return kWsaEDestAddrReq;
    case EMSGSIZE:
        return kWsaEMsgSize;
    case EPROTOTYPE:
        return kWsaEProtoType;
    case ENOPROTOOPT:
        return kWsaENoProtoOpt;
    case EPROTONOSUPPORT:
        return kWsaEProtoNoSupport;
    case ESOCKTNOSUPPORT:
        return kWsaESocktNoSupport;
    case EOPNOTSUPP:
        return kWsaEOpNotSupp;
    case EAFNOSUPPORT:
        return kWsaEAfNoSupport;
    case EADDRINUSE:
        return kWsaEAddrInUse;
    case EADDRNOTAVAIL:
        return kWsaEAddrNotAvail;
    case ENETDOWN:
        return kWsaENetDown;
    case ENETUNREACH:
        return kWsaENetUnreach;
    case ENETRESET:
        return kWsaENetReset;
    case ECONNABORTED:
        return kWsaEConnAborted;
    case ECONNRESET:
        return kWsaEConnReset;
    case ENOBUFS:
    case ENOMEM:
        return kWsaENoBufs;
    case EISCONN:
        return kWsaEIsConn;
    case ENOTCONN:
        return kWsaENotConn;
    case EPIPE:
    case ESHUTDOWN:
        return kWsaEShutdown;
    case ETIMEDOUT:
        return kWsaETimedOut;
    case ECONNREFUSED:
        return kWsaEConnRefused;
    case EHOSTDOWN:
        return kWsaEHostDown;
    case EHOSTUNREACH:
        return kWsaEHostUnreach;
    default:
        return err;
    }
}

std::string lastSocketErrorText() {
    // A code without an errno has no system text, so 11001 reads "Socket error 11001"; with no
    // error at all the text is empty.
    if (t_lastErrno == 0)
        return t_lastWsaError == 0 ? std::string()
                                   : "Socket error " + std::to_string(t_lastWsaError);
    char buf[256];
    // The GNU variant returns the text, which need not be in buf.
    const char *text = strerror_r(t_lastErrno, buf, sizeof buf);
    return text ? std::string(text) : std::string();
}

int wsaStartup(uint16_t) {
    return 0;
}

SocketHandle socketTcp() {
    // Setting close-on-exec at creation leaves no gap in which another thread's fork and exec
    // could inherit the descriptor.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failFromErrno(errno);
        return kInvalidSocket;
    }
    return fd;
}

void shutdownAndClose(SocketHandle s) {
    // kInvalidSocket is accepted and ignored, so cleanup code can pass a handle that was never
    // opened.
    if (s < 0)
        return;
    ::shutdown(s, SHUT_RDWR);
    ::close(s);
}

int setNonBlocking(SocketHandle s, bool on) {
    // The current flags are read first because F_SETFL replaces the whole set; only O_NONBLOCK
    // changes.
    int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0)
        return failFromErrno(errno);
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(s, F_SETFL, flags) < 0)
        return failFromErrno(errno);
    return 0;
}

int setNoDelay(SocketHandle s, bool on) {
    int value = on ? 1 : 0;
    if (::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) < 0)
        return failFromErrno(errno);
    return 0;
}

int connectIpv4(SocketHandle s, uint32_t address, uint16_t port) {
    sockaddr_in sa = makeAddress(address, port);
    if (::connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0)
        return 0;
    // An interrupted connect goes on in the background, as a non-blocking one does.
    return failFromErrno(errno == EINTR ? EINPROGRESS : errno);
}

// Call this once waitReady reports the socket writable: before that, 0 may only mean that the
// connect is still running. Reading SO_ERROR also clears it, so a second call can answer 0 after a
// failure. Unlike its neighbours, it returns the Winsock code itself, not kSocketError.
int pendingConnectError(SocketHandle s) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
        err = errno;
    if (err == 0)
        return 0;
    failFromErrno(err);
    return t_lastWsaError;
}

int waitReady(SocketHandle s, bool forWrite, uint32_t ms) {
    // poll skips negative descriptors instead of failing on them.
    if (s < 0)
        return failFromErrno(EBADF);
    // A fixed deadline keeps repeated signals from stretching the wait: with 500 ms asked and a
    // signal after 200, the next poll gets about 300. With `ms` 0 the socket is polled once
    // without waiting.
    uint64_t deadline = getTickCount64() + ms;
    for (;;) {
        pollfd p{};
        p.fd = s;
        p.events = forWrite ? POLLOUT : POLLIN;
        uint64_t now = getTickCount64();
        // The cap keeps the value within poll's int, where a negative number would mean waiting
        // forever.
        int wait =
            now >= deadline ? 0 : static_cast<int>(std::min<uint64_t>(deadline - now, 1u << 30));
        int n = ::poll(&p, 1, wait);
        if (n > 0) {
            // poll reports a descriptor that is not open through revents, not through its return
            // value.
            if (p.revents & POLLNVAL)
                return failFromErrno(EBADF);
            // Errors and hang-ups count as ready: the next call reports them.
            return 1;
        }
        if (n == 0)
            return 0;
        if (errno != EINTR)
            return failFromErrno(errno);
    }
}

// May send fewer bytes than asked, so the caller must go on from the returned count. A closed
// connection gives EPIPE, mapped to 10058, where a plain send would raise SIGPIPE.
int sendSome(SocketHandle s, const void *data, uint32_t length) {
    for (;;) {
        ssize_t n = ::send(s, data, length, MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno != EINTR)
            return failFromErrno(errno);
    }
}

namespace {

int recvWith(SocketHandle s, void *buffer, uint32_t length, int flags) {
    for (;;) {
        ssize_t n = ::recv(s, buffer, length, flags);
        if (n >= 0)
            return static_cast<int>(n);
        // EINTR means that nothing was received yet, so repeating the call loses no data.
        if (errno != EINTR)
            return failFromErrno(errno);
    }
}

} // namespace

int recvSome(SocketHandle s, void *buffer, uint32_t length) {
    return recvWith(s, buffer, length, 0);
}

int recvNow(SocketHandle s, void *buffer, uint32_t length) {
    // The flag applies to this call alone; the socket keeps its blocking mode for other calls.
    return recvWith(s, buffer, length, MSG_DONTWAIT);
}

int bindAndListen(SocketHandle s, uint16_t port, int backlog, bool loopbackOnly) {
    // The INADDR constants are in host order, hence htonl before makeAddress. After binding to
    // port 0, localAddress tells which port was chosen.
    sockaddr_in sa = makeAddress(htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY), port);
    if (::bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0)
        return failFromErrno(errno);
    if (::listen(s, backlog) < 0)
        return failFromErrno(errno);
    return 0;
}

SocketHandle acceptConnection(SocketHandle s) {
    for (;;) {
        // The new descriptor needs its own close-on-exec flag, and on Linux it starts out blocking
        // even when the listener is not. The peer's address is left out here; peerAddress can
        // fetch it.
        int fd = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return fd;
        if (errno != EINTR) {
            failFromErrno(errno);
            return kInvalidSocket;
        }
    }
}

namespace {

// getsockname or getpeername into an IPv4 address (network order) and a host-order port.
bool endAddress(int (*query)(int, sockaddr *, socklen_t *), SocketHandle s, uint32_t &address,
                uint16_t &port) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (s < 0 || query(s, reinterpret_cast<sockaddr *>(&sa), &len) < 0 ||
        sa.sin_family != AF_INET) {
        if (s >= 0)
            failFromErrno(errno);
        // Both outputs are zeroed on failure, so a caller never reads leftovers.
        address = 0;
        port = 0;
        return false;
    }
    address = sa.sin_addr.s_addr;
    port = ntohs(sa.sin_port);
    return true;
}

} // namespace

bool localAddress(SocketHandle s, uint32_t &address, uint16_t &port) {
    return endAddress(::getsockname, s, address, port);
}

bool peerAddress(SocketHandle s, uint32_t &address, uint16_t &port) {
    return endAddress(::getpeername, s, address, port);
}

bool parseDottedIpv4(const char *text, uint32_t &address) {
    in_addr a{};
    // inet_pton wants all four decimal parts, so "127.1" is refused. A refusal leaves `address`
    // and the last error unchanged.
    if (!text || ::inet_pton(AF_INET, text, &a) != 1)
        return false;
    address = a.s_addr;
    return true;
}

bool resolveIpv4(const char *name, std::string &officialName, std::vector<uint32_t> &addresses) {
    officialName.clear();
    addresses.clear();
    if (!name || !*name)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type avoids getting each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *list = nullptr;
    int rc = ::getaddrinfo(name, nullptr, &hints, &list);
    if (rc != 0) {
        // getaddrinfo returns its own codes, not errno values, so the errno is cleared and the
        // Winsock code set directly. Only a temporary failure becomes 11002; the others become
        // 11001.
        t_lastErrno = 0;
        t_lastWsaError = rc == EAI_AGAIN ? kWsaTryAgain : kWsaHostNotFound;
        return false;
    }
    for (addrinfo *ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_canonname && officialName.empty())
            officialName = ai->ai_canonname;
        if (ai->ai_family != AF_INET || !ai->ai_addr)
            continue;
        uint32_t a = reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr.s_addr;
        // Repeats are skipped while the resolver's order is kept.
        if (std::find(addresses.begin(), addresses.end(), a) == addresses.end())
            addresses.push_back(a);
    }
    ::freeaddrinfo(list);
    if (officialName.empty())
        officialName = name;
    return !addresses.empty();
}

bool localHostName(std::string &out) {
    char buf[256];
    if (::gethostname(buf, sizeof buf) != 0) {
        failFromErrno(errno);
        out.clear();
        return false;
    }
    // A name cut to fit may come back without its terminator, so one is forced.
    buf[sizeof buf - 1] = '\0';
    out = buf;
    return true;
}

} // namespace vantrel::platform
