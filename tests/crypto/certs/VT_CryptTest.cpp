/*
 * Drives VT_Crypt end to end over the platform's certificate stores and key containers: enveloping
 * and opening, attached and detached signing, trust verdicts and certificate searches. Most tests
 * run on a fixture that first trusts the test root, then install a named certificate with its key,
 * so VT_Crypt has to find keys by searching instead of being handed them. Refusals are judged by
 * the result and often by the text left in the Logger as well. Certificates and buffers come back
 * as raw pointers that the caller owns, which is why the tests wrap or delete them. The last test
 * needs no fixture and checks the default search list for the current account.
 */
#include "crypto/certs/VT_Crypt.h"

#include "crypto/certs/CertStoreDescription.h"
#include "crypto/certs/Certificate.h"
#include "crypto/certs/CertificateStore.h"
#include "crypto/provider/CryptoSettings.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/Logger.h"
#include "platform/certs/CmsMessage.h"
#include "platform/crypto/KeyContainers.h"
#include "platform/system/OsError.h"
#include "platform/system/UserName.h"
#include "tests/support/LogText.h"
#include "tests/support/Pkcs7Fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vantrel;
using test::logText;

namespace {

// 46 bytes with the closing CR LF. Comparisons with it are byte for byte, so a changed line ending
// would fail them.
const std::string kText = "The quick brown fox jumps over the lazy dog.\r\n";

// Borrows the string's storage: the string must outlive the use of the pointer and stay unmodified
// meanwhile.
const unsigned char *bytes(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// Built from pointer and size, so zero bytes inside the buffer are kept and no terminator is
// needed.
std::string textOf(const DataBuffer &db) {
    return std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize());
}

// Preferences that name a provider's encryption algorithm (and SHA-1 as the hash).
void prefer(VT_Crypt &crypt, const char *provider, const char *cipher, Logger &log) {
    CryptoSettings settings;
    settings.m_providerName.setString(provider);
    settings.m_encryptAlgName.setString(cipher);
    settings.m_hashAlgName.setString("SHA-1");
    crypt.setPreferences(settings, &log);
}

struct Pkcs7Test : ::testing::Test {
    // A member, so it lives exactly as long as one test; gtest constructs a new fixture object for
    // each.
    test::CryptoRoots roots;
    // Runs before the test body, so the root is trusted before a certificate is installed or a
    // chain is judged.
    void SetUp() override { test::trustPkcs7Root(roots); }
};

} // namespace

// One VT_Crypt encrypts and another one opens. The opener gets no preferences, so it must learn
// the cipher from the envelope itself and find the key through the stores.
TEST_F(Pkcs7Test, EnvelopeOpensWithTheKeyOfTheStoreCertificate) {
    std::unique_ptr<Certificate> signer = test::installWithKey("signer");
    struct Case {
        const char *what;
        const char *provider; // null: no preferences
        const char *cipher;
    };
    // The two RC2 rows name the same cipher and differ only in the provider, so the provider has
    // to decide the key size that the labels give as 128 or 40 bits.
    const Case cases[] = {
        {"default", nullptr, nullptr},
        {"3DES", "Microsoft Enhanced Cryptographic Provider v1.0", "3DES"},
        {"RC2-128", "Microsoft Enhanced Cryptographic Provider v1.0", "RC2"},
        {"RC2-40", "Microsoft Base Cryptographic Provider v1.0", "RC2"},
        {"DES", "Microsoft Enhanced Cryptographic Provider v1.0", "DES"},
        {"AES 128", "Microsoft Enhanced RSA and AES Cryptographic Provider", "AES 128"},
        {"RC4", "Microsoft Enhanced Cryptographic Provider v1.0", "RC4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Log and VT_Crypt are new for each row: preferences set for one cipher cannot carry over
        // to the next, and a failure prints only its own log.
        Logger log;
        VT_Crypt crypt;
        if (c.provider)
            prefer(crypt, c.provider, c.cipher, log);
        DataBuffer envelope;
        // An ASSERT here leaves the whole test, so the rows after a failing one are not run.
        ASSERT_TRUE(crypt.encrypt(bytes(kText), kText.size(), envelope, signer.get(), &log))
            << logText(log);
        DataBuffer plain;
        // Starts as null so that the check on the owned pointer below proves that decrypt filled
        // it in.
        Certificate *recipient = nullptr;
        VT_Crypt opener;
        // The null after the output buffer passes no store list, so the certificate must be found
        // in the stores VT_Crypt searches on its own. The closing null says that the signed flag
        // is not wanted.
        ASSERT_TRUE(opener.decrypt(envelope.getData2(), envelope.getSize(), plain, nullptr,
                                   &recipient, &log, nullptr))
            << logText(log);
        // Ownership is taken before the next ASSERT, which may return early and would otherwise
        // leak the certificate.
        std::unique_ptr<Certificate> owned(recipient);
        EXPECT_EQ(textOf(plain), kText);
        ASSERT_TRUE(owned);
        StringBuffer cn;
        owned->getSubjectPart("CN", cn);
        EXPECT_STREQ(cn.getString(), "Signer");
    }
}

// A private key is at hand, but not the one the envelope was made for: encrypting needs only the
// certificate of second, opening needs its key.
TEST_F(Pkcs7Test, AnotherRecipientsEnvelopeDoesNotOpen) {
    // The returned object is dropped at once; the installed certificate and key stay behind in the
    // store and the container.
    test::installWithKey("signer");
    std::unique_ptr<Certificate> second = test::pkcs7Cert("second");
    Logger log;
    VT_Crypt crypt;
    DataBuffer envelope;
    ASSERT_TRUE(crypt.encrypt(bytes(kText), kText.size(), envelope, second.get(), &log));
    DataBuffer plain;
    // A marker of four bytes without terminator. A failed decrypt must leave the output as it was,
    // neither cleared nor partly written.
    plain.append("kept", 4);
    EXPECT_FALSE(crypt.decrypt(envelope.getData2(), envelope.getSize(), plain, nullptr, nullptr,
                               &log, nullptr));
    EXPECT_EQ(textOf(plain), "kept");
    // The log has to name the step that failed, since the bool alone cannot tell a missing key
    // from a malformed message.
    EXPECT_NE(logText(log).find("decodeMessage.2: "), std::string::npos);
}

TEST_F(Pkcs7Test, OneEnvelopeForSeveralRecipients) {
    // Only signer's key is at hand: the envelope opens whichever place signer holds, so each
    // recipient has a recipient info of its own.
    std::unique_ptr<Certificate> signer = test::installWithKey("signer");
    std::unique_ptr<Certificate> second = test::pkcs7Cert("second");
    std::unique_ptr<Certificate> stranger = test::pkcs7Cert("stranger");
    // The lists borrow raw pointers from the three unique_ptrs above, which must outlive them.
    // Signer stands first of two, then last of three, so neither its position nor the number of
    // recipients may matter.
    const std::vector<std::vector<Certificate *>> lists = {
        {signer.get(), second.get()},
        {second.get(), stranger.get(), signer.get()},
    };
    for (const auto &list : lists) {
        // The sizes, 2 and 3, are enough to tell the rows apart in a failure message.
        SCOPED_TRACE(list.size());
        Logger log;
        VT_Crypt crypt;
        DataBuffer envelope;
        ASSERT_TRUE(crypt.encrypt(bytes(kText), kText.size(), envelope, list, &log))
            << logText(log);
        DataBuffer plain;
        Certificate *recipient = nullptr;
        // Here the object that encrypted also opens, unlike in the single-recipient test.
        ASSERT_TRUE(crypt.decrypt(envelope.getData2(), envelope.getSize(), plain, nullptr,
                                  &recipient, &log, nullptr))
            << logText(log);
        std::unique_ptr<Certificate> owned(recipient);
        EXPECT_EQ(textOf(plain), kText);
        StringBuffer cn;
        ASSERT_TRUE(owned);
        owned->getSubjectPart("CN", cn);
        EXPECT_STREQ(cn.getString(), "Signer");
    }
    // No recipient, or an empty one among them: nothing is made and the output stays.
    Certificate empty;
    // The bad entry comes after a valid recipient in one list and before it in another. Both are
    // refused, so a valid signer does not rescue the list and encrypt must not skip the bad entry
    // quietly.
    for (const std::vector<Certificate *> &bad :
         {std::vector<Certificate *>{}, std::vector<Certificate *>{signer.get(), nullptr},
          std::vector<Certificate *>{&empty, signer.get()}}) {
        Logger log;
        VT_Crypt crypt;
        DataBuffer out;
        out.append("kept", 4);
        EXPECT_FALSE(crypt.encrypt(bytes(kText), kText.size(), out, bad, &log));
        EXPECT_EQ(textOf(out), "kept");
        EXPECT_NE(logText(log).find("No recipient certificate"), std::string::npos);
    }
}

TEST_F(Pkcs7Test, RefusalsAreLogged) {
    std::unique_ptr<Certificate> signer = test::installWithKey("signer");
    struct Case {
        const char *what;
        // Returns whether the operation succeeded. Calls that give a pointer are compared with
        // nullptr, so one EXPECT_FALSE fits all the rows.
        std::function<bool(VT_Crypt &, Logger &)> run;
        const char *message;
    };
    // The first row's lambda captures signer by reference, so signer has to stay alive until the
    // loop below is done.
    const Case cases[] = {
        {"nothing to encrypt",
         [&](VT_Crypt &c, Logger &l) {
             // The recipient is valid here, which leaves the zero size as the only reason to
             // refuse.
             DataBuffer out;
             return c.encrypt(nullptr, 0, out, signer.get(), &l);
         },
         "Nothing to encrypt, data size is zero"},
        {"nothing to decrypt",
         [](VT_Crypt &c, Logger &l) {
             DataBuffer out;
             return c.decrypt(nullptr, 0, out, nullptr, nullptr, &l, nullptr);
         },
         "No data to decrypt"},
        {"empty address",
         [](VT_Crypt &c, Logger &l) {
             return c.createDetachedSignatureByEmail("", bytes(kText), kText.size(), &l) != nullptr;
         },
         "createDetachedSignature.2: Email address is empty"},
        {"null certificate",
         [](VT_Crypt &c, Logger &l) {
             return c.createAttachedSignature(nullptr, bytes(kText), kText.size(), &l) != nullptr;
         },
         "createAttachedSignature.1: certificate param is null"},
        {"no private key",
         [](VT_Crypt &c, Logger &l) {
             // Loaded from the fixtures without being installed, so there is a certificate but no
             // key container to go with it.
             std::unique_ptr<Certificate> bare = test::pkcs7Cert("second");
             return c.createDetachedSignature(bare.get(), bytes(kText), kText.size(), &l) !=
                    nullptr;
         },
         "The private key for this certificate does not exist or cannot be found."},
        {"empty signature",
         [](VT_Crypt &c, Logger &l) {
             // Text and size are valid; only the signature has no bytes. The refusal must come
             // from that check and not from an attempt to parse an empty message.
             DataBuffer none;
             return c.verifyDetachedSignature(none, bytes(kText), kText.size(), nullptr, nullptr,
                                              &l);
         },
         "verifyDetachedSignature.4: signature is empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Logger log;
        VT_Crypt crypt;
        EXPECT_FALSE(c.run(crypt, log));
        // Looks for a substring, so prefixes around the message may change while its wording may
        // not.
        EXPECT_NE(logText(log).find(c.message), std::string::npos) << logText(log);
    }
}

TEST_F(Pkcs7Test, AlgorithmsGetOidDoesNotKnowFailTheOperation) {
    std::unique_ptr<Certificate> signer = test::installWithKey("signer");
    // The provider's MAC and HMAC entries are hashes without an identifier of their own.
    Logger log;
    VT_Crypt crypt;
    // prefer() always sets SHA-1, so the settings are filled in by hand to put MAC in the hash
    // slot. The provider and the cipher are ones that work in the envelope test, which leaves the
    // hash as the cause of the failure.
    CryptoSettings settings;
    settings.m_providerName.setString("Microsoft Enhanced Cryptographic Provider v1.0");
    settings.m_hashAlgName.setString("MAC");
    settings.m_encryptAlgName.setString("RC2");
    crypt.setPreferences(settings, &log);
    std::unique_ptr<DataBuffer> sig(
        crypt.createAttachedSignature(signer.get(), bytes(kText), kText.size(), &log));
    // The refusal shows up as a null result when signing; setPreferences itself is not checked.
    EXPECT_FALSE(sig);
    EXPECT_NE(logText(log).find("Unsupported hash algorithm."), std::string::npos);
    // Preferences and signing write to the same log, so this search covers the messages of both.
    EXPECT_EQ(logText(log).find("contact"), std::string::npos);
}

TEST_F(Pkcs7Test, SignerTrustDecidesVerification) {
    // `intact`: the signature holds whatever the trust; asked for, it is answered beside the
    // verdict, and the content of an attached message then comes out too.
    struct Case {
        // Fixture name, passed to installWithKey. It is the certificate that sets the rows apart:
        // signing succeeds for all of them, even the expired and the revoked one, because trust is
        // judged only on verification.
        const char *signer;
        // Flips one bit of the signed text after signing.
        bool tamper;
        // The expected verdict, which needs both an unbroken signature and a trusted chain: signer
        // untouched gives true, signer tampered gives false, and selfsigned gives false although
        // its signature holds.
        bool verified;
        bool intact;
    };
    const Case cases[] = {
        {"signer", false, true, true},      {"signer", true, false, false},
        {"selfsigned", false, false, true}, {"stranger", false, false, true},
        {"expired", false, false, true},    {"revoked", false, false, true},
    };
    {
        // The revocation list has to be in the machine's CA store before the revoked row is
        // verified. The chain engine is reset after the list is stored, so the chains below are
        // judged with it.
        const std::string der = test::readFileBytes(test::pkcs7Path("inter.crl"));
        platform::CertStorePtr ca =
            platform::CertStore::openSystem(platform::StoreLocation::LocalMachine, "CA", false);
        ASSERT_EQ(ca->addCrl(reinterpret_cast<const uint8_t *>(der.data()), der.size()), 0u);
        platform::resetChainEngine();
    }
    for (const Case &c : cases) {
        // Six rows in two forms make twelve runs. Each run verifies twice, first without and then
        // with the intact flag, and both verdicts must agree.
        for (bool detached : {false, true}) {
            SCOPED_TRACE(std::string(c.signer) + (c.tamper ? " tampered" : "") +
                         (detached ? " detached" : " attached"));
            std::unique_ptr<Certificate> cert = test::installWithKey(c.signer);
            Logger log;
            VT_Crypt crypt;
            std::unique_ptr<DataBuffer> sig(
                detached
                    ? crypt.createDetachedSignature(cert.get(), bytes(kText), kText.size(), &log)
                    : crypt.createAttachedSignature(cert.get(), bytes(kText), kText.size(), &log));
            ASSERT_TRUE(sig) << logText(log);
            // A copy, so that tampering with it leaves kText valid for the later comparisons and
            // rows.
            std::string data = kText;
            // A detached signature carries no text, so the text handed to verification is changed
            // instead: 'T' (0x54) becomes 'U' (0x55).
            if (c.tamper && detached)
                data[0] ^= 1;
            // An attached message is changed in place. Flipping a bit keeps the length, so the
            // encoding still parses and only the signature check can fail.
            if (c.tamper && !detached) {
                // The content's first byte inside the message.
                unsigned char *at = const_cast<unsigned char *>(
                    sig->findBytes(kText.data(), static_cast<uint32_t>(kText.size())));
                // Stops before the write if the text does not lie in the message as one contiguous
                // run.
                ASSERT_TRUE(at);
                *at ^= 1;
            }
            Certificate *signerOut = nullptr;
            bool ok = false;
            // Starts as the opposite of the expected value, so a verification that never writes
            // the flag fails the comparison below.
            bool intact = !c.intact;
            if (detached) {
                ok = crypt.verifyDetachedSignature(*sig, bytes(data), data.size(), nullptr,
                                                   &signerOut, &log);
                // The second call writes to the same pointer, so the first certificate must be
                // released before it. Deleting null is harmless if none came back.
                delete signerOut;
                signerOut = nullptr;
                // Asking for the flag must not change the verdict: for selfsigned both calls give
                // false while intact becomes true.
                EXPECT_EQ(crypt.verifyDetachedSignature(*sig, bytes(data), data.size(), nullptr,
                                                        &signerOut, &log, &intact),
                          ok);
            } else {
                DataBuffer *content = nullptr;
                ok = crypt.verifySignature(*sig, &content, &signerOut, &log);
                // Content is looked at only after a positive verdict, because this first call asks
                // for no flag and a refusal promises nothing about it.
                if (ok) {
                    EXPECT_EQ(textOf(*content), kText);
                }
                delete content;
                delete signerOut;
                signerOut = nullptr;
                content = nullptr;
                EXPECT_EQ(crypt.verifySignature(*sig, &content, &signerOut, &log, &intact), ok);
                // With the flag asked for, content follows the signature and not the trust: the
                // expired row gives the text although ok is false, the tampered row gives null.
                EXPECT_EQ(content != nullptr, c.intact);
                if (content) {
                    EXPECT_EQ(textOf(*content), kText);
                }
                delete content;
            }
            // The signer comes back either way (when the message names one it has).
            EXPECT_NE(signerOut, nullptr);
            delete signerOut;
            EXPECT_EQ(ok, c.verified) << logText(log);
            EXPECT_EQ(intact, c.intact) << logText(log);
            // A chain status must be logged for untouched messages, trusted or not. Nothing is
            // asserted about it for the tampered ones.
            if (!c.tamper) {
                EXPECT_NE(logText(log).find("chainStatus"), std::string::npos);
            }
        }
    }
}

TEST_F(Pkcs7Test, ChainIsCarriedOnRequest) {
    std::unique_ptr<Certificate> signer = test::installWithKey("signer");
    for (bool chain : {false, true}) {
        SCOPED_TRACE(chain);
        Logger log;
        VT_Crypt crypt;
        // Takes effect when the signature is made, so it has to come before the signing call.
        crypt.setIncludeCertChain(chain);
        std::unique_ptr<DataBuffer> sig(
            crypt.createDetachedSignature(signer.get(), bytes(kText), kText.size(), &log));
        ASSERT_TRUE(sig);
        // Filled through check.carried with the certificates found inside the message. The vector
        // is borrowed by the check and must outlive the call.
        std::vector<platform::CertPtr> carried;
        platform::CmsSignerCheck check;
        // A detached message has no content, so the check needs the text and its size supplied
        // beside it.
        check.detached = true;
        check.detachedData = bytes(kText);
        check.detachedCount = kText.size();
        check.carried = &carried;
        // Goes to the platform call directly because VT_Crypt's own verification does not hand out
        // the certificates a message carries. Index 0 is the first signer, and 0 is the result for
        // success.
        ASSERT_EQ(platform::cmsVerifySigner(sig->getData2(), sig->getSize(), 0, check), 0u);
        // The signer, then the intermediate; never the root.
        EXPECT_EQ(carried.size(), chain ? 2u : 1u);
        // The count written to the log while signing must agree with what the message really
        // contains.
        EXPECT_NE(logText(log).find(chain ? "numberOfCerts: 2" : "numberOfCerts: 1"),
                  std::string::npos)
            << logText(log);
    }
}

TEST_F(Pkcs7Test, DetachedSignatureByAddressAndCertificateSearch) {
    test::installWithKey("signer");
    Logger log;
    VT_Crypt crypt;
    // Only the address is passed: the certificate and then its key have to be found in the stores,
    // where the installation above left them.
    std::unique_ptr<DataBuffer> sig(crypt.createDetachedSignatureByEmail(
        "signer@example.org", bytes(kText), kText.size(), &log));
    ASSERT_TRUE(sig) << logText(log);
    EXPECT_NE(logText(log).find("CertificateStoreLocation"), std::string::npos);
    Certificate *who = nullptr;
    EXPECT_TRUE(
        crypt.verifyDetachedSignature(*sig, bytes(kText), kText.size(), nullptr, &who, &log));
    std::unique_ptr<Certificate> owned(who);
    ASSERT_TRUE(owned);

    StringBuffer where;
    std::unique_ptr<Certificate> found(crypt.findCertForEmail("signer@example.org", where, &log));
    ASSERT_TRUE(found);
    // The search also describes the store in which it found the certificate, and that description
    // must mention the registry.
    EXPECT_NE(std::string(where.getString()).find("registry"), std::string::npos)
        << where.getString();
    // An unknown address gives null and no certificate of another person. The content of where
    // after a failed search is not checked.
    EXPECT_FALSE(crypt.findCertForEmail("nobody@example.org", where, &log));
    // Issuer and serial number together identify a certificate. Both are taken from the one just
    // found, so the search must lead back to an existing entry.
    std::unique_ptr<Certificate> byInfo(crypt.findCertByCertInfo(
        found->getContext()->issuerDer(), found->getContext()->serialNumber(), where, &log));
    EXPECT_TRUE(byInfo);
}

TEST_F(Pkcs7Test, DecodeGivesSignedContentAndFlag) {
    std::unique_ptr<Certificate> signer = test::installWithKey("signer");
    Logger log;
    VT_Crypt crypt;
    std::unique_ptr<DataBuffer> sig(
        crypt.createAttachedSignature(signer.get(), bytes(kText), kText.size(), &log));
    ASSERT_TRUE(sig);
    DataBuffer out;
    bool isSigned = false;
    Certificate *who = nullptr;
    // decrypt also accepts a message that is only signed: it gives the content, sets the flag, and
    // returns the signer through the parameter that otherwise receives the recipient.
    ASSERT_TRUE(
        crypt.decrypt(sig->getData2(), sig->getSize(), out, nullptr, &who, &log, &isSigned));
    std::unique_ptr<Certificate> owned(who);
    EXPECT_TRUE(isSigned);
    EXPECT_EQ(textOf(out), kText);
    EXPECT_TRUE(owned);
}

TEST_F(Pkcs7Test, SigningKeyFollowsItsContainer) {
    // Signing keeps the key it last decoded: replacing or removing the container's key must
    // still be seen by the next signature.
    std::unique_ptr<Certificate> signer = test::installWithKey("signer");
    // The steps point to these two vectors, so both must outlive the table. pemBody takes the text
    // of a key file and gives the bytes written to the container.
    const std::vector<uint8_t> own =
        test::pemBody(test::readFileBytes(test::pkcs7Path("signer.key")));
    const std::vector<uint8_t> other =
        test::pemBody(test::readFileBytes(test::pkcs7Path("stranger.key")));
    struct Step {
        const char *what;
        const std::vector<uint8_t> *key; // null: the container is removed
        bool signs;
    };
    // The order matters, as each step starts from the container the previous one left. A repeated
    // key must go on working, a swapped or deleted one must be noticed at once, and the right key
    // must work again after both kinds of failure.
    const Step steps[] = {{"own key", &own, true},          {"own key again", &own, true},
                          {"another key", &other, false},   {"own key back", &own, true},
                          {"no container", nullptr, false}, {"own key restored", &own, true}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        if (step.key) {
            // Called even when the container is still there from the step before, so only the
            // result of the write is asserted.
            platform::keyContainerCreate(false, "signer");
            ASSERT_EQ(platform::keyContainerWriteKey(false, "signer", *step.key), 0u);
        } else {
            ASSERT_EQ(platform::keyContainerDelete(false, "signer"), 0u);
        }
        Logger log;
        // A new object for each step, so a key remembered within one VT_Crypt cannot explain a
        // result; what is tested is state that outlives the object.
        VT_Crypt crypt;
        std::unique_ptr<DataBuffer> sig(
            crypt.createDetachedSignature(signer.get(), bytes(kText), kText.size(), &log));
        // With the key of stranger in place a key does exist, but it does not belong to signer's
        // certificate, so signing must refuse it with the same message as for a missing container.
        EXPECT_EQ(sig != nullptr, step.signs) << logText(log);
        if (!sig) {
            EXPECT_NE(logText(log).find("The private key for this certificate does not exist"),
                      std::string::npos)
                << logText(log);
            continue;
        }
        EXPECT_TRUE(
            crypt.verifyDetachedSignature(*sig, bytes(kText), kText.size(), nullptr, nullptr, &log))
            << logText(log);
    }
}

TEST_F(Pkcs7Test, SignedMessageOpensOnce) {
    std::unique_ptr<Certificate> signer = test::installWithKey("signer");
    Logger log;
    VT_Crypt crypt;
    std::unique_ptr<DataBuffer> attached(
        crypt.createAttachedSignature(signer.get(), bytes(kText), kText.size(), &log));
    ASSERT_TRUE(attached);
    DataBuffer enveloped;
    ASSERT_TRUE(crypt.encrypt(bytes(kText), kText.size(), enveloped, signer.get(), &log));
    const std::string garbage = "not a message";
    struct Case {
        const char *what;
        const uint8_t *bytes;
        size_t count;
        uint32_t rc;
    };
    // The rows borrow their bytes from attached, enveloped and garbage, which is why garbage is a
    // named string and not a temporary.
    const Case cases[] = {
        {"signed", attached->getData2(), attached->getSize(), 0},
        {"enveloped", enveloped.getData2(), enveloped.getSize(), platform::kCryptEInvalidMsgType},
        {"garbage", bytes(garbage), garbage.size(), platform::kCryptEAsn1BadTag},
        {"empty", nullptr, 0, platform::kCryptEAsn1BadTag},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as non-zero, so the signed row passes only if cmsOpenSigned really writes 0.
        uint32_t rc = 1;
        std::unique_ptr<platform::CmsSigned> parsed = platform::cmsOpenSigned(c.bytes, c.count, rc);
        EXPECT_EQ(rc, c.rc);
        // A parsed message comes back exactly when the code is 0; a caller may test either one.
        EXPECT_EQ(parsed != nullptr, c.rc == 0);
        // The bytes' form answers the same refusal.
        platform::CmsSignerCheck none;
        // Only refusals are compared here. The check is left at its defaults, since these messages
        // must be turned down before its settings count.
        if (c.rc) {
            EXPECT_EQ(platform::cmsVerifySigner(c.bytes, c.count, 0, none), c.rc);
        }
    }
    // An attached message checked twice through one opening gives its content both times.
    uint32_t rc = 1;
    std::unique_ptr<platform::CmsSigned> parsed =
        platform::cmsOpenSigned(attached->getData2(), attached->getSize(), rc);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->signerCount(), 1u);
    // The second round would fail if the first had consumed the content or changed the parsed
    // message.
    for (int round = 0; round < 2; ++round) {
        std::vector<uint8_t> content;
        platform::CertPtr who;
        platform::CmsSignerCheck check;
        check.content = &content;
        check.signerOut = &who;
        ASSERT_EQ(platform::cmsVerifySigner(*parsed, 0, check), 0u);
        EXPECT_EQ(std::string(content.begin(), content.end()), kText);
        ASSERT_TRUE(who);
        // Compares the whole encoded certificate, which is stricter than comparing names.
        EXPECT_EQ(who->encoded(), signer->getContext()->encoded());
    }
    // Signer indexes start at 0 and this message has one signer, so index 1 is the first one past
    // the end.
    platform::CmsSignerCheck past;
    EXPECT_EQ(platform::cmsVerifySigner(*parsed, 1, past), platform::kCryptENoSigner);
}

TEST_F(Pkcs7Test, GivenStoresOnlySkipsThePersonalStore) {
    // The key's certificate sits in a memory store only; the user's MY store stays empty.
    Logger log;
    std::unique_ptr<CertificateStore> memory(CertificateStore::openMemoryStore(log));
    std::unique_ptr<Certificate> installed = test::installWithKey("second");
    // Must come before the removal below, after which the memory store is the only one of the two
    // that holds the certificate. The key container is not touched by either step.
    ASSERT_TRUE(memory->addCertificate(installed.get(), log));
    // The temporary unique_ptr releases the user store at the end of this statement, before the
    // search begins.
    ASSERT_TRUE(
        std::unique_ptr<CertificateStore>(CertificateStore::openCurrentUserStore(false, log))
            ->removeCertificate(installed.get(), log));
    VT_Crypt crypt;
    DataBuffer envelope;
    ASSERT_TRUE(crypt.encrypt(bytes(kText), kText.size(), envelope, installed.get(), &log));
    ExtPtrArray stores;
    // The array only borrows the store, which memory goes on owning.
    stores.append(memory.get());
    VT_Crypt opener;
    // Limits the opener to the list passed to decrypt, so success shows that a certificate found
    // there is enough to reach its key.
    opener.setUseOnlyGivenStores();
    DataBuffer plain;
    EXPECT_TRUE(opener.decrypt(envelope.getData2(), envelope.getSize(), plain, &stores, nullptr,
                               &log, nullptr))
        << logText(log);
    EXPECT_EQ(textOf(plain), kText);
    // Empties the array without giving up the store, which memory releases at the end of the test.
    stores.removeAll();
}

TEST(VT_CryptStores, StandardSearchStoresFollowTheAccount) {
    VT_Crypt crypt;
    const std::string user = platform::userName();
    // rfind with position 0 can match only at the start, so this is a prefix test: "IUSR_WEB"
    // counts, "MY_IUSR_WEB" does not.
    const bool iis = user.rfind("IUSR_", 0) == 0 || user.rfind("IWAM_", 0) == 0;
    EXPECT_EQ(crypt.isIisAccount(), iis);
    ExtPtrArray specs;
    crypt.getStandardSearchStoreSpecs(specs);
    // An ASSERT because the element accesses below rely on this size.
    ASSERT_EQ(specs.getSize(), iis ? 2 : 4);
    EXPECT_EQ(specs.elementAtT<CertStoreSpec>(0)->getKind(), 2);
    // The last entry is at index 3 for an ordinary account and at index 1 for an IIS one; its kind
    // is the same for both.
    EXPECT_EQ(specs.elementAtT<CertStoreSpec>(specs.getSize() - 1)->getKind(), 1);
    // The two registry paths in the middle exist only in the list of four.
    if (!iis) {
        EXPECT_STREQ(specs.elementAtT<CertStoreSpec>(1)->getPath(),
                     "Software/Vantrel/SystemCertificates");
        EXPECT_STREQ(specs.elementAtT<CertStoreSpec>(2)->getPath(),
                     "Software/Microsoft/SystemCertificates/AddressBook");
    }
    specs.removeAllObjects();
}
