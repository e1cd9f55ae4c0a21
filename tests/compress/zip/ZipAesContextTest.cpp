/*
 * Covers the zip AES layer from key setup to authentication code, with two helpers, init and
 * encrypt, that fix the salt so separate runs can be compared. A context must be set up from a
 * password first, then fed the data in order, in pieces of whatever size, and then finished to get
 * the code. The block cipher is tested against standard vectors, and the counter test uses that
 * same cipher as its reference for the key stream.
 */
#include "compress/zip/ZipAesContext.h"
#include "tests/support/CipherVectors.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using vantrel::AesEncryptSchedule;
using vantrel::ZipAesContext;
using vantrel::test::fromHex;
using vantrel::test::toHex;

namespace {

// zipAesInit is given no salt length, so this array has to hold as many bytes as the most
// demanding mode reads.
const unsigned char kSalt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

const unsigned char *bytes(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// Returns the library's own result, 0 for success. The password goes in with an explicit length,
// so an empty one is a valid pointer with length 0.
int init(uint32_t modeOrBits, const std::string &password, ZipAesContext &ctx,
         unsigned char verifier[2]) {
    return vantrel::zipAesInit(modeOrBits, bytes(password), static_cast<uint32_t>(password.size()),
                               kSalt, verifier, ctx);
}

// Both members hold raw bytes that may include zeros, so they are built with explicit lengths and
// compared as hex.
struct Encrypted {
    std::string data;
    std::string code;
};

// Encrypts in one call, or in random pieces (some empty) when `rng` is given.
Encrypted encrypt(uint32_t mode, const std::string &plain, std::mt19937 *rng) {
    ZipAesContext ctx;
    unsigned char verifier[2];
    EXPECT_EQ(init(mode, "secret", ctx, verifier), 0);
    // Encryption overwrites its buffer, so it works on a copy and the caller's plain text stays
    // available for comparison.
    std::string data = plain;
    auto *p = reinterpret_cast<unsigned char *>(data.data());
    if (!rng) {
        vantrel::zipAesEncrypt(p, data.size(), ctx);
    } else {
        for (size_t at = 0; at < data.size();) {
            // The remainder gives 0 to 599. A zero leaves the position where it was and the loop
            // draws again, and the minimum caps the last piece: 1025 bytes may be cut as 599, 0
            // and 426. Cuts that are no multiple of 16 force the context to carry a partly used
            // key stream block into the next call.
            const size_t n = std::min<size_t>(data.size() - at, (*rng)() % 600);
            vantrel::zipAesEncrypt(p + at, n, ctx);
            at += n;
        }
    }
    unsigned char code[10];
    EXPECT_EQ(vantrel::zipAesFinish(code, ctx), 10);
    return {data, std::string(reinterpret_cast<char *>(code), 10)};
}

} // namespace

// The password limit is tested before the mode; key lengths in bits select the modes.
TEST(ZipAesContext, InitResults) {
    struct Case {
        const char *what;
        uint32_t modeOrBits;
        size_t passwordLength;
        int result;
        uint32_t mode;
    };
    const Case cases[] = {
        {"mode 1", 1, 6, 0, 1},
        {"mode 3", 3, 0, 0, 3},
        {"128 bits", 128, 6, 0, 1},
        {"192 bits", 192, 6, 0, 2},
        {"256 bits", 256, 6, 0, 3},
        {"a 128-byte password", 2, 128, 0, 2},
        {"a 129-byte password", 2, 129, vantrel::kZipAesPasswordTooLong, 0},
        {"mode 0", 0, 6, vantrel::kZipAesBadMode, 0},
        {"mode 4", 4, 6, vantrel::kZipAesBadMode, 0},
        {"long password and bad mode", 7, 200, vantrel::kZipAesPasswordTooLong, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ZipAesContext ctx;
        unsigned char verifier[2];
        EXPECT_EQ(init(c.modeOrBits, std::string(c.passwordLength, 'p'), ctx, verifier), c.result);
        // The mode column means something only for rows that succeed, so failing rows compare just
        // the result code.
        if (c.result == 0) {
            EXPECT_EQ(ctx.mode, c.mode);
            EXPECT_EQ(ctx.passwordLength, c.passwordLength);
        }
    }
}

// FIPS-197 appendix C through aesSetEncryptKey (lengths in bytes or bits) and aesEncryptBlock;
// other lengths leave the schedule unusable and the output untouched.
TEST(ZipAesContext, BlockCipher) {
    const auto vectors = vantrel::test::readCipherVectors("crypto/aes-fips197.txt");
    int checked = 0;
    for (const auto &v : vectors) {
        if (v.section != "ECB")
            continue;
        const std::string key = v.bytes("Key");
        for (uint32_t length :
             {static_cast<uint32_t>(key.size()), static_cast<uint32_t>(key.size() * 8)}) {
            AesEncryptSchedule schedule;
            ASSERT_EQ(vantrel::aesSetEncryptKey(bytes(key), length, schedule), 1) << length;
            // 16, 24 and 32 key bytes give 10, 12 and 14 rounds, whether the length was passed as
            // bytes or as bits.
            EXPECT_EQ(schedule.rounds, static_cast<int32_t>(key.size() / 4 + 6));
            unsigned char out[16];
            ASSERT_EQ(vantrel::aesEncryptBlock(bytes(v.bytes("Plaintext")), out, schedule), 1);
            EXPECT_EQ(toHex(out, 16), v.text("Ciphertext")) << "line " << v.line;
            ++checked;
        }
    }
    // Three keys, each with two ways of giving the length. Without this count, a vector file that
    // yields no ECB sections would let the test pass without checking anything.
    EXPECT_EQ(checked, 6);

    const std::string key(64, '\x11');
    for (uint32_t length : {0u, 15u, 17u, 64u, 127u}) {
        AesEncryptSchedule schedule;
        EXPECT_EQ(vantrel::aesSetEncryptKey(bytes(key), length, schedule), 0) << length;
        unsigned char out[16] = {0xEE};
        EXPECT_EQ(vantrel::aesEncryptBlock(bytes(key), out, schedule), 0);
        EXPECT_EQ(out[0], 0xEE);
    }
}

// Encrypting zeros exposes the key stream: block k is the AES of the counter block holding k
// little-endian in its first 8 bytes (block 256 is 00 01 00 ... 00), the first block uses 1.
TEST(ZipAesContext, CounterBlocks) {
    // One block more than 65536, so that the counter carries into its second byte at block 256 and
    // into its third at block 65536.
    const size_t blocks = 65537;
    const std::string zeros(blocks * 16, '\0');
    ZipAesContext ctx;
    unsigned char verifier[2];
    ASSERT_EQ(init(3, "secret", ctx, verifier), 0);
    std::string stream = zeros;
    vantrel::zipAesCtrXor(reinterpret_cast<unsigned char *>(stream.data()), stream.size(), ctx);

    struct Case {
        uint64_t block;
        const char *counter;
    };
    const Case cases[] = {
        {1, "01000000000000000000000000000000"},     {255, "ff000000000000000000000000000000"},
        {256, "00010000000000000000000000000000"},   {257, "01010000000000000000000000000000"},
        {65536, "00000100000000000000000000000000"}, {65537, "01000100000000000000000000000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.block);
        unsigned char expected[16];
        // The expected block is made with the context's own key schedule, so a mismatch points at
        // the counter and not at key derivation.
        ASSERT_EQ(vantrel::aesEncryptBlock(bytes(fromHex(c.counter)), expected, ctx.schedule), 1);
        // Blocks count from 1, so block 257 starts at byte 256 * 16 = 4096 of the stream.
        EXPECT_EQ(toHex(stream.substr((c.block - 1) * 16, 16)), toHex(expected, 16));
    }
}

// Data of 16 k + r bytes encrypted in one call or in random pieces gives the same bytes and
// the same code, for every key length; decryption reverses it and authenticates the same.
TEST(ZipAesContext, PiecesEqualOneCall) {
    std::mt19937 rng(131);
    for (uint32_t mode = 1; mode <= 3; ++mode) {
        for (size_t length : {0u, 1u, 15u, 16u, 17u, 511u, 1024u, 1025u, 5000u, 20011u}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(length));
            const std::string plain = vantrel::test::randomBytes(rng, length);
            const Encrypted whole = encrypt(mode, plain, nullptr);
            // The generator moves on between rounds, so each round cuts the same plain text
            // differently.
            for (int round = 0; round < 3; ++round) {
                const Encrypted pieces = encrypt(mode, plain, &rng);
                EXPECT_EQ(toHex(pieces.data), toHex(whole.data));
                EXPECT_EQ(toHex(pieces.code), toHex(whole.code));
            }
            ZipAesContext ctx;
            unsigned char verifier[2];
            // Decryption needs a fresh context, because the key stream has to start again at block
            // 1.
            ASSERT_EQ(init(mode, "secret", ctx, verifier), 0);
            std::string back = whole.data;
            auto *p = reinterpret_cast<unsigned char *>(back.data());
            // The first piece is a third of the data. For 5000 bytes that is 1666, which is 104
            // blocks and 2 bytes, so the second call starts inside a block; for a single byte the
            // first piece is empty.
            const size_t half = back.size() / 3;
            vantrel::zipAesDecrypt(p, half, ctx);
            vantrel::zipAesDecrypt(p + half, back.size() - half, ctx);
            unsigned char code[10];
            vantrel::zipAesFinish(code, ctx);
            EXPECT_EQ(back, plain);
            EXPECT_EQ(toHex(code, 10), toHex(whole.code));
        }
    }
}
