#pragma once
#include "foundation/text/StringBuffer.h"
#include "platform/crypto/CryptProvider.h"

#include <cstdint>

namespace vantrel {

class CryptoAlg;
class ExtPtrArray;
class LogBase;

// One provider context together with what the provider reports about itself, and the ways the
// library obtains such a context: a plain acquisition with a retry for a missing key set, one
// that remembers across the process which provider and key-set location worked, and fallback
// chains that try flag sets and providers in a fixed order, logging numbered steps
// ("Acquiring crypt context (1)" ... "(24)") that show how far they got.
class CryptoSP {
public:
    // Takes over the context (acquired with `providerType`) and reads its container and
    // provider names, implementation type and version.
    explicit CryptoSP(platform::HCRYPTPROV prov, int providerType = 1);
    virtual ~CryptoSP();
    CryptoSP(const CryptoSP &) = delete;
    CryptoSP &operator=(const CryptoSP &) = delete;

    platform::HCRYPTPROV getHandle() const { return m_prov; }
    int getProviderType() const { return m_providerType; }
    const char *getContainerName() const { return m_containerName.getString(); }
    const char *getProviderName() const { return m_providerName.getString(); }
    bool isHardware() const { return m_implType == 1; }
    bool isSoftware() const { return m_implType == 2; }
    // Appends "<major>.<minor>".
    void getVersionString(StringBuffer &out) const;
    void setAcquireFlags(bool machineKeyset, bool newKeyset);
    int getAcquireFlags() const { return m_acquireFlags; }

    // The key containers, each as a new StringBuffer; the result is the last error code
    // (kErrorNoMoreItems after a complete walk).
    uint32_t getContainers(ExtPtrArray &out);
    uint32_t getMachineContainers(ExtPtrArray &out);
    int countContainers();
    // Appends the name at the 0-based index; nothing when the walk ends first.
    void getContainerAt(int index, StringBuffer &out);
    // Exact, case-sensitive; false for a null or empty name.
    bool hasContainer(const char *name);

    // A new CryptoAlg per algorithm in the provider's order; the result is the last error code.
    uint32_t getAlgorithms(ExtPtrArray &out);
    bool hasEncryptionAlg(const char *name, int bits);
    CryptoAlg *findEncryptionAlg(const char *name);
    CryptoAlg *firstEncryptionAlg();
    bool hasHashAlg(const char *name, int bits);
    CryptoAlg *findHashAlg(const char *name);
    // "SHA-1", then "MD2", "MD5", "MD4", "HMAC", "MAC", else the first hash algorithm.
    CryptoAlg *defaultHashAlg();
    void logHashAlgs(LogBase &log);

    // Each acquisition returns a new object owned by the caller, or null.
    static CryptoSP *acquireCsp(const char *provider, const char *container, bool verifyContext,
                                bool machineKeyset, bool useUserName, LogBase &log);
    static CryptoSP *acquireWithKeysetPreference(const char *provider, const char *container,
                                                 bool verifyContext, bool machineKeyset,
                                                 bool useUserName, LogBase &log);
    static CryptoSP *acquireDefaultProvider(const char *container, bool verifyContext,
                                            bool machineKeyset, bool useUserName, LogBase &log);
    static CryptoSP *createDefaultCsp(const char *userName, LogBase &log, uint32_t flags);
    static CryptoSP *createBaseCsp(LogBase &log, uint32_t flags);
    static CryptoSP *createCspOfType(const char *provider, const char *container, int type,
                                     uint32_t flags, LogBase &log);
    static CryptoSP *createCspDefaultContainer(const char *provider, int type, uint32_t flags,
                                               LogBase &log);
    static CryptoSP *createCspByName(const char *provider, uint32_t flags, LogBase &log);
    static CryptoSP *createCspForContainer(const char *provider, const char *container,
                                           uint32_t flags, LogBase &log);
    static CryptoSP *createBaseCspOfType(int type, uint32_t flags, LogBase &log);
    static CryptoSP *createCspForUser(const char *provider, LogBase &log, uint32_t flags);
    static int providerTypeForName(const char *provider);

    // The process-wide preferences (for tests that start from a new process's state).
    static bool prefersBaseProvider();
    static bool usesMachineKeyset();
    static void resetPreferences();

private:
    uint32_t walkContainers(ExtPtrArray *out, bool machine, int stopAt, StringBuffer *found,
                            const char *wanted, bool *hasWanted);

    platform::HCRYPTPROV m_prov;
    StringBuffer m_containerName;
    StringBuffer m_providerName;
    int m_providerType = 1;
    int m_acquireFlags = 0;
    int m_implType = 4;
    uint32_t m_version = 0;
};

} // namespace vantrel
