/*
 * Checks BlowFish2 against published vectors and against itself: modes and IV, many blocks against
 * single ones, refusals, and chunked calls against one call. Tests set key bytes and key length,
 * run a buffer through the cipher and compare the result as bytes or hex, where the helper's
 * "<null>" stands for a refused operation and an empty string for an empty result. Random keys and
 * data come from generators with fixed seeds, so a failure repeats with the same values. The
 * cipher works on blocks of 8 bytes while padding fills up to 16, which explains most of the sizes
 * used.
 */
#include "crypto/ciphers/BlowFish2.h"
#include "crypto/ciphers/CipherData.h"
#include "crypto/ciphers/CryptHeader.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/CipherVectors.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using vantrel::BlowFish2;
using vantrel::CipherData;
using vantrel::CryptHeader;
using vantrel::DataBuffer;
using vantrel::test::bytesOf;
using vantrel::test::fromBytes;
using vantrel::test::randomBytes;
using vantrel::test::resultBytes;
using vantrel::test::toHex;

namespace {

// Key bytes and key length are separate settings, and the length is in bits: a key of 16 bytes
// goes with 128.
void setKey(BlowFish2 &bf, const std::string &key, int32_t bits) {
    bf.setKeyBytes(fromBytes(key));
    bf.setKeyLength(bits);
}

// Borrows the string's storage. When it is given a temporary, the pointer is good only until the
// end of that statement.
const unsigned char *uc(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

} // namespace

// The published vectors in their own byte order: ECB, the variable-length keys from 32 bits
// up, and the CBC example; the first bytes of the padded ciphertext, then back.
TEST(BlowFish2, ReferenceVectors) {
    int checked = 0;
    for (const auto &v : vantrel::test::readCipherVectors("crypto/blowfish.txt")) {
        const std::string key = v.bytes("Key");
        if (key.size() < 4)
            continue; // shorter than BlowFish2's shortest key
        SCOPED_TRACE(v.section + " line " + std::to_string(v.line));
        BlowFish2 bf;
        setKey(bf, key, static_cast<int32_t>(key.size() * 8));
        if (v.has("IV")) {
            ASSERT_TRUE(bf.setCbcMode());
            bf.setIV(uc(v.bytes("IV")));
        }
        const std::string plain = v.bytes("Plaintext");
        const std::string ct = resultBytes(bf.encryptBuffer(fromBytes(plain)));
        // The default padding always adds 1 to 16 bytes: 8 bytes of text give (8 / 16 + 1) * 16 =
        // 16, and 16 bytes give 32.
        ASSERT_EQ(ct.size(), (plain.size() / 16 + 1) * 16);
        // Only the part covering the plaintext can match the vector, since the rest of the
        // ciphertext comes from the pad.
        EXPECT_EQ(toHex(ct.substr(0, plain.size())), toHex(v.bytes("Ciphertext")));
        EXPECT_EQ(toHex(resultBytes(bf.decryptBuffer(fromBytes(ct)))), toHex(plain));
        ++checked;
    }
    // Guards against a vector file that is read only in part: 33 ECB vectors, 21 key lengths from
    // 4 to 24 bytes, and one CBC example.
    EXPECT_EQ(checked, 33 + 21 + 1);
}

TEST(BlowFish2, ModesAndIv) {
    std::mt19937 rng(53);
    const std::string key = randomBytes(rng, 16);
    const std::string data = randomBytes(rng, 40);
    BlowFish2 ecb, cbc;
    setKey(ecb, key, 128);
    setKey(cbc, key, 128);
    EXPECT_EQ(ecb.getMode(), BlowFish2::kModeEcb) << "ECB by default";
    // These setters report success although the mode stays ECB, so their result does not tell
    // whether a mode was taken on.
    EXPECT_TRUE(ecb.setMode3());
    EXPECT_TRUE(ecb.setMode4());
    EXPECT_EQ(ecb.getMode(), BlowFish2::kModeEcb) << "mode 3 and 4 change nothing";

    ASSERT_TRUE(cbc.setCbcMode());
    const std::string c1 = resultBytes(cbc.encryptBuffer(fromBytes(data)));
    EXPECT_EQ(resultBytes(cbc.encryptBuffer(fromBytes(data))), c1) << "the IV is not advanced";
    const std::string e1 = resultBytes(ecb.encryptBuffer(fromBytes(data)));
    // CBC combines the first block with the IV by XOR. With a zero IV the first block therefore
    // equals ECB's, and the second differs because it is combined with the ciphertext before it.
    EXPECT_EQ(toHex(c1.substr(0, 8)), toHex(e1.substr(0, 8))) << "the default IV is zero";
    EXPECT_NE(toHex(c1.substr(8, 8)), toHex(e1.substr(8, 8)));

    const std::string iv = randomBytes(rng, 8);
    cbc.setIV(uc(iv));
    // A null IV is ignored: the one set just before must still be read back.
    cbc.setIV(nullptr);
    unsigned char got[8];
    cbc.getIV(got);
    EXPECT_EQ(toHex(got, 8), toHex(iv));
    const std::string c2 = resultBytes(cbc.encryptBuffer(fromBytes(data)));
    EXPECT_NE(c2, c1);
    EXPECT_EQ(toHex(resultBytes(cbc.decryptBuffer(fromBytes(c2)))), toHex(data));
}

// ECB over many blocks (run several at a time) equals the blocks encrypted one by one, and
// CBC decryption (also several at a time) undoes the serial CBC encryption.
TEST(BlowFish2, BlocksAreProcessedLikeSingleBlocks) {
    std::mt19937 rng(57);
    const std::string key = randomBytes(rng, 16);
    // 24 blocks, 192 bytes in all. As a multiple of 16 this gets no padding under scheme 3, so the
    // ciphertext has the size of the data.
    const std::string data = randomBytes(rng, 8 * 24);
    BlowFish2 bf;
    setKey(bf, key, 128);
    bf.setPaddingScheme(3);
    const std::string whole = resultBytes(bf.encryptBuffer(fromBytes(data)));
    ASSERT_EQ(whole.size(), data.size());
    for (size_t off = 0; off < data.size(); off += 8) {
        SCOPED_TRACE("block " + std::to_string(off / 8));
        // A single block is only half of the 16 bytes that padding fills up to, so only the first
        // 8 bytes of the result are compared.
        const std::string one = resultBytes(bf.encryptBuffer(fromBytes(data.substr(off, 8))));
        EXPECT_EQ(toHex(one.substr(0, 8)), toHex(whole.substr(off, 8)));
    }
    EXPECT_EQ(toHex(resultBytes(bf.decryptBuffer(fromBytes(whole)))), toHex(data));

    // Key and padding scheme stay as set; only the mode changes for the second half.
    bf.setCbcMode();
    const std::string chained = resultBytes(bf.encryptBuffer(fromBytes(data)));
    EXPECT_EQ(toHex(resultBytes(bf.decryptBuffer(fromBytes(chained)))), toHex(data));
}

TEST(BlowFish2, RefusalsAndBaseDefaults) {
    std::mt19937 rng(59);
    BlowFish2 bf;
    setKey(bf, randomBytes(rng, 8), 64);
    bf.setCbcMode();
    // Sixteen bytes ending in a zero byte, encrypted without a pad (scheme 3 adds none to
    // whole blocks): their last byte is no valid pad.
    bf.setPaddingScheme(3);
    const std::string unpadded =
        resultBytes(bf.encryptBuffer(fromBytes(randomBytes(rng, 15) + '\0')));
    ASSERT_EQ(unpadded.size(), 16u);
    // Back to the scheme whose pad is checked on decryption; under scheme 3 the unpadded message
    // would not be refused for its last byte.
    bf.setPaddingScheme(0);
    struct Case {
        const char *what;
        std::string input;
    };
    // The first row has 12 bytes, one block and a half. The second has whole blocks and fails only
    // once the pad is looked at.
    const Case cases[] = {
        {"not a whole number of blocks", unpadded.substr(0, 12)},
        {"a bad pad", unpadded},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(resultBytes(bf.decryptBuffer(fromBytes(c.input))), "<null>");
    }
    bf.setPaddingScheme(-1);
    EXPECT_EQ(resultBytes(bf.encryptBuffer(fromBytes("abc"))), "<null>") << "an unknown scheme";
    bf.setPaddingScheme(0);
    // Empty input is no failure: the result is an empty buffer, not null.
    EXPECT_EQ(resultBytes(bf.encryptBuffer(DataBuffer())), "");

    // No chunk slots and no header of its own.
    CipherData in, out;
    // 16 bytes without the terminator, so a wrong size cannot be the reason for the four refusals
    // below.
    in.setData(reinterpret_cast<const unsigned char *>("0123456789abcdef"), 16);
    EXPECT_FALSE(bf.encryptCipherData(in, out));
    EXPECT_FALSE(bf.decryptCipherData(in, out));
    EXPECT_FALSE(bf.encryptCipherDataInto(in, out));
    EXPECT_FALSE(bf.decryptCipherDataInto(in, out));
    CryptHeader header;
    bf.fillHeader(header);
    EXPECT_EQ(header.algorithm, 0);
    EXPECT_EQ(header.keyBits, 0u);
}

TEST(BlowFish2, ChainedChunksEqualOneShot) {
    struct Case {
        const char *what;
        bool cbc;
        // Sizes in call order. Chunks before the last are multiples of 16 or empty; only the last
        // one is padded and may have any size.
        std::vector<size_t> chunks;
    };
    const Case cases[] = {
        {"CBC 16+16+16", true, {16, 16, 16}},
        {"CBC, partial last chunk", true, {32, 48, 9}},
        {"CBC, empty first and last", true, {0, 32, 0}},
        {"ECB", false, {16, 32, 1}},
    };
    std::mt19937 rng(61);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        BlowFish2 bf;
        setKey(bf, randomBytes(rng, 20), 160);
        if (c.cbc)
            bf.setCbcMode();
        const std::string iv = randomBytes(rng, 8);
        bf.setIV(uc(iv));
        std::vector<std::string> parts;
        std::string plain;
        for (size_t n : c.chunks) {
            parts.push_back(randomBytes(rng, n));
            plain += parts.back();
        }
        // The reference result. It must not disturb the chunked run that follows with the same
        // object and IV.
        const std::string oneShot = resultBytes(bf.encryptBuffer(fromBytes(plain)));

        std::string chunked;
        // Leftover content on purpose: the first chunk must start from the IV and overwrite
        // whatever the chain holds.
        DataBuffer chain = fromBytes("stale chain value");
        for (size_t i = 0; i < parts.size(); ++i) {
            const DataBuffer in = fromBytes(parts[i]);
            // The position picks the call: index 0 is First, the last index is Last, and those
            // between are Next.
            DataBuffer *out = i == 0                 ? bf.encryptChunkFirst(in, chain)
                              : i + 1 < parts.size() ? bf.encryptChunkNext(in, chain)
                                                     : bf.encryptChunkLast(in, chain);
            ASSERT_NE(out, nullptr) << "chunk " << i;
            chunked += resultBytes(out);
            // Skipped after an empty first chunk, when there is no ciphertext block yet to
            // compare, and after the last chunk, whose chain value is no longer needed.
            if (c.cbc && i + 1 < parts.size() && !chunked.empty()) {
                EXPECT_EQ(toHex(bytesOf(chain)), toHex(chunked.substr(chunked.size() - 8)))
                    << "the chain holds the last ciphertext block";
            }
        }
        EXPECT_EQ(toHex(chunked), toHex(oneShot));

        // Carries the chaining block from one decrypt call to the next. It starts as zeros
        // although the IV is random, so the first call has to take the IV from the cipher object.
        unsigned char area[8] = {};
        const std::string a = oneShot.substr(0, 8);
        // Decryption is cut differently from encryption, in pieces of 8, size - 24 and 16 bytes.
        // For 48 bytes of text the ciphertext has 64, cut into 8, 40 and 16.
        const std::string b = oneShot.substr(8, oneShot.size() - 24);
        std::string back = resultBytes(bf.decryptChunkFirst(fromBytes(a), area));
        back += resultBytes(bf.decryptChunkNext(fromBytes(b), area));
        back +=
            resultBytes(bf.decryptChunkLast(fromBytes(oneShot.substr(oneShot.size() - 16)), area));
        EXPECT_EQ(toHex(back), toHex(plain));
    }

    BlowFish2 bf;
    DataBuffer chain;
    // A first chunk is never padded, so 3 bytes cannot be processed and are refused instead of
    // being held back for the next call.
    EXPECT_EQ(resultBytes(bf.encryptChunkFirst(fromBytes("odd"), chain)), "<null>");
    unsigned char area[8];
    EXPECT_EQ(resultBytes(bf.decryptChunkFirst(fromBytes("odd"), area)), "<null>");
}
