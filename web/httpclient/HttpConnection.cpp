#include "web/httpclient/HttpConnection.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "net/SChannel.h"
#include "platform/time/SysTime.h"
#include "web/http/HttpControl.h"

#include <algorithm>

namespace vantrel {

namespace {

// What a receive into the buffered input takes at most, and what one receive of a body whose
// length is known takes at most (all that the socket holds, in one call).
constexpr uint32_t kReceiveBlock = 65536;
constexpr uint32_t kBodyBlock = 1u << 20;

uint32_t secondsToMs(int32_t secs) {
    if (secs <= 0)
        return 0;
    return static_cast<uint32_t>(std::min<int64_t>(int64_t{secs} * 1000, UINT32_MAX));
}

} // namespace

HttpConnection::HttpConnection() = default;

HttpConnection::~HttpConnection() {
    close();
}

bool HttpConnection::open(const HttpControl &settings, bool tls, const char *host, int port,
                          bool &hostNotFound, LogBase &log) {
    close();
    hostNotFound = false;
    m_host.setString(host ? host : "");
    m_port = port;
    m_tls = tls;
    m_viaProxy = settings.proxyDomain.getSize() > 0;
    m_responses = 0;
    m_peerClosed = false;
    m_readTimeoutMs = secondsToMs(settings.readTimeout);
    const uint32_t connectSecs = settings.connectTimeout > 0 ? settings.connectTimeout : 0;
    bool ok = false;
    if (m_viaProxy || !tls) {
        m_socket.setConnectTimeoutSecs(connectSecs);
        m_socket.setReadTimeoutMs(m_readTimeoutMs);
        ok = m_viaProxy ? m_socket.connectGuarded(settings.proxyDomain.getString(),
                                                  settings.proxyPort, log, hostNotFound)
                        : m_socket.connectGuarded(host, port, log, hostNotFound);
        m_tls = false;
    } else {
        m_channel = std::make_unique<SChannel>();
        m_channel->setHostName(host);
        m_channel->setPort(port);
        m_channel->setConnectTimeoutSecs(connectSecs);
        m_channel->setReadTimeoutSecs(settings.readTimeout > 0 ? settings.readTimeout : 0);
        ok = m_channel->connectSecure(log);
        // The handshake leaves its own read limit on the socket.
        if (ok)
            m_channel->setReadTimeoutSecs(settings.readTimeout > 0 ? settings.readTimeout : 0);
    }
    if (!ok) {
        close();
        return false;
    }
    m_open = true;
    return true;
}

void HttpConnection::close() {
    if (m_channel) {
        if (m_open) {
            LogNull quiet;
            m_channel->shutdownChannel(quiet);
        }
        m_channel.reset();
    }
    m_socket.close();
    m_open = false;
    m_peerClosed = false;
    discardBuffered();
}

bool HttpConnection::isConnected() const {
    if (!m_open)
        return false;
    return m_channel ? m_channel->isConnected() : m_socket.isConnected();
}

bool HttpConnection::send(const void *data, uint32_t length, LogBase &log) {
    if (!isConnected()) {
        log.logError("The connection is not open.");
        return false;
    }
    return m_channel ? m_channel->sendBytes(data, length, log, nullptr)
                     : m_socket.sendBytes(data, length, log, nullptr);
}

bool HttpConnection::waitWritable(uint32_t ms, LogBase &log) {
    if (m_channel)
        return isConnected();
    return m_open && m_socket.waitWritableMs(ms, log);
}

HttpInput::Fill HttpConnection::receive(DataBuffer &out, uint32_t max, LogBase &log) {
    if (!m_open)
        return Fill::Failed;
    return m_channel ? receiveTls(out, max, log) : receivePlain(out, max, log);
}

HttpInput::Fill HttpConnection::receivePlain(DataBuffer &out, uint32_t max, LogBase &log) {
    const uint32_t start = out.getSize();
    uint32_t want = max == 0 ? kReceiveBlock : std::min(max, kBodyBlock);
    // A piece that does not finish the body ends on a cache line, so that the receives after
    // it write whole lines of the (aligned) block.
    if (want < max && want > 128)
        want -= (start + want) % 64;
    if (start > UINT32_MAX - want || !out.ensureCapacityAligned(start + want)) {
        log.logError("Out of memory for the response");
        return Fill::Failed;
    }
    uint32_t n = want;
    bool timedOut = false;
    // The socket reports the peer's end as an error; whether it is one is the reader's call.
    LogNull quiet;
    if (m_socket.receiveBytes(out.getData2() + start, n, timedOut, quiet, nullptr) && n > 0) {
        out.setDataSize(start + n);
        return Fill::Data;
    }
    if (timedOut) {
        log.logError("Timed out waiting for the response.");
        return Fill::TimedOut;
    }
    if (!m_socket.isConnected())
        return Fill::End;
    log.logError("Failed to receive on the TCP socket");
    return Fill::Failed;
}

HttpInput::Fill HttpConnection::receiveTls(DataBuffer &out, uint32_t max, LogBase &log) {
    if (m_peerClosed)
        return Fill::End;
    DataBuffer &plain = m_plain;
    bool peerClosed = false;
    const uint64_t started = platform::getTickCount64();
    const bool ok = m_channel->receiveDecrypted(plain, peerClosed, log);
    if (peerClosed)
        m_peerClosed = true;
    if (ok && plain.getSize() > 0) {
        if (out.getSize() == 0 && (max == 0 || max >= plain.getSize())) {
            // An empty target swaps blocks with the plaintext instead of copying it.
            DataBuffer spare;
            spare.takeBuffer(out);
            out.takeBuffer(plain);
            plain.takeBuffer(spare);
            return Fill::Data;
        }
        const uint32_t n = max == 0 ? plain.getSize() : std::min(max, plain.getSize());
        if (!out.append(plain.getData2(), n))
            return Fill::Failed;
        if (n < plain.getSize())
            keepBuffered(plain.getData2() + n, plain.getSize() - n);
        return Fill::Data;
    }
    if (ok)
        return Fill::End;
    if (!m_channel->isConnected())
        return Fill::EndUnclean;
    // The channel does not tell a read time-out from an error; the time it took does.
    const uint64_t waited = platform::getTickCount64() - started;
    if (m_readTimeoutMs > 0 && waited + 50 >= m_readTimeoutMs)
        return Fill::TimedOut;
    return Fill::Failed;
}

} // namespace vantrel
