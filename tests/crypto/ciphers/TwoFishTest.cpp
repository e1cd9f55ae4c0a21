/*
 * Checks the Twofish cipher class against published vectors and against itself, over whole
 * buffers, fixed-length slots, headers and chained chunks. Whole-buffer encryption pads, so a
 * non-empty input grows to the next larger multiple of 16. Slots go without that pad and carry the
 * real length beside the data. Chunk calls run as first, next and last around a chaining value,
 * which the caller supplies when encrypting and the cipher maintains when decrypting. Refusals
 * appear as "<null>", false or 0, and random data comes from generators with fixed seeds.
 */
#include "crypto/ciphers/TwoFish.h"
#include "crypto/ciphers/CipherData.h"
#include "crypto/ciphers/CryptHeader.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/CipherVectors.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

using vantrel::CipherData;
using vantrel::CryptHeader;
using vantrel::DataBuffer;
using vantrel::TwoFish;
using vantrel::test::bytesOf;
using vantrel::test::fromBytes;
using vantrel::test::randomBytes;
using vantrel::test::resultBytes;
using vantrel::test::swap4;
using vantrel::test::toHex;

namespace {

// Sets raw key bytes without hashing, then the key length, which is chosen separately: bits need
// not match the size of key. With 32 bytes and 128 bits only the first 16 count; with 5 bytes and
// 192 bits the other 19 are zeros.
void setKey(TwoFish &tf, const std::string &key, int32_t bits) {
    tf.setKeyBytes(fromBytes(key));
    tf.setKeyLength(bits);
}

} // namespace

// The paper's vectors through the cipher class: raw key bytes, ECB, first block of the
// padded ciphertext; and back.
TEST(TwoFish, PaperVectorsInEcb) {
    const auto vectors = vantrel::test::readCipherVectors("crypto/twofish.txt");
    // Without this, an empty vector list would skip the loop and the test would pass having
    // checked nothing.
    ASSERT_FALSE(vectors.empty());
    for (const auto &v : vectors) {
        SCOPED_TRACE(v.section + " line " + std::to_string(v.line));
        TwoFish tf;
        ASSERT_TRUE(tf.setEcbMode());
        const std::string key = v.bytes("Key");
        // A 16-byte key gives 128 bits, a 24-byte key 192 and a 32-byte key 256, so for these
        // sizes no key byte is cut or added.
        setKey(tf, key, static_cast<int32_t>(key.size() * 8));
        const std::string ct = resultBytes(tf.encryptBuffer(fromBytes(v.bytes("Plaintext"))));
        // One plain block becomes two, since a full pad block follows data that already ends on a
        // block boundary. The vector describes only the first, but decryption needs both, because
        // it checks and removes the pad.
        ASSERT_EQ(ct.size(), 32u);
        EXPECT_EQ(toHex(ct.substr(0, 16)), toHex(v.bytes("Ciphertext")));
        EXPECT_EQ(toHex(resultBytes(tf.decryptBuffer(fromBytes(ct)))), toHex(v.bytes("Plaintext")));
    }
}

TEST(TwoFish, KeyLengthsAndKeyBytes) {
    struct Case {
        const char *what;
        int32_t bits;
        int32_t selected;
    };
    // Lengths go up to the next of 128, 192 and 256, so 129 selects 192 and 193 selects 256. A
    // request above 256 stays at 256, and a negative one gives the smallest size instead of an
    // error.
    const Case cases[] = {{"100", 100, 128},   {"128", 128, 128},    {"129", 129, 192},
                          {"160", 160, 192},   {"192", 192, 192},    {"193", 193, 256},
                          {"1000", 1000, 256}, {"negative", -1, 128}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TwoFish tf;
        EXPECT_EQ(tf.setKeyLength(c.bits), c.selected);
        EXPECT_EQ(tf.getKeyLength(), c.selected);
    }

    std::mt19937 rng(3);
    const std::string key32 = randomBytes(rng, 32);
    const DataBuffer data = fromBytes(randomBytes(rng, 40));
    TwoFish longKey, exactKey, shortKey, paddedKey;
    setKey(longKey, key32, 128);
    setKey(exactKey, key32.substr(0, 16), 128);
    EXPECT_EQ(resultBytes(longKey.encryptBuffer(data)), resultBytes(exactKey.encryptBuffer(data)))
        << "a 128-bit key uses the first 16 key bytes";
    setKey(shortKey, key32.substr(0, 5), 192);
    // 5 key bytes and 19 zeros make 24 bytes, exactly the 192 bits selected, so nothing is left
    // for the cipher to fill in.
    setKey(paddedKey, key32.substr(0, 5) + std::string(19, '\0'), 192);
    EXPECT_EQ(resultBytes(shortKey.encryptBuffer(data)), resultBytes(paddedKey.encryptBuffer(data)))
        << "missing key bytes are zeros";

    TwoFish fresh, phrased;
    phrased.setPassPhraseCString("pombrix");
    EXPECT_EQ(resultBytes(fresh.encryptBuffer(data)), resultBytes(phrased.encryptBuffer(data)))
        << "a new object uses the default pass phrase";
}

TEST(TwoFish, WholeBufferPaddingAndCbc) {
    std::mt19937 rng(5);
    TwoFish tf;
    setKey(tf, randomBytes(rng, 32), 256);
    // A refused mode must leave the current one alone, because the same object goes on to the CBC
    // checks below.
    EXPECT_FALSE(tf.setMode3());
    EXPECT_FALSE(tf.setMode4());

    for (size_t size : {0u, 1u, 15u, 16u, 17u, 100u, 4096u}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string plain = randomBytes(rng, size);
        const DataBuffer in = fromBytes(plain);
        const std::string ct = resultBytes(tf.encryptBuffer(in));
        EXPECT_EQ(bytesOf(in), plain) << "the input is left unchanged";
        // The pad is 1 to 16 bytes long: 15 bytes give (0 + 1) * 16 = 16, 16 give 32 and 100 give
        // (6 + 1) * 16 = 112. Empty input is the exception and gets no pad block.
        EXPECT_EQ(ct.size(), size == 0 ? 0 : (size / 16 + 1) * 16);
        EXPECT_EQ(resultBytes(tf.encryptBuffer(in)), ct) << "the IV is not advanced";
        EXPECT_EQ(resultBytes(tf.decryptBuffer(fromBytes(ct))), plain);
    }

    // CBC from the built-in IV: the first block is the ECB encryption of block XOR IV.
    unsigned char iv[16];
    tf.getIV(iv);
    EXPECT_EQ(toHex(iv, 16), toHex(TwoFish::kDefaultIv, 16));
    const std::string block = randomBytes(rng, 16);
    std::string xored = block;
    for (int i = 0; i < 16; ++i)
        xored[i] = static_cast<char>(xored[i] ^ iv[i]);
    // This second object serves as the bare block cipher. It gets the same 32 raw key bytes but no
    // call to setKeyLength, so the comparison relies on a new object using 256 bits.
    TwoFish ecb;
    DataBuffer key;
    tf.getKeyBytes(key);
    ecb.setKeyBytes(key);
    ecb.setEcbMode();
    // Only the first block can be compared. The second is the pad block, which CBC combines with
    // the first ciphertext block before encrypting and ECB does not.
    EXPECT_EQ(resultBytes(tf.encryptBuffer(fromBytes(block))).substr(0, 16),
              resultBytes(ecb.encryptBuffer(fromBytes(xored))).substr(0, 16));

    // Another IV gives another ciphertext; a null IV changes nothing.
    const std::string before = resultBytes(tf.encryptBuffer(fromBytes(block)));
    tf.setIV(nullptr);
    EXPECT_EQ(resultBytes(tf.encryptBuffer(fromBytes(block))), before);
    const unsigned char zeros[16] = {};
    tf.setIV(zeros);
    EXPECT_NE(resultBytes(tf.encryptBuffer(fromBytes(block))), before);
}

TEST(TwoFish, DecryptionFailuresAndByteSwap) {
    std::mt19937 rng(9);
    const std::string key = randomBytes(rng, 32);
    TwoFish tf;
    setKey(tf, key, 256);
    const std::string plain = randomBytes(rng, 32);
    const std::string ct = resultBytes(tf.encryptBuffer(fromBytes(plain)));

    struct Case {
        const char *what;
        std::string input;
    };
    // ct has 48 bytes: 32 of data and a full pad block. 40 bytes fail on size; 32 are whole
    // blocks, but the last one then decrypts to random data. A random block ends in 0x01, which
    // can pass as a one-byte pad, about once in 256 times, so changing the seed could upset this
    // case or the wrong-key check.
    const Case cases[] = {
        {"not a whole number of blocks", ct.substr(0, 40)},
        {"the pad block cut off", ct.substr(0, 32)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(resultBytes(tf.decryptBuffer(fromBytes(c.input))), "<null>");
    }
    TwoFish wrongKey;
    setKey(wrongKey, randomBytes(rng, 32), 256);
    EXPECT_EQ(resultBytes(wrongKey.decryptBuffer(fromBytes(ct))), "<null>") << "a wrong key";

    // The pad block of 16 bytes of 0x10 reads the same swapped, so only the data changes.
    TwoFish swapping;
    setKey(swapping, key, 256);
    swapping.setByteSwap(true);
    EXPECT_EQ(toHex(resultBytes(swapping.decryptBuffer(fromBytes(ct)))), toHex(swap4(plain)));

    // decryptInto keeps the padding and never swaps.
    DataBuffer out;
    out.append("old content");
    // The result counts bits: 48 bytes, pad included, give 384. The old content of out is
    // replaced, not extended.
    EXPECT_EQ(swapping.decryptInto(fromBytes(ct), out), 48 * 8);
    EXPECT_EQ(bytesOf(out), plain + std::string(16, '\x10'));
    DataBuffer untouched = fromBytes("keep");
    // Empty input and a partial block both return 0, so the result does not tell them apart. In
    // either case the output buffer keeps what it held.
    EXPECT_EQ(tf.decryptInto(DataBuffer(), untouched), 0);
    EXPECT_EQ(tf.decryptInto(fromBytes(ct.substr(0, 20)), untouched), 0);
    EXPECT_EQ(bytesOf(untouched), "keep");
}

TEST(TwoFish, ChunkSlots) {
    std::mt19937 rng(13);
    TwoFish tf;
    setKey(tf, randomBytes(rng, 16), 128);
    const std::string plain = randomBytes(rng, 20);

    CipherData in, enc, dec;
    in.setData(reinterpret_cast<const unsigned char *>(plain.data()), 20);
    // The slot rounds 20 up to two blocks, 32 bytes. There is no pad from which decryption could
    // recover the length, so the 20 travels as a separate number from in to enc to dec.
    ASSERT_EQ(in.getPaddedLength(), 32);
    ASSERT_TRUE(tf.encryptCipherData(in, enc));
    EXPECT_EQ(enc.getLength(), 20);
    ASSERT_EQ(enc.getPaddedLength(), 32);
    // The whole padded length, zero tail included, is encrypted in one chain from the IV.
    const std::string zeroCompleted = plain + std::string(12, '\0');
    // encryptBuffer turns the 32 bytes into 48, and cutting off its pad block leaves the part that
    // a slot holds.
    EXPECT_EQ(toHex(enc.getData(), 32),
              toHex(resultBytes(tf.encryptBuffer(fromBytes(zeroCompleted))).substr(0, 32)));

    ASSERT_TRUE(tf.decryptCipherData(enc, dec));
    EXPECT_EQ(dec.getLength(), 20);
    EXPECT_EQ(toHex(dec.getData(), 32), toHex(zeroCompleted));

    // The Into forms write into storage the caller made large enough, else refuse.
    CipherData into;
    // The padded length is what has to fit: 32 bytes hold both blocks, while the 16 bytes of small
    // do not, and the call refuses instead of enlarging the slot.
    into.allocate(32);
    ASSERT_TRUE(tf.decryptCipherDataInto(enc, into));
    EXPECT_EQ(toHex(into.getData(), 20), toHex(plain));
    CipherData small;
    small.allocate(16);
    EXPECT_FALSE(tf.encryptCipherDataInto(in, small));

    CipherData empty;
    // enc still holds the 32 bytes from above, so the null data afterwards is the work of this
    // call. It returns true: empty input is not a failure.
    EXPECT_TRUE(tf.encryptCipherData(empty, enc));
    EXPECT_EQ(enc.getData(), nullptr) << "an empty input frees the output";
}

TEST(TwoFish, Header) {
    struct Case {
        const char *what;
        int32_t bits;
        bool ecb;
        uint8_t mode;
    };
    // 100 is rounded up to 128, so the last row also shows that the header carries the length
    // selected, not the one requested. Mode 0 stands for CBC and 1 for ECB.
    const Case cases[] = {
        {"256 CBC", 256, false, 0}, {"192 ECB", 192, true, 1}, {"128 CBC", 100, false, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TwoFish tf;
        tf.setKeyLength(c.bits);
        if (c.ecb)
            tf.setEcbMode();
        CryptHeader header;
        tf.fillHeader(header);
        EXPECT_TRUE(header.isValid());
        EXPECT_EQ(header.algorithm, CryptHeader::kAlgorithmTwoFish);
        EXPECT_EQ(header.mode, c.mode);
        EXPECT_EQ(header.plainLength, 0u);
        EXPECT_EQ(header.keyBits, static_cast<uint32_t>(tf.getKeyLength()));

        TwoFish other;
        // 999 selects 256, so in the 192-bit and 128-bit rows applyHeader has to change the length
        // for the check to pass.
        other.setKeyLength(999);
        other.applyHeader(header);
        EXPECT_EQ(other.getKeyLength(), tf.getKeyLength());
        EXPECT_EQ(other.getMode(), tf.getMode());
    }
}

// Chained chunks give exactly the bytes of one whole-buffer operation, in both modes and
// across the core's slice size, and decrypt back chunk by chunk.
TEST(TwoFish, ChainedChunksEqualOneShot) {
    struct Case {
        const char *what;
        bool ecb;
        std::vector<size_t> chunks;
    };
    // Every chunk but the last is a whole number of blocks, because the chain continues from a
    // full ciphertext block. The last may be partial or empty: in {48, 0} it brings no data but
    // still yields the 16-byte pad block, for 64 bytes in total. The first chunk of the final row
    // is one block over 1 MiB.
    const Case cases[] = {
        {"CBC 16+16+16", false, {16, 16, 16}},
        {"CBC with a partial last chunk", false, {32, 64, 5}},
        {"CBC, first chunk only and an empty last", false, {48, 0}},
        {"ECB", true, {16, 32, 31}},
        {"CBC past one core slice", false, {(1u << 20) + 16, 48, 7}},
    };
    std::mt19937 rng(17);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TwoFish tf;
        setKey(tf, randomBytes(rng, 24), 192);
        const std::string iv = randomBytes(rng, 16);
        tf.setIV(reinterpret_cast<const unsigned char *>(iv.data()));
        if (c.ecb)
            tf.setEcbMode();
        std::vector<std::string> parts;
        std::string plain;
        for (size_t n : c.chunks) {
            parts.push_back(randomBytes(rng, n));
            plain += parts.back();
        }
        const std::string oneShot = resultBytes(tf.encryptBuffer(fromBytes(plain)));

        std::string chunked;
        DataBuffer chainIv;
        for (size_t i = 0; i < parts.size(); ++i) {
            const DataBuffer in = fromBytes(parts[i]);
            // The first call starts from the IV set on the cipher, and later ones take theirs from
            // the caller. Each row has at least two chunks, so the sequence ends in
            // encryptChunkLast, the step that adds the pad.
            DataBuffer *out = i == 0                 ? tf.encryptChunkFirst(in)
                              : i + 1 < parts.size() ? tf.encryptChunkNext(in, chainIv)
                                                     : tf.encryptChunkLast(in, chainIv);
            ASSERT_NE(out, nullptr) << "chunk " << i;
            chunked += resultBytes(out);
            // The caller carries the chain: the last 16 ciphertext bytes so far become the IV of
            // the next chunk. With a stale value here, the CBC rows would differ from the one-shot
            // result from the second chunk on.
            chainIv.clear();
            chainIv.append(chunked.substr(chunked.size() - 16));
        }
        EXPECT_EQ(chunked.size(), oneShot.size());
        // EXPECT_TRUE keeps a failure from printing both strings, which exceed a mebibyte in the
        // last row.
        EXPECT_TRUE(chunked == oneShot);

        // Decrypt in chunks of other sizes: two blocks, then the rest.
        unsigned char chain[16];
        // With 101 plain bytes the ciphertext has 112: a takes 32, b takes 64 and z the final 16,
        // which hold 5 bytes of data and 11 of padding.
        const std::string a = oneShot.substr(0, 32);
        const std::string b = oneShot.substr(32, oneShot.size() - 48);
        const std::string z = oneShot.substr(oneShot.size() - 16);
        // chain is uninitialised until decryptChunkFirst fills it, and the later calls continue
        // from it. The calls must therefore run in this order on the same array.
        std::string back = resultBytes(tf.decryptChunkFirst(fromBytes(a), chain));
        back += resultBytes(tf.decryptChunkNext(fromBytes(b), chain));
        back += resultBytes(tf.decryptChunkLast(fromBytes(z), chain));
        EXPECT_TRUE(back == plain);
    }
}

TEST(TwoFish, ChainedChunkFailures) {
    std::mt19937 rng(19);
    TwoFish tf;
    setKey(tf, randomBytes(rng, 32), 256);
    DataBuffer iv;
    EXPECT_EQ(resultBytes(tf.encryptChunkFirst(fromBytes(randomBytes(rng, 20)))), "<null>")
        << "a first chunk of partial blocks";
    EXPECT_EQ(resultBytes(tf.encryptChunkNext(fromBytes(randomBytes(rng, 8)), iv)), "<null>");
    // An empty first chunk is accepted: it yields an empty buffer, not the null of a refusal, and
    // no pad.
    EXPECT_EQ(resultBytes(tf.encryptChunkFirst(DataBuffer())), "");

    unsigned char chain[16];
    const std::string ct = resultBytes(tf.encryptBuffer(fromBytes(randomBytes(rng, 32))));
    EXPECT_EQ(resultBytes(tf.decryptChunkFirst(fromBytes(ct.substr(0, 24)), chain)), "<null>");
    TwoFish wrongKey;
    setKey(wrongKey, randomBytes(rng, 32), 256);
    // A wrong key goes unnoticed here, because a first chunk has no pad to check and the caller
    // simply receives garbage. The pad in the last chunk is the first thing that can expose it, so
    // earlier output stays provisional until decryptChunkLast succeeds.
    EXPECT_NE(resultBytes(wrongKey.decryptChunkFirst(fromBytes(ct.substr(0, 32)), chain)),
              "<null>");
    EXPECT_EQ(resultBytes(wrongKey.decryptChunkLast(fromBytes(ct.substr(32)), chain)), "<null>")
        << "a bad pad";
}
