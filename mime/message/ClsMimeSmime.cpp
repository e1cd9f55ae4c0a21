// The Mime component's S/MIME members (RFC 8551): opaque signed-data, multipart/signed and
// enveloped-data made of the current part in place, and the unwrap of its layers.
#include "crypto/certs/Certificate.h"
#include "crypto/certs/CertificateStore.h"
#include "crypto/certs/VT_Crypt.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "include/crypto/ClsCSP.h"
#include "include/crypto/ClsCert.h"
#include "include/mime/ClsMime.h"
#include "mime/message/MimeMessage2.h"
#include "mime/message/SmimeMicalg.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

namespace {

// The opaque results of ConvertToSigned and Encrypt carry the first name, the signature part of a
// multipart/signed the second.
constexpr const char *kSmimeFile = "smime.p7m";
constexpr const char *kSignatureFile = "smime.p7s";
constexpr const char *kPkcs7Mime = "application/x-pkcs7-mime";
constexpr const char *kPkcs7Signature = "application/x-pkcs7-signature";

// The fields UnwrapSecurity writes: what a message carries under these names is never taken
// for the verdict.
constexpr const char *kResultFields[] = {"X-NumPartsSigned", "X-SignaturesValid",
                                         "X-NumPartsEncrypted", "X-Decrypted"};

// The current part becomes an application/x-pkcs7-mime attachment holding the DER bytes, with
// its sub-parts gone; its other header fields stay.
void becomePkcs7Mime(MimeMessage2 &part, const DataBuffer &der, const char *smimeType) {
    // The DER must have been made from the part's rendered text before this call, because body and
    // sub-parts are overwritten here. An empty smimeType, as Encrypt passes, still reads back as
    // enveloped data, since MimeMessage2::isEnvelopedData rules out "signed-data" and does not ask
    // for a value of its own.
    part.setDispositionAndFilename("attachment", kSmimeFile);
    part.setEncoding("base64");
    part.setContentTypeParams(kPkcs7Mime, kSmimeFile, "", "", Charset(), "", smimeType, "");
    part.getBodyDb().clear();
    part.getBodyDb().append(der);
    part.removeAllParts();
}

// The pointer refers to the buffer's own storage, so the StringBuffer must outlive the call that
// reads the bytes and must not change meanwhile.
const unsigned char *bytesOf(const StringBuffer &text) {
    return reinterpret_cast<const unsigned char *>(text.getString());
}

} // namespace

// A null wrapper and a wrapper without a certificate are both logged and both give null, so
// callers need a single check. The pointer is borrowed: callers here do not delete it, and
// recordCertificate copies the certificate for the lists.
Certificate *ClsMime::certificateOf(ClsCert *cert, const char *member) {
    LogBase &log = getLog();
    if (!cert) {
        log.logError((std::string("NULL passed to ") + member).c_str());
        return nullptr;
    }
    Certificate *c = cert->getCertificate();
    if (!c)
        log.logError("Certificate is empty.");
    return c;
}

// Each operation gets a fresh VT_Crypt, so nothing carries over from one to the next. The settings
// stored by SetCSP are applied only when they name a provider; with an empty provider name the
// other stored values, such as the hash algorithm, are not passed on.
std::unique_ptr<VT_Crypt> ClsMime::messageLayer() {
    auto crypt = std::make_unique<VT_Crypt>();
    if (m_cryptoSettings.m_providerName.getSize() > 0)
        crypt->setPreferences(m_cryptoSettings, &getLog());
    return crypt;
}

// After UnwrapSecurity the lists hold what was found in the message, so the first signing or
// encryption that follows empties both before it adds its own certificate. Later ones accumulate:
// two signings after an unwrap leave two entries in m_signerCerts.
void ClsMime::recordCertificate(ExtPtrArray &list, const Certificate &cert) {
    if (m_unwrapped) {
        m_unwrapped = false;
        m_signerCerts.removeAllObjects();
        m_encryptCerts.removeAllObjects();
    }
    // The list gets its own Certificate, rebuilt from the encoded text, as the one passed in
    // belongs to the caller's ClsCert and may be gone before the list is read.
    StringBuffer encoded;
    cert.getEncoded(encoded, getLog());
    list.append(new Certificate(encoded.getString(), static_cast<uint32_t>(encoded.getSize()),
                                getLog()));
}

// Signs the whole rendered part, header fields included. The part is replaced only once a
// signature exists, so a failed signing does not cost the caller its content.
bool ClsMime::ConvertToSigned(ClsCert *cert) {
    FacadeContext ctx(*this, "ConvertToSigned");
    MimeMessage2 *current = part();
    Certificate *signer = current ? certificateOf(cert, "ConvertToSigned") : nullptr;
    if (!signer)
        return false;
    StringBuffer text;
    current->getMime(text);
    // The returned buffer is owned here and freed by the unique_ptr; null means that signing
    // failed.
    std::unique_ptr<DataBuffer> der(messageLayer()->createAttachedSignature(
        signer, bytesOf(text), static_cast<uint32_t>(text.getSize()), &getLog()));
    if (!der)
        return false;
    becomePkcs7Mime(*current, *der, "signed-data");
    recordCertificate(m_signerCerts, *signer);
    return true;
}

bool ClsMime::AddDetachedSignature(ClsCert *cert) {
    FacadeContext ctx(*this, "AddDetachedSignature");
    return detachedSignature(cert, false);
}

bool ClsMime::AddDetachedSignature2(ClsCert *cert, bool transferHeaderFields) {
    FacadeContext ctx(*this, "AddDetachedSignature");
    return detachedSignature(cert, transferHeaderFields);
}

// Makes the part a multipart/signed with exactly two children, the count that checkSignedNode
// insists on. Without the transfer, the header fields stay inside the signed content and clear()
// leaves none of them on the outer part. With it, fields such as Subject move to the outer part
// and are not covered by the signature.
bool ClsMime::detachedSignature(ClsCert *cert, bool transferHeaderFields) {
    LogBase &log = getLog();
    MimeMessage2 *current = part();
    Certificate *signer = current ? certificateOf(cert, "AddDetachedSignature") : nullptr;
    if (!signer)
        return false;
    std::vector<std::pair<std::string, std::string>> moved;
    if (transferHeaderFields) {
        // Fields are copied out by index first and removed together afterwards, so no removal
        // shifts the indexes during the loop. The three names skipped describe the content's own
        // body and must stay with it, or the signed child could not be decoded.
        StringBuffer name, value;
        for (int i = 0; i < current->getNumHeaderFields(); ++i) {
            name.clear();
            value.clear();
            current->getHeaderNameAt(i, name);
            current->getHeaderValueAt(i, value);
            if (name.equalsIgnoreCase("Content-Type") ||
                name.equalsIgnoreCase("Content-Disposition") ||
                name.equalsIgnoreCase("Content-Transfer-Encoding"))
                continue;
            moved.emplace_back(name.getString(), value.getString());
        }
        current->removeAllButContentFields();
    }
    // Must run after clear() on both the failure and the success path, because clear() empties the
    // header that receives these fields.
    auto addMoved = [&] {
        for (const auto &[name, value] : moved)
            current->addHeaderField(name.c_str(), value.c_str(), false);
    };
    // A relay may convert 8-bit text, which would break the signature: every leaf is made 7-bit
    // before the signed bytes are rendered.
    current->encode8bitLeaves();
    StringBuffer signedText;
    current->getMime(signedText);

    std::unique_ptr<DataBuffer> signature(messageLayer()->createDetachedSignature(
        signer, bytesOf(signedText), static_cast<uint32_t>(signedText.getSize()), &log));
    // micalg names the digest the signature used (RFC 8551 section 3.5.3).
    StringBuffer micalg;
    // Dropping the signature here sends this case down the same restoring path as a failed
    // signing.
    if (signature && !micalgOfSignature(signature->getData2(), signature->getSize(), micalg)) {
        log.logError("The signature's digest algorithm has no micalg name");
        signature.reset();
    }
    if (!signature) {
        log.logError("Failed to create detached signature");
        // The part may already have lost its header fields and had leaves re-encoded, so it is
        // rebuilt from the rendered text and given the moved fields back. Leaves that were made
        // 7-bit stay that way.
        current->clear();
        current->loadMimeSb(signedText, &log);
        addMoved();
        return false;
    }

    StringBuffer boundary;
    generateBoundary(boundary);
    // The node keeps its place in the tree and becomes the container. Its former content now
    // exists only in signedText, from which a new child is loaded below.
    current->clear();
    current->setContentTypeParams("multipart/signed", "", kPkcs7Signature, micalg.getString(),
                                  Charset(), boundary.getString(), "", "");

    // Both new nodes pass to the current part through addPart and are deleted with it. addPart
    // cannot refuse them, as neither is null and neither contains the current part.
    auto *signaturePart = new MimeMessage2();
    signaturePart->setEncoding("base64");
    signaturePart->setContentTypeParams(kPkcs7Signature, kSignatureFile, "", "", Charset(), "", "",
                                        "");
    signaturePart->setDispositionAndFilename("attachment", kSignatureFile);
    signaturePart->getBodyDb().append(*signature);

    auto *content = new MimeMessage2();
    content->loadMimeSb(signedText, &log);
    addMoved();
    current->addPart(content);
    current->addPart(signaturePart);
    // The writer emits the content part from this text, so the bytes sent are the bytes signed.
    content->setRawText(signedText.getString());
    recordCertificate(m_signerCerts, *signer);
    return true;
}

// Encrypts the rendered part, header fields included, for one recipient. As in ConvertToSigned,
// the part is replaced only after the operation has succeeded.
bool ClsMime::Encrypt(ClsCert *cert) {
    FacadeContext ctx(*this, "Encrypt");
    MimeMessage2 *current = part();
    Certificate *recipient = current ? certificateOf(cert, "Encrypt") : nullptr;
    if (!recipient)
        return false;
    StringBuffer text;
    current->getMime(text);
    DataBuffer der;
    if (!messageLayer()->encrypt(bytesOf(text), static_cast<uint32_t>(text.getSize()), der,
                                 recipient, &getLog()))
        return false;
    becomePkcs7Mime(*current, der, "");
    recordCertificate(m_encryptCerts, *recipient);
    return true;
}

// True means that no signature check and no decryption failed. A message without layers also gives
// true: `any` stays false, and no count or verdict is written. Certificates recorded by earlier
// signing or encrypting are dropped at the start.
bool ClsMime::UnwrapSecurity() {
    FacadeContext ctx(*this, "UnwrapSecurity");
    LogBase &log = getLog();
    MimeMessage2 *current = part();
    if (!current)
        return false;
    m_signerCerts.removeAllObjects();
    m_encryptCerts.removeAllObjects();

    ExtPtrArray stores;
    openStandardSearchCertStores(stores, true, log);
    bool any = false, allValid = true, allDecrypted = true;
    int numSigned = 0, numEncrypted = 0;
    current->unwrapSecurity(any, allValid, allDecrypted, numSigned, numEncrypted, nullptr, &stores,
                            m_signerCerts, m_encryptCerts,
                            m_verifyCert ? m_verifyCert->getCertificate() : nullptr, &log);
    stores.removeAllObjects();

    if (m_unwrapExtras) {
        // The verdict is this call's alone: fields of these names that the message carried,
        // outside or inside its layers, go before any is written.
        for (const char *name : kResultFields) {
            StringBuffer planted;
            if (!current->getHeader().getField(name, planted))
                continue;
            log.logInfo("Removed a result field that the message carried");
            log.logData("field", name);
            // An empty value makes setHeaderField remove the field.
            current->setHeaderField(name, "");
        }
    }
    bool result = true;
    if (any) {
        if (m_unwrapExtras) {
            StringBuffer count;
            // A pair of fields is written only for a kind of layer that was found. Two valid
            // signed layers and no encrypted one give X-NumPartsSigned "2" and X-SignaturesValid
            // "yes", and no encryption fields.
            if (numSigned > 0) {
                count.appendInt(numSigned);
                current->setHeaderField("X-NumPartsSigned", count.getString());
                current->setHeaderField("X-SignaturesValid", allValid ? "yes" : "no");
            }
            if (numEncrypted > 0) {
                // The buffer may still hold the signed count; without this, counts of 2 and 1
                // would be written as "21".
                count.clear();
                count.appendInt(numEncrypted);
                current->setHeaderField("X-NumPartsEncrypted", count.getString());
                current->setHeaderField("X-Decrypted", allDecrypted ? "yes" : "no");
            }
        }
        if (numSigned > 0 && numEncrypted > 0)
            log.logInfo("This message was signed and encrypted");
        else if (numSigned > 0)
            log.logInfo("This message was signed, but not encrypted");
        else if (numEncrypted > 0)
            log.logInfo("This message was encrypted, but not signed");
        if (!allValid)
            log.logError("Not all signatures were valid");
        else if (numSigned > 0)
            log.logInfo("All signatures are valid");
        if (!allDecrypted)
            log.logError("Not all data was decrypted");
        else if (numEncrypted > 0)
            log.logInfo("All data successfully decrypted");
        if (numSigned > 0)
            log.logDataInt("num_parts_signed", numSigned);
        if (numEncrypted > 0)
            log.logDataInt("num_parts_encrypted", numEncrypted);
        result = allValid && allDecrypted;
    }
    // Tells recordCertificate that the lists now describe the unwrapped message, so the next
    // signing or encryption starts them afresh.
    m_unwrapped = true;
    return result;
}

// Copies the settings, so later changes to the ClsCSP have no effect here until SetCSP is called
// again. A null argument leaves the earlier settings in force.
bool ClsMime::SetCSP(ClsCSP *csp) {
    FacadeContext ctx(*this, "SetCSP");
    if (!csp) {
        getLog().logError("Null parameter");
        return false;
    }
    CryptoSettings &s = m_cryptoSettings;
    s.m_useProvider = csp->get_ProviderType();
    s.m_hashAlgId = csp->get_HashAlgorithmID();
    s.m_hashBits = csp->get_HashNumBits();
    s.m_encryptAlgId = csp->get_EncryptAlgorithmID();
    s.m_encryptBits = csp->get_EncryptNumBits();
    s.m_hashAlgName.clear();
    csp->getHashAlgorithmSb(s.m_hashAlgName);
    s.m_encryptAlgName.clear();
    csp->getEncryptAlgorithmSb(s.m_encryptAlgName);
    s.m_providerName.clear();
    csp->getProviderNameSb(s.m_providerName);
    s.m_keyContainerName.clear();
    csp->getKeyContainerNameSb(s.m_keyContainerName);
    return true;
}

// A null or empty ClsCert clears the verification certificate, and UnwrapSecurity then passes
// null. Otherwise a clone is kept, independent of the caller's object.
void ClsMime::SetVerifyCert(ClsCert *cert) {
    FacadeContext ctx(*this, "SetVerifyCertificate");
    delete m_verifyCert;
    // Needed before the early return and for a failed clone, either of which would otherwise leave
    // a pointer to the deleted object for UnwrapSecurity to use.
    m_verifyCert = nullptr;
    if (!cert || !cert->getCertificate())
        return;
    if (Certificate *copy = cert->getCertificate()->clone())
        m_verifyCert = new ClsCert(copy, false);
}

// Valid indexes run from 0 to the list size less one. The result wraps a clone, so it stays usable
// after a later unwrap or signing empties the list. The sizeTag is just the log label for the list
// size.
ClsCert *ClsMime::certAt(const ExtPtrArray &list, int index, const char *sizeTag) {
    LogBase &log = getLog();
    const auto *cert = list.elementAtT<Certificate>(index);
    if (!cert) {
        log.logError("No certificate at that index (first cert is at index 0)");
        log.logDataInt("index", index);
        log.logDataInt(sizeTag, list.getSize());
        return nullptr;
    }
    Certificate *copy = cert->clone();
    if (!copy) {
        log.logError("The certificate could not be copied");
        return nullptr;
    }
    return new ClsCert(copy, false);
}

ClsCert *ClsMime::GetSignerCert(int index) {
    FacadeContext ctx(*this, "GetSignerCert");
    return certAt(m_signerCerts, index, "num_signer_certs");
}

ClsCert *ClsMime::GetEncryptCert(int index) {
    FacadeContext ctx(*this, "GetEncryptCert");
    return certAt(m_encryptCerts, index, "num_encrypt_certs");
}

} // namespace vantrel
