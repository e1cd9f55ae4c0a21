#pragma once
#include "foundation/core/VantrelObject.h"
#include "net/SChannel.h"
#include "net/VantrelSocket.h"

#include <cstdint>

namespace vantrel {

class DataBuffer;
class DataSource;
class LogBase;
class Output;
class ProgressMonitor;
class StringBuffer;

// The FTP engine's connection: a TLS channel or a plain socket, chosen when it connects. The
// plain socket carries reading, listening, accepting and uploads; over TLS only connecting,
// closing, sending text and the local address are available, and the plain-only members
// refuse silently (false, 0 or null).
class Socket2 : public VantrelObject {
public:
    static constexpr uint8_t kCheckByte = 0x3D;

    Socket2();
    ~Socket2() override;
    Socket2(const Socket2 &) = delete;
    Socket2 &operator=(const Socket2 &) = delete;

    // Closes what is open, then connects plainly (hostNotFound set when the name does not
    // resolve) or over TLS (the channel's own limits apply).
    bool connect(const char *host, int port, bool useTls, bool &hostNotFound, LogBase &log);
    // TLS: the channel's shutdown; plain: the socket's close.
    void close(LogBase &log);
    // close with a discarding log.
    void disconnect();
    bool isConnected() const;
    bool isTls() const;
    // Plain: 4096-byte pieces; TLS: records of 16000 bytes.
    bool sendString(const StringBuffer &text, LogBase &log, ProgressMonitor *monitor);
    bool getLocalAddress(StringBuffer &address, uint16_t &port) const;
    // The remote end's dotted IPv4 address and port (plain socket only).
    bool getPeerAddress(StringBuffer &address, uint16_t &port) const;

    // Plain socket only.
    bool sendFromSource(DataSource &source, LogBase &log, ProgressMonitor *monitor);
    void setReadTimeoutMs(uint32_t ms);
    // 0 while TLS is in use.
    uint32_t getReadTimeoutMs() const;
    void setConnectTimeoutSecs(uint32_t secs);
    bool listenOnAnyPort(LogBase &log);
    // A new plain connection accepted within the read limit, owned by the caller; null when
    // none came.
    Socket2 *acceptConnection(LogBase &log);
    bool receiveLine(DataBuffer &out, LogBase &log, ProgressMonitor *monitor, bool addCr);
    bool receiveToOutput(uint32_t blockSize, ProgressMonitor *monitor, Output &output,
                         LogBase &log);

private:
    void check() const;

    uint8_t m_magic = kCheckByte;
    bool m_tls = false;
    SChannel m_channel;
    VantrelSocket m_socket;
};

} // namespace vantrel
