/*
 * Holds one Certificate and presents it to callers as texts, system times and yes-or-no answers.
 * The loading methods build a Certificate and hand it to take, which frees the previous one and
 * keeps the new one only if it has a platform context. The getters read through the held pointer;
 * with nothing held they give an empty text, false or the present time. Loading, encoding and
 * saving open a FacadeContext before they use the log.
 */
#include "include/crypto/ClsCert.h"

#include "crypto/certs/Certificate.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "platform/files/FileTime.h"
#include "platform/time/SysTime.h"

namespace vantrel {

namespace {

const char *const kVersion = "3.3.0";

// Fills the output in every case: without a certificate, or when the conversion fails, it gives
// the present time. A caller that must tell this from a real date has to check for a certificate
// first. Milliseconds are set to 0 for certificate dates but kept in the fallback.
void dateOf(const Certificate *cert, bool start, platform::SystemTime &out) {
    if (!cert || !cert->getContext()) {
        platform::getSystemTime(out);
        return;
    }
    platform::FileTime t;
    if (start)
        cert->getNotBefore(t);
    else
        cert->getNotAfter(t);
    if (!platform::fileTimeToSystemTime(t, out)) {
        platform::getSystemTime(out);
        return;
    }
    out.wMilliseconds = 0;
}

} // namespace

ClsCert::ClsCert() = default;

// With clone false this object takes over the pointer and deletes it later, so the caller must
// not. With clone true the caller still owns the one passed in.
ClsCert::ClsCert(Certificate *certificate, bool clone) {
    if (certificate)
        m_certificate = clone ? certificate->clone() : certificate;
}

ClsCert::~ClsCert() {
    delete m_certificate;
}

// Owns its argument from the moment of the call: it is either kept or deleted here. The old
// certificate is deleted first, so the held pointer itself must never be passed in. Passing null
// just empties the object and returns false.
bool ClsCert::take(Certificate *certificate) {
    delete m_certificate;
    m_certificate = nullptr;
    if (certificate && certificate->getContext()) {
        m_certificate = certificate;
        return true;
    }
    delete certificate;
    return false;
}

bool ClsCert::LoadFromFileX(XString &path) {
    FacadeContext frame(*this, "LoadFromFile");
    DataBuffer bytes;
    if (!bytes.loadFileUtf8(path.getUtf8(), &getLog()))
        return false;
    return take(Certificate::createFromBinary(bytes.getData2(), bytes.getSize(), getLog()));
}

bool ClsCert::LoadFromBase64X(XString &text) {
    FacadeContext frame(*this, "LoadFromBase64");
    // The false that comes back for null is ignored; the call drops the old certificate before the
    // new text is parsed.
    take(nullptr);
    const StringBuffer &sb = text.getUtf8Sb();
    return take(
        Certificate::createFromText(sb.getString(), static_cast<uint32_t>(sb.getSize()), getLog()));
}

bool ClsCert::LoadFromBinary(DataBuffer &bytes) {
    FacadeContext frame(*this, "LoadFromBinary");
    take(nullptr);
    return take(Certificate::createFromBinary(bytes.getData2(), bytes.getSize(), getLog()));
}

bool ClsCert::SetFromEncodedX(XString &text) {
    FacadeContext frame(*this, "SetFromEncoded");
    take(nullptr);
    const StringBuffer &sb = text.getUtf8Sb();
    // A constructor cannot return null, so a text that yields no certificate shows up as a missing
    // context, which take turns into false and an empty object.
    return take(new Certificate(sb.getString(), static_cast<uint32_t>(sb.getSize()), getLog()));
}

bool ClsCert::GetEncoded(StringBuffer &out) {
    FacadeContext frame(*this, "GetEncoded");
    if (!m_certificate) {
        getLog().logError("Object does not contain a certificate");
        return false;
    }
    return m_certificate->getEncoded(out, getLog());
}

// Clearing first means that a failure leaves an empty text instead of an older value. GetEncoded
// itself logs the reason when no certificate is held.
void ClsCert::GetEncodedX(XString &out) {
    StringBuffer text;
    out.clear();
    if (GetEncoded(text))
        out.setFromUtf8(text.getString());
}

bool ClsCert::SaveToFile(XString &path) {
    FacadeContext frame(*this, "SaveToFile");
    return m_certificate && m_certificate->saveToFile(path, getLog());
}

bool ClsCert::HasPrivateKey() {
    return m_certificate && m_certificate->hasPrivateKey();
}

// The output is overwritten even when there is no certificate or no such part, so no earlier value
// survives. The other text getters below work the same way.
void ClsCert::getSubjectPartX(const char *key, XString &out) {
    StringBuffer part;
    if (m_certificate)
        m_certificate->getSubjectPart(key, part);
    out.setFromUtf8(part.getString());
}

void ClsCert::getIssuerPartX(const char *key, XString &out) {
    StringBuffer part;
    if (m_certificate)
        m_certificate->getIssuerPart(key, part);
    out.setFromUtf8(part.getString());
}

void ClsCert::get_SubjectDNX(XString &out) {
    StringBuffer dn;
    if (m_certificate)
        m_certificate->getSubjectDN(dn);
    out.setFromUtf8(dn.getString());
}

void ClsCert::get_IssuerDNX(XString &out) {
    StringBuffer dn;
    if (m_certificate)
        m_certificate->getIssuerDN(dn);
    out.setFromUtf8(dn.getString());
}

void ClsCert::get_SerialNumberX(XString &out) {
    StringBuffer serial;
    if (m_certificate)
        m_certificate->getSerialNumber(serial);
    out.setFromUtf8(serial.getString());
}

void ClsCert::get_Sha1Thumbprint(XString &out) {
    DataBuffer hash;
    StringBuffer text;
    if (m_certificate && m_certificate->getSha1Thumbprint(hash)) {
        static const char kHex[] = "0123456789ABCDEF";
        for (uint32_t i = 0; i < hash.getSize(); ++i) {
            // Writes the high four bits first, then the low four: the byte 0xA7 gives digits 10
            // and 7, so "A7". A 20-byte SHA-1 hash becomes 40 characters without separators.
            text.appendChar(kHex[hash.byteAt(i) >> 4]);
            text.appendChar(kHex[hash.byteAt(i) & 15]);
        }
    }
    out.setFromUtf8(text.getString());
}

void ClsCert::get_Rfc822NameX(XString &out) {
    StringBuffer name;
    if (m_certificate)
        m_certificate->getRfc822Name(name);
    out.setFromUtf8(name.getString());
}

void ClsCert::get_VersionX(XString &out) {
    out.setFromUtf8(kVersion);
}

void ClsCert::get_ValidFrom(platform::SystemTime &out) {
    dateOf(m_certificate, true, out);
}

void ClsCert::get_ValidTo(platform::SystemTime &out) {
    dateOf(m_certificate, false, out);
}

// Like the flag getters after it, this asks for the context before putting the question, so a
// certificate without one answers false.
bool ClsCert::get_ForSecureEmail() {
    return m_certificate && m_certificate->getContext() && m_certificate->forSecureEmail();
}

bool ClsCert::get_ForServerAuthentication() {
    return m_certificate && m_certificate->getContext() && m_certificate->forServerAuthentication();
}

bool ClsCert::get_ForClientAuthentication() {
    return m_certificate && m_certificate->getContext() && m_certificate->forClientAuthentication();
}

bool ClsCert::get_ForCodeSigning() {
    return m_certificate && m_certificate->getContext() && m_certificate->forCodeSigning();
}

bool ClsCert::get_ForTimeStamping() {
    return m_certificate && m_certificate->getContext() && m_certificate->forTimeStamping();
}

// False also covers an empty object, so on its own it does not show that a signature was checked
// and failed.
bool ClsCert::get_SignatureVerified() {
    return m_certificate && m_certificate->getContext() && m_certificate->signatureVerified();
}

bool ClsCert::get_TrustedRoot() {
    return m_certificate && m_certificate->getContext() && m_certificate->trustedRoot();
}

// Asks chainTimeInvalid, whereas the searches in CertificateStore filter with isExpired. The two
// are separate tests, so do not swap one for the other.
bool ClsCert::get_Expired() {
    return m_certificate && m_certificate->getContext() && m_certificate->chainTimeInvalid();
}

bool ClsCert::get_Revoked() {
    return m_certificate && m_certificate->getContext() && m_certificate->isRevoked(getLog());
}

} // namespace vantrel
