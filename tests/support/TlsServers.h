#pragma once
#include "net/SChannel.h"
#include "net/VantrelSocket.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The TLS pieces of the test-server kit (tests/servers/): the certificates of tls-certs.sh,
// `openssl s_server` started per test through s_server.sh, and the record server of
// tls-records.sh (started by .ci/run). Environment: VANTREL_SERVERS_DIR, VANTREL_CERTS_DIR,
// VANTREL_TLS_RECORDS_PORT (first port of the record server, default the block's port 30).
namespace vantrel::test {

// The directory of certs.sh (ca.pem, server.pem ...); tls-certs.sh is run once per process so
// that DIR/tls holds the TLS test certificates. Empty when they could not be made.
std::string tlsCertsRoot();
// tlsCertsRoot() + "/tls/" + name, or an empty text when there are no certificates.
std::string tlsCertPath(const std::string &name);

// One `openssl s_server` for one test, on a port the system chose, in a fresh working
// directory: `s_server.sh run CASE` with further s_server options. Its standard input takes
// s_server's commands ("r", "K", lines to send); what it prints is kept in a file.
class OpenSslServer {
public:
    explicit OpenSslServer(const std::string &certCase,
                           const std::vector<std::string> &options = {});
    ~OpenSslServer();

    // Started and accepting; otherwise startError() says why.
    bool ready() const { return m_port > 0; }
    const std::string &startError() const { return m_error; }
    int port() const { return m_port; }
    // Writes a line (LF added) to s_server's standard input.
    bool command(const std::string &line);
    std::string output() const;
    bool waitForOutput(const std::string &text, int ms = 5000);
    // s_server's working directory (a fresh one per server), where -WWW finds its files.
    const std::string &directory() const { return m_dir.path(); }

private:
    TempDir m_dir;
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
    std::string m_error;
};

// The record server's scenarios, in port order.
enum class RecordScenario {
    HandshakeTail,
    Split,
    Tickets,
    CloseNotify,
    CutMidRecord,
    CloseNoNotify,
    Smtp,
};
int tlsRecordsPort(RecordScenario scenario);

// Opens `ch` to 127.0.0.1 and `port` under the name `host`: with connectSecure, or with a plain
// connect and convertToSecure, which always leaves the plain socket without a handle.
inline bool openChannel(SChannel &ch, const char *host, int port, bool upgrade, LogBase &log) {
    ch.setHostName(host);
    ch.setPort(port);
    if (!upgrade)
        return ch.connectSecure(log);
    VantrelSocket plain;
    bool notFound = false;
    if (!plain.connect("127.0.0.1", port, log, notFound)) {
        ADD_FAILURE() << "no plain connection to port " << port;
        return false;
    }
    bool ok = ch.convertToSecure(plain, log);
    EXPECT_EQ(plain.getHandle(), -1) << "the plain socket is left without a handle";
    return ok;
}
bool tlsRecordsReachable();

inline constexpr const char *kTlsRecordsNotRunning =
    "TLS record server not running; start it with tests/servers/tls-records.sh start";

} // namespace vantrel::test

// Skips the test unless the record server answers.
#define VT_REQUIRE_TLS_RECORDS()                                                                   \
    do {                                                                                           \
        if (!::vantrel::test::tlsRecordsReachable())                                               \
            GTEST_SKIP() << ::vantrel::test::kTlsRecordsNotRunning;                                \
    } while (0)

// Skips the test unless openssl is installed (it makes the certificates and runs s_server).
#define VT_REQUIRE_TLS_CERTS()                                                                     \
    do {                                                                                           \
        VT_REQUIRE_TOOL("openssl", "openssl");                                                     \
        ASSERT_FALSE(::vantrel::test::tlsCertsRoot().empty()) << "tls-certs.sh failed";            \
    } while (0)
