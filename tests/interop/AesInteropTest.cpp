/*
 * Compares Rijndael2 with independent tools: its ciphertext with the openssl command and its
 * pass-phrase keys with Python's hashlib. For each random case one object encrypts and decrypts
 * the whole text, and a second one encrypts it again in pieces that must join to the same bytes.
 * Fixed random seeds make a failing case repeat.
 */
#include "crypto/ciphers/Rijndael2.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/CipherVectors.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using vantrel::DataBuffer;
using vantrel::Rijndael2;
using vantrel::test::bytesOf;
using vantrel::test::fromBytes;
using vantrel::test::randomBytes;
using vantrel::test::resultBytes;
using vantrel::test::runCommand;
using vantrel::test::toHex;

namespace {

// `openssl enc` with its default PKCS#7 padding, which is our padding scheme 0.
std::string opensslEnc(const std::string &cipher, const std::string &key, const std::string &iv,
                       const std::string &input, bool decrypt = false) {
    std::vector<std::string> args = {"openssl", "enc", "-" + cipher, "-K", toHex(key)};
    // ECB callers pass an empty IV, and then openssl gets no -iv option.
    if (!iv.empty()) {
        args.push_back("-iv");
        args.push_back(toHex(iv));
    }
    if (decrypt)
        args.push_back("-d");
    const vantrel::test::CommandResult r = runCommand(args, input);
    // The fatal ASSERT macros return without a value and so cannot be used in a function that
    // returns a string. After a failure the caller gets whatever output there was.
    EXPECT_EQ(r.exitCode, 0) << cipher;
    return r.output;
}

// The key length is given in bits, so a 16-byte key sets 128. setIV gets a bare pointer without a
// length, so in CBC mode the IV must really hold a full block of 16 bytes.
void configure(Rijndael2 &aes, const std::string &key, bool cbc, const std::string &iv) {
    aes.setKeyBytes(fromBytes(key));
    aes.setKeyLength(static_cast<int32_t>(key.size() * 8));
    if (cbc)
        aes.setCbcMode();
    else
        aes.setEcbMode();
    if (cbc)
        aes.setIV(reinterpret_cast<const unsigned char *>(iv.data()));
}

// Encrypts in First/Next/Last pieces of random whole-block sizes, the caller carrying the IV
// from each output to the next call.
std::string encryptInChunks(Rijndael2 &aes, const std::string &plain, std::mt19937 &rng) {
    std::string joined;
    DataBuffer iv;
    auto keep = [&](DataBuffer *out) {
        const std::string s = resultBytes(out);
        // A piece may be empty and give no output; the IV from the piece before then stays in
        // force. Otherwise the last ciphertext block becomes the next IV, as CBC chaining demands.
        if (s.size() >= 16) {
            iv.clear();
            iv.append(s.data() + s.size() - 16, 16);
        }
        joined += s;
    };
    // The first piece has 0 to 11 blocks, capped at the whole blocks of the text: with 40 bytes it
    // takes at most 32 and leaves at least 8 for the last call.
    size_t at = std::min<size_t>(16 * (rng() % 12), plain.size() / 16 * 16);
    keep(aes.encryptChunkFirst(fromBytes(plain.substr(0, at))));
    while (true) {
        const size_t piece = 16 * (rng() % 12);
        // The offset never passes the end, so the subtraction cannot wrap. If nothing is left the
        // last call gets an empty piece, which must still produce the padding block.
        if (plain.size() - at <= piece) {
            keep(aes.encryptChunkLast(fromBytes(plain.substr(at)), iv));
            return joined;
        }
        keep(aes.encryptChunkNext(fromBytes(plain.substr(at, piece)), iv));
        at += piece;
    }
}

} // namespace

// Random sizes under 128-, 192- and 256-bit keys, on both block paths: our CBC and ECB
// output equals openssl's, openssl decrypts ours, we decrypt openssl's, and chunked
// encryption gives the same bytes.
TEST(AesInterop, AgreesWithOpensslEnc) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    std::mt19937 rng(197);
    for (int bits : {128, 192, 256}) {
        for (bool cbc : {true, false}) {
            const std::string cipher = "aes-" + std::to_string(bits) + (cbc ? "-cbc" : "-ecb");
            for (int i = 0; i < 12; ++i) {
                // The first three rounds stay within 40 bytes, where the block edges are hit more
                // often.
                const size_t size = i < 3 ? 1 + rng() % 40 : 1 + rng() % 5000;
                SCOPED_TRACE(cipher + ", " + std::to_string(size) + " bytes");
                const std::string key = randomBytes(rng, static_cast<size_t>(bits / 8));
                const std::string iv = cbc ? randomBytes(rng, 16) : std::string();
                const std::string plain = randomBytes(rng, size);
                const std::string expected = opensslEnc(cipher, key, iv, plain);
                // PKCS#7 adds 1 to 16 bytes, so 15 bytes become 16, but 16 become 32.
                ASSERT_EQ(expected.size(), (size / 16 + 1) * 16);

                // This is a static switch, not a setting of one object. Only non-fatal checks
                // follow until it is set back to true at the end of the round, so a mismatch
                // cannot leave it off for later tests.
                Rijndael2::setHardwareAllowed(i % 2 == 0);
                Rijndael2 aes;
                configure(aes, key, cbc, iv);
                const std::string ours = resultBytes(aes.encryptBuffer(fromBytes(plain)));
                EXPECT_EQ(toHex(ours), toHex(expected));
                // The same object decrypts without another setIV, so in CBC mode encrypting must
                // not leave a changed IV behind.
                EXPECT_EQ(toHex(resultBytes(aes.decryptBuffer(fromBytes(expected)))), toHex(plain));
                EXPECT_EQ(toHex(opensslEnc(cipher, key, iv, ours, true)), toHex(plain));

                Rijndael2 chunked;
                configure(chunked, key, cbc, iv);
                EXPECT_EQ(toHex(encryptInChunks(chunked, plain, rng)), toHex(expected));
                Rijndael2::setHardwareAllowed(true);
            }
        }
    }
}

// The key of a pass phrase is Python's md5(p) + md5(b64encode(p)) for random phrases,
// binary bytes included.
TEST(AesInterop, PassPhraseKeyMatchesPython) {
    VT_REQUIRE_TOOL("python3", "python3");
    std::mt19937 rng(5);
    std::vector<std::string> phrases = {"", "a", "pombrix", "pass phrase with blanks"};
    for (int i = 0; i < 40; ++i)
        phrases.push_back(randomBytes(rng, rng() % 90));
    std::string input;
    // Hex keeps newlines and other binary bytes of a phrase from breaking the one-line-per-phrase
    // exchange; the script turns "-" back into the empty phrase.
    for (const std::string &p : phrases)
        input += (p.empty() ? "-" : toHex(p)) + "\n";
    const char *script = "import sys, hashlib, base64\n"
                         "for line in sys.stdin:\n"
                         "    h = line.strip()\n"
                         "    p = b'' if h == '-' else bytes.fromhex(h)\n"
                         "    print(hashlib.md5(p).hexdigest() + "
                         "hashlib.md5(base64.b64encode(p)).hexdigest())\n";
    const vantrel::test::CommandResult r = runCommand({"python3", "-c", script}, input);
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream lines(r.output);
    for (const std::string &p : phrases) {
        SCOPED_TRACE(toHex(p));
        std::string expected;
        // The script prints one line per phrase in input order, 64 hex digits for a 32-byte key,
        // so both sides advance together.
        ASSERT_TRUE(std::getline(lines, expected));
        Rijndael2 aes;
        aes.setPassPhraseData(fromBytes(p));
        DataBuffer key;
        aes.getKeyBytes(key);
        EXPECT_EQ(toHex(bytesOf(key)), expected);
    }
}
