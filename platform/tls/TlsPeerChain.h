#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace vantrel::platform {

// The trust codes a failed server-certificate check reports, numbered as the platform's
// certificate trust errors are.
enum : uint32_t {
    kCertEExpired = 0x800B0101,
    kCertEValidityPeriodNesting = 0x800B0102,
    kCertERole = 0x800B0103,
    kCertEPathLenConst = 0x800B0104,
    kCertECritical = 0x800B0105,
    kCertEPurpose = 0x800B0106,
    kCertEIssuerChaining = 0x800B0107,
    kCertEMalformed = 0x800B0108,
    kCertEUntrustedRoot = 0x800B0109,
    kCertEChaining = 0x800B010A,
    kTrustEFail = 0x800B010B,
    kCertERevoked = 0x800B010C,
    kCertEUntrustedTestRoot = 0x800B010D,
    kCertERevocationFailure = 0x800B010E,
    kCertECnNoMatch = 0x800B010F,
    kCertEWrongUsage = 0x800B0110,
};

// The trust roots of every server-certificate check are the Debian CA bundle and, when one is
// named here, the CAs of one more PEM file (the tests' own CA; nothing is ever written into the
// system's trust store). Null or an empty path drops the extra file.
void setTlsExtraTrustFile(const char *path);

// The certificate a server presented, with the certificates it sent along (used as untrusted
// intermediates when the chain is built).
class TlsPeerChain {
public:
    struct Impl;
    explicit TlsPeerChain(std::unique_ptr<Impl> impl);
    ~TlsPeerChain();
    TlsPeerChain(const TlsPeerChain &) = delete;
    TlsPeerChain &operator=(const TlsPeerChain &) = delete;

    // Builds the chain to a trust root at the current time and checks it for server
    // authentication and for `host`: a host name against the DNS names (the common name only
    // when there are none), an IP literal against the IP addresses. False when the check could
    // not run; otherwise `policyError` is 0 or one of the trust codes above, and `detail`
    // names OpenSSL's reason.
    bool checkServer(const char *host, uint32_t &policyError, std::string &detail) const;
    // The leaf's subject on one line.
    std::string subject() const;

    // The trust code for an OpenSSL verification result (X509_V_ERR_*); 0 for success.
    static uint32_t trustCodeFor(int verifyResult);

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace vantrel::platform
