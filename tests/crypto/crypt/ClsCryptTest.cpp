// The crypt facade: its name setters, key and IV handling, the encryption dispatchers, bzip2,
// the zip pair, files in chunks, and the PKCS#7 paths through the certificate search stores.
#include "include/crypto/ClsCrypt.h"
#include "crypto/certs/CertificateStore.h"
#include "crypto/certs/VT_Crypt.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCert.h"
#include "include/crypto/ClsCertStore.h"
#include "tests/support/LogText.h"
#include "tests/support/Pkcs7Fixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

using namespace vantrel;
using test::logText;

namespace {

DataBuffer db(const std::string &s) {
    DataBuffer d;
    d.append(s);
    return d;
}

// Goes by the buffer's size rather than a terminator, so zero bytes in the data are kept.
std::string str(const DataBuffer &d) {
    return std::string(reinterpret_cast<const char *>(d.getData2()), d.getSize());
}

// Takes over the buffer a call returned and frees it. A null result becomes the text "<null>", so
// a failed call shows up as a readable mismatch instead of a crash.
std::string str(std::unique_ptr<DataBuffer> d) {
    return d ? str(*d) : std::string("<null>");
}

XString xs(const char *utf8) {
    XString x;
    x.setFromUtf8(utf8);
    return x;
}

std::string read(XString &x) {
    return x.getUtf8();
}

// A crypt object with an AES key and IV.
void keyed(ClsCrypt &c, const char *alg, int bits) {
    // The key is 32 bytes whatever the bits argument, enough for the longest length used here;
    // bits only sets KeyLength. The IV text is exactly 16 bytes.
    c.put_CryptAlgorithm(alg);
    c.put_KeyLength(bits);
    c.put_SecretKey(db(std::string(32, '\x5a')));
    c.put_IV(db("0123456789abcdef"));
}

std::vector<std::string> dirEntries(const std::string &dir) {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    // directory_iterator promises no order, so the names are sorted before a test compares them
    // with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// Each row passes one name through a setter and reads it back through the matching getter. Aliases
// and odd spellings come back as one canonical name, and unknown names as a default: rijndael,
// sha1, base64, ecb or windows-1252.
TEST(ClsCrypt, NameSettersNormaliseAndFallBack) {
    struct Case {
        const char *what;
        // Plain function pointers let one table drive five different properties; the lambdas below
        // convert to them because they capture nothing.
        void (*set)(ClsCrypt &, const char *);
        void (*get)(ClsCrypt &, XString &);
        const char *in;
        const char *expected;
    };
    auto alg = [](ClsCrypt &c, const char *s) { c.put_CryptAlgorithm(s); };
    auto algGet = [](ClsCrypt &c, XString &o) { c.get_CryptAlgorithm(o); };
    auto hash = [](ClsCrypt &c, const char *s) { c.put_HashAlgorithm(s); };
    auto hashGet = [](ClsCrypt &c, XString &o) { c.get_HashAlgorithm(o); };
    auto enc = [](ClsCrypt &c, const char *s) {
        XString x = xs(s);
        c.put_EncodingModeX(x);
    };
    auto encGet = [](ClsCrypt &c, XString &o) { c.get_EncodingModeX(o); };
    auto mode = [](ClsCrypt &c, const char *s) {
        XString x = xs(s);
        c.put_CipherModeX(x);
    };
    auto modeGet = [](ClsCrypt &c, XString &o) { c.get_CipherModeX(o); };
    auto cs = [](ClsCrypt &c, const char *s) {
        XString x = xs(s);
        c.put_Charset(x);
    };
    auto csGet = [](ClsCrypt &c, XString &o) { c.get_Charset(o); };
    const Case cases[] = {
        {"AES in capitals", alg, algGet, "AES", "rijndael"},
        {"blanks around", alg, algGet, " \trijndael\r\n", "rijndael"},
        {"misspelt alias", alg, algGet, "rjindael", "rijndael"},
        {"hyphenated blowfish2", alg, algGet, "blowfish-2", "blowfish2"},
        {"twofish", alg, algGet, "TwoFish", "twofish"},
        {"pki", alg, algGet, "PKI", "pki"},
        {"none", alg, algGet, "none", "none"},
        {"unknown cipher", alg, algGet, "des", "rijndael"},
        {"SHA-256", hash, hashGet, "SHA-256", "sha256"},
        {"haval", hash, hashGet, "Haval", "haval"},
        {"unknown hash", hash, hashGet, "whirlpool", "sha1"},
        {"base-64", enc, encGet, "base-64", "base64"},
        {"quoted-printable", enc, encGet, "Quoted-Printable", "qp"},
        {"hexidecimal", enc, encGet, "hexidecimal", "hex"},
        {"url", enc, encGet, "URL", "url"},
        {"ansi", enc, encGet, "ansi", "ansi"},
        {"unknown encoding", enc, encGet, "uuencode", "base64"},
        {"CBC", mode, modeGet, "CBC", "cbc"},
        {"cfb is not cbc", mode, modeGet, "cfb", "ecb"},
        {"utf-8", cs, csGet, " UTF-8 ", "utf-8"},
        {"unknown charset", cs, csGet, "no-such-charset", "windows-1252"},
    };
    for (const auto &c : cases) {
        // A new object for every row keeps a value set by an earlier row from being read back
        // here.
        ClsCrypt crypt;
        c.set(crypt, c.in);
        XString out;
        c.get(crypt, out);
        EXPECT_EQ(read(out), c.expected) << c.what;
    }
    ClsCrypt fresh;
    XString last;
    fresh.get_LastAlgorithmX(last);
    // LastAlgorithm already reads rijndael on an object that has not encrypted anything; a later
    // test relies on this to see that empty input leaves it alone.
    EXPECT_EQ(read(last), "rijndael");
    XString comp = xs("zip");
    fresh.put_CompressionAlgorithmX(comp);
    // comp still holds "zip" from the setter, so reading "bzip2" shows that the getter replaced
    // the text.
    fresh.get_CompressionAlgorithmX(comp);
    EXPECT_EQ(read(comp), "bzip2");
}

TEST(ClsCrypt, IvAndKeyHandling) {
    ClsCrypt c;
    DataBuffer iv;
    // Before any IV is set the getter gives an empty buffer, not a block of zeros.
    c.get_IV(iv);
    EXPECT_FALSE(c.get_HasIV());
    EXPECT_EQ(iv.getSize(), 0u);

    c.put_IV(db(std::string(20, 'x')));
    c.get_IV(iv);
    EXPECT_EQ(str(iv), std::string(16, 'x')) << "at most 16 bytes are kept";

    c.put_KeyLength(256);
    // The random IV is sized from the key length, 256 / 8 = 32 bytes, while the getter hands out
    // only the first 16.
    ASSERT_TRUE(c.RandomizeIV());
    c.get_IV(iv);
    EXPECT_EQ(iv.getSize(), 16u) << "IV reads back the first 16 of 32 bytes";
    const std::string first = str(iv);
    ASSERT_TRUE(c.RandomizeIV());
    c.get_IV(iv);
    // The comparison depends on chance only in theory: two sets of 16 random bytes match once in
    // 2^128 tries.
    EXPECT_NE(str(iv), first) << "two random IVs in a row differ";
    ASSERT_TRUE(c.GenerateRandomIV());
    c.get_IV(iv);
    EXPECT_EQ(iv.getSize(), 16u);

    // The pass-phrase key is 32 bytes whatever the key length; GenerateSecretKey cuts it to
    // KeyLength / 8 and leaves the key alone.
    c.put_KeyLength(128);
    // KeyLength is 128 at this point, yet the stored key is expected to be 32 bytes.
    c.PassPhraseToSecretKeyAnsi("correct horse");
    DataBuffer key;
    c.get_SecretKey(key);
    ASSERT_EQ(key.getSize(), 32u);
    XString phrase = xs("correct horse");
    DataBuffer derived;
    ASSERT_TRUE(c.GenerateSecretKey(phrase, derived));
    // 128 / 8 = 16 bytes, and they must be the front of the stored key, so both calls have to
    // derive from the phrase in the same way.
    EXPECT_EQ(str(derived), str(key).substr(0, 16));
    DataBuffer after;
    c.get_SecretKey(after);
    EXPECT_EQ(str(after), str(key));
}

// Every block has its own object, so a key, a log or a LastAlgorithm from one case cannot reach
// the next.
TEST(ClsCrypt, EncryptionEdgeCases) {
    {
        ClsCrypt c;
        keyed(c, "twofish", 128);
        // The algorithm is changed after a key and IV were set; with "none" they must be ignored
        // and the bytes come back unchanged.
        c.put_CryptAlgorithm("none");
        EXPECT_EQ(str(std::unique_ptr<DataBuffer>(c.EncryptBytes(db("plain")))), "plain");
    }
    {
        ClsCrypt c;
        c.put_CryptAlgorithm("none");
        EXPECT_EQ(str(std::unique_ptr<DataBuffer>(c.DecryptBytes(db("as is")))), "as is")
            << "none needs no key";
    }
    {
        ClsCrypt c;
        c.put_CryptAlgorithm("twofish");
        // A missing key is reported by a null result and a log entry, not by an exception, so
        // callers have to check the pointer.
        EXPECT_EQ(c.EncryptBytes(db("data")), nullptr);
        EXPECT_NE(logText(c).find("No secret key has been set.  Need a secret key"),
                  std::string::npos);
    }
    {
        ClsCrypt c;
        keyed(c, "blowfish", 128);
        // Empty input gives an empty buffer, neither null nor a block of padding. This differs
        // from non-empty input, where padding is added even to whole blocks.
        std::unique_ptr<DataBuffer> empty(c.EncryptBytes(DataBuffer()));
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->getSize(), 0u);
        XString last;
        c.get_LastAlgorithmX(last);
        EXPECT_EQ(read(last), "rijndael") << "empty input leaves LastAlgorithm alone";
    }
    for (const char *alg : {"aes", "blowfish", "blowfish2", "twofish"}) {
        for (int mode : {0, 1}) {
            ClsCrypt c;
            keyed(c, alg, 256);
            c.put_CipherMode(mode);
            // The sizes sit on both sides of the 16-byte block edge, where padding mistakes would
            // show.
            for (size_t n : {1u, 15u, 16u, 17u, 100u}) {
                const std::string plain(n, 'p');
                std::unique_ptr<DataBuffer> enc(c.EncryptBytes(db(plain)));
                ASSERT_TRUE(enc) << alg;
                // Padding is at least one byte, so a full block gains another: 15 bytes give 16,
                // 16 give 32, 17 give 32 and 100 give 112. The formula also holds blowfish to
                // 16-byte units here.
                EXPECT_EQ(enc->getSize(), (n / 16 + 1) * 16) << alg << " " << n;
                EXPECT_EQ(str(std::unique_ptr<DataBuffer>(c.DecryptBytes(*enc))), plain)
                    << alg << " mode " << mode << " size " << n;
            }
        }
    }
    ClsCrypt aes;
    keyed(aes, "aes", 128);
    // The caller owns the returned buffer. Only the effect on LastAlgorithm is wanted here, so it
    // is deleted at once.
    delete aes.EncryptBytes(db("x"));
    XString last;
    aes.get_LastAlgorithmX(last);
    // The algorithm was set as "aes", but the canonical name is what is recorded.
    EXPECT_EQ(read(last), "rijndael");
}

TEST(ClsCrypt, ShortIvIsCompletedWithZeros) {
    for (const char *alg : {"aes", "twofish", "blowfish2"}) {
        ClsCrypt shortIv;
        keyed(shortIv, alg, 128);
        // Replaces the 16-byte IV that keyed has set with one of three bytes.
        shortIv.put_IV(db("abc"));
        ClsCrypt padded;
        keyed(padded, alg, 128);
        // 3 + 13 = 16 bytes. The zeros come from a counted string, because a literal turned into a
        // std::string would end at its first zero.
        padded.put_IV(db(std::string("abc") + std::string(13, '\0')));
        const DataBuffer plain = db("the same bytes either way");
        EXPECT_EQ(str(std::unique_ptr<DataBuffer>(shortIv.EncryptBytes(plain))),
                  str(std::unique_ptr<DataBuffer>(padded.EncryptBytes(plain))))
            << alg;
    }
}

TEST(ClsCrypt, TextsFollowTheCharset) {
    ClsCrypt c;
    keyed(c, "aes", 128);
    XString cs = xs("utf-8");
    c.put_Charset(cs);
    XString text = xs("Grüße, ☃");
    std::unique_ptr<DataBuffer> enc(c.EncryptX(text));
    ASSERT_TRUE(enc);
    // DecryptBytes returns the bytes without any charset conversion, so they show which encoding
    // EncryptX applied before encrypting.
    std::unique_ptr<DataBuffer> plain(c.DecryptBytes(*enc));
    EXPECT_EQ(str(*plain), "Grüße, ☃") << "the UTF-8 bytes were encrypted";
    XString back;
    // DecryptX has to convert back with the same charset; a charset changed between the two calls
    // would garble the non-ASCII letters.
    ASSERT_TRUE(c.DecryptX(*enc, back));
    EXPECT_EQ(read(back), "Grüße, ☃");
    XString z;
    ASSERT_TRUE(c.DecryptToStringX(*enc, z));
    EXPECT_EQ(read(z), "Grüße, ☃");

    // DecryptToString ends at the first zero character.
    std::unique_ptr<DataBuffer> withNul(c.EncryptBytes(db(std::string("ab\0cd", 5))));
    // Five bytes were encrypted, the length being given so that the literal's inner zero counts,
    // but only the two before the zero come back. z still held the earlier text and must be
    // replaced.
    ASSERT_TRUE(c.DecryptToStringX(*withNul, z));
    EXPECT_EQ(read(z), "ab");
}

TEST(ClsCrypt, CompressionRefusesWhatDoesNotExpand) {
    ClsCrypt c;
    const std::string plain(5000, 'z');
    std::unique_ptr<DataBuffer> packed(c.CompressBytes(db(plain)));
    ASSERT_TRUE(packed);
    // 5000 equal bytes shrink to almost nothing, so a size under 200 proves that compression
    // really took place.
    EXPECT_LT(packed->getSize(), 200u);
    EXPECT_EQ(str(std::unique_ptr<DataBuffer>(c.InflateBytes(*packed))), plain);

    XString out;
    EXPECT_FALSE(c.InflateX(db("not in the buffer format"), out));
    // The same bad input is reported in two ways: the text form returns false, the buffer form
    // returns null.
    EXPECT_EQ(c.InflateBytes(db("not in the buffer format")), nullptr);
    DataBuffer cut;
    // Half of a real stream starts correctly and then ends early, so this reaches a later failure
    // than the input that is wrong from its first byte.
    cut.append(packed->getData2(), packed->getSize() / 2);
    EXPECT_FALSE(c.InflateX(cut, out)) << "a truncated stream";
    // A failed call must leave no partly unpacked text in the output.
    EXPECT_EQ(read(out), "");
}

TEST(ClsCrypt, ZipPairRoundTripsAndReportsDecryptFailure) {
    ClsCrypt c;
    keyed(c, "aes", 128);
    const std::string plain = std::string(3000, 'a') + "tail";
    DataBuffer enc;
    ASSERT_TRUE(c.ZipAndEncrypt(db(plain), enc)) << logText(c);
    // The plaintext is 3004 bytes. Ciphertext does not compress, so a result this small is
    // possible only if deflating came first.
    EXPECT_LT(enc.getSize(), 200u) << "deflated before encryption";
    DataBuffer back;
    ASSERT_TRUE(c.DecryptAndUnzip(enc, back)) << logText(c);
    EXPECT_EQ(str(back), plain);
    // enc and back still hold the previous round's data; the empty result below shows that both
    // are replaced rather than appended to.
    ASSERT_TRUE(c.ZipAndEncrypt(DataBuffer(), enc)) << logText(c);
    ASSERT_TRUE(c.DecryptAndUnzip(enc, back)) << logText(c);
    EXPECT_EQ(str(back), "") << "empty data round-trips";
    XString text;
    XString in = xs("zip me");
    ASSERT_TRUE(c.ZipAndEncryptStrX(in, enc));
    ASSERT_TRUE(c.DecryptAndUnzipStrX(enc, text));
    EXPECT_EQ(read(text), "zip me");

    // A ciphertext that is not whole blocks does not decrypt.
    DataBuffer bad = db("short");
    // Five bytes cannot be whole 16-byte blocks, so this has to fail in decryption, before
    // anything is unzipped.
    EXPECT_FALSE(c.DecryptAndUnzip(bad, back));
    EXPECT_NE(logText(c).find("Decrypt failed"), std::string::npos);
    EXPECT_FALSE(c.DecryptAndUnzipStrX(bad, text));
    // text held "zip me" from the successful call, so the failed one must have cleared it.
    EXPECT_EQ(read(text), "");
}

TEST(ClsCrypt, FilesInChunksForEveryCipher) {
    test::TempDir dir;
    // Two full chunks and five bytes more, so the longest case has a first, a middle and a short
    // last chunk.
    std::string plain(ClsCrypt::kFileChunk * 2 + 5, '\0');
    // i * 7 alone would repeat every 256 bytes; adding i / 256 shifts each run by one. Index 0
    // gives 0, and index 256 gives 1793, whose low byte is 1. The whole pattern repeats after
    // 65536 bytes.
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>(i * 7 + i / 256);
    test::writeFileBytes(dir.file("in"), plain);
    for (const char *alg : {"aes", "blowfish", "blowfish2", "twofish"}) {
        // Exactly one chunk tests that the padding is still added when the data ends on the chunk
        // edge, and one byte more leaves a last chunk of a single byte.
        for (size_t size :
             {size_t(ClsCrypt::kFileChunk), size_t(ClsCrypt::kFileChunk + 1), plain.size()}) {
            // The same three names are used in every round, so from the second round on the
            // outputs replace files that already exist.
            test::writeFileBytes(dir.file("in"), plain.substr(0, size));
            ClsCrypt c;
            keyed(c, alg, 256);
            XString in = xs(dir.file("in").c_str());
            XString enc = xs(dir.file("enc").c_str());
            XString dec = xs(dir.file("dec").c_str());
            ASSERT_TRUE(c.VT_EncryptFile(in, enc)) << alg << " " << size << logText(c);
            // Chunked output equals the whole-buffer encryption of the same bytes.
            std::unique_ptr<DataBuffer> whole(c.EncryptBytes(db(plain.substr(0, size))));
            // Equality means that chunk edges leave no trace: chaining, where the mode has it,
            // carries over from chunk to chunk, and padding appears only at the end of the file.
            EXPECT_EQ(test::readFileBytes(dir.file("enc")), str(*whole)) << alg << " " << size;
            ASSERT_TRUE(c.VT_DecryptFile(enc, dec)) << alg << " " << size << logText(c);
            EXPECT_EQ(test::readFileBytes(dir.file("dec")), plain.substr(0, size))
                << alg << " " << size;
        }
    }
    // Just the three named files may remain, so any working file made on the way has to be gone by
    // now.
    EXPECT_EQ(dirEntries(dir.path()), (std::vector<std::string>{"dec", "enc", "in"}));
}

TEST(ClsCrypt, FileFailuresLeaveTheOutputAlone) {
    test::TempDir dir;
    // One chunk and 100 bytes, so a wrong key has already got through a first chunk when the
    // padding of the last one fails. Output must therefore not reach the target before the end.
    const std::string plain(ClsCrypt::kFileChunk + 100, 'q');
    test::writeFileBytes(dir.file("in"), plain);
    ClsCrypt c;
    keyed(c, "aes", 128);
    XString in = xs(dir.file("in").c_str());
    XString enc = xs(dir.file("enc").c_str());
    XString out = xs(dir.file("out").c_str());
    ASSERT_TRUE(c.VT_EncryptFile(in, enc));

    // A wrong key fails at the last chunk's pad: the existing output stays as it was.
    test::writeFileBytes(dir.file("out"), "keep me");
    ClsCrypt wrong;
    keyed(wrong, "aes", 128);
    // 16 bytes match the 128-bit length, so the key is well formed and only its value is wrong.
    wrong.put_SecretKey(db(std::string(16, '\x01')));
    EXPECT_FALSE(wrong.VT_DecryptFile(enc, out));
    EXPECT_NE(logText(wrong).find("Failed to decrypt data"), std::string::npos);
    EXPECT_EQ(test::readFileBytes(dir.file("out")), "keep me");

    // No key: nothing is written.
    ClsCrypt noKey;
    XString fresh = xs(dir.file("fresh").c_str());
    // This call fails for want of a key and the next for want of an input file. Both aim at the
    // same new name, and the listing below shows that neither created it.
    EXPECT_FALSE(noKey.VT_EncryptFile(in, fresh));
    XString missing = xs(dir.file("missing").c_str());
    EXPECT_FALSE(c.VT_EncryptFile(missing, fresh));
    EXPECT_EQ(dirEntries(dir.path()), (std::vector<std::string>{"enc", "in", "out"}));

    // The input may be the output.
    ASSERT_TRUE(c.VT_EncryptFile(in, in));
    // The file now equals the earlier encryption of the same content, so the source was not
    // overwritten before it had been read. It also shows that c starts each file from the same key
    // and IV.
    EXPECT_EQ(test::readFileBytes(dir.file("in")), test::readFileBytes(dir.file("enc")));
    ASSERT_TRUE(c.VT_DecryptFile(in, in));
    EXPECT_EQ(test::readFileBytes(dir.file("in")), plain);

    // An empty file gives an empty file.
    test::writeFileBytes(dir.file("empty"), "");
    XString empty = xs(dir.file("empty").c_str());
    ASSERT_TRUE(c.VT_EncryptFile(empty, out));
    // The target held "keep me" until now, so an empty file proves that it was replaced and not
    // merely skipped.
    EXPECT_EQ(test::readFileBytes(dir.file("out")), "");
}

// gtest builds a new fixture for each test, so the roots are set up before its body runs and torn
// down after it.
struct ClsCryptPki : ::testing::Test {
    test::CryptoRoots roots;
};

TEST_F(ClsCryptPki, SearchStoresFollowTheSetting) {
    // The signer's certificate only in a file store that is added to the search.
    const std::string storePath = roots.dir.file("added.sst");
    LogNull none;
    std::unique_ptr<CertificateStore> file(
        CertificateStore::openFileStore(storePath.c_str(), false, none));
    ASSERT_TRUE(file);
    std::unique_ptr<Certificate> signer = test::pkcs7Cert("signer");
    // The certificate is only lent to the store here; signer keeps ownership through its
    // unique_ptr.
    ASSERT_TRUE(file->addCertificate(signer.get(), none));
    // release() gives the store object up to the new wrapper and leaves file null, so it must not
    // be used from here on.
    ClsCertStore store(file.release());

    ClsCrypt c;
    c.put_CryptAlgorithm("pki");
    ASSERT_TRUE(c.AddSearchCertStore(&store));
    XString subject = xs("Signer");
    c.put_EncryptCertSubjectX(subject);
    // Adding a store is not enough while the standard stores are in use: the lookup goes to them
    // and fails.
    EXPECT_EQ(c.EncryptBytes(db("secret")), nullptr) << "the standard stores do not hold it";
    const std::string log = logText(c);
    EXPECT_NE(log.find("Failed to find certificate in certificate stores"), std::string::npos);
    EXPECT_NE(log.find("searchingForCert: Signer"), std::string::npos) << log;

    // The subject and the added store are the same as before; this setting is what makes the
    // search reach the added store.
    c.put_UseStandardSearchCertStores(false);
    EXPECT_FALSE(c.get_UseStandardSearchCertStores());
    c.put_EncryptCertSubjectX(subject);
    std::unique_ptr<DataBuffer> env(c.EncryptBytes(db("secret")));
    ASSERT_TRUE(env) << logText(c);
    XString last;
    c.get_LastCertSubjectX(last);
    EXPECT_NE(read(last).find("Signer"), std::string::npos);
    c.get_LastAlgorithmX(last);
    // For a public-key envelope the recorded name is the key algorithm, not the "pki" that was
    // set.
    EXPECT_EQ(read(last), "RSA");

    // A null pointer and a wrapper with no store behind it are both refused, each with its own
    // message, so the log tells them apart.
    ClsCrypt nullStore;
    EXPECT_FALSE(nullStore.AddSearchCertStore(nullptr));
    EXPECT_NE(logText(nullStore).find("Input parameter is NULL"), std::string::npos);
    ClsCertStore emptyStore;
    EXPECT_FALSE(nullStore.AddSearchCertStore(&emptyStore));
    EXPECT_NE(logText(nullStore).find("Certificate store is missing"), std::string::npos);
}

TEST_F(ClsCryptPki, EnvelopesOpenAndSignedMessagesAreRefused) {
    std::unique_ptr<Certificate> installed = test::installWithKey("signer");
    ASSERT_TRUE(installed);
    // The raw pointer passes to the ClsCert, and installed is null afterwards; the certificate is
    // later reached through cert.
    ClsCert cert(installed.release(), false);
    ClsCrypt c;
    c.put_CryptAlgorithm("pki");
    ASSERT_TRUE(c.SetEncryptCertificate2(&cert));
    std::unique_ptr<DataBuffer> env(c.EncryptBytes(db("for the signer")));
    ASSERT_TRUE(env) << logText(c);
    // Only the encryption certificate was set on c; no certificate is named for decryption, and
    // the envelope must still open.
    EXPECT_EQ(str(std::unique_ptr<DataBuffer>(c.DecryptBytes(*env))), "for the signer")
        << logText(c);
    // The returned object belongs to the caller, so it goes straight into a unique_ptr.
    std::unique_ptr<ClsCert> last(c.get_LastCert());
    ASSERT_TRUE(last);
    XString dn;
    last->get_SubjectDNX(dn);
    EXPECT_NE(read(dn).find("Signer"), std::string::npos);

    // A message that is only signed carries its content in the clear.
    VT_Crypt msg;
    LogNull none;
    const std::string content = "signed, not sealed";
    std::unique_ptr<DataBuffer> signedMsg(msg.createAttachedSignature(
        cert.getCertificate(), reinterpret_cast<const unsigned char *>(content.data()),
        static_cast<uint32_t>(content.size()), &none));
    ASSERT_TRUE(signedMsg);
    // Null is expected although the content could be read, so that a caller cannot take a message
    // that was merely signed for one that was sealed.
    EXPECT_EQ(c.DecryptBytes(*signedMsg), nullptr);
    EXPECT_NE(logText(c).find("The message is not encrypted"), std::string::npos);

    // Public-key encryption does not run in chunks.
    test::TempDir dir;
    // One byte over a chunk is the smallest file that needs a second one, so this is the first
    // size to be refused.
    test::writeFileBytes(dir.file("big"), std::string(ClsCrypt::kFileChunk + 1, 'b'));
    XString in = xs(dir.file("big").c_str());
    XString out = xs(dir.file("out").c_str());
    EXPECT_FALSE(c.VT_EncryptFile(in, out));
    EXPECT_NE(logText(c).find("Cannot do public-key encryption in chunks."), std::string::npos);
    test::writeFileBytes(dir.file("small"), "small enough");
    XString small = xs(dir.file("small").c_str());
    // Twelve bytes fit in one chunk, so the same object and setting must accept this file; the
    // refusal depends on the size alone.
    EXPECT_TRUE(c.VT_EncryptFile(small, out)) << logText(c);
}

TEST(ClsCrypt, EncodedFormsRoundTrip) {
    ClsCrypt probe;
    XString hexName = xs("hex");
    XString probeOut;
    // Encode is tried once on a throwaway object. If it fails, the whole test is skipped, since
    // everything below needs the encodings.
    if (!probe.Encode(db("x"), hexName, probeOut))
        GTEST_SKIP() << "the encodings are not in this build";
    for (const char *mode : {"hex", "base64", "qp", "url"}) {
        ClsCrypt c;
        keyed(c, "aes", 128);
        XString m = xs(mode);
        c.put_EncodingModeX(m);
        // 0x01 and 0xFE are not printable ASCII, so the encodings have to carry raw bytes. The
        // space after \xfe is needed: a hex escape takes in every hex digit that follows, and the
        // b of "bytes" is one.
        const std::string plain = std::string("text with \x01\xfe bytes ") + mode;
        XString enc;
        ASSERT_TRUE(c.EncryptBytesENC(db(plain), enc)) << mode << logText(c);
        // The encoded form is the encryption encoded by the setting.
        std::unique_ptr<DataBuffer> raw(c.EncryptBytes(db(plain)));
        XString byName;
        XString name = xs(mode);
        c.Encode(*raw, name, byName);
        // The two sides come from separate encryptions, so they match only if each call starts
        // again from the same key and IV.
        EXPECT_EQ(read(enc), read(byName)) << mode;
        EXPECT_EQ(str(std::unique_ptr<DataBuffer>(c.DecryptBytesENC(enc))), plain) << mode;

        // Letters outside ASCII make the text go through the charset conversion on the way in and
        // again on the way out.
        XString text = xs("Ünïcode text");
        XString sealed;
        ASSERT_TRUE(c.EncryptXENC(text, sealed)) << mode;
        XString opened;
        ASSERT_TRUE(c.DecryptXENC(sealed, opened)) << mode << logText(c);
        EXPECT_EQ(read(opened), "Ünïcode text") << mode;

        XString packed;
        ASSERT_TRUE(c.CompressBytesENC(db(plain), packed)) << mode;
        EXPECT_EQ(str(std::unique_ptr<DataBuffer>(c.InflateBytesENC(packed))), plain) << mode;
        // packed still holds the form of plain; if this call did not replace it, the text read
        // back below would be the wrong one.
        c.CompressXENC(text, packed);
        XString unpacked;
        ASSERT_TRUE(c.InflateXENC(packed, unpacked)) << mode;
        EXPECT_EQ(read(unpacked), "Ünïcode text") << mode;
    }
    ClsCrypt c;
    XString m = xs("hex");
    c.put_EncodingModeX(m);
    // This is well-formed hex for ten bytes, so decoding can succeed and the refusal has to come
    // from the inflate step.
    XString notBzip = xs("00112233445566778899");
    XString out;
    EXPECT_FALSE(c.InflateXENC(notBzip, out));
}
