#pragma once
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"
#include "platform/certs/CertContext.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

class DataBuffer;
class LogBase;
class XString;

// One certificate over a platform context. Everything the library asks about (names and their
// parts, the RFC 822 names of the subject alternative name, key usage, enhanced key usage) is
// read once when the context arrives; the chain status on first demand, the revocation status
// on first demand. Names are UTF-8.
class Certificate : public VantrelObject {
public:
    Certificate();
    // Adopts the context.
    explicit Certificate(platform::CertPtr context);
    // Decodes base64 (leniently) and reads the certificate; stays empty, with
    // "CertCreateCertificateContext: " and the reason logged, when that fails. Null text or a
    // length of 0 gives an empty object without a message.
    Certificate(const char *base64, uint32_t length, LogBase &log);
    ~Certificate() override;
    Certificate(const Certificate &) = delete;
    Certificate &operator=(const Certificate &) = delete;

    // DER, PEM ("-----BEGIN CERTIFICATE-----" or "-----BEGIN PKCS7-----", also without the END
    // line), or a PKCS#7 bag (its first certificate). New object owned by the caller, or null.
    static Certificate *createFromBinary(const unsigned char *bytes, uint32_t length, LogBase &log);
    // PEM text or bare base64 of a certificate or a PKCS#7 bag.
    static Certificate *createFromText(const char *text, uint32_t length, LogBase &log);
    // An independent copy over a copy of the context that keeps its properties, the key link
    // among them, so a copy of a certificate with a private key can still sign with it; null
    // when there is no encoding.
    Certificate *clone() const;

    const platform::CertPtr &getContext() const { return m_context; }
    // Forgets the context (the stores' contexts are shared, so nothing is freed).
    void dropContext();

    // The simple-name form (values only), appended.
    void getIssuerName(StringBuffer &out) const;
    void getSubjectName(StringBuffer &out) const;
    // The cached X.500 text, replacing `out`.
    void getIssuerDN(StringBuffer &out) const;
    void getSubjectDN(StringBuffer &out) const;
    // The X.500 text computed afresh, appended.
    void getIssuerX500(StringBuffer &out) const;
    void getSubjectX500(StringBuffer &out) const;
    // The value of the first part whose (upper-case) key equals `key` exactly, appended.
    bool getIssuerPart(const char *key, StringBuffer &out) const;
    bool getSubjectPart(const char *key, StringBuffer &out) const;
    // The last RFC 822 name of the subject alternative name, replacing `out`.
    void getRfc822Name(StringBuffer &out) const;
    bool isSelfSigned() const;
    // The simple subject name or the RFC 822 name contains the text, ignoring ASCII case.
    bool subjectContains(const char *text) const;
    // The address equals a subject "E" part or an RFC 822 name of the certificate, ignoring
    // ASCII case: "bob@x.org" does not match "jimbob@x.org".
    bool hasEmailAddress(const char *address) const;

    // The serial number's bytes in lower-case hexadecimal, as encoded (sign byte included).
    void getSerialNumber(StringBuffer &out) const;
    void getNotBefore(platform::FileTime &out) const;
    void getNotAfter(platform::FileTime &out) const;
    // "RSA" or the algorithm's object identifier.
    void getPublicKeyAlgorithm(StringBuffer &out) const;
    bool getSha1Thumbprint(DataBuffer &out) const;
    // The DER encoding in one-line base64, appended.
    bool getEncoded(StringBuffer &out, LogBase &log) const;
    bool saveToFile(XString &path, LogBase &log) const;

    bool hasPrivateKey() const;
    bool hasKeyExchangeKey() const;
    // Now (UTC) lies after the end of validity; true for an empty object.
    bool isExpired() const;
    bool signatureVerified();
    bool trustedRoot();
    bool chainTimeInvalid();
    // From the CRLs of the stores; a status no CRL decides is logged as unknown and answers
    // false.
    bool isRevoked(LogBase &log);
    bool isRevoked();

    // True without an enhanced-key-usage extension, else the purpose's flag.
    bool forServerAuthentication() const;
    bool forClientAuthentication() const;
    bool forCodeSigning() const;
    bool forTimeStamping() const;
    bool forSecureEmail() const;

    bool hasKeyUsageDigitalSignature() const { return m_usageDigitalSignature; }
    bool hasKeyUsageNonRepudiation() const { return m_usageNonRepudiation; }
    bool hasKeyUsageKeyEncipherment() const { return m_usageKeyEncipherment; }
    bool hasKeyUsageDataEncipherment() const { return m_usageDataEncipherment; }
    bool hasKeyUsageKeyCertSign() const { return m_usageKeyCertSign; }
    bool hasKeyUsageCrlSign() const { return m_usageCrlSign; }
    bool hasEnhancedKeyUsage() const { return m_hasEnhancedKeyUsage; }

    // The parts of an X.500 text in order: relative names split at ",", multi-valued ones at
    // "+", each at its first "=", keys upper-cased, values trimmed and then unquoted.
    static void splitName(const char *x500, ExtPtrArray &parts);

private:
    void loadDetails();
    void loadChain();
    static Certificate *readPem(const unsigned char *bytes, uint32_t length, size_t markerLength,
                                LogBase &log, int depth);
    static Certificate *fromBinary(const unsigned char *bytes, uint32_t length, LogBase &log,
                                   int depth);
    static bool partOf(const ExtPtrArray &parts, const char *key, StringBuffer &out);
    // The encoding, or null with the reason logged.
    const std::vector<uint8_t> *encodedOrLog(LogBase &log) const;

    platform::CertPtr m_context;
    StringBuffer m_issuerDN;
    StringBuffer m_subjectDN;
    StringBuffer m_rfc822Name;
    std::vector<std::string> m_rfc822Names;
    ExtPtrArray m_issuerParts;
    ExtPtrArray m_subjectParts;
    bool m_usageDigitalSignature = false;
    bool m_usageNonRepudiation = false;
    bool m_usageKeyEncipherment = false;
    bool m_usageDataEncipherment = false;
    bool m_usageKeyCertSign = false;
    bool m_usageCrlSign = false;
    bool m_hasEnhancedKeyUsage = false;
    bool m_ekuEmailProtection = false;
    bool m_ekuServerAuth = false;
    bool m_ekuClientAuth = false;
    bool m_ekuCodeSigning = false;
    bool m_ekuTimeStamping = false;
    bool m_chainLoaded = false;
    bool m_signatureVerified = false;
    bool m_trustedRoot = false;
    bool m_timeInvalid = false;
    bool m_revocationKnown = false;
    bool m_revocationUnknown = false;
    uint32_t m_revocationReason = 0;
    bool m_revoked = false;
};

} // namespace vantrel
