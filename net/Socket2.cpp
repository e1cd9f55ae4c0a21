/*
 * Routes calls to one of two member connections by the m_tls flag, which starts out false and is
 * set by connect. Plain-only operations test the flag first and leave m_socket alone while it is
 * set. The flag outlives close, so after a TLS connection is closed they keep refusing until
 * connect runs again with useTls false.
 */
#include "net/Socket2.h"

#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "platform/system/Fatal.h"

namespace vantrel {

Socket2::Socket2() = default;

Socket2::~Socket2() {
    check();
    disconnect();
    // With the byte at zero, check no longer finds kCheckByte, so a call on the destroyed object
    // can be noticed while its memory is not yet reused.
    m_magic = 0;
}

void Socket2::check() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "Socket2");
}

bool Socket2::connect(const char *host, int port, bool useTls, bool &hostNotFound, LogBase &log) {
    check();
    // This must come before m_tls changes, because close picks the channel or the socket by that
    // flag. The other way round, a switch from TLS to plain would leave the channel open.
    disconnect();
    m_tls = useTls;
    hostNotFound = false;
    if (m_tls) {
        m_channel.setHostName(host);
        m_channel.setPort(port);
        return m_channel.connectSecure(log);
    }
    return m_socket.connectGuarded(host, port, log, hostNotFound);
}

void Socket2::close(LogBase &log) {
    check();
    if (m_tls)
        m_channel.shutdownChannel(log);
    else
        m_socket.close();
}

void Socket2::disconnect() {
    LogNull quiet;
    close(quiet);
}

bool Socket2::isConnected() const {
    check();
    return m_tls ? m_channel.isConnected() : m_socket.isConnected();
}

bool Socket2::isTls() const {
    check();
    return m_tls;
}

bool Socket2::sendString(const StringBuffer &text, LogBase &log, ProgressMonitor *monitor) {
    check();
    if (m_tls)
        return m_channel.sendBytes(text.getString(), static_cast<uint32_t>(text.getSize()), log,
                                   monitor);
    return m_socket.sendString(text, log, monitor);
}

bool Socket2::getLocalAddress(StringBuffer &address, uint16_t &port) const {
    check();
    return m_tls ? m_channel.getLocalAddress(address, port)
                 : m_socket.getLocalAddress(address, port);
}

bool Socket2::getPeerAddress(StringBuffer &address, uint16_t &port) const {
    check();
    if (m_tls) {
        // Both outputs are reset so that a caller who ignores the result does not read values from
        // an earlier call.
        address.clear();
        port = 0;
        return false;
    }
    return m_socket.getPeerAddress(address, port);
}

bool Socket2::sendFromSource(DataSource &source, LogBase &log, ProgressMonitor *monitor) {
    check();
    return !m_tls && m_socket.sendFromSource(source, log, monitor);
}

void Socket2::setReadTimeoutMs(uint32_t ms) {
    check();
    if (!m_tls)
        m_socket.setReadTimeoutMs(ms);
}

uint32_t Socket2::getReadTimeoutMs() const {
    check();
    return m_tls ? 0 : m_socket.getReadTimeoutMs();
}

void Socket2::setConnectTimeoutSecs(uint32_t secs) {
    check();
    if (!m_tls)
        m_socket.setConnectTimeoutSecs(secs);
}

bool Socket2::listenOnAnyPort(LogBase &log) {
    check();
    return !m_tls && m_socket.listenOnAnyPort(log);
}

Socket2 *Socket2::acceptConnection(LogBase &log) {
    check();
    if (m_tls)
        return nullptr;
    // The new object starts with m_tls false, so its methods use the m_socket that acceptInto
    // fills.
    auto *accepted = new Socket2();
    if (m_socket.acceptInto(accepted->m_socket, log))
        return accepted;
    delete accepted;
    return nullptr;
}

bool Socket2::receiveLine(DataBuffer &out, LogBase &log, ProgressMonitor *monitor, bool addCr) {
    check();
    return !m_tls && m_socket.receiveLine(out, log, monitor, addCr);
}

bool Socket2::receiveToOutput(uint32_t blockSize, ProgressMonitor *monitor, Output &output,
                              LogBase &log) {
    check();
    return !m_tls && m_socket.receiveToOutput(blockSize, monitor, output, log);
}

} // namespace vantrel
