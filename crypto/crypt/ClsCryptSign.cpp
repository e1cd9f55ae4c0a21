/*
 * Creates and checks detached signatures over bytes or text, with signatures passed raw or as
 * encoded text. The public functions only adapt their arguments: text becomes bytes through
 * textToBytes, encoded signatures pass through encodeBySetting or decodeBySetting, and the work
 * ends in signDetached or verifyDetached. Both helpers apply the object's preferences to a fresh
 * VT_Crypt before using it, and record the certificate involved on the object. The functions that
 * call a helper directly open the FacadeContext; the others reach one through the function they
 * forward to.
 */
#include "include/crypto/ClsCrypt.h"

#include "crypto/certs/Certificate.h"
#include "crypto/certs/VT_Crypt.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCert.h"

#include <memory>

namespace vantrel {

namespace {

// A detached signature of the data by the signing certificate, or by the certificate found by
// the signing subject when none was set; `out` receives it.
bool signDetached(ClsCrypt &crypt, const DataBuffer &in, DataBuffer &out, LogBase &log) {
    Certificate *cert = nullptr;
    // Owns a certificate found by subject until the function returns. One taken from the signing
    // role is only borrowed, so `cert` itself is never freed.
    std::unique_ptr<Certificate> found;
    if (ClsCert *role = crypt.signingCert()) {
        cert = role->getCertificate();
        // A role that holds no certificate is an error; the search by subject is not tried as a
        // substitute.
        if (!cert) {
            log.logError("No signing certificate has been set. (2)");
            return false;
        }
    } else {
        // An empty subject chooses nobody; any certificate it found would sign unasked.
        if (!*crypt.signingCertSubject()) {
            log.logError("No signing certificate has been set.");
            return false;
        }
        log.logInfo("Locating certificate by subject..");
        found.reset(crypt.findCertBySubject(crypt.signingCertSubject(), log));
        if (!found) {
            crypt.logCertNotFound(crypt.signingCertSubject(), log);
            return false;
        }
        cert = found.get();
    }
    // Checked after the certificate, so when both are missing the log names the certificate.
    if (in.getSize() == 0) {
        log.logError("There is no data to sign");
        return false;
    }
    VT_Crypt msg;
    crypt.applyPreferences(msg, log);
    std::unique_ptr<DataBuffer> signature(
        msg.createDetachedSignature(cert, in.getData2(), in.getSize(), &log));
    if (!signature)
        return false;
    // `out` is touched only from here on, so a failed call leaves its earlier content in place.
    // SignBytes and SignX rely on this to return an empty buffer on failure.
    out.clear();
    out.moveFrom(signature.get());
    // Must run before the return, because `found` may own the certificate and destroys it there.
    crypt.noteCertificate(*cert);
    return true;
}

// Verifies a detached signature. A verify certificate, when set, must be the signer and is
// trusted as it stands; without one the signer must chain to a trusted root.
bool verifyDetached(ClsCrypt &crypt, const DataBuffer &data, const DataBuffer &signature,
                    LogBase &log) {
    if (signature.getSize() == 0) {
        log.logError("Signature is empty");
        return false;
    }
    if (data.getSize() == 0) {
        log.logError("No input data to verify");
        return false;
    }
    VT_Crypt msg;
    crypt.applyPreferences(msg, log);
    if (ClsCert *role = crypt.verifyCert())
        if (Certificate *expected = role->getCertificate()) {
            // The message object gets its own clone, so the certificate held by the role is not
            // shared with it.
            Certificate *copy = expected->clone();
            if (!copy) {
                log.logError("Failed to copy the verify certificate");
                return false;
            }
            msg.setCertificate(copy);
        }
    Certificate *signer = nullptr;
    const bool ok = msg.verifyDetachedSignature(signature, data.getData2(), data.getSize(), nullptr,
                                                &signer, &log);
    // Tests the signer and not `ok`: a signer reported by a failed check is recorded too, so a
    // last certificate does not mean that the signature was valid.
    if (signer) {
        crypt.noteCertificate(*signer);
        crypt.setLastCert(signer);
    }
    return ok;
}

} // namespace

bool ClsCrypt::CreateSignature(const DataBuffer &in, DataBuffer &out) {
    FacadeContext ctx(*this, "CreateSignature");
    return signDetached(*this, in, out, getLog());
}

bool ClsCrypt::CreateSignatureFromStr(XString &text, DataBuffer &out) {
    FacadeContext ctx(*this, "CreateSignature");
    DataBuffer bytes;
    textToBytes(text, bytes);
    return signDetached(*this, bytes, out, getLog());
}

DataBuffer *ClsCrypt::SignBytes(const DataBuffer &in) {
    auto *out = new DataBuffer();
    // The result is dropped on purpose of the pointer return: the caller gets a buffer to delete,
    // never null, and recognises failure by its being empty.
    CreateSignature(in, *out);
    return out;
}

DataBuffer *ClsCrypt::SignX(XString &text) {
    auto *out = new DataBuffer();
    CreateSignatureFromStr(text, *out);
    return out;
}

bool ClsCrypt::SignBytesENC(const DataBuffer &in, XString &out) {
    // Cleared up front so that a failure to sign leaves no earlier signature text behind.
    out.clear();
    DataBuffer signature;
    return CreateSignature(in, signature) && encodeBySetting(signature, out);
}

bool ClsCrypt::SignXENC(XString &text, XString &out) {
    out.clear();
    DataBuffer signature;
    return CreateSignatureFromStr(text, signature) && encodeBySetting(signature, out);
}

bool ClsCrypt::VerifySignature(const DataBuffer &data, const DataBuffer &signature) {
    FacadeContext ctx(*this, "VerifySignature");
    return verifyDetached(*this, data, signature, getLog());
}

bool ClsCrypt::VerifyBytes(const DataBuffer &data, const DataBuffer &signature) {
    return VerifySignature(data, signature);
}

bool ClsCrypt::VerifyX(XString &text, const DataBuffer &signature) {
    FacadeContext ctx(*this, "VerifySignature");
    DataBuffer bytes;
    // The signature covers bytes, not characters, so textToBytes has to yield the same bytes here
    // as it did when the text was signed.
    textToBytes(text, bytes);
    return verifyDetached(*this, bytes, signature, getLog());
}

bool ClsCrypt::VerifySignatureStr(XString &text, const DataBuffer &signature) {
    return VerifyX(text, signature);
}

// A signature text that does not decode leaves no signature, which the check reports.
bool ClsCrypt::VerifyBytesENC(const DataBuffer &data, XString &signature) {
    FacadeContext ctx(*this, "VerifySignature");
    DataBuffer decoded;
    decodeBySetting(signature, decoded);
    return verifyDetached(*this, data, decoded, getLog());
}

bool ClsCrypt::VerifyXENC(XString &text, XString &signature) {
    FacadeContext ctx(*this, "VerifySignature");
    DataBuffer bytes;
    textToBytes(text, bytes);
    DataBuffer decoded;
    // Decoding comes before the checks in verifyDetached, which looks at the signature first: with
    // both inputs empty, the log names the signature.
    decodeBySetting(signature, decoded);
    return verifyDetached(*this, bytes, decoded, getLog());
}

} // namespace vantrel
