/*
 * Obtains CryptoAPI provider contexts and reads their names, key containers and algorithms. The
 * static functions that obtain a context end in acquire() and wrap(), so a caller gets either a
 * CryptoSP that owns the context or null. Two routes lead there: acquireDefaultProvider goes
 * through acquireWithKeysetPreference to acquireCsp and remembers in two process-wide atomics what
 * worked, while the create functions run runChain's fixed flag sets and remember nothing. Queries
 * on a finished object share two loops, walkContainers and walkAlgorithms; the provider context
 * holds their position, so two walks on one context must not overlap.
 */
#include "crypto/provider/CryptoSP.h"

#include "crypto/provider/CryptoAlg.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogBase.h"
#include "platform/system/OsError.h"
#include "platform/system/UserName.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <strings.h>

namespace vantrel {

namespace {

using namespace platform;

// Written only after an acquisition succeeded; a race changes only which of two valid orders
// is tried first.
std::atomic<bool> g_preferBaseProvider{false};
// Raised by acquireWithKeysetPreference after a machine key set gave a context; only
// resetPreferences lowers it.
std::atomic<bool> g_useMachineKeyset{false};

constexpr size_t kMaxUserName = 400;

// Cuts the name to 400 bytes, so one of 450 loses its last 50. An empty name passes through, and
// createDefaultCsp tests for it.
std::string loggedOnUser() {
    std::string name = userName();
    if (name.size() > kMaxUserName)
        name.resize(kMaxUserName);
    return name;
}

// Takes the code as an argument because calls made while logging may replace the last error; the
// caller reads it first.
void logWindowsError(LogBase &log, uint32_t code) {
    StringBuffer text;
    text.appendOsErrorText(code);
    log.logData("WindowsError", text.getString());
}

// One CryptAcquireContextA; the handle, or null with the last error set.
HCRYPTPROV acquire(const char *container, const char *provider, int type, uint32_t flags) {
    HCRYPTPROV prov = nullptr;
    if (!cryptAcquireContext(&prov, container, provider, static_cast<uint32_t>(type), flags))
        return nullptr;
    return prov;
}

// Ownership of the context moves to the new object here. Null passes through, so the result of a
// failed acquire() can be handed in directly.
CryptoSP *wrap(HCRYPTPROV prov, int type) {
    if (!prov)
        return nullptr;
    return new CryptoSP(prov, type);
}

// The fallback chain of one row: the caller's flags first (when asked and not 0), then the
// flag sets 0, CRYPT_NEWKEYSET, CRYPT_MACHINE_KEYSET and both, logging the row's step number
// after each of those four fails and the row's entries once, after the first of them fails.
template <class Entries>
CryptoSP *runChain(const char *provider, const char *container, int type, uint32_t callerFlags,
                   bool tryCallerFlags, int firstStep, Entries entries, LogBase &log) {
    // Flags of 0 are skipped because the first fixed set is 0 anyway. A failure here is not
    // logged, so nonzero flags mean up to five attempts but still four numbered steps.
    if (tryCallerFlags && callerFlags != 0) {
        if (HCRYPTPROV prov = acquire(container, provider, type, callerFlags))
            return wrap(prov, type);
    }
    // Opening an existing key set comes before creating one, first without and then with the
    // machine flag. Another order could create a container where one already exists, and would
    // change what the logged step numbers mean.
    const uint32_t sets[4] = {0, CRYPT_NEWKEYSET, CRYPT_MACHINE_KEYSET,
                              CRYPT_NEWKEYSET | CRYPT_MACHINE_KEYSET};
    for (int i = 0; i < 4; ++i) {
        if (HCRYPTPROV prov = acquire(container, provider, type, sets[i]))
            return wrap(prov, type);
        if (i == 0)
            entries();
        // With firstStep 17, the third failure has i = 2 and logs step 19, which tells that
        // CRYPT_MACHINE_KEYSET alone did not work.
        StringBuffer step("Acquiring crypt context (");
        step.appendInt(firstStep + i);
        step.append(")");
        log.logInfo(step.getString());
    }
    return nullptr;
}

// The four providers the default chain tries by name, with their log texts.
struct NamedProvider {
    const char *name;
    const char *created;
    const char *createdWithUser;
};

// The order counts: createDefaultCsp stops at the first entry that gives a context, and runs
// through the list once without a container and once with the user name as container.
const NamedProvider kDefaultProviders[] = {
    {"Microsoft Enhanced Cryptographic Provider v1.0", "Created MS Enhanced CSP.",
     "Created MS Enhanced CSP w/username"},
    {"Microsoft Strong Cryptographic Provider", "Created MS Strong CSP.",
     "Created MS Strong CSP w/username"},
    {"Microsoft Base Smart Card Crypto Provider", "Created MS SCARD CSP.",
     "Created MS SCARD CSP w/username"},
    {"Microsoft Enhanced RSA and AES Cryptographic Provider", "Created MS RSA AES CSP.",
     "Created MS RSA AES CSP w/username"},
};

// The class sits in the top three bits of a 16-bit ALG_ID, so the mask drops the type and the
// algorithm number: CALG_RC4, 0x6801, leaves 0x6000, the data encryption class.
bool isEncryptClass(uint32_t id) {
    const uint32_t cls = id & ALG_CLASS_MASK;
    return cls == ALG_CLASS_DATA_ENCRYPT || cls == ALG_CLASS_MSG_ENCRYPT;
}

// CALG_SHA1, 0x8004, masks to 0x8000 and passes. HMAC and MAC carry the same class and count as
// hashes too.
bool isHashClass(uint32_t id) {
    return (id & ALG_CLASS_MASK) == ALG_CLASS_HASH;
}

// Walks PP_ENUMALGS into a 1200-byte buffer and calls `visit` (id, bits, name) until it
// returns true; returns the last error code of the walk.
template <class Visit> uint32_t walkAlgorithms(HCRYPTPROV prov, Visit visit) {
    if (!prov)
        return kNteBadUid;
    uint8_t buffer[1200];
    uint32_t flags = CRYPT_FIRST;
    for (;;) {
        // The call overwrites size with the entry's length, so the full capacity has to be set
        // again on each round.
        uint32_t size = sizeof buffer;
        if (!cryptGetProvParam(prov, PP_ENUMALGS, buffer, &size, flags))
            return getLastError();
        // CRYPT_FIRST restarts the enumeration; left set, it would return the first algorithm
        // again and again. It is cleared before the length check so that a skipped entry still
        // moves the walk on.
        flags = 0;
        if (size < offsetof(ProvEnumAlgs, szName))
            continue;
        ProvEnumAlgs entry;
        // A provider may return fewer bytes than the structure holds; the part it did not fill
        // then reads as zero.
        std::memset(&entry, 0, sizeof entry);
        std::memcpy(&entry, buffer, size < sizeof entry ? size : sizeof entry);
        // The name is taken as its stated length of bytes.
        size_t n = entry.dwNameLen;
        // Keeps a stated length larger than the array from reading past the entry.
        if (n > sizeof entry.szName)
            n = sizeof entry.szName;
        std::string name(entry.szName, n);
        // The stated length may count the terminator: 6 for "SHA-1" copies a zero as the sixth
        // character, and the cut brings the string back to five.
        const size_t zero = name.find('\0');
        if (zero != std::string::npos)
            name.resize(zero);
        // kErrorSuccess therefore means that the visitor stopped the walk; a complete walk ends
        // above with the code of the call that found nothing more.
        if (visit(entry.aiAlgid, static_cast<int>(entry.dwBitLen), name))
            return kErrorSuccess;
    }
}

} // namespace

// Each query stands alone: one that fails leaves its member at the default (an empty name,
// implementation type 4, version 0) and the next still runs.
CryptoSP::CryptoSP(HCRYPTPROV prov, int providerType) : m_prov(prov), m_providerType(providerType) {
    if (!m_prov)
        return;
    uint8_t text[1024];
    // One byte is held back, 1023 of 1024, so that text[size] stays inside the array when the
    // provider fills all it was offered.
    uint32_t size = sizeof text - 1;
    if (cryptGetProvParam(m_prov, PP_CONTAINER, text, &size, 0)) {
        text[size] = 0;
        m_containerName.append(reinterpret_cast<const char *>(text));
    }
    size = sizeof text - 1;
    if (cryptGetProvParam(m_prov, PP_NAME, text, &size, 0)) {
        text[size] = 0;
        m_providerName.append(reinterpret_cast<const char *>(text));
    }
    uint32_t value = 0;
    size = sizeof value;
    if (cryptGetProvParam(m_prov, PP_IMPTYPE, reinterpret_cast<uint8_t *>(&value), &size, 0))
        m_implType = static_cast<int>(value);
    size = sizeof value;
    if (cryptGetProvParam(m_prov, PP_VERSION, reinterpret_cast<uint8_t *>(&value), &size, 0))
        m_version = value;
}

// A handle taken from getHandle() ends with this object, so hashes or keys made from it must be
// destroyed earlier.
CryptoSP::~CryptoSP() {
    if (m_prov)
        cryptReleaseContext(m_prov, 0);
}

// The major number is in the second-lowest byte and the minor in the lowest: 0x0200 appends "2.0"
// and 0x010A appends "1.10".
void CryptoSP::getVersionString(StringBuffer &out) const {
    out.appendInt(static_cast<int>((m_version >> 8) & 0xFF));
    out.appendChar('.');
    out.appendInt(static_cast<int>(m_version & 0xFF));
}

// Replaces the stored value instead of adding to it: machine alone gives 32, new alone 8, both 40.
// The context already held is not touched.
void CryptoSP::setAcquireFlags(bool machineKeyset, bool newKeyset) {
    m_acquireFlags = machineKeyset ? 0x20 : 0;
    if (newKeyset)
        m_acquireFlags |= 8;
}

// Serves listing, lookup by index and search by name, chosen by the arguments: a stopAt of -1
// never matches because index starts at 0, and null pointers switch off the other uses. A non-null
// wanted needs a non-null hasWanted. An early stop returns kErrorSuccess, otherwise the code of
// the call that ended the walk.
uint32_t CryptoSP::walkContainers(ExtPtrArray *out, bool machine, int stopAt, StringBuffer *found,
                                  const char *wanted, bool *hasWanted) {
    if (!m_prov)
        return kNteBadUid;
    uint8_t buffer[1200];
    uint32_t flags = CRYPT_FIRST | (machine ? CRYPT_MACHINE_KEYSET : 0);
    for (int index = 0;; ++index) {
        uint32_t size = sizeof buffer - 1;
        if (!cryptGetProvParam(m_prov, PP_ENUMCONTAINERS, buffer, &size, flags))
            return getLastError();
        // Only CRYPT_FIRST is dropped; the machine flag must go with each call so that the walk
        // stays in the machine's key sets.
        flags = machine ? CRYPT_MACHINE_KEYSET : 0;
        buffer[size] = 0;
        const char *name = reinterpret_cast<const char *>(buffer);
        if (out)
            out->append(new StringBuffer(name));
        if (index == stopAt && found) {
            found->append(name);
            return kErrorSuccess;
        }
        if (wanted && std::strcmp(name, wanted) == 0) {
            *hasWanted = true;
            return kErrorSuccess;
        }
    }
}

uint32_t CryptoSP::getContainers(ExtPtrArray &out) {
    return walkContainers(&out, false, -1, nullptr, nullptr, nullptr);
}

uint32_t CryptoSP::getMachineContainers(ExtPtrArray &out) {
    return walkContainers(&out, true, -1, nullptr, nullptr, nullptr);
}

// Counts without the machine flag, so machine containers are left out. The walk's code is dropped:
// a walk that breaks off gives the number seen so far, and a null context gives 0.
int CryptoSP::countContainers() {
    ExtPtrArray names;
    walkContainers(&names, false, -1, nullptr, nullptr, nullptr);
    const int n = names.getSize();
    names.removeAllObjects();
    return n;
}

void CryptoSP::getContainerAt(int index, StringBuffer &out) {
    // Index 2 stops at the third name. A negative index could match nothing and would only cost a
    // full walk.
    if (index < 0)
        return;
    walkContainers(nullptr, false, index, &out, nullptr, nullptr);
}

bool CryptoSP::hasContainer(const char *name) {
    if (!name || !*name)
        return false;
    bool has = false;
    // Asks without the machine flag, so a container known only among the machine's key sets is not
    // found.
    walkContainers(nullptr, false, -1, nullptr, name, &has);
    return has;
}

uint32_t CryptoSP::getAlgorithms(ExtPtrArray &out) {
    return walkAlgorithms(m_prov, [&out](uint32_t id, int bits, const std::string &name) {
        out.append(new CryptoAlg(id, bits, name.c_str()));
        return false;
    });
}

bool CryptoSP::hasEncryptionAlg(const char *name, int bits) {
    bool found = false;
    if (!name)
        return false;
    walkAlgorithms(m_prov, [&](uint32_t id, int b, const std::string &n) {
        // Overwriting found for each entry works only because true ends the walk at once. The bits
        // must be equal: a request for 128 does not accept an entry listed with 56.
        found = isEncryptClass(id) && b == bits && strcasecmp(n.c_str(), name) == 0;
        return found;
    });
    return found;
}

// The caller owns the result. If a provider lists a name more than once, the first entry wins,
// whatever its bits.
CryptoAlg *CryptoSP::findEncryptionAlg(const char *name) {
    CryptoAlg *alg = nullptr;
    if (!name)
        return nullptr;
    walkAlgorithms(m_prov, [&](uint32_t id, int bits, const std::string &n) {
        if (isEncryptClass(id) && strcasecmp(n.c_str(), name) == 0)
            alg = new CryptoAlg(id, bits, n.c_str());
        return alg != nullptr;
    });
    return alg;
}

// The provider's listing order decides; key sizes are not compared.
CryptoAlg *CryptoSP::firstEncryptionAlg() {
    CryptoAlg *alg = nullptr;
    walkAlgorithms(m_prov, [&](uint32_t id, int bits, const std::string &n) {
        if (isEncryptClass(id))
            alg = new CryptoAlg(id, bits, n.c_str());
        return alg != nullptr;
    });
    return alg;
}

bool CryptoSP::hasHashAlg(const char *name, int bits) {
    bool found = false;
    if (!name)
        return false;
    walkAlgorithms(m_prov, [&](uint32_t id, int b, const std::string &n) {
        found = isHashClass(id) && b == bits && strcasecmp(n.c_str(), name) == 0;
        return found;
    });
    return found;
}

CryptoAlg *CryptoSP::findHashAlg(const char *name) {
    CryptoAlg *alg = nullptr;
    if (!name)
        return nullptr;
    walkAlgorithms(m_prov, [&](uint32_t id, int bits, const std::string &n) {
        if (isHashClass(id) && strcasecmp(n.c_str(), name) == 0)
            alg = new CryptoAlg(id, bits, n.c_str());
        return alg != nullptr;
    });
    return alg;
}

// Each name starts a new walk, so this order beats the provider's: if MD5 is listed before SHA-1,
// SHA-1 is still returned. After six misses a seventh walk takes the first hash of whatever name.
CryptoAlg *CryptoSP::defaultHashAlg() {
    for (const char *name : {"SHA-1", "MD2", "MD5", "MD4", "HMAC", "MAC"})
        if (CryptoAlg *alg = findHashAlg(name))
            return alg;
    CryptoAlg *alg = nullptr;
    walkAlgorithms(m_prov, [&](uint32_t id, int bits, const std::string &n) {
        if (isHashClass(id))
            alg = new CryptoAlg(id, bits, n.c_str());
        return alg != nullptr;
    });
    return alg;
}

void CryptoSP::logHashAlgs(LogBase &log) {
    log.logInfo("Hash Algorithms:");
    walkAlgorithms(m_prov, [&log](uint32_t id, int, const std::string &n) {
        if (isHashClass(id))
            log.logData("hashAlgorithm", n.c_str());
        return false;
    });
}

CryptoSP *CryptoSP::acquireCsp(const char *provider, const char *container, bool verifyContext,
                               bool machineKeyset, bool useUserName, LogBase &log) {
    uint32_t flags = machineKeyset ? CRYPT_MACHINE_KEYSET : 0;
    // Declared outside the branch because container points into it until the last acquisition.
    std::string user;
    if (useUserName) {
        user = loggedOnUser();
        container = user.c_str();
    }
    // A verify context does not use a persistent key container, so the name is dropped, even the
    // user name just looked up.
    if (verifyContext) {
        flags |= CRYPT_VERIFYCONTEXT;
        container = nullptr;
    }
    // The logged text is provider, container and flags: provider P in a verify context gives
    // "P,,VERIFYCONTEXT".
    StringBuffer what(provider ? provider : "");
    what.appendChar(',');
    if (container)
        what.append(container);
    what.appendChar(',');
    if (machineKeyset)
        what.append("MACHINE_KEYSET,");
    if (verifyContext)
        what.append("VERIFYCONTEXT");
    log.logData("AcquireCSP", what.getString());
    if (HCRYPTPROV prov = acquire(container, provider, PROV_RSA_FULL, flags))
        return wrap(prov, PROV_RSA_FULL);
    const uint32_t code = getLastError();
    logWindowsError(log, code);
    // Only a missing key set can be mended by creating one, so other errors end here. If the retry
    // fails too, the result is null and its error code is not logged.
    if (code != kNteBadKeyset)
        return nullptr;
    log.logInfo("Retry with new keyset...");
    return wrap(acquire(container, provider, PROV_RSA_FULL, flags | CRYPT_NEWKEYSET),
                PROV_RSA_FULL);
}

CryptoSP *CryptoSP::acquireWithKeysetPreference(const char *provider, const char *container,
                                                bool verifyContext, bool machineKeyset,
                                                bool useUserName, LogBase &log) {
    // Once the process preference is set, the caller's machineKeyset no longer decides the first
    // try; the other location follows if that fails.
    bool machine = g_useMachineKeyset.load() ? true : machineKeyset;
    CryptoSP *sp = acquireCsp(provider, container, verifyContext, machine, useUserName, log);
    if (!sp) {
        machine = !machine;
        sp = acquireCsp(provider, container, verifyContext, machine, useUserName, log);
        if (!sp)
            return nullptr;
    }
    // A success without the machine flag leaves the preference as it was. If a call passes false,
    // fails there and succeeds with the machine flag, the next call begins with the machine flag.
    if (machine)
        g_useMachineKeyset.store(true);
    return sp;
}

// Each provider is tried in both key-set locations, each with a possible new-keyset retry, so
// complete failure can take 2 * 2 * 2 = 8 acquisitions.
CryptoSP *CryptoSP::acquireDefaultProvider(const char *container, bool verifyContext,
                                           bool machineKeyset, bool useUserName, LogBase &log) {
    const char *first = g_preferBaseProvider.load() ? kMsBaseProvider : kMsEnhancedProvider;
    const char *second = first == kMsBaseProvider ? kMsEnhancedProvider : kMsBaseProvider;
    const char *used = first;
    CryptoSP *sp = acquireWithKeysetPreference(first, container, verifyContext, machineKeyset,
                                               useUserName, log);
    if (!sp) {
        used = second;
        sp = acquireWithKeysetPreference(second, container, verifyContext, machineKeyset,
                                         useUserName, log);
        if (!sp)
            return nullptr;
    }
    // This preference moves both ways, to whichever provider worked last; after complete failure
    // it is unchanged.
    g_preferBaseProvider.store(used == kMsBaseProvider);
    return sp;
}

CryptoSP *CryptoSP::createBaseCsp(LogBase &log, uint32_t flags) {
    return runChain(
        kMsBaseProvider, nullptr, PROV_RSA_FULL, flags, true, 1, [] {}, log);
}

CryptoSP *CryptoSP::createCspOfType(const char *provider, const char *container, int type,
                                    uint32_t flags, LogBase &log) {
    return runChain(
        provider, container, type, flags, true, 5,
        [&] {
            log.logData("ProviderName", provider);
            log.logData("KeyContainerName", container);
        },
        log);
}

CryptoSP *CryptoSP::createCspDefaultContainer(const char *provider, int type, uint32_t flags,
                                              LogBase &log) {
    log.logInfo("Creating CSP for default key container");
    return runChain(
        provider, nullptr, type, flags, true, 9, [&] { log.logData("ProviderName", provider); },
        log);
}

// Steps 13 to 16. Differs from createCspDefaultContainer in its fixed RSA full type and in having
// no opening log line.
CryptoSP *CryptoSP::createCspByName(const char *provider, uint32_t flags, LogBase &log) {
    return runChain(
        provider, nullptr, PROV_RSA_FULL, flags, true, 13,
        [&] { log.logData("ProviderName", provider); }, log);
}

CryptoSP *CryptoSP::createCspForContainer(const char *provider, const char *container,
                                          uint32_t flags, LogBase &log) {
    return runChain(
        provider, container, PROV_RSA_FULL, flags, true, 17,
        [&] {
            log.logData("ProviderName", provider);
            log.logData("KeyContainerName", container);
        },
        log);
}

CryptoSP *CryptoSP::createBaseCspOfType(int type, uint32_t flags, LogBase &log) {
    return runChain(
        kMsBaseProvider, nullptr, type, flags, false, 21,
        [&] { log.logDataInt("ProviderType", type); }, log);
}

// Tries the Base provider without and with a user container, then the four named providers without
// and with it. With a user name and flags of 0, complete failure costs 4 + 4 + 16 + 16 = 40
// acquisitions; with other flags it costs 50.
CryptoSP *CryptoSP::createDefaultCsp(const char *userName, LogBase &log, uint32_t flags) {
    if (CryptoSP *sp = createBaseCsp(log, flags))
        return sp;
    std::string user = userName ? userName : "";
    // The logged-on name may be empty as well; the attempts that need a container are then left
    // out.
    if (user.empty())
        user = loggedOnUser();
    if (!user.empty()) {
        if (CryptoSP *sp = createCspForContainer(kMsBaseProvider, user.c_str(), flags, log)) {
            log.logData("CspUsername", user.c_str());
            log.logInfo("Created CSP (1)");
            return sp;
        }
    }
    for (const NamedProvider &p : kDefaultProviders) {
        if (CryptoSP *sp = createCspByName(p.name, flags, log)) {
            log.logInfo(p.created);
            return sp;
        }
    }
    if (user.empty()) {
        log.logError("Failed to create CSP object (2)");
        return nullptr;
    }
    log.logData("CspUsername", user.c_str());
    for (const NamedProvider &p : kDefaultProviders) {
        if (CryptoSP *sp = createCspForContainer(p.name, user.c_str(), flags, log)) {
            log.logInfo(p.createdWithUser);
            return sp;
        }
    }
    log.logError("Failed to create CSP object.");
    return nullptr;
}

// The try with the user's container asks for the RSA full type; only the fallback takes the type
// from the name, such as 3 for "Microsoft Base DSS Cryptographic Provider".
CryptoSP *CryptoSP::createCspForUser(const char *provider, LogBase &log, uint32_t flags) {
    const std::string user = loggedOnUser();
    if (CryptoSP *sp = createCspForContainer(provider, user.c_str(), flags, log))
        return sp;
    return createCspDefaultContainer(provider, providerTypeForName(provider), flags, log);
}

// Names are compared whole and with case, so one differing character gives 1, as null and empty
// do.
int CryptoSP::providerTypeForName(const char *provider) {
    if (!provider || !*provider)
        return 1;
    struct Entry {
        const char *name;
        int type;
    };
    static const Entry kTypes[] = {
        {"Microsoft Base DSS and Diffie-Hellman Cryptographic Provider", 13},
        {"Microsoft Enhanced DSS and Diffie-Hellman Cryptographic Provider", 13},
        {"Microsoft Base DSS Cryptographic Provider", 3},
        {"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)", 24},
        {"Microsoft DH SChannel Cryptographic Provider", 18},
        {"Microsoft RSA SChannel Cryptographic Provider", 12},
        {"Microsoft Exchange Cryptographic Provider v1.0", 5},
    };
    for (const Entry &e : kTypes)
        if (std::strcmp(provider, e.name) == 0)
            return e.type;
    // The RSA full providers ("Microsoft Base ...", "Microsoft Enhanced ...", "Microsoft
    // Strong ...", the smart-card providers) and every other name.
    return 1;
}

bool CryptoSP::prefersBaseProvider() {
    return g_preferBaseProvider.load();
}

bool CryptoSP::usesMachineKeyset() {
    return g_useMachineKeyset.load();
}

// These are two separate stores, so a thread acquiring meanwhile may see one preference reset and
// the other not.
void CryptoSP::resetPreferences() {
    g_preferBaseProvider.store(false);
    g_useMachineKeyset.store(false);
}

} // namespace vantrel
