// S/MIME layers of a part tree removed in place (RFC 8551 sections 3.4 to 3.6; RFC 1847 for
// multipart/signed): detached signatures, opaque signed-data and enveloped-data.
#include "crypto/certs/Certificate.h"
#include "crypto/certs/VT_Crypt.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "mime/message/MimeMessage2.h"

#include <memory>

namespace vantrel {

// What one walk shares: the caller's results and stores, and the count of steps that keeps a
// hostile message from nesting layers without end.
struct MimeUnwrapWalk {
    bool &anySecurity;
    bool &allSignaturesValid;
    bool &allDecrypted;
    int &numSigned;
    int &numEncrypted;
    CertificateStore *signerCertStore;
    ExtPtrArray *decryptStores;
    ExtPtrArray &signerCerts;
    ExtPtrArray &decryptCerts;
    const Certificate *explicitCert;
    LogBase &log;
    int steps = 0;
    bool capLogged = false;

    // A signer certificate that a check returned: logged and kept in the list.
    void keepSigner(Certificate *cert) {
        if (!cert)
            return;
        logNames(*cert, "signature_cert_issuer", "signature_cert_subject");
        signerCerts.append(cert);
    }
    void keepRecipient(Certificate *cert) {
        if (!cert)
            return;
        logNames(*cert, "decrypt_cert_issuer", "decrypt_cert_subject");
        decryptCerts.append(cert);
    }
    void logNames(const Certificate &cert, const char *issuerTag, const char *subjectTag) {
        StringBuffer name;
        cert.getIssuerName(name);
        log.logData(issuerTag, name.getString());
        name.clear();
        cert.getSubjectName(name);
        log.logData(subjectTag, name.getString());
    }
    // The verdict on a signature that holds: its signer must be trusted (the message layer's
    // rule, `trusted`) and, for mail, may carry no extended key usage without e-mail
    // protection (RFC 8550 section 4.4.4). Either fault clears the validity flag; the layer is
    // unwrapped all the same.
    void judgeIntactSignature(bool trusted, const Certificate *signer) {
        if (!trusted) {
            log.logError("The signature is intact, but its signer is not trusted");
            allSignaturesValid = false;
            return;
        }
        if (signer && !signer->forSecureEmail()) {
            log.logError("The signer's certificate is not for e-mail protection");
            allSignaturesValid = false;
        }
    }
    // Whether another step may run; when the budget is spent the layer stays, logged once, and
    // the flag of its kind is cleared.
    bool mayStep(bool signature) {
        if (steps < MimeMessage2::kMaxUnwrapSteps)
            return true;
        refuse(signature, "Too many S/MIME layers; the rest are left as they are",
               MimeMessage2::kMaxUnwrapSteps, "maxSteps");
        return false;
    }
    void refuse(bool signature, const char *text, int limit, const char *limitTag) {
        anySecurity = true;
        (signature ? allSignaturesValid : allDecrypted) = false;
        if (capLogged)
            return;
        capLogged = true;
        log.logError(text);
        log.logDataInt(limitTag, limit);
    }
};

namespace {

// Passes over one part before the walker gives up on it.
constexpr int kMaxPasses = 30;

bool mailerHas(const MimeHeader &header, const char *text) {
    StringBuffer mailer;
    header.getField("X-Mailer", mailer);
    return mailer.containsSubstringNoCase(text);
}

// A message layer for one step, with a copy of the caller's certificate when one is given.
std::unique_ptr<VT_Crypt> messageLayer(const Certificate *explicitCert) {
    auto crypt = std::make_unique<VT_Crypt>();
    if (explicitCert)
        crypt->setCertificate(explicitCert->clone());
    return crypt;
}

// A new part parsed from protected content.
MimeMessage2 *partFromContent(const DataBuffer &content, LogBase &log) {
    auto *part = new MimeMessage2();
    part->loadMimeContent(content.getData2(), content.getSize(), &log);
    return part;
}

} // namespace

void MimeMessage2::unwrapSecurity(bool &anySecurity, bool &allSignaturesValid, bool &allDecrypted,
                                  int &numSigned, int &numEncrypted,
                                  CertificateStore *signerCertStore, ExtPtrArray *decryptStores,
                                  ExtPtrArray &signerCerts, ExtPtrArray &decryptCerts,
                                  const Certificate *explicitCert, LogBase *log) {
    LogNull none;
    anySecurity = false;
    allSignaturesValid = true;
    allDecrypted = true;
    numSigned = 0;
    numEncrypted = 0;
    MimeUnwrapWalk walk{anySecurity,  allSignaturesValid, allDecrypted,     numSigned,
                        numEncrypted, signerCertStore,    decryptStores,    signerCerts,
                        decryptCerts, explicitCert,       log ? *log : none};
    unwrapLayers(walk, 1, true);
}

void MimeMessage2::unwrapLayers(MimeUnwrapWalk &walk, int depth, bool wholeContent) {
    if (depth > kMaxNesting) {
        // Past the cap nothing is looked at; whatever layers lie here stay, and count as
        // neither verified nor decrypted.
        const bool signedBelow = containsSigned();
        const bool envelopedBelow = containsEnveloped();
        if (signedBelow)
            walk.refuse(true, "S/MIME layers nested too deeply; the rest are left as they are",
                        kMaxNesting, "maxNesting");
        if (envelopedBelow)
            walk.refuse(false, "S/MIME layers nested too deeply; the rest are left as they are",
                        kMaxNesting, "maxNesting");
        return;
    }
    const bool groupWise = mailerHas(m_header, "GroupWise");
    bool decryptionTried = false;
    for (int pass = 1; pass <= kMaxPasses; ++pass) {
        bool removed = false;
        if (isMultipartSigned()) {
            if (!walk.mayStep(true))
                return;
            // The signed content is walked before it takes this part's place: nothing is left
            // to look at here either way.
            unwrapMultipartSigned(walk, depth);
            return;
        }
        if (isEnvelopedData() && !(groupWise && decryptionTried)) {
            decryptionTried = true;
            if (!wholeContent) {
                // An envelope beside other parts would show its plain text next to parts the
                // sender of the message chose (the EFAIL attacks): only the whole message, or
                // the whole content of a layer already removed, is opened.
                walk.anySecurity = true;
                ++walk.numEncrypted;
                walk.allDecrypted = false;
                walk.log.logError("An encrypted part beside other parts is not decrypted");
                return;
            }
            if (!walk.mayStep(false))
                return;
            removed = unwrapEnvelopedData(walk);
        } else if (isEnvelopedData() || isOpaqueSigned()) {
            // An opaque signature, or (for GroupWise) signed data still labelled as an envelope
            // after one decryption.
            if (!walk.mayStep(true))
                return;
            removed = unwrapSignedData(walk);
        } else {
            if (isMultipartMixed())
                return;
            for (int i = 0; i < getNumParts(); ++i)
                if (MimeMessage2 *child = getPart(i))
                    child->unwrapLayers(walk, depth + 1, false);
            return;
        }
        // A layer that stays ends the walk here: its content is not looked into.
        if (!removed)
            return;
        // What took this part's place is the whole content of the layer removed.
        wholeContent = true;
    }
    // Passes used up with a layer still here: it stays, and counts as not unwrapped.
    if (isMultipartSigned() || isOpaqueSigned() || isEnvelopedData())
        walk.refuse(!isEnvelopedData(), "Too many S/MIME layers; the rest are left as they are",
                    kMaxPasses, "maxPasses");
}

void MimeMessage2::unwrapMultipartSigned(MimeUnwrapWalk &walk, int depth) {
    LogBase &log = walk.log;
    walk.anySecurity = true;
    ++walk.numSigned;
    ++walk.steps;
    // A malformed signed part can never verify: it fails once, and is not tried again.
    if (getNumParts() != 2) {
        log.logError("unwrap multipart/signed: number of parts is not equal to 2");
        log.logDataInt("num_parts", getNumParts());
        walk.allSignaturesValid = false;
        return;
    }
    MimeMessage2 *content = getPart(0);
    MimeMessage2 *signature = getPart(1);
    if (!content || !signature) {
        log.logError("unwrap multipart/signed -- missing subparts");
        walk.allSignaturesValid = false;
        return;
    }
    if (content->isSignaturePart()) {
        MimeMessage2 *first = content;
        content = signature;
        signature = first;
    }
    if (!signature->isSignaturePart()) {
        log.logError("unwrap multipart/signed: unexpected content type");
        log.logData("content_type", signature->getContentType());
        walk.allSignaturesValid = false;
        return;
    }
    // The signed bytes are the content part exactly as it was received, NUL bytes restored.
    const StringBuffer &raw = content->getRawText();
    DataBuffer data;
    decodeNulMarkers(raw.getString(), static_cast<uint32_t>(raw.getSize()), data);
    std::unique_ptr<VT_Crypt> crypt = messageLayer(walk.explicitCert);
    Certificate *signer = nullptr;
    bool intact = false;
    const bool trusted =
        crypt->verifyDetachedSignature(signature->getBodyDb(), data.getData2(), data.getSize(),
                                       walk.signerCertStore, &signer, &log, &intact);
    walk.keepSigner(signer);
    if (!intact) {
        log.logError("Failed to verify detached digital signature");
        walk.allSignaturesValid = false;
        return;
    }
    walk.judgeIntactSignature(trusted, signer);

    // Layers inside the signed content come off first, then the content takes this part's
    // place.
    content->unwrapLayers(walk, depth + 1, true);
    removePartAt(1);
    removePartAt(0);
    delete signature;
    replaceByContent(content);
}

bool MimeMessage2::unwrapSignedData(MimeUnwrapWalk &walk) {
    LogBase &log = walk.log;
    walk.anySecurity = true;
    ++walk.numSigned;
    ++walk.steps;
    std::unique_ptr<VT_Crypt> crypt = messageLayer(walk.explicitCert);
    DataBuffer *content = nullptr;
    Certificate *signer = nullptr;
    bool intact = false;
    const bool trusted = crypt->verifySignature(m_body, &content, &signer, &log, &intact);
    std::unique_ptr<DataBuffer> owned(content);
    walk.keepSigner(signer);
    if (!intact || !content) {
        log.logError("Failed to verify signature (Unwrap Signed Data)");
        walk.allSignaturesValid = false;
        return false;
    }
    walk.judgeIntactSignature(trusted, signer);
    // The content is looked into on the walker's next pass.
    replaceByContent(partFromContent(*content, log));
    return true;
}

bool MimeMessage2::unwrapEnvelopedData(MimeUnwrapWalk &walk) {
    LogBase &log = walk.log;
    walk.anySecurity = true;
    ++walk.steps;
    std::unique_ptr<VT_Crypt> crypt = messageLayer(walk.explicitCert);
    DataBuffer plain;
    Certificate *cert = nullptr;
    bool wasSigned = false;
    bool ok = crypt->decrypt(m_body.getData2(), m_body.getSize(), plain, walk.decryptStores, &cert,
                             &log, &wasSigned);
    if (!ok)
        log.logError("Failed to decrypt message");
    if (wasSigned) {
        ++walk.numSigned;
        walk.keepSigner(cert);
    } else {
        ++walk.numEncrypted;
        walk.keepRecipient(cert);
    }
    if (!ok) {
        (wasSigned ? walk.allSignaturesValid : walk.allDecrypted) = false;
        return false;
    }
    if (wasSigned) {
        // Signed data labelled as enveloped: decoding checked only the first signature, so the
        // whole message is checked as a signed layer is, for its verdict.
        bool intact = false;
        std::unique_ptr<VT_Crypt> check = messageLayer(walk.explicitCert);
        const bool trusted = check->verifySignature(m_body, nullptr, nullptr, &log, &intact);
        if (!intact) {
            log.logError("Failed to verify signature (Unwrap Signed Data)");
            walk.allSignaturesValid = false;
            return false;
        }
        walk.judgeIntactSignature(trusted, cert);
    }
    MimeMessage2 *part = partFromContent(plain, log);
    // Signed, then encrypted: the signature comes off in the same step.
    bool innerHeld = true;
    if (part->isOpaqueSigned()) {
        if (walk.mayStep(true))
            innerHeld = part->unwrapSignedData(walk);
        else
            innerHeld = false;
    }
    replaceByContent(part);
    // A signed layer inside that stays ends the walk at this part, as it would on a pass of
    // its own.
    return innerHeld;
}

void MimeMessage2::replaceByContent(MimeMessage2 *content) {
    for (int i = 0; i < content->getNumParts(); ++i)
        if (MimeMessage2 *child = content->getPart(i))
            m_parts.append(child);
    content->m_parts.removeAll();
    m_body.takeBuffer(content->m_body);
    for (const char *name : {"Content-Disposition", "Content-Type", "Content-Transfer-Encoding"})
        m_header.removeField(name);
    m_header.replaceFieldsFrom(content->m_header);
    refreshContentType();
    refreshContentId();
    refreshDisposition();
    refreshEncoding();
    delete content;
}

} // namespace vantrel
