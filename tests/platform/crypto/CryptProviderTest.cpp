/*
 * Tests the provider interface through its handles: acquiring a context for a provider and
 * container, asking for parameters and lists, and hashing. The calls return false on failure and
 * leave the code in getLastError, so it has to be read before another call can change it. Key
 * containers come in two sets, one for the user and one for the machine, which the tests fill
 * through the KeyContainers functions and then look at through a context. A hook can make
 * acquisitions fail, and the fixture clears it after each test.
 */
#include "platform/crypto/CryptProvider.h"
#include "platform/crypto/KeyContainers.h"
#include "platform/system/OsError.h"
#include "platform/system/UserName.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace vantrel::platform;
using vantrel::test::CryptoRoots;
using vantrel::test::toHex;

namespace {

class CryptProviderTest : public ::testing::Test {
protected:
    void TearDown() override { setAcquireFailureHook(nullptr); }

    // The acquisition's error code (0 on success); a context is released at once.
    static uint32_t acquireCode(const char *container, const char *provider, uint32_t type,
                                uint32_t flags) {
        HCRYPTPROV prov = nullptr;
        if (!cryptAcquireContext(&prov, container, provider, type, flags))
            return getLastError();
        // Deleting a key set succeeds without giving a context, so success alone does not mean
        // that there is one to release.
        if (prov)
            cryptReleaseContext(prov, 0);
        return 0;
    }

    // Gives each test its own key containers; the exact lists expected below depend on starting
    // with none.
    CryptoRoots roots;
};

// Hashes data and returns the value as hex. If the hash cannot be created, it returns a text with
// the error code, so the comparison in the calling test fails and shows the reason.
std::string hashHex(HCRYPTPROV prov, uint32_t alg, const std::string &data) {
    HCRYPTHASH hash = nullptr;
    if (!cryptCreateHash(prov, alg, &hash))
        return "create failed " + std::to_string(getLastError());
    EXPECT_TRUE(cryptHashData(hash, reinterpret_cast<const uint8_t *>(data.data()),
                              static_cast<uint32_t>(data.size())));
    uint32_t size = 0;
    // The length goes in as the buffer's size and comes back as the number of bytes written, which
    // is why it is set again before the value is read.
    uint32_t length = sizeof size;
    EXPECT_TRUE(cryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<uint8_t *>(&size), &length));
    // The buffer gets its size from the hash itself, so the same code serves 16 bytes for MD5 and
    // 64 for SHA-512.
    std::vector<uint8_t> value(size);
    length = size;
    EXPECT_TRUE(cryptGetHashParam(hash, HP_HASHVAL, value.data(), &length));
    // The value is final: more data is refused, and reading again gives the same bytes.
    EXPECT_FALSE(cryptHashData(hash, reinterpret_cast<const uint8_t *>("x"), 1));
    EXPECT_EQ(getLastError(), kNteBadHashState);
    std::vector<uint8_t> again(size);
    EXPECT_TRUE(cryptGetHashParam(hash, HP_HASHVAL, again.data(), &length));
    EXPECT_EQ(again, value);
    cryptDestroyHash(hash);
    return toHex(value.data(), value.size());
}

} // namespace

TEST_F(CryptProviderTest, AcquisitionRules) {
    const std::string user = userName();
    // Each name exists in one set only, so the result of a case shows which set was searched.
    ASSERT_EQ(keyContainerCreate(false, "present"), 0u);
    ASSERT_EQ(keyContainerCreate(true, "machine-only"), 0u);
    struct Case {
        const char *what;
        const char *container;
        const char *provider;
        uint32_t type;
        uint32_t flags;
        uint32_t code;
    };
    // The cases share the two containers and leave them as they are: the only one that asks for a
    // new container names one that exists and is refused. The case of the missing default
    // container relies on running before the block below, which creates it.
    const Case cases[] = {
        {"verify context", nullptr, kMsBaseProvider, 1, CRYPT_VERIFYCONTEXT, 0},
        {"provider names ignore case", nullptr, "MICROSOFT STRONG CRYPTOGRAPHIC PROVIDER", 1,
         CRYPT_VERIFYCONTEXT, 0},
        {"default provider of type 1", nullptr, nullptr, 1, CRYPT_VERIFYCONTEXT, 0},
        {"unregistered provider", nullptr, "Microsoft Base DSS Cryptographic Provider", 1,
         CRYPT_VERIFYCONTEXT, kNteKeysetNotDef},
        {"a registered provider of another type", nullptr, kMsEnhancedProvider, 24,
         CRYPT_VERIFYCONTEXT, kNteProvTypeNoMatch},
        {"no provider for the default of another type", nullptr, nullptr, 13, CRYPT_VERIFYCONTEXT,
         kNteProvTypeNotDef},
        {"verify context refuses a container", "present", kMsBaseProvider, 1, CRYPT_VERIFYCONTEXT,
         kNteBadFlags},
        {"unknown flag", nullptr, kMsBaseProvider, 1, 0x4, kNteBadFlags},
        {"existing container", "present", kMsBaseProvider, 1, 0, 0},
        {"missing container", "absent", kMsBaseProvider, 1, 0, kNteBadKeyset},
        {"a user container is not in the machine set", "present", kMsBaseProvider, 1,
         CRYPT_MACHINE_KEYSET, kNteBadKeyset},
        {"machine container", "machine-only", kMsBaseProvider, 1, CRYPT_MACHINE_KEYSET, 0},
        {"the default container is the user's name, missing", nullptr, kMsBaseProvider, 1, 0,
         kNteBadKeyset},
        {"creating an existing container", "present", kMsBaseProvider, 1, CRYPT_NEWKEYSET,
         kNteExists},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(acquireCode(c.container, c.provider, c.type, c.flags), c.code);
    }

    // Creating, then deleting, the user's default container.
    EXPECT_EQ(acquireCode(nullptr, kMsBaseProvider, 1, CRYPT_NEWKEYSET), 0u);
    // The container made without a name is found under the user's name.
    EXPECT_EQ(keyContainerOpen(false, user), 0u);
    // Starts as something other than null, so the check after the deletion shows that the call
    // itself cleared it.
    HCRYPTPROV prov = reinterpret_cast<HCRYPTPROV>(1);
    EXPECT_TRUE(cryptAcquireContext(&prov, nullptr, kMsBaseProvider, 1, CRYPT_DELETEKEYSET));
    EXPECT_EQ(prov, nullptr);
    EXPECT_EQ(keyContainerOpen(false, user), kNteBadKeyset);
}

TEST_F(CryptProviderTest, ParametersAndEnumerations) {
    ASSERT_EQ(keyContainerCreate(false, "b-container"), 0u);
    ASSERT_EQ(keyContainerCreate(false, "a container/with slash"), 0u);
    ASSERT_EQ(keyContainerCreate(true, "machine"), 0u);
    HCRYPTPROV prov = nullptr;
    ASSERT_TRUE(cryptAcquireContext(&prov, "b-container", kMsRsaAesProvider, 1, 0));

    char text[128];
    uint32_t size = 0;
    // A null buffer only asks for the size, which includes the terminating null.
    ASSERT_TRUE(cryptGetProvParam(prov, PP_NAME, nullptr, &size, 0));
    EXPECT_EQ(size, std::strlen(kMsRsaAesProvider) + 1);
    uint32_t small = 4;
    // The failed call replaces the 4 with the size needed, so a caller can go straight on with a
    // large enough buffer.
    EXPECT_FALSE(cryptGetProvParam(prov, PP_NAME, reinterpret_cast<uint8_t *>(text), &small, 0));
    EXPECT_EQ(getLastError(), kErrorMoreData);
    EXPECT_EQ(small, size);
    size = sizeof text;
    ASSERT_TRUE(cryptGetProvParam(prov, PP_CONTAINER, reinterpret_cast<uint8_t *>(text), &size, 0));
    EXPECT_STREQ(text, "b-container");
    uint32_t value = 0;
    size = sizeof value;
    ASSERT_TRUE(cryptGetProvParam(prov, PP_IMPTYPE, reinterpret_cast<uint8_t *>(&value), &size, 0));
    EXPECT_EQ(value, CRYPT_IMPL_SOFTWARE);

    // The containers of the context's set in byte order; a too small buffer keeps the walk
    // where it was; CRYPT_FIRST starts over; the machine flag walks the other set.
    auto walk = [&](uint32_t extra) {
        std::vector<std::string> names;
        // Only the first call of a walk carries CRYPT_FIRST; leaving it on would return the first
        // name again and again. The extra flag stays on each call, as it selects the set.
        uint32_t flags = CRYPT_FIRST | extra;
        for (;;) {
            // Two bytes hold just a name of one character, so each name here fails at first and is
            // asked for again with the full buffer. The retry leaves out CRYPT_FIRST, so it shows
            // that the failed call had already gone to the start and did not skip the name.
            uint32_t n = 2;
            if (!cryptGetProvParam(prov, PP_ENUMCONTAINERS, reinterpret_cast<uint8_t *>(text), &n,
                                   flags)) {
                if (getLastError() != kErrorMoreData)
                    break;
                n = sizeof text;
                if (!cryptGetProvParam(prov, PP_ENUMCONTAINERS, reinterpret_cast<uint8_t *>(text),
                                       &n, flags & ~CRYPT_FIRST))
                    break;
            }
            names.emplace_back(text);
            flags = extra;
        }
        // The loop ends on errors of other kinds too, so this makes sure that it stopped at the
        // end of the list.
        EXPECT_EQ(getLastError(), kErrorNoMoreItems);
        return names;
    };
    // The names come sorted although b-container was created first, and the slash in the other
    // name comes back unchanged. The second walk of the same set shows that CRYPT_FIRST starts
    // over after the end was reached.
    EXPECT_EQ(walk(0), (std::vector<std::string>{"a container/with slash", "b-container"}));
    EXPECT_EQ(walk(0), (std::vector<std::string>{"a container/with slash", "b-container"}));
    EXPECT_EQ(walk(CRYPT_MACHINE_KEYSET), (std::vector<std::string>{"machine"}));

    // The algorithm list ends with kErrorNoMoreItems and starts over with CRYPT_FIRST.
    std::vector<std::string> algorithms;
    uint32_t flags = CRYPT_FIRST;
    // dwNameLen includes the terminating null, so the loop below takes one character less for the
    // name.
    ProvEnumAlgs entry;
    // The size is set again before each call because the call overwrites it, and the flags drop to
    // 0 after the first call so that the list moves on.
    for (size = sizeof entry;
         cryptGetProvParam(prov, PP_ENUMALGS, reinterpret_cast<uint8_t *>(&entry), &size, flags);
         size = sizeof entry, flags = 0)
        algorithms.push_back(std::string(entry.szName, entry.dwNameLen - 1));
    // Read directly after the loop, while the code is still that of the call that ended it.
    EXPECT_EQ(getLastError(), kErrorNoMoreItems);
    EXPECT_EQ(algorithms.size(), providerAlgorithms(kMsRsaAesProvider).size());
    EXPECT_EQ(algorithms.back(), "SHA-512");
    size = sizeof entry;
    // The list has run to its end by now, so getting the first entry again shows that CRYPT_FIRST
    // rewinds it.
    ASSERT_TRUE(cryptGetProvParam(prov, PP_ENUMALGS, reinterpret_cast<uint8_t *>(&entry), &size,
                                  CRYPT_FIRST));
    EXPECT_STREQ(entry.szName, "RC2");
    cryptReleaseContext(prov, 0);
}

TEST_F(CryptProviderTest, HashesOfEachProviderAlgorithm) {
    // Two providers are open at once because the algorithms belong to the provider: SHA-256 works
    // in the first context and is refused in the second.
    HCRYPTPROV aes = nullptr;
    HCRYPTPROV base = nullptr;
    ASSERT_TRUE(cryptAcquireContext(&aes, nullptr, kMsRsaAesProvider, 1, CRYPT_VERIFYCONTEXT));
    ASSERT_TRUE(cryptAcquireContext(&base, nullptr, kMsBaseProvider, 1, CRYPT_VERIFYCONTEXT));
    // FIPS 180-2, RFC 1319, RFC 1320 and RFC 1321 digests of "abc".
    struct Case {
        uint32_t alg;
        const char *digest;
    };
    const Case cases[] = {
        {CALG_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {CALG_MD2, "da853b0d3f88d99b30283a69e6ded6bb"},
        {CALG_MD4, "a448017aaf21d8525fc10ae87aa6729d"},
        {CALG_MD5, "900150983cd24fb0d6963f7d28e17f72"},
        {CALG_SHA_256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {CALG_SHA_384, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
                       "8086072ba1e7cc2358baeca134c825a7"},
        {CALG_SHA_512, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.alg);
        EXPECT_EQ(hashHex(aes, c.alg, "abc"), c.digest);
    }
    // The Base provider lists no SHA-2; keyed and SSL algorithms make no plain hash.
    struct Refusal {
        HCRYPTPROV prov;
        uint32_t alg;
        uint32_t code;
    };
    // The code tells the reason apart: HMAC and MAC are refused for want of a key, while an
    // algorithm that the provider lacks, or that makes no plain hash, gives kNteBadAlgid.
    const Refusal refusals[] = {
        {base, CALG_SHA_256, kNteBadAlgid},     {base, CALG_RC2, kNteBadAlgid},
        {base, CALG_HMAC, kNteBadKey},          {base, CALG_MAC, kNteBadKey},
        {base, CALG_SSL3_SHAMD5, kNteBadAlgid},
    };
    for (const Refusal &r : refusals) {
        // A fresh null on each pass, so the last check shows that a refused call leaves no handle
        // behind.
        HCRYPTHASH hash = nullptr;
        EXPECT_FALSE(cryptCreateHash(r.prov, r.alg, &hash)) << r.alg;
        EXPECT_EQ(getLastError(), r.code) << r.alg;
        EXPECT_EQ(hash, nullptr);
    }
    cryptReleaseContext(aes, 0);
    cryptReleaseContext(base, 0);
}

TEST_F(CryptProviderTest, TheFailureHookSeesEveryRequest) {
    std::vector<AcquireRequest> seen;
    // A code other than 0 from the hook becomes the acquisition's error, and 0 lets the request go
    // on. The hook refers to the local vector seen, so it must not be called after the test body;
    // TearDown removes it before the next test.
    setAcquireFailureHook([&seen](const AcquireRequest &r) {
        seen.push_back(r);
        return r.flags == CRYPT_VERIFYCONTEXT ? kNteFail : 0u;
    });
    EXPECT_EQ(acquireCode(nullptr, kMsBaseProvider, 1, CRYPT_VERIFYCONTEXT), kNteFail);
    // The container does not exist yet, so the real acquisition behind the hook succeeds. It has
    // to pass through the hook first, as the second record shows.
    EXPECT_EQ(acquireCode("c", kMsBaseProvider, 1, CRYPT_NEWKEYSET), 0u);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].provider, kMsBaseProvider);
    // A null container name reaches the hook as an empty string.
    EXPECT_EQ(seen[0].container, "");
    EXPECT_EQ(seen[1].container, "c");
    EXPECT_EQ(seen[1].flags, CRYPT_NEWKEYSET);
}
