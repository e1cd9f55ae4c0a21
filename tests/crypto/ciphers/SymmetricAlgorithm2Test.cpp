/*
 * Checks the shared cipher base class and the CryptoPtr handle that creates ciphers by number.
 * Secrets go in through the phrase and raw-key setters and come back as strings through keyOf and
 * phraseOf, so derivation, defaults and clearing can be compared byte by byte. The default pass
 * phrase is process-wide state shared by the tests, so the test that changes it also has to
 * restore it. The last test runs real ciphers from CryptoPtr through key lengths and
 * encrypt-decrypt round trips.
 */
#include "crypto/ciphers/SymmetricAlgorithm2.h"
#include "crypto/ciphers/BlowFish.h"
#include "crypto/ciphers/BlowFish2.h"
#include "crypto/ciphers/CipherData.h"
#include "crypto/ciphers/CryptHeader.h"
#include "crypto/ciphers/CryptoPtr.h"
#include "crypto/ciphers/Rijndael2.h"
#include "crypto/ciphers/TwoFish.h"
#include "foundation/text/XString.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/CipherVectors.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using vantrel::CipherData;
using vantrel::CryptHeader;
using vantrel::CryptoPtr;
using vantrel::DataBuffer;
using vantrel::Rijndael2;
using vantrel::SymmetricAlgorithm2;
using vantrel::XString;
using vantrel::test::bytesOf;
using vantrel::test::fromBytes;
using vantrel::test::resultBytes;
using vantrel::test::toHex;

namespace {

std::string keyOf(const SymmetricAlgorithm2 &cipher) {
    DataBuffer key;
    cipher.getKeyBytes(key);
    return bytesOf(key);
}

std::string phraseOf(const SymmetricAlgorithm2 &cipher) {
    DataBuffer phrase;
    cipher.getPassPhraseBytes(phrase);
    return bytesOf(phrase);
}

// Exposes the protected helpers of the framework.
struct Probe : SymmetricAlgorithm2 {
    using SymmetricAlgorithm2::copyKeyInto;
    using SymmetricAlgorithm2::wipeBuffer;
};

// Puts the process-wide default pass phrase back when a test ends.
struct DefaultPhraseGuard {
    // Null selects the built-in phrase, not whatever was in force when the guard was created.
    // Without this, later tests in the same process that expect "pombrix" would run under another
    // phrase.
    ~DefaultPhraseGuard() { SymmetricAlgorithm2::setDefaultPassPhrase(nullptr); }
};

} // namespace

// Digests from Python: md5(p).hexdigest() + md5(base64.b64encode(p)).hexdigest().
TEST(SymmetricAlgorithm2, PassPhraseDerivesMd5Key) {
    struct Case {
        const char *what;
        std::string phrase;
        const char *key;
    };
    // A key is two 16-byte digests joined: 32 bytes, or 64 hex digits. For the empty phrase both
    // halves are equal, because the Base64 text of nothing is again nothing and has the same MD5.
    const Case cases[] = {
        {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72f4c0128178a6a21b7a3dd76729725d91"},
        {"empty phrase", "", "d41d8cd98f00b204e9800998ecf8427ed41d8cd98f00b204e9800998ecf8427e"},
        {"built-in default", "pombrix",
         "d397ee4482b12ba46eaaeb5b43ed2d9eabbc5b8fc652776e14208c0762650619"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SymmetricAlgorithm2 cipher;
        cipher.setPassPhraseData(fromBytes(c.phrase));
        // For the empty phrase this shows that a phrase explicitly set to no bytes stays empty and
        // is not replaced by the default.
        EXPECT_EQ(phraseOf(cipher), c.phrase);
        EXPECT_EQ(toHex(keyOf(cipher)), c.key);

        SymmetricAlgorithm2 fromText;
        // A C string ends at its first NUL. None of these phrases contains one, so both setters
        // see the same bytes and must derive the same key.
        fromText.setPassPhraseCString(c.phrase.c_str());
        EXPECT_EQ(toHex(keyOf(fromText)), c.key);
    }
}

TEST(SymmetricAlgorithm2, RawKeysAndTextPhrases) {
    SymmetricAlgorithm2 cipher;
    cipher.setKeyBytes(fromBytes("\x01\x02\x03\x04\x05"));
    // Raw key bytes are kept as given, with no hashing, and setting them leaves the phrase empty
    // rather than at the default.
    EXPECT_EQ(keyOf(cipher), "\x01\x02\x03\x04\x05");
    EXPECT_EQ(phraseOf(cipher), "");

    // A null text changes nothing.
    cipher.setPassPhraseCString(nullptr);
    EXPECT_EQ(keyOf(cipher), "\x01\x02\x03\x04\x05");

    // The phrase is taken in the requested code page.
    struct Case {
        const char *what;
        int32_t codePage;
        std::string bytes;
    };
    // The letter U+00E4 is the single byte E4 in windows-1252 but C3 A4 in UTF-8, so the phrase
    // has 8 bytes in one case and 9 in the other. The key is a digest of these bytes, so the code
    // page decides the key.
    const Case cases[] = {
        {"windows-1252", 1252, "p\xe4sswort"},
        {"utf-8", 65001, "p\xc3\xa4sswort"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XString text;
        text.setFromUtf8("p\xc3\xa4sswort");
        SymmetricAlgorithm2 fromText, fromBytesCipher;
        EXPECT_TRUE(fromText.setPassPhraseText(text, c.codePage));
        fromBytesCipher.setPassPhraseData(fromBytes(c.bytes));
        EXPECT_EQ(phraseOf(fromText), c.bytes);
        EXPECT_EQ(keyOf(fromText), keyOf(fromBytesCipher));
    }

    // The helper that ciphers take their key area from zero-fills and cuts.
    Probe probe;
    probe.setKeyBytes(fromBytes("abcde"));
    // The area starts uninitialised, so the zeros at offsets 5 to 7 must be written by copyKeyInto
    // itself.
    unsigned char area[8];
    probe.copyKeyInto(area, sizeof area);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(area), 8), std::string("abcde\0\0\0", 8));
    probe.copyKeyInto(area, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(area), 3), "abc");
}

// A cipher with no key set works under the default pass phrase, which is a process-wide
// setting with the built-in value "pombrix".
TEST(SymmetricAlgorithm2, DefaultPassPhraseIsASetting) {
    DefaultPhraseGuard guard;
    EXPECT_EQ(SymmetricAlgorithm2::getDefaultPassPhrase(), "pombrix");
    const DataBuffer plain = fromBytes("the same plaintext");
    Rijndael2 fresh, explicitPhrase;
    explicitPhrase.setPassPhraseCString("pombrix");
    EXPECT_EQ(phraseOf(fresh), "pombrix");
    EXPECT_EQ(resultBytes(fresh.encryptBuffer(plain)),
              resultBytes(explicitPhrase.encryptBuffer(plain)));

    SymmetricAlgorithm2::setDefaultPassPhrase("site secret");
    EXPECT_EQ(SymmetricAlgorithm2::getDefaultPassPhrase(), "site secret");
    Rijndael2 changed, siteSecret;
    siteSecret.setPassPhraseCString("site secret");
    EXPECT_EQ(keyOf(changed), keyOf(siteSecret));
    // fresh was already used while the default was "pombrix" and is read here under "site secret",
    // so a change of the default must not reach a cipher that has taken its key.
    EXPECT_NE(keyOf(changed), keyOf(fresh));

    SymmetricAlgorithm2::setDefaultPassPhrase(nullptr);
    EXPECT_EQ(SymmetricAlgorithm2::getDefaultPassPhrase(), "pombrix");
    EXPECT_EQ(keyOf(Rijndael2()), keyOf(fresh));
}

TEST(SymmetricAlgorithm2, SecretsAreWiped) {
    Probe probe;
    DataBuffer secret;
    secret.ensureCapacity(64);
    secret.append(std::string(40, 'k'));
    // Address and capacity are taken after the append, since growing a buffer could move its
    // block. The comparison below covers the full capacity, not just the 40 bytes written.
    const unsigned char *block = secret.getData2();
    const uint32_t capacity = secret.getCapacity();
    Probe::wipeBuffer(secret);
    EXPECT_EQ(secret.getSize(), 0u);
    // This has to be an ASSERT: the next check reads through the saved pointer, which would dangle
    // had the buffer released its block.
    ASSERT_EQ(secret.getData2(), block); // the block stays, zeroed
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(block), capacity),
              std::string(capacity, '\0'));

    probe.setPassPhraseCString("to be cleared");
    probe.clearSecret();
    // A cleared cipher differs from a new one: it reports an empty key and phrase instead of
    // falling back to the default.
    EXPECT_EQ(keyOf(probe), "");
    EXPECT_EQ(phraseOf(probe), "");
}

// What a cipher inherits for an operation it does not implement.
TEST(SymmetricAlgorithm2, BaseDefaults) {
    SymmetricAlgorithm2 base;
    // The base can be created on its own and refuses in the form each return type allows: false, a
    // key length of 0 or a null buffer. A derived cipher that leaves out an operation thus reports
    // failure instead of passing data through.
    EXPECT_FALSE(base.setEcbMode());
    EXPECT_FALSE(base.setCbcMode());
    EXPECT_FALSE(base.setMode3());
    EXPECT_FALSE(base.setMode4());
    EXPECT_EQ(base.setKeyLength(128), 0);
    const DataBuffer data = fromBytes("abc");
    EXPECT_EQ(base.encryptBuffer(data), nullptr);
    EXPECT_EQ(base.decryptBuffer(data), nullptr);
    CipherData in, out;
    in.setData(reinterpret_cast<const unsigned char *>("abc"), 3);
    EXPECT_FALSE(base.encryptCipherData(in, out));
    EXPECT_FALSE(base.decryptCipherData(in, out));
    EXPECT_FALSE(base.encryptCipherDataInto(in, out));
    EXPECT_FALSE(base.decryptCipherDataInto(in, out));
    CryptHeader header;
    EXPECT_EQ(&base.fillHeader(header), &header);
    EXPECT_EQ(header.algorithm, 0);
    EXPECT_EQ(header.keyBits, 0u);
    base.applyHeader(header);
}

TEST(SymmetricAlgorithm2, GeneratedIvsAreRandom) {
    // Both arrays start as zeros, so a call that reported success without writing would fail the
    // comparison with 32 zero digits. Two random 16-byte values agree by chance only once in
    // 2^128, so the inequality does not make the test unstable.
    unsigned char a[16] = {}, b[16] = {};
    ASSERT_TRUE(SymmetricAlgorithm2::generateIv(a, sizeof a));
    ASSERT_TRUE(SymmetricAlgorithm2::generateIv(b, sizeof b));
    EXPECT_NE(toHex(a, 16), toHex(b, 16));
    EXPECT_NE(toHex(a, 16), std::string(32, '0'));
    EXPECT_FALSE(SymmetricAlgorithm2::generateIv(nullptr, 16));
}

TEST(CryptoPtr, CreatesTheCipherOfTheNumber) {
    struct Case {
        int32_t algorithm;
        const char *kind; // null: no cipher
    };
    const Case cases[] = {{2, "aes"},       {3, "blowfish"}, {4, "twofish"},
                          {6, "blowfish2"}, {1, nullptr},    {5, nullptr},
                          {0, nullptr},     {-1, nullptr},   {7, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.algorithm);
        CryptoPtr ptr(c.algorithm);
        // The number is kept even where it selects no cipher, so getAlgorithm alone does not tell
        // whether getCipher is non-null.
        EXPECT_EQ(ptr.getAlgorithm(), c.algorithm);
        // A null kind becomes the empty string, which matches none of the names, so all four typed
        // getters are then expected to be null.
        const std::string kind = c.kind ? c.kind : "";
        EXPECT_EQ(ptr.getRijndael() != nullptr, kind == "aes");
        EXPECT_EQ(ptr.getBlowFish() != nullptr, kind == "blowfish");
        EXPECT_EQ(ptr.getTwoFish() != nullptr, kind == "twofish");
        EXPECT_EQ(ptr.getBlowFish2() != nullptr, kind == "blowfish2");
        SymmetricAlgorithm2 *cipher = ptr.getCipher();
        EXPECT_EQ(cipher != nullptr, c.kind != nullptr);
        if (kind == "aes") {
            // getCipher must point at the same object as the typed getter, not at a second cipher
            // with a key of its own.
            EXPECT_EQ(cipher, static_cast<SymmetricAlgorithm2 *>(ptr.getRijndael()));
        }
        if (kind == "blowfish2") {
            EXPECT_EQ(cipher, static_cast<SymmetricAlgorithm2 *>(ptr.getBlowFish2()));
        }
    }
}

// The framework contract that holds for every cipher.
TEST(CryptoPtr, EveryCipherKeepsTheContract) {
    struct Case {
        const char *what;
        int32_t algorithm;
        int32_t keyLength100, keyLength20, keyLength1000;
    };
    // The numbers are the lengths selected for requests of 100, 20 and 1000 bits. AES and TwoFish
    // raise 100 to 128, while the BlowFish pair lowers it to 96 and raises 20 to a minimum of 40
    // or 32. A request of 1000 is cut to the maximum.
    const Case cases[] = {
        {"AES", 2, 128, 128, 256},
        {"BlowFish", 3, 96, 40, 448},
        {"TwoFish", 4, 128, 128, 256},
        {"BlowFish2", 6, 96, 32, 448},
    };
    // 41 is a multiple of neither 8 nor 16, so the last block is partial and the round trip has to
    // restore the exact length.
    const std::string plain = "forty-one bytes of plaintext for the test";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CryptoPtr ptr(c.algorithm);
        SymmetricAlgorithm2 *cipher = ptr.getCipher();
        ASSERT_NE(cipher, nullptr);
        EXPECT_EQ(cipher->setKeyLength(100), c.keyLength100);
        EXPECT_EQ(cipher->setKeyLength(20), c.keyLength20);
        // Each call replaces the length before it, so the encryption below runs at this last and
        // longest one, 256 or 448 bits.
        EXPECT_EQ(cipher->setKeyLength(1000), c.keyLength1000);
        EXPECT_EQ(phraseOf(*cipher), "pombrix");

        // No input gives an empty buffer: neither null nor a lone pad block.
        EXPECT_EQ(resultBytes(cipher->encryptBuffer(DataBuffer())), "");
        DataBuffer in = fromBytes(plain);
        const std::string enc = resultBytes(cipher->encryptBuffer(in));
        EXPECT_EQ(bytesOf(in), plain);
        ASSERT_NE(enc, "<null>");
        // Only the prefix is compared, because a padded ciphertext would differ from the plaintext
        // by its length alone.
        EXPECT_NE(enc.substr(0, plain.size()), plain);
        EXPECT_EQ(resultBytes(cipher->decryptBuffer(fromBytes(enc))), plain);
        // The same result twice: no state is carried between whole-buffer calls.
        EXPECT_EQ(resultBytes(cipher->encryptBuffer(in)), enc);
    }
}
