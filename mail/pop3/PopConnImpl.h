// POP3 client connection over TCP (RFC 1939) with USER/PASS and AUTH NTLM (RFC 5034).
#pragma once
#include "mail/pop3/PopSession.h"
#include "net/PackageExchange.h"
#include "net/VantrelSocket.h"

namespace vantrel {

class DataBuffer;
class LogBase;

// One POP3 connection over a plain TCP socket: connect, greeting, login (USER/PASS or the NTLM
// packages of VantrelSSPI carried as AUTH continuations) and the commands of PopSession.
// Deleting it sends QUIT, which commits the session's deletions, and closes the socket.
class PopConnImpl : public PopSession, public PackageExchange {
public:
    // The connect and read limit that a limit of 0 stands for (seconds).
    static constexpr int kDefaultLimitSecs = 120;

    PopConnImpl();
    ~PopConnImpl() override;

    bool isConnected() const override;
    VantrelSocket &getSocket() { return m_socket; }

    // Connects, reads the greeting and, unless both user name and password are null (then the
    // socket is closed again: the server answered), logs in and asks STAT.
    bool connectAndLogin(const char *host, const char *user, const char *password, bool ntlm,
                         int port, int readSecs, int connectSecs, LogBase &log);
    // AUTH NTLM: the server's go-ahead is "+OK" or a continuation ("+" or "+ ").
    bool loginNtlm(const char *user, const char *password, LogBase &log);

    bool exchangePackage(DataBuffer &received, const DataBuffer &toSend, LogBase &log) override;
    bool sendFinal(const DataBuffer &toSend, LogBase &log) override;

protected:
    bool sendBytes(const char *bytes, uint32_t length, LogBase &log,
                   ProgressMonitor *monitor) override;
    void closeTransport() override;

private:
    // Sends the package as one base64 line and reads the reply line into `reply`.
    bool sendPackage(const DataBuffer &toSend, StringBuffer &reply, LogBase &log);

    VantrelSocket m_socket;
};

} // namespace vantrel
