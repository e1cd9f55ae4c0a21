/*
 * Checks how CryptoAlg derives an algorithm's class from its numeric id and its object identifier
 * from its name and bit length, and that CryptoSettings copies completely. The two CryptoAlg tests
 * push tables of cases through short-lived objects, with a trace that names the failing row. The
 * settings test gives each field its own value, so a field left out of the copy shows up as a
 * mismatch.
 */
#include "crypto/provider/CryptoAlg.h"
#include "crypto/provider/CryptoSettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using vantrel::CryptoAlg;
using vantrel::CryptoSettings;
using vantrel::StringBuffer;

TEST(CryptoAlg, ClassesFollowTheAlgIdClassBits) {
    struct Case {
        uint32_t id;
        bool hash, keyExchange, signature, encrypt;
    };
    // The top three bits of the 16-bit id hold the class. 0x8004 >> 13 is 4 (hash), 0xA400 gives 5
    // (key exchange) and 0x2400 gives 1 (signature). 0x6602 gives 3 and 0x4C00 gives 2, and both
    // count as encryption. Id 0 belongs to no class.
    const Case cases[] = {
        {0x8004, true, false, false, false}, {0xA400, false, true, false, false},
        {0x2400, false, false, true, false}, {0x6602, false, false, false, true},
        {0x4C00, false, false, false, true}, {0x0000, false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        CryptoAlg alg(c.id, 0, "x");
        EXPECT_EQ(alg.isHash(), c.hash);
        EXPECT_EQ(alg.isKeyExchange(), c.keyExchange);
        EXPECT_EQ(alg.isSignature(), c.signature);
        EXPECT_EQ(alg.isEncrypt(), c.encrypt);
    }
}

TEST(CryptoAlg, ObjectIdentifiersByNameAndBits) {
    struct Case {
        uint32_t id;
        int bits;
        const char *name;
        std::optional<std::string> oid; // nullopt: nothing appended
        // The expected return value. It is separate from oid, because getOid can return false and
        // still append a fallback identifier.
        bool known;
    };
    // Names match without regard to case ("sha1", "md5", "3des"). An unlisted hash such as HMAC
    // returns false but appends the SHA-1 identifier, and an unlisted cipher such as AESX appends
    // the RC2 one. The key exchange and signature ids append nothing.
    const Case cases[] = {
        {0x8004, 160, "SHA-1", "1.3.14.3.2.26", true},
        {0x8004, 160, "sha1", "1.3.14.3.2.26", true},
        {0x8000, 160, "SHA", "1.3.14.3.2.18", true},
        {0x8003, 128, "md5", "1.2.840.113549.2.5", true},
        {0x8002, 128, "MD4", "1.2.840.113549.2.4", true},
        {0x8001, 128, "MD2", "1.2.840.113549.2.2", true},
        {0x800C, 256, "SHA-256", "2.16.840.1.101.3.4.2.1", true},
        {0x800D, 384, "SHA-384", "2.16.840.1.101.3.4.2.2", true},
        {0x800E, 512, "SHA-512", "2.16.840.1.101.3.4.2.3", true},
        {0x8009, 0, "HMAC", "1.3.14.3.2.26", false},
        {0x6601, 56, "DES", "1.3.14.3.2.7", true},
        {0x6603, 168, "3des", "1.2.840.113549.3.7", true},
        {0x6609, 112, "3DES TWO KEY", "1.2.840.113549.3.7", true},
        {0x6602, 40, "RC2", "1.2.840.113549.3.2", true},
        {0x6801, 128, "RC4", "1.2.840.113549.3.4", true},
        {0x6611, 128, "AES", "2.16.840.1.101.3.4.1.2", true},
        {0x660E, 128, "AES 128", "2.16.840.1.101.3.4.1.2", true},
        {0x660F, 192, "AES 192", "2.16.840.1.101.3.4.1.22", true},
        {0x6610, 256, "AES 256", "2.16.840.1.101.3.4.1.42", true},
        {0x6610, 256, "AESX", "1.2.840.113549.3.2", false},
        {0x6699, 64, "CYLINK_MEK", "1.2.840.113549.3.2", false},
        {0xA400, 1024, "RSA_KEYX", std::nullopt, false},
        {0x2400, 1024, "RSA_SIGN", std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The prefix proves that getOid appends and keeps what the buffer held. For a nullopt row
        // the text must still be exactly "prefix:".
        StringBuffer out("prefix:");
        EXPECT_EQ(CryptoAlg(c.id, c.bits, c.name).getOid(out), c.known);
        EXPECT_STREQ(out.getString(), ("prefix:" + c.oid.value_or("")).c_str());
    }
}

TEST(CryptoSettings, CopyTakesEveryField) {
    CryptoSettings from;
    from.m_providerName.setString("P");
    from.m_keyContainerName.setString("K");
    from.m_useProvider = 1;
    from.m_hashAlgId = 0x8004;
    from.m_hashBits = 160;
    from.m_hashAlgName.setString("SHA-1");
    from.m_encryptAlgId = 0x6602;
    from.m_encryptBits = 40;
    from.m_encryptAlgName.setString("RC2");
    CryptoSettings to;
    to.copy(from);
    EXPECT_STREQ(to.m_providerName.getString(), "P");
    EXPECT_STREQ(to.m_keyContainerName.getString(), "K");
    EXPECT_EQ(to.m_useProvider, 1);
    EXPECT_EQ(to.m_hashAlgId, 0x8004);
    EXPECT_EQ(to.m_hashBits, 160);
    EXPECT_STREQ(to.m_hashAlgName.getString(), "SHA-1");
    EXPECT_EQ(to.m_encryptAlgId, 0x6602);
    EXPECT_EQ(to.m_encryptBits, 40);
    EXPECT_STREQ(to.m_encryptAlgName.getString(), "RC2");
    // Copying an object onto itself must keep its strings; a copy that cleared the target first
    // would lose them here.
    to.copy(to);
    EXPECT_STREQ(to.m_encryptAlgName.getString(), "RC2");
}
