// Envelopes and signatures of the PKCS#7 layer beside openssl cms / smime and certtool: ours
// opened and verified by them, theirs opened and verified by ours.
#include "crypto/certs/Certificate.h"
#include "crypto/certs/VT_Crypt.h"
#include "crypto/provider/CryptoSettings.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "platform/certs/CmsMessage.h"
#include "platform/system/OsError.h"
#include "tests/support/LogText.h"
#include "tests/support/Pkcs7Fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace vantrel;
using test::logText;

namespace {

// Passes messages in both directions between VT_Crypt and the openssl and certtool commands: ours
// go out as files for the tools to open or verify, theirs are read back for decrypt or one of the
// verify calls. This constant is the plaintext throughout, in memory for our side and in dataFile
// for the tools. The fixture trusts the test root before each test, and a private key is installed
// only where our side has to sign or decrypt. The tests with two signers check that each signer
// counts, and one of them also calls the platform's per-signer functions directly.
const std::string kData = "Signed and sealed.\r\nSecond line \x01\xff binary.\r\n";

const unsigned char *bytes(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// Takes the length from the buffer and not from a terminator, so binary content survives the
// comparison.
std::string textOf(const DataBuffer &db) {
    return std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize());
}

// A check of a detached signature over the data.
platform::CmsSignerCheck detachedCheck(const std::string &data) {
    // The check gets a pointer into the caller's string, not a copy made here, so that string must
    // live until the verification is done.
    platform::CmsSignerCheck check;
    check.detached = true;
    check.detachedData = bytes(data);
    check.detachedCount = data.size();
    return check;
}

std::string key(const char *name) {
    return test::pkcs7Path(std::string(name) + ".key");
}

std::string pem(const char *name) {
    return test::pkcs7Path(std::string(name) + ".pem");
}

test::CommandResult run(const std::vector<std::string> &argv) {
    return test::runCommand(argv);
}

struct Pkcs7Interop : ::testing::Test {
    test::CryptoRoots roots;
    std::string dataFile;
    void SetUp() override {
        test::trustPkcs7Root(roots);
        dataFile = roots.dir.file("data.bin");
        test::writeFileBytes(dataFile, kData);
    }
    std::string save(const DataBuffer &db, const char *name) {
        const std::string path = roots.dir.file(name);
        test::writeFileBytes(path, textOf(db));
        return path;
    }
    std::string saveText(const std::string &text, const char *name) {
        const std::string path = roots.dir.file(name);
        test::writeFileBytes(path, text);
        return path;
    }
};

// Has to run before encrypt, which follows the stored preferences when it picks the cipher. Only
// the provider and the algorithm name are set; the other settings keep their defaults.
void preferCipher(VT_Crypt &crypt, const char *provider, const char *cipher) {
    CryptoSettings settings;
    settings.m_providerName.setString(provider);
    settings.m_encryptAlgName.setString(cipher);
    crypt.setPreferences(settings, nullptr);
}

// The INTEGER that follows the RC2 identifier in `openssl asn1parse` output (its version).
std::string rc2Version(const std::string &asn1) {
    // Finds the algorithm name, then the next INTEGER, then the text between its colon and the
    // line end: a line ending in "INTEGER :3A" gives 3A. A message without RC2 gives an empty
    // string.
    const size_t at = asn1.find("rc2-cbc");
    if (at == std::string::npos)
        return "";
    const size_t integer = asn1.find("INTEGER", at);
    const size_t colon = asn1.find(':', integer);
    const size_t end = asn1.find('\n', colon);
    // When no INTEGER follows, the later searches also start from npos and find nothing, and the
    // empty string is chosen before substr would use those positions.
    return integer == std::string::npos ? "" : asn1.substr(colon + 1, end - colon - 1);
}

} // namespace

TEST_F(Pkcs7Interop, OpensslOpensOurEnvelopes) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    // Only the certificate is needed to encrypt; the private key stays on the openssl side, in the
    // file given to -inkey.
    std::unique_ptr<Certificate> recipient = test::pkcs7Cert("signer");
    struct Case {
        const char *what;
        const char *provider; // null: no preferences
        const char *cipher;
        const char *printed;    // the cipher as `openssl cms -cmsout -print` names it
        const char *rc2Version; // the RC2 parameter version, as asn1parse prints it
    };
    // Both RC2 rows ask for the same cipher name, and the provider name decides the effective key
    // size. The versions are the hex values that stand for that size in the CMS parameters: 3A for
    // 128 bits and A0 for 40.
    const Case cases[] = {
        {"default", nullptr, nullptr, "aes-256-cbc", ""},
        {"3DES", "Microsoft Enhanced Cryptographic Provider v1.0", "3DES", "des-ede3-cbc", ""},
        {"RC2-128", "Microsoft Enhanced Cryptographic Provider v1.0", "RC2", "rc2-cbc", "3A"},
        {"RC2-40", "Microsoft Base Cryptographic Provider v1.0", "RC2", "rc2-cbc", "A0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VT_Crypt crypt;
        if (c.provider)
            preferCipher(crypt, c.provider, c.cipher);
        Logger log;
        DataBuffer envelope;
        ASSERT_TRUE(crypt.encrypt(bytes(kData), kData.size(), envelope, recipient.get(), &log))
            << logText(log);
        const std::string file = save(envelope, "env.der");
        // RC2 lives in openssl's legacy provider, and naming one provider stops the default one
        // from being loaded by itself, so both are named.
        const auto opened = run({"openssl", "cms", "-decrypt", "-provider", "legacy", "-provider",
                                 "default", "-inform", "DER", "-in", file, "-recip", pem("signer"),
                                 "-inkey", key("signer"), "-binary"});
        EXPECT_EQ(opened.exitCode, 0);
        EXPECT_EQ(opened.output, kData);
        const auto printed =
            run({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", file});
        EXPECT_NE(printed.output.find(std::string("algorithm: ") + c.printed), std::string::npos)
            << printed.output;
        const auto asn1 = run({"openssl", "asn1parse", "-inform", "DER", "-in", file});
        // An empty expected version is found in any string, so this check binds the RC2 rows only.
        EXPECT_NE(rc2Version(asn1.output).find(c.rc2Version), std::string::npos) << asn1.output;
    }
}

TEST_F(Pkcs7Interop, WeOpenOpensslEnvelopes) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    // The decrypt calls below are given no key, so they depend on the signer's private key being
    // installed here.
    test::installWithKey("signer");
    const std::vector<std::vector<std::string>> commands = {
        {"cms", "-encrypt", "-binary", "-aes128"}, {"cms", "-encrypt", "-binary", "-aes256"},
        {"cms", "-encrypt", "-binary", "-des3"},   {"cms", "-encrypt", "-binary", "-rc2-40"},
        {"smime", "-encrypt", "-binary"},          {"smime", "-encrypt", "-binary", "-rc2-128"},
    };
    for (const auto &command : commands) {
        std::vector<std::string> argv = {"openssl"};
        argv.insert(argv.end(), command.begin(), command.end());
        for (const char *a : {"-provider", "legacy", "-provider", "default"})
            argv.push_back(a);
        std::string trace;
        for (const auto &a : command)
            trace += a + " ";
        SCOPED_TRACE(trace);
        const std::string out = roots.dir.file("theirs.der");
        // The recipient certificate is a positional argument of openssl and comes after the
        // options.
        for (const std::string &a : {std::string("-in"), dataFile, std::string("-outform"),
                                     std::string("DER"), std::string("-out"), out, pem("signer")})
            argv.push_back(a);
        ASSERT_EQ(run(argv).exitCode, 0);
        const std::string message = test::readFileBytes(out);
        Logger log;
        VT_Crypt crypt;
        DataBuffer plain;
        ASSERT_TRUE(
            crypt.decrypt(bytes(message), message.size(), plain, nullptr, nullptr, &log, nullptr))
            << logText(log);
        EXPECT_EQ(textOf(plain), kData);
    }
    // A message for another recipient does not open.
    const std::string other = roots.dir.file("other.der");
    // Encrypted to a certificate whose key was not installed, so no recipient entry matches a key
    // we hold and decrypt must return false.
    ASSERT_EQ(run({"openssl", "cms", "-encrypt", "-binary", "-aes256", "-in", dataFile, "-outform",
                   "DER", "-out", other, pem("second")})
                  .exitCode,
              0);
    const std::string message = test::readFileBytes(other);
    Logger log;
    VT_Crypt crypt;
    DataBuffer plain;
    EXPECT_FALSE(
        crypt.decrypt(bytes(message), message.size(), plain, nullptr, nullptr, &log, nullptr));
}

TEST_F(Pkcs7Interop, OpensslAndCerttoolVerifyOurSignatures) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    VT_REQUIRE_TOOL("certtool", "gnutls-bin");
    std::unique_ptr<Certificate> signer = test::installWithKey("signer");
    for (bool detached : {true, false}) {
        for (bool chain : {false, true}) {
            SCOPED_TRACE(std::string(detached ? "detached" : "attached") +
                         (chain ? " with chain" : ""));
            Logger log;
            VT_Crypt crypt;
            crypt.setIncludeCertChain(chain);
            // Both calls return a buffer that the test owns, and null on failure.
            std::unique_ptr<DataBuffer> sig(
                detached
                    ? crypt.createDetachedSignature(signer.get(), bytes(kData), kData.size(), &log)
                    : crypt.createAttachedSignature(signer.get(), bytes(kData), kData.size(),
                                                    &log));
            ASSERT_TRUE(sig) << logText(log);
            const std::string file = save(*sig, "sig.der");
            // Without the chain in the message the intermediate must come from -CAfile.
            const std::string bundle = saveText(
                test::readFileBytes(pem("root")) + test::readFileBytes(pem("inter")), "bundle.pem");
            // With the chain in the message only the root is given, so verification succeeds only
            // if the message really carries the intermediate.
            std::vector<std::string> verify = {
                "openssl", "cms", "-verify", "-binary", "-inform",
                "DER",     "-in", file,      "-CAfile", chain ? pem("root") : bundle};
            // A detached message has no content of its own, so openssl gets the data as a file; it
            // prints the verified content in both forms.
            if (detached) {
                verify.push_back("-content");
                verify.push_back(dataFile);
            }
            const auto verified = run(verify);
            EXPECT_EQ(verified.exitCode, 0);
            EXPECT_EQ(verified.output, kData);

            const auto printed =
                run({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", file});
            EXPECT_NE(printed.output.find("signingTime"), std::string::npos);
            EXPECT_NE(printed.output.find("algorithm: sha256"), std::string::npos);
            EXPECT_EQ(printed.output.find("SMIMECapabilities"), std::string::npos);
            size_t certificates = 0;
            for (size_t at = printed.output.find("cert_info:"); at != std::string::npos;
                 at = printed.output.find("cert_info:", at + 1))
                ++certificates;
            // The signer alone, or the signer and the intermediate; the root is not put in the
            // message even with the chain on.
            EXPECT_EQ(certificates, chain ? 2u : 1u) << printed.output;

            // The certificate loaded here is certtool's trust anchor, so without the chain the
            // intermediate itself can serve as one.
            std::vector<std::string> certtool = {"certtool",
                                                 "--p7-verify",
                                                 "--inder",
                                                 "--infile",
                                                 file,
                                                 "--load-ca-certificate",
                                                 chain ? pem("root") : pem("inter")};
            if (detached) {
                certtool.push_back("--load-data");
                certtool.push_back(dataFile);
            }
            EXPECT_EQ(run(certtool).exitCode, 0);
        }
    }
}

TEST_F(Pkcs7Interop, WeVerifyOpensslAndCerttoolSignatures) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    VT_REQUIRE_TOOL("certtool", "gnutls-bin");
    struct Case {
        const char *what;
        std::vector<std::string> argv;
        bool detached;
        bool pemOutput;
    };
    const std::string out = roots.dir.file("theirs.sig");
    // Without -nodetach openssl cms leaves the content out of the message, so attached signing has
    // to ask for it. The intermediate is put in through -certfile.
    auto opensslSign = [&](const char *md, bool detached) {
        std::vector<std::string> argv = {
            "openssl",    "cms",     "-sign",       "-binary",  "-nosmimecap", "-md",
            md,           "-signer", pem("signer"), "-inkey",   key("signer"), "-certfile",
            pem("inter"), "-in",     dataFile,      "-outform", "DER",         "-out",
            out};
        if (!detached)
            argv.push_back("-nodetach");
        return argv;
    };
    // The certtool row has no --outder, so its output is PEM and is marked for conversion to DER.
    const Case cases[] = {
        {"openssl sha1 detached", opensslSign("sha1", true), true, false},
        {"openssl sha256 detached", opensslSign("sha256", true), true, false},
        {"openssl sha1 attached", opensslSign("sha1", false), false, false},
        {"openssl sha256 attached", opensslSign("sha256", false), false, false},
        {"certtool detached",
         {"certtool", "--p7-detached-sign", "--load-privkey", key("signer"), "--load-certificate",
          pem("signer"), "--infile", dataFile, "--outfile", out},
         true,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(run(c.argv).exitCode, 0);
        std::string sigBytes = test::readFileBytes(out);
        if (c.pemOutput) {
            const std::vector<uint8_t> der = test::pemBody(sigBytes);
            sigBytes.assign(der.begin(), der.end());
        }
        DataBuffer sig;
        sig.append(sigBytes.data(), static_cast<uint32_t>(sigBytes.size()));
        Logger log;
        VT_Crypt crypt;
        Certificate *who = nullptr;
        if (c.detached) {
            EXPECT_TRUE(
                crypt.verifyDetachedSignature(sig, bytes(kData), kData.size(), nullptr, &who, &log))
                << logText(log);
            std::string changed = kData;
            // One flipped bit in the last byte, 0x0A to 0x0B, changes the digest while the length
            // stays the same.
            changed.back() ^= 1;
            Logger other;
            Certificate *none = nullptr;
            EXPECT_FALSE(crypt.verifyDetachedSignature(sig, bytes(changed), changed.size(), nullptr,
                                                       &none, &other));
            // A failed call may still have handed out a certificate, and deleting null does
            // nothing.
            delete none;
        } else {
            DataBuffer *content = nullptr;
            EXPECT_TRUE(crypt.verifySignature(sig, &content, &who, &log)) << logText(log);
            if (content) {
                EXPECT_EQ(textOf(*content), kData);
            }
            delete content;
        }
        // The signer certificate is handed to the caller, who must delete it; the owner takes over
        // before the assertion can leave the function.
        std::unique_ptr<Certificate> owned(who);
        ASSERT_TRUE(owned);
        StringBuffer cn;
        owned->getSubjectPart("CN", cn);
        EXPECT_STREQ(cn.getString(), "Signer");
    }
}

TEST_F(Pkcs7Interop, TwoSignersFollowTheDetachedWalk) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    // A signer whose certificate does not chain to a trusted root fails its index. The signer
    // infos are a DER SET OF, so their order is that of their encodings, read back here.
    const std::vector<std::pair<const char *, const char *>> pairs = {
        {"signer", "second"}, {"signer", "stranger"}, {"second", "stranger"}};
    const std::string out = roots.dir.file("two.sig");
    for (const auto &[a, b] : pairs) {
        SCOPED_TRACE(std::string(a) + "+" + b);
        // Each -inkey belongs to the -signer before it, so the pairs must stay together.
        ASSERT_EQ(run({"openssl",  "cms",  "-sign",     "-binary",    "-md",     "sha256",
                       "-signer",  pem(a), "-inkey",    key(a),       "-signer", pem(b),
                       "-inkey",   key(b), "-certfile", pem("inter"), "-in",     dataFile,
                       "-outform", "DER",  "-out",      out})
                      .exitCode,
                  0);
        const std::string sigBytes = test::readFileBytes(out);
        std::string order[2];
        // Reads the subject behind each index, which depends on the encodings and not on the
        // command line. The call must return 0 for the stranger as well: it checks the signature,
        // while trust in the chain shows only in the result of verifyDetachedSignature below.
        for (size_t i = 0; i < 2; ++i) {
            platform::CertPtr who;
            platform::CmsSignerCheck check = detachedCheck(kData);
            check.signerOut = &who;
            ASSERT_EQ(platform::cmsVerifySigner(reinterpret_cast<const uint8_t *>(sigBytes.data()),
                                                sigBytes.size(), i, check),
                      0u);
            StringBuffer cn;
            Certificate(who).getSubjectPart("CN", cn);
            order[i] = cn.getString();
        }
        // The message decoded once answers each index as the bytes do, and its count ends
        // the walk.
        uint32_t rc = 1;
        // The 0 expected in rc below must have been written by this call, since rc starts at 1.
        std::unique_ptr<platform::CmsSigned> parsed = platform::cmsOpenSigned(
            reinterpret_cast<const uint8_t *>(sigBytes.data()), sigBytes.size(), rc);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(rc, 0u);
        EXPECT_EQ(parsed->signerCount(), 2u);
        // Runs one index past the two signers to see the end of the walk reported as its own code
        // and not as a failed signature.
        for (size_t i = 0; i < 3; ++i) {
            platform::CertPtr who;
            std::vector<platform::CertPtr> carried;
            platform::CmsSignerCheck check = detachedCheck(kData);
            check.signerOut = &who;
            check.carried = &carried;
            if (i == 2) {
                EXPECT_EQ(platform::cmsVerifySigner(*parsed, i, check), platform::kCryptENoSigner);
                continue;
            }
            ASSERT_EQ(platform::cmsVerifySigner(*parsed, i, check), 0u);
            StringBuffer cn;
            Certificate(who).getSubjectPart("CN", cn);
            EXPECT_EQ(cn.getString(), order[i]);
            // Both signer certificates and the intermediate from -certfile, whichever signer is
            // asked for.
            EXPECT_EQ(carried.size(), 3u);
        }
        std::string tampered = kData;
        tampered[0] ^= 1;
        // The decoded message holds no content, so the same object can be checked against other
        // data; S becomes R in the first byte and the digest no longer matches.
        EXPECT_EQ(platform::cmsVerifySigner(*parsed, 1, detachedCheck(tampered)),
                  platform::kCryptEHashValue);

        // Both must verify; the signer reported is the last one when they do, else the one
        // that failed.
        const bool firstTrusted = order[0] != "Stranger";
        const bool secondTrusted = order[1] != "Stranger";
        const bool bothTrusted = firstTrusted && secondTrusted;
        // With signer then stranger, the first passes and the second fails, so index 1 is
        // reported; with the stranger first, index 0 is. When both are trusted the last signer is
        // reported, which is index 1 again.
        const std::string expectedOut = firstTrusted ? order[1] : order[0];

        DataBuffer sig;
        sig.append(sigBytes.data(), static_cast<uint32_t>(sigBytes.size()));
        Logger log;
        VT_Crypt crypt;
        Certificate *who = nullptr;
        EXPECT_EQ(
            crypt.verifyDetachedSignature(sig, bytes(kData), kData.size(), nullptr, &who, &log),
            bothTrusted)
            << logText(log);
        std::unique_ptr<Certificate> owned(who);
        // A certificate is handed back on failure too, so the caller can tell which signer was
        // refused.
        ASSERT_TRUE(owned);
        StringBuffer cn;
        owned->getSubjectPart("CN", cn);
        EXPECT_EQ(cn.getString(), expectedOut);
        EXPECT_EQ(logText(log).find("Failed to verify signature;") != std::string::npos,
                  !bothTrusted);
        if (!bothTrusted) {
            // The pairs hold at most one untrusted signer, so the first being trusted means the
            // second is the one that failed.
            EXPECT_NE(logText(log).find(firstTrusted ? "signerIndex: 1" : "signerIndex: 0"),
                      std::string::npos)
                << logText(log);
        }
    }
}

// Two trusted signers by openssl, detached and attached: a flipped byte in either signature
// value fails the whole message, the second one as much as the first, as openssl itself says.
TEST_F(Pkcs7Interop, EverySignatureOfAMessageMustHold) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    const std::string out = roots.dir.file("two.sig");
    for (bool detached : {true, false}) {
        SCOPED_TRACE(detached ? "detached" : "attached");
        std::vector<std::string> sign = {"openssl",   "cms",
                                         "-sign",     "-binary",
                                         "-md",       "sha256",
                                         "-signer",   pem("signer"),
                                         "-inkey",    key("signer"),
                                         "-signer",   pem("second"),
                                         "-inkey",    key("second"),
                                         "-certfile", pem("inter"),
                                         "-in",       dataFile,
                                         "-outform",  "DER",
                                         "-out",      out};
        if (!detached)
            sign.push_back("-nodetach");
        ASSERT_EQ(run(sign).exitCode, 0);
        const std::string original = test::readFileBytes(out);
        // The signature values are the last OCTET STRINGs at depth 5 of asn1parse's listing
        // (content info, [0], signed data, signer-info set, signer info), in the order of the
        // signer indexes; an attached message's content comes before them at the same depth.
        const test::CommandResult parse =
            run({"openssl", "asn1parse", "-inform", "DER", "-in", out});
        ASSERT_EQ(parse.exitCode, 0);
        std::vector<size_t> middles;
        std::istringstream lines(parse.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("d=5 ") == std::string::npos ||
                line.find("prim: OCTET STRING") == std::string::npos)
                continue;
            // The conversion skips leading blanks and stops at the colon. A line such as "1234:d=5
            // hl=4 l= 256" gives offset 1234, header 4 and length 256, so the middle is 1234 + 4 +
            // 128 = 1366.
            const size_t offset = std::stoul(line);
            const size_t hl = std::stoul(line.substr(line.find("hl=") + 3));
            // The text "hl=" itself contains "l=", so the search for the length begins after it.
            const size_t len = std::stoul(line.substr(line.find("l=", line.find("hl=") + 3) + 2));
            middles.push_back(offset + hl + len / 2);
        }
        ASSERT_EQ(middles.size(), detached ? 2u : 3u) << parse.output;
        // Counting from the end skips the content of an attached message, and the array index
        // equals the signer index.
        const size_t signatureAt[2] = {middles[middles.size() - 2], middles.back()};
        // The value -1 changes nothing and shows that the message verifies as written, so a
        // failure in the other two passes comes from the flipped bit.
        for (int flipped : {-1, 0, 1}) {
            SCOPED_TRACE("signature flipped: " + std::to_string(flipped));
            std::string changed = original;
            // One bit in the middle of the value leaves tags and lengths intact, so the message
            // still decodes and only the signature is wrong.
            if (flipped >= 0)
                changed[signatureAt[flipped]] ^= 0x01;
            const std::string file = saveText(changed, "flipped.sig");
            // The option "-purpose any" drops the check of the certificate's purpose, so the
            // result here rests on the signatures and the chain.
            std::vector<std::string> verify = {"openssl",  "cms",       "-verify",   "-binary",
                                               "-inform",  "DER",       "-in",       file,
                                               "-CAfile",  pem("root"), "-certfile", pem("inter"),
                                               "-purpose", "any",       "-out",      "/dev/null"};
            if (detached)
                verify.insert(verify.end(), {"-content", dataFile});
            EXPECT_EQ(run(verify).exitCode == 0, flipped < 0);

            DataBuffer sig;
            sig.append(changed.data(), static_cast<uint32_t>(changed.size()));
            Logger log;
            VT_Crypt crypt;
            Certificate *who = nullptr;
            DataBuffer *content = nullptr;
            const bool ok = detached ? crypt.verifyDetachedSignature(
                                           sig, bytes(kData), kData.size(), nullptr, &who, &log)
                                     : crypt.verifySignature(sig, &content, &who, &log);
            EXPECT_EQ(ok, flipped < 0) << logText(log);
            // Content is handed out only for an attached message whose signatures all hold; a
            // detached one has none to give.
            EXPECT_EQ(content != nullptr, !detached && flipped < 0);
            delete content;
            delete who;
            // The index in the log must be that of the damaged signer, so flipping the second
            // shows that the first one passing does not end the walk.
            if (flipped >= 0) {
                EXPECT_NE(logText(log).find("signerIndex: " + std::to_string(flipped)),
                          std::string::npos)
                    << logText(log);
            }
        }
    }
}
