/*
 * Provides a software version of the CryptoAPI provider and hash calls over a fixed table of
 * providers. The table decides which names can be acquired, what enumeration returns and which
 * hashes may be created. cryptAcquireContext checks the request, acts on the key container and
 * returns a handle that holds the enumeration cursors; a hash created from it computes through
 * OpenSSL or the Md2 and Md4 classes. Failures set the last error and return false, and output
 * parameters share one set of size rules. A handle belongs to the caller until its release or
 * destroy call, and has no lock of its own.
 */
#include "platform/crypto/CryptProvider.h"

#include "platform/crypto/KeyContainers.h"
#include "platform/crypto/Md2.h"
#include "platform/crypto/Md4.h"
#include "platform/system/OsError.h"
#include "platform/system/UserName.h"

#include <openssl/evp.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <strings.h>

namespace vantrel::platform {

const char *const kMsBaseProvider = "Microsoft Base Cryptographic Provider v1.0";
const char *const kMsEnhancedProvider = "Microsoft Enhanced Cryptographic Provider v1.0";
const char *const kMsStrongProvider = "Microsoft Strong Cryptographic Provider";
const char *const kMsRsaAesProvider = "Microsoft Enhanced RSA and AES Cryptographic Provider";

namespace {

struct Algorithm {
    uint32_t id;
    uint32_t bits;
    const char *name;
};

// The algorithm lists as PP_ENUMALGS gives them, in the providers' order, with the default key
// and digest lengths of the providers' documentation ("Microsoft Base Cryptographic
// Provider", "Microsoft Enhanced Cryptographic Provider", "Microsoft Strong Cryptographic
// Provider" and "Microsoft AES Cryptographic Provider" in the CryptoAPI reference; names as
// PROV_ENUMALGS carries them).
const Algorithm kBaseAlgorithms[] = {
    {CALG_RC2, 40, "RC2"},
    {CALG_RC4, 40, "RC4"},
    {CALG_DES, 56, "DES"},
    {CALG_SHA1, 160, "SHA-1"},
    {CALG_MD2, 128, "MD2"},
    {CALG_MD4, 128, "MD4"},
    {CALG_MD5, 128, "MD5"},
    {CALG_SSL3_SHAMD5, 288, "SSL3 SHAMD5"},
    {CALG_MAC, 0, "MAC"},
    {CALG_RSA_SIGN, 512, "RSA_SIGN"},
    {CALG_RSA_KEYX, 512, "RSA_KEYX"},
    {CALG_HMAC, 0, "HMAC"},
};

// Shared by the Enhanced, Strong and RSA and AES providers, so a change here alters all three.
// Order matters, because enumeration returns entries by position.
const Algorithm kEnhancedAlgorithms[] = {
    {CALG_RC2, 128, "RC2"},
    {CALG_RC4, 128, "RC4"},
    {CALG_DES, 56, "DES"},
    {CALG_3DES_112, 112, "3DES TWO KEY"},
    {CALG_3DES, 168, "3DES"},
    {CALG_SHA1, 160, "SHA-1"},
    {CALG_MD2, 128, "MD2"},
    {CALG_MD4, 128, "MD4"},
    {CALG_MD5, 128, "MD5"},
    {CALG_SSL3_SHAMD5, 288, "SSL3 SHAMD5"},
    {CALG_MAC, 0, "MAC"},
    {CALG_RSA_SIGN, 1024, "RSA_SIGN"},
    {CALG_RSA_KEYX, 1024, "RSA_KEYX"},
    {CALG_HMAC, 0, "HMAC"},
};

// The RSA and AES provider lists the Enhanced provider's algorithms, then these.
const Algorithm kAesAndSha2Algorithms[] = {
    {CALG_AES_128, 128, "AES 128"}, {CALG_AES_192, 192, "AES 192"}, {CALG_AES_256, 256, "AES 256"},
    {CALG_SHA_256, 256, "SHA-256"}, {CALG_SHA_384, 384, "SHA-384"}, {CALG_SHA_512, 512, "SHA-512"},
};

// The table is constant once built, so pointers to its entries, such as the one a provider handle
// keeps, stay valid.
struct ProviderInfo {
    const char *const *name;
    std::vector<Algorithm> algorithms;
    uint32_t version; // major in bits 8..15, minor in bits 0..7
};

// Joins arrays of different lengths in argument order through a fold over the comma operator: the
// 14 Enhanced entries and 6 AES and SHA-2 entries give a list of 20.
template <size_t... N> std::vector<Algorithm> listOf(const Algorithm (&...parts)[N]) {
    std::vector<Algorithm> out;
    (out.insert(out.end(), std::begin(parts), std::end(parts)), ...);
    return out;
}

// Built on first use (a function-local static, so concurrent first callers wait for it).
const std::vector<ProviderInfo> &providers() {
    static const std::vector<ProviderInfo> list = {
        {&kMsBaseProvider, listOf(kBaseAlgorithms), 0x0200},
        {&kMsEnhancedProvider, listOf(kEnhancedAlgorithms), 0x0200},
        {&kMsStrongProvider, listOf(kEnhancedAlgorithms), 0x0200},
        {&kMsRsaAesProvider, listOf(kEnhancedAlgorithms, kAesAndSha2Algorithms), 0x0200},
    };
    return list;
}

// Names match without regard to case. Null and unknown names both give null.
const ProviderInfo *findProvider(const char *name) {
    if (!name)
        return nullptr;
    for (const ProviderInfo &p : providers())
        if (strcasecmp(*p.name, name) == 0)
            return &p;
    return nullptr;
}

ProvEnumAlgs toEnumAlgs(const Algorithm &a) {
    ProvEnumAlgs e;
    // The structure is later copied out as raw bytes, so padding and the unused end of the name
    // are zeroed too.
    std::memset(&e, 0, sizeof e);
    e.aiAlgid = a.id;
    e.dwBitLen = a.bits;
    const size_t n = std::strlen(a.name);
    // Copies at most one byte less than the field, so the zero from memset always ends the name.
    std::memcpy(e.szName, a.name, n < sizeof e.szName ? n : sizeof e.szName - 1);
    // Counts the terminator: "RC2" gives 4.
    e.dwNameLen = static_cast<uint32_t>(n + 1);
    return e;
}

std::mutex g_hookMutex;
std::function<uint32_t(const AcquireRequest &)> g_hook;

bool fail(uint32_t code) {
    setLastError(code);
    return false;
}

// Copies `n` bytes out with the size rules of the Get*Param calls.
bool giveBytes(const void *bytes, uint32_t n, uint8_t *data, uint32_t *size) {
    if (!size)
        return fail(kErrorInvalidParameter);
    // A null buffer is a size query: it succeeds and stores only the size needed.
    if (!data) {
        *size = n;
        return true;
    }
    // A buffer that is too small gets no data, but the needed size is stored, so the caller can
    // allocate and repeat the call.
    if (*size < n) {
        *size = n;
        return fail(kErrorMoreData);
    }
    if (n)
        std::memcpy(data, bytes, n);
    *size = n;
    return true;
}

bool giveU32(uint32_t v, uint8_t *data, uint32_t *size) {
    return giveBytes(&v, sizeof v, data, size);
}

// The terminator is included, so "abc" needs 4 bytes and an empty container name needs 1.
bool giveText(const std::string &text, uint8_t *data, uint32_t *size) {
    return giveBytes(text.c_str(), static_cast<uint32_t>(text.size() + 1), data, size);
}

} // namespace

// What a provider handle points to. The two next fields are enumeration cursors kept between
// cryptGetProvParam calls, and containers is the list the second one runs over.
struct CryptProvider {
    const ProviderInfo *info = nullptr;
    std::string container;
    bool verifyContext = false;
    bool machine = false;
    size_t nextAlgorithm = 0;
    std::vector<std::string> containers;
    size_t nextContainer = 0;
    bool containersListed = false;
};

// After cryptCreateHash exactly one of evp, md2 and md4 is set, and the other calls choose by
// testing for it. size is in bytes. Once finished is true, value holds the digest and no more data
// is accepted.
struct CryptHash {
    uint32_t algId = 0;
    uint32_t size = 0;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> evp{nullptr, EVP_MD_CTX_free};
    std::unique_ptr<Md2> md2;
    std::unique_ptr<Md4> md4;
    bool finished = false;
    unsigned char value[EVP_MAX_MD_SIZE] = {};
};

std::vector<std::string> registeredProviders() {
    std::vector<std::string> names;
    for (const ProviderInfo &p : providers())
        names.emplace_back(*p.name);
    return names;
}

// An unknown provider gives an empty list, with no error set.
std::vector<ProvEnumAlgs> providerAlgorithms(const char *provider) {
    std::vector<ProvEnumAlgs> out;
    if (const ProviderInfo *p = findProvider(provider))
        for (const Algorithm &a : p->algorithms)
            out.push_back(toEnumAlgs(a));
    return out;
}

// An empty function removes the hook, since cryptAcquireContext tests it before calling.
void setAcquireFailureHook(std::function<uint32_t(const AcquireRequest &)> hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = std::move(hook);
}

// Checks run in a fixed order: hook, flags, provider name, provider type, container. The container
// is touched only after the rest has passed, so a refused request creates or deletes nothing.
bool cryptAcquireContext(HCRYPTPROV *out, const char *container, const char *provider,
                         uint32_t provType, uint32_t flags) {
    if (!out)
        return fail(kErrorInvalidParameter);
    *out = nullptr;
    {
        std::function<uint32_t(const AcquireRequest &)> hook;
        {
            std::lock_guard<std::mutex> lock(g_hookMutex);
            // Called from a copy with the mutex released, so a hook may itself call
            // setAcquireFailureHook without deadlocking.
            hook = g_hook;
        }
        if (hook) {
            AcquireRequest request{provider ? provider : "", container ? container : "", provType,
                                   flags};
            // A nonzero code becomes the call's error; zero lets the request go on as usual.
            if (uint32_t code = hook(request))
                return fail(code);
        }
    }
    const uint32_t known = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET |
                           CRYPT_MACHINE_KEYSET | CRYPT_SILENT;
    if (flags & ~known)
        return fail(kNteBadFlags);
    // CRYPT_VERIFYCONTEXT is made of several bits, so all of them must be set; a plain nonzero
    // test would accept a part of them.
    const bool verify = (flags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT;
    const bool machine = (flags & CRYPT_MACHINE_KEYSET) != 0;
    const ProviderInfo *info = nullptr;
    // A null or empty name selects the default provider, which exists for PROV_RSA_FULL only.
    if (!provider || !*provider) {
        if (provType != PROV_RSA_FULL)
            return fail(kNteProvTypeNotDef);
        info = findProvider(kMsStrongProvider);
    } else {
        info = findProvider(provider);
        if (!info)
            return fail(kNteKeysetNotDef);
        if (provType != PROV_RSA_FULL)
            return fail(kNteProvTypeNoMatch);
    }
    std::string name = container ? container : "";
    if (verify) {
        // A verify context has no stored keys, so naming a container or asking for a deletion
        // contradicts it.
        if (!name.empty() || (flags & CRYPT_DELETEKEYSET))
            return fail(kNteBadFlags);
    } else {
        // Without a name the container is the user's default one, called after the user name.
        if (name.empty())
            name = userName();
        uint32_t rc;
        // Deletion is tested first, so it wins when both flags are set.
        if (flags & CRYPT_DELETEKEYSET)
            rc = keyContainerDelete(machine, name);
        else if (flags & CRYPT_NEWKEYSET)
            rc = keyContainerCreate(machine, name);
        else
            rc = keyContainerOpen(machine, name);
        if (rc != kErrorSuccess)
            return fail(rc);
        // A deletion succeeds with a null handle, so there is nothing to release afterwards.
        if (flags & CRYPT_DELETEKEYSET)
            return true;
    }
    auto *prov = new CryptProvider;
    prov->info = info;
    prov->container = verify ? std::string() : name;
    prov->verifyContext = verify;
    prov->machine = machine;
    *out = prov;
    return true;
}

// Nonzero flags are refused before the delete, so the handle is still live after that error.
bool cryptReleaseContext(HCRYPTPROV prov, uint32_t flags) {
    if (!prov)
        return fail(kNteBadUid);
    if (flags)
        return fail(kNteBadFlags);
    delete prov;
    return true;
}

bool cryptGetProvParam(HCRYPTPROV prov, uint32_t param, uint8_t *data, uint32_t *size,
                       uint32_t flags) {
    if (!prov)
        return fail(kNteBadUid);
    switch (param) {
    case PP_ENUMALGS: {
        if (flags & CRYPT_FIRST)
            prov->nextAlgorithm = 0;
        // The cursor stays at the end, so further calls keep failing until CRYPT_FIRST resets it.
        if (prov->nextAlgorithm >= prov->info->algorithms.size())
            return fail(kErrorNoMoreItems);
        ProvEnumAlgs e = toEnumAlgs(prov->info->algorithms[prov->nextAlgorithm]);
        if (!giveBytes(&e, sizeof e, data, size))
            return false;
        // Only a call that copied the entry moves on. A size query, or a failure for a short
        // buffer, leaves the cursor in place, so the next call gets the same entry.
        if (data)
            ++prov->nextAlgorithm;
        return true;
    }
    case PP_ENUMCONTAINERS: {
        // The names are listed once and then served from that copy. Containers made or deleted
        // meanwhile show up only after a call with CRYPT_FIRST.
        if ((flags & CRYPT_FIRST) || !prov->containersListed) {
            const bool machine = prov->machine || (flags & CRYPT_MACHINE_KEYSET);
            uint32_t rc = keyContainerList(machine, prov->containers);
            if (rc != kErrorSuccess)
                return fail(rc);
            prov->containersListed = true;
            prov->nextContainer = 0;
        }
        if (prov->nextContainer >= prov->containers.size())
            return fail(kErrorNoMoreItems);
        if (!giveText(prov->containers[prov->nextContainer], data, size))
            return false;
        if (data)
            ++prov->nextContainer;
        return true;
    }
    case PP_IMPTYPE:
        return giveU32(CRYPT_IMPL_SOFTWARE, data, size);
    case PP_NAME:
        return giveText(*prov->info->name, data, size);
    case PP_VERSION:
        return giveU32(prov->info->version, data, size);
    case PP_CONTAINER:
        return giveText(prov->container, data, size);
    default:
        return fail(kNteBadType);
    }
}

// The algorithm must be in this provider's own list: CALG_SHA_256 works with the RSA and AES
// provider and gives kNteBadAlgid with the others.
bool cryptCreateHash(HCRYPTPROV prov, uint32_t algId, HCRYPTHASH *out) {
    if (!out)
        return fail(kErrorInvalidParameter);
    *out = nullptr;
    if (!prov)
        return fail(kNteBadUid);
    bool listed = false;
    for (const Algorithm &a : prov->info->algorithms)
        listed = listed || a.id == algId;
    // The class test is needed because the list also has ciphers and key algorithms; CALG_RC2 is
    // listed but is no hash.
    if (!listed || (algId & ALG_CLASS_MASK) != ALG_CLASS_HASH)
        return fail(kNteBadAlgid);
    // Held by a unique_ptr until the end, so the error returns below free it.
    auto hash = std::make_unique<CryptHash>();
    hash->algId = algId;
    const EVP_MD *md = nullptr;
    switch (algId) {
    case CALG_MD2:
        hash->md2 = std::make_unique<Md2>();
        hash->size = Md2::kDigestSize;
        break;
    case CALG_MD4:
        hash->md4 = std::make_unique<Md4>();
        hash->size = Md4::kDigestSize;
        break;
    case CALG_MD5:
        md = EVP_md5();
        break;
    case CALG_SHA1:
        md = EVP_sha1();
        break;
    case CALG_SHA_256:
        md = EVP_sha256();
        break;
    case CALG_SHA_384:
        md = EVP_sha384();
        break;
    case CALG_SHA_512:
        md = EVP_sha512();
        break;
    case CALG_MAC:
    case CALG_HMAC:
        // These are listed, but they need a key, and this call takes none.
        return fail(kNteBadKey);
    // Also reached by CALG_SSL3_SHAMD5, which is listed as a hash but has no digest here.
    default:
        return fail(kNteBadAlgid);
    }
    // md stays null for MD2 and MD4, which have already set their object and size.
    if (md) {
        hash->evp.reset(EVP_MD_CTX_new());
        if (!hash->evp || EVP_DigestInit_ex(hash->evp.get(), md, nullptr) != 1)
            return fail(kNteFail);
        hash->size = static_cast<uint32_t>(EVP_MD_get_size(md));
    }
    *out = hash.release();
    return true;
}

bool cryptHashData(HCRYPTHASH hash, const uint8_t *data, uint32_t count) {
    if (!hash)
        return fail(kNteBadHash);
    // Tested before the count, so even an empty update fails once the digest has been read.
    if (hash->finished)
        return fail(kNteBadHashState);
    if (count && !data)
        return fail(kErrorInvalidParameter);
    if (count == 0)
        return true;
    if (hash->md2)
        hash->md2->update(data, count);
    else if (hash->md4)
        hash->md4->update(data, count);
    else if (EVP_DigestUpdate(hash->evp.get(), data, count) != 1)
        return fail(kNteFail);
    return true;
}

// Reading the value ends the hash, while the algorithm and size can be asked for at any time
// without affecting it.
bool cryptGetHashParam(HCRYPTHASH hash, uint32_t param, uint8_t *data, uint32_t *size) {
    if (!hash)
        return fail(kNteBadHash);
    switch (param) {
    case HP_ALGID:
        return giveU32(hash->algId, data, size);
    case HP_HASHSIZE:
        return giveU32(hash->size, data, size);
    case HP_HASHVAL:
        // The digest is finished only when the buffer can take it. With SHA-1 and a 10-byte buffer
        // the call fails, stores 20 as the size and leaves the hash open for more data. Later
        // reads return the saved value and do not finalise again.
        if (data && size && *size >= hash->size && !hash->finished) {
            if (hash->md2) {
                hash->md2->final(hash->value);
            } else if (hash->md4) {
                hash->md4->final(hash->value);
            } else {
                unsigned int n = 0;
                if (EVP_DigestFinal_ex(hash->evp.get(), hash->value, &n) != 1)
                    return fail(kNteFail);
            }
            hash->finished = true;
        }
        return giveBytes(hash->value, hash->size, data, size);
    default:
        return fail(kNteBadType);
    }
}

// A hash keeps no pointer to its provider, so the two may be released in either order.
bool cryptDestroyHash(HCRYPTHASH hash) {
    if (!hash)
        return fail(kNteBadHash);
    delete hash;
    return true;
}

} // namespace vantrel::platform
