/*
 * Runs the Twofish block functions against known vectors and against each other. A key is made
 * either from hex text by makeKey, or by makeKey without text followed by raw words and reKey.
 * cipherInit then sets the mode and IV, and blockEncrypt or blockDecrypt takes a length in bits
 * and returns the bits processed. Two objects carry state between calls: the key holds its current
 * direction, and the cipher holds the chaining value. So the order of calls on one object matters,
 * and the tests use a second object wherever they need a fresh start.
 */
#include "crypto/ciphers/TwofishCore.h"
#include "tests/support/CipherVectors.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using vantrel::TwofishCipher;
using vantrel::TwofishKey;
namespace twofish = vantrel::twofish;
using vantrel::test::randomBytes;
using vantrel::test::toHex;

namespace {

// The vector file's texts are compared as strings, so the hex is brought to capitals first;
// otherwise equal bytes could fail on letter case alone.
std::string upperHex(const std::string &bytes) {
    std::string hex = toHex(bytes);
    for (char &c : hex)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

// The pointer borrows the string's storage and is valid only while that string lives and is not
// resized.
const uint8_t *u8(const std::string &s) {
    return reinterpret_cast<const uint8_t *>(s.data());
}

// A key instance from raw key bytes, the way the cipher class keys the core.
void keyFromBytes(TwofishKey &key, const std::string &bytes, uint8_t direction) {
    // With no text makeKey sets the length and leaves zero words, which the loop below replaces. A
    // failing ASSERT returns from this helper only, so the calling test would carry on with an
    // unusable key.
    ASSERT_EQ(twofish::makeKey(&key, direction, static_cast<int32_t>(bytes.size() * 8), nullptr),
              twofish::kTrue);
    for (size_t i = 0; i < bytes.size() / 4; ++i) {
        const auto *p = u8(bytes) + 4 * i;
        // Words are little-endian: bytes 01 23 45 67 become 0x67452301. The top byte is widened to
        // uint32_t before the shift because a value of 0x80 or more, shifted by 24 as an int,
        // would reach the sign bit.
        key.key32[i] = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    }
    // The words were written after makeKey ran, so everything derived from them has to be computed
    // again before a block is processed.
    ASSERT_EQ(twofish::reKey(&key), twofish::kTrue);
}

// Uses a new cipher object each time, so no chaining state passes between calls. The key is taken
// by non-const reference because the block routines may switch its direction, and the caller sees
// that change.
std::string ecb(TwofishKey &key, const std::string &in, bool encrypt) {
    TwofishCipher cipher;
    EXPECT_EQ(twofish::cipherInit(&cipher, twofish::kModeEcb, nullptr), twofish::kTrue);
    std::string out(in.size(), '\0');
    auto *o = reinterpret_cast<uint8_t *>(out.data());
    // Lengths are bits, not bytes: one block of 16 bytes is 128, and a successful call returns
    // that same number.
    const auto bits = static_cast<int32_t>(in.size() * 8);
    EXPECT_EQ(encrypt ? twofish::blockEncrypt(&cipher, &key, u8(in), bits, o)
                      : twofish::blockDecrypt(&cipher, &key, u8(in), bits, o),
              bits);
    return out;
}

} // namespace

// Every vector of the paper through the text interface (makeKey parsing the key's hex text),
// in both directions.
TEST(TwofishCore, PaperVectorsFromKeyText) {
    const auto vectors = vantrel::test::readCipherVectors("crypto/twofish.txt");
    // Without a lower bound an empty or cut-off vector file would let the loop below pass with
    // nothing checked.
    ASSERT_GE(vectors.size(), 15u);
    for (const auto &v : vectors) {
        SCOPED_TRACE(v.section + " line " + std::to_string(v.line));
        const std::string &keyText = v.text("Key");
        TwofishKey key;
        // One hex digit is four bits, so 32 digits ask for a 128-bit key and 64 digits for 256.
        ASSERT_EQ(twofish::makeKey(&key, twofish::kDirEncrypt,
                                   static_cast<int32_t>(keyText.size() * 4), keyText.c_str()),
                  twofish::kTrue);
        EXPECT_EQ(key.keyMaterial, keyText);
        EXPECT_EQ(upperHex(ecb(key, v.bytes("Plaintext"), true)), v.text("Ciphertext"));
        // The key was made for encryption and has just encrypted, so this call also relies on
        // blockDecrypt turning it round.
        EXPECT_EQ(upperHex(ecb(key, v.bytes("Ciphertext"), false)), v.text("Plaintext"));
    }
}

// The ecb_tbl.txt chains from step 1 to the last listed step (49 keys per length), with raw
// key words, checking every step the file lists.
TEST(TwofishCore, PaperChains) {
    // The inner map is ordered by step number, which is what makes begin() the first listed step
    // and rbegin() the last.
    std::map<std::string, std::map<int, vantrel::test::CipherVector>> chains;
    for (const auto &v : vantrel::test::readCipherVectors("crypto/twofish.txt"))
        if (v.has("I"))
            chains[v.section][std::stoi(v.text("I"))] = v;
    ASSERT_EQ(chains.size(), 3u);
    for (const auto &[name, steps] : chains) {
        SCOPED_TRACE(name);
        // Each step is computed from the one before, so the chain can only be seeded from step 1.
        ASSERT_EQ(steps.begin()->first, 1);
        std::string key = steps.begin()->second.bytes("Key");
        std::string pt = steps.begin()->second.bytes("Plaintext");
        const int last = steps.rbegin()->first;
        for (int i = 1; i <= last; ++i) {
            TwofishKey k;
            keyFromBytes(k, key, twofish::kDirEncrypt);
            const std::string ct = ecb(k, pt, true);
            // Steps the file does not list are still computed, since later steps depend on them;
            // they just have nothing to be compared with.
            auto listed = steps.find(i);
            if (listed != steps.end()) {
                SCOPED_TRACE("I = " + std::to_string(i));
                EXPECT_EQ(upperHex(key), listed->second.text("Key"));
                EXPECT_EQ(upperHex(pt), listed->second.text("Plaintext"));
                EXPECT_EQ(upperHex(ct), listed->second.text("Ciphertext"));
            }
            // The next key is the old plaintext followed by the old key without its last 16 bytes.
            // A 16-byte key is replaced entirely, while a 24-byte key becomes the plaintext plus
            // its own first 8 bytes. This must come before pt is overwritten with the ciphertext.
            key = pt + key.substr(0, key.size() - 16);
            pt = ct;
        }
    }
}

// Lengths are rounded up to 64, 128 or 256 in these rows: -5 gives 64, 100 gives 128 and 4096 is
// held at 256. The length is expected in the key even when its text is refused.
TEST(TwofishCore, KeyTextAndLengths) {
    struct Case {
        const char *what;
        int32_t bits;
        const char *text;
        int result;
        int32_t keyLen;
        // An empty list means the words are not compared, as in the rows whose text is refused.
        std::vector<uint32_t> words;
    };
    const Case cases[] = {
        {"64-bit text, upper case",
         64,
         "0123456789ABCDEF",
         twofish::kTrue,
         64,
         {0x67452301, 0xEFCDAB89}},
        {"64-bit text, lower case",
         64,
         "0123456789abcdef",
         twofish::kTrue,
         64,
         {0x67452301, 0xEFCDAB89}},
        {"a letter beyond F", 64, "0123456789ABCDEG", twofish::kBadKeyMaterial, 64, {}},
        {"a lower-case letter beyond f", 64, "g123456789ABCDEF", twofish::kBadKeyMaterial, 64, {}},
        {"text shorter than the length",
         128,
         "0123456789ABCDEF",
         twofish::kBadKeyMaterial,
         128,
         {}},
        {"100 bits round up to 128", 100, nullptr, twofish::kTrue, 128, {0, 0, 0, 0}},
        {"no text leaves zero words", 256, "", twofish::kTrue, 256, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"lengths above 256 are clamped", 4096, nullptr, twofish::kTrue, 256, {}},
        {"a negative length", -5, nullptr, twofish::kTrue, 64, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TwofishKey key;
        // Filling the key with a non-zero pattern shows that makeKey writes the fields itself; the
        // rows expecting zero words could otherwise pass on memory that happened to be zero.
        std::memset(&key, 0xAB, sizeof key);
        EXPECT_EQ(twofish::makeKey(&key, twofish::kDirEncrypt, c.bits, c.text), c.result);
        EXPECT_EQ(key.keyLen, c.keyLen);
        EXPECT_EQ(key.numRounds, 16);
        // 256 bits are 64 hex digits, so the terminator of the longest key text sits at index 64.
        EXPECT_EQ(key.keyMaterial[64], '\0');
        for (size_t i = 0; i < c.words.size(); ++i)
            EXPECT_EQ(key.key32[i], c.words[i]) << "word " << i;
    }

    uint32_t words[4];
    // 32 digits for 128 bits plus the terminator.
    char copy[33] = {};
    EXPECT_EQ(twofish::parseHexDword(128, "00112233445566778899AABBCCDDEEFF", words, copy), 0);
    // The leading digits 00 11 22 33 are bytes in memory order, so the word reads 0x33221100.
    EXPECT_EQ(words[0], 0x33221100u);
    EXPECT_EQ(words[3], 0xFFEEDDCCu);
    EXPECT_STREQ(copy, "00112233445566778899AABBCCDDEEFF");
}

// A 64-bit key is the 128-bit key padded with zeros, as the paper defines short keys.
TEST(TwofishCore, ShortKeysArePaddedWithZeros) {
    TwofishKey k64, k128;
    ASSERT_EQ(twofish::makeKey(&k64, twofish::kDirEncrypt, 64, "0123456789ABCDEF"), twofish::kTrue);
    ASSERT_EQ(
        twofish::makeKey(&k128, twofish::kDirEncrypt, 128, "0123456789ABCDEF0000000000000000"),
        twofish::kTrue);
    // The block's content is arbitrary; equal ciphertexts are what show that the two keys act
    // alike.
    const std::string block(16, '\x5a');
    EXPECT_EQ(ecb(k64, block, true), ecb(k128, block, true));
}

// One key instance serves both directions: the block routines reorder its round subkeys.
TEST(TwofishCore, KeyServesBothDirections) {
    const auto v = vantrel::test::readCipherVectors("crypto/twofish.txt").at(2);
    TwofishKey key;
    // Starting from the decrypt direction makes the first encryption below turn the key, so both
    // turns are exercised.
    keyFromBytes(key, v.bytes("Key"), twofish::kDirDecrypt);
    EXPECT_EQ(key.direction, twofish::kDirDecrypt);
    EXPECT_EQ(upperHex(ecb(key, v.bytes("Plaintext"), true)), v.text("Ciphertext"));
    EXPECT_EQ(key.direction, twofish::kDirEncrypt);
    EXPECT_EQ(upperHex(ecb(key, v.bytes("Ciphertext"), false)), v.text("Plaintext"));
    EXPECT_EQ(key.direction, twofish::kDirDecrypt);
    // Turning the key by hand must keep the subkey order and the direction field in step; if only
    // one changed, the next encryption would give a wrong ciphertext.
    twofish::reverseRoundSubkeys(&key, twofish::kDirEncrypt);
    EXPECT_EQ(key.direction, twofish::kDirEncrypt);
    EXPECT_EQ(upperHex(ecb(key, v.bytes("Plaintext"), true)), v.text("Ciphertext"));
}

TEST(TwofishCore, CbcChainsAcrossCalls) {
    std::mt19937 rng(7);
    const std::string keyBytes = randomBytes(rng, 32);
    const std::string data = randomBytes(rng, 16 * 7);
    const char *ivText = "000102030405060708090A0B0C0D0E0F";
    TwofishKey key;
    keyFromBytes(key, keyBytes, twofish::kDirEncrypt);

    TwofishCipher one;
    ASSERT_EQ(twofish::cipherInit(&one, twofish::kModeCbc, ivText), twofish::kTrue);
    EXPECT_EQ(one.iv32[0], 0x03020100u);
    EXPECT_EQ(one.IV[15], 0x0F);
    std::string whole(data.size(), '\0');
    twofish::blockEncrypt(&one, &key, u8(data), static_cast<int32_t>(data.size() * 8),
                          reinterpret_cast<uint8_t *>(whole.data()));

    // Block by block from the same IV, in place.
    TwofishCipher pieces;
    twofish::cipherInit(&pieces, twofish::kModeCbc, ivText);
    std::string inPlace = data;
    for (size_t off = 0; off < inPlace.size(); off += 16) {
        auto *p = reinterpret_cast<uint8_t *>(inPlace.data()) + off;
        EXPECT_EQ(twofish::blockEncrypt(&pieces, &key, p, 128, p), 128);
    }
    EXPECT_EQ(toHex(inPlace), toHex(whole));
    // After the same seven blocks both objects must hold the same chaining value, whether the data
    // came in one call or seven.
    EXPECT_EQ(std::memcmp(pieces.iv32, one.iv32, sizeof one.iv32), 0);

    // The first ciphertext block is the ECB encryption of the first block XOR the IV.
    std::string first = data.substr(0, 16);
    // The IV bytes are 0 to 15 in order, so XOR with the index i is XOR with IV byte i.
    for (int i = 0; i < 16; ++i)
        first[i] = static_cast<char>(first[i] ^ i);
    EXPECT_EQ(toHex(ecb(key, first, true)), toHex(whole.substr(0, 16)));

    // Decryption of three blocks, then four, continues the chain too (in place).
    TwofishCipher back;
    twofish::cipherInit(&back, twofish::kModeCbc, ivText);
    std::string plain = whole;
    auto *p = reinterpret_cast<uint8_t *>(plain.data());
    // Three blocks are 48 bytes, hence the offset in the next call. Decrypting in place needs each
    // ciphertext block kept until the following block has been chained with it.
    EXPECT_EQ(twofish::blockDecrypt(&back, &key, p, 3 * 128, p), 3 * 128);
    EXPECT_EQ(twofish::blockDecrypt(&back, &key, p + 48, 4 * 128, p + 48), 4 * 128);
    EXPECT_EQ(toHex(plain), toHex(data));
}

TEST(TwofishCore, IvTextAndEmptyInput) {
    TwofishCipher cipher;
    // A recognisable fill makes it visible later whether the chaining value was touched.
    std::memset(&cipher, 0x11, sizeof cipher);
    // 31 valid digits and one bad one at the very end are enough for a refusal.
    EXPECT_EQ(twofish::cipherInit(&cipher, twofish::kModeCbc, "00112233445566778899AABBCCDDEEFX"),
              twofish::kBadIv);
    // ECB ignores IV text; no text leaves the chaining value as it was.
    EXPECT_EQ(twofish::cipherInit(&cipher, twofish::kModeEcb, "not hex at all"), twofish::kTrue);
    EXPECT_EQ(twofish::cipherInit(&cipher, twofish::kModeCbc, nullptr), twofish::kTrue);
    // Had the refused text above been stored, this word would read 0x33221100.
    EXPECT_EQ(cipher.iv32[0], 0x11111111u);
    EXPECT_EQ(cipher.mode, twofish::kModeCbc);

    TwofishKey key;
    keyFromBytes(key, std::string(16, '\0'), twofish::kDirEncrypt);
    uint8_t in[16] = {}, out[16];
    std::memset(out, 0xEE, sizeof out);
    // Zero and negative lengths process nothing: the result is 0 and the 0xEE fill must survive in
    // the output.
    EXPECT_EQ(twofish::blockEncrypt(&cipher, &key, in, 0, out), 0);
    EXPECT_EQ(twofish::blockDecrypt(&cipher, &key, in, -8, out), 0);
    for (uint8_t b : out)
        EXPECT_EQ(b, 0xEE);
}

// CFB-1: the first output bit is the input bit XOR the top bit of E(IV); bits beyond the
// length are left alone; decryption restores the input; the chain continues across calls.
TEST(TwofishCore, Cfb1BitByBit) {
    std::mt19937 rng(11);
    const std::string keyBytes = randomBytes(rng, 16);
    const std::string data = randomBytes(rng, 5);
    const char *ivText = "F0E1D2C3B4A5968778695A4B3C2D1E0F";
    TwofishKey key;
    keyFromBytes(key, keyBytes, twofish::kDirEncrypt);

    TwofishCipher enc;
    ASSERT_EQ(twofish::cipherInit(&enc, twofish::kModeCfb1, ivText), twofish::kTrue);
    std::string ct(5, '\x55');
    auto *c = reinterpret_cast<uint8_t *>(ct.data());
    EXPECT_EQ(twofish::blockEncrypt(&enc, &key, u8(data), 16, c), 16);
    // The first 16 bits filled two bytes, so this call starts at byte 2. Its 20 bits take two
    // whole bytes and the top four bits of the last one, whose low half must keep the 5 of the
    // 0x55 fill.
    EXPECT_EQ(twofish::blockEncrypt(&enc, &key, u8(data) + 2, 20, c + 2), 20);
    EXPECT_EQ(enc.mode, twofish::kModeCfb1);
    EXPECT_EQ(static_cast<uint8_t>(ct[4]) & 0x0F, 0x05) << "bits past the length changed";

    // A copy is used because ecb may turn the key it is given.
    TwofishKey ivKey = key;
    TwofishCipher ivc;
    twofish::cipherInit(&ivc, twofish::kModeCfb1, ivText);
    const std::string stream = ecb(ivKey, std::string(reinterpret_cast<char *>(ivc.IV), 16), true);
    // Input, output and keystream bits XOR to zero when they agree: input 1 with keystream 1 gives
    // output 0, and 1 ^ 1 ^ 0 is 0. The mask keeps only the first bit, because later bits come
    // from later encryptions.
    EXPECT_EQ((c[0] ^ u8(data)[0] ^ u8(stream)[0]) & 0x80, 0);

    TwofishCipher dec;
    twofish::cipherInit(&dec, twofish::kModeCfb1, ivText);
    std::string back(5, '\0');
    auto *b = reinterpret_cast<uint8_t *>(back.data());
    // All 36 bits go in one call although they were encrypted as 16 and 20, so the split must
    // leave no trace.
    EXPECT_EQ(twofish::blockDecrypt(&dec, &key, c, 36, b), 36);
    EXPECT_EQ(toHex(back.substr(0, 4)), toHex(data.substr(0, 4)));
    // Only the top four bits of the last byte were decrypted; 32 + 4 makes the 36.
    EXPECT_EQ(b[4] & 0xF0, u8(data)[4] & 0xF0);
}

// ECB over many blocks (run several at a time) equals the blocks encrypted one by one.
TEST(TwofishCore, EcbBlocksAreIndependent) {
    std::mt19937 rng(13);
    TwofishKey key;
    keyFromBytes(key, randomBytes(rng, 24), twofish::kDirEncrypt);
    const std::string data = randomBytes(rng, 16 * 11);
    const std::string whole = ecb(key, data, true);
    for (size_t off = 0; off < data.size(); off += 16) {
        SCOPED_TRACE("block " + std::to_string(off / 16));
        EXPECT_EQ(toHex(ecb(key, data.substr(off, 16), true)), toHex(whole.substr(off, 16)));
        // Each pass encrypts and then decrypts with the same key, so its direction is switched
        // back and forth for every block.
        EXPECT_EQ(toHex(ecb(key, whole.substr(off, 16), false)), toHex(data.substr(off, 16)));
    }
    EXPECT_EQ(toHex(ecb(key, whole, false)), toHex(data));
}
