// POP3 client connection over implicit TLS (RFC 8314 section 3.3).
#pragma once
#include "mail/pop3/PopSession.h"
#include "net/SChannel.h"

namespace vantrel {

class LogBase;

// One POP3 connection over a TLS channel: the commands of PopSession with USER/PASS login
// (there is no NTLM over TLS). Deleting it sends QUIT and reads the reply before the channel
// goes.
class SPopConnImpl : public PopSession {
public:
    SPopConnImpl();
    ~SPopConnImpl() override;

    bool isConnected() const override;
    SChannel &getChannel() { return m_tls; }

    // Read and connect limits (seconds) of the channel.
    void setTimeouts(int readSecs, int connectSecs);
    // The TLS session to the host and port; the greeting is left for readOkResponse.
    bool connect(const char *host, int port, LogBase &log);

protected:
    bool sendBytes(const char *bytes, uint32_t length, LogBase &log,
                   ProgressMonitor *monitor) override;
    void closeTransport() override;

private:
    SChannel m_tls;
    bool m_open = false;
};

} // namespace vantrel
