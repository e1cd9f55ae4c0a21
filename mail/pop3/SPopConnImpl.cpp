/*
 * Puts the POP3 commands of PopSession on top of a TLS channel: connect() opens the channel and
 * attaches m_channel to it, and sendBytes() and closeTransport() serve the base class from then
 * on.
 */
#include "mail/pop3/SPopConnImpl.h"

#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"

namespace vantrel {

SPopConnImpl::SPopConnImpl() : PopSession(true) {}

SPopConnImpl::~SPopConnImpl() {
    // QUIT has to be sent here, since the base destructor can no longer reach this class's
    // overrides.
    quitQuietly();
    closeTransport();
}

bool SPopConnImpl::isConnected() const {
    return m_open && m_tls.isConnected();
}

void SPopConnImpl::setTimeouts(int readSecs, int connectSecs) {
    m_tls.setReadTimeoutSecs(static_cast<uint32_t>(readSecs > 0 ? readSecs : 0));
    m_tls.setConnectTimeoutSecs(static_cast<uint32_t>(connectSecs > 0 ? connectSecs : 0));
}

bool SPopConnImpl::connect(const char *host, int port, LogBase &log) {
    closeTransport();
    // Message numbers hold for one session only; old deletion marks would make deleteMessage()
    // skip its DELE.
    m_mailBox.deleteAll();
    m_tls.setHostName(host);
    m_tls.setPort(port);
    if (!m_tls.connectSecure(log)) {
        log.logError("Failed to establish channel to Secure POP3 server");
        return false;
    }
    m_tls.setNoDelay(true);
    m_channel.readFrom(m_tls);
    m_open = true;
    return true;
}

bool SPopConnImpl::sendBytes(const char *bytes, uint32_t length, LogBase &log,
                             ProgressMonitor *monitor) {
    return m_tls.sendBytes(bytes, length, log, monitor);
}

void SPopConnImpl::closeTransport() {
    m_channel.detach();
    // The channel keeps its TCP connection until the next connect; this object is closed
    // from here on.
    const bool open = m_open;
    // Cleared before the shutdown, so a repeated call does not shut the channel down again.
    m_open = false;
    if (open && m_tls.isConnected()) {
        LogNull quiet;
        m_tls.shutdownChannel(quiet);
    }
}

} // namespace vantrel
