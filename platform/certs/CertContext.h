#pragma once
#include "platform/files/FileTime.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::platform {

// Context properties (CERT_*_PROP_ID) and key specifications.
constexpr uint32_t CERT_KEY_PROV_INFO_PROP_ID = 2;
constexpr uint32_t CERT_SHA1_HASH_PROP_ID = 3;
constexpr uint32_t CERT_MD5_HASH_PROP_ID = 4;
constexpr uint32_t CERT_FRIENDLY_NAME_PROP_ID = 11;
constexpr uint32_t AT_KEYEXCHANGE = 1;
constexpr uint32_t AT_SIGNATURE = 2;

// The name forms of CertNameToStrA.
constexpr uint32_t CERT_SIMPLE_NAME_STR = 1;
constexpr uint32_t CERT_OID_NAME_STR = 2;
constexpr uint32_t CERT_X500_NAME_STR = 3;

// The key link of a certificate (CRYPT_KEY_PROV_INFO): the key container holding its private
// key. `flags` may hold CRYPT_MACHINE_KEYSET for the machine's set of containers.
struct KeyProvInfo {
    std::string container;
    std::string provider;
    uint32_t provType = 1;
    uint32_t flags = 0;
    uint32_t keySpec = AT_KEYEXCHANGE;
};

// One extension as the certificate carries it, with the three kinds the engines read decoded:
// key usage (the bit string's bytes), subject alternative name (its RFC 822 names, UTF-8) and
// enhanced key usage (the purposes' object identifiers). `decoded` is false when the value of
// one of those three does not decode.
struct CertExtension {
    std::string oid;
    bool critical = false;
    bool decoded = true;
    std::vector<uint8_t> keyUsage;
    std::vector<std::string> rfc822Names;
    std::vector<std::string> purposes;
};

class CertStore;

// A certificate context: the decoded certificate with its encoding and its properties. A
// context that a store holds or handed out belongs to that store: its property changes are
// written to the store. Contexts are shared (the stand-in for the reference count of the
// platform's contexts).
class CertContext {
public:
    struct Impl;

    // Decodes one certificate (DER; BER is accepted and its bytes kept as given). Null, with
    // the last error set (kCryptEAsn1BadTag and the like), when the bytes hold none.
    static std::shared_ptr<CertContext> create(const uint8_t *der, size_t count);
    // A context of its own over the same certificate with a copy of every property (the key
    // link among them), belonging to no store: a property set on one later is not seen by the
    // other, and either may go first. The decoded certificate itself is shared by reference.
    std::shared_ptr<CertContext> copy() const;
    ~CertContext();
    CertContext(const CertContext &) = delete;
    CertContext &operator=(const CertContext &) = delete;

    // The encoded certificate as it was read.
    const std::vector<uint8_t> &encoded() const;
    // The issuer or subject name as CertNameToStrA writes it in the form `type`
    // (CERT_SIMPLE_NAME_STR, CERT_OID_NAME_STR or CERT_X500_NAME_STR), in UTF-8: the
    // relative names in their encoded order joined by ", ", the values of a multi-valued one
    // by " + ", each value quoted when it needs to be.
    std::string issuerName(uint32_t type) const;
    std::string subjectName(uint32_t type) const;
    // The encoded issuer and subject names.
    std::vector<uint8_t> issuerDer() const;
    std::vector<uint8_t> subjectDer() const;
    // The content bytes of the serial number's INTEGER, as encoded (a leading zero byte that
    // keeps the number positive stays).
    std::vector<uint8_t> serialNumber() const;
    FileTime notBefore() const;
    FileTime notAfter() const;
    // The public key's algorithm as a dotted object identifier.
    std::string publicKeyAlgorithm() const;
    std::vector<CertExtension> extensions() const;
    std::vector<uint8_t> sha1() const;

    // A property's value; the SHA-1 and MD5 hash properties are computed when not set.
    bool getProperty(uint32_t id, std::vector<uint8_t> &out) const;
    // Sets (or with null removes) a property, writing it to the context's store; 0 or the
    // store's error code.
    uint32_t setProperty(uint32_t id, const std::vector<uint8_t> *value);
    // Every property that was set, by id.
    const std::map<uint32_t, std::vector<uint8_t>> &properties() const;
    bool keyProvInfo(KeyProvInfo &out) const;
    uint32_t setKeyProvInfo(const KeyProvInfo *info);

    // Whether the key container that the key link names holds the private key of this
    // certificate's public key.
    bool hasMatchingPrivateKey() const;

    // The store the context belongs to; null for a context made from bytes or whose store
    // was closed.
    std::shared_ptr<CertStore> store() const;

    Impl &impl() { return *m_impl; }
    const Impl &impl() const { return *m_impl; }
    explicit CertContext(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> m_impl;
};

using CertPtr = std::shared_ptr<CertContext>;

// The serialized form of a key link as the property stores it: seven little-endian u32
// (container offset, provider offset, provider type, flags, parameter count, parameter offset,
// key specification) followed by the two names in UTF-16LE, each ending in a zero unit.
std::vector<uint8_t> encodeKeyProvInfo(const KeyProvInfo &info);
bool decodeKeyProvInfo(const std::vector<uint8_t> &bytes, KeyProvInfo &out);

} // namespace vantrel::platform
