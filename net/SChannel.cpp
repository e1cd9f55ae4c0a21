/*
 * Runs a TLS client session over one owned socket: m_engine does the protocol work, and m_socket
 * moves the bytes. Connecting afresh and upgrading a plain connection both load the library,
 * replace the credentials and then meet in secureConnection, which runs the handshake and the
 * certificate check. Bytes that were read but belong to a later step wait in m_pending, and the
 * next receive takes them before it touches the socket. Application data passes only while the
 * library is loaded and the engine holds both a context and credentials.
 */
#include "net/SChannel.h"

#include "foundation/log/LogBase.h"
#include "platform/system/Fatal.h"
#include "platform/certs/PersonalStore.h"
#include "platform/tls/TlsEngine.h"
#include "platform/tls/TlsPeerChain.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>

namespace vantrel {

using platform::TlsEngine;

namespace {

// Set once the TLS library has started; read by the record and shutdown checks.
std::atomic<bool> g_securityLoaded{false};

// Once a receive holds this much plaintext, a record that is still incomplete waits for the
// next receive instead of more reads, so that a peer that streams without pause cannot make
// one call collect its whole stream.
constexpr uint32_t kReceiveOutputCap = 262144;

// The names of the sixteen consecutive certificate trust codes, lowest first.
constexpr const char *kTrustNames[] = {
    "CERT_E_EXPIRED",
    "CERT_E_VALIDITYPERIODNESTING",
    "CERT_E_ROLE",
    "CERT_E_PATHLENCONST",
    "CERT_E_CRITICAL",
    "CERT_E_PURPOSE",
    "CERT_E_ISSUERCHAINING",
    "CERT_E_MALFORMED",
    "CERT_E_UNTRUSTEDROOT",
    "CERT_E_CHAINING",
    "TRUST_E_FAIL",
    "CERT_E_REVOKED",
    "CERT_E_UNTRUSTEDTESTROOT",
    "CERT_E_REVOCATION_FAILURE",
    "CERT_E_CN_NO_MATCH",
    "CERT_E_WRONG_USAGE",
};

// A null `text` means the code has no name in the tables below, and the number is logged in
// decimal instead. Cipher 0x6801 is logged as "RC4", while 0x6610, which has no case, is logged as
// 26128.
void logNameOrNumber(LogBase &log, const char *name, const char *text, uint32_t value) {
    if (text)
        log.logData(name, text);
    else
        log.logDataInt(name, static_cast<int>(value));
}

const char *protocolName(uint32_t protocol) {
    switch (protocol) {
    case 2:
        return "PCT";
    case 8:
        return "SSL2";
    case 32:
        return "SSL3";
    case 128:
        return "TLS1";
    default:
        return nullptr;
    }
}

const char *cipherName(uint32_t cipher) {
    switch (cipher) {
    case 0x6601:
    case 0x660C:
        return "DES";
    case 0x6602:
        return "RC2";
    case 0x6603:
        return "Triple DES";
    case 0x6801:
        return "RC4";
    default:
        return nullptr;
    }
}

const char *hashName(uint32_t hash) {
    switch (hash) {
    case 0x8003:
        return "MD5";
    case 0x8004:
        return "SHA";
    default:
        return nullptr;
    }
}

const char *exchangeName(uint32_t exchange) {
    switch (exchange) {
    case 0xA400:
    case 0x2400:
        return "RSA";
    case 0xAA02:
        return "DH Ephemeral";
    case 0xAA04:
        return "KEA";
    default:
        return nullptr;
    }
}

} // namespace

// The engine is created once and never replaced, so the methods use m_engine without a null test;
// only its credentials and context come and go.
SChannel::SChannel() : m_engine(std::make_unique<TlsEngine>()) {}

// The check comes before anything is freed, so an overwritten object is noticed first. Clearing
// m_magic at the end makes a later call on the destroyed object differ from kCheckByte.
SChannel::~SChannel() {
    check();
    freeHandles();
    m_magic = 0;
}

void SChannel::check() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "SChannel");
}

// A null host is stored as an empty name. VerifyServerCertificate refuses an empty name, so no
// connection can be established until a real one is set.
void SChannel::setHostName(const char *host) {
    check();
    m_hostName.setString(host ? host : "");
}

const StringBuffer &SChannel::getHostName() const {
    check();
    return m_hostName;
}

void SChannel::setPort(int port) {
    check();
    m_port = port;
}

int SChannel::getPort() const {
    check();
    return m_port;
}

void SChannel::setProtocol(int selector) {
    check();
    static constexpr uint32_t kMasks[] = {3, 12, 48, 192};
    // The range test must come before the table lookup, which uses selector - 1 as its index.
    // Selector 2 gives mask 12; selector 7 becomes 3 and gives mask 48.
    if (selector < 1 || selector > 4)
        selector = kDefaultProtocol;
    m_protocol = selector;
    m_protocolMask = kMasks[selector - 1];
}

int SChannel::getProtocol() const {
    check();
    return m_protocol;
}

uint32_t SChannel::getProtocolMask() const {
    check();
    return m_protocolMask;
}

int SChannel::getKeyExchange() const {
    check();
    return m_keyExchange;
}

void SChannel::setReadTimeoutSecs(uint32_t secs) {
    check();
    // Multiplying more than 4294967 seconds by 1000 would wrap around in 32 bits, so larger values
    // become UINT32_MAX milliseconds. The handshake loop sets its own limit before each read, so a
    // limit meant for application data has to be set after connecting.
    m_socket.setReadTimeoutMs(secs > UINT32_MAX / 1000 ? UINT32_MAX : secs * 1000);
}

void SChannel::setConnectTimeoutSecs(uint32_t secs) {
    check();
    m_socket.setConnectTimeoutSecs(secs);
}

bool SChannel::isConnected() const {
    check();
    return m_socket.isConnected();
}

bool SChannel::setNoDelay(bool on) {
    check();
    return m_socket.setNoDelay(on);
}

bool SChannel::getLocalAddress(StringBuffer &address, uint16_t &port) const {
    check();
    return m_socket.getLocalAddress(address, port);
}

const VantrelSocket &SChannel::getSocket() const {
    check();
    return m_socket;
}

// Runs before each connect or upgrade. The flag it sets is shared by all channels in the process
// and is never cleared here, so a later failed start does not take it back.
bool SChannel::loadSecurityInterface(LogBase &log) {
    std::string detail;
    if (TlsEngine::startup(detail)) {
        g_securityLoaded.store(true);
        return true;
    }
    log.logError("Error loading security library");
    log.logData("securityLib", TlsEngine::libraryVersion().c_str());
    log.logData("tlsError", detail.c_str());
    return false;
}

// Drops the credentials and the open store but keeps the engine object. The next openCertStore
// then opens the store again instead of using the earlier view of it.
void SChannel::freeHandles() {
    m_engine->freeCredentials();
    m_store.reset();
}

bool SChannel::openCertStore(LogBase &log) {
    // An open store is reused until freeHandles drops it, so a certificate request during the
    // handshake normally finds the one createCredentials opened.
    if (!m_store)
        m_store = platform::PersonalStore::open();
    if (!m_store) {
        log.logError("CertOpenSystemStore failed");
        return false;
    }
    return true;
}

// The store is opened before the credentials are acquired, so a store that cannot be opened fails
// the connect even if the server would never ask for a client certificate.
bool SChannel::createCredentials(LogBase &log) {
    if (!openCertStore(log))
        return false;
    // Whatever the selector says, the offer is the same; the key-exchange setting is kept but
    // restricts nothing.
    log.logDataInt("protocolSelector", m_protocol);
    log.logData("protocolsOffered", "TLS 1.2, TLS 1.3");
    log.logDataInt("keyExchangeSetting", m_keyExchange);
    log.logData("keyExchangeSettingUse", "unused: only ephemeral key exchange is offered");
    if (!m_engine->acquireCredentials()) {
        logEngineError("scRet", log);
        log.logError("Error returned by AcquireCredentialsHandle");
        return false;
    }
    return true;
}

// Reads the engine's last failure, so it has to run before another engine call can replace that.
// Eight hex digits and the terminator fit easily in the 16-byte buffer.
void SChannel::logEngineError(const char *name, LogBase &log) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", m_engine->lastError());
    log.logData(name, hex);
    if (!m_engine->lastErrorText().empty())
        log.logData("tlsError", m_engine->lastErrorText().c_str());
}

bool SChannel::connectSecure(LogBase &log) {
    check();
    if (!loadSecurityInterface(log))
        return false;
    freeHandles();
    m_socket.close();
    // Leftover bytes of an earlier session were encrypted under its keys and would be taken for
    // the start of the new stream.
    m_pending.clear();
    // Credentials come before the TCP connect, so a local failure is found without contacting the
    // server.
    if (!createCredentials(log)) {
        log.logError("Error creating credentials");
        return false;
    }
    bool hostNotFound = false;
    // Whether the host was not found is not passed on; the caller sees the same false as for any
    // other connect failure.
    if (!m_socket.connectGuarded(m_hostName.getString(), m_port, log, hostNotFound))
        return false;
    return secureConnection(false, log);
}

bool SChannel::convertToSecure(VantrelSocket &plain, LogBase &log) {
    check();
    if (!loadSecurityInterface(log))
        return false;
    freeHandles();
    m_pending.clear();
    if (!createCredentials(log)) {
        log.logError("Error creating credentials");
        return false;
    }
    // The takeover comes after the local steps, so a library or credential failure leaves `plain`
    // still holding its connection. From here on this channel owns the connection, even if the
    // handshake then fails.
    m_socket.takeOver(plain);
    return secureConnection(true, log);
}

bool SChannel::secureConnection(bool upgrade, LogBase &log) {
    if (!performClientHandshake(log)) {
        log.logError(upgrade ? "Error performing handshake." : "Error performing handshake");
        return false;
    }
    std::unique_ptr<platform::TlsPeerChain> certificate = m_engine->remoteCertificate();
    if (!certificate) {
        log.logError("Error querying remote certificate");
        return false;
    }
    // The name compared is m_hostName, also for a connection taken over from a plain socket, so
    // setHostName must be called before convertToSecure as well.
    if (!VerifyServerCertificate(certificate.get(), m_hostName, log)) {
        log.logError(upgrade ? "Error authenticating server credentials!"
                             : "Error authenticating server credentials.");
        // Nothing passes a channel whose server failed the check, not even bytes already read.
        freeHandles();
        // Closing the socket ends the transport, and clearing m_pending discards whatever arrived
        // behind the handshake. Together with the freed credentials, this leaves later sends and
        // receives nothing to work with.
        m_socket.close();
        m_pending.clear();
        return false;
    }
    certificate.reset();
    // This is for the log alone: if the engine cannot report the connection's details, the channel
    // still counts as established.
    logConnectionInfo(log);
    log.logInfo("Secure Channel Established.");
    return true;
}

bool SChannel::sendToken(const std::vector<unsigned char> &token, const char *message,
                         LogBase &log) {
    // A handshake step may produce nothing to send, and an empty token then counts as success
    // without touching the socket. When a send fails the context is deleted here, so the callers
    // only need to return false.
    if (token.empty() ||
        m_socket.sendBytes(token.data(), static_cast<uint32_t>(token.size()), log, nullptr))
        return true;
    log.logError(message);
    m_engine->deleteContext();
    return false;
}

bool SChannel::performClientHandshake(LogBase &log) {
    std::vector<unsigned char> token;
    // No server bytes have been seen yet, so the only acceptable answer is a request to continue;
    // any other status ends the handshake before something is sent.
    if (m_engine->initializeContext(m_hostName.getString(), token) !=
        platform::kTlsContinueNeeded) {
        logEngineError("initialScRet", log);
        log.logError("Error initializing security context");
        return false;
    }
    if (!sendToken(token, "Error sending data to server in client handshake", log))
        return false;
    DataBuffer extra;
    bool ok = clientHandshakeLoop(extra, true, log);
    // The server may send application records right behind its last handshake message, and one
    // read can return both. Those bytes replace m_pending for the first receive. After a failed
    // handshake `extra` is empty, so m_pending ends up empty too.
    m_pending.clear();
    m_pending.append(extra);
    return ok;
}

// The first `held` bytes of `area` are input the engine has not consumed. Each turn reads if more
// input is needed, runs one engine step, sends the resulting token and moves the unconsumed rest
// to the front. Success puts the bytes behind the handshake into `extra`; every failure deletes
// the context, either here or in sendToken.
bool SChannel::clientHandshakeLoop(DataBuffer &extra, bool doInitialRead, LogBase &log,
                                   const DataBuffer *received) {
    extra.clear();
    std::vector<unsigned char> area(kHandshakeArea);
    std::vector<unsigned char> token;
    uint32_t held = 0;
    if (received && received->getSize() > 0) {
        if (received->getSize() > kHandshakeArea) {
            log.logError("Error reading data from server in handshake loop");
            m_engine->deleteContext();
            return false;
        }
        std::copy(received->getData2(), received->getData2() + received->getSize(), area.begin());
        held = received->getSize();
    }
    uint32_t status = platform::kTlsContinueNeeded;
    bool reading = doInitialRead;
    while (status == platform::kTlsContinueNeeded || status == platform::kTlsIncompleteMessage ||
           status == platform::kTlsIncompleteCredentials) {
        // Input is read when none is left or when the engine found a message cut short. In the
        // second case the held bytes stay and new ones go behind them: with 1000 held, up to 64536
        // more fit.
        if (held == 0 || status == platform::kTlsIncompleteMessage) {
            if (reading) {
                m_socket.setReadTimeoutMs(kHandshakeReadTimeoutMs);
                uint32_t n = kHandshakeArea - held;
                bool timedOut = false;
                // `n` goes in as the free room and comes back as the count received. No room left
                // means the area is full and the message is still incomplete, which is treated
                // like a failed read.
                if (n == 0 ||
                    !m_socket.receiveBytes(area.data() + held, n, timedOut, log, nullptr)) {
                    log.logError("Error reading data from server in handshake loop");
                    status = platform::kTlsInternalError;
                    break;
                }
                held += n;
            } else {
                // Skips a single read: the engine runs now without fresh input so that the client
                // can speak first, and later turns may read again.
                reading = true;
            }
        }
        size_t consumed = 0;
        status = m_engine->continueContext(area.data(), held, consumed, token);
        if (status == platform::kTlsInvalidToken)
            log.logError("Invalid token.");
        // An incomplete message is only a request for more bytes, so it must not end the handshake
        // even if the status test counts it as a failure.
        const bool failed =
            platform::isTlsFailure(status) && status != platform::kTlsIncompleteMessage;
        // A failure may still carry an alert for the server.
        if ((status == platform::kTlsOk || status == platform::kTlsContinueNeeded || failed) &&
            !sendToken(token, "Error sending data to server (2) in handshake loop", log))
            return false;
        // Skips the move below, so the partial message stays at the front of `area` and the next
        // read can complete it.
        if (status == platform::kTlsIncompleteMessage)
            continue;
        if (status == platform::kTlsOk) {
            // What lies past `consumed` is no longer handshake data: with 900 bytes held and 700
            // consumed, the last 200 go to the caller.
            extra.append(area.data() + consumed, static_cast<uint32_t>(held - consumed));
            return true;
        }
        if (failed) {
            logEngineError("scRet", log);
            log.logError("Aborting because of fatal error");
            break;
        }
        if (status == platform::kTlsIncompleteCredentials) {
            // The result is not tested: without a usable certificate the handshake goes on, and
            // the server decides whether to accept that. Reading is switched off because the
            // server is waiting for this answer, so waiting for its bytes first would stall.
            getNewClientCredentials(log);
            reading = false;
            status = platform::kTlsContinueNeeded;
        }
        // Keeps the unconsumed bytes for the next step: 500 held and 300 consumed leave 200 at the
        // front.
        std::copy(area.begin() + static_cast<long>(consumed), area.begin() + held, area.begin());
        held -= static_cast<uint32_t>(consumed);
    }
    m_engine->deleteContext();
    return false;
}

bool SChannel::getNewClientCredentials(LogBase &log) {
    std::vector<std::string> issuers;
    if (!m_engine->issuerList(issuers)) {
        log.logError("Error querying issuer list info");
        return false;
    }
    if (!openCertStore(log))
        return false;
    // The search starts at -1 and resumes after the last index tried; a negative result ends it.
    // The first certificate the engine accepts wins, and one it rejects is logged and passed over.
    for (int index = m_store->findClientChain(issuers, -1); index >= 0;
         index = m_store->findClientChain(issuers, index)) {
        if (m_engine->useClientCertificate(*m_store, index)) {
            log.logData("clientCertificate", m_store->subject(index).c_str());
            return true;
        }
        log.logError("Failed to acquire credentials handle for new schannel");
    }
    log.logError("Error finding cert chain");
    return false;
}

// Returns true only when the chain could be evaluated and the policy code is 0. A chain that
// cannot be evaluated fails without a trust code, while a rejected one logs its code, the detail
// if there is any, and the certificate's subject.
bool VerifyServerCertificate(const platform::TlsPeerChain *certificate,
                             const StringBuffer &hostName, LogBase &log) {
    if (!certificate) {
        log.logError("Certificate parameter is null in VerifyServerCertificate");
        return false;
    }
    // Without a name there is nothing to match the certificate against, so an empty name is an
    // error rather than a skipped check.
    if (hostName.getSize() == 0) {
        log.logError("Server name is empty in VerifyServerCertificate");
        return false;
    }
    uint32_t policyError = 0;
    std::string detail;
    if (!certificate->checkServer(hostName.getString(), policyError, detail)) {
        log.logError("Error building certificate chain");
        return false;
    }
    if (policyError == 0)
        return true;
    SChannel::logTrustError(policyError, log);
    char status[32];
    std::snprintf(status, sizeof status, "Status = 0x%x", policyError);
    log.logError(status);
    if (!detail.empty())
        log.logData("verifyError", detail.c_str());
    log.logData("serverCertificate", certificate->subject().c_str());
    return false;
}

void SChannel::logTrustError(uint32_t code, LogBase &log) {
    const uint32_t first = platform::kCertEExpired;
    const uint32_t count = sizeof kTrustNames / sizeof kTrustNames[0];
    // The lower bound is tested first because the unsigned subtraction would wrap for smaller
    // codes. A code 9 above the first gives "CERT_E_CHAINING"; one 16 above it is past the table
    // and gives "(unknown)".
    log.logData("WinVerifyTrustError",
                code >= first && code - first < count ? kTrustNames[code - first] : "(unknown)");
}

void SChannel::logConnectionInfo(LogBase &log) {
    platform::TlsConnectionInfo info;
    if (!m_engine->connectionInfo(info)) {
        log.logError("Error querying context attributes");
        return;
    }
    LogContextExitor context(log, "ConnectionInfo");
    logNameOrNumber(log, "protocol", protocolName(info.protocol), info.protocol);
    logNameOrNumber(log, "cipher", cipherName(info.cipher), info.cipher);
    log.logDataInt("cipherStrength", static_cast<int>(info.cipherStrength));
    logNameOrNumber(log, "hash", hashName(info.hash), info.hash);
    log.logDataInt("hashStrength", static_cast<int>(info.hashStrength));
    logNameOrNumber(log, "keyExchange", exchangeName(info.exchange), info.exchange);
    log.logDataInt("keyExchangeStrength", static_cast<int>(info.exchangeStrength));
    log.logData("cipherSuite", info.suite.c_str());
}

// Called for each record sent and once at the start of each receive, so a refused receive logs
// these same messages about sending.
bool SChannel::readyForRecords(LogBase &log) {
    if (!g_securityLoaded.load()) {
        log.logError("Cannot send data, security library not loaded");
        return false;
    }
    if (!m_engine->hasContext()) {
        log.logError("Cannot send data, no context exists");
        return false;
    }
    if (!m_engine->hasCredentials()) {
        log.logError("Cannot send data, no client credentials exist");
        return false;
    }
    return true;
}

bool SChannel::sendBytes(const void *data, uint32_t length, LogBase &log,
                         ProgressMonitor *monitor) {
    check();
    // The length is tested before the pointer, so a null pointer with length 0 succeeds.
    if (length == 0)
        return true;
    if (!data) {
        log.logError("No data given for sending");
        return false;
    }
    const auto *p = static_cast<const unsigned char *>(data);
    for (uint32_t pos = 0; pos < length;) {
        // 40000 bytes go out as records of 16000, 16000 and 8000. If a later record fails the
        // result is false, although the earlier ones have already been sent, so repeating the
        // whole call would send them twice.
        uint32_t piece = std::min(kRecordSize, length - pos);
        if (!sendRecord(p + pos, piece, log, monitor))
            return false;
        pos += piece;
    }
    return true;
}

bool SChannel::sendRecord(const unsigned char *data, uint32_t length, LogBase &log,
                          ProgressMonitor *monitor) {
    if (!readyForRecords(log))
        return false;
    platform::TlsStreamSizes sizes;
    if (!m_engine->streamSizes(sizes)) {
        log.logError("Error getting stream sizes");
        return false;
    }
    // The engine's own limit is checked as well as kRecordSize, because a piece cut to 16000 bytes
    // must still fit what the connection allows.
    if (length > sizes.maximumMessage) {
        log.logError("Message is too large for secure send");
        return false;
    }
    std::vector<unsigned char> record;
    // Reserves space for a full record up front, so the buffer need not grow while the encrypted
    // bytes are written.
    record.reserve(sizes.header + sizes.maximumMessage + sizes.trailer + 4);
    if (m_engine->encrypt(data, length, record) != platform::kTlsOk) {
        logEngineError("scRet", log);
        log.logError("Failed to encrypt secure send request");
        return false;
    }
    if (!m_socket.sendBytes(record.data(), static_cast<uint32_t>(record.size()), log, monitor)) {
        log.logError("Failed to send secure");
        return false;
    }
    return true;
}

// Decrypts record after record into `out` and returns once all bytes read so far are used up and
// at least one plaintext byte was produced. When the server closes, the result is true with
// `peerClosed` set, and `out` holds whatever was decrypted before that, possibly nothing.
bool SChannel::receiveDecrypted(DataBuffer &out, bool &peerClosed, LogBase &log,
                                ProgressMonitor *monitor) {
    check();
    peerClosed = false;
    out.clear();
    if (!readyForRecords(log))
        return false;
    // Undecrypted bytes run from `offset` to the end of the work buffer.
    DataBuffer work;
    uint32_t offset = 0;
    // Bytes left by the handshake or the previous receive come first in the stream, so they must
    // be decrypted before anything new is read.
    work.append(m_pending);
    m_pending.clear();
    uint32_t status = platform::kTlsOk;
    for (;;) {
        // The cap applies only at a partial record; complete records already read are still
        // decrypted past it. The partial record moves to m_pending, and the next call starts with
        // it and reads the rest.
        if (status == platform::kTlsIncompleteMessage && out.getSize() >= kReceiveOutputCap) {
            m_pending.append(work.getData2() + offset, work.getSize() - offset);
            return true;
        }
        if (work.getSize() == offset || status == platform::kTlsIncompleteMessage) {
            // Drops the decrypted part so that new bytes join the partial record directly. With
            // 5000 bytes in `work` and an offset of 4200, 800 remain and `before` is 800.
            work.removeHead(offset);
            offset = 0;
            const uint32_t before = work.getSize();
            bool received = m_socket.receiveOnce(work, log, monitor);
            // With nothing held, a failed read ends the call at once. With a partial record held,
            // what counts is whether the buffer grew, so bytes that arrived are still tried.
            if (!received && before == 0) {
                log.logError("Failed to read SChannel response (3)");
                return false;
            }
            if (work.getSize() == before) {
                log.logError("Failed to read SChannel response (4)");
                return false;
            }
        }
        // Room for one more record, growing geometrically.
        const uint32_t room = out.getSize() + static_cast<uint32_t>(platform::kTlsMaxPlaintext);
        // The engine writes straight into the spare space behind the data in `out`, so the room
        // must exist before the call. The data pointer is fetched afterwards because growing may
        // move the buffer.
        if (out.getCapacity() < room &&
            !out.ensureCapacity(std::max(room, out.getCapacity() * 2))) {
            log.logError("Out of memory for the decrypted data");
            return false;
        }
        size_t consumed = 0;
        size_t produced = 0;
        status = m_engine->decrypt(work.getData2() + offset, work.getSize() - offset, consumed,
                                   out.getData2() + out.getSize(), produced);
        // The record is cut short, so `offset` stays at its start and the next turn reads more or
        // stops at the cap.
        if (status == platform::kTlsIncompleteMessage)
            continue;
        if (status == platform::kTlsContextExpired) {
            log.logInfo("End of session has been signalled.");
            peerClosed = true;
            return true;
        }
        if (status != platform::kTlsOk && status != platform::kTlsRenegotiate) {
            logEngineError("scRet", log);
            log.logError("Error in DecryptMessage");
            return false;
        }
        // Only now do the bytes the engine wrote count as part of `out`. This has to precede the
        // renegotiation below, which appends further plaintext behind them.
        out.setDataSize(out.getSize() + static_cast<uint32_t>(produced));
        offset += static_cast<uint32_t>(consumed);
        if (status == platform::kTlsRenegotiate) {
            log.logInfo("Server requested renegotiate.");
            // The bytes after the request belong to the new handshake (or arrived before it
            // under the old keys), so the handshake takes them first.
            work.removeHead(offset);
            offset = 0;
            DataBuffer extra;
            // Passing false for the initial read lets the client answer the request even when
            // `work` is empty, instead of waiting for a server that is waiting itself.
            if (!clientHandshakeLoop(extra, false, log, &work))
                return false;
            std::vector<unsigned char> early;
            // Application data that the engine set aside during the new handshake is added here,
            // ahead of anything decrypted from `extra`, which keeps the stream in order.
            m_engine->takeStashedPlaintext(early);
            out.append(early.data(), static_cast<uint32_t>(early.size()));
            // The handshake has taken over all of `work`, and only the bytes it left in `extra`
            // are still to be decrypted.
            work.clear();
            work.append(extra);
            status = platform::kTlsOk;
        }
        // Everything already read is worked through before returning. If two complete records and
        // half of a third arrived, the call reads on to finish the third unless the cap stops it.
        if (work.getSize() > offset)
            continue;
        // Records without application data (session tickets, key updates) end nothing: the
        // receive reads on, each read within the socket's read limit.
        if (out.getSize() > 0)
            return true;
    }
}

bool SChannel::shutdownChannel(LogBase &log) {
    check();
    if (!m_engine->hasContext()) {
        log.logError("Cannot shutdown channel, no context exists");
        return false;
    }
    if (!m_engine->hasCredentials()) {
        log.logError("Cannot shutdown channel, no client credentials exist");
        return false;
    }
    if (!g_securityLoaded.load()) {
        log.logError("Cannot shutdown channel, security library not loaded");
        return false;
    }
    std::vector<unsigned char> token;
    // The engine produces the close notification first, since sending it has to come before
    // freeHandles. Both failure paths free the credentials too, so the channel cannot carry
    // records after a failed shutdown either.
    if (m_engine->shutdown(token) != platform::kTlsOk) {
        logEngineError("scRet", log);
        log.logError("Error returned by InitializeSecurityContext");
        freeHandles();
        return false;
    }
    if (!token.empty() &&
        !m_socket.sendBytes(token.data(), static_cast<uint32_t>(token.size()), log, nullptr)) {
        log.logError("Error sending close notify");
        freeHandles();
        return false;
    }
    // The server's own close notification is not awaited. Sending again needs a new connectSecure
    // or convertToSecure.
    freeHandles();
    m_pending.clear();
    log.logInfo("Secure Channel Shutdown.");
    return true;
}

} // namespace vantrel
