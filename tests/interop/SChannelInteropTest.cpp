// The TLS channel against `openssl s_server` (RFC 8446, RFC 5246) with the kit's certificates.
#include "net/SChannel.h"

#include "foundation/log/Logger.h"
#include "platform/certs/PersonalStore.h"
#include "platform/tls/TlsPeerChain.h"
#include "tests/support/LogText.h"
#include "tests/support/TestServers.h"
#include "tests/support/TlsServers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace vantrel;
using test::appearsInOrder;
using test::logText;
using test::OpenSslServer;

namespace {

// The trust file and the personal store are process-wide settings. Tests start with the test CA
// trusted and no personal store file set; those that change either one rely on TearDown to clear
// both.
class SChannelInterop : public ::testing::Test {
protected:
    void SetUp() override {
        VT_REQUIRE_TLS_CERTS();
        platform::setTlsExtraTrustFile(test::testCaPath().c_str());
        platform::setPersonalStoreFile(nullptr);
    }
    void TearDown() override {
        platform::setTlsExtraTrustFile(nullptr);
        platform::setPersonalStoreFile(nullptr);
    }
};

std::string str(const DataBuffer &b) {
    return std::string(reinterpret_cast<const char *>(b.getData2()), b.getSize());
}

// Returns the result of sendBytes unchanged, so a test can also use it to show that a send is
// refused.
bool sendText(SChannel &ch, const std::string &text, LogBase &log) {
    return ch.sendBytes(text.data(), static_cast<uint32_t>(text.size()), log, nullptr);
}

// Receives until `want` bytes arrived; what arrived is appended to `got`.
bool receiveAtLeast(SChannel &ch, size_t want, std::string &got, LogBase &log) {
    // The whole of out is appended after each receive, which relies on receiveDecrypted replacing
    // its contents. If got already holds want bytes, nothing is read and the result is true, so
    // callers either clear got or raise want between calls.
    DataBuffer out;
    while (got.size() < want) {
        bool closed = false;
        if (!ch.receiveDecrypted(out, closed, log))
            return false;
        got += str(out);
        // A close is no failure when enough bytes came with it or before it; a close that leaves
        // got short is.
        if (closed)
            return got.size() >= want;
    }
    return true;
}

// The lengths of the application-data records that s_server -msg shows it received, from
// their TLS 1.3 record headers ("<<< ... RecordHeader" and its hex line, then an inner content
// type of 0x17).
std::vector<size_t> receivedDataRecords(const std::string &out) {
    std::vector<size_t> lengths;
    // TLS 1.3 records carry the version number of TLS 1.2 in their header for compatibility, so
    // s_server labels the header "TLS 1.2" and only the inner content type "TLS 1.3".
    const std::string header = "<<< TLS 1.2, RecordHeader [length 0005]\n";
    const std::string inner = "<<< TLS 1.3, InnerContent [length 0001]\n";
    for (size_t at = out.find(header); at != std::string::npos; at = out.find(header, at + 1)) {
        size_t hex = at + header.size();
        unsigned b[5];
        if (std::sscanf(out.c_str() + hex, " %x %x %x %x %x", &b[0], &b[1], &b[2], &b[3], &b[4]) !=
            5)
            continue;
        size_t next = out.find('\n', hex);
        // In TLS 1.3 an encrypted handshake message has the same outer type as data, so the header
        // alone does not tell them apart. A record whose inner type has not been printed yet is
        // skipped too, which is why a caller waiting for records asks again with newer output.
        if (next == std::string::npos || out.compare(next + 1, inner.size(), inner) != 0)
            continue;
        unsigned type = 0;
        // The last two header bytes are the length, high byte first: "17 03 03 3e 91" gives
        // 0x3e91, or 16017. That is the encrypted length, including what TLS 1.3 adds to the
        // plaintext.
        if (std::sscanf(out.c_str() + next + 1 + inner.size(), " %x", &type) == 1 && type == 0x17)
            lengths.push_back((b[3] << 8) | b[4]);
    }
    return lengths;
}

// Computes what s_server -rev answers: each line reversed, with its newline still at the end. The
// text must end in a newline, as the end of each line is taken from the next one found.
std::string reversedLines(const std::string &text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // rbegin() + (size - end) points at the last character before the newline, and rbegin() +
        // (size - pos) is one past the line's first. For "ab\ncd\n" the first line has pos 0 and
        // end 2, so the range runs from offset 4 to 6 and gives "ba".
        out.append(text.rbegin() + static_cast<long>(text.size() - end),
                   text.rbegin() + static_cast<long>(text.size() - pos));
        out += '\n';
        pos = end + 1;
    }
    return out;
}

} // namespace

TEST_F(SChannelInterop, ConnectSecureEchoesAMegabyte) {
    OpenSslServer server("valid", {"-rev"});
    ASSERT_TRUE(server.ready()) << server.startError();
    SChannel ch;
    Logger log;
    ASSERT_TRUE(test::openChannel(ch, "localhost", server.port(), false, log)) << logText(log);
    const std::string text = logText(log);
    EXPECT_TRUE(appearsInOrder(text, {"protocolsOffered: TLS 1.2, TLS 1.3", "ConnectionInfo:",
                                      "cipherSuite: TLS_", "Secure Channel Established."}))
        << text;
    // The handshake's read limit stays on the socket.
    EXPECT_EQ(ch.getSocket().getReadTimeoutMs(), SChannel::kHandshakeReadTimeoutMs);

    // 1000 lines of 1000 bytes, sent and echoed (reversed) 100 lines at a time.
    std::mt19937 rng(18);
    std::string all;
    std::string echoed;
    for (int chunk = 0; chunk < 10; ++chunk) {
        std::string lines;
        for (int i = 0; i < 100; ++i) {
            std::string line = std::to_string(chunk * 100 + i) + ":";
            // Filled to 999 characters, with the newline making 1000. Only lower-case letters are
            // added, so no newline falls inside a line and splits what the server reverses.
            while (line.size() < 999)
                line += static_cast<char>('a' + rng() % 26);
            lines += line + "\n";
        }
        all += lines;
        ASSERT_TRUE(sendText(ch, lines, log)) << logText(log);
        // Waits for the echo of all chunks so far, 100000 bytes after the first and 200000 after
        // the second. Sending everything before reading could leave both sides blocked, each
        // waiting for the other to empty its buffers.
        ASSERT_TRUE(receiveAtLeast(ch, all.size(), echoed, log)) << logText(log);
    }
    EXPECT_EQ(all.size(), 1000000u);
    // Compared with == inside EXPECT_TRUE, so that a mismatch does not print a megabyte of text
    // twice.
    EXPECT_TRUE(echoed == reversedLines(all));
}

TEST_F(SChannelInterop, AStreamingServerFillsOneReceiveOnlySoFar) {
    // With -WWW the server answers a GET with a file from its directory, so the test can make it
    // send far more than one receive may hold.
    OpenSslServer server("valid", {"-WWW"});
    ASSERT_TRUE(server.ready()) << server.startError();
    std::string file;
    std::mt19937 rng(5);
    // 3 MiB is twelve times the 256 KiB at which a receive stops reading on, so the file has to
    // arrive in many pieces. The bytes take any value, NUL included.
    while (file.size() < (3u << 20))
        file += static_cast<char>(rng());
    test::writeFileBytes(server.directory() + "/stream.bin", file);
    SChannel ch;
    Logger log;
    ASSERT_TRUE(test::openChannel(ch, "localhost", server.port(), false, log)) << logText(log);
    ASSERT_TRUE(sendText(ch, "GET /stream.bin HTTP/1.0\r\n\r\n", log));
    std::string got;
    DataBuffer out;
    bool closed = false;
    size_t largest = 0;
    // The server closes the connection after the file, which is what ends the loop. Data that
    // comes together with the close is still appended, as the flag is looked at only afterwards.
    while (!closed) {
        ASSERT_TRUE(ch.receiveDecrypted(out, closed, log)) << logText(log);
        largest = std::max<size_t>(largest, out.getSize());
        got += str(out);
    }
    // A receive reads on while it holds less than 256 KiB, and decrypts every whole record
    // its last socket read completed: the record begun before that read (at most 16 KiB of
    // plaintext) and those inside the read (less than its 20000 bytes).
    EXPECT_LE(largest, 262144u + 16384u + 20000u);
    // The first blank line ends the HTTP header, and random bytes in the body that look the same
    // come later. The body starts 4 bytes on.
    const size_t body = got.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_TRUE(got.substr(body + 4) == file);
}

// A TLS record holds at most 16384 bytes of plaintext, so a longer send has to be split. The
// channel cuts at 16000 bytes: 16000, 16000 and the remaining 8000.
TEST_F(SChannelInterop, FortyThousandBytesGoOutAsThreeRecords) {
    OpenSslServer server("valid", {"-msg"});
    ASSERT_TRUE(server.ready()) << server.startError();
    SChannel ch;
    Logger log;
    ASSERT_TRUE(test::openChannel(ch, "localhost", server.port(), false, log)) << logText(log);
    // s_server prints this once the handshake is done, so the records looked for later are those
    // sent after it.
    ASSERT_TRUE(server.waitForOutput("CIPHER is TLS_"));
    const std::string empty;
    // The empty send must also put no record on the wire: it would come first in the list below,
    // and records[0] would not be 16017.
    EXPECT_TRUE(ch.sendBytes(empty.data(), 0, log, nullptr)) << "an empty send is success";
    ASSERT_TRUE(sendText(ch, std::string(40000, 'x'), log)) << logText(log);
    std::vector<size_t> records;
    // The server prints on its own time, so its output is read again every 20 ms, for about four
    // seconds at most.
    for (int i = 0; i < 200 && records.size() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        records = receivedDataRecords(server.output());
    }
    // TLS 1.3 adds the inner content type and a 16-byte tag to each record's plaintext.
    ASSERT_EQ(records.size(), 3u) << server.output().substr(0, 4000);
    // 17 is 1 byte of content type plus the 16-byte tag, so a full piece of 16000 shows as 16017.
    EXPECT_EQ(records[0] - 17, 16000u);
    EXPECT_EQ(records[1] - 17, 16000u);
    EXPECT_EQ(records[2] - 17, 8000u);
}

TEST_F(SChannelInterop, GoodCertificatesPassForNamesAndAddresses) {
    struct Case {
        const char *certCase;
        const char *host;
    };
    const Case cases[] = {
        {"valid", "localhost"},
        {"valid", "127.0.0.1"},
        {"valid", "LocalHost"},
        // The server sends only its own certificate; the chain ends at the trusted test CA.
        {"valid-leaf", "localhost"},
        // The intermediate CA is known only from what the server sends.
        {"intermediate", "localhost"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.certCase) + " " + c.host);
        OpenSslServer server(c.certCase);
        ASSERT_TRUE(server.ready()) << server.startError();
        // One server takes both connections in turn, so its output holds the text of the first
        // when the second is checked.
        for (bool upgrade : {false, true}) {
            SCOPED_TRACE(upgrade ? "upgrade" : "connect");
            SChannel ch;
            Logger log;
            EXPECT_TRUE(test::openChannel(ch, c.host, server.port(), upgrade, log)) << logText(log);
            // Differs for each host and way of connecting. With one common marker, the wait for
            // the second connection would be met by what the first had sent.
            const std::string marker = std::string("marker-") + c.host + (upgrade ? "-u" : "-c");
            EXPECT_TRUE(sendText(ch, marker + "\n", log)) << logText(log);
            EXPECT_TRUE(server.waitForOutput(marker)) << server.output();
        }
    }
}

// RFC 6066 does not allow an IP address as the server name, so a client that connects by address
// has to leave the extension out.
TEST_F(SChannelInterop, ServerNameGoesOutForHostNamesOnly) {
    struct Case {
        const char *host;
        bool named;
    };
    const Case cases[] = {{"localhost", true}, {"127.0.0.1", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        // With -servername, s_server says which name a client sent.
        OpenSslServer server("valid", {"-servername", "localhost", "-cert2",
                                       test::certsDir() + "/server.pem", "-key2",
                                       test::certsDir() + "/server.key"});
        ASSERT_TRUE(server.ready()) << server.startError();
        SChannel ch;
        Logger log;
        ASSERT_TRUE(test::openChannel(ch, c.host, server.port(), false, log)) << logText(log);
        // A line is sent and awaited before the output is searched. By then the handshake's
        // messages have been printed, so a missing name means that none was sent and not that the
        // output is late.
        ASSERT_TRUE(sendText(ch, "named?\n", log));
        ASSERT_TRUE(server.waitForOutput("named?"));
        EXPECT_EQ(server.output().find("Hostname in TLS extension: \"localhost\"") !=
                      std::string::npos,
                  c.named)
            << server.output();
    }
}

// Each case checks three things: the channel names the right error, it refuses to send afterwards,
// and the server has seen no application data.
TEST_F(SChannelInterop, BadCertificatesStopTheChannelBeforeAnyData) {
    struct Case {
        const char *certCase;
        const char *host;
        bool trustTestCa;
        const char *name;
        uint32_t status;
    };
    // A certificate that is not valid yet gives the same status as an expired one, because
    // CERT_E_EXPIRED covers both ends of the validity period. CERT_E_UNTRUSTEDROOT means the chain
    // reached a root that is not trusted, CERT_E_CHAINING that it could not be completed.
    const Case cases[] = {
        {"expired", "localhost", true, "CERT_E_EXPIRED", 0x800B0101},
        {"notyet", "localhost", true, "CERT_E_EXPIRED", 0x800B0101},
        {"wronghost", "localhost", true, "CERT_E_CN_NO_MATCH", 0x800B010F},
        {"localhost-only", "127.0.0.1", true, "CERT_E_CN_NO_MATCH", 0x800B010F},
        {"selfsigned", "localhost", true, "CERT_E_UNTRUSTEDROOT", 0x800B0109},
        {"unknownca", "localhost", true, "CERT_E_UNTRUSTEDROOT", 0x800B0109},
        {"clientusage", "localhost", true, "CERT_E_WRONG_USAGE", 0x800B0110},
        {"intermediate-leaf", "localhost", true, "CERT_E_CHAINING", 0x800B010A},
        // Without the test CA among the roots: the root the server sends is not trusted, and a
        // server that sends only its own certificate leaves the chain unfinished.
        {"valid", "localhost", false, "CERT_E_UNTRUSTEDROOT", 0x800B0109},
        {"valid-leaf", "localhost", false, "CERT_E_CHAINING", 0x800B010A},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.certCase) + " " + c.host);
        // Set anew for each case, since the setting outlasts the channel and the cases differ in
        // it.
        platform::setTlsExtraTrustFile(c.trustTestCa ? test::testCaPath().c_str() : nullptr);
        OpenSslServer server(c.certCase, {"-msg"});
        ASSERT_TRUE(server.ready()) << server.startError();
        for (bool upgrade : {false, true}) {
            SCOPED_TRACE(upgrade ? "upgrade" : "connect");
            SChannel ch;
            Logger log;
            EXPECT_FALSE(test::openChannel(ch, c.host, server.port(), upgrade, log));
            char status[32];
            // %x writes lower-case digits, as the log does: 0x800B0101 is looked for as "Status =
            // 0x800b0101".
            std::snprintf(status, sizeof status, "Status = 0x%x", c.status);
            const std::string text = logText(log);
            // The last text differs only in its final character, "!" after an upgrade and "."
            // after a connect, so it also shows which of the two paths reported the failure.
            EXPECT_TRUE(
                appearsInOrder(text, {std::string("WinVerifyTrustError: ") + c.name, status,
                                      upgrade ? "Error authenticating server credentials!"
                                              : "Error authenticating server credentials."}))
                << text;
            EXPECT_EQ(text.find("Secure Channel Established."), std::string::npos);
            EXPECT_FALSE(ch.isConnected());
            // A separate log, so the message found can only come from the refused send.
            Logger sendLog;
            EXPECT_FALSE(sendText(ch, "SECRET-DATA\n", sendLog));
            EXPECT_NE(logText(sendLog).find("Cannot send data, no context exists"),
                      std::string::npos);
        }
        // Gives the server time to print anything that did arrive; looking at once could miss it
        // and pass wrongly.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string out = server.output();
        EXPECT_EQ(out.find("SECRET-DATA"), std::string::npos);
        // Counts records as well as searching for the text, so data sent in any other form would
        // also be noticed.
        EXPECT_TRUE(receivedDataRecords(out).empty()) << "no application data reached the server";
    }
}

// The server asks for a client certificate and names the CAs it accepts. The channel has to pick a
// fitting one from the personal store, or go on without one and let the server decide.
TEST_F(SChannelInterop, ClientCertificateIsChosenByTheServersCaList) {
    struct Case {
        const char *what;
        std::string store;
        const char *version;
        bool accepted;
    };
    const Case cases[] = {
        // The store also holds a certificate of another CA and one of the right CA without
        // the client-authentication usage; both come first.
        {"the client CA's certificate, TLS 1.3", test::tlsCertPath("store-client.pem"), "-tls1_3",
         true},
        {"the client CA's certificate, TLS 1.2", test::tlsCertPath("store-client.pem"), "-tls1_2",
         true},
        {"only an unrelated certificate, TLS 1.3", test::tlsCertPath("store-unrelated.pem"),
         "-tls1_3", false},
        {"only an unrelated certificate, TLS 1.2", test::tlsCertPath("store-unrelated.pem"),
         "-tls1_2", false},
        {"an absent store", test::tlsCertPath("no-such-store.pem"), "-tls1_3", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Has to be set before the channel opens, because the certificate is chosen during the
        // handshake.
        platform::setPersonalStoreFile(c.store.c_str());
        OpenSslServer server("clientauth", {c.version});
        ASSERT_TRUE(server.ready()) << server.startError();
        SChannel ch;
        ch.setReadTimeoutSecs(5);
        Logger log;
        // Not asserted at once, because a refused case may still connect: under TLS 1.3 the client
        // finishes its side of the handshake before the server has judged the client's
        // certificate.
        bool connected = test::openChannel(ch, "localhost", server.port(), false, log);
        if (c.accepted) {
            ASSERT_TRUE(connected) << logText(log);
            EXPECT_NE(
                logText(log).find("clientCertificate: O = Vantrel Tests, CN = vantrel-client"),
                std::string::npos)
                << logText(log);
            ASSERT_TRUE(sendText(ch, "with certificate\n", log));
            EXPECT_TRUE(server.waitForOutput("with certificate")) << server.output();
            const std::string out = server.output();
            // The server's own account of the certificate it received, which shows that the one
            // named in the client's log was really presented.
            EXPECT_NE(out.find("subject=O = Vantrel Tests, CN = vantrel-client\n"),
                      std::string::npos)
                << out;
            EXPECT_EQ(out.find("vantrel-other-client"), std::string::npos);
            continue;
        }
        // No certificate is presented; the handshake goes on and the server refuses: during
        // the handshake under TLS 1.2, with its first record under TLS 1.3.
        EXPECT_NE(logText(log).find("Error finding cert chain"), std::string::npos) << logText(log);
        EXPECT_EQ(logText(log).find("clientCertificate:"), std::string::npos);
        if (connected) {
            DataBuffer out;
            bool closed = false;
            // The refusal arrives as an alert where data would be, and the receive has to report
            // it as a failure and not as an orderly close.
            EXPECT_FALSE(ch.receiveDecrypted(out, closed, log));
            EXPECT_NE(logText(log).find("Error in DecryptMessage"), std::string::npos)
                << logText(log);
        } else {
            EXPECT_TRUE(appearsInOrder(
                logText(log), {"Aborting because of fatal error", "Error performing handshake"}))
                << logText(log);
        }
        // Holds for both branches: whenever the client learns of it, the server's reason is the
        // missing certificate.
        EXPECT_TRUE(server.waitForOutput("peer did not return a certificate")) << server.output();
    }
}

// The server's request reaches the channel between data records, so it is handled inside an
// ordinary receive. The caller must get the data and nothing of the request.
TEST_F(SChannelInterop, RenegotiationAndKeyUpdateAreAnswered) {
    struct Case {
        const char *what;
        const char *version;
        const char *command;
        // What s_server shows it sent for the command, what the channel logs, and what
        // s_server shows it received from the client.
        const char *serverSends;
        const char *clientLog;
        const char *serverSees;
        // Above 0, the exact number of new sightings. 0 with a clientLog means at least one, since
        // a new handshake takes several messages; 0 without one means none at all.
        int timesSeen;
    };
    const Case cases[] = {
        {"a TLS 1.2 renegotiation", "-tls1_2", "r",
         ">>> TLS 1.2, Handshake [length 0004], HelloRequest", "Server requested renegotiate.",
         "<<< TLS 1.2, Handshake", 0},
        // The answering key update goes out with the client's next record.
        {"a TLS 1.3 key update that asks for ours", "-tls1_3", "K",
         ">>> TLS 1.3, Handshake [length 0005], KeyUpdate", nullptr,
         "<<< TLS 1.3, Handshake [length 0005], KeyUpdate", 1},
        {"a TLS 1.3 key update", "-tls1_3", "k", ">>> TLS 1.3, Handshake [length 0005], KeyUpdate",
         nullptr, "<<< TLS 1.3, Handshake [length 0005], KeyUpdate", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        OpenSslServer server("valid", {c.version, "-msg"});
        ASSERT_TRUE(server.ready()) << server.startError();
        SChannel ch;
        Logger log;
        ASSERT_TRUE(test::openChannel(ch, "localhost", server.port(), false, log)) << logText(log);
        // The first handshake must be fully printed before the count below is taken, or its late
        // lines would be counted as an answer to the command.
        ASSERT_TRUE(server.waitForOutput("CIPHER is"));
        // Comes after the handshake, which leaves its own read limit on the socket. An answer that
        // never comes then ends the test after 5 seconds.
        ch.setReadTimeoutSecs(5);
        // Counts in everything printed so far, the first handshake included, so only the
        // difference between two counts says anything.
        const auto countSeen = [&] {
            const std::string out = server.output();
            int n = 0;
            for (size_t at = out.find(c.serverSees); at != std::string::npos;
                 at = out.find(c.serverSees, at + 1))
                ++n;
            return n;
        };
        const int seenBefore = countSeen();
        // s_server takes a command only when it reads the line alone: the next line waits
        // until the server has sent what the command asked for.
        ASSERT_TRUE(server.command(c.command));
        ASSERT_TRUE(server.waitForOutput(c.serverSends)) << server.output();
        ASSERT_TRUE(server.command("after the server's request"));
        std::string got;
        // 27 is the length of the line with its newline. The channel meets the server's request
        // while it waits for these bytes, and the exact comparison below shows that nothing else
        // was handed out.
        ASSERT_TRUE(receiveAtLeast(ch, 27, got, log)) << logText(log) << server.output();
        EXPECT_EQ(got, "after the server's request\n");
        if (c.clientLog) {
            EXPECT_NE(logText(log).find(c.clientLog), std::string::npos) << logText(log);
        }
        // Records still pass both ways afterwards.
        ASSERT_TRUE(sendText(ch, "client after the request\n", log)) << logText(log);
        EXPECT_TRUE(server.waitForOutput("client after the request")) << server.output();
        // The line just awaited was sent after any answer to the request, so by now that answer
        // has been printed and the count is final.
        if (c.timesSeen > 0) {
            EXPECT_EQ(countSeen() - seenBefore, c.timesSeen) << server.output();
        } else if (c.clientLog) {
            EXPECT_GT(countSeen(), seenBefore) << "the client's new handshake reached the server";
        } else {
            EXPECT_EQ(countSeen(), seenBefore);
        }
        ASSERT_TRUE(server.command("second line"));
        // Without this the 27 bytes from before would already meet the 12 asked for, and nothing
        // would be received.
        got.clear();
        ASSERT_TRUE(receiveAtLeast(ch, 12, got, log)) << logText(log);
        EXPECT_EQ(got, "second line\n");
    }
}

// Shutting down ends only the TLS session. The socket stays open, but the channel must not send on
// it any more, as without a context the bytes could not be encrypted.
TEST_F(SChannelInterop, ShutdownSendsCloseNotifyAndKeepsTheSocket) {
    OpenSslServer server("valid", {"-msg"});
    ASSERT_TRUE(server.ready()) << server.startError();
    SChannel ch;
    Logger log;
    ASSERT_TRUE(test::openChannel(ch, "localhost", server.port(), false, log)) << logText(log);
    ASSERT_TRUE(ch.shutdownChannel(log)) << logText(log);
    EXPECT_NE(logText(log).find("Secure Channel Shutdown."), std::string::npos);
    EXPECT_TRUE(server.waitForOutput("close_notify")) << server.output();
    EXPECT_TRUE(ch.isConnected()) << "the TCP connection stays open";
    StringBuffer address;
    uint16_t port = 0;
    // Succeeds only while there is a socket to ask, which backs up what isConnected reports.
    EXPECT_TRUE(ch.getLocalAddress(address, port));
    Logger after;
    EXPECT_FALSE(sendText(ch, "late\n", after));
    EXPECT_NE(logText(after).find("Cannot send data, no context exists"), std::string::npos);
    // A second shutdown reports an error, since the first one gave up the context. Callers cannot
    // treat a repeated call as success.
    EXPECT_FALSE(ch.shutdownChannel(after));
    EXPECT_NE(logText(after).find("Cannot shutdown channel, no context exists"), std::string::npos);
}
