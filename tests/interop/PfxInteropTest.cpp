// PFX import beside openssl pkcs12, certtool --to-p12 and python3-cryptography: the imported
// certificates equal load_key_and_certificates, each key container holds the key whose public
// half `openssl pkey -pubout` gives, and a wrong password changes nothing.
#include "crypto/certs/Certificate.h"
#include "crypto/certs/CertificateStore.h"
#include "crypto/certs/Pfx.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/Logger.h"
#include "foundation/text/XString.h"
#include "platform/crypto/KeyContainers.h"
#include "tests/support/LogText.h"
#include "tests/support/Pkcs7Fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace vantrel;
using test::logText;

namespace {

// Imports PFX files written by openssl, certtool and python3-cryptography through Pfx, then
// compares the personal store and the key containers with what those tools read from the same
// files. The fixture supplies the scratch directory and the chain file, and both tests write their
// input to in.pfx there. In the import test the store is emptied before each file while older key
// containers stay, so a new key is found by comparing the container lists from before and after.
// The password test compares directory listings around a failed import.
std::string pem(const char *name) {
    return test::pkcs7Path(std::string(name) + ".pem");
}

std::string key(const char *name) {
    return test::pkcs7Path(std::string(name) + ".key");
}

// The DER certificates of a PFX as cryptography's load_key_and_certificates reads them, in
// hex, sorted.
std::set<std::string> pythonCertificates(const std::string &pfx, const std::string &password) {
    // An empty password reaches the script as an empty argument, which "or None" turns into None,
    // so the library sees no password at all. The set drops repeated certificates and makes the
    // comparison with the store independent of the order in the file.
    const auto r = test::runCommand(
        {"python3", "-c",
         "import sys\n"
         "from cryptography.hazmat.primitives.serialization import pkcs12, Encoding\n"
         "key, cert, extra = pkcs12.load_key_and_certificates(open(sys.argv[1], 'rb').read(),\n"
         "    sys.argv[2].encode() or None)\n"
         "for c in ([cert] if cert else []) + list(extra):\n"
         "    print(c.public_bytes(Encoding.DER).hex())\n",
         pfx, password});
    std::set<std::string> out;
    for (const auto &line : test::fieldsPerLine(r.output))
        if (!line.empty())
            out.insert(line[0]);
    return out;
}

std::string publicKeyOf(const std::string &pemKeyPath) {
    return test::runCommand({"openssl", "pkey", "-in", pemKeyPath, "-pubout"}).output;
}

// Every file and directory below the root with its mode.
std::vector<std::string> listing(const std::string &root) {
    std::vector<std::string> out;
    std::error_code ec;
    // A root that does not exist gives an empty list instead of a failure.
    if (!std::filesystem::exists(root, ec))
        return out;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root, ec))
        out.push_back(e.path().string());
    // Directory iteration has no fixed order, and the listings are compared element by element, so
    // they must be sorted.
    std::sort(out.begin(), out.end());
    return out;
}

struct PfxInterop : ::testing::Test {
    test::CryptoRoots roots;
    std::string chainFile;
    void SetUp() override {
        chainFile = roots.dir.file("chain.pem");
        // Intermediate first, then root, in one PEM file; passed as -certfile it adds two
        // certificates to the signer's own, which makes the 3 of the chain case.
        test::writeFileBytes(chainFile,
                             test::readFileBytes(pem("inter")) + test::readFileBytes(pem("root")));
    }
    std::string keysDir() const { return roots.dir.file("keys-user"); }
};

} // namespace

TEST_F(PfxInterop, ImportsWhatThePeersWrite) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    VT_REQUIRE_TOOL("certtool", "gnutls-bin");
    VT_REQUIRE_PYTHON_CRYPTOGRAPHY();
    struct Case {
        const char *what;
        std::string password;
        std::vector<std::string> argv; // writes OUT
        size_t certificates;
    };
    // The commands in the table all name this path, so each case overwrites the file of the one
    // before.
    const std::string out = roots.dir.file("in.pfx");
    // Builds the shared export command and puts the extra options at its end. An empty pass yields
    // the argument "pass:" with nothing after it, which is an empty password and not a prompt.
    auto openssl = [&](std::vector<std::string> extra, const std::string &pass) {
        std::vector<std::string> argv = {"openssl",     "pkcs12",   "-export",     "-in",
                                         pem("signer"), "-inkey",   key("signer"), "-out",
                                         out,           "-passout", "pass:" + pass};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    };
    // The same signer key is in all six files; what varies is the writer, its encryption, the
    // password and the number of certificates. The umlaut in the chain case checks a password
    // outside ASCII, passed as UTF-8 to both the tools and setFromUtf8.
    const Case cases[] = {
        {"openssl default", "secret", openssl({}, "secret"), 1},
        {"openssl -legacy", "secret", openssl({"-legacy"}, "secret"), 1},
        {"openssl empty password", "", openssl({}, ""), 1},
        {"openssl chain of 3", "pässwort", openssl({"-certfile", chainFile}, "pässwort"), 3},
        {"certtool --to-p12",
         "secret",
         {"certtool", "--to-p12", "--load-privkey", key("signer"), "--load-certificate",
          pem("signer"), "--password", "secret", "--p12-name", "signer", "--outder", "--outfile",
          out},
         1},
        {"python serialize_key_and_certificates",
         "secret",
         {"python3", "-c",
          "import sys\n"
          "from cryptography import x509\n"
          "from cryptography.hazmat.primitives import serialization\n"
          "from cryptography.hazmat.primitives.serialization import pkcs12\n"
          "key = serialization.load_pem_private_key(open(sys.argv[1], 'rb').read(), None)\n"
          "cert = x509.load_pem_x509_certificate(open(sys.argv[2], 'rb').read())\n"
          "cas = [x509.load_pem_x509_certificate(open(p, 'rb').read()) for p in sys.argv[3:5]]\n"
          "open(sys.argv[5], 'wb').write(pkcs12.serialize_key_and_certificates(b'signer', key,\n"
          "    cert, cas, serialization.BestAvailableEncryption(b'secret')))\n",
          key("signer"), pem("signer"), pem("inter"), pem("root"), out},
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(test::runCommand(c.argv).exitCode, 0);
        const std::set<std::string> expected = pythonCertificates(out, c.password);
        // Without this count, a reader that printed nothing and an import that stored nothing
        // would compare as equal sets.
        ASSERT_EQ(expected.size(), c.certificates);

        // A fresh personal store and key set for each file.
        Logger log;
        std::unique_ptr<CertificateStore> my(CertificateStore::openCurrentUserStore(false, log));
        ExtPtrArray old;
        my->getAllCertificates(old);
        // The signer certificate is in every file, so a leftover from the previous case would
        // satisfy the comparison below even if this import stored nothing.
        for (int i = 0; i < old.getSize(); ++i)
            my->removeCertificate(old.elementAtT<Certificate>(i), log);
        old.removeAllObjects();
        std::vector<std::string> before;
        platform::keyContainerList(false, before);

        Pfx pfx;
        XString password;
        password.setFromUtf8(c.password.c_str());
        ASSERT_TRUE(pfx.importPfxFile(out.c_str(), password, false, false, true, false, log))
            << logText(log);

        ExtPtrArray imported;
        std::unique_ptr<CertificateStore>(CertificateStore::openCurrentUserStore(true, log))
            ->getAllCertificates(imported);
        std::set<std::string> got;
        int withKey = 0;
        for (int i = 0; i < imported.getSize(); ++i) {
            Certificate *cert = imported.elementAtT<Certificate>(i);
            const auto &der = cert->getContext()->encoded();
            got.insert(test::toHex(der.data(), der.size()));
            // Only the signer's key is in the file, so the CA certificates of a three-certificate
            // chain must not report one.
            if (cert->hasPrivateKey())
                ++withKey;
        }
        imported.removeAllObjects();
        EXPECT_EQ(got, expected);
        EXPECT_EQ(withKey, 1);

        std::vector<std::string> after;
        platform::keyContainerList(false, after);
        ASSERT_EQ(after.size(), before.size() + 1);
        for (const std::string &name : after) {
            if (std::find(before.begin(), before.end(), name) != before.end())
                continue;
            EXPECT_EQ(name.front(), '{');
            EXPECT_EQ(name.size(), 38u);
            std::vector<uint8_t> pkcs8;
            ASSERT_EQ(platform::keyContainerReadKey(false, name, pkcs8), 0u);
            const std::string derFile = roots.dir.file("key.der");
            test::writeFileBytes(derFile, std::string(pkcs8.begin(), pkcs8.end()));
            // Comparing public halves avoids depending on how the private key is encoded: openssl
            // derives the public key from the container's PKCS#8 bytes and from the fixture's PEM
            // file, and prints both in the same form.
            EXPECT_EQ(
                test::runCommand({"openssl", "pkey", "-inform", "DER", "-in", derFile, "-pubout"})
                    .output,
                publicKeyOf(key("signer")));
        }
        for (const std::string &path : listing(keysDir())) {
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            // The mask drops the file type bits. Directories need 0700 and files 0600, so only the
            // owner has access to the stored keys.
            EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << path;
        }
    }
}

TEST_F(PfxInterop, AWrongPasswordChangesNothing) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    const std::string out = roots.dir.file("in.pfx");
    ASSERT_EQ(test::runCommand({"openssl", "pkcs12", "-export", "-in", pem("signer"), "-inkey",
                                key("signer"), "-certfile", chainFile, "-out", out, "-passout",
                                "pass:right"})
                  .exitCode,
              0);
    // Taken after the PFX is written, so in.pfx is in both listings and any other difference comes
    // from the import.
    const std::vector<std::string> before = listing(roots.dir.path());
    for (const char *wrong : {"wrong", ""}) {
        SCOPED_TRACE(wrong);
        Logger log;
        Pfx pfx;
        XString password;
        password.setFromUtf8(wrong);
        EXPECT_FALSE(pfx.importPfxFile(out.c_str(), password, false, false, true, false, log));
        EXPECT_NE(logText(log).find("Invalid password"), std::string::npos);
        // Searching for an empty string succeeds at position 0 in every log, so the empty case
        // looks for a byte the log is not expected to hold instead.
        EXPECT_EQ(logText(log).find(wrong[0] ? wrong : "\x01"), std::string::npos)
            << "the password is not logged";
        EXPECT_EQ(listing(roots.dir.path()), before);
    }
}
