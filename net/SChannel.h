// TLS client channel (RFC 5246, RFC 8446) over the library's own TCP socket.
#pragma once
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"
#include "net/VantrelSocket.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vantrel {

namespace platform {
class PersonalStore;
class TlsEngine;
class TlsPeerChain;
} // namespace platform

class LogBase;
class ProgressMonitor;

// A TLS client channel that owns its socket: it connects (or takes over a connected plain
// socket for STARTTLS), runs the handshake with every byte passing the socket and its time
// limits, checks the server's chain and host name before any application byte passes, and
// then encrypts sends and decrypts receives. A client certificate from the personal store is
// presented only when the server asks for one, chosen by the server's CA list.
class SChannel : public VantrelObject {
public:
    static constexpr uint8_t kCheckByte = 0x7C;
    static constexpr int kDefaultPort = 443;
    static constexpr int kDefaultProtocol = 3;
    // Plaintext bytes per record sent.
    static constexpr uint32_t kRecordSize = 16000;
    // The read limit of each handshake read; it stays on the socket afterwards.
    static constexpr uint32_t kHandshakeReadTimeoutMs = 15000;
    // The handshake's input area.
    static constexpr uint32_t kHandshakeArea = 65536;
    // The key-exchange setting the channel keeps (RSA key exchange); it restricts nothing.
    static constexpr int kKeyExchangeRsa = 41984;

    SChannel();
    ~SChannel() override;
    SChannel(const SChannel &) = delete;
    SChannel &operator=(const SChannel &) = delete;

    // The server: where to connect, and the name its certificate must carry.
    void setHostName(const char *host);
    const StringBuffer &getHostName() const;
    void setPort(int port);
    int getPort() const;
    // The protocol selector 1..4; any other value is stored as 3. Every selector offers
    // TLS 1.2 and TLS 1.3 alone.
    void setProtocol(int selector);
    int getProtocol() const;
    // The protocol mask that belongs to the selector (3, 12, 48, 192).
    uint32_t getProtocolMask() const;
    int getKeyExchange() const;
    // The socket's read limit in seconds (0 becomes the socket's minimum of 1 ms) and its
    // connect limit in seconds.
    void setReadTimeoutSecs(uint32_t secs);
    void setConnectTimeoutSecs(uint32_t secs);
    bool isConnected() const;
    // TCP_NODELAY on the channel's socket (VantrelSocket::setNoDelay).
    bool setNoDelay(bool on);
    bool getLocalAddress(StringBuffer &address, uint16_t &port) const;
    // The transport, for its limits and state.
    const VantrelSocket &getSocket() const;

    // Connects, runs the handshake and checks the server's certificate.
    bool connectSecure(LogBase &log);
    // Takes over the connection and limits of a connected plain socket (which is left without
    // a handle) and runs the same handshake and check on it.
    bool convertToSecure(VantrelSocket &plain, LogBase &log);
    // Sends the bytes as records of at most kRecordSize plaintext bytes; an empty range is
    // success. The monitor counts the bytes on the wire.
    bool sendBytes(const void *data, uint32_t length, LogBase &log, ProgressMonitor *monitor);
    // The plaintext of every complete record that arrived (at least one byte of it, reading on
    // past records that carry none), reading more only to complete a record. `peerClosed` is
    // set, with true, when the server sent its close notification. Each read of the socket
    // polls the monitor (when given) for an abort while it waits, as VantrelSocket's receives
    // do, and counts the bytes on the wire.
    bool receiveDecrypted(DataBuffer &out, bool &peerClosed, LogBase &log,
                          ProgressMonitor *monitor = nullptr);
    // Sends the close notification and frees the security state; the TCP connection stays
    // open until the next connect or the destructor.
    bool shutdownChannel(LogBase &log);

    // Writes "WinVerifyTrustError" with the name of a trust code.
    static void logTrustError(uint32_t code, LogBase &log);

private:
    void check() const;
    bool loadSecurityInterface(LogBase &log);
    void freeHandles();
    bool openCertStore(LogBase &log);
    bool createCredentials(LogBase &log);
    // The handshake, the certificate check and the connection log after the socket is
    // connected; `upgrade` picks the messages of convertToSecure.
    bool secureConnection(bool upgrade, LogBase &log);
    bool performClientHandshake(LogBase &log);
    // `received` holds bytes already read that the handshake takes before reading more.
    bool clientHandshakeLoop(DataBuffer &extra, bool doInitialRead, LogBase &log,
                             const DataBuffer *received = nullptr);
    bool getNewClientCredentials(LogBase &log);
    void logConnectionInfo(LogBase &log);
    bool sendRecord(const unsigned char *data, uint32_t length, LogBase &log,
                    ProgressMonitor *monitor);
    // The three checks before a record is sent or received.
    bool readyForRecords(LogBase &log);
    // Sends a handshake token; false after logging `message`.
    bool sendToken(const std::vector<unsigned char> &token, const char *message, LogBase &log);
    // Writes the engine's last failure under `name` with its reason.
    void logEngineError(const char *name, LogBase &log);

    uint8_t m_magic = kCheckByte;
    StringBuffer m_hostName;
    int m_port = kDefaultPort;
    int m_protocol = kDefaultProtocol;
    DataBuffer m_pending;
    uint32_t m_protocolMask = 48;
    int m_keyExchange = kKeyExchangeRsa;
    VantrelSocket m_socket;
    std::unique_ptr<platform::TlsEngine> m_engine;
    std::unique_ptr<platform::PersonalStore> m_store;
};

// Checks the server's certificate chain against the trust roots and `hostName`. On a failed
// check logs "WinVerifyTrustError" and "Status = 0x%x" and returns false.
bool VerifyServerCertificate(const platform::TlsPeerChain *certificate,
                             const StringBuffer &hostName, LogBase &log);

} // namespace vantrel
