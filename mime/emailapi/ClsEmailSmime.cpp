// The Email facade: how the e-mail is to be signed and encrypted when it is sent (RFC 8551), and
// what was found when a received one was unwrapped.
#include "include/mime/ClsEmail.h"

#include "crypto/certs/Certificate.h"
#include "crypto/provider/CryptoSettings.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCSP.h"
#include "include/crypto/ClsCert.h"
#include "mime/email/Email2.h"

namespace vantrel {

namespace {

// The first certificate of the list, or null.
Certificate *firstCert(ExtPtrArray &list) {
    return list.elementAtT<Certificate>(0);
}

void subjectOf(Certificate *cert, XString &out) {
    out.clear();
    if (!cert)
        return;
    StringBuffer name;
    cert->getSubjectName(name);
    out.setFromUtf8(name.getString());
}

// A copy of the certificate in a new facade; null for none.
ClsCert *copyOf(Certificate *cert) {
    return cert ? new ClsCert(cert, true) : nullptr;
}

} // namespace

bool ClsEmail::get_SendSigned() {
    return getEmail2()->getSendSigned();
}

void ClsEmail::put_SendSigned(bool on) {
    getEmail2()->setSendSigned(on);
}

bool ClsEmail::get_SendEncrypted() {
    return getEmail2()->getSendEncrypted();
}

void ClsEmail::put_SendEncrypted(bool on) {
    getEmail2()->setSendEncrypted(on);
}

// The certificate is kept as its encoding and as a copy of itself, so that one holding a link
// to its private key can still sign; a Cert without a certificate clears the setting.
bool ClsEmail::SetSigningCert(ClsCert *cert) {
    FacadeContext ctx(*this, "SetSigningCert");
    if (!cert) {
        getLog().logError("NULL parameter");
        return false;
    }
    getEmail2()->setSigningCertFrom(cert->getCertificate(), getLog());
    return true;
}

bool ClsEmail::SetEncryptCert(ClsCert *cert) {
    FacadeContext ctx(*this, "SetEncryptCert");
    if (!cert) {
        getLog().logError("NULL parameter");
        return false;
    }
    getEmail2()->setEncryptCertFrom(cert->getCertificate(), getLog());
    return true;
}

ClsCert *ClsEmail::GetSigningCert() {
    FacadeContext ctx(*this, "GetSigningCert");
    Certificate *cert = getEmail2()->getSigningCert(getLog());
    if (!cert) {
        getLog().logError("No signing certificate has been set for this email.");
        return nullptr;
    }
    return new ClsCert(cert, false);
}

ClsCert *ClsEmail::GetEncryptCert() {
    FacadeContext ctx(*this, "GetEncryptCert");
    Certificate *cert = getEmail2()->getEncryptCert(getLog());
    if (!cert) {
        getLog().logError("No encryption certificate has been set for this email.");
        return nullptr;
    }
    return new ClsCert(cert, false);
}

bool ClsEmail::SetCSP(ClsCSP *csp) {
    FacadeContext ctx(*this, "SetCSP");
    if (!csp) {
        getLog().logError("Null parameter");
        return false;
    }
    CryptoSettings settings;
    settings.m_useProvider = csp->get_ProviderType();
    settings.m_hashAlgId = csp->get_HashAlgorithmID();
    settings.m_hashBits = csp->get_HashNumBits();
    settings.m_encryptAlgId = csp->get_EncryptAlgorithmID();
    settings.m_encryptBits = csp->get_EncryptNumBits();
    csp->getHashAlgorithmSb(settings.m_hashAlgName);
    csp->getEncryptAlgorithmSb(settings.m_encryptAlgName);
    csp->getProviderNameSb(settings.m_providerName);
    csp->getKeyContainerNameSb(settings.m_keyContainerName);
    getEmail2()->setCryptoSettings(settings);
    return true;
}

bool ClsEmail::get_ReceivedSigned() {
    return getEmail2()->isReceivedSigned();
}

bool ClsEmail::get_ReceivedEncrypted() {
    return getEmail2()->isReceivedEncrypted();
}

bool ClsEmail::get_SignaturesValid() {
    return getEmail2()->getSignaturesValid();
}

bool ClsEmail::get_Decrypted() {
    return getEmail2()->getDecrypted();
}

void ClsEmail::get_SignedByX(XString &out) {
    subjectOf(firstCert(getEmail2()->getSignerCerts()), out);
}

void ClsEmail::get_EncryptedByX(XString &out) {
    subjectOf(firstCert(getEmail2()->getEncryptCerts()), out);
}

ClsCert *ClsEmail::GetSignedByCert() {
    FacadeContext ctx(*this, "GetSignedByCert");
    return copyOf(firstCert(getEmail2()->getSignerCerts()));
}

ClsCert *ClsEmail::GetEncryptedByCert() {
    FacadeContext ctx(*this, "GetEncryptedByCert");
    return copyOf(firstCert(getEmail2()->getEncryptCerts()));
}

} // namespace vantrel
