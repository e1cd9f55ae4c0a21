// RFC 5652 Cryptographic Message Syntax (and RFC 2315 PKCS #7) over OpenSSL's CMS.
#include "platform/certs/CmsMessage.h"

#include "platform/certs/CertHandles.h"
#include "platform/crypto/CryptProvider.h"
#include "platform/crypto/KeyContainers.h"
#include "platform/crypto/LegacyCrypto.h"
#include "platform/crypto/SecureZero.h"
#include "platform/system/OsError.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>

namespace vantrel::platform {

namespace {

struct CmsFree {
    void operator()(CMS_ContentInfo *c) const { CMS_ContentInfo_free(c); }
};
struct BioFree {
    // BIO_free releases a single BIO, not a chain, which suffices because memoryOf and
    // reservedMemory make BIOs that stand alone.
    void operator()(BIO *b) const { BIO_free(b); }
};
struct CipherFree {
    void operator()(EVP_CIPHER *c) const { EVP_CIPHER_free(c); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, CipherFree>;
using X509ListPtr = X509StackPtr;

// Clears OpenSSL's error queue when a call ends, whatever it answers.
struct ErrorQueueGuard {
    // The queue belongs to the thread and is emptied whole, so entries left from before the call
    // go too. Callers learn of a failure only from the returned code.
    ~ErrorQueueGuard() { ERR_clear_error(); }
};

// Wraps the caller's bytes without copying them, so they must outlive the BIO. BIO_new_mem_buf
// refuses a null pointer, hence the static byte that stands in when `count` is 0; with a length of
// 0 it is never read.
BioPtr memoryOf(const uint8_t *data, size_t count) {
    static const uint8_t empty = 0;
    return BioPtr(BIO_new_mem_buf(count ? data : &empty, static_cast<int>(count)));
}

// Copies what a memory BIO holds into the caller's sink. The pointer from BIO_get_mem_data still
// belongs to the BIO, so the copy must be made before the BIO is freed.
bool takeBio(BIO *bio, const ByteSink &out) {
    char *p = nullptr;
    const long n = BIO_get_mem_data(bio, &p);
    if (n < 0)
        return false;
    uint8_t *to = out(static_cast<size_t>(n));
    if (!to)
        return false;
    if (n > 0)
        std::memcpy(to, p, static_cast<size_t>(n));
    return true;
}

// The sink keeps a reference to `v`, so it must not be used after the vector is gone. The pointer
// it answers holds until the vector is next resized.
ByteSink intoVector(std::vector<uint8_t> &v) {
    return [&v](size_t n) {
        v.resize(n);
        return v.data();
    };
}

// Null for missing, empty or undecodable input, and for anything above INT32_MAX bytes, which
// keeps the cast to `long` in range where that type has 32 bits. The parser advances the pointer
// it is given, so it works on the local `p`.
CmsPtr decodeMessage(const uint8_t *message, size_t count) {
    if (!message || count == 0 || count > static_cast<size_t>(INT32_MAX))
        return nullptr;
    const unsigned char *p = message;
    return CmsPtr(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(count)));
}

// Encodes in two passes: the first, without a buffer, only measures, so the sink can be asked for
// the exact size; the second writes straight into it. i2d moves `to` past the bytes written, so
// `to` no longer points at the start afterwards. The second length must equal the first, as the
// caller's buffer was sized by it.
bool encodeMessage(CMS_ContentInfo *cms, const ByteSink &out) {
    const int n = i2d_CMS_ContentInfo(cms, nullptr);
    if (n <= 0)
        return false;
    unsigned char *to = out(static_cast<size_t>(n));
    return to && i2d_CMS_ContentInfo(cms, &to) == n;
}

// Maps a content cipher's identifier to the name OpenSSL fetches it by. `keyBits` matters only for
// RC2, whose one identifier serves three key lengths: with 40 it gives RC2-40-CBC, with 56 no row
// fits and the answer is null. For AES-128 the length is ignored, so 0 and 256 both give
// AES-128-CBC.
const char *cipherName(const std::string &oid, int keyBits) {
    struct Row {
        const char *oid;
        int bits; // 0: any
        const char *name;
    };
    static const Row rows[] = {
        {"2.16.840.1.101.3.4.1.2", 0, "AES-128-CBC"},
        {"2.16.840.1.101.3.4.1.22", 0, "AES-192-CBC"},
        {"2.16.840.1.101.3.4.1.42", 0, "AES-256-CBC"},
        {"1.2.840.113549.3.7", 0, "DES-EDE3-CBC"},
        {"1.3.14.3.2.7", 0, "DES-CBC"},
        {"1.2.840.113549.3.4", 0, "RC4"},
        {"1.2.840.113549.3.2", 40, "RC2-40-CBC"},
        {"1.2.840.113549.3.2", 64, "RC2-64-CBC"},
        {"1.2.840.113549.3.2", 128, "RC2-CBC"},
    };
    for (const Row &r : rows)
        if (oid == r.oid && (r.bits == 0 || r.bits == keyBits))
            return r.name;
    return nullptr;
}

// Builds an independent context by encoding the certificate and decoding it again, unlike
// shareContext. i2d_X509 allocates the buffer because `der` starts as null, so it has to go back
// through OPENSSL_free on either outcome.
CertPtr contextOf(X509 *x) {
    unsigned char *der = nullptr;
    const int n = i2d_X509(x, &der);
    CertPtr out = n > 0 ? CertContext::create(der, static_cast<size_t>(n)) : nullptr;
    OPENSSL_free(der);
    return out;
}

// A context over one of a decoded message's certificates, sharing its decoded form (decoding
// a certificate again, its public key above all, costs more than the rest of a check).
CertPtr shareContext(X509 *x) {
    unsigned char *der = nullptr;
    const int n = i2d_X509(x, &der);
    if (n <= 0) {
        OPENSSL_free(der);
        return nullptr;
    }
    auto impl = std::make_unique<CertContext::Impl>();
    impl->der.assign(der, der + n);
    OPENSSL_free(der);
    // EVP_Digest needs room for the digest before its size is known, so the buffer starts at
    // OpenSSL's maximum and is then cut to the 20 bytes SHA-1 yields. Without the cut, trailing
    // zeros would become part of the hash.
    impl->sha1.resize(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_Digest(impl->der.data(), impl->der.size(), impl->sha1.data(), &size, EVP_sha1(),
                   nullptr) != 1)
        return nullptr;
    impl->sha1.resize(size);
    impl->x509 = shareX509(x);
    return std::make_shared<CertContext>(std::move(impl));
}

using KeyFingerprint = std::array<unsigned char, 32>;

// The SHA-256 of the key the certificate's key link names, as its container holds it now.
bool linkedKeyFingerprint(const CertContext &cert, KeyFingerprint &out) {
    KeyProvInfo link;
    if (!cert.keyProvInfo(link) || link.container.empty())
        return false;
    std::vector<uint8_t> pkcs8;
    const bool machine = (link.flags & CRYPT_MACHINE_KEYSET) != 0;
    const bool read =
        keyContainerReadKey(machine, link.container, pkcs8) == kErrorSuccess && !pkcs8.empty() &&
        EVP_Digest(pkcs8.data(), pkcs8.size(), out.data(), nullptr, EVP_sha256(), nullptr) == 1;
    // The encoded private key is wiped whether or not the read and the hash succeeded, so no
    // return may be placed between the read and this line.
    secureWipeAndClear(pkcs8);
    return read;
}

// The signer's private key. Decoding a key and preparing its blinding and Montgomery values
// cost about as much as signing, so the key last used stays decoded for as long as its
// container holds the same bytes; the container is read on every call, so a key removed or
// replaced there is never used.
EvpPkeyPtr signingKey(const CertContext &signer) {
    static std::mutex lock;
    static EvpPkeyPtr lastKey;
    static KeyFingerprint lastFingerprint{};
    KeyFingerprint before{};
    if (!linkedKeyFingerprint(signer, before))
        return nullptr;
    {
        std::lock_guard<std::mutex> hold(lock);
        // The extra reference belongs to the returned pointer, since both it and `lastKey` release
        // one when they go. Were the reference not obtained, control falls through and the key is
        // decoded afresh.
        if (lastKey && CRYPTO_memcmp(before.data(), lastFingerprint.data(), before.size()) == 0 &&
            EVP_PKEY_up_ref(lastKey.get()) == 1)
            return EvpPkeyPtr(lastKey.get());
    }
    EvpPkeyPtr key = linkedPrivateKey(signer);
    // Kept only when the container did not change while the key was read from it.
    KeyFingerprint after{};
    // If the container changes between the two fingerprints, the decoded key could belong to
    // either state, and storing it under `before` would later hand out the wrong key. Such a key
    // is still returned for this call, just not remembered.
    if (key && linkedKeyFingerprint(signer, after) &&
        CRYPTO_memcmp(before.data(), after.data(), before.size()) == 0 &&
        EVP_PKEY_up_ref(key.get()) == 1) {
        std::lock_guard<std::mutex> hold(lock);
        lastKey.reset(key.get());
        lastFingerprint = before;
    }
    return key;
}

// The length of the encrypted content, which bounds the plain text.
size_t encryptedLength(CMS_ContentInfo *cms) {
    ASN1_OCTET_STRING **content = CMS_get0_content(cms);
    return content && *content ? static_cast<size_t>(ASN1_STRING_length(*content)) : 0;
}

// A memory BIO with room for `size` bytes, so that writing the plain text never moves it.
BioPtr reservedMemory(size_t size) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    BUF_MEM *buffer = BUF_MEM_new();
    // Until BIO_set_mem_buf runs, the buffer has no owner but this function, so a failure has to
    // free it here. BUF_MEM_free accepts null.
    if (!bio || !buffer || (size && BUF_MEM_grow(buffer, size) == 0)) {
        BUF_MEM_free(buffer);
        return nullptr;
    }
    // BUF_MEM_grow counts the reserved bytes as content. Setting the length back to 0 keeps the
    // room but makes the BIO start empty; otherwise the plain text would be appended after `size`
    // zero bytes. BIO_CLOSE then passes the buffer to the BIO, which frees it.
    buffer->length = 0;
    BIO_set_mem_buf(bio.get(), buffer, BIO_CLOSE);
    return bio;
}

// The private key for a recipient info, looked up through the certificate it names.
bool recipientKey(CMS_RecipientInfo *ri, const CertLookup &lookup, CertPtr &cert, EvpPkeyPtr &key) {
    if (CMS_RecipientInfo_type(ri) != CMS_RECIPINFO_TRANS || !lookup)
        return false;
    ASN1_OCTET_STRING *keyId = nullptr;
    X509_NAME *issuer = nullptr;
    ASN1_INTEGER *serial = nullptr;
    if (CMS_RecipientInfo_ktri_get0_signer_id(ri, &keyId, &issuer, &serial) != 1 || !issuer ||
        !serial)
        return false;
    cert = lookup(encodedName(issuer), integerContent(serial));
    if (!cert)
        return false;
    key = linkedPrivateKey(*cert);
    // A key link can name a container whose key is not this certificate's, so the pair is compared
    // before decryption is tried.
    return key && X509_check_private_key(cert->impl().x509.get(), key.get()) == 1;
}

// Walks the recipient infos in message order and stops at the first one with a usable key. From
// then on that recipient decides the result: if decryption fails, kNteBadData is returned and
// later recipients are not tried. The callers already hold the LegacyCryptoScope and the error
// queue guard.
uint32_t decryptParsed(CMS_ContentInfo *cms, const CertLookup &lookup, const ByteSink &out,
                       CertPtr *recipientOut) {
    if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_enveloped)
        return kCryptEInvalidMsgType;
    STACK_OF(CMS_RecipientInfo) *infos = CMS_get0_RecipientInfos(cms);
    for (int i = 0; i < sk_CMS_RecipientInfo_num(infos); ++i) {
        CertPtr cert;
        EvpPkeyPtr key;
        if (!recipientKey(sk_CMS_RecipientInfo_value(infos, i), lookup, cert, key))
            continue;
        BioPtr plain = reservedMemory(encryptedLength(cms));
        if (!plain)
            return kNteNoMemory;
        // CMS_BINARY keeps the content byte for byte, without text or line-ending conversion. The
        // plain text goes to a BIO first, so the caller's sink is touched only after the whole
        // decryption has succeeded.
        if (CMS_decrypt(cms, key.get(), cert->impl().x509.get(), nullptr, plain.get(),
                        CMS_BINARY) != 1)
            return kNteBadData;
        if (!takeBio(plain.get(), out))
            return kNteNoMemory;
        if (recipientOut)
            *recipientOut = cert;
        return kErrorSuccess;
    }
    return kCryptENoDecryptCert;
}

// Null when OpenSSL knows no digest for the identifier, which cmsVerifySigner reports as
// kCryptEUnknownAlgo. The object read here still belongs to `alg`.
const EVP_MD *digestOfAlgorithm(const X509_ALGOR *alg) {
    const ASN1_OBJECT *obj = nullptr;
    X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
    return obj ? EVP_get_digestbyobj(obj) : nullptr;
}

// The signature of a signer that has no signed attributes: over the content's digest.
uint32_t verifyBare(CMS_SignerInfo *si, EVP_PKEY *key, const EVP_MD *md,
                    const std::vector<uint8_t> &digest) {
    ASN1_OCTET_STRING *sig = CMS_SignerInfo_get0_signature(si);
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
    // EVP_PKEY_verify takes a finished digest, not the content, so it must be told which hash made
    // it: an RSA PKCS #1 signature also encodes the hash's identifier. As the signature covers the
    // digest directly, altered content shows up here as kNteBadSignature, not as kCryptEHashValue.
    if (!sig || !ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1)
        return kNteBadSignature;
    if (EVP_PKEY_verify(ctx.get(), ASN1_STRING_get0_data(sig),
                        static_cast<size_t>(ASN1_STRING_length(sig)), digest.data(),
                        digest.size()) != 1)
        return kNteBadSignature;
    return kErrorSuccess;
}

} // namespace

// `contexts` runs parallel to `own`: entry i of one describes entry i of the other, which is why
// failed contexts stay as nulls. `own` can be null when the message carries no certificates.
struct CmsSigned::Impl {
    CmsPtr cms;
    X509ListPtr own;
    // A context for each certificate of `own` (null where one could not be made).
    std::vector<CertPtr> contexts;
};

CmsSigned::CmsSigned(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

CmsSigned::~CmsSigned() {
    // Members are destroyed after the destructor's body, when the scope would already have ended.
    // The explicit reset makes the OpenSSL objects go while it is still held.
    LegacyCryptoScope scope;
    m_impl.reset();
}

size_t CmsSigned::signerCount() const {
    // sk_CMS_SignerInfo_num answers -1 for a null stack, which must not be cast to size_t.
    const int n = sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(m_impl->cms.get()));
    return n > 0 ? static_cast<size_t>(n) : 0;
}

namespace {

// Takes over the decoded message and sets `rc` on every path. Both callers hold the
// LegacyCryptoScope and the error queue guard.
std::unique_ptr<CmsSigned> openParsed(CmsPtr cms, uint32_t &rc) {
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        rc = kCryptEInvalidMsgType;
        return nullptr;
    }
    auto impl = std::make_unique<CmsSigned::Impl>();
    impl->own.reset(CMS_get1_certs(cms.get()));
    for (int i = 0; impl->own && i < sk_X509_num(impl->own.get()); ++i)
        impl->contexts.push_back(shareContext(sk_X509_value(impl->own.get(), i)));
    impl->cms = std::move(cms);
    rc = kErrorSuccess;
    return std::make_unique<CmsSigned>(std::move(impl));
}

} // namespace

uint32_t cmsEncrypt(const uint8_t *data, size_t count, const CertContext &recipient,
                    const std::string &cipherOid, int keyBits, const ByteSink &out) {
    return cmsEncrypt(data, count, std::vector<const CertContext *>{&recipient}, cipherOid, keyBits,
                      out);
}

// Checks the recipients and the algorithm before building anything, so bad arguments are answered
// without reading the data. The sink is called last, once the finished message has been measured.
uint32_t cmsEncrypt(const uint8_t *data, size_t count,
                    const std::vector<const CertContext *> &recipientList,
                    const std::string &cipherOid, int keyBits, const ByteSink &out) {
    LegacyCryptoScope scope;
    ErrorQueueGuard clear;
    if (recipientList.empty())
        return kErrorInvalidParameter;
    for (const CertContext *r : recipientList)
        if (!r || !r->impl().x509)
            return kErrorInvalidParameter;
    const char *name = cipherName(cipherOid, keyBits);
    if (!name)
        return kCryptEUnknownAlgo;
    // A name from the table can still fail to load: OpenSSL 3 keeps RC4, RC2 and single DES in its
    // legacy provider. That case is answered like an unknown identifier.
    CipherPtr cipher(EVP_CIPHER_fetch(nullptr, name, nullptr));
    if (!cipher)
        return kCryptEUnknownAlgo;
    X509ListPtr recipients(sk_X509_new_null());
    if (!recipients)
        return kNteNoMemory;
    for (const CertContext *r : recipientList) {
        X509 *x = r->impl().x509.get();
        // Pushing stores the bare pointer, and the list releases its certificates when it goes, so
        // each one gets a reference of its own. It is taken only after the push succeeded, since a
        // failed push leaves nothing in the list to release it.
        if (!sk_X509_push(recipients.get(), x))
            return kNteNoMemory;
        X509_up_ref(x);
    }
    BioPtr in = memoryOf(data, count);
    CmsPtr cms(CMS_encrypt(recipients.get(), in.get(), cipher.get(), CMS_BINARY));
    if (!cms)
        return kCryptEBadEncode;
    if (!encodeMessage(cms.get(), out))
        return kCryptEBadEncode;
    return kErrorSuccess;
}

uint32_t cmsDecrypt(const uint8_t *message, size_t count, const CertLookup &lookup,
                    const ByteSink &out, CertPtr *recipientOut) {
    LegacyCryptoScope scope;
    ErrorQueueGuard clear;
    CmsPtr cms = decodeMessage(message, count);
    if (!cms)
        return kCryptEAsn1BadTag;
    return decryptParsed(cms.get(), lookup, out, recipientOut);
}

// Gathers everything in `result` and moves it to `out` at the end, so a failure leaves the
// caller's object untouched. Data and enveloped messages are finished inside the inner block; a
// signed one is only opened there and is checked after that block's scope and guard have ended, as
// cmsVerifySigner sets up its own.
uint32_t cmsDecode(const uint8_t *message, size_t count, const CertLookup &recipients,
                   const CertContext *signer, CmsDecoded &out) {
    CmsDecoded result;
    std::unique_ptr<CmsSigned> signedMessage;
    {
        LegacyCryptoScope scope;
        ErrorQueueGuard clear;
        CmsPtr cms = decodeMessage(message, count);
        if (!cms)
            return kCryptEAsn1BadTag;
        switch (OBJ_obj2nid(CMS_get0_type(cms.get()))) {
        case NID_pkcs7_data: {
            ASN1_OCTET_STRING **content = CMS_get0_content(cms.get());
            if (!content || !*content)
                return kCryptEInvalidMsgType;
            result.type = CMSG_DATA;
            const unsigned char *p = ASN1_STRING_get0_data(*content);
            result.content.assign(p, p + ASN1_STRING_length(*content));
            break;
        }
        case NID_pkcs7_enveloped: {
            result.type = CMSG_ENVELOPED;
            if (uint32_t rc = decryptParsed(cms.get(), recipients, intoVector(result.content),
                                            &result.recipient))
                return rc;
            break;
        }
        case NID_pkcs7_signed: {
            uint32_t rc = kErrorSuccess;
            // The message moves into `signedMessage`, which leaves `cms` null. `result.type` stays
            // 0, and that is how the code after the block recognises a signed message.
            signedMessage = openParsed(std::move(cms), rc);
            if (!signedMessage)
                return rc;
            break;
        }
        default:
            return kCryptEInvalidMsgType;
        }
    }
    if (result.type == 0) {
        result.type = CMSG_SIGNED;
        CertPtr given;
        CertLookup own;
        if (signer) {
            // The result has to share ownership of the signer's certificate, but the caller gave
            // only a plain pointer, so a separate context is made that can outlive the caller's.
            given = contextOf(const_cast<X509 *>(signer->impl().x509.get()));
            own = [given](const std::vector<uint8_t> &, const std::vector<uint8_t> &) {
                return given;
            };
        }
        CmsSignerCheck check;
        check.lookup = signer ? &own : nullptr;
        check.content = &result.content;
        check.signerOut = &result.signer;
        if (uint32_t rc = cmsVerifySigner(*signedMessage, 0, check))
            return rc;
    }
    out = std::move(result);
    return kErrorSuccess;
}

// Builds the message in steps: an unfinished signed-data structure, the signer, the carried
// certificates, then CMS_final, which digests the content and signs. A key that is missing or does
// not fit the certificate gives kCryptENoKeyProperty.
uint32_t cmsSign(const CertContext &signer, const std::string &hashOid,
                 const std::vector<CertPtr> &carried, bool detached, const uint8_t *data,
                 size_t count, const ByteSink &out) {
    EvpPkeyPtr key = signingKey(signer);
    LegacyCryptoScope scope;
    ErrorQueueGuard clear;
    X509 *cert = signer.impl().x509.get();
    // CMS_add1_signer checks that the key belongs to the certificate.
    if (!key)
        return kCryptENoKeyProperty;
    // The argument 1 accepts only the dotted form of an identifier, so a name such as "sha256"
    // gives null and ends as kCryptEUnknownAlgo.
    ASN1_OBJECT *obj = OBJ_txt2obj(hashOid.c_str(), 1);
    const EVP_MD *md = obj ? EVP_get_digestbyobj(obj) : nullptr;
    ASN1_OBJECT_free(obj);
    if (!md)
        return kCryptEUnknownAlgo;
    // CMS_PARTIAL leaves the message open for the steps below until CMS_final. CMS_NOCERTS stops
    // the signer's certificate from being added on its own, so it travels only when it is in
    // `carried`. CMS_NOSMIMECAP omits the S/MIME capabilities attribute, and CMS_BINARY signs the
    // bytes unconverted.
    const unsigned int flags =
        CMS_BINARY | CMS_NOSMIMECAP | CMS_NOCERTS | CMS_PARTIAL | (detached ? CMS_DETACHED : 0);
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms)
        return kCryptEBadEncode;
    // OpenSSL gives one failure for several causes, so the pair is checked again to tell a key
    // that does not fit the certificate from other faults.
    if (!CMS_add1_signer(cms.get(), cert, key.get(), md, flags))
        return X509_check_private_key(cert, key.get()) == 1 ? kCryptEBadEncode
                                                            : kCryptENoKeyProperty;
    for (const CertPtr &c : carried)
        if (c && CMS_add1_cert(cms.get(), c->impl().x509.get()) != 1)
            return kCryptEBadEncode;
    BioPtr in = memoryOf(data, count);
    // The data is read and digested for a detached message as well; only its storage in the
    // message is left out.
    if (CMS_final(cms.get(), in.get(), nullptr, flags) != 1)
        return kCryptEBadEncode;
    if (!encodeMessage(cms.get(), out))
        return kCryptEBadEncode;
    return kErrorSuccess;
}

// Decodes for a single check. To check several signers, open the message once with cmsOpenSigned
// and use the other overload.
uint32_t cmsVerifySigner(const uint8_t *message, size_t count, size_t index,
                         const CmsSignerCheck &check) {
    uint32_t rc = kErrorSuccess;
    std::unique_ptr<CmsSigned> parsed = cmsOpenSigned(message, count, rc);
    return parsed ? cmsVerifySigner(*parsed, index, check) : rc;
}

std::unique_ptr<CmsSigned> cmsOpenSigned(const uint8_t *message, size_t count, uint32_t &rc) {
    LegacyCryptoScope scope;
    ErrorQueueGuard clear;
    CmsPtr cms = decodeMessage(message, count);
    if (!cms) {
        rc = kCryptEAsn1BadTag;
        return nullptr;
    }
    return openParsed(std::move(cms), rc);
}

// Works in a fixed order: find the signer's certificate, settle which bytes are signed, digest
// them, then verify. Success means the signature matches that certificate's key; no chain is built
// here, so trust in the certificate is a separate question for the caller.
uint32_t cmsVerifySigner(CmsSigned &message, size_t index, const CmsSignerCheck &check) {
    LegacyCryptoScope scope;
    ErrorQueueGuard clear;
    CMS_ContentInfo *cms = message.impl().cms.get();
    STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms);
    // Signers count from 0: with two signers, 0 and 1 are valid and 2 gives kCryptENoSigner.
    if (index >= static_cast<size_t>(sk_CMS_SignerInfo_num(signers)))
        return kCryptENoSigner;
    CMS_SignerInfo *si = sk_CMS_SignerInfo_value(signers, static_cast<int>(index));

    STACK_OF(X509) *own = message.impl().own.get();
    const std::vector<CertPtr> &contexts = message.impl().contexts;
    std::vector<CertPtr> carried;
    CertPtr signerCert;
    bool found = false;
    // Runs to the end even after a match, because `carried` needs every certificate. Nulls are
    // left out of `carried`, yet `i` still lines up with `own`. If the matching certificate has no
    // context, `signerCert` stays null and the lookup gets its turn.
    for (size_t i = 0; i < contexts.size(); ++i) {
        if (contexts[i])
            carried.push_back(contexts[i]);
        if (!found && CMS_SignerInfo_cert_cmp(si, sk_X509_value(own, static_cast<int>(i))) == 0) {
            found = true;
            signerCert = contexts[i];
        }
    }
    if (check.carried)
        *check.carried = carried;
    if (!signerCert && check.lookup && *check.lookup) {
        ASN1_OCTET_STRING *keyId = nullptr;
        X509_NAME *issuer = nullptr;
        ASN1_INTEGER *serial = nullptr;
        // The lookup works by issuer and serial number only. A signer named by key identifier can
        // be matched just among the carried certificates above, where CMS_SignerInfo_cert_cmp
        // handles both forms.
        if (CMS_SignerInfo_get0_signer_id(si, &keyId, &issuer, &serial) == 1 && issuer && serial)
            signerCert = (*check.lookup)(encodedName(issuer), integerContent(serial));
    }
    if (!signerCert)
        return kCryptENotFound;
    // Set before anything is verified, so a caller can name the signer of a message that fails. A
    // filled `signerOut` is therefore no sign of a valid signature.
    if (check.signerOut)
        *check.signerOut = signerCert;

    // The content the digest covers.
    const uint8_t *content = check.detachedData;
    size_t contentCount = check.detachedCount;
    // The flag decides, not the pointer, so empty detached content can be given as null with a
    // count of 0. For an attached message `content` points into the decoded message and holds as
    // long as that does.
    if (!check.detached) {
        ASN1_OCTET_STRING **pos = CMS_get0_content(cms);
        if (!pos || !*pos)
            return kCryptENotFound;
        content = ASN1_STRING_get0_data(*pos);
        contentCount = static_cast<size_t>(ASN1_STRING_length(*pos));
    }

    X509_ALGOR *digestAlg = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlg, nullptr);
    const EVP_MD *md = digestAlg ? digestOfAlgorithm(digestAlg) : nullptr;
    if (!md)
        return kCryptEUnknownAlgo;
    std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int digestSize = 0;
    // For empty content the digest buffer serves merely as a valid address, of which zero bytes
    // are read. The buffer starts at the maximum size and is cut afterwards, to 32 bytes for
    // SHA-256.
    if (EVP_Digest(contentCount ? content : digest.data(), contentCount, digest.data(), &digestSize,
                   md, nullptr) != 1)
        return kCryptEUnknownAlgo;
    digest.resize(digestSize);

    X509 *signerX509 = signerCert->impl().x509.get();
    // Stores the certificate and its public key in the signer info, where CMS_SignerInfo_verify
    // takes the key from. This changes the decoded message, which is why the parameter is not
    // const.
    CMS_SignerInfo_set1_signer_cert(si, signerX509);
    EVP_PKEY *key = X509_get0_pubkey(signerX509);
    if (!key)
        return kNteBadSignature;
    // The count is -1 when the signer has no signed attributes at all; 0 would mean a set that is
    // present but empty, which fails below for want of a message digest.
    if (CMS_signed_get_attr_count(si) >= 0) {
        // The value -3 makes OpenSSL answer null unless the attribute occurs exactly once with
        // exactly one value, so an ambiguous message digest is refused.
        ASN1_OCTET_STRING *expected = static_cast<ASN1_OCTET_STRING *>(CMS_signed_get0_data_by_OBJ(
            si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
        if (!expected || static_cast<size_t>(ASN1_STRING_length(expected)) != digest.size() ||
            CRYPTO_memcmp(ASN1_STRING_get0_data(expected), digest.data(), digest.size()) != 0)
            return kCryptEHashValue;
        // With signed attributes the signature covers the attributes, not the content. The digest
        // comparison above ties the content to them and this call ties them to the key, so neither
        // check can be dropped.
        if (CMS_SignerInfo_verify(si) != 1)
            return kNteBadSignature;
    } else if (uint32_t rc = verifyBare(si, key, md, digest)) {
        return rc;
    }
    // Handed over only after every check has passed. A detached message holds no content, so the
    // vector is emptied to keep older bytes from passing for its content.
    if (check.content) {
        if (check.detached)
            check.content->clear();
        else
            check.content->assign(content, content + contentCount);
    }
    return kErrorSuccess;
}

} // namespace vantrel::platform
