#pragma once
#include "foundation/text/StringBuffer.h"
#include "net/VantrelSocket.h"
#include "web/httpclient/HttpInput.h"

#include <cstdint>
#include <memory>

namespace vantrel {

class HttpControl;
class SChannel;

// One connection of the HTTP client: a plain TCP socket or a TLS channel to a server (or a
// plain socket to a proxy), the origin it was opened for, and the buffered input of its
// responses.
class HttpConnection : public HttpInput {
public:
    HttpConnection();
    ~HttpConnection() override;

    // Closes any previous connection and opens a new one with the settings' time limits: to
    // the proxy when one is set (plain), else TLS or plain to host:port. `hostNotFound` tells
    // that the name did not resolve.
    bool open(const HttpControl &settings, bool tls, const char *host, int port, bool &hostNotFound,
              LogBase &log);
    // Sends the TLS close notification when a channel is up, closes the socket and forgets
    // buffered bytes.
    void close();
    bool isConnected() const;
    bool isTls() const { return m_tls; }
    bool viaProxy() const { return m_viaProxy; }
    // The origin the connection was opened for.
    const StringBuffer &getHost() const { return m_host; }
    int getPort() const { return m_port; }
    // Responses read on this connection since it was opened.
    int getResponseCount() const { return m_responses; }
    void countResponse() { ++m_responses; }

    bool send(const void *data, uint32_t length, LogBase &log);
    // A plain connection that does not become writable within `ms` fails.
    bool waitWritable(uint32_t ms, LogBase &log);

protected:
    Fill receive(DataBuffer &out, uint32_t max, LogBase &log) override;

private:
    Fill receivePlain(DataBuffer &out, uint32_t max, LogBase &log);
    Fill receiveTls(DataBuffer &out, uint32_t max, LogBase &log);

    VantrelSocket m_socket;
    // Made for each TLS connection; dropping it ends the TCP connection under it.
    std::unique_ptr<SChannel> m_channel;
    // The plaintext of the last TLS receive, kept for its capacity.
    DataBuffer m_plain;
    bool m_open = false;
    bool m_tls = false;
    bool m_viaProxy = false;
    // The TLS peer sent its close notification; the next receive reports the end.
    bool m_peerClosed = false;
    uint32_t m_readTimeoutMs = 0;
    StringBuffer m_host;
    int m_port = 0;
    int m_responses = 0;
};

} // namespace vantrel
