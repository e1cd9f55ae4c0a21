// Certificate stores in temporary roots as other readers see them: a file store read and
// written by a Python reader of the serialized store layout, the registry layout by find.
#include "crypto/certs/Certificate.h"
#include "crypto/certs/CertificateStore.h"
#include "foundation/log/Logger.h"
#include "platform/certs/CertContext.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/LogText.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

// The newlines are dropped, and a final one adds no empty entry: "a\nb\n" gives two lines.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

std::string sha1Of(const std::string &fixture) {
    const std::vector<uint8_t> sha1 = test::fixtureContext(fixture)->sha1();
    return test::toHex(sha1.data(), sha1.size());
}

std::string upper(std::string s) {
    for (char &c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// The order matters to the tests below: the file store is compared position by position, and the
// registry test removes index 2, which is leaf-utf8.pem.
const std::vector<std::string> kMembers = {"leaf-good.pem", "inter-ca.pem", "leaf-utf8.pem"};

} // namespace

TEST(CertStoreInterop, FileStoresReadAndWrittenByAnotherReaderOfTheLayout) {
    VT_REQUIRE_PYTHON_CRYPTOGRAPHY();
    test::CryptoRoots roots;
    Logger log;
    const std::string ours = roots.dir.file("ours.sst");
    std::unique_ptr<CertificateStore> store(
        CertificateStore::openFileStore(ours.c_str(), false, log));
    ASSERT_TRUE(store);
    for (const std::string &m : kMembers) {
        Certificate cert(test::fixtureContext(m));
        ASSERT_TRUE(store->addCertificate(&cert, log));
    }
    const std::vector<uint8_t> crl = test::fixtureDer("inter.crl");
    // The CRL goes in through the underlying platform store, where 0 means success. It has to be
    // there before saveStore writes the file that the Python reader opens.
    ASSERT_EQ(store->getStore()->addCrl(crl.data(), crl.size()), 0u);
    ASSERT_TRUE(store->saveStore(log));

    const auto read =
        test::runCommand({"python3", test::dataPath("crypto/sst_reader.py"), "read", ours});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    std::vector<std::string> expected;
    for (const std::string &m : kMembers)
        expected.push_back(sha1Of(m) + " sha1-ok");
    std::vector<std::string> got;
    // A line counts if it starts with "cert " (5 characters). The 48 characters after that are
    // kept: 40 hexadecimal digits of SHA-1 and the 8 of " sha1-ok". Whatever else the reader
    // prints on the line is left out of the comparison.
    for (const std::string &line : lines(read.output))
        if (line.rfind("cert ", 0) == 0)
            got.push_back(line.substr(5, 40 + 8));
    EXPECT_EQ(got, expected);
    // Matching across the line break pins the count to exactly one, as "crls 10" would not fit,
    // and shows that the reader reached its end mark directly afterwards.
    EXPECT_NE(read.output.find("crls 1\nend"), std::string::npos) << read.output;

    // A store that Python wrote opens with its certificates and their friendly names.
    const std::string theirs = roots.dir.file("theirs.sst");
    std::vector<std::string> write = {"python3", test::dataPath("crypto/sst_reader.py"), "write",
                                      theirs};
    for (const std::string &m : kMembers)
        write.push_back(test::certPath(m));
    ASSERT_EQ(test::runCommand(write).exitCode, 0);
    std::unique_ptr<CertificateStore> opened(
        CertificateStore::openFileStore(theirs.c_str(), true, log));
    ASSERT_TRUE(opened) << test::logText(log);
    ASSERT_EQ(opened->getNumCertificates(), 3);
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<Certificate> cert(opened->getCertificate(i));
        const std::vector<uint8_t> sha1 = cert->getContext()->sha1();
        // Index i has to hold the i-th certificate given to the Python writer, so this checks the
        // order as well as the contents.
        EXPECT_EQ(test::toHex(sha1.data(), sha1.size()), sha1Of(kMembers[static_cast<size_t>(i)]));
        std::vector<uint8_t> name;
        ASSERT_TRUE(cert->getContext()->getProperty(platform::CERT_FRIENDLY_NAME_PROP_ID, name));
        // A friendly name is stored as UTF-16, two bytes to a unit, so an odd size would mean a
        // damaged property.
        EXPECT_EQ(name.size() % 2, 0u);
    }
}

TEST(CertStoreInterop, RegistryStoresAsFindSeesThem) {
    VT_REQUIRE_TOOL("find", "findutils");
    test::CryptoRoots roots;
    Logger log;
    std::unique_ptr<CertificateStore> my(CertificateStore::openCurrentUserStore(false, log));
    std::unique_ptr<CertificateStore> ca(CertificateStore::openLocalMachineCaStore(false, log));
    ASSERT_TRUE(my && ca);
    for (const std::string &m : kMembers) {
        Certificate cert(test::fixtureContext(m));
        ASSERT_TRUE(my->addCertificate(&cert, log));
    }
    Certificate inter(test::fixtureContext("inter-ca.pem"));
    ASSERT_TRUE(ca->addCertificate(&inter, log));
    // Index 2 is leaf-utf8.pem, the last one added. It is missing from the expected paths below,
    // so removal has to take its .values file away too. Both stores are still open when find runs,
    // so the changes must be on disk without a close.
    std::unique_ptr<Certificate> removed(my->getCertificate(2));
    ASSERT_TRUE(my->removeCertificate(removed.get(), log));

    // %P prints each path without the starting directory, which keeps the temporary root out of
    // the comparison. The doubled backslash hands find the two characters \n, which -printf turns
    // into a line break.
    const auto found =
        test::runCommand({"find", roots.dir.path(), "-name", ".values", "-printf", "%P\\n"});
    ASSERT_EQ(found.exitCode, 0);
    std::vector<std::string> keys = lines(found.output);
    // find lists entries in directory order, which is not fixed, so both lists are sorted before
    // they are compared.
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> expected = {
        "hkcu/Software/Microsoft/SystemCertificates/MY/Certificates/" +
            upper(sha1Of("leaf-good.pem")) + "/.values",
        "hkcu/Software/Microsoft/SystemCertificates/MY/Certificates/" +
            upper(sha1Of("inter-ca.pem")) + "/.values",
        "hklm/Software/Microsoft/SystemCertificates/CA/Certificates/" +
            upper(sha1Of("inter-ca.pem")) + "/.values",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);
}

TEST(CertStoreInterop, MachineStoresRefuseWritesOfOtherUsers) {
    // Permission bits do not hold root back, so the refusals below can be seen only as an ordinary
    // user.
    VT_RUN_UNPRIVILEGED();
    test::CryptoRoots roots;
    Logger log;
    {
        // Creates the machine store while writing is still allowed. The block closes it again
        // before chmod takes the write bits away.
        std::unique_ptr<CertificateStore> setup(
            CertificateStore::openLocalMachineStore(false, log));
        ASSERT_TRUE(setup);
    }
    // The machine's registry as /var/lib/vantrel/registry is for a user: not theirs to change.
    ASSERT_EQ(test::runCommand({"chmod", "-R", "a-w", roots.hklm}).exitCode, 0);
    // Empties the log so that "Access is denied." can come only from the open that follows.
    log.clearLog();
    EXPECT_FALSE(CertificateStore::openLocalMachineStore(false, log));
    EXPECT_NE(test::logText(log).find("Access is denied."), std::string::npos)
        << test::logText(log);
    // The same store opens with true as the first argument, so the missing write bits block the
    // writable open and not reading.
    std::unique_ptr<CertificateStore> readable(CertificateStore::openLocalMachineStore(true, log));
    EXPECT_TRUE(readable);
    log.clearLog();
    EXPECT_FALSE(
        CertificateStore::openOrCreateRegistryStore("Software/Vantrel/SystemCertificates", log));
    // Gives the owner the write bits back so that the directories can be emptied again. The checks
    // since chmod are EXPECTs, which do not leave the test, so a failure among them still reaches
    // this line.
    test::runCommand({"chmod", "-R", "u+w", roots.hklm});
}
