// The FTP connection object over TLS against `openssl s_server` and plain against dovecot's
// greeting (RFC 3501).
#include "net/Socket2.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "foundation/streams/MemoryDataSource.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "platform/tls/TlsPeerChain.h"
#include "tests/support/LogText.h"
#include "tests/support/TestServers.h"
#include "tests/support/TlsServers.h"

#include <memory>
#include <string>

using namespace vantrel;
using test::logText;

// Runs one TLS connection through sending, then through the calls that work only on a plain
// socket, and last through the close. The order matters, since the refusals have to be seen on a
// connection that is still up.
TEST(Socket2Interop, TlsSendsTextAndRefusesThePlainOnlyMembers) {
    VT_REQUIRE_TLS_CERTS();
    platform::setTlsExtraTrustFile(test::testCaPath().c_str());
    test::OpenSslServer server("valid");
    ASSERT_TRUE(server.ready()) << server.startError();
    Socket2 s;
    Logger log;
    // Starts as true so that the check after the connect proves the call cleared it.
    bool notFound = true;
    ASSERT_TRUE(s.connect("localhost", server.port(), true, notFound, log)) << logText(log);
    EXPECT_FALSE(notFound);
    EXPECT_TRUE(s.isTls());
    EXPECT_TRUE(s.isConnected());
    ASSERT_TRUE(s.sendString(StringBuffer("PBSZ 0 over tls\r\n"), log, nullptr)) << logText(log);
    // The server prints what it has decrypted in its own time, so the test waits for the text
    // instead of looking once.
    EXPECT_TRUE(server.waitForOutput("PBSZ 0 over tls")) << server.output();

    // What only the plain socket carries is refused, silently, and changes nothing.
    ASSERT_TRUE(server.command("220 from the server"));
    // A separate logger keeps the messages of the connect and the send out of the search for
    // "error" below.
    Logger refused;
    DataBuffer line;
    // The 4 bytes put in beforehand show that a refused read neither clears the buffer nor adds to
    // it.
    line.append("kept", 4);
    EXPECT_FALSE(s.receiveLine(line, refused, nullptr, true));
    EXPECT_EQ(line.getSize(), 4u);
    s.setReadTimeoutMs(1234);
    // The 1234 set just before is not stored, so the getter still gives 0.
    EXPECT_EQ(s.getReadTimeoutMs(), 0u);
    EXPECT_FALSE(s.listenOnAnyPort(refused));
    EXPECT_EQ(s.acceptConnection(refused), nullptr);
    MemoryDataSource source;
    EXPECT_FALSE(s.sendFromSource(source, refused, nullptr));
    DataBuffer sink;
    OutputDataBuffer output(&sink);
    EXPECT_FALSE(s.receiveToOutput(1000, nullptr, output, refused));
    EXPECT_EQ(logText(refused).find("error"), std::string::npos) << logText(refused);
    StringBuffer address;
    uint16_t port = 0;
    EXPECT_TRUE(s.getLocalAddress(address, port));
    EXPECT_NE(port, 0);

    // A TLS close keeps the TCP connection until the next connect.
    s.close(log);
    EXPECT_NE(logText(log).find("Secure Channel Shutdown."), std::string::npos);
    EXPECT_TRUE(s.isConnected());
    platform::setTlsExtraTrustFile(nullptr);
}

TEST(Socket2Interop, PlainReadsDovecotsGreeting) {
    VT_REQUIRE_DOVECOT();
    Socket2 s;
    Logger log;
    bool notFound = true;
    ASSERT_TRUE(s.connect(test::kTestServerHost, test::imapPort(), false, notFound, log))
        << logText(log);
    DataBuffer line;
    ASSERT_TRUE(s.receiveLine(line, log, nullptr, false)) << logText(log);
    // Built from pointer and length, so no terminating zero is needed in the buffer.
    std::string text(reinterpret_cast<const char *>(line.getData2()), line.getSize());
    // A match at position 0 means the line starts with the untagged OK, and the check after it
    // shows that the line end stays part of the returned line.
    EXPECT_EQ(text.rfind("* OK", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}
