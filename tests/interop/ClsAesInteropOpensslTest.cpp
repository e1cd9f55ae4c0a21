/*
 * Cross-checks AES encryption against the `openssl` command-line tool, which serves as the
 * independent reference. Helpers run the tool, hash passwords and call `openssl enc`; the first
 * test then compares both encryption and decryption with it, while the second puts a serialized
 * header before openssl's ciphertext and expects the plain text back. Keys and IVs travel as hex
 * arguments, the data through standard input and output. Fixed seeds keep the generators'
 * sequences the same from run to run, so a failure can be repeated.
 */
#include "include/crypto/ClsAesInterop.h"

#include "crypto/ciphers/CryptHeader.h"
#include "crypto/ciphers/Rijndael2.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/CipherVectors.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using vantrel::ClsAesInterop;
using vantrel::CryptHeader;
using vantrel::DataBuffer;
using vantrel::Rijndael2;
using vantrel::test::bytesOf;
using vantrel::test::fromBytes;
using vantrel::test::randomBytes;
using vantrel::test::runCommand;
using vantrel::test::toHex;

namespace {

// Returns the tool's raw output. GoogleTest allows ASSERT only in functions returning void, hence
// EXPECT: after a failed run the caller goes on with whatever was output. `args` must not be
// empty, as the failure message reads args[0].
std::string openssl(const std::vector<std::string> &args, const std::string &input) {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const vantrel::test::CommandResult r = runCommand(argv, input);
    EXPECT_EQ(r.exitCode, 0) << args[0];
    return r.output;
}

std::string md5(const std::string &bytes) {
    return openssl({"dgst", "-md5", "-binary"}, bytes);
}

// `openssl enc` with its PKCS#7 padding (our scheme 0); no IV for ECB.
std::string opensslEnc(const std::string &cipher, const std::string &key, const std::string &iv,
                       const std::string &input, bool decrypt = false) {
    std::vector<std::string> args = {"enc", "-" + cipher, "-K", toHex(key)};
    if (!iv.empty()) {
        args.push_back("-iv");
        args.push_back(toHex(iv));
    }
    if (decrypt)
        args.push_back("-d");
    return openssl(args, input);
}

// Random text without zero bytes, which a password cannot hold.
std::string randomPassword(std::mt19937 &rng) {
    // Lengths run from 1 to 40, so a random password is never empty and always takes the MD5
    // branch of the first test.
    std::string p = randomBytes(rng, 1 + rng() % 40);
    for (char &c : p)
        c = c ? c : 'z';
    return p;
}

} // namespace

// Under the zero key and under password keys (MD5 of the password, from openssl), with the
// zero IV, full, short and long IVs, in CBC and ECB: our output equals `openssl enc
// -aes-128-cbc/-ecb` with that key and the IV's first 16 bytes (zeros completing a short
// one), and we decrypt openssl's output.
TEST(ClsAesInteropOpenssl, EqualsOpensslAes128) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    std::mt19937 rng(2207);
    std::vector<std::string> passwords = {"", "secret"};
    for (int i = 0; i < 3; ++i)
        passwords.push_back(randomPassword(rng));
    const size_t ivSizes[] = {0, 16, 7, 24};
    int run = 0;
    for (const std::string &password : passwords) {
        const std::string key = password.empty() ? std::string(16, '\0') : md5(password);
        for (size_t ivSize : ivSizes) {
            for (int mode : {0, 1}) {
                // The first four runs pin sizes around the 16-byte block: 1 in CBC, 15 in ECB, 16
                // in CBC and 17 in ECB. Later runs draw 1 to 3000 bytes.
                const size_t size =
                    run < 4 ? std::vector<size_t>{1, 15, 16, 17}[run] : 1 + rng() % 3000;
                ++run;
                const std::string cipher = mode == 0 ? "aes-128-cbc" : "aes-128-ecb";
                SCOPED_TRACE(cipher + ", password " + toHex(password) + ", IV of " +
                             std::to_string(ivSize) + ", " + std::to_string(size) + " bytes");
                ClsAesInterop aes;
                aes.setPassword(password.c_str());
                aes.setMode(mode);
                std::string iv(16, '\0');
                // Size 0 leaves setIv uncalled and so covers the object's initial IV.
                if (ivSize) {
                    const std::string given = randomBytes(rng, ivSize);
                    aes.setIv(reinterpret_cast<const unsigned char *>(given.data()),
                              static_cast<int32_t>(ivSize));
                    // Appending 16 zeros before cutting serves each size: 7 given bytes become 7
                    // plus 9 zeros, and 24 are cut to the first 16.
                    iv = (given + std::string(16, '\0')).substr(0, 16);
                }
                const std::string plain = randomBytes(rng, size);
                // ECB passes an empty IV so that `-iv` is left out, although our object may have
                // received one; equal output shows that it plays no part there.
                const std::string expected =
                    opensslEnc(cipher, key, mode == 0 ? iv : std::string(), plain);

                DataBuffer ours;
                ASSERT_TRUE(aes.encryptData(fromBytes(plain), ours));
                EXPECT_EQ(toHex(bytesOf(ours)), toHex(expected));
                DataBuffer back;
                // Decrypts openssl's bytes rather than ours, so that matching mistakes in our two
                // directions cannot cancel out.
                ASSERT_TRUE(aes.decryptData(fromBytes(expected), back));
                EXPECT_EQ(toHex(bytesOf(back)), toHex(plain));
            }
        }
    }
}

// openssl's AES output behind the header our AES cipher fills decrypts: 256-bit CBC under
// MD5(p) + MD5(base64(p)) from the zero IV, and 128-bit ECB under MD5(p).
TEST(ClsAesInteropOpenssl, DecryptsHeaderPrefixedOpensslData) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    std::mt19937 rng(24);
    for (int i = 0; i < 6; ++i) {
        const std::string password = randomPassword(rng);
        // Two 16-byte digests make the 32-byte key, of which ECB takes the first half. `-A` keeps
        // the base64 on one line; a line break would change the second digest.
        const std::string key = md5(password) + md5(openssl({"base64", "-A"}, password));
        const bool ecb = i % 2 == 1;
        const std::string plain = randomBytes(rng, rng() % 2000);
        SCOPED_TRACE(std::string(ecb ? "ECB" : "CBC") + ", " + std::to_string(plain.size()) +
                     " bytes");
        const std::string encrypted =
            ecb ? opensslEnc("aes-128-ecb", key.substr(0, 16), "", plain)
                : opensslEnc("aes-256-cbc", key, std::string(16, '\0'), plain);

        Rijndael2 filler;
        if (ecb) {
            filler.setKeyLength(128);
            filler.setEcbMode();
        }
        CryptHeader header;
        filler.fillHeader(header);
        header.plainLength = static_cast<uint32_t>(plain.size());
        unsigned char raw[CryptHeader::kSize];
        header.serialize(raw);

        // Neither mode nor IV is set, so the same calls must handle both the CBC and the ECB
        // rounds from what the header says.
        ClsAesInterop aes;
        aes.setPassword(password.c_str());
        DataBuffer out;
        ASSERT_TRUE(aes.decryptData(
            fromBytes(std::string(reinterpret_cast<char *>(raw), sizeof raw) + encrypted), out));
        EXPECT_EQ(toHex(bytesOf(out)), toHex(plain));
    }
}
