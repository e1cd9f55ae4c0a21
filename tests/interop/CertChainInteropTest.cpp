// Chain status and revocation beside openssl verify: the same trust roots (the machine's ROOT
// store, -CAfile) and intermediates (its CA store, -untrusted), the same CRL.
#include "crypto/certs/Certificate.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

// openssl verify's verdict: 0 for "OK", else the number of its first "error N at" line.
int verifyCode(const std::vector<std::string> &args) {
    // The shell takes the fourth element, "verify", as $0, so the caller's arguments start at $1
    // and "$@" passes each on unsplit. 2>&1 folds the error stream into the output that is
    // searched below.
    std::vector<std::string> argv = {"sh", "-c", "openssl verify \"$@\" 2>&1", "verify"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = test::runCommand(argv);
    const size_t at = r.output.find("error ");
    if (r.exitCode == 0 && r.output.find(": OK") != std::string::npos)
        return 0;
    // "error " is six characters long, so atoi starts at the number and stops at the next blank:
    // "error 20 at 0 depth" gives 20. Output with neither verdict gives -1, which equals no
    // expected code in these tests, so a failed run shows as a mismatch.
    return at == std::string::npos ? -1 : std::atoi(r.output.c_str() + at + 6);
}

} // namespace

TEST(CertChainInterop, ChainFlagsMatchOpensslVerify) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    struct Case {
        const char *what;
        const char *leaf;
        std::vector<std::string> intermediates; // -untrusted, and the machine's CA store
        int opensslError;                       // X509_V_ERR_* that openssl verify reports
        bool signature, trusted, timeInvalid;
    };
    // The three flags are independent: a flipped signature byte still leads to the trusted root,
    // and an expired leaf keeps a good signature. With other-root.pem supplied as untrusted the
    // chain is complete but ends at a root outside -CAfile (19); with no intermediate the issuer
    // is not found at all (20).
    const Case cases[] = {
        {"good", "leaf-good.pem", {"inter-ca.pem"}, 0, true, true, false},
        {"expired", "leaf-expired.pem", {"inter-ca.pem"}, 10, true, true, true},
        {"not yet valid", "leaf-notyet.pem", {"inter-ca.pem"}, 9, true, true, true},
        {"unknown root", "other-leaf.pem", {"other-root.pem"}, 19, true, false, false},
        {"missing intermediate", "leaf-good.pem", {}, 20, true, false, false},
        {"flipped signature byte", "leaf-badsig.pem", {"inter-ca.pem"}, 7, false, true, false},
        {"self-signed", "self-signed.pem", {}, 18, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-CAfile", test::certPath("root-ca.pem")};
        for (const std::string &i : c.intermediates) {
            args.push_back("-untrusted");
            args.push_back(test::certPath(i));
        }
        args.push_back(test::certPath(c.leaf));
        EXPECT_EQ(verifyCode(args), c.opensslError);

        // The stores are filled before the Certificate below is asked for its chain status. Being
        // declared inside the loop, roots belongs to one case and ends with it.
        test::CryptoRoots roots;
        roots.add(platform::StoreLocation::LocalMachine, "ROOT", {"root-ca.pem"});
        if (!c.intermediates.empty())
            roots.add(platform::StoreLocation::LocalMachine, "CA", c.intermediates);
        Certificate cert(test::fixtureContext(c.leaf));
        EXPECT_EQ(cert.signatureVerified(), c.signature);
        EXPECT_EQ(cert.trustedRoot(), c.trusted);
        EXPECT_EQ(cert.chainTimeInvalid(), c.timeInvalid);
        // Ties the table's two halves together: openssl's 0 must coincide with all three flags
        // being good. For "expired", 10 == 0 is false and so is true && true && !true.
        EXPECT_EQ(c.opensslError == 0, c.signature && c.trusted && !c.timeInvalid);
    }
}

TEST(CertChainInterop, ACrlInTheCaStoreMarksItsLeafRevoked) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    // -crl_check looks up a CRL for the leaf alone, so the intermediate's CRL is enough and none
    // from the root is needed.
    const std::vector<std::string> base = {"-crl_check",
                                           "-CRLfile",
                                           test::certPath("inter.crl"),
                                           "-CAfile",
                                           test::certPath("root-ca.pem"),
                                           "-untrusted",
                                           test::certPath("inter-ca.pem")};
    // Copies base on each call, so one leaf's path does not stay in the arguments for the next.
    auto with = [&](const char *leaf) {
        std::vector<std::string> args = base;
        args.push_back(test::certPath(leaf));
        return args;
    };
    EXPECT_EQ(verifyCode(with("leaf-revoked.pem")), 23) << "certificate revoked";
    EXPECT_EQ(verifyCode(with("leaf-good.pem")), 0);

    test::CryptoRoots roots;
    roots.trustTestRoot();
    const std::vector<uint8_t> crl = test::fixtureDer("inter.crl");
    ASSERT_EQ(platform::CertStore::openSystem(platform::StoreLocation::LocalMachine, "CA", false)
                  ->addCrl(crl.data(), crl.size()),
              0u);
    Certificate revoked(test::fixtureContext("leaf-revoked.pem"));
    Certificate good(test::fixtureContext("leaf-good.pem"));
    EXPECT_TRUE(revoked.isRevoked());
    // The counterpart under the same issuer and CRL: a CRL in the store must mark the serials it
    // lists, not everything its issuer signed.
    EXPECT_FALSE(good.isRevoked());
}
