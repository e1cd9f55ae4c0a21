#pragma once
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <memory>
#include <string>

namespace vantrel::test {

// pop3-script.py (tests/servers/) in one mode, on a port the system chose, recording into a
// fresh directory; with `tls`, TLS from the first byte under the test server certificate (SAN
// localhost, 127.0.0.1). Needs python3.
class Pop3Script {
public:
    explicit Pop3Script(const std::string &mode, bool tls = false);
    bool ready() const { return m_port > 0; }
    const std::string &startError() const { return m_error; }
    int port() const { return m_port; }
    // Every byte the n-th connection (from 1) sent, plaintext under TLS; empty when there was
    // no such connection.
    std::string recorded(int n) const;
    // Whether the n-th connection was made.
    bool connected(int n) const;

private:
    TempDir m_dir;
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
    std::string m_error;
};

} // namespace vantrel::test
