#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::platform {

// IPv4 TCP sockets in the shape the engines expect of Winsock: handles that are -1 when
// invalid, -1 (SOCKET_ERROR) from a failed call with the reason kept per thread as a Winsock
// code. Sockets are created close-on-exec, sends never raise SIGPIPE, and no call waits longer
// than the limit it is given.
using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;
constexpr int kSocketError = -1;

// Winsock codes that errno values are mapped to.
enum : int {
    kWsaEIntr = 10004,
    kWsaEBadf = 10009,
    kWsaEAcces = 10013,
    kWsaEFault = 10014,
    kWsaEInval = 10022,
    kWsaEMfile = 10024,
    kWsaEWouldBlock = 10035,
    kWsaEInProgress = 10036,
    kWsaEAlready = 10037,
    kWsaENotSock = 10038,
    kWsaEDestAddrReq = 10039,
    kWsaEMsgSize = 10040,
    kWsaEProtoType = 10041,
    kWsaENoProtoOpt = 10042,
    kWsaEProtoNoSupport = 10043,
    kWsaESocktNoSupport = 10044,
    kWsaEOpNotSupp = 10045,
    kWsaEAfNoSupport = 10047,
    kWsaEAddrInUse = 10048,
    kWsaEAddrNotAvail = 10049,
    kWsaENetDown = 10050,
    kWsaENetUnreach = 10051,
    kWsaENetReset = 10052,
    kWsaEConnAborted = 10053,
    kWsaEConnReset = 10054,
    kWsaENoBufs = 10055,
    kWsaEIsConn = 10056,
    kWsaENotConn = 10057,
    kWsaEShutdown = 10058,
    kWsaETimedOut = 10060,
    kWsaEConnRefused = 10061,
    kWsaEHostDown = 10064,
    kWsaEHostUnreach = 10065,
    kWsaSysNotReady = 10091,
    kWsaVerNotSupported = 10092,
    kWsaNotInitialised = 10093,
    kWsaHostNotFound = 11001,
    kWsaTryAgain = 11002,
    kWsaNoRecovery = 11003,
    kWsaNoData = 11004,
};

// The calling thread's last socket error (WSAGetLastError) and its setter.
int wsaGetLastError();
void wsaSetLastError(int code);
// Maps an errno value to its Winsock code; a connect still in progress (EINPROGRESS, and
// EALREADY from a repeated connect) is 10035. Unknown values pass through unchanged.
int wsaFromErrno(int err);
// The system's text for the errno behind the thread's last socket error.
std::string lastSocketErrorText();

// Nothing needs starting on this system: answers 0 for every version.
int wsaStartup(uint16_t version);

// A new blocking AF_INET stream socket, close-on-exec; kInvalidSocket on failure.
SocketHandle socketTcp();
// Shuts down both directions (errors ignored) and closes; EINTR is not retried on close.
void shutdownAndClose(SocketHandle s);
// FIONBIO: 0 or kSocketError.
int setNonBlocking(SocketHandle s, bool on);
// Sends small segments at once instead of holding them until earlier data is acknowledged
// (TCP_NODELAY); 0 or the failure's code.
int setNoDelay(SocketHandle s, bool on);
// Connects to an address in network byte order; 0 or kSocketError (10035 while a
// non-blocking connect is in progress).
int connectIpv4(SocketHandle s, uint32_t address, uint16_t port);
// The pending error of a connect (SO_ERROR) as a Winsock code, 0 when it succeeded.
int pendingConnectError(SocketHandle s);
// Waits up to `ms` for readability or writability (poll; EINTR resumes with the time left):
// 1 ready, 0 nothing ready in time, kSocketError on failure.
int waitReady(SocketHandle s, bool forWrite, uint32_t ms);
// send with MSG_NOSIGNAL: the count sent or kSocketError. EINTR is retried.
int sendSome(SocketHandle s, const void *data, uint32_t length);
// recv: the count received, 0 when the peer closed, or kSocketError. EINTR is retried.
int recvSome(SocketHandle s, void *buffer, uint32_t length);
// recv that does not wait (MSG_DONTWAIT): as recvSome, but kSocketError with the last error
// 10035 when nothing is there yet.
int recvNow(SocketHandle s, void *buffer, uint32_t length);
// Binds to INADDR_ANY (when `loopbackOnly` is false) or 127.0.0.1 and `port` (0 lets the
// system choose) and listens; 0 or kSocketError.
int bindAndListen(SocketHandle s, uint16_t port, int backlog, bool loopbackOnly);
// accept, close-on-exec; kInvalidSocket on failure.
SocketHandle acceptConnection(SocketHandle s);
// getsockname: the IPv4 address (network order) and the port (host order).
bool localAddress(SocketHandle s, uint32_t &address, uint16_t &port);
// getpeername: the same for the remote end of a connected socket.
bool peerAddress(SocketHandle s, uint32_t &address, uint16_t &port);

// A dotted-decimal IPv4 literal ("a.b.c.d") to an address in network order.
bool parseDottedIpv4(const char *text, uint32_t &address);
// The resolver's IPv4 answer for a name (getaddrinfo, AF_INET): the canonical name (the name
// itself when the resolver gives none) and the addresses without repeats. False when there is
// no answer or no address.
bool resolveIpv4(const char *name, std::string &officialName, std::vector<uint32_t> &addresses);
// gethostname; false on failure.
bool localHostName(std::string &out);

} // namespace vantrel::platform
