// S/MIME wrapping (RFC 8551 section 3): opaque signed-data, enveloped-data and multipart/signed
// e-mails.
#include "crypto/certs/Certificate.h"
#include "crypto/certs/CertificateStore.h"
#include "crypto/certs/VT_Crypt.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "mime/email/Email2.h"
#include "mime/email/EmailTreeWalk.h"
#include "mime/message/MimeMessage2.h"
#include "mime/message/SmimeMicalg.h"
#include "platform/files/FileTime.h"
#include "platform/system/UserName.h"
#include "platform/time/SysTime.h"

#include <memory>
#include <string>
#include <vector>

namespace vantrel {

namespace {

// Builds signed and encrypted copies of an e-mail. Each of the three public creators renders this
// e-mail with getMime, leaving out the library's own fields, obtains certificates, runs VT_Crypt
// over the text and puts the result in a new Email2 that the caller owns. The opaque and enveloped
// forms share createPkcs7Email; the detached form builds a two-part container and stores the
// signed text in it, to be sent byte for byte. An explicit certificate takes precedence over a
// search by address, and failure is logged and returned as null.
constexpr const char *kSmimeFile = "smime.p7m";
constexpr const char *kSignatureFile = "smime.p7s";
// Serves both as the type of the signature part and as the protocol parameter of multipart/signed;
// the two must be equal for a reader to accept the structure (RFC 1847).
constexpr const char *kPkcs7Signature = "application/x-pkcs7-signature";
constexpr const char *kPkcs7Mime = "application/x-pkcs7-mime";
// The prefix of the library's own fields, which stay out of what is signed or encrypted.
constexpr const char *kLibraryFields = "VTX-";

// Called where an operation fails, to show under which account it ran.
void logUser(LogBase &log) {
    log.logData("logged_on_user", platform::userName().c_str());
}

// The first moment of validity counts as valid; the end is left to isExpired.
bool validNow(const Certificate &cert) {
    platform::SystemTime st;
    platform::getSystemTime(st);
    platform::FileTime now, notBefore;
    platform::systemTimeToFileTime(st, now);
    cert.getNotBefore(notBefore);
    return !cert.isExpired() && now.value() >= notBefore.value();
}

void logSubject(LogBase &log, const char *tag, const Certificate &cert) {
    StringBuffer subject;
    cert.getSubjectName(subject);
    log.logData(tag, subject.getString());
}

// A certificate of the address that is valid now, from the standard search stores in their
// order: for signing one with a private key first; certificates for secure e-mail before the
// others. New object or null; `location` names its store.
Certificate *findByAddress(const char *address, bool forSigning, StringBuffer &location) {
    // Without an address there is nothing to match, so the stores are not even opened.
    if (!address || !*address)
        return nullptr;
    ExtPtrArray stores;
    LogNull quiet;
    openStandardSearchCertStores(stores, true, quiet);
    std::unique_ptr<Certificate> best;
    // Below the lowest rank, so that a matching certificate of rank 0 is still taken when nothing
    // better turns up.
    int bestRank = -1;
    for (int i = 0; i < stores.getSize(); ++i) {
        auto *store = stores.elementAtT<CertificateStore>(i);
        if (!store || !store->getStore())
            continue;
        // Every store is searched to its end, since a later one may hold a certificate of higher
        // rank.
        for (const platform::CertPtr &context : store->getStore()->certificates()) {
            auto cert = std::make_unique<Certificate>(context);
            if (!cert->hasEmailAddress(address) || !validNow(*cert))
                continue;
            // Ranks run from 0 to 3. For signing, a private key without the secure e-mail purpose
            // (2) beats the purpose without a key (1); for encryption only the purpose counts.
            const int rank =
                (forSigning && cert->hasPrivateKey() ? 2 : 0) + (cert->forSecureEmail() ? 1 : 0);
            // Strictly greater, so that among equals the first one found stays and the order of
            // the stores decides.
            if (rank > bestRank) {
                bestRank = rank;
                best = std::move(cert);
                // Cleared first, so that only the store of the current best is described.
                location.clear();
                store->describe(location);
            }
        }
    }
    stores.removeAllObjects();
    // Ownership passes to the caller, or null when no certificate matched.
    return best.release();
}

// The explicit certificate, which is used even when it is not valid now (with a warning).
Certificate *explicitCert(const Email2 &email, bool signing, LogBase &log) {
    // The callers take ownership of the result, which may be null.
    Certificate *cert = signing ? email.getSigningCert(log) : email.getEncryptCert(log);
    if (cert && !validNow(*cert)) {
        log.logInfo("Warning: the explicit certificate is not valid now");
        logSubject(log, "certificate", *cert);
    }
    return cert;
}

// Compares the encoded certificates, so the same one found for two addresses, or for the sender
// among the recipients, is listed once. A duplicate is freed when the parameter goes out of scope.
void appendUnique(std::vector<std::unique_ptr<Certificate>> &list,
                  std::unique_ptr<Certificate> cert) {
    for (const auto &have : list)
        if (have->getContext()->encoded() == cert->getContext()->encoded())
            return;
    list.push_back(std::move(cert));
}

} // namespace

void Email2::encode8bitLeaves() {
    // What a multipart/signed entity holds must be 7-bit, or a relay that converts 8-bit text
    // breaks the signature (RFC 8551 section 3.1.3). An attached message cannot be re-encoded
    // (RFC 2046 section 5.2.1) and is left as it stands.
    forEachEmailNode(this, [](Email2 &node) {
        // Only leaves carry a transfer encoding of their own that can be changed here.
        if (node.m_parts.getSize() > 0 || node.isMultipart() || node.isMessageRfc822())
            return;
        // Null means that the leaf can stay as it is.
        if (const char *encoding = MimeMessage2::sevenBitEncodingFor(
                node.m_transferEncoding, node.m_contentType, node.m_body.is7bit(),
                node.m_charset.getCodePage()))
            node.setTransferEncoding(encoding);
    });
}

// `to` must be another e-mail: its certificates are deleted before those of this one are cloned.
// Each e-mail then owns its own objects.
void Email2::copySecuritySettingsTo(Email2 &to) const {
    to.m_signingCertText.setSb(m_signingCertText);
    to.m_encryptCertText.setSb(m_encryptCertText);
    delete to.m_signingCert;
    delete to.m_encryptCert;
    to.m_signingCert = m_signingCert ? m_signingCert->clone() : nullptr;
    to.m_encryptCert = m_encryptCert ? m_encryptCert->clone() : nullptr;
}

// Asks in the same order as headerCharset does for a top node: own charset, HTML alternative,
// plain alternative.
void Email2::chooseFallbackCharset(Email2 &result) const {
    // A header whose charset came only from the body parts keeps it once the body is hidden in
    // a PKCS#7 part.
    Charset cs;
    cs.copy(m_charset);
    if (cs.getCodePage() == 0)
        if (const Email2 *html = getHtmlAlternative())
            cs.copy(html->m_charset);
    if (cs.getCodePage() == 0)
        if (const Email2 *plain = getPlainAlternative())
            cs.copy(plain->m_charset);
    const char *name = cs.getName();
    // When none of them names a charset, this e-mail's own fallback is passed on, so an e-mail
    // that is signed and then encrypted keeps the name through both wrappings.
    result.m_fallbackCharsetName.setString(name && *name ? name
                                                         : m_fallbackCharsetName.getString());
}

// Makes the outer e-mail around a PKCS#7 structure. `smimeType` is "signed-data" for an opaque
// signature and empty for an envelope.
Email2 *Email2::createPkcs7Email(const DataBuffer &der, const char *smimeType) const {
    Email2 *result = createDefault();
    if (!result)
        return nullptr;
    // Copied before the disposition, encoding and type are set, so that those of the PKCS#7 part
    // have the last word.
    result->copyHeaderFrom(*this);
    result->m_cryptoSettings.copy(m_cryptoSettings);
    result->setDisposition("attachment", kSmimeFile);
    result->setTransferEncoding("base64");
    chooseFallbackCharset(*result);
    result->setContentType(kPkcs7Mime, kSmimeFile, "", "", result->m_charset, "", smimeType, "");
    // The body holds the raw DER bytes; base64 is applied when the e-mail is rendered.
    result->m_body.clear();
    result->m_body.append(der);
    // Lets the result be signed or encrypted again with the same explicit certificates.
    copySecuritySettingsTo(*result);
    result->m_fileDistListFromText = m_fileDistListFromText;
    result->m_bccFieldFromText = m_bccFieldFromText;
    return result;
}

// Opaque signing: the rendered message, header included, travels inside the signature structure,
// so a mail reader without S/MIME support cannot show it.
Email2 *Email2::createSignedEmail(bool includeCertChain, LogBase *logIn) {
    LogNull none;
    LogBase &log = logIn ? *logIn : none;
    StringBuffer mime;
    // Rendering may settle charsets and transfer encodings in this e-mail, which is why the method
    // is not const.
    getMime(this, mime, kLibraryFields, &log, 0, false);

    VT_Crypt crypt;
    crypt.setIncludeCertChain(includeCertChain);
    // Preferences are applied only when the settings name a provider.
    if (m_cryptoSettings.m_providerName.getSize() > 0)
        crypt.setPreferences(m_cryptoSettings, nullptr);

    StringBuffer address, location;
    getFromAddress(address);
    std::unique_ptr<Certificate> cert;
    // If an explicit certificate is set but cannot be obtained, the signing fails; no search by
    // address follows.
    if (m_signingCertText.getSize() > 0)
        cert.reset(explicitCert(*this, true, log));
    else
        cert.reset(findByAddress(address.getString(), true, location));
    if (!cert) {
        logUser(log);
        log.logError("Failed to find certificate for digital signature");
        log.logData("certificate_email_address", address.getString());
        return nullptr;
    }
    logSubject(log, "signature_certificate", *cert);
    // Empty for an explicit certificate, since only the search fills in the location.
    log.logData("certificate_store", location.getString());

    // The length is passed along, so zero bytes in the text do not cut the signed content short.
    std::unique_ptr<DataBuffer> signature(crypt.createAttachedSignature(
        cert.get(), reinterpret_cast<const unsigned char *>(mime.getString()),
        static_cast<uint32_t>(mime.getSize()), &log));
    if (!signature) {
        logUser(log);
        log.logError("Failed to create digitally signed message");
        return nullptr;
    }
    return createPkcs7Email(*signature, "signed-data");
}

// Encrypts one copy of the message. `bccAddress` may be null or empty; otherwise that recipient
// gets access too, though this method does not add the address to any header.
Email2 *Email2::createEncryptedEmail(LogBase *logIn, const char *bccAddress) {
    LogNull none;
    LogBase &log = logIn ? *logIn : none;
    StringBuffer mime;
    getMime(this, mime, kLibraryFields, &log, 0, false);

    VT_Crypt crypt;
    if (m_cryptoSettings.m_providerName.getSize() > 0)
        crypt.setPreferences(m_cryptoSettings, &log);

    // Logs the address that has no certificate and yields a null pointer, so that callers can
    // report and return in one statement.
    auto notFound = [&](const char *address) {
        logUser(log);
        log.logError("Failed to find certificate for encryption");
        log.logData("certificate_email_address", address);
        return nullptr;
    };
    std::vector<std::unique_ptr<Certificate>> certs;
    if (m_encryptCertText.getSize() > 0) {
        log.logInfo("Using explicit certificate.");
        std::unique_ptr<Certificate> cert(explicitCert(*this, false, log));
        if (!cert) {
            // The first To address is used only to make the error message more useful.
            StringBuffer first;
            getToAddr(0, first);
            return notFound(first.getString());
        }
        logSubject(log, "encryption_certificate", *cert);
        log.logData("certificate_store", "");
        // With an explicit certificate, it is the only one encrypted to: neither the recipients
        // nor the sender are looked up.
        certs.push_back(std::move(cert));
    } else {
        log.logInfo("Searching for certificate based on recipient email address.");
        // Every To and Cc recipient, and the one blind-copy recipient this copy is for, must be
        // able to open the message.
        std::vector<std::string> addresses;
        StringBuffer a;
        for (int i = 0; i < getNumTo(); ++i) {
            a.clear();
            getToAddr(i, a);
            addresses.emplace_back(a.getString());
        }
        for (int i = 0; i < getNumCc(); ++i) {
            a.clear();
            getCcAddr(i, a);
            addresses.emplace_back(a.getString());
        }
        if (bccAddress && *bccAddress)
            addresses.emplace_back(bccAddress);
        // With nobody to encrypt for, the call fails with an empty address in the log.
        if (addresses.empty())
            return notFound("");
        for (const std::string &address : addresses) {
            StringBuffer location;
            std::unique_ptr<Certificate> cert(findByAddress(address.c_str(), false, location));
            // One missing certificate stops the whole operation: with three recipients of whom the
            // second has none, null is returned and nothing is encrypted.
            if (!cert)
                return notFound(address.c_str());
            logSubject(log, "encryption_certificate", *cert);
            log.logData("certificate_store", location.getString());
            appendUnique(certs, std::move(cert));
        }
        // The sender keeps a copy it can read, when it has a certificate.
        StringBuffer sender, location;
        getFromAddress(sender);
        // Unlike a recipient, a sender without a certificate is only noted in the log, and
        // encryption goes on.
        if (std::unique_ptr<Certificate> own{findByAddress(sender.getString(), false, location)}) {
            logSubject(log, "encryption_certificate", *own);
            log.logData("certificate_store", location.getString());
            appendUnique(certs, std::move(own));
        } else if (sender.getSize() > 0) {
            log.logInfo("No certificate for the sender, who will not be able to read the message");
            log.logData("sender_address", sender.getString());
        }
    }

    // Plain pointers for the call to encrypt; `certs` keeps ownership and must outlive it.
    std::vector<Certificate *> recipients;
    for (const auto &cert : certs)
        recipients.push_back(cert.get());
    DataBuffer envelope;
    if (!crypt.encrypt(reinterpret_cast<const unsigned char *>(mime.getString()),
                       static_cast<uint32_t>(mime.getSize()), envelope, recipients, &log)) {
        log.logError("Failed to encrypt message");
        return nullptr;
    }
    return createPkcs7Email(envelope, "");
}

// Builds a multipart/signed e-mail whose first part stays readable without S/MIME support.
// Message-level fields move to the outer container, and the content part keeps the exact text that
// was signed.
Email2 *Email2::createDetachedSignedEmail(bool includeCertChain, LogBase *logIn) {
    LogNull none;
    LogBase &log = logIn ? *logIn : none;
    // Asked of the original e-mail, because the container will hold the signature itself as an
    // attachment.
    const bool hasAttachment = getNumAttachments() > 0;
    int codePage = m_charset.getCodePage();
    // In a multipart/alternative, the charset of the first part, if it has one, replaces that of
    // the e-mail for the container.
    if (isMultipartAlternative())
        if (const Email2 *first = getPart(0))
            if (first->m_charset.getCodePage() != 0)
                codePage = first->m_charset.getCodePage();
    // Fields whose values are carried over to the container by name; those that are empty are not
    // set there.
    static const char *const kKept[] = {"Reply-To",   "Return-Path", "X-Priority",
                                        "Message-ID", "X-Mailer",    "Disposition-Notification-To"};
    StringBuffer subject, keptValues[std::size(kKept)], fromAddress, fromFull;
    getHeaderField("Subject", subject);
    for (size_t i = 0; i < std::size(kKept); ++i)
        getHeaderField(kKept[i], keptValues[i]);
    getFromAddress(fromAddress);
    getFromFull(fromFull);

    // The content part: this e-mail read back from its text, the message-level fields taken off
    // (they go to the container), 8-bit leaves re-encoded.
    StringBuffer sourceText;
    getMime(this, sourceText, kLibraryFields, &log, 0, false);
    // Parsing the rendered text gives a separate copy, so the fields removed below are not lost
    // from this e-mail.
    std::unique_ptr<Email2> content(createFromMimeText(sourceText, false, false, &log));
    if (!content)
        return nullptr;
    for (const char *name : {"subject", "to", "cc", "from", "date", "return-path", "X-Mailer",
                             "Message-ID", "MIME-Version", "X-Priority", "X-RCPT-TO", "Status",
                             "X-UIDL", "Importance", "X-MimeOLE", "X-MSMail-Priority"})
        content->removeHeaderField(name);
    // A single text body keeps just the two fields that describe its content.
    if (content->m_contentType.equalsIgnoreCase("text/plain") ||
        content->m_contentType.equalsIgnoreCase("text/html")) {
        // Counts down, because removing a field shifts the ones after it.
        for (int i = content->m_header.getNumFields() - 1; i >= 0; --i) {
            StringBuffer name;
            content->m_header.getNameAt(i, name);
            if (!name.equalsIgnoreCase("Content-Type") &&
                !name.equalsIgnoreCase("Content-Transfer-Encoding"))
                content->removeHeaderField(name.getString());
        }
    }
    // Must come before the rendering below, so that the signature is made over the 7-bit form that
    // is sent.
    content->encode8bitLeaves();
    // The signature covers exactly these bytes; this e-mail's charset governs the header.
    StringBuffer signedText;
    content->getMime(this, signedText, kLibraryFields, &log, 0, true);

    VT_Crypt crypt;
    crypt.setIncludeCertChain(includeCertChain);
    if (m_cryptoSettings.m_providerName.getSize() > 0)
        crypt.setPreferences(m_cryptoSettings, nullptr);
    std::unique_ptr<Certificate> cert;
    StringBuffer location;
    // The failures in this chain only log their reason and leave `cert` null; they all end in the
    // common exit further down.
    if (m_signingCertText.getSize() > 0) {
        cert.reset(explicitCert(*this, true, log));
    } else if (fromAddress.getSize() == 0) {
        log.logError("createDetachedSignature.2: Email address is empty");
    } else {
        cert.reset(findByAddress(fromAddress.getString(), true, location));
        if (!cert)
            log.logError("No certificates for signing could be located");
    }
    std::unique_ptr<DataBuffer> signature;
    if (cert) {
        logSubject(log, "signature_certificate", *cert);
        log.logData("certificate_store", location.getString());
        signature.reset(crypt.createDetachedSignature(
            cert.get(), reinterpret_cast<const unsigned char *>(signedText.getString()),
            static_cast<uint32_t>(signedText.getSize()), &log));
    }
    StringBuffer micalg;
    // The digest name is read out of the signature just made, so that the micalg parameter agrees
    // with the algorithm really used. Without a name the signature is dropped and the call fails.
    if (signature && !micalgOfSignature(signature->getData2(), signature->getSize(), micalg)) {
        log.logError("The signature's digest algorithm has no micalg name");
        signature.reset();
    }
    if (!signature) {
        logUser(log);
        log.logError("Failed to create detached signature");
        log.logData("signer_address", fromAddress.getString());
        return nullptr;
    }

    Email2 *container = createDefault();
    if (!container)
        return nullptr;
    Charset charset;
    // With code page 0 the charset stays unset and the container gets no label from here.
    if (codePage != 0)
        charset.setByCodePage(codePage);
    StringBuffer boundary;
    generateBoundary(boundary);
    // The signature's type goes in as the protocol parameter and the digest name as micalg, which
    // tell a reader how to verify the first part.
    container->setContentType("multipart/signed", "", kPkcs7Signature, micalg.getString(), charset,
                              boundary.getString(), "", "");
    container->setHeaderField("Subject", subject.getString());
    // The container only holds other parts, each of which states its own encoding.
    container->removeHeaderField("Content-Transfer-Encoding");
    container->copyRecipientsFrom(*this);
    if (fromFull.getSize() > 0)
        container->setFrom(fromFull.getString());
    for (size_t i = 0; i < std::size(kKept); ++i)
        if (keptValues[i].getSize() > 0)
            container->setHeaderField(kKept[i], keptValues[i].getString());
    container->moveCustomHeaderFields(m_header);

    auto *signaturePart = new Email2();
    signaturePart->setTransferEncoding("base64");
    signaturePart->setContentType(kPkcs7Signature, kSignatureFile, "", "", Charset(), "", "", "");
    signaturePart->setDisposition("attachment", kSignatureFile);
    // Raw signature bytes; the base64 encoding set above is applied on rendering.
    signaturePart->m_body.append(*signature);

    // From here on getMime writes this text instead of rendering the part, so later changes to its
    // header or body do not reach the output and the signature keeps matching.
    content->m_signedText.setSb(signedText);
    // The order is fixed by RFC 1847: the signed content first, the signature second. The
    // container takes over both objects.
    container->m_parts.append(content.release());
    container->m_parts.append(signaturePart);
    // The container can in turn be encrypted or signed with the same explicit certificates.
    copySecuritySettingsTo(*container);
    container->m_fileDistListFromText = m_fileDistListFromText;
    container->m_bccFieldFromText = m_bccFieldFromText;
    if (hasAttachment)
        container->setHeaderField("X-MS-Has-Attach", "yes");
    return container;
}

} // namespace vantrel
