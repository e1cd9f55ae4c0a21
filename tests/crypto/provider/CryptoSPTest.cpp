/*
 * Exercises how CryptoSP acquires a provider context: single requests, the retry in the other key
 * set, the numbered fallback chains and the default chain over several providers. A hook on the
 * platform layer records each request and decides by its flags, provider or container whether it
 * fails, so a test can steer a chain to a chosen step. The results are then read from the recorded
 * requests, the log text and the returned object. The last tests cover the mapping from names to
 * provider types and the queries on an open context. The hook and the remembered preferences
 * outlive a single object, so the fixture resets them around each test.
 */
#include "crypto/provider/CryptoSP.h"
#include "crypto/provider/CryptoAlg.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/Logger.h"
#include "platform/crypto/KeyContainers.h"
#include "platform/system/OsError.h"
#include "platform/system/UserName.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/LogText.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace vantrel;
using platform::AcquireRequest;

namespace {

// The log's lines without indentation and CR, the root context left out.
std::vector<std::string> lines(Logger &log) {
    std::vector<std::string> out;
    std::istringstream in(test::logText(log));
    std::string line;
    while (std::getline(in, line)) {
        // getline splits at LF alone, so the CR of a CRLF line end is still there and would spoil
        // the comparisons.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Finds the end of the indentation. An empty line or one of spaces only gives npos and is
        // dropped, which also keeps substr from being called with an invalid start.
        const size_t start = line.find_first_not_of(' ');
        if (start != std::string::npos && line != "VantrelLog:")
            out.push_back(line.substr(start));
    }
    return out;
}

// The base provider and machine key set preferences are static state of CryptoSP. Without a reset
// before and after, the order of the tests would change which requests a chain makes.
class CryptoSPTest : public ::testing::Test {
protected:
    void SetUp() override { CryptoSP::resetPreferences(); }
    void TearDown() override {
        platform::setAcquireFailureHook(nullptr);
        CryptoSP::resetPreferences();
    }

    // Every acquisition is recorded; `fail` decides which ones fail and with what code.
    void hook(std::function<uint32_t(const AcquireRequest &)> fail) {
        // The lambda holds a pointer to this fixture, so it must be removed before the fixture
        // goes away; TearDown does that. Installing a new hook keeps the requests gathered so far,
        // so a test that counts again clears them itself.
        platform::setAcquireFailureHook([this, fail](const AcquireRequest &r) {
            // Recorded before the verdict, so refused attempts count as well as successful ones.
            requests.push_back(r);
            return fail(r);
        });
    }

    test::CryptoRoots roots;
    std::vector<AcquireRequest> requests;
    Logger log;
};

} // namespace

TEST_F(CryptoSPTest, AcquireCspLogsItsRequestAndRetriesAMissingKeySetOnce) {
    const std::string user = platform::userName();
    struct Case {
        const char *what;
        const char *provider;
        const char *container;
        bool verify, machine, useUser;
        bool ok;
        std::vector<std::string> log;
    };
    // A verify context drops the container: the first row passes "ignored" and asks for the user's
    // container, yet the logged field is empty. Without a verify context, a missing key set gets
    // one retry that creates it. The unregistered provider fails with another error and is not
    // retried, so its log ends after the error line.
    const Case cases[] = {
        {"verify context",
         platform::kMsBaseProvider,
         "ignored",
         true,
         false,
         true,
         true,
         {"AcquireCSP: Microsoft Base Cryptographic Provider v1.0,,VERIFYCONTEXT"}},
        {"verify context in the machine set",
         platform::kMsBaseProvider,
         nullptr,
         true,
         true,
         false,
         true,
         {"AcquireCSP: Microsoft Base Cryptographic Provider v1.0,,MACHINE_KEYSET,VERIFYCONTEXT"}},
        {"a missing container is created",
         platform::kMsStrongProvider,
         "new one",
         false,
         false,
         false,
         true,
         {"AcquireCSP: Microsoft Strong Cryptographic Provider,new one,",
          "WindowsError: Keyset does not exist.", "Retry with new keyset..."}},
        {"the user's container",
         platform::kMsStrongProvider,
         nullptr,
         false,
         false,
         true,
         true,
         {"AcquireCSP: Microsoft Strong Cryptographic Provider," + user + ",",
          "WindowsError: Keyset does not exist.", "Retry with new keyset..."}},
        {"an unregistered provider is not retried",
         "No Such Provider",
         nullptr,
         true,
         false,
         false,
         false,
         {"AcquireCSP: No Such Provider,,VERIFYCONTEXT",
          "WindowsError: The keyset is not defined."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The log is shared by the rows and compared as a whole, so each row has to start from an
        // empty one.
        log.clearLog();
        std::unique_ptr<CryptoSP> sp(
            CryptoSP::acquireCsp(c.provider, c.container, c.verify, c.machine, c.useUser, log));
        EXPECT_EQ(sp != nullptr, c.ok);
        EXPECT_EQ(lines(log), c.log);
        if (sp) {
            EXPECT_EQ(sp->getProviderType(), 1);
            EXPECT_STREQ(sp->getProviderName(), c.provider);
        }
    }
    // The opens succeed because the retries above really created the containers in the user's key
    // set. The first argument chooses the set: false for the user's, true for the machine's.
    EXPECT_EQ(platform::keyContainerOpen(false, "new one"), 0u);
    EXPECT_EQ(platform::keyContainerOpen(false, user), 0u);
}

TEST_F(CryptoSPTest, TheProcessRemembersTheProviderAndKeySetThatWorked) {
    // Refuses the Enhanced provider in both key sets and lets the others through, which forces the
    // fall back to the Base provider.
    hook([](const AcquireRequest &r) {
        return r.provider == platform::kMsEnhancedProvider ? platform::kNteFail : 0u;
    });
    std::unique_ptr<CryptoSP> sp(
        CryptoSP::acquireDefaultProvider(nullptr, true, false, false, log));
    ASSERT_TRUE(sp);
    EXPECT_STREQ(sp->getProviderName(), platform::kMsBaseProvider);
    // A new process tries the Enhanced provider first; each failure is retried in the other
    // key set before the Base provider is tried.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].provider, platform::kMsEnhancedProvider);
    EXPECT_EQ(requests[0].flags, platform::CRYPT_VERIFYCONTEXT);
    EXPECT_EQ(requests[1].flags, platform::CRYPT_VERIFYCONTEXT | platform::CRYPT_MACHINE_KEYSET);
    EXPECT_EQ(requests[2].provider, platform::kMsBaseProvider);
    EXPECT_TRUE(CryptoSP::prefersBaseProvider());
    // The Base provider worked on its first request, in the user's key set, so the failed detour
    // through the machine set must leave no preference behind.
    EXPECT_TRUE(CryptoSP::usesMachineKeyset() == false);

    requests.clear();
    sp.reset(CryptoSP::acquireDefaultProvider(nullptr, true, false, false, log));
    // A single request shows that the remembered Base provider is asked directly, without the two
    // Enhanced attempts made before.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].provider, platform::kMsBaseProvider);

    // Once the machine set was the one that worked, it is asked for first.
    hook([](const AcquireRequest &r) {
        // Now the key set decides and not the provider: a request succeeds only with the machine
        // flag.
        return (r.flags & platform::CRYPT_MACHINE_KEYSET) ? 0u : platform::kNteFail;
    });
    requests.clear();
    // The user's set is still preferred at this point, so this call succeeds only through its
    // retry in the machine set, and that success sets the preference.
    sp.reset(CryptoSP::acquireWithKeysetPreference(platform::kMsBaseProvider, nullptr, true, false,
                                                   false, log));
    ASSERT_TRUE(sp);
    EXPECT_TRUE(CryptoSP::usesMachineKeyset());
    // Cleared so that the next call is counted alone; its one request must already carry the
    // machine flag.
    requests.clear();
    sp.reset(CryptoSP::acquireWithKeysetPreference(platform::kMsBaseProvider, nullptr, true, false,
                                                   false, log));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].flags & platform::CRYPT_MACHINE_KEYSET);
}

TEST_F(CryptoSPTest, FallbackChainsLogTheirNumberedSteps) {
    // The attempts the seam lets through run for real: the containers they open exist.
    const std::string user = platform::userName();
    // "K" serves the rows that open a named container in the user's set. The container under the
    // user's name in the machine set serves the by-name row, which passes no container. "K2" is
    // not prepared, because its row succeeds with the flag that creates a key set.
    ASSERT_EQ(platform::keyContainerCreate(false, "K"), 0u);
    ASSERT_EQ(platform::keyContainerCreate(true, user), 0u);
    const char *enhanced = platform::kMsEnhancedProvider;
    struct Case {
        const char *what;
        std::function<CryptoSP *(LogBase &)> run;
        uint32_t works; // the one flag set the seam lets through; 0xFF: none
        std::vector<std::string> log;
    };
    // Each chain has its own range of step numbers, and a number is logged when its attempt has
    // failed. A success after two failures therefore leaves two numbers, as in the by-name row
    // with (13) and (14), and a success at once leaves none. The flags are 8 for a new key set,
    // 0x20 for the machine set and 0x40 for silent. The 0x40 row shows that the container chain
    // tries the caller's flags first, while the last row fails twice before it reaches the
    // caller's 0x20.
    const std::vector<Case> cases = {
        {"base provider, nothing works",
         [](LogBase &l) { return CryptoSP::createBaseCsp(l, 0); },
         0xFF,
         {"Acquiring crypt context (1)", "Acquiring crypt context (2)",
          "Acquiring crypt context (3)", "Acquiring crypt context (4)"}},
        {"of a type, the new key set works",
         [=](LogBase &l) { return CryptoSP::createCspOfType(enhanced, "K2", 1, 0, l); },
         8,
         {std::string("ProviderName: ") + enhanced, "KeyContainerName: K2",
          "Acquiring crypt context (5)"}},
        {"default container, nothing works",
         [=](LogBase &l) { return CryptoSP::createCspDefaultContainer(enhanced, 1, 0, l); },
         0xFF,
         {"Creating CSP for default key container", std::string("ProviderName: ") + enhanced,
          "Acquiring crypt context (9)", "Acquiring crypt context (10)",
          "Acquiring crypt context (11)", "Acquiring crypt context (12)"}},
        {"by name, the machine set works",
         [=](LogBase &l) { return CryptoSP::createCspByName(enhanced, 0, l); },
         0x20,
         {std::string("ProviderName: ") + enhanced, "Acquiring crypt context (13)",
          "Acquiring crypt context (14)"}},
        {"for a container, the first set works",
         [=](LogBase &l) { return CryptoSP::createCspForContainer(enhanced, "K", 0, l); },
         0,
         {}},
        {"the caller's flags come first",
         [=](LogBase &l) { return CryptoSP::createCspForContainer(enhanced, "K", 0x40, l); },
         0x40,
         {}},
        {"base provider of a type: the caller's flags are not tried first",
         [](LogBase &l) { return CryptoSP::createBaseCspOfType(1, 0x20, l); },
         0x20,
         {"ProviderType: 1", "Acquiring crypt context (21)", "Acquiring crypt context (22)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t works = c.works;
        hook([works](const AcquireRequest &r) {
            // The flags must match exactly. A request that carries the wanted bit together with
            // others is refused too, so just one step of a chain can succeed.
            return r.flags == works ? 0u : platform::kNteBadKeyset;
        });
        log.clearLog();
        // The chain hands over a raw pointer that the caller owns, or null when every attempt
        // failed.
        std::unique_ptr<CryptoSP> sp(c.run(log));
        EXPECT_EQ(lines(log), c.log);
        EXPECT_EQ(sp != nullptr, works != 0xFF);
    }
}

TEST_F(CryptoSPTest, TheDefaultChainTriesProvidersInItsOrder) {
    const std::string user = platform::userName();
    // With every request refused, the chain runs to its end and reveals its whole order.
    hook([](const AcquireRequest &) { return platform::kNteFail; });
    std::unique_ptr<CryptoSP> sp(CryptoSP::createDefaultCsp("someone", log, 0));
    EXPECT_FALSE(sp);
    const std::vector<std::string> text = lines(log);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), "Failed to create CSP object.");
    // 4 attempts (base) + 4 (base for the user) + 4 x 4 (by name) + 4 x 4 (by name for the user).
    ASSERT_EQ(requests.size(), 40u);
    EXPECT_EQ(requests[0].provider, platform::kMsBaseProvider);
    EXPECT_EQ(requests[4].container, "someone");
    const char *order[] = {"Microsoft Enhanced Cryptographic Provider v1.0",
                           "Microsoft Strong Cryptographic Provider",
                           "Microsoft Base Smart Card Crypto Provider",
                           "Microsoft Enhanced RSA and AES Cryptographic Provider"};
    // The first 8 requests belong to the Base provider, without and then with the user's
    // container. Four attempts per provider follow, so provider i starts at 8 + 4 * i; the smart
    // card provider (i = 2) starts at 16. The same four providers with the user's container start
    // 16 requests later, at 24.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(requests[static_cast<size_t>(8 + 4 * i)].provider, order[i]);
        EXPECT_EQ(requests[static_cast<size_t>(8 + 4 * i)].container, "");
        EXPECT_EQ(requests[static_cast<size_t>(24 + 4 * i)].provider, order[i]);
        EXPECT_EQ(requests[static_cast<size_t>(24 + 4 * i)].container, "someone");
    }
    // The numbers do not rise through the log, because they belong to the helper chains and not to
    // the position in the default chain. The Base provider for the user's container logs (17)
    // before the first provider by name logs (13).
    EXPECT_TRUE(test::appearsInOrder(test::logText(log),
                                     {"Acquiring crypt context (1)", "Acquiring crypt context (17)",
                                      "Acquiring crypt context (13)", "CspUsername: someone",
                                      "Acquiring crypt context (20)"}));

    // The Strong provider by name is the first that works.
    hook([](const AcquireRequest &r) {
        // The empty container is part of the condition, so the chain has to pass both Base rounds
        // and the Enhanced provider before it succeeds.
        return r.provider == platform::kMsStrongProvider && r.container.empty()
                   ? 0u
                   : platform::kNteFail;
    });
    log.clearLog();
    sp.reset(CryptoSP::createDefaultCsp(nullptr, log, 0));
    ASSERT_TRUE(sp);
    EXPECT_STREQ(sp->getProviderName(), platform::kMsStrongProvider);
    EXPECT_EQ(lines(log).back(), "Created MS Strong CSP.");
    // The Base provider for the user's own container.
    hook([](const AcquireRequest &r) { return r.container.empty() ? platform::kNteFail : 0u; });
    // The hook only lets the attempt through; the real acquisition then needs this container to
    // exist.
    platform::keyContainerCreate(false, user);
    log.clearLog();
    // An empty user name falls back to the name of the current user, as the CspUsername line
    // shows.
    sp.reset(CryptoSP::createDefaultCsp("", log, 0));
    ASSERT_TRUE(sp);
    EXPECT_TRUE(
        test::appearsInOrder(test::logText(log), {"CspUsername: " + user, "Created CSP (1)"}));
}

TEST_F(CryptoSPTest, ProviderTypesByName) {
    struct Case {
        const char *name;
        int type;
    };
    // The name has to match exactly. The AES provider gives 24 with the "(Prototype)" suffix but 1
    // without it, and the DSS name in lower case gives 1 instead of 3. Null, empty and unlisted
    // names also give 1, so a result of 1 does not prove that a name was recognized.
    const Case cases[] = {
        {nullptr, 1},
        {"", 1},
        {"Microsoft Base Cryptographic Provider v1.0", 1},
        {"Gemplus GemSAFE Card CSP v1.0", 1},
        {"Microsoft Base DSS and Diffie-Hellman Cryptographic Provider", 13},
        {"Microsoft Enhanced DSS and Diffie-Hellman Cryptographic Provider", 13},
        {"Microsoft Base DSS Cryptographic Provider", 3},
        {"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)", 24},
        {"Microsoft Enhanced RSA and AES Cryptographic Provider", 1},
        {"Microsoft DH SChannel Cryptographic Provider", 18},
        {"Microsoft RSA SChannel Cryptographic Provider", 12},
        {"Microsoft Exchange Cryptographic Provider v1.0", 5},
        {"microsoft base dss cryptographic provider", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CryptoSP::providerTypeForName(c.name), c.type) << (c.name ? c.name : "null");
}

TEST_F(CryptoSPTest, ContainersAndAlgorithmsOfAContext) {
    // Created out of order on purpose: the checks below expect "alpha" at index 0 and "zeta" at
    // index 2, which is the sorted order.
    for (const char *name : {"zeta", "alpha", "mid"})
        ASSERT_EQ(platform::keyContainerCreate(false, name), 0u);
    ASSERT_EQ(platform::keyContainerCreate(true, "machine"), 0u);
    std::unique_ptr<CryptoSP> sp(
        CryptoSP::acquireCsp(platform::kMsBaseProvider, nullptr, true, false, false, log));
    ASSERT_TRUE(sp);
    EXPECT_TRUE(sp->isSoftware());
    EXPECT_FALSE(sp->isHardware());
    StringBuffer version;
    sp->getVersionString(version);
    EXPECT_STREQ(version.getString(), "2.0");
    EXPECT_STREQ(sp->getContainerName(), "");

    ExtPtrArray names;
    // Running out of items is the normal end of the enumeration, so this code means success here
    // and not an error.
    EXPECT_EQ(sp->getContainers(names), platform::kErrorNoMoreItems);
    ASSERT_EQ(names.getSize(), 3);
    EXPECT_STREQ(names.elementAtT<StringBuffer>(0)->getString(), "alpha");
    // The array is used again for the machine set, so it is emptied first to keep the two counts
    // apart.
    names.removeAllObjects();
    EXPECT_EQ(sp->getMachineContainers(names), platform::kErrorNoMoreItems);
    ASSERT_EQ(names.getSize(), 1);
    names.removeAllObjects();
    EXPECT_EQ(sp->countContainers(), 3);
    StringBuffer at;
    // Indexes start at 0, so 2 is the last of three containers. Index 3 lies past the end and must
    // leave the buffer empty, which is why it is cleared in between.
    sp->getContainerAt(2, at);
    EXPECT_STREQ(at.getString(), "zeta");
    at.clear();
    sp->getContainerAt(3, at);
    EXPECT_EQ(at.getSize(), 0);
    EXPECT_TRUE(sp->hasContainer("mid"));
    // Container names are compared with case, unlike the algorithm names below.
    EXPECT_FALSE(sp->hasContainer("MID"));
    EXPECT_FALSE(sp->hasContainer(""));

    ExtPtrArray algs;
    EXPECT_EQ(sp->getAlgorithms(algs), platform::kErrorNoMoreItems);
    EXPECT_EQ(algs.getSize(), 12);
    algs.removeAllObjects();
    // The name ignores case but the bit length must match: this provider reports RC4 with 40 bits,
    // so asking for 128 fails.
    EXPECT_TRUE(sp->hasEncryptionAlg("rc4", 40));
    EXPECT_FALSE(sp->hasEncryptionAlg("RC4", 128));
    EXPECT_FALSE(sp->hasEncryptionAlg("MD5", 128)) << "a hash is no cipher";
    EXPECT_TRUE(sp->hasHashAlg("md5", 128));
    // The find, default and first lookups return an object the caller owns, or null when there is
    // no match, as for "AES 128" below.
    std::unique_ptr<CryptoAlg> alg(sp->findHashAlg("sha-1"));
    ASSERT_TRUE(alg);
    EXPECT_EQ(alg->getAlgId(), 0x8004u);
    alg.reset(sp->defaultHashAlg());
    ASSERT_TRUE(alg);
    EXPECT_STREQ(alg->getName(), "SHA-1");
    alg.reset(sp->firstEncryptionAlg());
    ASSERT_TRUE(alg);
    EXPECT_STREQ(alg->getName(), "RC2");
    alg.reset(sp->findEncryptionAlg("des"));
    ASSERT_TRUE(alg);
    EXPECT_EQ(alg->getNumBits(), 56);
    alg.reset(sp->findEncryptionAlg("AES 128"));
    EXPECT_FALSE(alg);

    log.clearLog();
    sp->logHashAlgs(log);
    EXPECT_EQ(lines(log),
              (std::vector<std::string>{"Hash Algorithms:", "hashAlgorithm: SHA-1",
                                        "hashAlgorithm: MD2", "hashAlgorithm: MD4",
                                        "hashAlgorithm: MD5", "hashAlgorithm: SSL3 SHAMD5",
                                        "hashAlgorithm: MAC", "hashAlgorithm: HMAC"}));
    sp->setAcquireFlags(true, true);
    // 0x28 is the machine key set flag 0x20 combined with the new key set flag 0x08.
    EXPECT_EQ(sp->getAcquireFlags(), 0x28);
}
