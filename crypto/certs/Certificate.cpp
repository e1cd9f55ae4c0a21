/*
 * Reads a certificate from DER, PEM, base64 or a PKCS#7 message and answers questions about its
 * names, permitted uses, validity, chain and revocation. Both factory methods lead to fromBinary,
 * which goes back through readPem while the decoded bytes are again PEM text, and a depth count
 * bounds that loop. The constructors that receive data call loadDetails, which caches names and
 * usage flags. Chain and revocation results are fetched on first demand and then kept, so a later
 * change in the stores does not show in an existing object.
 */
#include "crypto/certs/Certificate.h"

#include "crypto/certs/CryptoMsg.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/Memory.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringPair.h"
#include "foundation/text/XString.h"
#include "platform/certs/CertTrust.h"
#include "platform/files/FileTime.h"
#include "platform/system/OsError.h"
#include "platform/time/SysTime.h"

#include <cstring>
#include <strings.h>

namespace vantrel {

namespace {

constexpr const char kPemCertificate[] = "-----BEGIN CERTIFICATE-----";
constexpr const char kPemPkcs7[] = "-----BEGIN PKCS7-----";
// How often a PEM body may decode to another PEM text before the reader gives up.
constexpr int kMaxPemNesting = 4;

// The length is tested first, so the comparison cannot read past a buffer shorter than the marker.
bool beginsWith(const unsigned char *bytes, uint32_t length, const char *marker) {
    const size_t n = std::strlen(marker);
    return length >= n && std::memcmp(bytes, marker, n) == 0;
}

// Returns 0 when neither marker stands at the very first byte, which lets callers use the result
// both as a test and as the offset of the body. The "- 1" leaves out the terminating zero of the
// array.
size_t pemMarkerLength(const unsigned char *bytes, uint32_t length) {
    if (beginsWith(bytes, length, kPemCertificate))
        return sizeof kPemCertificate - 1;
    if (beginsWith(bytes, length, kPemPkcs7))
        return sizeof kPemPkcs7 - 1;
    return 0;
}

// An empty needle is contained in every text. The bound is written as i + n <= size because size -
// n would wrap around for a needle longer than the text.
bool containsNoCase(const std::string &text, const char *needle) {
    const size_t n = std::strlen(needle);
    if (n == 0)
        return true;
    for (size_t i = 0; i + n <= text.size(); ++i)
        if (strncasecmp(text.c_str() + i, needle, n) == 0)
            return true;
    return false;
}

// Works in place; text made of blanks alone becomes empty. Once a first non-blank is found, the
// search for the last one must succeed too.
void trimmed(std::string &s) {
    const char *ws = " \t\r\n";
    const size_t first = s.find_first_not_of(ws);
    if (first == std::string::npos) {
        s.clear();
        return;
    }
    s = s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// Splits at `delimiter` outside double-quoted stretches.
std::vector<std::string> splitOutsideQuotes(const std::string &text, char delimiter) {
    std::vector<std::string> out;
    std::string piece;
    bool quoted = false;
    for (char c : text) {
        // The quotes stay in the piece, so splitName can still see them and take them off. A
        // doubled quote flips the state twice and so changes nothing. For example, CN="a,b",O=x
        // splits at "," into CN="a,b" and O=x.
        if (c == '"')
            quoted = !quoted;
        if (c == delimiter && !quoted) {
            out.push_back(piece);
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    // The last piece has no delimiter after it and is added here, so even empty text gives one
    // (empty) piece.
    out.push_back(piece);
    return out;
}

// The time is converted to a FileTime so that isExpired can compare it with the end of validity as
// a single number.
platform::FileTime nowUtc() {
    platform::SystemTime st;
    platform::getSystemTime(st);
    platform::FileTime ft;
    platform::systemTimeToFileTime(st, ft);
    return ft;
}

} // namespace

Certificate::Certificate() = default;

Certificate::Certificate(platform::CertPtr context) : m_context(std::move(context)) {
    loadDetails();
}

Certificate::Certificate(const char *base64, uint32_t length, LogBase &log) {
    if (!base64 || length == 0)
        return;
    uint32_t n = 0;
    unsigned char *der = ContentCoding::decodeBase64(base64, length, &n);
    m_context = der ? platform::CertContext::create(der, n) : nullptr;
    vtFree(der);
    if (!m_context) {
        // Without decoded bytes the platform call was not made, so the last error would belong to
        // some earlier operation. It is set here to give the message below a fitting reason.
        if (!der)
            platform::setLastError(platform::kCryptEAsn1Eod);
        StringBuffer text("CertCreateCertificateContext: ");
        text.appendLastWindowsError();
        log.logError(text.getString());
        return;
    }
    loadDetails();
}

// The parts were created with new in splitName and belong to this object.
Certificate::~Certificate() {
    m_issuerParts.removeAllObjects();
    m_subjectParts.removeAllObjects();
}

void Certificate::splitName(const char *x500, ExtPtrArray &parts) {
    if (!x500)
        return;
    for (const std::string &rdn : splitOutsideQuotes(x500, ',')) {
        for (std::string attribute : splitOutsideQuotes(rdn, '+')) {
            const size_t eq = attribute.find('=');
            // A piece without "=" is skipped. Since the first "=" is the one used, further ones
            // stay part of the value.
            if (eq == std::string::npos)
                continue;
            std::string key = attribute.substr(0, eq);
            std::string value = attribute.substr(eq + 1);
            trimmed(key);
            // Trimmed before the quotes come off, so a quoted value keeps its blanks.
            trimmed(value);
            if (key.empty())
                continue;
            // Upper-casing lets partOf and hasEmailAddress find a key with an exact comparison,
            // such as "E". ASCII letters alone are changed, independent of the locale.
            for (char &c : key)
                if (c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 'a' + 'A');
            // The size test keeps a lone quote from serving as both the opening and the closing
            // one.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                std::string inner;
                for (size_t i = 1; i + 1 < value.size(); ++i) {
                    inner.push_back(value[i]);
                    // A doubled quote inside the value stands for one: "a""b" becomes a"b. The
                    // last test keeps the closing quote from counting as the second of a pair.
                    if (value[i] == '"' && value[i + 1] == '"' && i + 2 < value.size())
                        ++i;
                }
                value = inner;
            }
            parts.append(new StringPair(key.c_str(), value.c_str()));
        }
    }
}

// Meant to run once per object, from a constructor: the name parts and RFC 822 names are appended,
// so a second run would double them. The two X.500 texts must be stored before splitName reads
// them.
void Certificate::loadDetails() {
    if (!m_context)
        return;
    m_issuerDN.setString(m_context->issuerName(platform::CERT_X500_NAME_STR).c_str());
    m_subjectDN.setString(m_context->subjectName(platform::CERT_X500_NAME_STR).c_str());
    splitName(m_issuerDN.getString(), m_issuerParts);
    splitName(m_subjectDN.getString(), m_subjectParts);
    for (const platform::CertExtension &e : m_context->extensions()) {
        if (!e.decoded)
            continue;
        // Key usage. The bit string starts at the highest bit of the first byte, so 0xA0 sets
        // digital signature and key encipherment, and 0x06 sets certificate signing and CRL
        // signing. An empty bit string clears all six flags.
        if (e.oid == "2.5.29.15") {
            const uint8_t bits = e.keyUsage.empty() ? 0 : e.keyUsage[0];
            m_usageDigitalSignature = bits & 0x80;
            m_usageNonRepudiation = bits & 0x40;
            m_usageKeyEncipherment = bits & 0x20;
            m_usageDataEncipherment = bits & 0x10;
            m_usageKeyCertSign = bits & 0x04;
            m_usageCrlSign = bits & 0x02;
        } else if (e.oid == "2.5.29.17") {
            // Subject alternative name. Each name overwrites m_rfc822Name, so the last one remains
            // for getRfc822Name and subjectContains, while hasEmailAddress searches the full list.
            for (const std::string &name : e.rfc822Names) {
                m_rfc822Name.setString(name.c_str());
                m_rfc822Names.push_back(name);
            }
        } else if (e.oid == "2.5.29.37") {
            // Enhanced key usage. The flag records that the extension is there, even if it lists
            // none of the purposes below; the purpose queries then answer false. The "||" keeps a
            // match from being undone by the next purpose in the list.
            m_hasEnhancedKeyUsage = true;
            for (const std::string &p : e.purposes) {
                m_ekuServerAuth = m_ekuServerAuth || p == "1.3.6.1.5.5.7.3.1";
                m_ekuClientAuth = m_ekuClientAuth || p == "1.3.6.1.5.5.7.3.2";
                m_ekuCodeSigning = m_ekuCodeSigning || p == "1.3.6.1.5.5.7.3.3";
                m_ekuEmailProtection = m_ekuEmailProtection || p == "1.3.6.1.5.5.7.3.4";
                m_ekuTimeStamping = m_ekuTimeStamping || p == "1.3.6.1.5.5.7.3.8";
            }
        }
    }
}

void Certificate::loadChain() {
    if (m_chainLoaded)
        return;
    // Set before the query, so a failed or impossible query is not repeated. The three chain flags
    // then stay false.
    m_chainLoaded = true;
    uint32_t status = 0;
    if (!m_context || !platform::certChainStatus(*m_context, status))
        return;
    m_signatureVerified = (status & platform::CERT_TRUST_IS_NOT_SIGNATURE_VALID) == 0;
    // Either bit is enough to deny a trusted root: the chain ends in a root that is not trusted,
    // or it does not reach a root.
    m_trustedRoot = (status & (platform::CERT_TRUST_IS_UNTRUSTED_ROOT |
                               platform::CERT_TRUST_IS_PARTIAL_CHAIN)) == 0;
    m_timeInvalid = (status & platform::CERT_TRUST_IS_NOT_TIME_VALID) != 0;
    // A set bit settles the question. A clear bit is not taken as "not revoked"; isRevoked then
    // asks for the revocation status itself.
    if (status & platform::CERT_TRUST_IS_REVOKED) {
        m_revocationKnown = true;
        m_revoked = true;
    }
}

Certificate *Certificate::readPem(const unsigned char *bytes, uint32_t length, size_t markerLength,
                                  LogBase &log, int depth) {
    size_t start = markerLength;
    // strchr also finds the terminating zero of its set, so a zero byte would pass as a blank; the
    // second test stops the loop there.
    while (start < length && std::strchr(" \n\r\t", bytes[start]) && bytes[start])
        ++start;
    // Without an END line the body runs to the end of the input.
    size_t end = length;
    static const char kEnd[] = "-----END";
    for (size_t i = start; i + sizeof kEnd - 1 <= length; ++i) {
        if (std::memcmp(bytes + i, kEnd, sizeof kEnd - 1) == 0) {
            end = i;
            break;
        }
    }
    uint32_t n = 0;
    unsigned char *der = ContentCoding::decodeBase64(reinterpret_cast<const char *>(bytes) + start,
                                                     static_cast<uint32_t>(end - start), &n);
    if (!der || n == 0) {
        vtFree(der);
        return nullptr;
    }
    // The decoded bytes may be a certificate, a PKCS#7 message or PEM text again, so they go back
    // to fromBinary one level deeper.
    Certificate *cert = fromBinary(der, n, log, depth + 1);
    vtFree(der);
    return cert;
}

Certificate *Certificate::fromBinary(const unsigned char *bytes, uint32_t length, LogBase &log,
                                     int depth) {
    // With a start at depth 0, four PEM layers around a certificate bring the depth to 4 and are
    // still read; a fifth brings it to 5 and gives null.
    if (!bytes || length == 0 || depth > kMaxPemNesting)
        return nullptr;
    // The forms are tried in a fixed order: PEM by its marker, then a plain certificate, and a
    // PKCS#7 message when the platform does not accept the bytes as a certificate.
    if (size_t marker = pemMarkerLength(bytes, length))
        return readPem(bytes, length, marker, log, depth);
    if (platform::CertPtr context = platform::CertContext::create(bytes, length))
        return new Certificate(context);
    CryptoMsg msg;
    if (!msg.setMessage(bytes, length, &log) || msg.getCertCount() < 1)
        return nullptr;
    return msg.getCertificate(0, &log);
}

Certificate *Certificate::createFromBinary(const unsigned char *bytes, uint32_t length,
                                           LogBase &log) {
    return fromBinary(bytes, length, log, 0);
}

// Raw DER is not accepted here, because input without a PEM marker is taken as base64. That
// decoding counts as one level, so fromBinary starts at depth 1.
Certificate *Certificate::createFromText(const char *text, uint32_t length, LogBase &log) {
    if (!text || length == 0)
        return nullptr;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    if (size_t marker = pemMarkerLength(bytes, length))
        return readPem(bytes, length, marker, log, 0);
    uint32_t n = 0;
    unsigned char *der = ContentCoding::decodeBase64(text, length, &n);
    Certificate *cert = der && n ? fromBinary(der, n, log, 1) : nullptr;
    vtFree(der);
    return cert;
}

Certificate *Certificate::clone() const {
    LogNull none;
    // Called for its check alone: a non-null result also proves that m_context is set before it is
    // used below. The null log keeps a failure silent.
    if (!encodedOrLog(none))
        return nullptr;
    platform::CertPtr copy = m_context->copy();
    // The new object reads its details from the copied context and starts without chain or
    // revocation results, so it fetches these itself when asked.
    return copy ? new Certificate(std::move(copy)) : nullptr;
}

// The cached names, name parts and usage flags outlive the context, so getSubjectDN still answers
// while getSubjectX500 appends nothing. isExpired turns true, and clone, getEncoded and saveToFile
// fail.
void Certificate::dropContext() {
    m_context.reset();
}

void Certificate::getIssuerName(StringBuffer &out) const {
    if (m_context)
        out.append(m_context->issuerName(platform::CERT_SIMPLE_NAME_STR).c_str());
}

void Certificate::getSubjectName(StringBuffer &out) const {
    if (m_context)
        out.append(m_context->subjectName(platform::CERT_SIMPLE_NAME_STR).c_str());
}

void Certificate::getIssuerDN(StringBuffer &out) const {
    out.setSb(m_issuerDN);
}

void Certificate::getSubjectDN(StringBuffer &out) const {
    out.setSb(m_subjectDN);
}

void Certificate::getIssuerX500(StringBuffer &out) const {
    if (m_context)
        out.append(m_context->issuerName(platform::CERT_X500_NAME_STR).c_str());
}

void Certificate::getSubjectX500(StringBuffer &out) const {
    if (m_context)
        out.append(m_context->subjectName(platform::CERT_X500_NAME_STR).c_str());
}

// The comparison is case-sensitive against upper-case keys, so "e" finds nothing. A part with an
// empty value still counts as found; on false, `out` is untouched.
bool Certificate::partOf(const ExtPtrArray &parts, const char *key, StringBuffer &out) {
    if (!key)
        return false;
    for (int i = 0; i < parts.getSize(); ++i) {
        StringPair *pair = parts.elementAtT<StringPair>(i);
        if (pair && std::strcmp(pair->getKey(), key) == 0) {
            out.append(pair->getValue());
            return true;
        }
    }
    return false;
}

bool Certificate::getIssuerPart(const char *key, StringBuffer &out) const {
    return partOf(m_issuerParts, key, out);
}

bool Certificate::getSubjectPart(const char *key, StringBuffer &out) const {
    return partOf(m_subjectParts, key, out);
}

void Certificate::getRfc822Name(StringBuffer &out) const {
    out.setSb(m_rfc822Name);
}

// Compares the two cached X.500 texts; no signature is checked here.
bool Certificate::isSelfSigned() const {
    return m_issuerDN.equalsSb(m_subjectDN);
}

// Empty text matches as long as there is a context. Of the RFC 822 names, just the last one is
// searched.
bool Certificate::subjectContains(const char *text) const {
    if (!text || !m_context)
        return false;
    return containsNoCase(m_context->subjectName(platform::CERT_SIMPLE_NAME_STR), text) ||
           containsNoCase(m_rfc822Name.getString(), text);
}

bool Certificate::hasEmailAddress(const char *address) const {
    if (!address)
        return false;
    std::string wanted = address;
    trimmed(wanted);
    // Blank input is refused here, since it would otherwise equal an empty "E" value or name.
    if (wanted.empty())
        return false;
    // Looks through all "E" parts, whereas getSubjectPart stops at the first one.
    for (int i = 0; i < m_subjectParts.getSize(); ++i) {
        StringPair *pair = m_subjectParts.elementAtT<StringPair>(i);
        if (pair && std::strcmp(pair->getKey(), "E") == 0 &&
            strcasecmp(pair->getValue(), wanted.c_str()) == 0)
            return true;
    }
    for (const std::string &name : m_rfc822Names)
        if (strcasecmp(name.c_str(), wanted.c_str()) == 0)
            return true;
    return false;
}

void Certificate::getSerialNumber(StringBuffer &out) const {
    if (!m_context)
        return;
    static const char kHex[] = "0123456789abcdef";
    // High half first, two digits per byte, so leading zeros stay: the bytes 00 9F give "009f".
    for (uint8_t b : m_context->serialNumber()) {
        out.appendChar(kHex[b >> 4]);
        out.appendChar(kHex[b & 15]);
    }
}

// Without a context `out` keeps its former value, so the caller should give it one beforehand. The
// same holds for getNotAfter.
void Certificate::getNotBefore(platform::FileTime &out) const {
    if (m_context)
        out = m_context->notBefore();
}

void Certificate::getNotAfter(platform::FileTime &out) const {
    if (m_context)
        out = m_context->notAfter();
}

void Certificate::getPublicKeyAlgorithm(StringBuffer &out) const {
    if (!m_context)
        return;
    const std::string oid = m_context->publicKeyAlgorithm();
    // The compared identifier is that of RSA encryption keys. Other keys come out as the bare
    // identifier, such as "1.2.840.10045.2.1" for elliptic curves.
    out.append(oid == "1.2.840.113549.1.1.1" ? "RSA" : oid.c_str());
}

bool Certificate::getSha1Thumbprint(DataBuffer &out) const {
    // Cleared first, so a failure leaves an empty buffer and not an earlier thumbprint.
    out.clear();
    std::vector<uint8_t> hash;
    if (!m_context || !m_context->getProperty(platform::CERT_SHA1_HASH_PROP_ID, hash))
        return false;
    out.append(hash.data(), static_cast<uint32_t>(hash.size()));
    return true;
}

// The pointer refers to the context's own bytes, so it must not be used after dropContext or after
// this object is gone.
const std::vector<uint8_t> *Certificate::encodedOrLog(LogBase &log) const {
    if (!m_context) {
        log.logError("Failed to get encoded certificate: no cert context found");
        return nullptr;
    }
    const std::vector<uint8_t> &der = m_context->encoded();
    if (der.empty()) {
        log.logError(
            "Failed to get encoded certificate: no encoded data found within cert context");
        return nullptr;
    }
    return &der;
}

bool Certificate::getEncoded(StringBuffer &out, LogBase &log) const {
    const std::vector<uint8_t> *der = encodedOrLog(log);
    ContentCoding coder;
    // The test of `der` comes first, so a missing encoding gives false with `out` unchanged.
    return der && coder.encodeBase64NoCrLf(der->data(), static_cast<uint32_t>(der->size()), out);
}

bool Certificate::saveToFile(XString &path, LogBase &log) const {
    const std::vector<uint8_t> *der = encodedOrLog(log);
    if (!der)
        return false;
    // The file receives the binary DER bytes, whatever extension the path has.
    DataBuffer bytes;
    bytes.append(der->data(), static_cast<uint32_t>(der->size()));
    return FileSys::writeFileFromDb(path.getUtf8(), bytes, &log);
}

bool Certificate::hasPrivateKey() const {
    return m_context && m_context->hasMatchingPrivateKey();
}

// Reads the key link alone and does not open the key. A missing link and a link to another kind of
// key both give false.
bool Certificate::hasKeyExchangeKey() const {
    platform::KeyProvInfo link;
    return m_context && m_context->keyProvInfo(link) && link.keySpec == platform::AT_KEYEXCHANGE;
}

bool Certificate::isExpired() const {
    if (!m_context)
        return true;
    // The comparison is strict, so the final instant of validity still counts as valid. The start
    // of validity plays no part.
    return nowUtc().value() > m_context->notAfter().value();
}

bool Certificate::signatureVerified() {
    loadChain();
    return m_signatureVerified;
}

bool Certificate::trustedRoot() {
    loadChain();
    return m_trustedRoot;
}

bool Certificate::chainTimeInvalid() {
    loadChain();
    return m_timeInvalid;
}

// False means either "not revoked" or "not known"; the log is what tells them apart. The chain
// status is consulted first and a separate query follows if that did not report a revocation. Both
// outcomes of the query are remembered, so it runs at most once per object, but an unknown status
// is logged again on each call.
bool Certificate::isRevoked(LogBase &log) {
    loadChain();
    if (m_revocationKnown)
        return m_revoked;
    if (!m_revocationUnknown && m_context) {
        const uint32_t status = platform::certRevocationStatus(*m_context);
        // Success means the certificate was checked and is not revoked. Any other status besides
        // "revoked" decides nothing and is kept as the reason for the log.
        if (status == platform::kErrorSuccess || status == platform::kCryptERevoked) {
            m_revocationKnown = true;
            m_revoked = status == platform::kCryptERevoked;
            return m_revoked;
        }
        m_revocationUnknown = true;
        m_revocationReason = status;
    }
    log.logInfo("Revocation status unknown");
    StringBuffer reason;
    // Without a context there may have been no query and so no stored reason, hence the fixed "not
    // found" code.
    reason.appendOsErrorText(m_context ? m_revocationReason : platform::kCryptENotFound);
    log.logData("revocationStatus", reason.getString());
    return false;
}

bool Certificate::isRevoked() {
    LogNull none;
    return isRevoked(none);
}

bool Certificate::forServerAuthentication() const {
    return !m_hasEnhancedKeyUsage || m_ekuServerAuth;
}

bool Certificate::forClientAuthentication() const {
    return !m_hasEnhancedKeyUsage || m_ekuClientAuth;
}

bool Certificate::forCodeSigning() const {
    return !m_hasEnhancedKeyUsage || m_ekuCodeSigning;
}

bool Certificate::forTimeStamping() const {
    return !m_hasEnhancedKeyUsage || m_ekuTimeStamping;
}

// Stricter than the other purposes: without the extension, the subject's first "E" part must also
// hold something with an "@". The RFC 822 names are not consulted.
bool Certificate::forSecureEmail() const {
    if (m_hasEnhancedKeyUsage)
        return m_ekuEmailProtection;
    StringBuffer email;
    if (!getSubjectPart("E", email))
        return false;
    // A quoted value keeps its inner blanks in splitName, so they are removed here before the
    // emptiness test.
    email.trimWhitespace();
    return email.getSize() > 0 && email.containsChar('@');
}

} // namespace vantrel
