/*
 * Encrypts, decrypts, signs and verifies CMS messages, and searches the standard certificate
 * stores for the certificates this needs. Encryption and signing share the provider held in m_csp,
 * acquired on first use or set by setPreferences, and the algorithms chosen there, with AES-256
 * and SHA-256 as defaults. Both verify methods run checkEverySigner, which takes a certificate
 * lookup and a trust test and records its findings in a SignerWalk. A certificate given to
 * setCertificate replaces chain building as the trust test for detached signatures. Results are
 * built in local buffers and handed over on success.
 */
#include "crypto/certs/VT_Crypt.h"

#include "crypto/certs/CertChain.h"
#include "crypto/certs/CertStoreDescription.h"
#include "crypto/certs/Certificate.h"
#include "crypto/certs/CertificateStore.h"
#include "crypto/provider/CryptoAlg.h"
#include "crypto/provider/CryptoSP.h"
#include "crypto/provider/CryptoSettings.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/Memory.h"
#include "foundation/log/LogNull.h"
#include "platform/certs/CertTrust.h"
#include "platform/certs/CmsMessage.h"
#include "platform/system/OsError.h"
#include "platform/system/UserName.h"
#include "platform/tls/TlsPeerChain.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace vantrel {

namespace {

constexpr size_t kMaxUserName = 400;
// Upper limit on the certificates that sign puts into one message.
constexpr int kMaxCarried = 20;
const char *const kAes256Oid = "2.16.840.1.101.3.4.1.42";
const char *const kSha256Oid = "2.16.840.1.101.3.4.2.1";
const char *const kRc2Oid = "1.2.840.113549.3.2";

std::string currentUser() {
    std::string user = platform::userName();
    if (user.size() > kMaxUserName)
        user.resize(kMaxUserName);
    return user;
}

// The format has to consume exactly one unsigned value. The longest result of "0x%x" is ten
// characters and a terminator, which fits the 16 bytes.
std::string hex(uint32_t value, const char *format) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Takes the code as an argument because the CMS calls return theirs, while the provider calls
// leave it in the last error.
void logSystemError(LogBase &log, const char *prefix, uint32_t code) {
    std::string text = prefix;
    text += platform::errorText(code);
    log.logError(text.c_str());
}

// Owns the stores of a search list.
struct StoreList {
    ExtPtrArray stores;
    ~StoreList() { stores.removeAllObjects(); }
    // The returned function keeps a pointer to this list, so the list has to outlive it. Stores
    // are asked in list order and the first match wins; without a match the result is a null
    // pointer.
    platform::CertLookup lookup() const {
        return [this](const std::vector<uint8_t> &issuer, const std::vector<uint8_t> &serial) {
            for (int i = 0; i < stores.getSize(); ++i)
                if (auto *s = stores.elementAtT<CertificateStore>(i))
                    if (platform::CertPtr c = s->findContextByCertInfo(issuer, serial))
                        return c;
            return platform::CertPtr();
        };
    }
};

// The standard stores, opened when the lookup first runs.
platform::CertLookup standardStoreLookup(std::shared_ptr<StoreList> &holder) {
    // The caller's holder is captured by reference and must outlive the lookup. It stays null
    // until a signer's certificate is missing from the message, so a message that carries its
    // certificates opens no store. Later calls reuse the opened list.
    return [&holder](const std::vector<uint8_t> &issuer, const std::vector<uint8_t> &serial) {
        if (!holder) {
            holder = std::make_shared<StoreList>();
            LogNull quiet;
            openStandardSearchCertStores(holder->stores, true, quiet);
        }
        return holder->lookup()(issuer, serial);
    };
}

// The RC2 parameter version that RFC 2268 assigns an effective key length.
int rc2Version(int bits) {
    switch (bits) {
    case 128:
        return 58;
    case 64:
        return 120;
    case 56:
        return 52;
    default:
        return 160;
    }
}

// 0 when the signer's certificate chains, valid now, to a trusted root and is not revoked;
// otherwise the trust error. The chain status is logged.
uint32_t signerTrust(const platform::CertContext &signer,
                     const std::vector<platform::CertPtr> &carried, LogBase &log) {
    uint32_t bits = 0;
    // A chain that cannot be built counts as not trusted, so the lack of a status never passes for
    // a good one.
    if (!platform::certChainStatusWith(signer, carried, bits)) {
        log.logError("Failed to build the signer's certificate chain");
        return platform::kCertEChaining;
    }
    log.logData("chainStatus", hex(bits, "0x%x").c_str());
    uint32_t rc = 0;
    // Several bits can be set at once, and the order here decides which error is reported: an
    // expired certificate under an untrusted root gives kCertEExpired. A bit without a branch of
    // its own still fails, as kCertEChaining. The separate revocation query runs when no bit is
    // set.
    if (bits & platform::CERT_TRUST_IS_REVOKED)
        rc = platform::kCryptERevoked;
    else if (bits & platform::CERT_TRUST_IS_NOT_SIGNATURE_VALID)
        rc = platform::kNteBadSignature;
    else if (bits & platform::CERT_TRUST_IS_NOT_TIME_VALID)
        rc = platform::kCertEExpired;
    else if (bits & platform::CERT_TRUST_IS_UNTRUSTED_ROOT)
        rc = platform::kCertEUntrustedRoot;
    else if (bits)
        rc = platform::kCertEChaining;
    else if (platform::certRevocationStatus(signer) == platform::kCryptERevoked)
        rc = platform::kCryptERevoked;
    if (rc)
        logSystemError(log, "Signer certificate not trusted: ", rc);
    return rc;
}

// 0 when the signer's certificate is the anchor itself (the same encoding), which the caller
// trusts as it stands; otherwise the untrusted-root error.
uint32_t signerIsAnchor(const platform::CertContext &signer, const Certificate &anchor,
                        LogBase &log) {
    // The whole encoding is compared, not name or serial number, so a renewed certificate with the
    // same subject does not match. An anchor without a context matches nothing.
    const platform::CertPtr &own = anchor.getContext();
    if (own && own->encoded() == signer.encoded())
        return 0;
    log.logError("The signer is not the verify certificate");
    return platform::kCertEUntrustedRoot;
}

// The outcome of checkEverySigner: the certificates of the signers that passed, in index
// order, and for a failure the signer (when its certificate was found) and its index.
struct SignerWalk {
    std::vector<platform::CertPtr> verified;
    platform::CertPtr failed;
    size_t failedIndex = 0;
    // The failing signer's certificate was looked for outside the message.
    bool lookedUp = false;
    // Every signature holds, whether or not its signer is trusted.
    bool intact = false;
};

using SignerTrust = std::function<uint32_t(const platform::CertContext &signer,
                                           const std::vector<platform::CertPtr> &carried)>;

// Checks signers 0, 1, ... of the message up to the last: each signature must hold, with its
// certificate from the message or else from `lookup`, and `trust` must accept the certificate.
// A message that holds no signer fails. `check` brings the data fields; the content (when
// asked for) comes with signer 0. 0 when every signer passed, else the first failure's code.
// With `pastDistrust` the walk goes on after a signer that is not trusted, so that
// `walk.intact` tells whether every signature holds; otherwise it ends at the first failure.
uint32_t checkEverySigner(platform::CmsSigned &message, platform::CmsSignerCheck check,
                          const platform::CertLookup &lookup, const SignerTrust &trust,
                          SignerWalk &walk, bool pastDistrust) {
    // The first trust failure is remembered here while the walk goes on. Its lookedUp value is
    // kept beside it because walk.lookedUp is overwritten for each signer.
    uint32_t distrust = 0;
    bool distrustLookedUp = false;
    for (size_t index = 0;; ++index) {
        platform::CertPtr signer;
        std::vector<platform::CertPtr> carried;
        // These point at locals of this round and are set anew each time. check is a by-value
        // copy, so the caller's struct is not changed.
        check.signerOut = &signer;
        check.carried = &carried;
        // The first attempt has no lookup, so a certificate carried in the message is preferred
        // and the outside stores are consulted just when it is not found there.
        check.lookup = nullptr;
        walk.lookedUp = false;
        uint32_t rc = platform::cmsVerifySigner(message, index, check);
        if (rc == platform::kCryptENotFound) {
            check.lookup = &lookup;
            walk.lookedUp = true;
            rc = platform::cmsVerifySigner(message, index, check);
        }
        // Running past the last signer is the normal end: with two signers, indexes 0 and 1 are
        // checked and index 2 gives this code. At index 0 it means there is no signer at all, and
        // the failure branch below handles it.
        if (rc == platform::kCryptENoSigner && index > 0) {
            walk.intact = true;
            walk.lookedUp = distrustLookedUp;
            return distrust;
        }
        if (rc) {
            // The signature itself does not hold (or cannot be checked).
            walk.intact = false;
            // An earlier distrust keeps its place as the reported failure. If signer 0 is
            // untrusted and signer 1 has a broken signature, the result is signer 0's code with
            // failedIndex 0, and intact is false because of signer 1.
            if (distrust) {
                walk.lookedUp = distrustLookedUp;
                return distrust;
            }
            walk.failed = signer;
            walk.failedIndex = index;
            return rc;
        }
        // Reached once the signature holds, so trust is asked about a certificate that really made
        // it.
        if (const uint32_t untrusted = trust(*signer, carried)) {
            if (!distrust) {
                distrust = untrusted;
                distrustLookedUp = walk.lookedUp;
                walk.failed = signer;
                walk.failedIndex = index;
            }
            // Stopping here leaves the later signatures unchecked, so intact is false in the sense
            // of not established.
            if (!pastDistrust) {
                walk.intact = false;
                return distrust;
            }
        } else {
            walk.verified.push_back(signer);
        }
        // The content was delivered with signer 0, so later rounds do not ask for it again.
        check.content = nullptr;
    }
}

// Writes a result straight into a DataBuffer (whose 32-bit size bounds it).
platform::ByteSink sinkInto(DataBuffer &out) {
    // The sink is told the size, then returns the place to write to, or null to refuse. It refers
    // to the buffer, which has to outlive it. The extra byte of capacity means that even n = 0
    // asks for a block.
    return [&out](size_t n) -> uint8_t * {
        if (n > UINT32_MAX - 4 || !out.ensureCapacity(static_cast<uint32_t>(n) + 1))
            return nullptr;
        out.setDataSize(static_cast<uint32_t>(n));
        return out.getData2();
    };
}

// The new buffer belongs to the caller.
DataBuffer *bufferOf(std::vector<uint8_t> &bytes) {
    auto *out = new DataBuffer();
    out->assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return out;
}

void replaceContent(DataBuffer &out, const std::vector<uint8_t> &bytes) {
    out.assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

} // namespace

// Stores are appended in the order of the specs, which is the order later searches follow. One
// that cannot be opened is left out, so the list may come back short or empty. The caller has to
// release the stores with removeAllObjects.
void openStandardSearchCertStores(ExtPtrArray &out, bool readOnly, LogBase &log) {
    // Built for its constructor, which looks at the account name that decides which stores are
    // listed.
    VT_Crypt crypt;
    ExtPtrArray specs;
    crypt.getStandardSearchStoreSpecs(specs);
    for (int i = 0; i < specs.getSize(); ++i)
        if (auto *spec = specs.elementAtT<CertStoreSpec>(i))
            if (CertificateStore *store = spec->openStore(readOnly, log))
                out.append(store);
    specs.removeAllObjects();
}

VT_Crypt::VT_Crypt() {
    const std::string user = currentUser();
    m_userName.setString(user.c_str());
    // rfind with position 0 matches at the very start alone, so this is a prefix test: "IUSR_HOST"
    // matches and "MYIUSR_HOST" does not. Case counts.
    m_isIisAccount = user.rfind("IWAM_", 0) == 0 || user.rfind("IUSR_", 0) == 0;
}

// These four raw pointers are owned by the object, so whatever is assigned to them must be heap
// objects that nobody else deletes.
VT_Crypt::~VT_Crypt() {
    delete m_certificate;
    delete m_csp;
    delete m_hashAlgorithm;
    delete m_encryptAlgorithm;
}

// Takes ownership of the certificate. Setting the held pointer again has to do nothing, or the
// object would be deleted and then kept. Null removes the certificate and brings back chain
// building for detached signatures.
void VT_Crypt::setCertificate(Certificate *cert) {
    if (cert == m_certificate)
        return;
    delete m_certificate;
    m_certificate = cert;
}

void VT_Crypt::setPreferences(const CryptoSettings &settings, LogBase *logIn) {
    LogNull none;
    LogBase &log = logIn ? *logIn : none;
    if (settings.m_providerName.getSize() == 0) {
        log.logError("VT_Crypt::setPreferences -- provider is missing");
        return;
    }
    CryptoSP *csp =
        CryptoSP::acquireCsp(settings.m_providerName.getString(),
                             settings.m_keyContainerName.getString(), true, false, false, log);
    // On this path, as with a missing provider name, the earlier provider and algorithms stay in
    // use. The system error is read first, before further logging can disturb it.
    if (!csp) {
        logSystemError(log, "", platform::getLastError());
        log.logError("Cannot create CSP according to preferences.");
        log.logData("provider", settings.m_providerName.getString());
        log.logData("keyContainer", settings.m_keyContainerName.getString());
        log.logError("No CSP created.");
        return;
    }
    // The old provider goes once its replacement exists, so a failed change never leaves the
    // object without one.
    delete m_csp;
    m_csp = csp;
    CryptoAlg *hash = m_csp->findHashAlg(settings.m_hashAlgName.getString());
    // A hash the provider does not know is replaced by its default. If there is no default either,
    // m_hashAlgorithm keeps its previous value.
    if (!hash)
        hash = m_csp->defaultHashAlg();
    if (!hash) {
        log.logInfo("No hash algorithm found in requested CSP");
    } else {
        delete m_hashAlgorithm;
        m_hashAlgorithm = hash;
    }
    CryptoAlg *cipher = m_csp->findEncryptionAlg(settings.m_encryptAlgName.getString());
    // Falling back to the provider's first cipher means messages may be encrypted with another
    // algorithm than requested; the log names the one used. With no cipher at all, the previous
    // choice stays.
    if (!cipher) {
        log.logError("Failed to get requested encryption algorithm");
        log.logData("requested_algorithm", settings.m_encryptAlgName.getString());
        cipher = m_csp->firstEncryptionAlg();
    }
    if (!cipher) {
        log.logInfo("No encryption algorithm found in requested CSP");
    } else {
        log.logData("using_algorithm", cipher->getName());
        delete m_encryptAlgorithm;
        m_encryptAlgorithm = cipher;
    }
}

// The order is the search order. An ordinary account gets four specs: machine, library, address
// book and user. The accounts recognised in the constructor get just the first and the last. The
// new specs pass to the list, whose user has to delete them.
void VT_Crypt::getStandardSearchStoreSpecs(ExtPtrArray &out) const {
    auto *machine = new CertStoreSpec();
    machine->setLocalMachineMy();
    out.append(machine);
    if (!m_isIisAccount) {
        auto *library = new CertStoreSpec();
        library->setLibraryMachineStore();
        out.append(library);
        auto *book = new CertStoreSpec();
        book->setAddressBook();
        out.append(book);
    }
    auto *user = new CertStoreSpec();
    user->setCurrentUserMy();
    out.append(user);
}

// The certificate returned belongs to the caller, and location is rewritten on a match alone. Null
// or empty text finds nothing.
Certificate *VT_Crypt::findCertForEmail(const char *text, StringBuffer &location, LogBase *log) {
    if (!text || !*text)
        return nullptr;
    LogNull none;
    StoreList list;
    openStandardSearchCertStores(list.stores, true, log ? *log : none);
    // All stores are searched without expired certificates before any is searched with them, so a
    // current certificate in the last store beats an expired one in the first.
    for (bool allowExpired : {false, true}) {
        for (int i = 0; i < list.stores.getSize(); ++i) {
            auto *store = list.stores.elementAtT<CertificateStore>(i);
            if (Certificate *c = store->findBySubjectText(text, allowExpired)) {
                location.clear();
                store->describe(location);
                return c;
            }
        }
    }
    return nullptr;
}

// One pass is enough here, since issuer and serial number name a single certificate. The first
// store that has it supplies both the result and the location.
Certificate *VT_Crypt::findCertByCertInfo(const std::vector<uint8_t> &issuerDer,
                                          const std::vector<uint8_t> &serial,
                                          StringBuffer &location, LogBase *log) {
    LogNull none;
    StoreList list;
    openStandardSearchCertStores(list.stores, true, log ? *log : none);
    for (int i = 0; i < list.stores.getSize(); ++i) {
        auto *store = list.stores.elementAtT<CertificateStore>(i);
        if (Certificate *c = store->findByCertInfo(issuerDer, serial)) {
            location.clear();
            store->describe(location);
            return c;
        }
    }
    return nullptr;
}

// Acquires the default provider once and keeps it. One chosen by setPreferences is already in
// m_csp and is used as it is.
bool VT_Crypt::haveProvider(LogBase &log) {
    if (!m_csp) {
        // The keys come from the certificates' key links, so the context opens no container.
        m_csp = CryptoSP::acquireDefaultProvider(nullptr, true, false, false, log);
        if (!m_csp) {
            log.logData("logged_on_user", m_userName.getString());
            log.logError("Failed to get Cryptographic Service Provider");
            return false;
        }
    }
    log.logData("csp", m_csp->getProviderName());
    return true;
}

bool VT_Crypt::encrypt(const unsigned char *data, uint32_t length, DataBuffer &out,
                       Certificate *recipient, LogBase *log) {
    // A null recipient needs no test here, because the list version refuses it.
    return encrypt(data, length, out, std::vector<Certificate *>{recipient}, log);
}

// Inputs are checked first, then the provider and the algorithm are settled, and the encryption
// comes last. A failure at any stage leaves out as it was.
bool VT_Crypt::encrypt(const unsigned char *data, uint32_t length, DataBuffer &out,
                       const std::vector<Certificate *> &recipients, LogBase *logIn) {
    LogNull none;
    LogBase &log = logIn ? *logIn : none;
    if (!data || length == 0) {
        log.logError("Nothing to encrypt, data size is zero");
        return false;
    }
    // Borrowed pointers: the recipients' certificates have to stay alive until cmsEncrypt returns.
    std::vector<const platform::CertContext *> contexts;
    for (Certificate *recipient : recipients) {
        // One unusable recipient refuses the whole call, so a message never goes out that a named
        // recipient cannot open.
        if (!recipient || !recipient->getContext()) {
            log.logError("No recipient certificate");
            return false;
        }
        contexts.push_back(recipient->getContext().get());
    }
    if (contexts.empty()) {
        log.logError("No recipient certificate");
        return false;
    }
    if (contexts.size() > 1)
        log.logDataInt("numRecipients", static_cast<int>(contexts.size()));
    log.logTimestamp(5);
    log.logData("logged_on_user", currentUser().c_str());
    if (!haveProvider(log))
        return false;
    log.logTimestamp(10);
    StringBuffer oid;
    int bits = 256;
    if (!m_encryptAlgorithm) {
        oid.append(kAes256Oid);
        log.logData("alg_name", "AES 256");
    } else {
        // A chosen cipher without an object identifier is an error; switching to AES here would
        // hide the caller's choice.
        if (!m_encryptAlgorithm->getOid(oid)) {
            log.logError("Unsupported encryption algorithm.");
            log.logData("alg_name", m_encryptAlgorithm->getName());
            return false;
        }
        bits = m_encryptAlgorithm->getNumBits();
        log.logData("alg_name", m_encryptAlgorithm->getName());
    }
    log.logDataInt("alg_bits", bits);
    if (oid.equals(kRc2Oid)) {
        log.logInfo("Adding RC2CBC parameter (1)");
        log.logDataInt("numBits", bits);
        log.logDataInt("rc2Version", rc2Version(bits));
        // The 40-bit version stands for every length RFC 2268 gives no version of its own.
        if (bits != 64 && bits != 128)
            bits = 40;
    }
    log.logTimestamp(20);
    log.logData("encryptOid", oid.getString());
    // A separate buffer takes the output, so data from a failed run does not reach out.
    DataBuffer message;
    const uint32_t rc =
        platform::cmsEncrypt(data, length, contexts, oid.getString(), bits, sinkInto(message));
    log.logTimestamp(30);
    if (rc) {
        if (rc == platform::kCryptEUnknownAlgo)
            log.logError("Unsupported encryption algorithm.");
        logSystemError(log, "encryptData.1: ", rc);
        return false;
    }
    out.takeBuffer(message);
    log.logTimestamp(40);
    return true;
}

// Tries the message as an encrypted one first and, if that fails, decodes it by its actual type,
// which covers signed messages. A certificate stored in certOut is new and belongs to the caller.
bool VT_Crypt::decrypt(const unsigned char *data, uint32_t length, DataBuffer &out,
                       ExtPtrArray *stores, Certificate **certOut, LogBase *logIn,
                       bool *signedOut) {
    LogNull none;
    LogBase &log = logIn ? *logIn : none;
    if (!data || length == 0) {
        log.logError("No data to decrypt");
        return false;
    }
    // The user's personal store first, then the given ones (not owned).
    std::unique_ptr<CertificateStore> personal;
    std::vector<CertificateStore *> list;
    // m_useOnlyGivenStores has an effect just when a list is given; with null stores the personal
    // store is searched all the same. If that store is needed and cannot be opened, the call fails
    // before looking at the message.
    if (!(m_useOnlyGivenStores && stores)) {
        personal.reset(CertificateStore::openCurrentUserStore(true, log));
        if (!personal)
            return false;
        list.push_back(personal.get());
    }
    for (int i = 0; stores && i < stores->getSize(); ++i)
        if (auto *s = stores->elementAtT<CertificateStore>(i))
            list.push_back(s);
    // Refers to the local list, which outlives both CMS calls below. Stores are asked in list
    // order, so the personal store wins over the given ones.
    platform::CertLookup lookup = [&list](const std::vector<uint8_t> &issuer,
                                          const std::vector<uint8_t> &serial) {
        for (CertificateStore *s : list)
            if (platform::CertPtr c = s->findContextByCertInfo(issuer, serial))
                return c;
        return platform::CertPtr();
    };
    auto giveCert = [certOut](const platform::CertPtr &c) {
        if (certOut && c)
            *certOut = new Certificate(c);
    };
    DataBuffer plain;
    platform::CertPtr recipient;
    // The error code of this attempt is not logged, since failing is the ordinary course for a
    // message that is not encrypted.
    if (platform::cmsDecrypt(data, length, lookup, sinkInto(plain), &recipient) == 0) {
        giveCert(recipient);
        out.takeBuffer(plain);
        return true;
    }
    // Written on this second path alone, so a message that cmsDecrypt opened leaves the caller's
    // value untouched.
    if (signedOut)
        *signedOut = false;
    platform::CmsDecoded decoded;
    const uint32_t rc = platform::cmsDecode(
        data, length, lookup, m_certificate ? m_certificate->getContext().get() : nullptr, decoded);
    if (rc) {
        logSystemError(
            log, rc == platform::kCryptEAsn1BadTag ? "decodeMessage.1: " : "decodeMessage.2: ", rc);
        return false;
    }
    if (signedOut)
        *signedOut = decoded.type == platform::CMSG_SIGNED;
    // A recipient takes precedence over a signer when the decoder reports both.
    giveCert(decoded.recipient ? decoded.recipient : decoded.signer);
    replaceContent(out, decoded.content);
    return true;
}

// Failure is signalled by an empty oid. The caller has to pass an empty buffer and test its size
// afterwards, as sign does.
void VT_Crypt::hashOid(StringBuffer &oid, LogBase &log) {
    if (!m_hashAlgorithm) {
        oid.append(kSha256Oid);
        log.logData("hash_alg", "SHA-256");
        log.logDataInt("alg_bits", 256);
    } else if (m_hashAlgorithm->getOid(oid)) {
        log.logData("hash_alg", m_hashAlgorithm->getName());
        log.logDataInt("alg_bits", m_hashAlgorithm->getNumBits());
    } else {
        // Emptied in case getOid wrote something before failing, because a leftover would look
        // like success to the caller.
        oid.clear();
        log.logError("Unsupported hash algorithm.");
        log.logData("alg_name", m_hashAlgorithm->getName());
        return;
    }
    log.logData("hashOid", oid.getString());
}

// Does the work for the attached and detached variants, which differ in the flag given to cmsSign
// and in the log tags: a null certificate is logged under "createDetachedSignature.3: " or
// "createAttachedSignature.1: ". The result is a new buffer for the caller, or null.
DataBuffer *VT_Crypt::sign(Certificate *cert, const unsigned char *data, uint32_t length,
                           bool detached, LogBase &log) {
    const char *tag = detached ? "createDetachedSignature" : "createAttachedSignature";
    const std::string name = tag;
    const std::string paramTag = name + (detached ? ".3: " : ".1: ");
    if (!cert) {
        log.logError((paramTag + "certificate param is null").c_str());
        return nullptr;
    }
    if (!data) {
        log.logError((paramTag + "data param is null").c_str());
        return nullptr;
    }
    log.logInfo(detached ? "creating detached digital signature"
                         : "creating attached digital signature");
    StringBuffer subject;
    cert->getSubjectDN(subject);
    log.logData("cert_subject", subject.getString());
    if (!cert->getContext()) {
        log.logError("NULL Vantrel cert handle!");
        return nullptr;
    }
    if (!haveProvider(log)) {
        logSystemError(log, (name + ".csp: ").c_str(), platform::getLastError());
        return nullptr;
    }
    StringBuffer oid;
    hashOid(oid, log);
    // hashOid has already logged the reason.
    if (oid.getSize() == 0)
        return nullptr;

    // Certificates to embed in the message, so that a verifier can find the signer's without a
    // store.
    std::vector<platform::CertPtr> carried;
    CertChain chain;
    if (m_includeCertChain) {
        chain.buildChain(*cert);
        // A chain of fewer than two entries adds nothing here and is left to the fallback below.
        // The limit counts certificates collected, not positions, so an entry without a context
        // uses up no place; a chain of 25 usable entries yields its first 20.
        if (chain.getCount() >= 2)
            for (int i = 0; i < chain.getCount() && static_cast<int>(carried.size()) < kMaxCarried;
                 ++i)
                if (platform::CertPtr c = chain.getCertContext(i))
                    carried.push_back(c);
    }
    // Covers the chain option being off, a short chain and a chain without usable contexts: the
    // signing certificate is carried in each case.
    if (carried.empty())
        carried.push_back(cert->getContext());
    if (detached)
        log.logDataInt("numberOfCerts", static_cast<int>(carried.size()));

    // Held by unique_ptr so that the error return below frees it; release hands it to the caller.
    auto message = std::make_unique<DataBuffer>();
    const uint32_t rc = platform::cmsSign(*cert->getContext(), oid.getString(), carried, detached,
                                          data, length, sinkInto(*message));
    if (rc) {
        // A missing private key gets a plain message of its own, because a certificate can be
        // present in a store without its key.
        if (rc == platform::kCryptENoKeyProperty)
            log.logError("The private key for this certificate does not exist or cannot be found.");
        else if (rc == platform::kCryptEUnknownAlgo)
            log.logError("Unsupported hash algorithm.");
        else
            logSystemError(log, (name + (detached ? ".1: " : ".2: ")).c_str(), rc);
        log.logData("error_code", hex(rc, "0x%x").c_str());
        return nullptr;
    }
    return message.release();
}

DataBuffer *VT_Crypt::createAttachedSignature(Certificate *cert, const unsigned char *data,
                                              uint32_t length, LogBase *log) {
    LogNull none;
    return sign(cert, data, length, false, log ? *log : none);
}

DataBuffer *VT_Crypt::createDetachedSignature(Certificate *cert, const unsigned char *data,
                                              uint32_t length, LogBase *log) {
    LogNull none;
    return sign(cert, data, length, true, log ? *log : none);
}

// Unlike a plain search, this goes on until a certificate actually signs: each match is tried, and
// a failure moves on to the next store.
DataBuffer *VT_Crypt::createDetachedSignatureByEmail(const char *email, const unsigned char *data,
                                                     uint32_t length, LogBase *logIn) {
    LogNull none;
    LogBase &log = logIn ? *logIn : none;
    if (!data) {
        log.logError("createDetachedSignature.10: data param is null");
        return nullptr;
    }
    if (!email) {
        log.logError("createDetachedSignature.1: Email address is NULL");
        return nullptr;
    }
    if (!*email) {
        log.logError("createDetachedSignature.2: Email address is empty");
        return nullptr;
    }
    StoreList list;
    // Stores that cannot be opened are passed over without a log entry, while signing errors do go
    // to the caller's log.
    LogNull quiet;
    openStandardSearchCertStores(list.stores, true, quiet);
    // Pass 0 asks each store for a secure e-mail certificate, pass 1 for one whose subject
    // contains the text. A secure e-mail match in the last store is therefore tried before a
    // subject match in the first.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < list.stores.getSize(); ++i) {
            auto *store = list.stores.elementAtT<CertificateStore>(i);
            Certificate *cert = pass == 0 ? store->findForSecureEmail(email, false)
                                          : store->findBySubjectText(email, false);
            // Expired certificates are considered store by store, so an expired match in the first
            // store is tried before a current one in the second. findCertForEmail orders this the
            // other way.
            if (!cert)
                cert = pass == 0 ? store->findForSecureEmail(email, true)
                                 : store->findBySubjectText(email, true);
            if (!cert)
                continue;
            // Frees the certificate at the end of each round, whether or not signing worked.
            std::unique_ptr<Certificate> owned(cert);
            DataBuffer *signature = sign(cert, data, length, true, log);
            StringBuffer where;
            store->describe(where);
            log.logData(pass == 0 ? "CertificateStoreLocation" : "CertificateStoreLoc",
                        where.getString());
            if (signature)
                return signature;
        }
    }
    // Also reached when certificates were found but none of them could sign; the log then holds
    // the signing errors above this line.
    log.logError("No certificates for signing could be located");
    return nullptr;
}

// Succeeds when every signer's signature holds and every signer's certificate is trusted. The
// content and signer objects given out are new and belong to the caller.
bool VT_Crypt::verifySignature(const DataBuffer &message, DataBuffer **contentOut,
                               Certificate **signerOut, LogBase *logIn, bool *intactOut) {
    LogNull none;
    LogBase &log = logIn ? *logIn : none;
    if (contentOut)
        *contentOut = nullptr;
    if (intactOut)
        *intactOut = false;
    if (message.getSize() == 0)
        return false;
    std::vector<uint8_t> content;
    platform::CmsSignerCheck check;
    check.content = &content;
    // Declared before the lookup that refers to it, and kept alive for the whole walk.
    std::shared_ptr<StoreList> standard;
    platform::CertLookup lookup = standardStoreLookup(standard);
    SignerWalk walk;
    uint32_t rc = 0;
    std::unique_ptr<platform::CmsSigned> parsed =
        platform::cmsOpenSigned(message.getData2(), message.getSize(), rc);
    // If the message cannot be parsed, rc keeps the code from cmsOpenSigned and the walk is
    // skipped, so intact stays false.
    if (parsed)
        rc = checkEverySigner(
            *parsed, check, lookup,
            [&log](const platform::CertContext &signer,
                   const std::vector<platform::CertPtr> &carried) {
                return signerTrust(signer, carried, log);
            },
            walk, intactOut != nullptr);
    if (intactOut)
        *intactOut = parsed && walk.intact;
    // Signer 0 stands for the message, unless a signer failed.
    const platform::CertPtr reported = rc ? walk.failed : walk.verified.front();
    if (reported && signerOut)
        *signerOut = new Certificate(reported);
    // Content whose signatures hold goes out even when a signer is not trusted, for a caller
    // that asked whether they hold.
    if (contentOut && (rc == 0 || (intactOut && *intactOut)))
        *contentOut = bufferOf(content);
    if (rc) {
        if (parsed)
            log.logDataInt("signerIndex", static_cast<int>(walk.failedIndex));
        // The suffix tells where the failing signer's certificate was sought: ".3" for outside the
        // message as well, ".2" for the message alone.
        logSystemError(log, walk.lookedUp ? "verifySignature.3: " : "verifySignature.2: ", rc);
        return false;
    }
    return true;
}

// Checks a signature against data held separately. With m_certificate set, that certificate has to
// be the signer; without it, each signer has to chain to a trusted root, as in verifySignature.
bool VT_Crypt::verifyDetachedSignature(const DataBuffer &signature, const unsigned char *data,
                                       uint32_t length, CertificateStore *store,
                                       Certificate **signerOut, LogBase *logIn, bool *intactOut) {
    LogNull none;
    LogBase &log = logIn ? *logIn : none;
    if (signerOut)
        *signerOut = nullptr;
    if (intactOut)
        *intactOut = false;
    if (!data || length == 0) {
        log.logError("verifyDetachedSignature.1: invalid parameters");
        log.logError(!data ? "signed data is null" : "length of signed data is 0");
        return false;
    }
    if (signature.getSize() == 0) {
        log.logError("verifyDetachedSignature.4: signature is empty");
        return false;
    }
    std::shared_ptr<StoreList> standard;
    platform::CertLookup lookup = standardStoreLookup(standard);
    if (m_certificate) {
        // The set certificate is the only signer accepted, so it is also where a message that
        // carries no certificates finds it.
        platform::CertPtr anchor = m_certificate->getContext();
        // Takes its own copy of the anchor pointer and answers just for the anchor's issuer and
        // serial number. As it replaces the standard lookup, the system stores are not opened when
        // a certificate is set.
        lookup = [anchor](const std::vector<uint8_t> &issuer, const std::vector<uint8_t> &serial) {
            if (anchor && anchor->issuerDer() == issuer && anchor->serialNumber() == serial)
                return anchor;
            return platform::CertPtr();
        };
    }
    platform::CmsSignerCheck check;
    // Detached mode makes the signatures cover the caller's bytes, which are borrowed and must
    // stay valid until the walk ends.
    check.detached = true;
    check.detachedData = data;
    check.detachedCount = length;
    // With a set certificate, identity alone decides, and no chain or revocation status is asked
    // for. That is what allows a self-signed certificate outside the trusted roots to be accepted.
    const SignerTrust trust = [this, &log](const platform::CertContext &signer,
                                           const std::vector<platform::CertPtr> &carried) {
        return m_certificate ? signerIsAnchor(signer, *m_certificate, log)
                             : signerTrust(signer, carried, log);
    };
    // Every signer must verify: one bad or untrusted signature fails the message, whichever
    // place it holds.
    SignerWalk walk;
    uint32_t rc = 0;
    std::unique_ptr<platform::CmsSigned> parsed =
        platform::cmsOpenSigned(signature.getData2(), signature.getSize(), rc);
    // Asking for intactOut makes the walk continue past an untrusted signer, so that the answer
    // covers all signatures. The return value still reports the first distrust.
    if (parsed)
        rc = checkEverySigner(*parsed, check, lookup, trust, walk, intactOut != nullptr);
    if (intactOut)
        *intactOut = parsed && walk.intact;
    if (rc) {
        // The signer that failed is the one reported.
        if (walk.failed && signerOut)
            *signerOut = new Certificate(walk.failed);
        log.logError("Failed to verify signature;");
        if (parsed)
            log.logDataInt("signerIndex", static_cast<int>(walk.failedIndex));
        log.logData("dwErrorCode", hex(rc, "%x").c_str());
        logSystemError(
            log, walk.lookedUp ? "verifyDetachedSignature.3: " : "verifyDetachedSignature.2: ", rc);
        return false;
    }
    // The signers go to the store only once all of them have verified.
    if (store) {
        // Adding is a side effect that does not change the result: if the store refuses a
        // certificate, the verification still succeeds.
        for (const platform::CertPtr &signer : walk.verified) {
            Certificate cert(signer);
            store->addCertificate(&cert, log);
        }
    }
    // With several signers the last in index order is given out, whereas verifySignature gives the
    // first. The walk returned 0, so verified is not empty.
    if (signerOut)
        *signerOut = new Certificate(walk.verified.back());
    return true;
}

} // namespace vantrel
