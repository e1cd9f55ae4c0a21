#pragma once
#include "foundation/text/StringBuffer.h"

#include <cstdint>
#include <vector>

namespace vantrel {

class Certificate;
class CertificateStore;
class CryptoAlg;
class CryptoSettings;
class CryptoSP;
class DataBuffer;
class ExtPtrArray;
class LogBase;

// The PKCS#7 (CMS) message layer: envelopes data for a recipient certificate, opens enveloped
// messages with a key found through the stores, decodes any message, signs attached or
// detached (optionally carrying the signer's chain) and verifies signatures. A signer counts
// as verified only when its signature holds and its certificate chains, valid now, to a
// trusted root (ROOT, AUTHROOT or the CA bundle; issuers from the message and the stores) and
// no store CRL revokes it. Lives for one operation of its caller; a null log stands for none.
class VT_Crypt {
public:
    VT_Crypt();
    virtual ~VT_Crypt();
    VT_Crypt(const VT_Crypt &) = delete;
    VT_Crypt &operator=(const VT_Crypt &) = delete;

    // Takes ownership; decoding a signed message takes it as the signer certificate, and a
    // detached signature then verifies only when it is the signer, trusted as it stands.
    void setCertificate(Certificate *cert);
    void setIncludeCertChain(bool flag) { m_includeCertChain = flag; }
    void setUseOnlyGivenStores() { m_useOnlyGivenStores = true; }
    // Provider, hash and encryption algorithm from provider preferences.
    void setPreferences(const CryptoSettings &settings, LogBase *log);
    bool isIisAccount() const { return m_isIisAccount; }
    const char *getUserName() const { return m_userName.getString(); }

    // The local machine's "MY" store; unless the process runs as a web-server worker account,
    // the library's machine store and the user's address book; the user's "MY" store.
    void getStandardSearchStoreSpecs(ExtPtrArray &out) const;
    // Searches the standard stores for an unexpired certificate, then for any; `location`
    // receives the store's description. New object or null.
    Certificate *findCertForEmail(const char *text, StringBuffer &location, LogBase *log);
    Certificate *findCertByCertInfo(const std::vector<uint8_t> &issuerDer,
                                    const std::vector<uint8_t> &serial, StringBuffer &location,
                                    LogBase *log);

    bool encrypt(const unsigned char *data, uint32_t length, DataBuffer &out,
                 Certificate *recipient, LogBase *log);
    // One envelope that each of the certificates opens (a recipient info per certificate, in
    // the order given); fails, with the output unchanged, when the list is empty or holds a
    // certificate without a context.
    bool encrypt(const unsigned char *data, uint32_t length, DataBuffer &out,
                 const std::vector<Certificate *> &recipients, LogBase *log);
    // `stores` may be null; a certificate or signed flag out may be null.
    bool decrypt(const unsigned char *data, uint32_t length, DataBuffer &out, ExtPtrArray *stores,
                 Certificate **certOut, LogBase *log, bool *signedOut);
    DataBuffer *createAttachedSignature(Certificate *cert, const unsigned char *data,
                                        uint32_t length, LogBase *log);
    DataBuffer *createDetachedSignature(Certificate *cert, const unsigned char *data,
                                        uint32_t length, LogBase *log);
    DataBuffer *createDetachedSignatureByEmail(const char *email, const unsigned char *data,
                                               uint32_t length, LogBase *log);
    // `intactOut`, when given, tells whether every signature holds over its content, trust
    // aside: a message whose signers are not trusted (or not the set certificate) answers
    // false with intact true, and then the attached content still goes to `contentOut`.
    bool verifySignature(const DataBuffer &message, DataBuffer **contentOut,
                         Certificate **signerOut, LogBase *log, bool *intactOut = nullptr);
    bool verifyDetachedSignature(const DataBuffer &signature, const unsigned char *data,
                                 uint32_t length, CertificateStore *store, Certificate **signerOut,
                                 LogBase *log, bool *intactOut = nullptr);

private:
    bool haveProvider(LogBase &log);
    DataBuffer *sign(Certificate *cert, const unsigned char *data, uint32_t length, bool detached,
                     LogBase &log);
    void hashOid(StringBuffer &oid, LogBase &log);

    StringBuffer m_userName;
    bool m_isIisAccount = false;
    Certificate *m_certificate = nullptr;
    bool m_includeCertChain = false;
    CryptoSP *m_csp = nullptr;
    CryptoAlg *m_hashAlgorithm = nullptr;
    CryptoAlg *m_encryptAlgorithm = nullptr;
    bool m_useOnlyGivenStores = false;
};

// Opens the standard search stores (VT_Crypt::getStandardSearchStoreSpecs) and appends those
// that open; the caller deletes them.
void openStandardSearchCertStores(ExtPtrArray &out, bool readOnly, LogBase &log);

} // namespace vantrel
