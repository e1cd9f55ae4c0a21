/*
 * Signs one fixed text with a chosen hash and checks which digest name is read back from the
 * signature's DER bytes, then checks that input of another kind gives no name. The fixtures must
 * install the signer's certificate with its key before createDetachedSignature is called. Both
 * tests go through micalgOf, which folds the success flag and the output buffer into one string
 * that can be compared.
 */
#include "mime/message/SmimeMicalg.h"

#include "crypto/certs/Certificate.h"
#include "crypto/certs/VT_Crypt.h"
#include "crypto/provider/CryptoSettings.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "platform/crypto/CryptProvider.h"
#include "tests/support/LogText.h"
#include "tests/support/Pkcs7Fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace vantrel;

namespace {

const std::string kContent = "Content-Type: text/plain\r\n\r\nSigned.\r\n";

const unsigned char *bytes(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

std::string micalgOf(const std::string &der) {
    StringBuffer out("left over");
    if (!micalgOfSignature(bytes(der), static_cast<uint32_t>(der.size()), out))
        return "<none>" + std::string(out.getString());
    return out.getString();
}

// Copies by size, because DER holds zero bytes that would end a C string early.
std::string str(const DataBuffer &db) {
    return std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize());
}

} // namespace

TEST(SmimeMicalg, NamesTheDigestTheSignatureUsed) {
    test::CryptoRoots roots;
    test::trustPkcs7Root(roots);
    std::unique_ptr<Certificate> signer = test::installWithKey("signer");
    struct Case {
        const char *hash; // null: no preferences
        const char *micalg;
    };
    const Case cases[] = {
        {nullptr, "sha-256"},   {"SHA-1", "sha-1"}, {"SHA-384", "sha-384"},
        {"SHA-512", "sha-512"}, {"MD5", "md5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hash ? c.hash : "default");
        VT_Crypt crypt;
        Logger log;
        // The null case never calls setPreferences, so it pins down the default digest.
        if (c.hash) {
            CryptoSettings settings;
            settings.m_providerName.setString(platform::kMsRsaAesProvider);
            settings.m_hashAlgName.setString(c.hash);
            crypt.setPreferences(settings, &log);
        }
        std::unique_ptr<DataBuffer> sig(crypt.createDetachedSignature(
            signer.get(), bytes(kContent), static_cast<uint32_t>(kContent.size()), &log));
        ASSERT_TRUE(sig) << test::logText(log);
        EXPECT_EQ(micalgOf(str(*sig)), c.micalg);
    }
}

TEST(SmimeMicalg, BytesThatAreNotSignedDataGiveNothing) {
    test::CryptoRoots roots;
    std::unique_ptr<Certificate> second = test::pkcs7Cert("second");
    VT_Crypt crypt;
    DataBuffer envelope;
    ASSERT_TRUE(crypt.encrypt(bytes(kContent), static_cast<uint32_t>(kContent.size()), envelope,
                              second.get(), nullptr));
    std::unique_ptr<Certificate> signer = test::installWithKey("signer");
    std::unique_ptr<DataBuffer> sig(crypt.createDetachedSignature(
        signer.get(), bytes(kContent), static_cast<uint32_t>(kContent.size()), nullptr));
    ASSERT_TRUE(sig);
    const std::string good = str(*sig);
    std::string unknownDigest = good;
    // The last byte of the first digest identifier: SHA-256 (…04 02 01) becomes …04 02 09.
    const size_t at = unknownDigest.find(std::string("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9));
    ASSERT_NE(at, std::string::npos);
    // The pattern is nine bytes long, so at + 8 is its last byte. Overwriting it in place keeps
    // the DER lengths valid, and only the identifier becomes unknown.
    unknownDigest[at + 8] = '\x09';
    struct Case {
        const char *what;
        std::string der;
    };
    // The 40-byte cut keeps an outer header that promises more than follows. In the length case,
    // 30 84 7f ff ff ff announces 0x7fffffff content bytes and one is present.
    const Case cases[] = {
        {"empty", ""},
        {"enveloped data", str(envelope)},
        {"cut short", good.substr(0, 40)},
        {"a digest without a micalg name", unknownDigest},
        {"a length that runs past the end", std::string("\x30\x84\x7f\xff\xff\xff\x06", 7)},
        {"not DER at all", "Content-Type: text/plain"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(micalgOf(c.der), "<none>");
    }
}
