/*
 * Tests the password encryption of EasyCrypt in its three forms: byte buffers, Base64 text and
 * whole files. The helpers run a fresh EasyCrypt over a string and turn a failure into a marker
 * text, so tests can compare results as plain strings. Buffer output is padded twice and is
 * checked by size and round trip, while file output is padded once and is compared with a single
 * run of the cipher class itself. Two of the file tests list their temporary directory at the end,
 * which shows leftover files.
 */
#include "crypto/ciphers/EasyCrypt.h"
#include "crypto/ciphers/BlowFish.h"
#include "crypto/ciphers/Rijndael2.h"
#include "crypto/ciphers/TwoFish.h"
#include "foundation/log/Logger.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringBuffer.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LogText.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using vantrel::DataBuffer;
using vantrel::EasyCrypt;
using vantrel::Logger;
using vantrel::StringBuffer;
using vantrel::SymmetricAlgorithm2;
using vantrel::test::bytesOf;
using vantrel::test::fromBytes;
using vantrel::test::logText;
using vantrel::test::readFileBytes;
using vantrel::test::TempDir;
using vantrel::test::writeFileBytes;

namespace {

constexpr const char *kPassword = "correct horse";

std::string encryptData(int alg, int bits, const std::string &plain, const char *pw = kPassword) {
    EasyCrypt ec;
    DataBuffer out;
    // The output starts with old bytes, so a call that appended instead of replacing would show
    // them in the result.
    out.append("old", 3);
    if (!ec.encryptData(alg, bits, pw, plain.data(), static_cast<uint32_t>(plain.size()), out))
        return "<failed>";
    return bytesOf(out);
}

// The plaintext, or "<failed>" with the output checked to be left as it was.
std::string decryptData(int alg, int bits, const std::string &cipher, const char *pw = kPassword) {
    EasyCrypt ec;
    DataBuffer out;
    out.append("old", 3);
    // The two markers keep a plain refusal apart from one that also touched the caller's buffer,
    // so a test that expects "<failed>" checks both.
    if (!ec.decryptData(alg, bits, pw, cipher.data(), static_cast<uint32_t>(cipher.size()), out))
        return bytesOf(out) == "old" ? "<failed>" : "<failed, output changed>";
    return bytesOf(out);
}

// One run of the cipher over the whole bytes, padded once: what the file form must equal.
std::string oneRun(int alg, int bits, const std::string &plain) {
    std::unique_ptr<SymmetricAlgorithm2> c;
    if (alg == 1)
        c = std::make_unique<vantrel::Rijndael2>();
    else if (alg == 2)
        c = std::make_unique<vantrel::TwoFish>();
    else
        c = std::make_unique<vantrel::BlowFish>();
    c->setKeyLength(bits);
    c->setCbcMode();
    c->setPassPhraseCString(kPassword);
    // encryptBuffer hands over a buffer that the caller must delete, hence the unique_ptr. A null
    // result becomes a text that no ciphertext of whole blocks can equal.
    std::unique_ptr<DataBuffer> out(c->encryptBuffer(fromBytes(plain)));
    return out ? bytesOf(*out) : "<null>";
}

size_t padded(size_t n) {
    // A multiple of 16 gains a full block of pad: 15 gives 16, but 16 gives 32. Zero gives 16, so
    // a caller whose empty input gets no pad has to treat it apart.
    return n / 16 * 16 + 16;
}

std::vector<std::string> listing(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared
    // with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// The buffer form pads twice: 17 to 32 bytes more than the plaintext, and back. Numbers other
// than 1 and 2 are Blowfish.
TEST(EasyCrypt, BufferFormRoundTrips) {
    const size_t sizes[] = {1, 15, 16, 17, 1000};
    for (int alg : {1, 2, 3, 9, -1}) {
        for (int bits : {128, 192, 256}) {
            for (size_t n : sizes) {
                SCOPED_TRACE("alg " + std::to_string(alg) + ", " + std::to_string(bits) +
                             " bits, " + std::to_string(n) + " bytes");
                const std::string plain = vantrel::test::mixedSample(n, static_cast<uint32_t>(n));
                const std::string ct = encryptData(alg, bits, plain);
                // The first pad takes n to a multiple of 16 and the second then adds a whole
                // block: 15 bytes become 16, then 32, while 16 become 32, then 48.
                EXPECT_EQ(ct.size(), padded(n) + 16);
                EXPECT_EQ(decryptData(alg, bits, ct), plain);
                // Equal ciphertext, and not just a working round trip, shows that 9 and -1 select
                // the same cipher as 3. The comparison holds only while the result depends on
                // nothing but the inputs, so a random salt or IV would break it.
                if (alg == 9 || alg == -1) {
                    EXPECT_EQ(ct, encryptData(3, bits, plain));
                }
            }
        }
    }
    EXPECT_EQ(encryptData(1, 256, std::string(16, 'a')).size(), 48u);
}

TEST(EasyCrypt, BufferFormRefusals) {
    EasyCrypt ec;
    DataBuffer out;
    out.append("old", 3);
    // Empty input succeeds and empties the output. This takes precedence over the pointer checks:
    // the decrypt call below succeeds with a null password.
    EXPECT_TRUE(ec.encryptData(1, 128, kPassword, nullptr, 0, out)) << "nothing to encrypt";
    EXPECT_EQ(out.getSize(), 0u);
    out.append("old", 3);
    EXPECT_TRUE(ec.decryptData(1, 128, nullptr, nullptr, 0, out));
    EXPECT_EQ(out.getSize(), 0u);
    out.append("old", 3);
    // With one byte to process, a null password or null data is refused, and the old output has to
    // survive all four calls.
    EXPECT_FALSE(ec.encryptData(1, 128, nullptr, "x", 1, out));
    EXPECT_FALSE(ec.encryptData(1, 128, kPassword, nullptr, 1, out));
    EXPECT_FALSE(ec.decryptData(1, 128, nullptr, "x", 1, out));
    EXPECT_FALSE(ec.decryptData(1, 128, kPassword, nullptr, 1, out));
    EXPECT_EQ(bytesOf(out), "old");
}

// A wrong password, another key length or damaged data spoils a pad, which is a failure now
// rather than garbage reported as success.
TEST(EasyCrypt, BadPadsFail) {
    const std::string plain = vantrel::test::mixedSample(300, 3);
    for (int alg : {1, 2, 3}) {
        SCOPED_TRACE("alg " + std::to_string(alg));
        const std::string ct = encryptData(alg, 256, plain);
        EXPECT_EQ(decryptData(alg, 256, ct, "wrong password"), "<failed>");
        EXPECT_EQ(decryptData(alg, 128, ct), "<failed>");
        // The 300 bytes pad to 304 and then to 320, so one byte less leaves 319, which is no whole
        // number of blocks.
        EXPECT_EQ(decryptData(alg, 256, ct.substr(0, ct.size() - 1)), "<failed>");
        std::string damaged = ct;
        // One changed bit in the last ciphertext block garbles that whole block on decryption, and
        // the pad lies there.
        damaged[damaged.size() - 1] ^= 0x40;
        EXPECT_EQ(decryptData(alg, 256, damaged), "<failed>");
    }
}

// Algorithm 0 is a plain copy with the lenient strip: the last byte n of 1 to 16 drops n bytes
// whatever the others hold.
TEST(EasyCrypt, PlainCopyStripsLeniently) {
    struct Case {
        const char *what;
        std::string in;
        std::string out;
    };
    // An explicit length is needed where the text holds a NUL, which would end a C string early. A
    // last byte of 3 turns seven bytes into four whatever the two before it are. 0x11 is 17, above
    // 16, and a count of 5 is more than two bytes hold, so both of those inputs stay whole.
    const Case cases[] = {
        {"three pad bytes", std::string("data\x03\x03\x03", 7), "data"},
        {"last byte 3, others not", std::string("data\x01\x02\x03", 7), "data"},
        {"last byte 0", std::string("data\x00", 5), std::string("data\x00", 5)},
        {"last byte above 16", "data\x11", "data\x11"},
        {"count above the size", std::string("\x05\x05", 2), std::string("\x05\x05", 2)},
        {"all of it", std::string(16, '\x10'), ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decryptData(0, 128, c.in), c.out) << c.what;
}

TEST(EasyCrypt, Base64Form) {
    EasyCrypt ec;
    StringBuffer text("smtp settings");
    ec.encryptToBase64(kPassword, text);
    const std::string b64 = bytesOf(text);
    // The 13 bytes pad to 16 and then to 32, and Base64 turns 32 bytes into 11 groups of four
    // characters, which is 44.
    EXPECT_EQ(b64.size(), 44u) << "32 bytes on one line";
    EXPECT_EQ(b64.find('\n'), std::string::npos);
    DataBuffer decoded;
    ASSERT_TRUE(vantrel::ContentCoding::decodeBase64ToDb(b64.data(), 44, decoded));
    // Decrypting with the buffer form shows that the text form is algorithm 1 with a 128-bit key.
    EXPECT_EQ(decryptData(1, 128, bytesOf(decoded)), "smtp settings");
    ec.decryptFromBase64(kPassword, text);
    EXPECT_EQ(bytesOf(text), "smtp settings");

    StringBuffer empty;
    ec.encryptToBase64(kPassword, empty);
    EXPECT_EQ(empty.getSize(), 0);
    StringBuffer nothing("====");
    ec.decryptFromBase64(kPassword, nothing);
    EXPECT_EQ(bytesOf(nothing), "====") << "decodes to nothing, stays";

    // This text decodes to 32 bytes but fails to decrypt, and then the buffer is cleared instead
    // of keeping the ciphertext.
    StringBuffer wrong(b64.c_str());
    ec.decryptFromBase64("another", wrong);
    EXPECT_EQ(wrong.getSize(), 0) << "does not decrypt: empty";
}

// The file form is one run of the cipher over the whole file, whatever the chunks: sizes at
// and around the chunk boundaries, for every cipher (Twofish's chain crosses chunks too).
TEST(EasyCrypt, FileFormEqualsOneRun) {
    TempDir dir;
    const uint32_t k = EasyCrypt::kFileChunkSize;
    // k fills one chunk exactly, k + 1 leaves a single byte for a second chunk, and 2 * k + 17
    // needs a third chunk that holds one full block and one byte.
    const size_t sizes[] = {0, 1, 16, k, k + 1, 2 * k + 17};
    const std::string sample = vantrel::test::mixedSample(2 * k + 17, 11);
    for (int alg : {1, 2, 3}) {
        for (size_t n : sizes) {
            // Blowfish carries no chain from chunk to chunk; two chunks show its steps.
            if (alg == 3 && n > k + 1)
                continue;
            const int bits = alg == 3 ? 128 : 256;
            SCOPED_TRACE("alg " + std::to_string(alg) + ", " + std::to_string(n) + " bytes");
            const std::string plain = sample.substr(0, n);
            const std::string in = dir.file("in"), enc = dir.file("enc"), back = dir.file("back");
            writeFileBytes(in, plain);
            EasyCrypt ec;
            Logger log;
            ASSERT_TRUE(ec.encryptFile(alg, bits, kPassword, in.c_str(), enc.c_str(), log))
                << logText(log);
            const std::string ct = readFileBytes(enc);
            // An empty file stays empty, without a pad block. Other sizes are padded once, so 16
            // bytes give 32 here where the buffer form gives 48.
            EXPECT_EQ(ct.size(), n == 0 ? 0 : padded(n));
            if (n > 0) {
                // A failed EXPECT_EQ would print both strings, which can be several chunks long;
                // comparing inside EXPECT_TRUE keeps them out of the log.
                EXPECT_TRUE(ct == oneRun(alg, bits, plain));
            }
            ASSERT_TRUE(ec.decryptFile(alg, bits, kPassword, enc.c_str(), back.c_str(), log))
                << logText(log);
            EXPECT_TRUE(readFileBytes(back) == plain);
        }
    }
    // The rounds all use the same three names, so later ones also replace an existing output. A
    // fourth name would be a temporary file left behind.
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"back", "enc", "in"}));
}

// Failures leave no output, an existing output as it was, and no temporary file.
TEST(EasyCrypt, FileFailures) {
    TempDir dir;
    const std::string in = dir.file("in"), out = dir.file("out");
    const std::string plain = vantrel::test::mixedSample(EasyCrypt::kFileChunkSize + 100, 5);
    writeFileBytes(in, plain);
    EasyCrypt ec;
    Logger log;
    ASSERT_TRUE(ec.encryptFile(1, 256, kPassword, in.c_str(), out.c_str(), log));
    const std::string ct = readFileBytes(out);
    // Five bytes less leaves a ciphertext that is not a whole number of blocks.
    writeFileBytes(dir.file("short"), ct.substr(0, ct.size() - 5));
    writeFileBytes(dir.file("existing"), "keep me");

    struct Case {
        const char *what;
        bool encrypt;
        int alg;
        const char *password;
        std::string from;
        std::string to;
        const char *logged;
    };
    // An empty logged text matches any log, since find returns 0 for it, so the missing input case
    // checks only the result. The cases aimed at "new" must not create it, and the two aimed at
    // "existing" must leave its text; both are checked after the loop.
    const Case cases[] = {
        {"missing input", true, 1, kPassword, dir.file("nothing"), dir.file("new"), ""},
        {"missing output directory", true, 1, kPassword, in, dir.file("no/dir"),
         "Failed to create output file"},
        {"algorithm 0", true, 0, kPassword, in, dir.file("new"), "must be 1 (AES)"},
        {"algorithm 4", false, 4, kPassword, out, dir.file("new"), "must be 1 (AES)"},
        {"wrong password", false, 1, "wrong", out, dir.file("existing"), "wrong password"},
        {"cut ciphertext", false, 1, kPassword, dir.file("short"), dir.file("existing"),
         "Failed to decrypt file data"},
        {"null password", true, 1, nullptr, in, dir.file("new"), "A password"},
        {"output is a directory", true, 1, kPassword, in, dir.path(),
         "Failed to create output file"},
    };
    for (const auto &c : cases) {
        // A logger for each case keeps a message from an earlier case from satisfying the search.
        Logger caseLog;
        const bool ok =
            c.encrypt
                ? ec.encryptFile(c.alg, 256, c.password, c.from.c_str(), c.to.c_str(), caseLog)
                : ec.decryptFile(c.alg, 256, c.password, c.from.c_str(), c.to.c_str(), caseLog);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_NE(logText(caseLog).find(c.logged), std::string::npos) << c.what << "\n"
                                                                      << logText(caseLog);
    }
    EXPECT_EQ(readFileBytes(dir.file("existing")), "keep me");
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"existing", "in", "out", "short"}));
}

// A symlink at the output is replaced by the output; the file it named stays as it was.
TEST(EasyCrypt, OutputSymlinkIsNotFollowed) {
    TempDir dir;
    const std::string in = dir.file("in"), victim = dir.file("victim"), link = dir.file("link");
    writeFileBytes(in, "secret");
    writeFileBytes(victim, "victim");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    EasyCrypt ec;
    Logger log;
    ASSERT_TRUE(ec.encryptFile(1, 128, kPassword, in.c_str(), link.c_str(), log));
    struct stat st {};
    // lstat describes the name itself, whereas stat would follow a remaining link and report the
    // victim as a regular file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readFileBytes(victim), "victim");
    // The six bytes of input take one pad to 16.
    EXPECT_EQ(readFileBytes(link).size(), 16u);
}
