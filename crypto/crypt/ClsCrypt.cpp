/*
 * Holds the settings of an encryption object: algorithm, cipher mode, encoding, hash, charset,
 * key, IV, provider preferences and certificates. Text setters clean up a name and map it to an
 * integer code, falling back to a default rather than failing, and the getters map codes back to
 * fixed names. Key and IV bytes live in two buffers that are wiped before being replaced and again
 * on destruction. Certificates for signing, verifying and encrypting are held as owned wrappers,
 * supplied directly or looked up by subject in the search stores. The lookup runs when the subject
 * is set, so the stores must be configured first.
 */
#include "include/crypto/ClsCrypt.h"

#include "crypto/certs/Certificate.h"
#include "crypto/certs/CertificateStore.h"
#include "crypto/certs/SecretText.h"
#include "crypto/certs/VT_Crypt.h"
#include "crypto/ciphers/SymmetricAlgorithm2.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCSP.h"
#include "include/crypto/ClsCert.h"
#include "include/crypto/ClsCertStore.h"
#include "platform/system/CodePages.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/crypto/SecureZero.h"

#include <algorithm>

namespace vantrel {

namespace {

// In bytes, the block size of AES and Twofish. It caps what put_IV stores and what get_IV returns.
constexpr uint32_t kMaxIv = 16;

// The name as the setters compare it: `drop` characters removed, trimmed, lower case.
void normalise(StringBuffer &sb, const char *text, bool dropBlanks) {
    // A null name is treated as empty, so the setters that pass it on end up at their defaults.
    sb.setString(text ? text : "");
    sb.removeCharOccurances('-');
    // With blanks kept, "SHA-256" becomes "sha256", but "sha 256" keeps its inner blank and
    // matches no table entry. Setters that compare only a prefix drop the blanks too.
    if (dropBlanks)
        sb.removeCharOccurances(' ');
    sb.trimWhitespace();
    sb.toLowerCaseAscii();
}

} // namespace

ClsCrypt::ClsCrypt() {
    m_charset.setByCodePage(platform::getAnsiCodePage());
    // Reported as the last algorithm until noteCertificate replaces it with a certificate's public
    // key algorithm.
    m_lastAlgorithm.setString("rijndael");
}

// The certificate pointers are deleted unconditionally, so each must be null or owned by this
// object at all times. The methods here that delete one reset or reassign it straight away for
// that reason.
ClsCrypt::~ClsCrypt() {
    delete m_encryptCert;
    delete m_signingCert;
    delete m_verifyCert;
    delete m_lastCert;
    m_standardSearchStores.removeAllObjects();
    m_addedSearchStores.removeAllObjects();
    wipe(m_secretKey);
    wipe(m_iv);
}

void ClsCrypt::wipe(DataBuffer &buffer) {
    wipeData(buffer);
}

// Matches whole names after clean-up, so "Blowfish-2" selects blowfish2. Any other text, including
// "aes", "rijndael" and an empty name, selects AES.
void ClsCrypt::put_CryptAlgorithm(const char *nameUtf8) {
    StringBuffer sb;
    normalise(sb, nameUtf8, false);
    if (sb.equals("blowfish2"))
        m_cryptAlgorithm = kAlgBlowfish2;
    else if (sb.equals("blowfish"))
        m_cryptAlgorithm = kAlgBlowfish;
    else if (sb.equals("twofish"))
        m_cryptAlgorithm = kAlgTwofish;
    else if (sb.equals("pki"))
        m_cryptAlgorithm = kAlgPki;
    else if (sb.equals("none"))
        m_cryptAlgorithm = kAlgNone;
    else
        m_cryptAlgorithm = kAlgAes;
}

// The two codes that are not symmetric ciphers are handled here because algorithmName would report
// them as "rijndael".
void ClsCrypt::get_CryptAlgorithm(XString &out) {
    switch (m_cryptAlgorithm) {
    case kAlgPki:
        out.setFromUtf8("pki");
        break;
    case kAlgNone:
        out.setFromUtf8("none");
        break;
    default:
        out.setFromUtf8(algorithmName(m_cryptAlgorithm));
        break;
    }
}

const char *ClsCrypt::algorithmName(int32_t code) {
    switch (code) {
    case kAlgBlowfish:
        return "blowfish";
    case kAlgTwofish:
        return "twofish";
    case kAlgBlowfish2:
        return "blowfish2";
    default:
        return "rijndael";
    }
}

void ClsCrypt::SetAlgorithmRijndael() {
    m_cryptAlgorithm = kAlgAes;
}
void ClsCrypt::SetAlgorithmBlowfish() {
    m_cryptAlgorithm = kAlgBlowfish;
}
void ClsCrypt::SetAlgorithmTwofish() {
    m_cryptAlgorithm = kAlgTwofish;
}
void ClsCrypt::SetAlgorithmRSA() {
    m_cryptAlgorithm = kAlgPki;
}

void ClsCrypt::put_CipherModeX(XString &mode) {
    StringBuffer sb;
    normalise(sb, mode.getUtf8(), true);
    // "CBC" becomes "cbc" and gives 0. The getter reports 0 as "cbc" and any other value as "ecb".
    m_cipherMode = sb.beginsWith("cb") ? 0 : 1;
}

void ClsCrypt::get_CipherModeX(XString &out) {
    out.setFromUtf8(m_cipherMode == 0 ? "cbc" : "ecb");
}

void ClsCrypt::put_CipherMode(int32_t mode) {
    m_cipherMode = mode;
}

void ClsCrypt::put_PaddingScheme(int32_t scheme) {
    m_paddingScheme = scheme;
}
int32_t ClsCrypt::get_PaddingScheme() const {
    return m_paddingScheme;
}

void ClsCrypt::put_KeyLength(int32_t bits) {
    m_keyLength = bits;
}
int32_t ClsCrypt::get_KeyLength() const {
    return m_keyLength;
}

void ClsCrypt::put_EncodingModeX(XString &name) {
    StringBuffer sb;
    normalise(sb, name.getUtf8(), true);
    // Only the start of the name counts, so "Quoted-Printable" becomes "quotedprintable" and
    // matches "q". No entry is a prefix of another, which makes their order irrelevant, but a new
    // entry must keep that true or be placed with care.
    static const struct {
        const char *prefix;
        int32_t code;
    } prefixes[] = {{"base", kEncBase64}, {"q", kEncQp},    {"hex", kEncHex},
                    {"ur", kEncUrl},      {"ht", kEncHtml}, {"an", kEncAnsi}};
    // Set before the search so that an unmatched name leaves Base64.
    m_encodingMode = kEncBase64;
    for (const auto &p : prefixes) {
        if (sb.beginsWith(p.prefix)) {
            m_encodingMode = p.code;
            break;
        }
    }
}

void ClsCrypt::get_EncodingModeX(XString &out) {
    static const char *const names[] = {"base64", "qp", "hex", "url", "html", "ansi"};
    // The names are indexed by code minus one, so their order must follow the kEnc constants. Code
    // 3 reads names[2], "hex", and a code outside 1 to 6 is reported as "base64".
    int32_t i = (m_encodingMode >= 1 && m_encodingMode <= 6) ? m_encodingMode : 1;
    out.setFromUtf8(names[i - 1]);
}

void ClsCrypt::put_HashAlgorithm(const char *nameUtf8) {
    StringBuffer sb;
    normalise(sb, nameUtf8, false);
    static const struct {
        const char *name;
        int32_t code;
    } names[] = {{"sha1", kHashSha1},     {"sha256", kHashSha256}, {"sha384", kHashSha384},
                 {"sha512", kHashSha512}, {"md2", kHashMd2},       {"md5", kHashMd5},
                 {"haval", kHashHaval}};
    // The default for a name that is not in the table, which is compared as a whole and not by
    // prefix.
    m_hashAlgorithm = kHashSha1;
    for (const auto &n : names) {
        if (sb.equals(n.name)) {
            m_hashAlgorithm = n.code;
            break;
        }
    }
}

void ClsCrypt::get_HashAlgorithm(XString &out) {
    // Position is the code minus one, which is why "sha256" stands last, at code 7, and not beside
    // the other SHA names. Reordering this list would make the getter disagree with the stored
    // codes.
    static const char *const names[] = {"sha1", "sha384", "sha512", "md2",
                                        "md5",  "haval",  "sha256"};
    int32_t i = (m_hashAlgorithm >= 1 && m_hashAlgorithm <= 7) ? m_hashAlgorithm : 1;
    out.setFromUtf8(names[i - 1]);
}

void ClsCrypt::put_CompressionAlgorithmX(XString &) {}

void ClsCrypt::get_CompressionAlgorithmX(XString &out) {
    out.setFromUtf8("bzip2");
}

// Hyphens are kept here, unlike in the other name setters, because charset names contain them, as
// in "utf-8".
void ClsCrypt::put_Charset(XString &name) {
    StringBuffer sb;
    sb.setString(name.getUtf8());
    sb.toLowerCaseAscii();
    sb.trimWhitespace();
    if (!sb.equals("ansi")) {
        m_charset.setByName(sb.getString());
        // A code page of 0 means the name was not recognised; control then falls through to the
        // system's ANSI code page, the same result as for "ansi".
        if (m_charset.getCodePage() != 0)
            return;
    }
    m_charset.setByCodePage(platform::getAnsiCodePage());
}

void ClsCrypt::get_Charset(XString &out) {
    out.setFromUtf8(m_charset.getName());
}

void ClsCrypt::put_IV(const DataBuffer &iv) {
    wipe(m_iv);
    // Input beyond 16 bytes is ignored, and a shorter IV is stored at its own length; ivBlock does
    // the zero padding. The append needs wipe to have emptied the buffer. Empty input still counts
    // as an IV, because the flag is set regardless of size.
    m_iv.append(iv.getData2(), std::min(iv.getSize(), kMaxIv));
    m_hasIV = true;
}

void ClsCrypt::get_IV(DataBuffer &out) {
    out.clear();
    if (m_hasIV)
        out.append(m_iv.getData2(), std::min(m_iv.getSize(), kMaxIv));
}

bool ClsCrypt::get_HasIV() const {
    return m_hasIV;
}

// Produces exactly `count` bytes whatever the stored length. With an 8-byte IV and a count of 16,
// the last 8 bytes are zero; with a 16-byte IV and a count of 8, only the first 8 are used.
// Without an IV the block is all zeros.
void ClsCrypt::ivBlock(unsigned char *out, uint32_t count) const {
    std::fill(out, out + count, 0);
    if (m_hasIV)
        std::copy_n(m_iv.getData2(), std::min(count, m_iv.getSize()), out);
}

bool ClsCrypt::RandomizeIV() {
    // The size follows the key length, not the block size: 128 bits give 16 bytes and 256 bits
    // give 32, of which get_IV returns the first 16. A key length of zero or less gives an empty
    // IV and skips the generator.
    uint32_t count = m_keyLength > 0 ? static_cast<uint32_t>(m_keyLength) / 8 : 0;
    wipe(m_iv);
    DataBuffer fresh(count);
    fresh.setDataSize(count);
    if (count && !platform::secureRandomBytes(fresh.getData2(), count)) {
        getLog().logError("The system's random generator failed.");
        return false;
    }
    m_iv.append(fresh);
    wipe(fresh);
    m_hasIV = true;
    return true;
}

// Unlike RandomizeIV, this yields 16 bytes whatever the key length. The random bytes are drawn
// before the old IV is wiped, so a failure leaves the IV and its flag unchanged.
bool ClsCrypt::GenerateRandomIV() {
    unsigned char bytes[kMaxIv];
    if (!platform::secureRandomBytes(bytes, sizeof bytes)) {
        getLog().logError("The system's random generator failed.");
        return false;
    }
    wipe(m_iv);
    m_iv.append(bytes, sizeof bytes);
    platform::secureWipe(bytes, sizeof bytes);
    m_hasIV = true;
    return true;
}

void ClsCrypt::put_SecretKey(const DataBuffer &key) {
    wipe(m_secretKey);
    m_secretKey.append(key);
}

void ClsCrypt::get_SecretKey(DataBuffer &out) {
    out.clear();
    out.append(m_secretKey);
}

// Stores the derived bytes at full length; only GenerateSecretKey cuts them to the key length.
void ClsCrypt::PassPhraseToSecretKeyAnsi(const char *phrase) {
    SymmetricAlgorithm2 derive;
    derive.setPassPhraseCString(phrase ? phrase : "");
    wipe(m_secretKey);
    derive.getKeyBytes(m_secretKey);
}

bool ClsCrypt::GenerateSecretKey(XString &phrase, DataBuffer &out) {
    SymmetricAlgorithm2 derive;
    wipe(out);
    if (!derive.setPassPhraseText(phrase, m_charset.getCodePage()))
        return false;
    derive.getKeyBytes(out);
    // Derived material is only ever cut, never extended. If 20 bytes were derived and the key
    // length is 128, 16 are kept and 4 dropped; a key length of zero or less keeps none.
    uint32_t wanted = m_keyLength > 0 ? static_cast<uint32_t>(m_keyLength) / 8 : 0;
    if (out.getSize() > wanted) {
        // The surplus is wiped while it still lies within the buffer's size, before shorten puts
        // it out of reach.
        platform::secureWipe(out.getData2() + wanted, out.getSize() - wanted);
        out.shorten(out.getSize() - wanted);
    }
    return true;
}

// Storing through put_SecretKey wipes the previous key, and the decoded temporary is wiped here so
// that no second copy of the key is left in it.
void ClsCrypt::SetEncodedKey(XString &text, XString &encoding) {
    DataBuffer bytes;
    Decode(text, encoding, bytes);
    put_SecretKey(bytes);
    wipe(bytes);
}

void ClsCrypt::SetEncodedIV(XString &text, XString &encoding) {
    DataBuffer bytes;
    Decode(text, encoding, bytes);
    // Going through put_IV applies the 16-byte limit and sets the IV flag.
    put_IV(bytes);
    wipe(bytes);
}

void ClsCrypt::GetEncodedKey(XString &encoding, XString &out) {
    Encode(m_secretKey, encoding, out);
}

void ClsCrypt::GetEncodedIV(XString &encoding, XString &out) {
    Encode(m_iv, encoding, out);
}

// Copies the provider's settings into this object, so later changes to `csp` have no effect until
// SetCSP is called again. applyPreferences uses them only when the provider name is not empty.
bool ClsCrypt::SetCSP(ClsCSP *csp) {
    FacadeContext ctx(*this, "SetCSP");
    LogBase &log = getLog();
    log.logTimestamp(1);
    if (!csp) {
        log.logError("Input parameter is NULL");
        return false;
    }
    m_cspSettings.m_useProvider = 1;
    m_cspSettings.m_hashAlgId = csp->get_HashAlgorithmID();
    m_cspSettings.m_hashBits = csp->get_HashNumBits();
    m_cspSettings.m_encryptAlgId = csp->get_EncryptAlgorithmID();
    m_cspSettings.m_encryptBits = csp->get_EncryptNumBits();
    log.logTimestamp(2);
    // Each name is cleared before it is fetched so that no text from an earlier provider can
    // remain.
    m_cspSettings.m_hashAlgName.clear();
    csp->getHashAlgorithmSb(m_cspSettings.m_hashAlgName);
    m_cspSettings.m_encryptAlgName.clear();
    csp->getEncryptAlgorithmSb(m_cspSettings.m_encryptAlgName);
    m_cspSettings.m_providerName.clear();
    csp->getProviderNameSb(m_cspSettings.m_providerName);
    m_cspSettings.m_keyContainerName.clear();
    csp->getKeyContainerNameSb(m_cspSettings.m_keyContainerName);
    log.logTimestamp(3);
    log.logData("EncryptAlgorithm", m_cspSettings.m_encryptAlgName.getString());
    log.logDataInt("EncryptNumBits", m_cspSettings.m_encryptBits);
    log.logData("HashAlgorithm", m_cspSettings.m_hashAlgName.getString());
    log.logData("ProviderName", m_cspSettings.m_providerName.getString());
    log.logData("KeyContainerName", m_cspSettings.m_keyContainerName.getString());
    return true;
}

// The old certificate goes first, so passing null clears the role, though the result is then
// false. After any failure the role is empty; the previous certificate is not restored.
bool ClsCrypt::setRoleCert(ClsCert *&role, ClsCert *cert, const char *context) {
    FacadeContext ctx(*this, context);
    delete role;
    // Reset at once because the early returns below would otherwise leave a dangling pointer for
    // the destructor to delete again.
    role = nullptr;
    if (!cert || !cert->getCertificate())
        return false;
    auto *copy = new ClsCert(cert->getCertificate(), true);
    if (!copy->getCertificate()) {
        delete copy;
        getLog().logError("Failed to copy the certificate.");
        return false;
    }
    role = copy;
    return true;
}

bool ClsCrypt::SetSigningCertificate2(ClsCert *cert) {
    return setRoleCert(m_signingCert, cert, "SetSigningCertificate");
}

bool ClsCrypt::SetVerifyCertificate(ClsCert *cert) {
    return setRoleCert(m_verifyCert, cert, "SetVerifyCertificate");
}

bool ClsCrypt::SetEncryptCertificate2(ClsCert *cert) {
    return setRoleCert(m_encryptCert, cert, "SetEncryptCertificate");
}

void ClsCrypt::put_SigningCertSubjectX(XString &subject) {
    m_signingCertSubject.setString(subject.getUtf8());
    delete m_signingCert;
    m_signingCert = nullptr;
    if (m_signingCertSubject.getSize() == 0)
        return;
    // A failed search leaves the certificate null while the subject text stays stored, so the
    // getter still returns it.
    if (Certificate *found = findCertBySubject(m_signingCertSubject.getString(), getLog()))
        m_signingCert = new ClsCert(found, false);
}

void ClsCrypt::get_SigningCertSubjectX(XString &out) {
    out.setFromUtf8(m_signingCertSubject.getString());
}

void ClsCrypt::put_EncryptCertSubjectX(XString &subject) {
    m_encryptCertSubject.setString(subject.getUtf8());
    delete m_encryptCert;
    m_encryptCert = nullptr;
    if (m_encryptCertSubject.getSize() == 0)
        return;
    if (Certificate *found = findCertBySubject(m_encryptCertSubject.getString(), getLog()))
        m_encryptCert = new ClsCert(found, false);
}

void ClsCrypt::get_EncryptCertSubjectX(XString &out) {
    out.setFromUtf8(m_encryptCertSubject.getString());
}

void ClsCrypt::get_LastAlgorithmX(XString &out) {
    out.setFromUtf8(m_lastAlgorithm.getString());
}

void ClsCrypt::get_LastCertSubjectX(XString &out) {
    out.setFromUtf8(m_lastCertSubject.getString());
}

// Returns a new object that the caller must delete, or null when there is no last certificate or
// copying fails.
ClsCert *ClsCrypt::get_LastCert() {
    if (!m_lastCert || !m_lastCert->getCertificate())
        return nullptr;
    auto *copy = new ClsCert(m_lastCert->getCertificate(), true);
    if (!copy->getCertificate()) {
        delete copy;
        return nullptr;
    }
    return copy;
}

bool ClsCrypt::AddSearchCertStore(ClsCertStore *store) {
    FacadeContext ctx(*this, "AddSearchCertStore");
    LogBase &log = getLog();
    if (!store) {
        log.logError("Input parameter is NULL");
        return false;
    }
    if (!store->getStore()) {
        log.logError("Certificate store is missing");
        return false;
    }
    // The list holds its own duplicate, so the caller stays free to release `store` afterwards.
    // The destructor disposes of the duplicates.
    CertificateStore *dup = store->getStore()->duplicate(log);
    if (!dup)
        return false;
    m_addedSearchStores.append(dup);
    return true;
}

bool ClsCrypt::get_UseStandardSearchCertStores() const {
    return m_useStandardSearchStores;
}

void ClsCrypt::put_UseStandardSearchCertStores(bool use) {
    m_useStandardSearchStores = use;
}

void ClsCrypt::get_VersionX(XString &out) {
    out.setFromUtf8("4.0.0");
}

bool ClsCrypt::textToBytes(XString &text, DataBuffer &out) {
    return text.getConverted(m_charset, out);
}

bool ClsCrypt::bytesToText(const DataBuffer &in, XString &out) {
    // Converts by way of UTF-16: 1200 is the Windows code page number for UTF-16 little-endian.
    // The size is halved below because it counts bytes, so 10 bytes make 5 code units. The output
    // is set even when the conversion reports failure.
    DataBuffer utf16;
    EncodingConvert conv;
    bool ok = conv.EncConvert(m_charset.getCodePage(), 1200, in.getData2(), in.getSize(), utf16);
    out.setFromUnicode2(reinterpret_cast<const char16_t *>(utf16.getData2()),
                        static_cast<int>(utf16.getSize() / 2));
    return ok;
}

// The two lists are alternatives and are not merged: while the standard stores are enabled, added
// stores are not searched. The standard stores are opened on first use and then kept; if opening
// yields none, the next call tries again.
ExtPtrArray &ClsCrypt::searchStores(LogBase &log) {
    if (!m_useStandardSearchStores)
        return m_addedSearchStores;
    if (m_standardSearchStores.getSize() == 0)
        openStandardSearchCertStores(m_standardSearchStores, true, log);
    return m_standardSearchStores;
}

Certificate *ClsCrypt::findCertBySubject(const char *subject, LogBase &log) {
    ExtPtrArray &stores = searchStores(log);
    // The pass is the outer loop, so a better kind of match wins over store order: a subject match
    // in the second store is preferred to a secure-email match in the first. Pass 1 calls
    // findForSecureEmail with false and pass 2 with true.
    for (int pass = 0; pass < 3; ++pass) {
        for (int i = 0; i < stores.getSize(); ++i) {
            auto *store = stores.elementAtT<CertificateStore>(i);
            if (!store)
                continue;
            Certificate *found = pass == 0 ? store->findBySubject(subject)
                                           : store->findForSecureEmail(subject, pass == 2);
            if (found)
                return found;
        }
    }
    return nullptr;
}

void ClsCrypt::logCertNotFound(const char *subject, LogBase &log) {
    log.logError("Failed to find certificate in certificate stores");
    log.logData("searchingForCert", subject);
    // Uses the same selection as findCertBySubject, so the log names the stores that a search
    // under the current setting covers.
    ExtPtrArray &stores = searchStores(log);
    for (int i = 0; i < stores.getSize(); ++i) {
        auto *store = stores.elementAtT<CertificateStore>(i);
        if (!store)
            continue;
        StringBuffer where;
        store->describe(where);
        log.logData("certStore", where.getString());
    }
}

void ClsCrypt::applyPreferences(VT_Crypt &msg, LogBase &log) {
    if (m_cspSettings.m_providerName.getSize() != 0)
        msg.setPreferences(m_cspSettings, &log);
}

// Records the subject and key algorithm as text, separately from the object kept by setLastCert;
// neither method updates the other's fields.
void ClsCrypt::noteCertificate(const Certificate &cert) {
    m_lastCertSubject.clear();
    cert.getSubjectName(m_lastCertSubject);
    m_lastAlgorithm.clear();
    cert.getPublicKeyAlgorithm(m_lastAlgorithm);
}

void ClsCrypt::setLastCert(Certificate *cert) {
    delete m_lastCert;
    m_lastCert = cert ? new ClsCert(cert, false) : nullptr;
}

} // namespace vantrel
