// TLS 1.2 and 1.3 client (RFC 5246, RFC 8446) on OpenSSL 3 over two memory BIOs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::platform {

class PersonalStore;
class TlsPeerChain;

// Results of the engine's calls, numbered as the platform's security-package statuses so that
// the channel's handshake and record loops read as they would there. Values with the top bit
// set are failures.
enum : uint32_t {
    kTlsOk = 0,
    kTlsContinueNeeded = 0x00090312,
    kTlsContextExpired = 0x00090317,
    kTlsIncompleteCredentials = 0x00090320,
    kTlsRenegotiate = 0x00090321,
    kTlsInternalError = 0x80090304,
    kTlsInvalidToken = 0x80090308,
    kTlsIncompleteMessage = 0x80090318,
    kTlsIllegalMessage = 0x80090326,
};

inline bool isTlsFailure(uint32_t status) {
    return (status & 0x80000000u) != 0;
}

// Largest plaintext of one record.
constexpr size_t kTlsMaxPlaintext = 16384;

struct TlsStreamSizes {
    uint32_t header = 0;
    uint32_t trailer = 0;
    uint32_t maximumMessage = 0;
};

// What the connection runs on, in the platform's protocol bits and algorithm identifiers
// (0 where the platform has none), with OpenSSL's name of the cipher suite.
struct TlsConnectionInfo {
    uint32_t protocol = 0;
    uint32_t cipher = 0;
    uint32_t cipherStrength = 0;
    uint32_t hash = 0;
    uint32_t hashStrength = 0;
    uint32_t exchange = 0;
    uint32_t exchangeStrength = 0;
    std::string suite;
};

// One TLS client: its credentials (the configuration it offers: TLS 1.2 and 1.3, OpenSSL's
// default groups, OpenSSL's default cipher suites without RSA key exchange, and a client
// certificate once one is chosen) and its context (the connection state), shaped like the
// platform's security-package calls. Every byte goes in and out through the caller, so the
// caller's socket and its time limits carry the connection. The engine does not check the
// server's certificate itself: the caller checks remoteCertificate() after the handshake.
// Nothing secret is kept beyond the connection's own state.
class TlsEngine {
public:
    // OpenSSL's process-wide set-up, run once; false (with OpenSSL's reason) when it fails.
    static bool startup(std::string &detail);
    // OpenSSL's version text.
    static std::string libraryVersion();

    TlsEngine();
    ~TlsEngine();
    TlsEngine(const TlsEngine &) = delete;
    TlsEngine &operator=(const TlsEngine &) = delete;

    bool acquireCredentials();
    bool hasCredentials() const;
    // Also deletes the context.
    void freeCredentials();
    bool hasContext() const;
    void deleteContext();

    // The first handshake step: a new context for `targetName` (sent as the server name when
    // it is a host name, not an IP literal) and the client's first message in `token`.
    // kTlsContinueNeeded on success.
    uint32_t initializeContext(const char *targetName, std::vector<unsigned char> &token);
    // A later handshake step over the server's bytes. Complete records are taken one at a
    // time until the handshake completes (kTlsOk), pauses for a client certificate
    // (kTlsIncompleteCredentials), fails, or the records run out (kTlsContinueNeeded, or
    // kTlsIncompleteMessage when nothing could be used). `consumed` counts the leading bytes
    // taken; the rest are the caller's extra bytes. `token` receives what must be sent (an
    // alert on failure). After the first handshake the same call carries a renegotiation or
    // post-handshake messages; plaintext arriving meanwhile is kept for takeStashedPlaintext.
    uint32_t continueContext(const unsigned char *input, size_t length, size_t &consumed,
                             std::vector<unsigned char> &token);
    // Encrypts `length` bytes (at most kTlsMaxPlaintext) as one record into `out` (cleared).
    uint32_t encrypt(const unsigned char *data, size_t length, std::vector<unsigned char> &out);
    // Decrypts the first record of `input`: kTlsIncompleteMessage while it is incomplete,
    // kTlsContextExpired for the server's close notification, kTlsRenegotiate when the record
    // needs an answer (a renegotiation, a key update), then continueContext with no input
    // produces it. Plaintext goes to `out` (room for kTlsMaxPlaintext bytes), its length to
    // `produced`; `consumed` counts the record's bytes.
    uint32_t decrypt(const unsigned char *input, size_t length, size_t &consumed,
                     unsigned char *out, size_t &produced);
    // The close notification in `token`.
    uint32_t shutdown(std::vector<unsigned char> &token);

    bool streamSizes(TlsStreamSizes &out) const;
    bool connectionInfo(TlsConnectionInfo &out) const;
    // The DER-encoded CA names of the server's certificate request.
    bool issuerList(std::vector<std::string> &out) const;
    // Presents certificate `index` of the store, with its issuer chain, when the handshake
    // goes on. False when the certificate and its key do not belong together.
    bool useClientCertificate(const PersonalStore &store, int index);
    // The server's certificate and the chain it sent; null before the handshake got it.
    std::unique_ptr<TlsPeerChain> remoteCertificate() const;
    // Hands out (and drops) plaintext that arrived during continueContext.
    void takeStashedPlaintext(std::vector<unsigned char> &out);

    // OpenSSL's code of the last failure (its error queue's packed code), or the failing
    // status when OpenSSL gave none; and OpenSSL's reason text.
    uint32_t lastError() const;
    const std::string &lastErrorText() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace vantrel::platform
