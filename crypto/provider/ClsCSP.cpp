/*
 * Wraps one cryptographic provider and remembers which hash and which cipher the caller has chosen
 * from it. The provider context is opened on demand by haveContext, and a new provider or
 * container name drops it so that the next call needing it opens another. Queries by index or name
 * fetch the provider's algorithm list afresh and copy the entry they want, so a chosen algorithm
 * outlives both the list and the context. After a provider change the old choices stay in force
 * until Initialize matches them against the new list or a Set call replaces them.
 */
#include "include/crypto/ClsCSP.h"

#include "crypto/provider/CryptoAlg.h"
#include "crypto/provider/CryptoSP.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/XString.h"
#include "include/foundation/ClsStringArray.h"
#include "platform/system/UserName.h"

#include <memory>
#include <strings.h>

namespace vantrel {

namespace {

// Limit in bytes on the user name that becomes the default container name.
constexpr size_t kMaxUserName = 400;

// Ignores case but not punctuation: "sha-1" finds "SHA-1", while "SHA1" does not.
bool sameName(const CryptoAlg &alg, const char *name) {
    return strcasecmp(alg.getName(), name) == 0;
}

// The numbers must agree with the enumerators of AlgClass, because algorithmAt casts that enum to
// `cls`. Any value outside 0..2 is treated as the signature class.
bool inClass(const CryptoAlg &alg, int cls) {
    switch (cls) {
    case 0:
        return alg.isEncrypt();
    case 1:
        return alg.isHash();
    case 2:
        return alg.isKeyExchange();
    default:
        return alg.isSignature();
    }
}

// A copy of the first algorithm of `list` that `match` accepts, or null.
template <class Match> CryptoAlg *firstOf(ExtPtrArray &list, Match match) {
    // Calls `match` in list order and stops at the first acceptance; algorithmAt depends on this,
    // since its predicate counts the entries it sees. The result is a new object because callers
    // empty the list before using it, and they must delete it.
    for (int i = 0; i < list.getSize(); ++i) {
        CryptoAlg *alg = list.elementAtT<CryptoAlg>(i);
        if (alg && match(*alg))
            return new CryptoAlg(alg->getAlgId(), alg->getNumBits(), alg->getName());
    }
    return nullptr;
}

} // namespace

// Starts with the enhanced provider and a container named after the current user. The result of
// haveContext is ignored here: a failed open leaves the object usable, and later calls try again.
ClsCSP::ClsCSP() : m_providerName("Microsoft Enhanced Cryptographic Provider v1.0") {
    std::string user = platform::userName();
    if (user.size() > kMaxUserName)
        user.resize(kMaxUserName);
    m_keyContainerName.setString(user.c_str());
    haveContext();
}

ClsCSP::~ClsCSP() {
    delete m_csp;
    delete m_encryptAlg;
    delete m_hashAlg;
}

// Must succeed before any use of m_csp. An open context is reused as it is; otherwise one is
// acquired under the two current names and the class counters are refilled from its list. Failure
// leaves m_csp null, so each later call makes a new attempt.
bool ClsCSP::haveContext() {
    if (m_csp)
        return true;
    m_csp = CryptoSP::acquireCsp(m_providerName.getString(), m_keyContainerName.getString(), true,
                                 false, false, getLog());
    if (!m_csp)
        return false;
    ExtPtrArray algorithms;
    m_csp->getAlgorithms(algorithms);
    count(algorithms);
    algorithms.removeAllObjects();
    return true;
}

// Leaves the chosen algorithms and the counters untouched; the counters are refreshed when
// haveContext next acquires a context.
void ClsCSP::releaseContext() {
    delete m_csp;
    m_csp = nullptr;
}

// Starts again from zero, so calling it twice does not double the totals. Each test adds 0 or 1,
// and an algorithm belonging to none of the four classes is counted nowhere.
void ClsCSP::count(ExtPtrArray &algorithms) {
    m_numEncrypt = m_numHash = m_numKeyExchange = m_numSignature = 0;
    for (int i = 0; i < algorithms.getSize(); ++i) {
        const CryptoAlg *alg = algorithms.elementAtT<CryptoAlg>(i);
        if (!alg)
            continue;
        m_numEncrypt += alg->isEncrypt();
        m_numHash += alg->isHash();
        m_numKeyExchange += alg->isKeyExchange();
        m_numSignature += alg->isSignature();
    }
}

// Carries the current choices over to the provider now open, and fills whatever is missing from a
// table of defaults. True means the context is open, not that both algorithms were found: either
// may end up null, which the getters report as 0 or an empty name.
bool ClsCSP::Initialize() {
    FacadeContext ctx(*this, "Initialize");
    if (!haveContext())
        return false;
    ExtPtrArray list;
    m_csp->getAlgorithms(list);
    count(list);
    CryptoAlg *hash = nullptr;
    CryptoAlg *encrypt = nullptr;
    if (m_hashAlg) {
        // A hash is carried over by name alone, whereas a cipher must also keep its key length:
        // RC2 with 40 bits is not replaced by RC2 with 128.
        const std::string name = m_hashAlg->getName();
        hash = firstOf(list,
                       [&](const CryptoAlg &a) { return a.isHash() && sameName(a, name.c_str()); });
    }
    if (m_encryptAlg) {
        const std::string name = m_encryptAlg->getName();
        const int bits = m_encryptAlg->getNumBits();
        encrypt = firstOf(list, [&](const CryptoAlg &a) {
            return a.isEncrypt() && sameName(a, name.c_str()) && a.getNumBits() == bits;
        });
    }
    struct Round {
        const char *hash;
        const char *cipher;
        int cipherBits; // 0: any
    };
    // Defaults in order of preference, one hash and one cipher per round. The last round has no
    // hash, so it can only supply a cipher.
    static const Round kRounds[] = {
        {"SHA-1", "RC2", 40}, {"MD2", "RC2", 0},    {"MD5", "RC4", 0},
        {"MD4", "DES", 0},    {nullptr, "3DES", 0},
    };
    // The two searches advance independently. If the provider offers RC2 with 40 bits and MD5 but
    // neither SHA-1 nor MD2, the cipher comes from the first round and the hash from the third. A
    // choice already carried over is never overwritten.
    for (const Round &r : kRounds) {
        if (hash && encrypt)
            break;
        if (!hash && r.hash)
            hash = firstOf(list,
                           [&](const CryptoAlg &a) { return a.isHash() && sameName(a, r.hash); });
        if (!encrypt)
            encrypt = firstOf(list, [&](const CryptoAlg &a) {
                return a.isEncrypt() && sameName(a, r.cipher) &&
                       (r.cipherBits == 0 || a.getNumBits() == r.cipherBits);
            });
    }
    list.removeAllObjects();
    delete m_hashAlg;
    delete m_encryptAlg;
    m_hashAlg = hash;
    m_encryptAlg = encrypt;
    // Takes over the name the provider reports, so setProviderName later compares new names with
    // this one.
    m_providerName.setString(m_csp->getProviderName());
    // A verify context reports no container; the chosen name stays for the components that
    // open the container later.
    if (*m_csp->getContainerName())
        m_keyContainerName.setString(m_csp->getContainerName());
    return true;
}

int ClsCSP::get_ProviderType() {
    FacadeContext ctx(*this, "ProviderType");
    return haveContext() ? m_csp->getProviderType() : 0;
}

// Reads the stored choice without opening a context, as do the other getters for the chosen hash
// and cipher; 0 means none is chosen.
int ClsCSP::get_HashAlgorithmID() {
    return m_hashAlg ? static_cast<int>(m_hashAlg->getAlgId()) : 0;
}

int ClsCSP::get_EncryptAlgorithmID() {
    return m_encryptAlg ? static_cast<int>(m_encryptAlg->getAlgId()) : 0;
}

int ClsCSP::get_HashNumBits() {
    return m_hashAlg ? m_hashAlg->getNumBits() : 0;
}

int ClsCSP::get_EncryptNumBits() {
    return m_encryptAlg ? m_encryptAlg->getNumBits() : 0;
}

void ClsCSP::get_HashAlgorithmX(XString &out) {
    out.setFromUtf8(m_hashAlg ? m_hashAlg->getName() : "");
}

void ClsCSP::get_EncryptAlgorithmX(XString &out) {
    out.setFromUtf8(m_encryptAlg ? m_encryptAlg->getName() : "");
}

int ClsCSP::get_NumKeyContainers() {
    FacadeContext ctx(*this, "NumKeyContainers");
    return haveContext() ? m_csp->countContainers() : 0;
}

// `out` is cleared first, so it is empty when no context can be opened. The index goes to the
// provider unchecked here, and success is judged solely by whether a non-empty name came back.
bool ClsCSP::GetKeyContainerNameX(int index, XString &out) {
    FacadeContext ctx(*this, "GetKeyContainerName");
    out.clear();
    if (!haveContext())
        return false;
    StringBuffer name;
    m_csp->getContainerAt(index, name);
    out.setFromUtf8(name.getString());
    return name.getSize() > 0;
}

// Returns a new array on every path, empty if no context can be opened; nothing here keeps a
// pointer to it, so it belongs to the caller.
ClsStringArray *ClsCSP::GetKeyContainerNames2() {
    FacadeContext ctx(*this, "GetKeyContainerNames");
    auto *names = new ClsStringArray();
    if (!haveContext())
        return names;
    ExtPtrArray list;
    m_csp->getContainers(list);
    for (int i = 0; i < list.getSize(); ++i)
        if (const StringBuffer *name = list.elementAtT<StringBuffer>(i))
            names->appendString(name->getString());
    list.removeAllObjects();
    return names;
}

void ClsCSP::get_ProviderNameX(XString &out) {
    out.setFromUtf8(m_providerName.getString());
}

// A null, empty or unchanged name is ignored and keeps the open context. Any other name closes it,
// and the new provider is opened only when a later call needs it.
void ClsCSP::setProviderName(const char *name) {
    if (!name || !*name || m_providerName.equals(name))
        return;
    m_providerName.setString(name);
    releaseContext();
}

void ClsCSP::put_ProviderNameX(XString &name) {
    setProviderName(name.getUtf8());
}

void ClsCSP::get_KeyContainerNameX(XString &out) {
    out.setFromUtf8(m_keyContainerName.getString());
}

// Follows the same rule as setProviderName: only a real change of name closes the context.
void ClsCSP::put_KeyContainerNameX(XString &name) {
    const char *text = name.getUtf8();
    if (!text || !*text || m_keyContainerName.equals(text))
        return;
    m_keyContainerName.setString(text);
    releaseContext();
}

// True says the name was accepted, not that the provider exists; that shows when a later call
// tries to open it. The three setters below behave alike.
bool ClsCSP::SetProviderMicrosoftBase() {
    setProviderName("Microsoft Base Cryptographic Provider v1.0");
    return true;
}

bool ClsCSP::SetProviderMicrosoftStrong() {
    setProviderName("Microsoft Strong Cryptographic Provider");
    return true;
}

bool ClsCSP::SetProviderMicrosoftEnhanced() {
    setProviderName("Microsoft Enhanced Cryptographic Provider v1.0");
    return true;
}

bool ClsCSP::SetProviderMicrosoftRsaAes() {
    setProviderName("Microsoft Enhanced RSA and AES Cryptographic Provider");
    return true;
}

// Finds the entry at a zero-based position within its own class, as a copy the caller must delete,
// or null past the end.
CryptoAlg *ClsCSP::algorithmAt(AlgClass cls, int index) {
    if (index < 0 || !haveContext())
        return nullptr;
    ExtPtrArray list;
    m_csp->getAlgorithms(list);
    int seen = 0;
    CryptoAlg *found = firstOf(list, [&](const CryptoAlg &a) {
        // `seen` advances only for entries of the class, because && skips the rest otherwise. With
        // RC2, SHA-1, DES and cipher index 1: RC2 compares 0 and raises `seen` to 1, SHA-1 is
        // passed over, DES compares 1 and is taken.
        return inClass(a, static_cast<int>(cls)) && seen++ == index;
    });
    list.removeAllObjects();
    return found;
}

bool ClsCSP::nameAt(const char *method, AlgClass cls, int index, XString &out) {
    FacadeContext ctx(*this, method);
    std::unique_ptr<CryptoAlg> alg(algorithmAt(cls, index));
    out.setFromUtf8(alg ? alg->getName() : "");
    return alg != nullptr;
}

// A result of 0 covers a bad index and an unopened context alike.
int ClsCSP::bitsAt(const char *method, AlgClass cls, int index) {
    FacadeContext ctx(*this, method);
    std::unique_ptr<CryptoAlg> alg(algorithmAt(cls, index));
    return alg ? alg->getNumBits() : 0;
}

bool ClsCSP::GetEncryptionAlgorithmX(int index, XString &out) {
    return nameAt("GetEncryptionAlgorithm", AlgClass::Encrypt, index, out);
}

int ClsCSP::GetEncryptionNumBits(int index) {
    return bitsAt("GetEncryptionNumBits", AlgClass::Encrypt, index);
}

bool ClsCSP::GetHashAlgorithmX(int index, XString &out) {
    return nameAt("GetHashAlgorithm", AlgClass::Hash, index, out);
}

int ClsCSP::GetHashNumBits(int index) {
    return bitsAt("GetHashNumBits", AlgClass::Hash, index);
}

bool ClsCSP::GetKeyExchangeAlgorithmX(int index, XString &out) {
    return nameAt("GetKeyExchangeAlgorithm", AlgClass::KeyExchange, index, out);
}

int ClsCSP::GetKeyExchangeNumBits(int index) {
    return bitsAt("GetKeyExchangeNumBits", AlgClass::KeyExchange, index);
}

bool ClsCSP::GetSignatureAlgorithmX(int index, XString &out) {
    return nameAt("GetSignatureAlgorithm", AlgClass::Signature, index, out);
}

int ClsCSP::GetSignatureNumBits(int index) {
    return bitsAt("GetSignatureNumBits", AlgClass::Signature, index);
}

// Shared by both setters. Returns the bits of the algorithm now chosen, or 0 if nothing matched,
// in which case the earlier choice stays. Only cipher searches write to the log.
int ClsCSP::selectByName(XString &name, bool hash) {
    LogBase &log = getLog();
    StringBuffer wanted(name.getUtf8());
    wanted.trimWhitespace();
    if (!haveContext()) {
        if (!hash)
            log.logError("Failed to acquire CSP");
        return 0;
    }
    ExtPtrArray list;
    m_csp->getAlgorithms(list);
    if (!hash) {
        log.logData("targetAlg", wanted.getString());
        log.logDataInt("NumAlg", list.getSize());
        log.logTimestamp(100);
    }
    CryptoAlg *found = nullptr;
    // The first match wins whatever its key length: if RC2 is listed with 40 bits and then with
    // 128, "rc2" selects the 40-bit entry.
    for (int i = 0; i < list.getSize() && !found; ++i) {
        CryptoAlg *alg = list.elementAtT<CryptoAlg>(i);
        if (!alg)
            continue;
        if (!hash) {
            log.logTimestamp(101);
            log.logData("Checking", alg->getName());
            log.logData("isEncryptAlg", alg->isEncrypt() ? "true" : "false");
        }
        const bool ofClass = hash ? alg->isHash() : alg->isEncrypt();
        if (ofClass && sameName(*alg, wanted.getString()))
            found = new CryptoAlg(alg->getAlgId(), alg->getNumBits(), alg->getName());
    }
    list.removeAllObjects();
    if (!hash)
        log.logTimestamp(200);
    if (!found)
        return 0;
    // A reference to the member pointer, so the delete and the assignment act on the object's own
    // choice.
    CryptoAlg *&slot = hash ? m_hashAlg : m_encryptAlg;
    delete slot;
    slot = found;
    return found->getNumBits();
}

int ClsCSP::SetEncryptAlgorithmX(XString &name) {
    FacadeContext ctx(*this, "SetEncryptAlgorithm");
    return selectByName(name, false);
}

int ClsCSP::SetHashAlgorithmX(XString &name) {
    FacadeContext ctx(*this, "SetHashAlgorithm");
    return selectByName(name, true);
}

// Asks the provider directly and leaves the chosen cipher as it is. The && keeps m_csp from being
// used when no context could be opened.
bool ClsCSP::HasEncryptAlgorithmX(XString &name, int bits) {
    FacadeContext ctx(*this, "HasEncryptAlgorithm");
    StringBuffer wanted(name.getUtf8());
    wanted.trimWhitespace();
    return haveContext() && m_csp->hasEncryptionAlg(wanted.getString(), bits);
}

bool ClsCSP::HasHashAlgorithmX(XString &name, int bits) {
    FacadeContext ctx(*this, "HasHashAlgorithm");
    StringBuffer wanted(name.getUtf8());
    wanted.trimWhitespace();
    return haveContext() && m_csp->hasHashAlg(wanted.getString(), bits);
}

// This and the three getters below only read stored values; being const, they cannot open a
// context.
void ClsCSP::getProviderNameSb(StringBuffer &out) const {
    out.setSb(m_providerName);
}

void ClsCSP::getKeyContainerNameSb(StringBuffer &out) const {
    out.setSb(m_keyContainerName);
}

void ClsCSP::getEncryptAlgorithmSb(StringBuffer &out) const {
    out.setString(m_encryptAlg ? m_encryptAlg->getName() : "");
}

void ClsCSP::getHashAlgorithmSb(StringBuffer &out) const {
    out.setString(m_hashAlg ? m_hashAlg->getName() : "");
}

} // namespace vantrel
