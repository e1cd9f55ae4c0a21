#pragma once
#include "platform/certs/CertContext.h"

#include <cstdint>
#include <vector>

namespace vantrel::platform {

// Error bits of a chain's trust status (CERT_TRUST_*).
constexpr uint32_t CERT_TRUST_IS_NOT_TIME_VALID = 0x1;
constexpr uint32_t CERT_TRUST_IS_REVOKED = 0x4;
constexpr uint32_t CERT_TRUST_IS_NOT_SIGNATURE_VALID = 0x8;
constexpr uint32_t CERT_TRUST_IS_NOT_VALID_FOR_USAGE = 0x10;
constexpr uint32_t CERT_TRUST_IS_UNTRUSTED_ROOT = 0x20;
constexpr uint32_t CERT_TRUST_REVOCATION_STATUS_UNKNOWN = 0x40;
constexpr uint32_t CERT_TRUST_INVALID_EXTENSION = 0x100;
constexpr uint32_t CERT_TRUST_INVALID_BASIC_CONSTRAINTS = 0x400;
constexpr uint32_t CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT = 0x800;
constexpr uint32_t CERT_TRUST_IS_PARTIAL_CHAIN = 0x10000;

// The chain of a certificate as the current user's chain engine builds it, at the current
// time and offline: trusted roots from the ROOT stores of the user and the machine and the
// machine's AUTHROOT store, issuers from the CA and MY stores of both and from the
// certificate's own store. Every fault found on the way is kept (OpenSSL's verification runs
// to its end), and `errorStatus` receives their bits: time (expired or not yet valid), a
// signature that does not verify, a self-signed root that is not trusted, an issuer that is
// not found (partial chain), and the basic-constraints, critical-extension and usage faults.
// False when no chain could be built at all.
bool certChainStatus(const CertContext &cert, uint32_t &errorStatus);
// The same with further untrusted issuers to build from (the certificates a message carries).
bool certChainStatusWith(const CertContext &cert, const std::vector<CertPtr> &intermediates,
                         uint32_t &errorStatus);

// The revocation status of a certificate from the CRLs of those stores (nothing is fetched):
// 0 when a current CRL of its issuer, whose signature verifies, does not list it;
// kCryptERevoked when such a CRL lists it; kCryptERevocationOffline when the issuer's only
// CRLs are past their next update; kCryptENoRevocationCheck when no CRL or no issuer is found.
uint32_t certRevocationStatus(const CertContext &cert);

// Whether `issuer` signed `cert`: its subject is the certificate's issuer and its public key
// verifies the certificate's signature.
bool certSignedBy(const CertContext &cert, const CertContext &issuer);

// Makes the next chain reread the system stores.
void resetChainEngine();

} // namespace vantrel::platform
