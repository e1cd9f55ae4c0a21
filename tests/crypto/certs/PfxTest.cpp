/*
 * Imports a PFX file with Pfx and then looks at where its contents went, counting key containers
 * and store certificates for the user and for the machine. The fixture reads the file's bytes once
 * per test and supplies the counting helpers, which query the platform afresh on each call.
 * Successful imports are checked on both sides, so that something landing in the wrong place is
 * noticed. Refused or failed imports must leave no container behind.
 */
#include "crypto/certs/Pfx.h"

#include "crypto/certs/Certificate.h"
#include "crypto/certs/CertificateStore.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "foundation/text/XString.h"
#include "platform/crypto/KeyContainers.h"
#include "tests/support/LogText.h"
#include "tests/support/Pkcs7Fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace vantrel;
using test::logText;

namespace {

struct PfxTest : ::testing::Test {
    test::CryptoRoots roots;
    DataBuffer pfx;
    void SetUp() override {
        const std::string bytes = test::readFileBytes(test::pkcs7Path("signer.pfx"));
        pfx.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    // The flag picks the machine's or the user's key set. A failed listing is not told apart here
    // from an empty set.
    static size_t containers(bool machine) {
        std::vector<std::string> names;
        platform::keyContainerList(machine, names);
        return names.size();
    }
    // Returns -1 when the store cannot be opened, so that a failure to open is not mistaken for an
    // empty store.
    static int certificates(bool machine) {
        Logger log;
        std::unique_ptr<CertificateStore> store(
            machine ? CertificateStore::openLocalMachineStore(true, log)
                    : CertificateStore::openCurrentUserStore(true, log));
        return store ? store->getNumCertificates() : -1;
    }
};

XString text(const char *s) {
    XString x;
    x.setFromUtf8(s);
    return x;
}

} // namespace

TEST_F(PfxTest, TargetsFollowTheFlags) {
    struct Case {
        bool machineKeyset;
        bool localMachineStore;
    };
    // Keys and certificates have separate targets. In the last case the key goes to the user's set
    // while the certificates go to the machine's store, which shows that neither flag carries the
    // other with it.
    for (const Case &c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(std::to_string(c.machineKeyset) + std::to_string(c.localMachineStore));
        // New roots for each case, so that the counts below start from zero and not from what the
        // previous case imported.
        test::CryptoRoots fresh;
        Logger log;
        Pfx engine;
        XString password = text("secret");
        ASSERT_TRUE(engine.importPfxBytes(pfx, password, c.machineKeyset, c.localMachineStore, true,
                                          false, log))
            << logText(log);
        EXPECT_EQ(certificates(c.localMachineStore), 3);
        EXPECT_EQ(certificates(!c.localMachineStore), 0);
        EXPECT_EQ(containers(c.machineKeyset), 1u);
        EXPECT_EQ(containers(!c.machineKeyset), 0u);
        // The leaf's key link reaches its key.
        std::unique_ptr<CertificateStore> store(
            c.localMachineStore ? CertificateStore::openLocalMachineStore(true, log)
                                : CertificateStore::openCurrentUserStore(true, log));
        // Looks the leaf up in the store again, so the key link is tested as it was stored and not
        // as the import held it in memory.
        std::unique_ptr<Certificate> leaf(store->findBySubjectCN("Signer"));
        ASSERT_TRUE(leaf);
        EXPECT_TRUE(leaf->hasPrivateKey());
        // A second import of the same file adds nothing new but still counts every certificate.
        XString again = text("secret");
        EXPECT_TRUE(engine.importPfxBytes(pfx, again, c.machineKeyset, c.localMachineStore, true,
                                          false, log));
        // Still 3 and not 6: certificates already present are not added a second time, although
        // the import reports success.
        EXPECT_EQ(certificates(c.localMachineStore), 3);
    }
}

TEST_F(PfxTest, RefusalsTouchNothing) {
    struct Case {
        const char *what;
        const char *password;
        bool userProtected;
        const char *message;
    };
    // The first password differs from the right one only in its capital S. The second is right, so
    // that refusal comes from the userProtected flag alone.
    const Case cases[] = {
        {"wrong password", "Secret", false, "Invalid password"},
        {"user-protected keys", "secret", true, "User-protected keys are not supported."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Logger log;
        Pfx engine;
        XString password = text(c.password);
        EXPECT_FALSE(
            engine.importPfxBytes(pfx, password, false, false, true, c.userProtected, log));
        EXPECT_NE(logText(log).find(c.message), std::string::npos) << logText(log);
        // The password must not reach the log, whatever the reason for the refusal.
        EXPECT_EQ(logText(log).find("secret"), std::string::npos);
        EXPECT_EQ(containers(false), 0u);
        EXPECT_EQ(certificates(false), 0);
    }
    Logger log;
    Pfx engine;
    XString password = text("secret");
    EXPECT_FALSE(engine.importPfxFile(nullptr, password, false, false, true, false, log));
    EXPECT_NE(logText(log).find("No PFX filename provided."), std::string::npos);
    // An empty name is refused just as a null one is.
    EXPECT_FALSE(engine.importPfxFile("", password, false, false, true, false, log));
    DataBuffer garbage;
    garbage.append("not a pfx", 9);
    EXPECT_FALSE(engine.importPfxBytes(garbage, password, false, false, true, false, log));
    EXPECT_EQ(containers(false), 0u);
    chmod(roots.hklm.c_str(), 0700);
}

TEST_F(PfxTest, FileImportLogsTheLoad) {
    Logger log;
    Pfx engine;
    XString password = text("secret");
    EXPECT_TRUE(engine.importPfxFile(test::pkcs7Path("signer.pfx").c_str(), password, false, false,
                                     true, false, log));
    EXPECT_NE(logText(log).find("Loaded the PFX file into memory..."), std::string::npos);
}

TEST_F(PfxTest, AnImportThatAddsNoCertificateRemovesItsContainers) {
    // The test relies on permission bits, which do not hold back a process running as root.
    VT_RUN_UNPRIVILEGED();
    // The machine's registry belongs to someone else, as /var/lib/vantrel does; the user's key
    // set stays writable.
    std::filesystem::create_directories(roots.hklm);
    // Takes away write permission, so the machine's store cannot be opened for writing while the
    // user's key set still can.
    chmod(roots.hklm.c_str(), 0555);
    Logger log;
    Pfx engine;
    XString password = text("secret");
    // Sends the keys to the user's set and the certificates to the machine's store, so only the
    // second half of the import is blocked.
    EXPECT_FALSE(engine.importPfxBytes(pfx, password, false, true, true, false, log));
    EXPECT_NE(logText(log).find("Failed to open Local Machine Certificate Store read/write"),
              std::string::npos)
        << logText(log);
    // No certificate was stored, so a container left here would hold a key that nothing refers to.
    EXPECT_EQ(containers(false), 0u);
    // Gives write permission back, since entries in a read-only directory cannot be removed.
    chmod(roots.hklm.c_str(), 0700);
}
