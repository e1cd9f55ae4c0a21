// A POP3 session over a scripted server, for the tests and the fuzz target.
#pragma once
#include "foundation/containers/DataBuffer.h"
#include "mail/pop3/PopSession.h"

#include <algorithm>
#include <string>

namespace vantrel::test {

// A POP3 session whose server bytes come from a text, `segment` bytes per receive, and whose
// sent bytes are kept.
class ScriptedPopSession : public PopSession {
public:
    ScriptedPopSession(bool tls, std::string server, size_t segment)
        : PopSession(tls), m_server(std::move(server)), m_segment(std::max<size_t>(segment, 1)) {
        m_channel.readFrom([this](DataBuffer &out, LogBase &) {
            if (m_at >= m_server.size())
                return false;
            const size_t n = std::min(m_segment, m_server.size() - m_at);
            out.append(m_server.data() + m_at, static_cast<uint32_t>(n));
            m_at += n;
            return true;
        });
    }
    bool isConnected() const override { return m_open; }
    const std::string &sent() const { return m_sent; }
    // Server bytes not read yet.
    size_t left() const { return m_server.size() - m_at + m_channel.getBufferedCount(); }

protected:
    bool sendBytes(const char *bytes, uint32_t length, LogBase &, ProgressMonitor *) override {
        m_sent.append(bytes, length);
        return true;
    }
    void closeTransport() override {
        m_open = false;
        m_channel.detach();
    }

private:
    std::string m_server;
    size_t m_segment;
    size_t m_at = 0;
    bool m_open = true;
    std::string m_sent;
};

} // namespace vantrel::test
