/*
 * Checks ClsCSP, an object that describes a cryptographic provider by name and selects a hash, a
 * cipher and a key container from it. A provider is chosen first, by name or by a SetProvider
 * call. Algorithms can then be selected by name, and Initialize fills in what has not been chosen
 * or no longer fits the provider. Results come back through XString output parameters, which the
 * read helper turns into plain strings, and one test also follows the search through the object's
 * log.
 */
#include "include/crypto/ClsCSP.h"
#include "foundation/text/XString.h"
#include "include/foundation/ClsStringArray.h"
#include "platform/crypto/KeyContainers.h"
#include "platform/system/UserName.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/LogText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace vantrel;

namespace {

std::string text(XString &x) {
    return x.getUtf8();
}

// Adapts getters that write to an XString so that their result can be used directly in an
// expectation.
template <class Get> std::string read(Get get) {
    XString x;
    get(x);
    return text(x);
}

std::string hashName(ClsCSP &csp) {
    return read([&](XString &x) { csp.get_HashAlgorithmX(x); });
}

std::string cipherName(ClsCSP &csp) {
    return read([&](XString &x) { csp.get_EncryptAlgorithmX(x); });
}

// GoogleTest builds a new fixture for each test, so roots is constructed before the test body and
// destroyed after it.
class ClsCSPTest : public ::testing::Test {
protected:
    test::CryptoRoots roots;
};

} // namespace

// Listing the algorithms needs no Initialize call, but the hash name stays empty and the ids stay
// 0 until something is selected.
TEST_F(ClsCSPTest, ANewObjectDescribesTheEnhancedProviderWithNothingSelected) {
    ClsCSP csp;
    EXPECT_EQ(read([&](XString &x) { csp.get_ProviderNameX(x); }),
              "Microsoft Enhanced Cryptographic Provider v1.0");
    EXPECT_EQ(read([&](XString &x) { csp.get_KeyContainerNameX(x); }), platform::userName());
    EXPECT_EQ(csp.get_NumEncryptAlgorithms(), 5);
    EXPECT_EQ(csp.get_NumHashAlgorithms(), 7);
    EXPECT_EQ(csp.get_NumKeyExchangeAlgorithms(), 1);
    EXPECT_EQ(csp.get_NumSignatureAlgorithms(), 1);
    EXPECT_EQ(hashName(csp), "");
    EXPECT_EQ(csp.get_HashNumBits(), 0);
    EXPECT_EQ(csp.get_EncryptAlgorithmID(), 0);
    EXPECT_EQ(csp.get_ProviderType(), 1);
}

TEST_F(ClsCSPTest, InitializeSelectsByNameThenByTheFallbackRounds) {
    struct Case {
        const char *what;
        // Runs before Initialize, so a case can switch provider or select algorithms first;
        // captureless lambdas convert to this function pointer.
        void (*setup)(ClsCSP &);
        std::string hash;
        std::string cipher;
        int cipherBits;
    };
    const Case cases[] = {
        {"Base: a 40-bit RC2", [](ClsCSP &c) { c.SetProviderMicrosoftBase(); }, "SHA-1", "RC2", 40},
        {"Enhanced: RC2 of any length", [](ClsCSP &) {}, "SHA-1", "RC2", 128},
        {"earlier choices are kept by name",
         [](ClsCSP &c) {
             XString md5, des;
             md5.setFromUtf8("MD5");
             des.setFromUtf8("DES");
             c.SetHashAlgorithmX(md5);
             c.SetEncryptAlgorithmX(des);
         },
         "MD5", "DES", 56},
        {"a cipher of other bits in the new provider is chosen again",
         [](ClsCSP &c) {
             // RC4 is selected under the default Enhanced provider before the switch to Base,
             // which offers RC4 with 40 bits but not 128. The earlier choice is not carried over,
             // and Initialize ends with 40-bit RC2.
             XString rc4;
             rc4.setFromUtf8("RC4");
             c.SetEncryptAlgorithmX(rc4);
             c.SetProviderMicrosoftBase();
         },
         "SHA-1", "RC2", 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClsCSP csp;
        c.setup(csp);
        ASSERT_TRUE(csp.Initialize());
        EXPECT_EQ(hashName(csp), c.hash);
        EXPECT_EQ(cipherName(csp), c.cipher);
        EXPECT_EQ(csp.get_EncryptNumBits(), c.cipherBits);
    }
}

TEST_F(ClsCSPTest, SelectingAndAskingByName) {
    ClsCSP csp;
    csp.SetProviderMicrosoftBase();
    XString name;
    // The name is matched without regard to case or surrounding whitespace. The return value is
    // the bit length of the selected algorithm, and 0 means that nothing matched.
    name.setFromUtf8(" \tmd5\r\n");
    EXPECT_EQ(csp.SetHashAlgorithmX(name), 128);
    EXPECT_EQ(hashName(csp), "MD5");
    EXPECT_EQ(csp.get_HashAlgorithmID(), 0x8003);
    name.setFromUtf8("WHIRLPOOL");
    EXPECT_EQ(csp.SetHashAlgorithmX(name), 0);
    // A failed selection keeps the previous one.
    EXPECT_EQ(hashName(csp), "MD5");
    name.setFromUtf8("RC2");
    EXPECT_EQ(csp.SetHashAlgorithmX(name), 0) << "a cipher is no hash";

    name.setFromUtf8("RC4");
    // Name and bit length must both match: the Base provider has RC4, but only the 40-bit form.
    EXPECT_FALSE(csp.HasEncryptAlgorithmX(name, 128));
    EXPECT_TRUE(csp.HasEncryptAlgorithmX(name, 40));
    name.setFromUtf8(" sha-1 ");
    EXPECT_TRUE(csp.HasHashAlgorithmX(name, 160));

    name.setFromUtf8("des");
    EXPECT_EQ(csp.SetEncryptAlgorithmX(name), 56);
    const std::string log = test::logText(csp);
    // The log shows the name as it was passed, "des", and the entries in the order they were
    // checked: RC2 and RC4 are passed over before DES matches.
    EXPECT_TRUE(test::appearsInOrder(log, {"SetEncryptAlgorithm:", "targetAlg: des", "NumAlg: 12",
                                           "Timestamp-100", "Timestamp-101", "Checking: RC2",
                                           "isEncryptAlg: true", "Checking: RC4", "Checking: DES",
                                           "Timestamp-200"}))
        << log;
    EXPECT_EQ(log.find("Checking: SHA-1"), std::string::npos) << "the search stops at DES";
}

TEST_F(ClsCSPTest, ANameChangeDescribesTheNewProvider) {
    ClsCSP csp;
    XString empty;
    // An empty name is ignored, so the five ciphers of the default provider remain.
    csp.put_ProviderNameX(empty);
    EXPECT_EQ(csp.get_NumEncryptAlgorithms(), 5);
    ASSERT_TRUE(csp.SetProviderMicrosoftRsaAes());
    XString out;
    // Indexes start at 0, so 5 is the sixth cipher, one that the five-cipher default provider does
    // not have.
    EXPECT_TRUE(csp.GetEncryptionAlgorithmX(5, out));
    EXPECT_EQ(text(out), "AES 128");
    EXPECT_EQ(csp.get_NumEncryptAlgorithms(), 8);
    EXPECT_EQ(csp.get_NumHashAlgorithms(), 10);
    EXPECT_EQ(csp.GetHashNumBits(9), 512);
    // Index 10 is one past the last of the ten hashes. The call fails and also clears out, which
    // still held "AES 128".
    EXPECT_FALSE(csp.GetHashAlgorithmX(10, out));
    EXPECT_EQ(text(out), "");
    EXPECT_EQ(csp.GetHashNumBits(-1), 0);
    EXPECT_TRUE(csp.GetKeyExchangeAlgorithmX(0, out));
    EXPECT_EQ(text(out), "RSA_KEYX");
    EXPECT_EQ(csp.GetSignatureNumBits(0), 1024);

    XString bogus;
    bogus.setFromUtf8("Bogus Provider");
    // Setting an unknown name reports nothing by itself. The failure shows later: Initialize
    // returns false, the type becomes 0, selecting a cipher gives 0 and no containers are listed.
    csp.put_ProviderNameX(bogus);
    EXPECT_FALSE(csp.Initialize());
    EXPECT_EQ(csp.get_ProviderType(), 0);
    XString des;
    des.setFromUtf8("DES");
    EXPECT_EQ(csp.SetEncryptAlgorithmX(des), 0);
    EXPECT_NE(test::logText(csp).find("Failed to acquire CSP"), std::string::npos);
    EXPECT_EQ(csp.get_NumKeyContainers(), 0);
}

TEST_F(ClsCSPTest, KeyContainersOfTheProvider) {
    // Created in reverse order so that the checks below show a listing sorted by name: index 0 is
    // "a" and index 1 is "b".
    for (const char *name : {"b", "a"})
        ASSERT_EQ(platform::keyContainerCreate(false, name), 0u);
    ClsCSP csp;
    XString chosen;
    // No container of this name is created; choosing it leaves the count at 2.
    chosen.setFromUtf8("mine");
    csp.put_KeyContainerNameX(chosen);
    EXPECT_EQ(csp.get_NumKeyContainers(), 2);
    XString name;
    EXPECT_TRUE(csp.GetKeyContainerNameX(1, name));
    EXPECT_EQ(text(name), "b");
    EXPECT_FALSE(csp.GetKeyContainerNameX(2, name));
    // The caller owns the returned array, so the unique_ptr deletes it.
    std::unique_ptr<ClsStringArray> all(csp.GetKeyContainerNames2());
    ASSERT_EQ(all->get_Count(), 2);
    EXPECT_STREQ(all->stringAt(0), "a");
    // A verify context reports no container, so Initialize keeps the chosen name.
    ASSERT_TRUE(csp.Initialize());
    EXPECT_EQ(read([&](XString &x) { csp.get_KeyContainerNameX(x); }), "mine");
    StringBuffer sb;
    csp.getKeyContainerNameSb(sb);
    EXPECT_STREQ(sb.getString(), "mine");
    // The same buffer is passed again and must hold just "RC2" afterwards, so these getters
    // replace the content rather than append to it. The cipher itself was selected by Initialize.
    csp.getEncryptAlgorithmSb(sb);
    EXPECT_STREQ(sb.getString(), "RC2");
}
