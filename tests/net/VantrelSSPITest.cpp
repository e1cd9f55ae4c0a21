/*
 * Runs an NTLM login from both ends: VantrelSSPI produces the client's packages, and a fake server
 * behind the PackageExchange interface answers and checks them. authenticate sends the NEGOTIATE
 * through exchangePackage, feeds the returned CHALLENGE into the next step and hands the
 * AUTHENTICATE to sendFinal. The fake server records what it receives, so the tests can check how
 * far a login got as well as its result. The last test drives the same steps by hand, where
 * credentials must be acquired before the first package and the context carries the state between
 * steps.
 */
#include "net/VantrelSSPI.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/digests/HmacMD5.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "net/Ntlm.h"
#include "net/PackageExchange.h"

#include <gtest/gtest.h>

#include "tests/support/LogText.h"

#include <cstring>
#include <string>
#include <vector>

using namespace vantrel;
namespace ntlm = vantrel::sspi::ntlm;

namespace {

using Bytes = std::vector<unsigned char>;

// A buffer without data gives an empty vector, which avoids building a range from a null pointer.
Bytes bytesOf(const DataBuffer &db) {
    const unsigned char *p = db.getData2();
    return p ? Bytes(p, p + db.getSize()) : Bytes();
}

// The caller must make sure that at + 3 is inside the vector. Each byte is widened to unsigned
// before the shift, so a high top byte cannot run into the sign bit of an int.
uint32_t le32(const Bytes &m, size_t at) {
    return static_cast<uint32_t>(m[at]) | static_cast<uint32_t>(m[at + 1]) << 8 |
           static_cast<uint32_t>(m[at + 2]) << 16 | static_cast<uint32_t>(m[at + 3]) << 24;
}

// Gives 0 for anything that is not an NTLM message. Twelve bytes are needed: eight of signature
// and four of type. Comparing eight bytes includes the zero that ends the literal, which is part
// of the signature.
uint32_t messageType(const Bytes &m) {
    return m.size() >= 12 && std::memcmp(m.data(), "NTLMSSP", 8) == 0 ? le32(m, 8) : 0;
}

using vantrel::test::logText;

// An NTLM server on the far side of the protocol: answers the NEGOTIATE with a CHALLENGE and
// accepts the AUTHENTICATE when its NTProofStr matches the password it knows.
class FakeServer : public PackageExchange {
public:
    // Keeps the pointer and not a copy, so the password must outlive the server; the tests pass
    // string literals.
    explicit FakeServer(const char *password) : m_password(password) {}

    // The package is recorded and counted before any failure is played, so a test can see what was
    // sent even when the exchange fails. failExchange takes precedence over replyOverride, and the
    // reply is appended to whatever received already holds.
    bool exchangePackage(DataBuffer &received, const DataBuffer &toSend, LogBase &) override {
        sent.push_back(bytesOf(toSend));
        ++exchanges;
        if (failExchange)
            return false;
        if (!replyOverride.empty()) {
            received.append(replyOverride.data(), static_cast<uint32_t>(replyOverride.size()));
            return true;
        }
        const Bytes challenge = makeChallenge();
        received.append(challenge.data(), static_cast<uint32_t>(challenge.size()));
        return true;
    }

    // Checks the package it has just recorded. The denial is logged here, on the server's side of
    // the interface, and reaches the test through the Logger given to authenticate.
    bool sendFinal(const DataBuffer &toSend, LogBase &log) override {
        sent.push_back(bytesOf(toSend));
        ++finals;
        if (verify(sent.back()))
            return true;
        log.logError("Logon denied.  Check username, password, and domain");
        return false;
    }

    // Holds the packages of both methods in order of arrival, so in a full login index 0 is the
    // NEGOTIATE and index 1 the AUTHENTICATE.
    std::vector<Bytes> sent;
    int exchanges = 0;
    int finals = 0;
    bool failExchange = false;
    // When not empty, sent in place of a real CHALLENGE.
    Bytes replyOverride;

private:
    // Fixed so that makeChallenge and verify agree: the client mixes these bytes into its proof,
    // and verify must start its own input with the same ones.
    static constexpr unsigned char kServerChallenge[8] = {9, 8, 7, 6, 5, 4, 3, 2};

    static Bytes makeChallenge() {
        Bytes m = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0};
        // The zero fill also leaves the target name fields empty. The header is 48 bytes, and the
        // offset written at 44 must match it because the target info is appended right there.
        m.resize(48, 0);
        const uint32_t flags =
            ntlm::kNegotiateUnicode | ntlm::kNegotiateNtlm | ntlm::kNegotiateTargetInfo;
        // Writes the flags in little-endian order, lowest byte at offset 20.
        for (int i = 0; i < 4; ++i)
            m[20 + i] = static_cast<unsigned char>(flags >> (8 * i));
        std::memcpy(m.data() + 24, kServerChallenge, 8);
        // One entry with id 2 and length 2 holding a UTF-16LE D, then four zero bytes that end the
        // list: ten bytes, the size stored at 40 and 42.
        const Bytes info = {2, 0, 2, 0, 'D', 0, 0, 0, 0, 0};
        m[40] = m[42] = static_cast<unsigned char>(info.size());
        m[44] = 48;
        m.insert(m.end(), info.begin(), info.end());
        return m;
    }

    bool verify(const Bytes &m) const {
        // The 64 bytes cover all the length and offset fields read below, the last of which ends
        // at byte 43.
        if (messageType(m) != 3 || m.size() < 64)
            return false;
        const uint16_t ntLength = static_cast<uint16_t>(m[20] | m[21] << 8);
        const uint32_t ntOffset = le32(m, 24);
        const uint16_t userLength = static_cast<uint16_t>(m[36] | m[37] << 8);
        const uint32_t userOffset = le32(m, 40);
        const uint16_t domainLength = static_cast<uint16_t>(m[28] | m[29] << 8);
        const uint32_t domainOffset = le32(m, 32);
        // An NTLMv2 response has a 16-byte proof followed by a blob with a fixed part of 28 bytes,
        // hence at least 44. The 24-byte response of the older scheme is refused here.
        if (ntLength < 44 || ntOffset + ntLength > m.size() || userOffset + userLength > m.size() ||
            domainOffset + domainLength > m.size())
            return false;
        // The names come in UTF-16LE; these tests use ASCII.
        std::string user, domain;
        // Steps over two bytes per character and keeps the low one, so vtuser arrives as 12 bytes
        // and comes out as six characters.
        for (uint32_t i = 0; i < userLength; i += 2)
            user.push_back(static_cast<char>(m[userOffset + i]));
        for (uint32_t i = 0; i < domainLength; i += 2)
            domain.push_back(static_cast<char>(m[domainOffset + i]));
        // The key depends on user, domain and password. Taking the names from the message and the
        // password from the server leaves the password as the one thing the client can get wrong.
        ntlm::Credentials creds;
        if (!ntlm::makeCredentials(user.data(), user.size(), domain.data(), domain.size(),
                                   m_password, std::strlen(m_password), creds))
            return false;
        unsigned char key[16];
        ntlm::ntowfV2(creds, key);
        // The proof is an HMAC-MD5 over the server challenge followed by the response without its
        // first 16 bytes. Those 16 bytes are the client's own proof, so they stay out of the input
        // and are compared with the result.
        Bytes input(kServerChallenge, kServerChallenge + 8);
        input.insert(input.end(), m.begin() + ntOffset + 16, m.begin() + ntOffset + ntLength);
        unsigned char proof[16];
        HmacMD5().hmacMd5(input.data(), static_cast<uint32_t>(input.size()), key, 16, proof);
        return std::memcmp(proof, m.data() + ntOffset, 16) == 0;
    }

    const char *m_password;
};

} // namespace

TEST(VantrelSSPI, FindsOnlyTheNtlmPackage) {
    VantrelSSPI sspi;
    struct Case {
        const char *what;
        const char *name;
        int index;
    };
    // The match ignores case but needs the whole name, so NTL finds nothing. A null name is a
    // plain miss.
    const Case cases[] = {
        {"exact name", "NTLM", 0},          {"lower case", "ntlm", 0},
        {"mixed case", "nTlM", 0},          {"Kerberos is not there", "Kerberos", -1},
        {"nor Negotiate", "Negotiate", -1}, {"nor the SMTP engine's MSN", "MSN", -1},
        {"prefix only", "NTL", -1},         {"null name", nullptr, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sspi.findPackageIndex(c.name), c.index);
    }
}

TEST(VantrelSSPI, LogsInWithTwoPackages) {
    struct Case {
        const char *what;
        const char *domain;
        const char *password;
        bool accepted;
    };
    const Case cases[] = {
        {"right password, no domain", nullptr, "vtpass-1", true},
        {"right password with a domain", "WORKGROUP", "vtpass-1", true},
        {"wrong password", nullptr, "vtpass-2", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The server knows the same password in each case; only what the client supplies varies.
        FakeServer server("vtpass-1");
        Logger log;
        VantrelSSPI sspi;
        sspi.setPackageExchange(&server);
        const int index = sspi.findPackageIndex("NTLM");
        ASSERT_EQ(index, 0);
        EXPECT_EQ(sspi.authenticate(index, c.domain, "vtuser", c.password, log), c.accepted);
        // NEGOTIATE out with the exchange, AUTHENTICATE with the final package, nothing more.
        EXPECT_EQ(server.exchanges, 1);
        EXPECT_EQ(server.finals, 1);
        ASSERT_EQ(server.sent.size(), 2u);
        EXPECT_EQ(messageType(server.sent[0]), 1u);
        EXPECT_EQ(messageType(server.sent[1]), 3u);
        const std::string text = logText(log);
        // The searched text is the common start of both passwords, so one check covers the
        // accepted and the refused logins.
        EXPECT_EQ(text.find("vtpass"), std::string::npos) << text;
        EXPECT_EQ(text.find("Logon denied") != std::string::npos, !c.accepted) << text;
    }
}

// A reply that is not a CHALLENGE fails the login at once; the NEGOTIATE is not sent again
// as if it were the final package.
TEST(VantrelSSPI, RejectedTokenFailsWithoutResending) {
    struct Case {
        const char *what;
        Bytes reply;
    };
    // The truncated challenge has a valid signature and type but stops at 12 bytes, before the
    // flags at 20 and the server challenge at 24. It shows that a correct start is not enough.
    const Case cases[] = {
        {"protocol text instead of a package", {'+', 'O', 'K'}},
        {"a single byte", {0}},
        {"truncated challenge", {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer server("vtpass-1");
        server.replyOverride = c.reply;
        Logger log;
        VantrelSSPI sspi;
        sspi.setPackageExchange(&server);
        EXPECT_FALSE(sspi.authenticate(0, nullptr, "vtuser", "vtpass-1", log));
        EXPECT_EQ(server.finals, 0);
        EXPECT_EQ(server.sent.size(), 1u);
        const std::string text = logText(log);
        EXPECT_NE(text.find("VantrelSSPI.prepareOutboundPackage: SEC_E_INVALID_TOKEN"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Finished and NOT authenticated"), std::string::npos) << text;
        EXPECT_NE(text.find("VantrelSSPI.authenticate: failed to prepare next package"),
                  std::string::npos)
            << text;
    }
}

TEST(VantrelSSPI, FailuresBeforeAndDuringTheExchange) {
    // No user or password: false and nothing logged.
    {
        FakeServer server("pw");
        Logger log;
        VantrelSSPI sspi;
        sspi.setPackageExchange(&server);
        EXPECT_FALSE(sspi.authenticate(0, nullptr, nullptr, "pw", log));
        EXPECT_FALSE(sspi.authenticate(0, nullptr, "user", nullptr, log));
        // An empty user name counts as a missing one.
        EXPECT_FALSE(sspi.authenticate(0, nullptr, "", "pw", log));
        EXPECT_EQ(logText(log).find("VantrelSSPI"), std::string::npos);
        EXPECT_EQ(server.exchanges, 0);
    }
    struct Case {
        const char *what;
        bool setExchange;
        bool failExchange;
        int index;
        const char *expected;
    };
    // The cases stop at different stages: no exchange object at all, a NEGOTIATE that gets no
    // answer, and an index for which no credentials can be acquired. None may reach the final
    // package.
    const Case cases[] = {
        {"no package exchange", false, false, 0,
         "VantrelSSPI.authenticate: no package exchange object"},
        {"server stops answering", true, true, 0, "VantrelSSPI.authenticate: exchange failed"},
        {"package index out of range", true, false, 3,
         "VantrelSSPI.authenticate: cannot acquire alternate credentials"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer server("pw");
        server.failExchange = c.failExchange;
        Logger log;
        VantrelSSPI sspi;
        if (c.setExchange)
            sspi.setPackageExchange(&server);
        EXPECT_FALSE(sspi.authenticate(c.index, nullptr, "user", "pw", log));
        EXPECT_NE(logText(log).find(c.expected), std::string::npos) << logText(log);
        EXPECT_EQ(server.finals, 0);
    }
}

TEST(VantrelSSPI, CredentialFailuresAreExplainedWithoutThePassword) {
    VantrelSSPI sspi;
    {
        Logger log;
        // An empty password is treated like a missing one, with a message of its own kind and not
        // the general credentials failure.
        EXPECT_FALSE(sspi.acquireAlternateCredentials(0, nullptr, "user", "", &log));
        EXPECT_NE(logText(log).find("no username and/or password"), std::string::npos);
    }
    {
        Logger log;
        // With one package the only valid index is 0, and the log shows both numbers so that the
        // mistake can be seen.
        EXPECT_FALSE(sspi.acquireAlternateCredentials(-1, nullptr, "user", "pw", &log));
        const std::string text = logText(log);
        EXPECT_NE(text.find("package index out of range"), std::string::npos) << text;
        EXPECT_NE(text.find("PackageIndex: -1"), std::string::npos) << text;
        EXPECT_NE(text.find("NumPackages: 1"), std::string::npos) << text;
    }
    {
        // A user name that is not UTF-8 cannot become credentials; a null domain shows as NONE.
        Logger log;
        // The byte 0xC3 opens a two-byte UTF-8 sequence, and the string ends before the second
        // byte.
        EXPECT_FALSE(sspi.acquireAlternateCredentials(0, nullptr, "us\xc3", "secret-pw", &log));
        const std::string text = logText(log);
        EXPECT_NE(text.find("Failed to acquire credentials handle"), std::string::npos) << text;
        EXPECT_NE(text.find("domain: NONE"), std::string::npos) << text;
        EXPECT_NE(text.find("status_code: SEC_E_UNKNOWN_CREDENTIALS"), std::string::npos) << text;
        EXPECT_EQ(text.find("secret-pw"), std::string::npos) << text;
    }
    // A null log keeps quiet and still fails.
    EXPECT_FALSE(sspi.acquireAlternateCredentials(0, nullptr, nullptr, "pw", nullptr));
    EXPECT_TRUE(sspi.acquireAlternateCredentials(0, "D", "user", "pw", nullptr));
}

TEST(VantrelSSPI, StepsThroughTheContextByHand) {
    VantrelSSPI sspi;
    Logger log;
    DataBuffer package;
    // Both flags start opposite to what the failing call must set. A failure reports done as true
    // so that a caller looping on it stops.
    bool done = false;
    bool authenticated = true;
    EXPECT_FALSE(sspi.prepareOutboundPackage(5, package, nullptr, done, authenticated, &log));
    EXPECT_TRUE(done);
    EXPECT_FALSE(authenticated);
    EXPECT_NE(logText(log).find("VantrelSSPI.prepareOutboundPackage: package index out of range"),
              std::string::npos);

    // Credentials come first; the opening step then takes a null input because the server has not
    // spoken yet.
    ASSERT_TRUE(sspi.acquireAlternateCredentials(0, nullptr, "user", "pw", &log));
    ASSERT_TRUE(sspi.prepareOutboundPackage(0, package, nullptr, done, authenticated, &log));
    EXPECT_FALSE(done);
    EXPECT_EQ(messageType(bytesOf(package)), 1u);

    // After the AUTHENTICATE the package refuses another step; the failure hands out nothing.
    FakeServer server("pw");
    DataBuffer challenge;
    // The fake server is called directly, just to obtain a valid CHALLENGE.
    ASSERT_TRUE(server.exchangePackage(challenge, package, log));
    // The same buffer is used for output again, and the type check below shows that the
    // AUTHENTICATE replaced the NEGOTIATE. authenticated speaks for the client's side only, since
    // sendFinal is not called here and the server verifies nothing.
    ASSERT_TRUE(sspi.prepareOutboundPackage(0, package, &challenge, done, authenticated, &log));
    EXPECT_TRUE(done);
    EXPECT_TRUE(authenticated);
    EXPECT_EQ(messageType(bytesOf(package)), 3u);
    EXPECT_FALSE(sspi.prepareOutboundPackage(0, package, &challenge, done, authenticated, &log));
    EXPECT_TRUE(done);
    EXPECT_FALSE(authenticated);
    EXPECT_EQ(package.getSize(), 0u);

    // The context and credentials can go and be made again.
    sspi.deleteContext();
    sspi.freeCredentials();
    // Deleting a context that is already gone must do no harm.
    sspi.deleteContext();
    // Without credentials the opening step has nothing to work from and must fail again.
    EXPECT_FALSE(sspi.prepareOutboundPackage(0, package, nullptr, done, authenticated, &log));
    EXPECT_NE(logText(log).find("SEC_E_INVALID_HANDLE"), std::string::npos);
}
