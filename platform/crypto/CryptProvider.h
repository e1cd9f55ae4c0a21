#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantrel::platform {

// The cryptographic provider stand-in: the four software providers of type PROV_RSA_FULL with
// their fixed algorithm lists, contexts over the key containers of KeyContainers.h, and hash
// objects. Every failing call returns false and sets the thread's last error (OsError.h).

constexpr uint32_t PROV_RSA_FULL = 1;

// Acquisition flags.
constexpr uint32_t CRYPT_NEWKEYSET = 0x8;
constexpr uint32_t CRYPT_DELETEKEYSET = 0x10;
constexpr uint32_t CRYPT_MACHINE_KEYSET = 0x20;
constexpr uint32_t CRYPT_SILENT = 0x40;
constexpr uint32_t CRYPT_VERIFYCONTEXT = 0xF0000000;

// Provider parameters and the flag that restarts an enumeration.
constexpr uint32_t PP_ENUMALGS = 1;
constexpr uint32_t PP_ENUMCONTAINERS = 2;
constexpr uint32_t PP_IMPTYPE = 3;
constexpr uint32_t PP_NAME = 4;
constexpr uint32_t PP_VERSION = 5;
constexpr uint32_t PP_CONTAINER = 6;
constexpr uint32_t CRYPT_FIRST = 1;
constexpr uint32_t CRYPT_IMPL_SOFTWARE = 2;

// Hash parameters.
constexpr uint32_t HP_ALGID = 1;
constexpr uint32_t HP_HASHVAL = 2;
constexpr uint32_t HP_HASHSIZE = 4;

// Algorithm identifiers and their class bits.
constexpr uint32_t ALG_CLASS_MASK = 0xE000;
constexpr uint32_t ALG_CLASS_SIGNATURE = 0x2000;
constexpr uint32_t ALG_CLASS_MSG_ENCRYPT = 0x4000;
constexpr uint32_t ALG_CLASS_DATA_ENCRYPT = 0x6000;
constexpr uint32_t ALG_CLASS_HASH = 0x8000;
constexpr uint32_t ALG_CLASS_KEY_EXCHANGE = 0xA000;
constexpr uint32_t CALG_MD2 = 0x8001;
constexpr uint32_t CALG_MD4 = 0x8002;
constexpr uint32_t CALG_MD5 = 0x8003;
constexpr uint32_t CALG_SHA1 = 0x8004;
constexpr uint32_t CALG_MAC = 0x8005;
constexpr uint32_t CALG_SSL3_SHAMD5 = 0x8008;
constexpr uint32_t CALG_HMAC = 0x8009;
constexpr uint32_t CALG_SHA_256 = 0x800C;
constexpr uint32_t CALG_SHA_384 = 0x800D;
constexpr uint32_t CALG_SHA_512 = 0x800E;
constexpr uint32_t CALG_RSA_SIGN = 0x2400;
constexpr uint32_t CALG_RSA_KEYX = 0xA400;
constexpr uint32_t CALG_DES = 0x6601;
constexpr uint32_t CALG_RC2 = 0x6602;
constexpr uint32_t CALG_3DES = 0x6603;
constexpr uint32_t CALG_3DES_112 = 0x6609;
constexpr uint32_t CALG_AES_128 = 0x660E;
constexpr uint32_t CALG_AES_192 = 0x660F;
constexpr uint32_t CALG_AES_256 = 0x6610;
constexpr uint32_t CALG_RC4 = 0x6801;

// One entry of PP_ENUMALGS, laid out as the platform's PROV_ENUMALGS.
struct ProvEnumAlgs {
    uint32_t aiAlgid;
    uint32_t dwBitLen;
    uint32_t dwNameLen; // with the terminating zero
    char szName[20];
};

// The providers' names.
extern const char *const kMsBaseProvider;     // "Microsoft Base Cryptographic Provider v1.0"
extern const char *const kMsEnhancedProvider; // "Microsoft Enhanced Cryptographic Provider v1.0"
extern const char *const kMsStrongProvider;   // "Microsoft Strong Cryptographic Provider"
extern const char
    *const kMsRsaAesProvider; // "Microsoft Enhanced RSA and AES Cryptographic Provider"

// The registered providers, in the order above, and one provider's algorithm list (empty for a
// name that is not registered; names compare ignoring case).
std::vector<std::string> registeredProviders();
std::vector<ProvEnumAlgs> providerAlgorithms(const char *provider);

struct CryptProvider;
struct CryptHash;
using HCRYPTPROV = CryptProvider *;
using HCRYPTHASH = CryptHash *;

// CryptAcquireContextA. A null or empty provider name selects the type's default provider (the
// Strong provider for PROV_RSA_FULL); a name that is not registered fails with
// kNteKeysetNotDef, a type other than PROV_RSA_FULL with kNteProvTypeNoMatch. Without
// CRYPT_VERIFYCONTEXT a null or empty container names the user's name (userName()); the
// container must exist (kNteBadKeyset) or, with CRYPT_NEWKEYSET, must not (kNteExists).
// CRYPT_VERIFYCONTEXT opens no container and refuses a container name (kNteBadFlags).
// CRYPT_DELETEKEYSET removes the container and gives no context.
bool cryptAcquireContext(HCRYPTPROV *out, const char *container, const char *provider,
                         uint32_t provType, uint32_t flags);
bool cryptReleaseContext(HCRYPTPROV prov, uint32_t flags);
// CryptGetProvParam: with a null `data` only *size is set; a *size too small gives
// kErrorMoreData with *size set to what is needed (an enumeration then stays where it was).
// Enumerations restart with CRYPT_FIRST and end with kErrorNoMoreItems; PP_ENUMCONTAINERS
// walks the machine's set when the flags hold CRYPT_MACHINE_KEYSET or the context was
// acquired for it. PP_CONTAINER of a verify context is the empty text.
bool cryptGetProvParam(HCRYPTPROV prov, uint32_t param, uint8_t *data, uint32_t *size,
                       uint32_t flags);

// Hash objects of the provider's hash algorithms (the keyed ones, MAC and HMAC, fail with
// kNteBadKey; the SSL3 pair with kNteBadAlgid).
bool cryptCreateHash(HCRYPTPROV prov, uint32_t algId, HCRYPTHASH *out);
// Fails with kNteBadHashState once the value was read.
bool cryptHashData(HCRYPTHASH hash, const uint8_t *data, uint32_t count);
// HP_ALGID and HP_HASHSIZE (4 bytes each) and HP_HASHVAL (which completes the hash), with the
// size rules of cryptGetProvParam.
bool cryptGetHashParam(HCRYPTHASH hash, uint32_t param, uint8_t *data, uint32_t *size);
bool cryptDestroyHash(HCRYPTHASH hash);

// What an acquisition asked for, as the failure seam sees it.
struct AcquireRequest {
    std::string provider;  // as given (empty for null)
    std::string container; // as given (empty for null)
    uint32_t provType = 0;
    uint32_t flags = 0;
};
// A function that sees every acquisition before it runs and fails it with the code it returns
// (0 lets it run); null removes it. Tests use it to drive the callers' fallback chains.
void setAcquireFailureHook(std::function<uint32_t(const AcquireRequest &)> hook);

} // namespace vantrel::platform
