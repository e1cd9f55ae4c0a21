// The public Crypt and Crypt2 beside openssl enc and cms, libgcrypt's Twofish (libgcrypt20-dev),
// bzip2 and Python's zlib: symmetric bytes and files, PKCS#7 envelopes both ways, the bzip2
// buffer form and the zip-and-encrypt pair.
#include <Vantrel/Crypt.h>
#include <Vantrel/Crypt2.h>

#include "foundation/text/XString.h"
#include "include/crypto/ClsPfx.h"
#include "tests/support/LogText.h"
#include "tests/support/Pkcs7Fixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#ifdef VANTREL_HAVE_GCRYPT
#include <gcrypt.h>
#endif

#include <string>
#include <vector>

using namespace vantrel;
using test::runCommand;
using test::toHex;

namespace {

// Copies by iterator range, so zero bytes and the exact length survive in both directions.
Vantrel::ByteArray bytes(const std::string &s) {
    return Vantrel::ByteArray(s.begin(), s.end());
}

std::string str(const Vantrel::ByteArray &b) {
    return std::string(b.begin(), b.end());
}

// Bytes that are not a repeated pattern.
std::string sample(size_t n) {
    // A linear congruential generator with wrapping 32-bit arithmetic; the top byte is taken
    // because the low bits of such a generator repeat after short periods. The start value is
    // fixed, so a shorter sample is a prefix of a longer one: sample(16) equals the first half of
    // sample(32).
    std::string s(n, '\0');
    uint32_t x = 0x9e3779b9u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// openssl takes key and IV in hexadecimal. An empty IV leaves the option out, as ECB has none. The
// cipher must stay at index 2, where opensslEnc looks for its failure message.
std::vector<std::string> encArgs(const std::string &cipher, const std::string &key,
                                 const std::string &iv) {
    std::vector<std::string> args = {"openssl", "enc", "-" + cipher, "-K", toHex(key)};
    if (!iv.empty()) {
        args.push_back("-iv");
        args.push_back(toHex(iv));
    }
    return args;
}

// Runs decryption as well when the caller has added "-d"; the input goes in on standard input.
std::string opensslEnc(std::vector<std::string> args, const std::string &input) {
    const test::CommandResult r = runCommand(args, input);
    EXPECT_EQ(r.exitCode, 0) << args[2];
    return r.output;
}

// The key may be longer than the given bits: the AES test passes 32 bytes for every key size and
// expects only the leading ones to count.
void keyed(Vantrel::Crypt2 &c, const char *alg, int bits, const char *mode, const std::string &key,
           const std::string &iv) {
    c.put_CryptAlgorithm(alg);
    c.put_KeyLength(bits);
    c.put_CipherMode(mode);
    c.put_SecretKey(bytes(key));
    c.put_IV(bytes(iv));
}

} // namespace

TEST(CryptInterop, AesBytesEqualOpensslEnc) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    const std::string key = sample(32);
    const std::string iv = sample(16).substr(0, 16);
    for (int bits : {128, 192, 256}) {
        for (const char *mode : {"cbc", "ecb"}) {
            const std::string cipher = "aes-" + std::to_string(bits) + "-" + mode;
            Vantrel::Crypt2 c;
            keyed(c, "aes", bits, mode, key, iv);
            // The sizes lie around the 16-byte block. PKCS#7 padding always adds something, so 15
            // bytes give 16, but 16 bytes give 32 and 33 give 48.
            for (size_t n : {1u, 15u, 16u, 33u, 1000u, (1u << 20) + 5}) {
                const std::string plain = sample(n);
                const std::string ours = str(c.EncryptBytes(bytes(plain)));
                // Here the key is cut to size, for example 128 / 8 = 16 bytes, so that openssl
                // works with the same key as our side.
                const std::string theirs = opensslEnc(
                    encArgs(cipher, key.substr(0, bits / 8), mode[0] == 'c' ? iv : ""), plain);
                EXPECT_EQ(toHex(ours), toHex(theirs)) << cipher << " " << n;
                // Decrypts openssl's output rather than our own, so an error made alike in both
                // our directions would still show.
                EXPECT_EQ(str(c.DecryptBytes(bytes(theirs))), plain) << cipher << " " << n;
            }
        }
    }
}

TEST(CryptInterop, Blowfish2CbcEqualsOpensslBfCbc) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    const std::string key = sample(16);
    const std::string iv = sample(8);
    Vantrel::Crypt2 c;
    keyed(c, "blowfish2", 128, "cbc", key, iv);
    auto args = encArgs("bf-cbc", key, iv);
    // OpenSSL 3 keeps Blowfish in the legacy provider. Naming one provider stops the automatic
    // loading of the default one, so both are named.
    args.insert(args.end(), {"-provider", "legacy", "-provider", "default"});
    // Modulo 16 these sizes are 8, 13, 8, 15 and 8. For 13 bytes, both sides add three bytes of
    // value 3.
    for (size_t n : {8u, 13u, 24u, 31u, 1000u}) {
        // Our pad fills to a multiple of 16 bytes: where that is also openssl's 8-byte PKCS#7
        // pad (8 to 15 bytes past a multiple of 16) the outputs are the same bytes.
        const std::string plain = sample(n);
        const std::string ours = str(c.EncryptBytes(bytes(plain)));
        EXPECT_EQ(toHex(ours), toHex(opensslEnc(args, plain))) << n;
    }
    for (size_t n : {1u, 16u, 100u}) {
        // Elsewhere openssl still decrypts ours; without its unpadding our pad shows.
        const std::string plain = sample(n);
        const std::string ours = str(c.EncryptBytes(bytes(plain)));
        // A copy, so the encryption arguments stay as they are for the next size.
        auto dec = args;
        dec.insert(dec.end(), {"-d", "-nopad"});
        const std::string back = opensslEnc(dec, ours);
        // Sizes 1, 16 and 100 come back as 16, 32 and 112 bytes, where an 8-byte pad would have
        // given 8, 24 and 104.
        ASSERT_EQ(back.size(), (n / 16 + 1) * 16) << n;
        EXPECT_EQ(back.substr(0, n), plain) << n;
        EXPECT_EQ(str(c.DecryptBytes(bytes(ours))), plain) << n;
    }
}

TEST(CryptInterop, FilesEqualOpensslEnc) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    test::TempDir dir;
    const std::string key = sample(32);
    const std::string iv = sample(16);
    const std::string big = sample(20u << 20);
    // 800000 is a multiple of 16 and 800001 is not, yet both encrypt to 800016 bytes: the first
    // gains a whole pad block, the second 15 bytes.
    for (size_t n : {1u, 800000u, 800001u, 20u << 20}) {
        test::writeFileBytes(dir.file("in"), big.substr(0, n));
        Vantrel::Crypt2 c;
        keyed(c, "aes", 256, "cbc", key, iv);
        ASSERT_TRUE(c.VtEncryptFile(dir.file("in"), dir.file("ours")))
            << c.get_LastErrorText().utf8();
        auto args = encArgs("aes-256-cbc", key, iv);
        args.insert(args.end(), {"-in", dir.file("in"), "-out", dir.file("theirs")});
        ASSERT_EQ(runCommand(args).exitCode, 0);
        // Compared inside EXPECT_TRUE so that a mismatch does not print up to 20 MiB of bytes.
        EXPECT_TRUE(test::readFileBytes(dir.file("ours")) ==
                    test::readFileBytes(dir.file("theirs")))
            << n;
        ASSERT_TRUE(c.VtDecryptFile(dir.file("theirs"), dir.file("back"))) << n;
        EXPECT_TRUE(test::readFileBytes(dir.file("back")) == big.substr(0, n)) << n;
    }
    // An empty file stays empty (openssl would write one pad block) and decrypts back.
    test::writeFileBytes(dir.file("in"), "");
    Vantrel::Crypt2 c;
    keyed(c, "aes", 256, "cbc", key, iv);
    ASSERT_TRUE(c.VtEncryptFile(dir.file("in"), dir.file("ours")));
    EXPECT_EQ(test::readFileBytes(dir.file("ours")), "");
    ASSERT_TRUE(c.VtDecryptFile(dir.file("ours"), dir.file("back")));
    EXPECT_EQ(test::readFileBytes(dir.file("back")), "");
}

#ifdef VANTREL_HAVE_GCRYPT
// libgcrypt has no file format or padding of its own here, so the reference is built by hand: pad
// the plaintext, encrypt it in one call and compare with the file we wrote.
TEST(CryptInterop, TwofishFilesEqualLibgcryptCbc) {
    // libgcrypt wants the version check before anything else, and the settings made before
    // initialisation is declared finished.
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    test::TempDir dir;
    const std::string key = sample(32);
    const std::string iv = sample(16);
    const std::string plain = sample((20u << 20) + 5);
    test::writeFileBytes(dir.file("in"), plain);
    Vantrel::Crypt2 c;
    keyed(c, "twofish", 256, "cbc", key, iv);
    ASSERT_TRUE(c.VtEncryptFile(dir.file("in"), dir.file("enc"))) << c.get_LastErrorText().utf8();

    std::string padded = plain;
    // gcry_cipher_encrypt takes only whole blocks in CBC mode, so the PKCS#7 pad is added first.
    // The plaintext ends 5 bytes past a block, which makes 11 bytes of value 11.
    padded.append(16 - plain.size() % 16, static_cast<char>(16 - plain.size() % 16));
    std::string theirs(padded.size(), '\0');
    gcry_cipher_hd_t h = nullptr;
    ASSERT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_CBC, 0), 0u);
    ASSERT_EQ(gcry_cipher_setkey(h, key.data(), key.size()), 0u);
    ASSERT_EQ(gcry_cipher_setiv(h, iv.data(), iv.size()), 0u);
    ASSERT_EQ(gcry_cipher_encrypt(h, theirs.data(), theirs.size(), padded.data(), padded.size()),
              0u);
    gcry_cipher_close(h);
    EXPECT_TRUE(test::readFileBytes(dir.file("enc")) == theirs);

    ASSERT_TRUE(c.VtDecryptFile(dir.file("enc"), dir.file("dec"))) << c.get_LastErrorText().utf8();
    EXPECT_TRUE(test::readFileBytes(dir.file("dec")) == plain);
}
#else
// Keeps the test's name in builds without the library, so it is reported as skipped instead of
// vanishing from the list.
TEST(CryptInterop, TwofishFilesEqualLibgcryptCbc) {
    GTEST_SKIP() << "install libgcrypt20-dev for the Twofish reference";
}
#endif

// GoogleTest builds a new fixture for each test, so each one gets its own roots and runs SetUp
// before its body. Files saved for openssl go into the directory held by those roots.
struct CryptPkiInterop : ::testing::Test {
    test::CryptoRoots roots;
    void SetUp() override { test::trustPkcs7Root(roots); }
    std::string save(const std::string &bytes, const char *name) {
        const std::string path = roots.dir.file(name);
        test::writeFileBytes(path, bytes);
        return path;
    }
};

TEST_F(CryptPkiInterop, EnvelopeToSubjectOpensWithOpensslCms) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    // Has to come before Encrypt, which is given only a subject name and must find the certificate
    // for it.
    ASSERT_TRUE(test::installWithKey("signer"));
    Vantrel::Crypt old;
    old.SetAlgorithmRSA();
    old.put_EncryptCertSubject("Signer");
    const std::string plain = "sealed for the signer\r\n\x01\xff";
    const std::string env = str(old.Encrypt(bytes(plain)));
    ASSERT_FALSE(env.empty()) << old.get_LastErrorText().utf8();
    EXPECT_NE(old.get_LastCertSubject().utf8().find("Signer"), std::string::npos);
    // With "-binary" openssl leaves line ends alone, so the CR LF and the bytes after it can be
    // compared exactly.
    const auto r = runCommand({"openssl", "cms", "-decrypt", "-binary", "-inform", "DER", "-in",
                               save(env, "env.der"), "-recip", test::pkcs7Path("signer.pem"),
                               "-inkey", test::pkcs7Path("signer.key")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, plain);
}

TEST_F(CryptPkiInterop, OpensOpensslCmsEnvelopeWithPfxKey) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    XString path;
    path.setFromUtf8(test::pkcs7Path("signer.pfx").c_str());
    XString password;
    password.setFromUtf8("secret");
    ClsPfx pfx;
    ASSERT_TRUE(pfx.ImportPfxFile(path, password, false, false, false, false))
        << test::logText(pfx);
    const std::string plain = "from openssl cms\n\x02\xfe binary";
    const std::string in = save(plain, "plain.bin");
    // Our side is told only "pki", not the cipher: the envelope names its own content encryption,
    // and both kinds must be recognised from there.
    for (const char *cipher : {"-aes-256-cbc", "-des3"}) {
        const auto r = runCommand({"openssl", "cms", "-encrypt", "-binary", "-outform", "DER",
                                   cipher, "-in", in, test::pkcs7Path("signer.pem")});
        ASSERT_EQ(r.exitCode, 0);
        // No key or certificate is passed to this object, so DecryptBytes has to look up the
        // recipient's key itself.
        Vantrel::Crypt2 c;
        c.put_CryptAlgorithm("pki");
        EXPECT_EQ(str(c.DecryptBytes(bytes(r.output))), plain)
            << cipher << c.get_LastErrorText().utf8();
        auto last = c.GetLastCert();
        ASSERT_TRUE(last);
        EXPECT_NE(last->get_SubjectDN().utf8().find("Signer"), std::string::npos);
    }
    // A signed message is not an envelope.
    const auto s = runCommand({"openssl", "cms", "-sign", "-binary", "-nodetach", "-outform", "DER",
                               "-in", in, "-signer", test::pkcs7Path("signer.pem"), "-inkey",
                               test::pkcs7Path("signer.key")});
    ASSERT_EQ(s.exitCode, 0);
    Vantrel::Crypt2 c;
    c.put_CryptAlgorithm("pki");
    EXPECT_TRUE(c.DecryptBytes(bytes(s.output)).empty());
    EXPECT_NE(c.get_LastErrorText().utf8().find("The message is not encrypted"), std::string::npos);
}

TEST(CryptInterop, CompressedBytesExpandWithBzip2) {
    VT_REQUIRE_TOOL("bzip2", "bzip2");
    Vantrel::Crypt2 c;
    // One byte, data that hardly compresses and a long run of one letter.
    for (const std::string &plain : {std::string("a"), sample(300000), std::string(100000, 'r')}) {
        const std::string packed = str(c.CompressBytes(bytes(plain)));
        // Must hold before the substr below, which throws when its start lies beyond the end.
        ASSERT_GT(packed.size(), 8u);
        // The bzip2 stream starts 8 bytes into our buffer, and the tool accepts only the stream
        // itself; InflateBytes gets the buffer whole.
        const auto r = runCommand({"bzip2", "-dc"}, packed.substr(8));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.output == plain) << plain.size();
        EXPECT_TRUE(str(c.InflateBytes(bytes(packed))) == plain);
    }
}

// Undoes the pair in reverse order with outside tools: openssl removes the encryption and the
// padding, then Python inflates what is left.
TEST(CryptInterop, ZipAndEncryptOpensWithOpensslAndZlib) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    VT_REQUIRE_TOOL("python3", "python3");
    test::TempDir dir;
    const std::string key = sample(16);
    const std::string iv = sample(16);
    Vantrel::Crypt c;
    // Neither algorithm nor mode is set, so the test also pins this class's defaults to AES in CBC
    // mode.
    c.put_KeyLength(128);
    c.put_SecretKey(bytes(key));
    c.put_IV(bytes(iv));
    // Joins a long run, data that hardly compresses and a short tail, 8003 bytes in all.
    const std::string plain = std::string(5000, 'x') + sample(3000) + "end";
    const std::string enc = str(c.ZipAndEncrypt(bytes(plain)));
    ASSERT_FALSE(enc.empty()) << c.get_LastErrorText().utf8();
    auto args = encArgs("aes-128-cbc", key, iv);
    args.insert(args.end(), {"-d", "-out", dir.file("deflated")});
    ASSERT_EQ(runCommand(args, enc).exitCode, 0);
    // The negative window size tells zlib to expect raw deflate data, without the zlib header and
    // checksum.
    const auto r = runCommand({"python3", "-c",
                               "import sys, zlib\n"
                               "d = open(sys.argv[1], 'rb').read()\n"
                               "sys.stdout.buffer.write(zlib.decompress(d, -15))\n",
                               dir.file("deflated")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.output == plain);
    EXPECT_TRUE(str(c.DecryptAndUnzip(bytes(enc))) == plain);
}
