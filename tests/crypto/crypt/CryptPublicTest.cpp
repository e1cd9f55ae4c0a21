// The public Crypt and Crypt2: the members that run in the classes themselves and the older
// class's mode and pass-phrase forms.
#include <Vantrel/Crypt.h>
#include <Vantrel/Crypt2.h>

#include <gtest/gtest.h>

#include <string>

namespace {

Vantrel::ByteArray bytes(const std::string &s) {
    return Vantrel::ByteArray(s.begin(), s.end());
}

std::string str(const Vantrel::ByteArray &b) {
    return std::string(b.begin(), b.end());
}

} // namespace

TEST(CryptPublic, LocalHelpers) {
    Vantrel::Crypt2 c2;
    // Each group of four bytes is reversed on its own: abcd becomes dcba and efgh becomes hgfe.
    EXPECT_EQ(str(c2.ByteSwap4321(bytes("abcdefgh"))), "dcbahgfe");
    EXPECT_EQ(str(c2.Shorten(bytes("abcdef"), 2)), "abcd");
    // Removing more bytes than there are gives an empty result, and a negative count removes
    // nothing.
    EXPECT_EQ(str(c2.Shorten(bytes("abc"), 9)), "");
    EXPECT_EQ(str(c2.Shorten(bytes("abc"), -1)), "abc");

    Vantrel::Crypt c;
    EXPECT_EQ(c.EncodeHex(bytes("\x01\xab")).utf8(), "01AB");
    EXPECT_EQ(str(c.DecodeHex("4a4B")), "JK");
    EXPECT_TRUE(c.get_IV().empty()) << "no IV before one is set";
    EXPECT_EQ(c.get_LastCert(), nullptr);
    EXPECT_EQ(c.get_Version().utf8(), "4.0.0");
    EXPECT_TRUE(c.get_UseStandardSearchCertStores());
}

TEST(CryptPublic, OlderClassModesAndPassPhrase) {
    Vantrel::Crypt c;
    c.SetSecretKeyViaPassPhrase("phrase");
    // The pass phrase gives a 32-byte key before any key length has been put.
    EXPECT_EQ(c.get_SecretKey().size(), 32u);
    c.put_KeyLength(256);
    const Vantrel::ByteArray plain = bytes(std::string(32, 'e'));
    c.SetModeECB();
    const Vantrel::ByteArray ecb = c.Encrypt(plain);
    // The 32 bytes of plain text are two whole blocks, and padding adds a third, so 48 bytes come
    // out.
    ASSERT_EQ(ecb.size(), 48u);
    EXPECT_TRUE(std::equal(ecb.begin(), ecb.begin() + 16, ecb.begin() + 16))
        << "equal blocks encrypt alike in ECB";
    c.SetModeCBC();
    const Vantrel::ByteArray cbc = c.Encrypt(plain);
    // CBC mixes each block with the encrypted block before it, so the two equal plain blocks no
    // longer give equal output.
    EXPECT_FALSE(std::equal(cbc.begin(), cbc.begin() + 16, cbc.begin() + 16));
    EXPECT_EQ(c.Decrypt(cbc), plain);
    EXPECT_EQ(c.get_LastAlgorithm().utf8(), "rijndael");
    c.SetAlgorithmTwofish();
    EXPECT_EQ(c.Decrypt(c.Encrypt(plain)), plain);
    EXPECT_EQ(c.get_LastAlgorithm().utf8(), "twofish");
    EXPECT_EQ(c.DecryptStr(c.EncryptStr("text")).utf8(), "text");

    Vantrel::Crypt2 c2;
    c2.put_KeyLength(192);
    c2.put_Charset("us-ascii");
    const Vantrel::ByteArray key = c2.GenerateSecretKey("phrase");
    // 192 bits are 24 bytes, and they must equal the first 24 of the 32 bytes the older class
    // derived from the same phrase.
    ASSERT_EQ(key.size(), 24u);
    EXPECT_TRUE(std::equal(key.begin(), key.end(), c.get_SecretKey().begin()));
    // GenerateSecretKey returns the key without storing it in the component.
    EXPECT_TRUE(c2.get_SecretKey().empty());
}
