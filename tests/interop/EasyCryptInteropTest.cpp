// Password encryption against `openssl enc` and Python's hashlib: the key is
// MD5(password) followed by MD5(base64(password)); the AES forms are AES-CBC from a zero IV with
// PKCS#7-style pads, the Blowfish form ECB in its own word order.
#include "crypto/ciphers/EasyCrypt.h"
#include "foundation/log/Logger.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/CipherVectors.h"
#include "tests/support/LogText.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vantrel::DataBuffer;
using vantrel::EasyCrypt;
using vantrel::Logger;
namespace vt = vantrel::test;

namespace {

constexpr const char *kPassword = "Pässwort mit Länge";

// The key as Python computes it: md5(p) + md5(b64encode(p)), in hexadecimal.
std::string pythonKey(const std::string &password) {
    const auto r = vt::runCommand(
        {"python3", "-c",
         "import base64, hashlib, sys\n"
         "p = sys.stdin.buffer.read()\n"
         "print((hashlib.md5(p).digest() + hashlib.md5(base64.b64encode(p)).digest()).hex())"},
        password);
    return r.exitCode == 0 ? r.output.substr(0, 64) : std::string();
}

vt::CommandResult opensslDecrypt(const std::vector<std::string> &cipherArgs,
                                 const std::string &input) {
    std::vector<std::string> argv = {"openssl", "enc", "-d"};
    argv.insert(argv.end(), cipherArgs.begin(), cipherArgs.end());
    return vt::runCommand(argv, input);
}

// Removes a scheme-0 pad of `block` (every pad byte holding the pad length); "<bad pad>" when
// there is none.
std::string stripPad(const std::string &s, size_t block = 16) {
    if (s.empty())
        return "<bad pad>";
    const size_t n = static_cast<unsigned char>(s.back());
    if (n < 1 || n > block || n > s.size() ||
        s.find_first_not_of(s.back(), s.size() - n) != std::string::npos)
        return "<bad pad>";
    return s.substr(0, s.size() - n);
}

// Plaintext of the listed sizes, cheap to make even at 20 MB.
std::string plaintext(size_t n) {
    std::string s(n, '\0');
    uint32_t x = static_cast<uint32_t>(n) * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(i % 97 < 60 ? 'a' + i % 26 : x >> 24);
    }
    return s;
}

// The file form of the bytes, through files in `dir`; "<failed>" with the log on failure.
std::string fileForm(int algorithm, int bits, const std::string &plain, vt::TempDir &dir) {
    vt::writeFileBytes(dir.file("in"), plain);
    EasyCrypt ec;
    Logger log;
    if (!ec.encryptFile(algorithm, bits, kPassword, dir.file("in").c_str(), dir.file("out").c_str(),
                        log))
        return "<failed> " + vt::logText(log);
    return vt::readFileBytes(dir.file("out"));
}

const size_t kSizes[] = {0, 16, 800000, 800001, 20 * 1000 * 1000};

} // namespace

// The AES-256 file form decrypts with `openssl enc -d -aes-256-cbc`, pad and all.
TEST(EasyCryptInterop, AesFileFormDecryptsWithOpenssl) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    VT_REQUIRE_TOOL("python3", "python3");
    const std::string key = pythonKey(kPassword);
    ASSERT_EQ(key.size(), 64u);
    vt::TempDir dir;
    for (size_t n : kSizes) {
        SCOPED_TRACE(std::to_string(n) + " bytes");
        const std::string plain = plaintext(n);
        const std::string ct = fileForm(1, 256, plain, dir);
        // An empty file is an empty run: nothing to unpad.
        std::vector<std::string> args = {"-aes-256-cbc", "-K", key, "-iv", std::string(32, '0')};
        if (n == 0)
            args.push_back("-nopad");
        const auto r = opensslDecrypt(args, ct);
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.output == plain);
    }
}

// The buffer form carries two pads: openssl leaves both with -nopad, and they strip in turn.
TEST(EasyCryptInterop, AesBufferFormHasTwoPads) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    VT_REQUIRE_TOOL("python3", "python3");
    const std::string key = pythonKey(kPassword);
    ASSERT_EQ(key.size(), 64u);
    for (size_t n : kSizes) {
        if (n == 0)
            continue; // the buffer form of nothing is nothing
        SCOPED_TRACE(std::to_string(n) + " bytes");
        const std::string plain = plaintext(n);
        EasyCrypt ec;
        DataBuffer ct;
        ASSERT_TRUE(ec.encryptData(1, 256, kPassword, plain.data(), static_cast<uint32_t>(n), ct));
        const auto r = opensslDecrypt(
            {"-aes-256-cbc", "-K", key, "-iv", std::string(32, '0'), "-nopad"}, vt::bytesOf(ct));
        ASSERT_EQ(r.exitCode, 0);
        ASSERT_GE(r.output.size(), 32u);
        EXPECT_EQ(r.output.substr(r.output.size() - 16), std::string(16, '\x10'))
            << "the outer pad is a whole block";
        EXPECT_TRUE(stripPad(stripPad(r.output)) == plain);
    }
}

// The Blowfish file form is ECB over the 128-bit key with each 32-bit half least significant
// byte first: openssl reads it with every 4-byte group reversed before and after.
TEST(EasyCryptInterop, BlowfishFileFormDecryptsWithOpenssl) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    VT_REQUIRE_TOOL("python3", "python3");
    const std::string key = pythonKey(kPassword).substr(0, 32);
    ASSERT_EQ(key.size(), 32u);
    const auto probe = opensslDecrypt(
        {"-bf-ecb", "-provider", "legacy", "-provider", "default", "-nopad", "-K", key},
        std::string(8, '\0'));
    if (probe.exitCode != 0)
        GTEST_SKIP() << "openssl has no Blowfish: its legacy provider (ossl-modules/legacy.so) "
                        "is not available";
    vt::TempDir dir;
    for (size_t n : kSizes) {
        SCOPED_TRACE(std::to_string(n) + " bytes");
        const std::string plain = plaintext(n);
        const std::string ct = fileForm(3, 128, plain, dir);
        const auto r = opensslDecrypt(
            {"-bf-ecb", "-provider", "legacy", "-provider", "default", "-nopad", "-K", key},
            vt::swap4(ct));
        ASSERT_EQ(r.exitCode, 0);
        const std::string back = vt::swap4(r.output);
        if (n == 0)
            EXPECT_EQ(back, "");
        else
            EXPECT_TRUE(stripPad(back) == plain);
    }
}
