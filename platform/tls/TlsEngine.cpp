/*
 * Runs a TLS client over OpenSSL without touching a socket: the server's bytes go into one memory
 * BIO, and what OpenSSL writes is drained from the other into the caller's vectors.
 * acquireCredentials comes first, then initializeContext, then continueContext until it returns
 * kTlsOk; after that encrypt and decrypt carry the data. Input is cut into records by scanRecord
 * and fed one at a time, so bytes beyond those needed stay with the caller. State holds the
 * configuration, the connection, the chosen client certificate and the last failure; it has no
 * lock, so one engine must not be used by two threads at once.
 */
#include "platform/tls/TlsEngine.h"

#include "platform/tls/TlsHandles.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <mutex>

namespace vantrel::platform {

namespace {

// OpenSSL's default TLS 1.2 suites without those that use the server's RSA key for the key
// exchange; TLS 1.3 suites stay at OpenSSL's defaults.
constexpr const char *kCipherList = "DEFAULT:!kRSA";
// The record layer's limit on a record body (plaintext plus expansion).
constexpr size_t kMaxRecordBody = kTlsMaxPlaintext + 2048;

// The platform's protocol bits and algorithm identifiers for the connection information.
constexpr uint32_t kProtocolTls12Client = 0x800;
constexpr uint32_t kProtocolTls13Client = 0x2000;
constexpr uint32_t kAlgTripleDes = 0x6603;
constexpr uint32_t kAlgAes128 = 0x660E;
constexpr uint32_t kAlgAes256 = 0x6610;
constexpr uint32_t kAlgMd5 = 0x8003;
constexpr uint32_t kAlgSha1 = 0x8004;
constexpr uint32_t kAlgSha256 = 0x800C;
constexpr uint32_t kAlgSha384 = 0x800D;
constexpr uint32_t kAlgSha512 = 0x800E;
constexpr uint32_t kAlgRsaKeyExchange = 0xA400;
constexpr uint32_t kAlgDhEphemeral = 0xAA02;
constexpr uint32_t kAlgEcdhEphemeral = 0xAE06;

// The two results below are written inside call_once alone, which orders those writes before the
// reads that follow it in startup.
std::once_flag g_startupOnce;
bool g_startupOk = false;
std::string g_startupDetail;

// Incomplete means more bytes may still make a record; Invalid means no further input can, so the
// caller must not wait for more.
enum class RecordScan { Complete, Incomplete, Invalid };

// Finds the first TLS record of the bytes: a content type 20-24, a version whose first byte is
// 3 and a body no longer than the record layer allows.
RecordScan scanRecord(const unsigned char *p, size_t n, size_t &recordLength) {
    recordLength = 0;
    if (n == 0)
        return RecordScan::Incomplete;
    // The version byte is checked as soon as it is there, so a stream that is not TLS is refused
    // after one or two bytes instead of waiting for a full header.
    if (p[0] < 20 || p[0] > 24 || (n >= 2 && p[1] != 3))
        return RecordScan::Invalid;
    if (n < 5)
        return RecordScan::Incomplete;
    // The body length is big-endian and leaves out the 5 header bytes: 0x01 0x2C is a body of 300
    // and a record of 305 bytes.
    size_t body = (static_cast<size_t>(p[3]) << 8) | p[4];
    if (body > kMaxRecordBody)
        return RecordScan::Invalid;
    if (n < 5 + body)
        return RecordScan::Incomplete;
    recordLength = 5 + body;
    return RecordScan::Complete;
}

// Ciphers outside these cases, ChaCha20 for one, give 0; connectionInfo still reports their
// strength and suite name.
uint32_t cipherAlgorithm(int nid) {
    switch (nid) {
    case NID_aes_128_gcm:
    case NID_aes_128_cbc:
    case NID_aes_128_ccm:
        return kAlgAes128;
    case NID_aes_256_gcm:
    case NID_aes_256_cbc:
    case NID_aes_256_ccm:
        return kAlgAes256;
    case NID_des_ede3_cbc:
        return kAlgTripleDes;
    default:
        return 0;
    }
}

uint32_t hashAlgorithm(int nid) {
    switch (nid) {
    case NID_md5:
        return kAlgMd5;
    case NID_sha1:
        return kAlgSha1;
    case NID_sha256:
        return kAlgSha256;
    case NID_sha384:
        return kAlgSha384;
    case NID_sha512:
        return kAlgSha512;
    default:
        return 0;
    }
}

// The server's certificate is checked by the channel once the handshake is done.
int acceptChainForLaterCheck(X509_STORE_CTX *, void *) {
    return 1;
}

} // namespace

struct TlsEngine::State {
    SSL_CTX *ctx = nullptr;
    SSL *ssl = nullptr;
    // Owned by ssl.
    BIO *rbio = nullptr;
    BIO *wbio = nullptr;
    // Set once by continueContext and kept through a renegotiation; it decides whether
    // continueContext drives the handshake or reads.
    bool handshakeDone = false;
    // Whether this connection has already paused for a client certificate; a later request on the
    // same connection does not pause again.
    bool certificateAsked = false;
    // The client's identity belongs to the credentials: freeContext leaves these three alone, so a
    // new context can present them, and freeCredentials drops them.
    X509Ptr clientCertificate;
    EvpPkeyPtr clientKey;
    X509StackPtr clientChain;
    // Plaintext that continueContext read after the handshake, held until takeStashedPlaintext; it
    // is lost when the context is freed.
    std::vector<unsigned char> stash;
    uint32_t lastError = 0;
    std::string lastErrorText;

    ~State() {
        freeContext();
        SSL_CTX_free(ctx);
    }

    // SSL_free releases both BIOs too, so the pointers are only cleared here. The last error is
    // kept, which lets a caller delete the context and still read why it failed.
    void freeContext() {
        SSL_free(ssl);
        ssl = nullptr;
        rbio = wbio = nullptr;
        handshakeDone = false;
        certificateAsked = false;
        stash.clear();
    }

    // Appends everything OpenSSL has written to `out`.
    void drain(std::vector<unsigned char> &out) {
        // With no connection there is no output BIO and nothing is appended. Otherwise the vector
        // grows by the pending count and is cut back to what was really read.
        size_t n = wbio ? BIO_ctrl_pending(wbio) : 0;
        if (n == 0)
            return;
        size_t at = out.size();
        out.resize(at + n);
        int got = BIO_read(wbio, out.data() + at, static_cast<int>(n));
        out.resize(at + (got > 0 ? static_cast<size_t>(got) : 0));
    }

    // Records OpenSSL's reason for a failure (or the status when it gave none).
    uint32_t fail(uint32_t status, int sslError = 0) {
        // OpenSSL's queue belongs to the thread and SSL_get_error looks at it, so it is emptied
        // below once the newest entry is copied. Returning `status` lets callers record and return
        // in one statement; an SSL_get_error passed as argument is evaluated before the queue is
        // cleared.
        unsigned long code = ERR_peek_last_error();
        lastError = code ? static_cast<uint32_t>(code) : status;
        const char *reason = code ? ERR_reason_error_string(code) : nullptr;
        if (reason)
            lastErrorText = reason;
        else if (sslError)
            lastErrorText = "SSL error " + std::to_string(sslError);
        else
            lastErrorText.clear();
        ERR_clear_error();
        return status;
    }

    // The first request pauses the handshake so that the channel can choose a certificate;
    // when it goes on, the chosen one (or none) is presented.
    static int certificateCallback(SSL *ssl, void *arg) {
        auto *self = static_cast<State *>(arg);
        if (!self->certificateAsked) {
            self->certificateAsked = true;
            // A negative result suspends the handshake, and SSL_get_error then gives
            // SSL_ERROR_WANT_X509_LOOKUP. OpenSSL calls back when the handshake is driven again,
            // and by then certificateAsked is true.
            return -1;
        }
        // Zero aborts the handshake, while 1 without a certificate goes on and leaves it to the
        // server to accept a client that has none. The last argument, 1, lets the new pair replace
        // one already set.
        if (self->clientCertificate && self->clientKey &&
            SSL_use_cert_and_key(ssl, self->clientCertificate.get(), self->clientKey.get(),
                                 self->clientChain.get(), 1) != 1)
            return 0;
        return 1;
    }
};

bool TlsEngine::startup(std::string &detail) {
    std::call_once(g_startupOnce, [] {
        g_startupOk =
            OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                             nullptr) == 1;
        if (!g_startupOk) {
            const char *reason = ERR_reason_error_string(ERR_peek_last_error());
            g_startupDetail = reason ? reason : "OPENSSL_init_ssl failed";
        }
        ERR_clear_error();
    });
    // Later calls repeat the first outcome, failure included; the detail is empty after success.
    detail = g_startupDetail;
    return g_startupOk;
}

std::string TlsEngine::libraryVersion() {
    return OpenSSL_version(OPENSSL_VERSION);
}

TlsEngine::TlsEngine() : m_state(std::make_unique<State>()) {}

TlsEngine::~TlsEngine() = default;

bool TlsEngine::acquireCredentials() {
    State &s = *m_state;
    // Starting afresh also deletes the context and the chosen client certificate, so
    // useClientCertificate has to come after this call.
    freeCredentials();
    ERR_clear_error();
    s.ctx = SSL_CTX_new(TLS_client_method());
    if (!s.ctx) {
        s.fail(kTlsInternalError);
        return false;
    }
    if (SSL_CTX_set_min_proto_version(s.ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(s.ctx, kCipherList) != 1) {
        s.fail(kTlsInternalError);
        SSL_CTX_free(s.ctx);
        s.ctx = nullptr;
        return false;
    }
    SSL_CTX_set_verify(s.ctx, SSL_VERIFY_NONE, nullptr);
    // This callback replaces OpenSSL's own chain check, so a completed handshake says nothing
    // about the server's identity until the caller has checked remoteCertificate().
    SSL_CTX_set_cert_verify_callback(s.ctx, acceptChainForLaterCheck, nullptr);
    SSL_CTX_set_session_cache_mode(s.ctx, SSL_SESS_CACHE_OFF);
    return true;
}

bool TlsEngine::hasCredentials() const {
    return m_state->ctx != nullptr;
}

void TlsEngine::freeCredentials() {
    State &s = *m_state;
    s.freeContext();
    SSL_CTX_free(s.ctx);
    s.ctx = nullptr;
    s.clientCertificate.reset();
    s.clientKey.reset();
    s.clientChain.reset();
}

bool TlsEngine::hasContext() const {
    return m_state->ssl != nullptr;
}

void TlsEngine::deleteContext() {
    m_state->freeContext();
}

// An existing context is dropped first, even if the new one then fails. Credentials must have been
// acquired, otherwise the result is kTlsInternalError.
uint32_t TlsEngine::initializeContext(const char *targetName, std::vector<unsigned char> &token) {
    State &s = *m_state;
    token.clear();
    s.freeContext();
    ERR_clear_error();
    if (!s.ctx)
        return s.fail(kTlsInternalError);
    s.ssl = SSL_new(s.ctx);
    BIO *rbio = BIO_new(BIO_s_mem());
    BIO *wbio = BIO_new(BIO_s_mem());
    if (!s.ssl || !rbio || !wbio) {
        // The BIOs do not belong to the SSL object yet, so they are freed by hand; BIO_free
        // accepts null for one that was not made.
        BIO_free(rbio);
        BIO_free(wbio);
        s.fail(kTlsInternalError);
        s.freeContext();
        return kTlsInternalError;
    }
    // An empty input BIO asks for more instead of reporting the end of the stream.
    BIO_set_mem_eof_return(rbio, -1);
    // From here on the SSL object owns both BIOs, and State keeps plain pointers for feeding and
    // draining.
    SSL_set_bio(s.ssl, rbio, wbio);
    s.rbio = rbio;
    s.wbio = wbio;
    SSL_set_connect_state(s.ssl);
    // The callback keeps a pointer to the State, which stays valid because State is on the heap
    // and frees the SSL object in its own destructor.
    SSL_set_cert_cb(s.ssl, State::certificateCallback, &s);
    if (targetName && *targetName && !isIpLiteral(targetName) &&
        SSL_set_tlsext_host_name(s.ssl, targetName) != 1)
        return s.fail(kTlsInternalError);
    // The input BIO is empty, so success here means that OpenSSL wrote the client's first message
    // and now wants to read; other outcomes are failures.
    int r = SSL_do_handshake(s.ssl);
    int e = SSL_get_error(s.ssl, r);
    if (r == 1 || e != SSL_ERROR_WANT_READ)
        return s.fail(kTlsInternalError, e);
    s.drain(token);
    return kTlsContinueNeeded;
}

// OpenSSL is driven first and gets another record only when it asks to read. That lets a paused
// handshake resume with no new input, and it stops at the record that completes the handshake:
// with records of 100 and 50 bytes, finishing on the first gives `consumed` 100 and leaves 50 to
// the caller.
uint32_t TlsEngine::continueContext(const unsigned char *input, size_t length, size_t &consumed,
                                    std::vector<unsigned char> &token) {
    State &s = *m_state;
    consumed = 0;
    token.clear();
    ERR_clear_error();
    if (!s.ssl)
        return s.fail(kTlsInternalError);
    // Fixed for the whole call. Once the handshake is done SSL_read is used, because it handles
    // renegotiation and post-handshake messages as well as application data.
    const bool afterHandshake = s.handshakeDone;
    bool fed = false;
    unsigned char plain[kTlsMaxPlaintext];
    for (;;) {
        int r = afterHandshake ? SSL_read(s.ssl, plain, sizeof plain) : SSL_do_handshake(s.ssl);
        // Reading goes on until OpenSSL has no plaintext left, before another record is fed, so
        // the stash keeps the order of arrival.
        if (afterHandshake && r > 0) {
            s.stash.insert(s.stash.end(), plain, plain + r);
            continue;
        }
        if (!afterHandshake && r == 1) {
            s.handshakeDone = true;
            s.drain(token);
            return kTlsOk;
        }
        int e = SSL_get_error(s.ssl, r);
        // The certificate callback paused the handshake. The caller may choose with
        // useClientCertificate, then calls again with the bytes not yet consumed, possibly none.
        if (e == SSL_ERROR_WANT_X509_LOOKUP) {
            s.drain(token);
            return kTlsIncompleteCredentials;
        }
        if (e != SSL_ERROR_WANT_READ) {
            s.fail(kTlsInternalError, e);
            // OpenSSL may have written an alert for this failure, so it is handed out for sending.
            s.drain(token);
            return kTlsInternalError;
        }
        size_t record = 0;
        RecordScan scan = scanRecord(input + consumed, length - consumed, record);
        if (scan == RecordScan::Complete) {
            BIO_write(s.rbio, input + consumed, static_cast<int>(record));
            consumed += record;
            fed = true;
            continue;
        }
        if (scan == RecordScan::Invalid)
            return s.fail(kTlsInvalidToken);
        // The remaining input holds no whole record. For example, 3 bytes of a header with nothing
        // to send give kTlsIncompleteMessage and `consumed` 0, and the caller must pass those
        // bytes again with more behind them. A record used or output waiting gives
        // kTlsContinueNeeded instead.
        s.drain(token);
        if (afterHandshake && !SSL_in_init(s.ssl))
            return kTlsOk;
        return fed || !token.empty() ? kTlsContinueNeeded : kTlsIncompleteMessage;
    }
}

uint32_t TlsEngine::encrypt(const unsigned char *data, size_t length,
                            std::vector<unsigned char> &out) {
    State &s = *m_state;
    out.clear();
    ERR_clear_error();
    if (!s.ssl || !s.handshakeDone || length > kTlsMaxPlaintext)
        return s.fail(kTlsInternalError);
    // OpenSSL does not accept an empty SSL_write, so an empty message succeeds with no output.
    if (length == 0)
        return kTlsOk;
    int r = SSL_write(s.ssl, data, static_cast<int>(length));
    if (r != static_cast<int>(length))
        return s.fail(kTlsInternalError, SSL_get_error(s.ssl, r));
    // Takes everything waiting in the output BIO, so an unsent answer written earlier goes out
    // ahead of this record in the right order.
    s.drain(out);
    return kTlsOk;
}

uint32_t TlsEngine::decrypt(const unsigned char *input, size_t length, size_t &consumed,
                            unsigned char *out, size_t &produced) {
    State &s = *m_state;
    consumed = 0;
    produced = 0;
    ERR_clear_error();
    if (!s.ssl || !s.handshakeDone)
        return s.fail(kTlsInternalError);
    size_t record = 0;
    RecordScan scan = scanRecord(input, length, record);
    if (scan == RecordScan::Incomplete)
        return kTlsIncompleteMessage;
    if (scan == RecordScan::Invalid)
        return s.fail(kTlsIllegalMessage);
    // One whole record is fed, and it counts as consumed even if decrypting it then fails. The two
    // returns above take nothing from the input.
    BIO_write(s.rbio, input, static_cast<int>(record));
    consumed = record;
    // The bound keeps writes within the room `out` must have. A record without application data,
    // such as a TLS 1.3 session ticket, ends with `produced` 0 and kTlsOk, so callers must not
    // read an empty result as the end.
    while (produced < kTlsMaxPlaintext) {
        int r = SSL_read(s.ssl, out + produced, static_cast<int>(kTlsMaxPlaintext - produced));
        if (r > 0) {
            produced += static_cast<size_t>(r);
            continue;
        }
        int e = SSL_get_error(s.ssl, r);
        if (e == SSL_ERROR_WANT_READ)
            break;
        if (e == SSL_ERROR_ZERO_RETURN)
            return kTlsContextExpired;
        return s.fail(kTlsIllegalMessage, e);
    }
    // Reading can leave an answer in the output BIO or start a handshake. It is left there for
    // continueContext to hand out, while `produced` and `consumed` are already valid for this
    // record.
    if (BIO_ctrl_pending(s.wbio) > 0 || SSL_in_init(s.ssl))
        return kTlsRenegotiate;
    return kTlsOk;
}

uint32_t TlsEngine::shutdown(std::vector<unsigned char> &token) {
    State &s = *m_state;
    token.clear();
    ERR_clear_error();
    if (!s.ssl)
        return s.fail(kTlsInternalError);
    // 0 means that the notification was written but the server's has not come, which counts as
    // success here. The context stays until it is deleted.
    int r = SSL_shutdown(s.ssl);
    if (r < 0)
        return s.fail(kTlsInternalError, SSL_get_error(s.ssl, r));
    s.drain(token);
    return kTlsOk;
}

bool TlsEngine::streamSizes(TlsStreamSizes &out) const {
    if (!m_state->ssl || !m_state->handshakeDone)
        return false;
    out.header = 5;
    // 2048 bytes, the largest expansion allowed rather than the usual one; a buffer of 5 + 16384 +
    // 2048 = 18437 bytes holds the longest record scanRecord accepts.
    out.trailer = static_cast<uint32_t>(kMaxRecordBody - kTlsMaxPlaintext);
    out.maximumMessage = static_cast<uint32_t>(kTlsMaxPlaintext);
    return true;
}

bool TlsEngine::connectionInfo(TlsConnectionInfo &out) const {
    SSL *ssl = m_state->ssl;
    const SSL_CIPHER *cipher =
        ssl && m_state->handshakeDone ? SSL_get_current_cipher(ssl) : nullptr;
    if (!cipher)
        return false;
    out = TlsConnectionInfo{};
    int version = SSL_version(ssl);
    out.protocol = version == TLS1_3_VERSION   ? kProtocolTls13Client
                   : version == TLS1_2_VERSION ? kProtocolTls12Client
                                               : static_cast<uint32_t>(version);
    out.cipher = cipherAlgorithm(SSL_CIPHER_get_cipher_nid(cipher));
    out.cipherStrength = static_cast<uint32_t>(SSL_CIPHER_get_bits(cipher, nullptr));
    int digest = SSL_CIPHER_get_digest_nid(cipher);
    const EVP_MD *md = nullptr;
    // AEAD suites have no separate MAC digest, so the handshake's digest is reported:
    // TLS_AES_256_GCM_SHA384 gives SHA-384 and 48 * 8 = 384 bits.
    if (digest == NID_undef) {
        md = SSL_CIPHER_get_handshake_digest(cipher);
        digest = md ? EVP_MD_get_type(md) : NID_undef;
    } else {
        md = EVP_get_digestbynid(digest);
    }
    out.hash = hashAlgorithm(digest);
    out.hashStrength = md ? static_cast<uint32_t>(EVP_MD_get_size(md) * 8) : 0;
    EVP_PKEY *exchangeKey = nullptr;
    // Gives a reference that is released below. The pointer stays null when there is no temporary
    // key, as with RSA key exchange, and the strength is then 0.
    SSL_get_peer_tmp_key(ssl, &exchangeKey);
    switch (SSL_CIPHER_get_kx_nid(cipher)) {
    case NID_kx_rsa:
        out.exchange = kAlgRsaKeyExchange;
        break;
    case NID_kx_dhe:
        out.exchange = kAlgDhEphemeral;
        break;
    case NID_kx_ecdhe:
        out.exchange = kAlgEcdhEphemeral;
        break;
    default:
        // TLS 1.3 names no exchange in the suite: the group's key tells it.
        out.exchange = exchangeKey && EVP_PKEY_get_base_id(exchangeKey) == EVP_PKEY_DH
                           ? kAlgDhEphemeral
                           : kAlgEcdhEphemeral;
    }
    out.exchangeStrength = exchangeKey ? static_cast<uint32_t>(EVP_PKEY_get_bits(exchangeKey)) : 0;
    EVP_PKEY_free(exchangeKey);
    out.suite = SSL_CIPHER_get_name(cipher);
    // Lookups above may have queued errors; left there, they could pass for the reason of a later
    // failure.
    ERR_clear_error();
    return true;
}

bool TlsEngine::issuerList(std::vector<std::string> &out) const {
    out.clear();
    if (!m_state->ssl)
        return false;
    // The list is borrowed from the connection. Without one the call still succeeds with an empty
    // result.
    const STACK_OF(X509_NAME) *names = SSL_get0_peer_CA_list(m_state->ssl);
    for (int i = 0; names && i < sk_X509_NAME_num(names); ++i) {
        // A null pointer makes i2d_X509_NAME allocate the buffer, which is why it is freed on each
        // pass. The strings hold binary DER and may contain zero bytes.
        unsigned char *der = nullptr;
        int n = i2d_X509_NAME(sk_X509_NAME_value(names, i), &der);
        if (n > 0)
            out.emplace_back(reinterpret_cast<const char *>(der), static_cast<size_t>(n));
        OPENSSL_free(der);
    }
    return true;
}

// Takes effect when certificateCallback next runs, so it belongs between kTlsIncompleteCredentials
// and the next continueContext. A false return keeps the earlier choice.
bool TlsEngine::useClientCertificate(const PersonalStore &store, int index) {
    const PersonalStore::Impl &impl = store.impl();
    if (index < 0 || index >= static_cast<int>(impl.entries.size()))
        return false;
    const auto &entry = impl.entries[static_cast<size_t>(index)];
    if (X509_check_private_key(entry.certificate.get(), entry.key.get()) != 1) {
        m_state->fail(kTlsInternalError);
        return false;
    }
    State &s = *m_state;
    s.clientCertificate = shareX509(entry.certificate.get());
    // The store's entry keeps its reference; this one is for clientKey, which releases it on
    // reset.
    EVP_PKEY_up_ref(entry.key.get());
    s.clientKey.reset(entry.key.get());
    s.clientChain = impl.chainFor(index);
    return true;
}

std::unique_ptr<TlsPeerChain> TlsEngine::remoteCertificate() const {
    SSL *ssl = m_state->ssl;
    if (!ssl)
        return nullptr;
    X509Ptr leaf(SSL_get1_peer_certificate(ssl));
    if (!leaf)
        return nullptr;
    auto impl = std::make_unique<TlsPeerChain::Impl>();
    impl->leaf = std::move(leaf);
    STACK_OF(X509) *sent = SSL_get_peer_cert_chain(ssl);
    // The connection lends its chain, so references are added to let the result outlive the
    // context. The security level is copied for the same reason.
    impl->sent.reset(sent ? X509_chain_up_ref(sent) : sk_X509_new_null());
    impl->securityLevel = SSL_get_security_level(ssl);
    return std::make_unique<TlsPeerChain>(std::move(impl));
}

// Appends to `out`. These bytes came before records decrypted later, so the caller should take
// them first to keep the stream in order.
void TlsEngine::takeStashedPlaintext(std::vector<unsigned char> &out) {
    out.insert(out.end(), m_state->stash.begin(), m_state->stash.end());
    m_state->stash.clear();
}

// Success does not reset the error, so it is meaningful only right after a call that failed.
uint32_t TlsEngine::lastError() const {
    return m_state->lastError;
}

const std::string &TlsEngine::lastErrorText() const {
    return m_state->lastErrorText;
}

} // namespace vantrel::platform
