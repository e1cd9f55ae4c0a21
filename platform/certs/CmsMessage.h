#pragma once
#include "platform/certs/CertContext.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::platform {

// The message stand-in (RFC 5652 CMS, read also as RFC 2315 PKCS #7): enveloped data for one
// recipient, opening it with the key of a recipient's certificate, attached and detached
// signed data, and the check of one signer. Every call answers 0 or an error code (OsError.h)
// and changes its outputs only on success.

// Message types (CMSG_DATA, CMSG_SIGNED, CMSG_ENVELOPED).
constexpr int CMSG_DATA = 1;
constexpr int CMSG_SIGNED = 2;
constexpr int CMSG_ENVELOPED = 3;

// Where a call writes its result: makes room for `size` bytes and answers where they go (null
// when it cannot), so that large messages are written once, straight into the caller's buffer.
// Called once, when the call has succeeded.
using ByteSink = std::function<uint8_t *(size_t size)>;

// A certificate named by issuer name and serial number (both as encoded), or null.
using CertLookup = std::function<CertPtr(const std::vector<uint8_t> &issuerDer,
                                         const std::vector<uint8_t> &serial)>;

// Envelopes the data for the recipient with the content cipher of the object identifier:
// AES-128/192/256-CBC, DES-EDE3-CBC, DES-CBC, RC4, or RC2-CBC with an effective key length of
// 40, 64 or 128 bits. Another identifier or length answers kCryptEUnknownAlgo.
uint32_t cmsEncrypt(const uint8_t *data, size_t count, const CertContext &recipient,
                    const std::string &cipherOid, int keyBits, const ByteSink &out);
// The same for several recipients: one content key, wrapped once for each certificate, in the
// order given. No recipient, or a null one, answers kErrorInvalidParameter.
uint32_t cmsEncrypt(const uint8_t *data, size_t count,
                    const std::vector<const CertContext *> &recipients,
                    const std::string &cipherOid, int keyBits, const ByteSink &out);

// Opens enveloped data with the private key of the first recipient whose certificate `lookup`
// finds and whose key link holds the key (kCryptENoDecryptCert when none does). The
// recipient's certificate goes to `recipientOut` when given.
uint32_t cmsDecrypt(const uint8_t *message, size_t count, const CertLookup &lookup,
                    const ByteSink &out, CertPtr *recipientOut);

// Any message: data gives its content, enveloped data is opened as cmsDecrypt does, signed
// data gives its content once signer 0's signature verifies (with `signer` as its certificate
// when given, else the message's own certificates).
struct CmsDecoded {
    int type = 0;
    std::vector<uint8_t> content;
    CertPtr recipient;
    CertPtr signer;
};
uint32_t cmsDecode(const uint8_t *message, size_t count, const CertLookup &recipients,
                   const CertContext *signer, CmsDecoded &out);

// Signed data by the certificate's linked private key (kCryptENoKeyProperty without one) with
// the hash of the object identifier (kCryptEUnknownAlgo for another), carrying the given
// certificates, with the signing time as the only attribute beyond the required content type
// and message digest. A detached message leaves the content out.
uint32_t cmsSign(const CertContext &signer, const std::string &hashOid,
                 const std::vector<CertPtr> &carried, bool detached, const uint8_t *data,
                 size_t count, const ByteSink &out);

// Checks the signature of signer `index` of a signed message: over `detachedData` when given,
// else over the content the message holds. The signer's certificate comes from the message or
// else from `lookup` (kCryptENotFound when neither has it). kCryptENoSigner past the last
// signer; kNteBadSignature or kCryptEHashValue for a signature or digest that does not match.
// The certificates the message carries go to `carried`, the content of an attached message to
// `content`, and the signer's certificate (once found) to `signerOut`, when given.
struct CmsSignerCheck {
    const uint8_t *detachedData = nullptr;
    size_t detachedCount = 0;
    bool detached = false;
    const CertLookup *lookup = nullptr;
    std::vector<uint8_t> *content = nullptr;
    CertPtr *signerOut = nullptr;
    std::vector<CertPtr> *carried = nullptr;
};
uint32_t cmsVerifySigner(const uint8_t *message, size_t count, size_t index,
                         const CmsSignerCheck &check);

// A signed message decoded once, with the certificates it carries, for checking several of
// its signers (or one signer twice) without decoding it again. Only cmsOpenSigned makes one.
class CmsSigned {
public:
    struct Impl;
    explicit CmsSigned(std::unique_ptr<Impl> impl);
    ~CmsSigned();
    CmsSigned(const CmsSigned &) = delete;
    CmsSigned &operator=(const CmsSigned &) = delete;

    size_t signerCount() const;
    Impl &impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

// Decodes a signed message: null with kCryptEAsn1BadTag in `rc` for bytes that are not a
// message, kCryptEInvalidMsgType for a message of another type.
std::unique_ptr<CmsSigned> cmsOpenSigned(const uint8_t *message, size_t count, uint32_t &rc);

// cmsVerifySigner on a message already decoded.
uint32_t cmsVerifySigner(CmsSigned &message, size_t index, const CmsSignerCheck &check);

} // namespace vantrel::platform
