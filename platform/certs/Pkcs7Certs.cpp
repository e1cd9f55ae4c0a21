// PKCS#7 messages (RFC 2315): the certificates of signed and signed-and-enveloped data.
#include "platform/certs/Pkcs7Certs.h"

#include "platform/system/OsError.h"

#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

namespace vantrel::platform {

// A message of another PKCS#7 type, or one without certificates, still decodes, to an object whose
// count is 0. Null is kept for input that is empty or does not parse.
std::unique_ptr<Pkcs7Certs> Pkcs7Certs::decode(const uint8_t *data, size_t count) {
    if (!data || count == 0) {
        setLastError(kCryptEAsn1Eod);
        return nullptr;
    }
    const unsigned char *p = data;
    PKCS7 *msg = d2i_PKCS7(nullptr, &p, static_cast<long>(count));
    if (!msg) {
        ERR_clear_error();
        setLastError(kCryptEAsn1BadTag);
        return nullptr;
    }
    auto out = std::unique_ptr<Pkcs7Certs>(new Pkcs7Certs);
    STACK_OF(X509) *certs = nullptr;
    const int type = OBJ_obj2nid(msg->type);
    if (type == NID_pkcs7_signed && msg->d.sign)
        certs = msg->d.sign->cert;
    else if (type == NID_pkcs7_signedAndEnveloped && msg->d.signed_and_enveloped)
        certs = msg->d.signed_and_enveloped->cert;
    // certs borrows from msg and is null when the optional certificate set is absent. Each
    // certificate is encoded into bytes of its own before msg is freed.
    for (int i = 0; certs && i < sk_X509_num(certs); ++i) {
        unsigned char *der = nullptr;
        int n = i2d_X509(sk_X509_value(certs, i), &der);
        // A certificate that fails to encode is left out, so later ones move down one index.
        if (n > 0)
            out->m_certs.emplace_back(der, der + n);
        OPENSSL_free(der);
    }
    PKCS7_free(msg);
    ERR_clear_error();
    return out;
}

// The pointer refers into this object and is valid only while it lives.
const std::vector<uint8_t> *Pkcs7Certs::certificate(size_t index) const {
    return index < m_certs.size() ? &m_certs[index] : nullptr;
}

} // namespace vantrel::platform
