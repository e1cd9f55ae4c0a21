#include "include/crypto/ClsAesInterop.h"

#include "crypto/ciphers/BlowFish.h"
#include "crypto/ciphers/CryptHeader.h"
#include "crypto/ciphers/Rijndael2.h"
#include "crypto/ciphers/TwoFish.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/CipherVectors.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>

using vantrel::BlowFish;
using vantrel::ClsAesInterop;
using vantrel::CryptHeader;
using vantrel::DataBuffer;
using vantrel::Rijndael2;
using vantrel::StringBuffer;
using vantrel::SymmetricAlgorithm2;
using vantrel::TwoFish;
using vantrel::test::bytesOf;
using vantrel::test::fromBytes;
using vantrel::test::fromHex;
using vantrel::test::randomBytes;
using vantrel::test::resultBytes;
using vantrel::test::toHex;

namespace {

const char *kWarning = "Warning: encrypting under the default all-zero key";

std::string logText(ClsAesInterop &aes) {
    StringBuffer sb;
    aes.getTextLog(sb);
    return bytesOf(sb);
}

std::string keyOf(const ClsAesInterop &aes) {
    DataBuffer key;
    aes.getKey(key);
    return bytesOf(key);
}

std::string encrypt(ClsAesInterop &aes, const std::string &plain) {
    DataBuffer out;
    EXPECT_TRUE(aes.encryptData(fromBytes(plain), out)) << logText(aes);
    return bytesOf(out);
}

void setIv(ClsAesInterop &aes, const std::string &iv) {
    aes.setIv(reinterpret_cast<const unsigned char *>(iv.data()), static_cast<int32_t>(iv.size()));
}

// The 24 stored bytes of the header, then `cipher`.
std::string stored(const CryptHeader &header, const std::string &cipher) {
    unsigned char raw[CryptHeader::kSize];
    header.serialize(raw);
    return std::string(reinterpret_cast<char *>(raw), sizeof raw) + cipher;
}

// The header of the cipher's fillHeader with the plain length, then `cipher`.
std::string withHeader(SymmetricAlgorithm2 &filler, uint32_t plainLength,
                       const std::string &cipher) {
    CryptHeader header;
    filler.fillHeader(header);
    header.plainLength = plainLength;
    return stored(header, cipher);
}

// A header with the fields given, then `cipher`.
std::string rawHeader(uint8_t algorithm, uint32_t plainLength, uint32_t keyBits,
                      const std::string &cipher) {
    CryptHeader header;
    header.algorithm = algorithm;
    header.plainLength = plainLength;
    header.keyBits = keyBits;
    return stored(header, cipher);
}

} // namespace

// A new object: zero key and IV, AES-128 CBC, scheme 0. Its encryption is FIPS-197 AES-128
// under the zero key (the known block 66e94bd4...) with a whole pad block after aligned data,
// and each encryption under that key warns; a password's key does not.
TEST(ClsAesInterop, DefaultsEncryptUnderTheZeroKeyAndWarn) {
    ClsAesInterop aes;
    EXPECT_EQ(toHex(keyOf(aes)), std::string(32, '0'));
    DataBuffer iv;
    aes.getIv(iv);
    EXPECT_EQ(toHex(bytesOf(iv)), std::string(32, '0'));
    EXPECT_EQ(aes.getKeyLength(), 128);
    EXPECT_EQ(aes.getMode(), 0);
    EXPECT_EQ(aes.getPaddingScheme(), 0);
    EXPECT_EQ(aes.getDerivationOption(), 0);
    StringBuffer version;
    aes.getVersion(version);
    EXPECT_EQ(bytesOf(version), "1.2.0");

    const std::string zeroBlockCipher = fromHex("66e94bd4ef8a2c3b884cfa59ca342b2e");
    const std::string out = encrypt(aes, std::string(16, '\0'));
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(toHex(out.substr(0, 16)), toHex(zeroBlockCipher));
    EXPECT_NE(logText(aes).find(kWarning), std::string::npos) << logText(aes);

    for (size_t size : {1u, 15u, 16u, 17u, 100u})
        EXPECT_EQ(encrypt(aes, std::string(size, 'x')).size(), (size / 16 + 1) * 16) << size;

    DataBuffer untouched = fromBytes("kept");
    EXPECT_TRUE(aes.encryptData(DataBuffer(), untouched));
    EXPECT_EQ(bytesOf(untouched), "kept");

    aes.setPassword("secret");
    encrypt(aes, "data");
    EXPECT_EQ(logText(aes).find("Warning"), std::string::npos) << logText(aes);
}

// The key of a password is MD5(password) followed by MD5(base64(password)) (values from
// Python's hashlib); an empty password and a derivation option leave it as it is.
TEST(ClsAesInterop, PasswordKeys) {
    const std::string secretKey =
        "5ebe2294ecd0e0f08eab7690d2a6ee699e9962d184ac052cd8cc4bac9633c848";
    ClsAesInterop aes;
    aes.setPassword("");
    EXPECT_EQ(toHex(keyOf(aes)), std::string(32, '0'));
    aes.setDerivationOption(4);
    EXPECT_EQ(aes.getDerivationOption(), 4);
    EXPECT_EQ(toHex(keyOf(aes)), std::string(32, '0'));

    aes.setPassword("secret");
    EXPECT_EQ(toHex(keyOf(aes)), secretKey);
    StringBuffer password;
    aes.getPassword(password);
    EXPECT_EQ(bytesOf(password), "secret");
    aes.setDerivationOption(7);
    EXPECT_EQ(toHex(keyOf(aes)), secretKey);

    // An empty password afterwards keeps the derived key.
    aes.setPassword(nullptr);
    aes.getPassword(password);
    EXPECT_EQ(bytesOf(password), "");
    EXPECT_EQ(toHex(keyOf(aes)), secretKey);
}

// Every mode and padding scheme round-trips (schemes 2 to 4 leave their pad, which only the
// caller's length can tell from data); the cipher reads the IV's first 16 bytes and completes
// a short one with zeros; ECB ignores it.
TEST(ClsAesInterop, RoundTripsAndIvUse) {
    std::mt19937 rng(207);
    struct Case {
        const char *what;
        int32_t mode;
        int32_t scheme;
    };
    const Case cases[] = {{"CBC scheme 0", 0, 0}, {"CBC scheme 1", 0, 1}, {"CBC scheme 2", 0, 2},
                          {"CBC scheme 3", 0, 3}, {"CBC scheme 4", 0, 4}, {"ECB scheme 0", 5, 0},
                          {"ECB scheme 1", 1, 1}};
    for (const Case &c : cases) {
        for (size_t size : {1u, 16u, 31u, 200u}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(size) + " bytes");
            ClsAesInterop aes;
            aes.setPassword("round trip");
            aes.setMode(c.mode);
            aes.setPaddingScheme(c.scheme);
            setIv(aes, randomBytes(rng, 16));
            const std::string plain = randomBytes(rng, size);
            DataBuffer back;
            ASSERT_TRUE(aes.decryptData(fromBytes(encrypt(aes, plain)), back)) << logText(aes);
            if (c.scheme < 2) {
                EXPECT_EQ(toHex(bytesOf(back)), toHex(plain));
                continue;
            }
            EXPECT_EQ(back.getSize(), (size + 15) / 16 * 16);
            EXPECT_EQ(toHex(bytesOf(back).substr(0, size)), toHex(plain));
        }
    }

    const std::string plain = randomBytes(rng, 40);
    const std::string iv = randomBytes(rng, 20);
    auto under = [&](const std::string &ivBytes, int32_t mode) {
        ClsAesInterop aes;
        aes.setPassword("iv");
        aes.setMode(mode);
        setIv(aes, ivBytes);
        return toHex(encrypt(aes, plain));
    };
    EXPECT_EQ(under(iv.substr(0, 5), 0), under(iv.substr(0, 5) + std::string(11, '\0'), 0));
    EXPECT_EQ(under("", 0), under(std::string(16, '\0'), 0));
    EXPECT_EQ(under(iv, 0), under(iv.substr(0, 16), 0));
    EXPECT_NE(under(iv, 0), under(iv.substr(1, 16), 0));
    EXPECT_EQ(under(iv, 1), under("", 1));

    // A null IV pointer changes nothing.
    ClsAesInterop aes;
    setIv(aes, "abc");
    aes.setIv(nullptr, 16);
    DataBuffer kept;
    aes.getIv(kept);
    EXPECT_EQ(bytesOf(kept), "abc");
}

// Plain AES data that cannot be decrypted fails with a reason; empty input does nothing. A
// padding scheme the cipher does not know fails the encryption.
TEST(ClsAesInterop, RefusesUndecryptableData) {
    ClsAesInterop writer;
    writer.setPassword("right");
    const std::string cipher = encrypt(writer, "some text to protect");

    struct Case {
        const char *what;
        const char *password;
        std::string data;
        const char *error;
    };
    const Case cases[] = {
        {"not whole blocks", "right", cipher.substr(0, 20), "not a whole number of 16-byte"},
        {"wrong password", "wrong", cipher, "padding of the decrypted data is not valid"},
        {"one byte", "right", "x", "not a whole number of 16-byte"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClsAesInterop aes;
        aes.setPassword(c.password);
        DataBuffer out = fromBytes("old");
        EXPECT_FALSE(aes.decryptData(fromBytes(c.data), out));
        EXPECT_NE(logText(aes).find(c.error), std::string::npos) << logText(aes);
        EXPECT_EQ(out.getSize(), 0u);
    }

    ClsAesInterop aes;
    DataBuffer out = fromBytes("old");
    EXPECT_TRUE(aes.decryptData(DataBuffer(), out));
    EXPECT_EQ(bytesOf(out), "old");

    aes.setPaddingScheme(9);
    EXPECT_FALSE(aes.encryptData(fromBytes("abc"), out));
    EXPECT_NE(logText(aes).find("padding scheme is not supported"), std::string::npos);
}

// Data from each cipher behind the header of its fillHeader decrypts under the same password,
// cut to the plain length; the object's own IV and mode play no part.
TEST(ClsAesInterop, DecryptsHeaderPrefixedDataOfEveryCipher) {
    std::mt19937 rng(24);
    const char *password = "header pass";
    struct Case {
        const char *what;
        std::function<std::unique_ptr<SymmetricAlgorithm2>()> make;
    };
    const Case cases[] = {
        {"AES-256 CBC", [] { return std::make_unique<Rijndael2>(); }},
        {"AES-128 ECB",
         [] {
             auto aes = std::make_unique<Rijndael2>();
             aes->setKeyLength(128);
             aes->setEcbMode();
             return aes;
         }},
        {"AES-192 CBC",
         [] {
             auto aes = std::make_unique<Rijndael2>();
             aes->setKeyLength(192);
             return aes;
         }},
        {"Blowfish 128", [] { return std::make_unique<BlowFish>(); }},
        {"Blowfish 448",
         [] {
             auto blowfish = std::make_unique<BlowFish>();
             blowfish->setKeyLength(448);
             return blowfish;
         }},
        {"Twofish 256 CBC", [] { return std::make_unique<TwoFish>(); }},
        {"Twofish 128 ECB",
         [] {
             auto twofish = std::make_unique<TwoFish>();
             twofish->setKeyLength(128);
             twofish->setEcbMode();
             return twofish;
         }},
    };
    for (const Case &c : cases) {
        for (size_t size : {0u, 1u, 15u, 16u, 33u, 1000u}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(size) + " bytes");
            std::unique_ptr<SymmetricAlgorithm2> cipher = c.make();
            cipher->setPassPhraseCString(password);
            const std::string plain = randomBytes(rng, size);
            const std::string encrypted = resultBytes(cipher->encryptBuffer(fromBytes(plain)));
            const std::string data =
                withHeader(*cipher, static_cast<uint32_t>(size), size ? encrypted : "");

            ClsAesInterop aes;
            aes.setPassword(password);
            aes.setMode(1);
            setIv(aes, randomBytes(rng, 16));
            DataBuffer out = fromBytes("old");
            ASSERT_TRUE(aes.decryptData(fromBytes(data), out)) << logText(aes);
            EXPECT_EQ(toHex(bytesOf(out)), toHex(plain));
            DataBuffer direct;
            ASSERT_TRUE(aes.decryptWithHeader(fromBytes(data), direct));
            EXPECT_EQ(toHex(bytesOf(direct)), toHex(plain));
        }
    }

    // A plain length equal to the ciphertext's keeps every decrypted byte, the pad included.
    Rijndael2 filler;
    filler.setPassPhraseCString(password);
    const std::string encrypted = resultBytes(filler.encryptBuffer(fromBytes("seventeen bytes!!")));
    ClsAesInterop aes;
    aes.setPassword(password);
    DataBuffer out;
    ASSERT_TRUE(aes.decryptData(
        fromBytes(withHeader(filler, static_cast<uint32_t>(encrypted.size()), encrypted)), out));
    EXPECT_EQ(bytesOf(out), std::string("seventeen bytes!!") + std::string(15, '\x0f'));
}

// Marked data that is no usable header is refused with the output unchanged, and is never
// taken for plain AES data.
TEST(ClsAesInterop, RefusesBadHeaders) {
    const std::string blocks(32, '\x41');
    struct Case {
        const char *what;
        std::string data;
        const char *error;
    };
    const Case cases[] = {
        {"the magic alone", "vantrel", "Vantrel Crypt header is missing"},
        {"23 bytes", std::string("vantrel") + std::string(16, '\0'),
         "Vantrel Crypt header is missing"},
        {"plain length beyond the ciphertext", rawHeader(1, 33, 128, blocks),
         "Header is not recognized."},
        {"huge plain length", rawHeader(3, 0xffffffffu, 256, blocks), "Header is not recognized."},
        {"unknown algorithm", rawHeader(7, 16, 128, blocks), "unknown encryption algorithm"},
        {"algorithm 0", rawHeader(0, 16, 128, blocks), "unknown encryption algorithm"},
        {"AES over a partial block", rawHeader(1, 10, 128, blocks.substr(0, 20)),
         "not a whole number of cipher blocks"},
        {"Twofish over a partial block", rawHeader(3, 5, 256, blocks.substr(0, 8)),
         "not a whole number of cipher blocks"},
        // Not a whole number of AES blocks either: plain AES would fail differently.
        {"garbage after the magic", std::string("vantrel") + std::string(40, '\x99'),
         "Header is not recognized."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClsAesInterop aes;
        DataBuffer out = fromBytes("old");
        EXPECT_FALSE(aes.decryptData(fromBytes(c.data), out));
        EXPECT_EQ(bytesOf(out), "old");
        EXPECT_NE(logText(aes).find(c.error), std::string::npos) << logText(aes);
    }

    // Blowfish completes a partial block with zeros, as its own decryption does.
    ClsAesInterop aes;
    DataBuffer out;
    EXPECT_TRUE(aes.decryptData(fromBytes(rawHeader(2, 3, 128, "12345")), out));
    EXPECT_EQ(out.getSize(), 3u);
    // A header with nothing after it gives an empty result.
    out = fromBytes("old");
    EXPECT_TRUE(aes.decryptData(fromBytes(rawHeader(1, 0, 128, "")), out));
    EXPECT_EQ(out.getSize(), 0u);
}

// The file forms go through the buffer forms; an empty input succeeds without output, and
// failures leave an existing output alone.
TEST(ClsAesInterop, EncryptsAndDecryptsFiles) {
    vantrel::test::TempDir dir;
    std::mt19937 rng(3);
    const std::string plain = randomBytes(rng, 5000);
    vantrel::test::writeFileBytes(dir.file("plain"), plain);
    vantrel::test::writeFileBytes(dir.file("empty"), "");

    ClsAesInterop aes;
    aes.setPassword("files");
    ASSERT_TRUE(aes.encryptFile(dir.file("plain").c_str(), dir.file("enc").c_str()))
        << logText(aes);
    const std::string encrypted = vantrel::test::readFileBytes(dir.file("enc"));
    EXPECT_EQ(toHex(encrypted), toHex(encrypt(aes, plain)));
    ASSERT_TRUE(aes.decryptFile(dir.file("enc").c_str(), dir.file("back").c_str()));
    EXPECT_EQ(vantrel::test::readFileBytes(dir.file("back")), plain);

    EXPECT_TRUE(aes.encryptFile(dir.file("empty").c_str(), dir.file("none").c_str()));
    struct stat st;
    EXPECT_NE(stat(dir.file("none").c_str(), &st), 0);

    EXPECT_FALSE(aes.encryptFile(dir.file("missing").c_str(), dir.file("back").c_str()));
    EXPECT_FALSE(aes.encryptFile(dir.file("plain").c_str(), dir.file("no/such/dir").c_str()));
    EXPECT_FALSE(aes.encryptFile(nullptr, dir.file("back").c_str()));
    EXPECT_NE(logText(aes).find("A file path is missing"), std::string::npos);
    // A file that does not decrypt leaves the earlier output in place.
    vantrel::test::writeFileBytes(dir.file("bad"), encrypted.substr(0, 17));
    EXPECT_FALSE(aes.decryptFile(dir.file("bad").c_str(), dir.file("back").c_str()));
    EXPECT_EQ(vantrel::test::readFileBytes(dir.file("back")), plain);
}

// The digests against published values (FIPS 180, RFC 1319, RFC 1321, HAVAL from PHP), each
// with the output rule of the crypt facade: SHA-384 and SHA-512 append, the others replace.
TEST(ClsAesInterop, Digests) {
    using Digest = std::function<void(ClsAesInterop &, const DataBuffer &, DataBuffer &)>;
    struct Case {
        const char *what;
        Digest digest;
        std::string expected;
        bool appends;
    };
    const Case cases[] = {
        {"sha1", [](auto &a, auto &in, auto &out) { EXPECT_TRUE(a.hashSha1(in, out)); },
         "a9993e364706816aba3e25717850c26c9cd0d89d", false},
        {"md2", [](auto &a, auto &in, auto &out) { EXPECT_TRUE(a.hashMd2(in, out)); },
         "da853b0d3f88d99b30283a69e6ded6bb", false},
        {"md5", [](auto &a, auto &in, auto &out) { a.hashMd5(in, out); },
         "900150983cd24fb0d6963f7d28e17f72", false},
        {"sha384", [](auto &a, auto &in, auto &out) { a.hashSha384(in, out); },
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
         "34c825a7",
         true},
        {"sha512", [](auto &a, auto &in, auto &out) { a.hashSha512(in, out); },
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
         "a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClsAesInterop aes;
        DataBuffer out = fromBytes("pre");
        c.digest(aes, fromBytes("abc"), out);
        EXPECT_EQ(toHex(bytesOf(out)), (c.appends ? toHex(std::string("pre")) : "") + c.expected);
    }

    struct HavalCase {
        int32_t bits;
        std::string expected;
    };
    const HavalCase havals[] = {
        {0, "0cd40739683e15f01ca5dbceef4059f1"},
        {159, "0cd40739683e15f01ca5dbceef4059f1"},
        {160, "4da08f514a7275dbc4cece4a347385983983a830"},
        {200, "b359c8835647f5697472431c142731ff6e2cddcacc4f6e08"},
        {255, "731814ba5605c59b673e4caae4ad28eeb515b3abc2b198336794e17b"},
        {1024, "47c838fbb4081d9525a0ff9b1e2c05a98f625714e72db289010374e27db021d8"},
    };
    for (const HavalCase &h : havals) {
        ClsAesInterop aes;
        DataBuffer out = fromBytes("pre");
        aes.hashHaval(fromBytes("a"), out, h.bits);
        EXPECT_EQ(toHex(bytesOf(out)), h.expected) << h.bits;
    }
    ClsAesInterop aes;
    DataBuffer out;
    aes.hashHaval(DataBuffer(), out, 128);
    EXPECT_EQ(toHex(bytesOf(out)), "c68f39913f901f3ddf44c707357a7d70");

    EXPECT_FALSE(aes.hashSha1(DataBuffer(), out));
    EXPECT_NE(logText(aes).find("No data to hash"), std::string::npos);
}

// Blowfish without padding under the object's key: partial blocks completed with zeros, the
// result what BlowFish decrypts back under the same key.
TEST(ClsAesInterop, BlowfishEncryptsWithoutPadding) {
    ClsAesInterop aes;
    aes.setPassword("fish");
    for (size_t size : {0u, 1u, 8u, 9u, 64u}) {
        SCOPED_TRACE(size);
        const std::string plain(size, 'b');
        DataBuffer out = fromBytes("old");
        ASSERT_TRUE(aes.blowfishEncrypt(fromBytes(plain), out));
        ASSERT_EQ(out.getSize(), (size + 7) / 8 * 8);
        BlowFish blowfish;
        blowfish.setPassPhraseCString("fish");
        DataBuffer back;
        ASSERT_TRUE(blowfish.decryptInto(out, back));
        EXPECT_EQ(bytesOf(back), plain + std::string(out.getSize() - size, '\0'));
    }
    ClsAesInterop zero;
    DataBuffer out;
    ASSERT_TRUE(zero.blowfishEncrypt(fromBytes("x"), out));
    EXPECT_NE(logText(zero).find("Warning"), std::string::npos);
}

// No log of any operation, failures included, shows the password or its key.
TEST(ClsAesInterop, LogsNoSecret) {
    const char *password = "Pa55-never-in-a-log";
    ClsAesInterop aes;
    aes.setPassword(password);
    const std::string key = keyOf(aes);
    vantrel::test::TempDir dir;
    const std::string data[] = {"x", std::string(32, 'y'), rawHeader(9, 1, 1, "zz"), ""};
    for (const std::string &d : data) {
        DataBuffer out;
        std::string logs;
        aes.encryptData(fromBytes(d), out);
        logs += logText(aes);
        aes.decryptData(fromBytes(d), out);
        logs += logText(aes);
        aes.blowfishEncrypt(fromBytes(d), out);
        logs += logText(aes);
        aes.decryptFile(dir.file("missing").c_str(), dir.file("out").c_str());
        logs += logText(aes);
        EXPECT_EQ(logs.find(password), std::string::npos) << logs;
        EXPECT_EQ(logs.find(toHex(key)), std::string::npos) << logs;
        EXPECT_EQ(logs.find(toHex(key.substr(0, 16))), std::string::npos) << logs;
    }
}
