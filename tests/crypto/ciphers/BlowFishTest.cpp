/*
 * Checks BlowFish, whose word order differs from that of BlowFish2: published vectors and a direct
 * comparison tie the two together by reversing groups of 4 bytes. The remaining tests cover key
 * lengths, padding schemes, byte swapping, CipherData slots, the header, and chunked calls against
 * one call. Two routes run through the class: encryptInto and decryptInto fill up with zeros and
 * know no pad, while encryptBuffer and decryptBuffer apply the padding scheme and can refuse.
 * Random input comes from generators with fixed seeds, so results repeat.
 */
#include "crypto/ciphers/BlowFish.h"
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

using vantrel::BlowFish;
using vantrel::BlowFish2;
using vantrel::CipherData;
using vantrel::CryptHeader;
using vantrel::DataBuffer;
using vantrel::test::bytesOf;
using vantrel::test::fromBytes;
using vantrel::test::randomBytes;
using vantrel::test::resultBytes;
using vantrel::test::swap4;
using vantrel::test::toHex;

namespace {

// A template because the tests set up BlowFish and BlowFish2 with the same key and compare them.
template <class Cipher> void setKey(Cipher &c, const std::string &key, int32_t bits) {
    c.setKeyBytes(fromBytes(key));
    c.setKeyLength(bits);
}

// Encrypts without a pad, so whole blocks of 16 come back at their own size. The EXPECT reports a
// failure but does not stop the caller, which then compares whatever is in out.
std::string ecbRaw(BlowFish &bf, const std::string &in) {
    DataBuffer out;
    EXPECT_TRUE(bf.encryptInto(fromBytes(in), out));
    return bytesOf(out);
}

} // namespace

// The published vectors take the halves most significant byte first; BlowFish reads them the
// other way, so its answer is the vector's with every 4-byte group reversed on both sides.
TEST(BlowFish, ReferenceVectorsInItsWordOrder) {
    int checked = 0;
    for (const auto &v : vantrel::test::readCipherVectors("crypto/blowfish.txt")) {
        if (v.section == "CBC")
            continue;
        const std::string key = v.bytes("Key");
        if (key.size() < 5)
            continue; // shorter than BlowFish's shortest key
        SCOPED_TRACE(v.section + " line " + std::to_string(v.line));
        BlowFish bf;
        setKey(bf, key, static_cast<int32_t>(key.size() * 8));
        // swap4 turns 01 23 45 67 into 67 45 23 01. The plaintext is swapped on the way in and the
        // ciphertext on the way out; leaving out either one would break the match.
        const std::string ct = ecbRaw(bf, swap4(v.bytes("Plaintext")));
        EXPECT_EQ(toHex(swap4(ct)), toHex(v.bytes("Ciphertext")));
        DataBuffer back;
        ASSERT_TRUE(bf.decryptInto(fromBytes(ct), back));
        EXPECT_EQ(toHex(swap4(bytesOf(back))), toHex(v.bytes("Plaintext")));
        ++checked;
    }
    // The 33 ECB vectors and 20 key lengths from 5 to 24 bytes. The 4-byte key that BlowFish2
    // accepts is too short here.
    EXPECT_EQ(checked, 33 + 20);
}

// BlowFish(block) = swap4(BlowFish2(swap4(block))) for any key and data.
TEST(BlowFish, WordOrderRelationToBlowFish2) {
    std::mt19937 rng(23);
    // From the shortest key BlowFish accepts to the longest, 448 bits or 56 bytes. The key always
    // has 56 bytes, of which a shorter length uses the first ones.
    for (int32_t bits : {40, 64, 128, 256, 448}) {
        SCOPED_TRACE(bits);
        const std::string key = randomBytes(rng, 56);
        const std::string data = randomBytes(rng, 64);
        BlowFish bf;
        BlowFish2 bf2;
        setKey(bf, key, bits);
        setKey(bf2, key, bits);
        // Scheme 3 adds nothing to 64 bytes. A pad would be added after the swap and could differ
        // between the two sides of the comparison.
        bf.setPaddingScheme(3);
        bf2.setPaddingScheme(3);
        const std::string one = resultBytes(bf.encryptBuffer(fromBytes(data)));
        const std::string two = resultBytes(bf2.encryptBuffer(fromBytes(swap4(data))));
        ASSERT_EQ(one.size(), 64u);
        EXPECT_EQ(toHex(one), toHex(swap4(two)));
        EXPECT_NE(toHex(one), toHex(two)) << "the classes are not interchangeable";
    }
}

TEST(BlowFish, KeyLengths) {
    struct Case {
        const char *what;
        int32_t bits;
        int32_t blowFish;
        int32_t blowFish2;
    };
    // Lengths are rounded down to whole bytes and held within limits: 100 bits become 96, 447
    // become 440, 1000 become 448. Below the minimum the classes differ, with 40 bits for BlowFish
    // and 32 for BlowFish2; negative values end there too.
    const Case cases[] = {{"20", 20, 40, 32},       {"32", 32, 40, 32},
                          {"100", 100, 96, 96},     {"447", 447, 440, 440},
                          {"1000", 1000, 448, 448}, {"negative", -9, 40, 32}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        BlowFish bf;
        BlowFish2 bf2;
        // The setter returns the length really in use, which may differ from the one asked for.
        EXPECT_EQ(bf.setKeyLength(c.bits), c.blowFish);
        EXPECT_EQ(bf2.setKeyLength(c.bits), c.blowFish2);
    }

    // Missing key bytes are zeros; bytes past the key length are ignored.
    std::mt19937 rng(29);
    const std::string key = randomBytes(rng, 20);
    const DataBuffer data = fromBytes(randomBytes(rng, 24));
    BlowFish shortKey, padded, longKey, exact;
    // 64 bits need 8 bytes and only 3 are given, so the result must equal that of a key with five
    // zero bytes appended.
    setKey(shortKey, key.substr(0, 3), 64);
    setKey(padded, key.substr(0, 3) + std::string(5, '\0'), 64);
    EXPECT_EQ(resultBytes(shortKey.encryptBuffer(data)), resultBytes(padded.encryptBuffer(data)));
    // 128 bits use 16 of the 20 bytes, and the last four must have no influence.
    setKey(longKey, key, 128);
    setKey(exact, key.substr(0, 16), 128);
    EXPECT_EQ(resultBytes(longKey.encryptBuffer(data)), resultBytes(exact.encryptBuffer(data)));

    // Setting a pass phrase alone does not change what the cipher produces: the result equals that
    // of an object with no key set.
    BlowFish fresh, phrased;
    phrased.setPassPhraseCString("pombrix");
    EXPECT_EQ(resultBytes(fresh.encryptBuffer(data)), resultBytes(phrased.encryptBuffer(data)));
}

// encryptInto keeps a completed partial block whole, so every byte decrypts again.
TEST(BlowFish, EncryptIntoKeepsTheRoundedSize) {
    std::mt19937 rng(31);
    BlowFish bf;
    setKey(bf, randomBytes(rng, 16), 128);
    const std::string plain = randomBytes(rng, 12);
    DataBuffer out;
    // Old content must be replaced, not extended: the size below is 16 and not 24.
    out.append("previous");
    ASSERT_TRUE(bf.encryptInto(fromBytes(plain), out));
    ASSERT_EQ(out.getSize(), 16u);
    EXPECT_EQ(toHex(bytesOf(out)), toHex(ecbRaw(bf, plain + std::string(4, '\0'))));
    DataBuffer back;
    ASSERT_TRUE(bf.decryptInto(out, back));
    // The four zeros stay because nothing records the original length of 12; a caller who needs it
    // has to keep it.
    EXPECT_EQ(toHex(bytesOf(back)), toHex(plain + std::string(4, '\0')));

    // In place, and the empty cases.
    DataBuffer same = fromBytes(plain);
    // Input and output may be the same buffer, and the result must equal the one written to a
    // separate buffer.
    ASSERT_TRUE(bf.encryptInto(same, same));
    EXPECT_EQ(bytesOf(same), bytesOf(out));
    // Empty input is handled differently in the two directions: encryption empties the output,
    // decryption leaves it as it was.
    ASSERT_TRUE(bf.encryptInto(DataBuffer(), out));
    EXPECT_EQ(out.getSize(), 0u);
    DataBuffer keep = fromBytes("keep");
    ASSERT_TRUE(bf.decryptInto(DataBuffer(), keep));
    EXPECT_EQ(bytesOf(keep), "keep");
}

TEST(BlowFish, PaddingSchemesAndFailures) {
    struct Case {
        const char *what;
        // Decides how the last block is filled up and whether decryption removes the filling
        // again.
        int32_t scheme;
        size_t size;
        size_t cipherSize; // 0: encryption fails
        bool exact;        // decryption gives back exactly the input
    };
    // Sizes round up to 16: 13 bytes give 16. Scheme 0 adds a pad even to aligned data, so 32 give
    // 48, while scheme 2 leaves 16 at 16. Schemes 3 and 4 cannot tell filling from data, so it
    // remains after decryption.
    const Case cases[] = {
        {"scheme 0, partial block", 0, 13, 16, true},
        {"scheme 0, aligned: a whole pad block", 0, 32, 48, true},
        {"scheme 1", 1, 20, 32, true},
        {"scheme 2, aligned: no pad", 2, 16, 16, true},
        {"scheme 3 zeros stay", 3, 5, 16, false},
        {"scheme 4 blanks stay", 4, 17, 32, false},
        {"unknown scheme", 9, 10, 0, false},
    };
    std::mt19937 rng(37);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        BlowFish bf;
        setKey(bf, randomBytes(rng, 16), 128);
        // All the mode setters report success. ECB is chosen last, so the sizes and round trips
        // below are those of ECB.
        EXPECT_TRUE(bf.setCbcMode() && bf.setMode3() && bf.setMode4() && bf.setEcbMode());
        bf.setPaddingScheme(c.scheme);
        const std::string plain = randomBytes(rng, c.size);
        const DataBuffer in = fromBytes(plain);
        const std::string ct = resultBytes(bf.encryptBuffer(in));
        // encryptBuffer must leave its input unchanged, with no padding written into it.
        EXPECT_EQ(bytesOf(in), plain);
        if (c.cipherSize == 0) {
            EXPECT_EQ(ct, "<null>");
            continue;
        }
        ASSERT_EQ(ct.size(), c.cipherSize);
        // For 5 bytes under scheme 3 this has 16 bytes, the text and eleven zeros, so the inexact
        // rows compare only the front.
        const std::string back = resultBytes(bf.decryptBuffer(fromBytes(ct)));
        if (c.exact)
            EXPECT_EQ(toHex(back), toHex(plain));
        else
            EXPECT_EQ(toHex(back.substr(0, c.size)), toHex(plain));
    }

    BlowFish bf, wrongKey;
    setKey(bf, randomBytes(rng, 16), 128);
    setKey(wrongKey, randomBytes(rng, 16), 128);
    const std::string ct = resultBytes(bf.encryptBuffer(fromBytes(randomBytes(rng, 40))));
    // Data decrypted with a wrong key could end in a valid pad by chance. The fixed seed keeps
    // this outcome the same on each run, but adding or removing a random draw above changes the
    // data.
    EXPECT_EQ(resultBytes(wrongKey.decryptBuffer(fromBytes(ct))), "<null>") << "a bad pad";
    EXPECT_EQ(resultBytes(bf.encryptBuffer(DataBuffer())), "");
    EXPECT_EQ(resultBytes(bf.decryptBuffer(DataBuffer())), "");
}

TEST(BlowFish, ByteSwapBeforeUnpadding) {
    std::mt19937 rng(41);
    const std::string key = randomBytes(rng, 16);
    BlowFish enc, dec;
    setKey(enc, key, 128);
    setKey(dec, key, 128);
    // Only the decrypting object swaps, so the reversed groups show up in the result. Swapping
    // comes before the pad is removed, and 24 bytes are six whole groups that the pad does not
    // share.
    dec.setByteSwap(true);
    const std::string plain = randomBytes(rng, 24);
    // 24 bytes pad with eight 0x08, which swapping leaves in place.
    const std::string ct = resultBytes(enc.encryptBuffer(fromBytes(plain)));
    EXPECT_EQ(toHex(resultBytes(dec.decryptBuffer(fromBytes(ct)))), toHex(swap4(plain)));
}

TEST(BlowFish, ChunkSlotsAndHeader) {
    std::mt19937 rng(43);
    BlowFish bf;
    setKey(bf, randomBytes(rng, 32), 256);
    const std::string plain = randomBytes(rng, 21);
    CipherData in, enc, dec;
    in.setData(reinterpret_cast<const unsigned char *>(plain.data()), 21);
    ASSERT_TRUE(bf.encryptCipherData(in, enc));
    // The slot keeps the length of the text, 21, although it holds 32 bytes of ciphertext; 21 + 11
    // zeros make up the two blocks of 16.
    EXPECT_EQ(enc.getLength(), 21);
    const std::string zeroCompleted = plain + std::string(11, '\0');
    EXPECT_EQ(toHex(enc.getData(), 32), toHex(ecbRaw(bf, zeroCompleted)));
    ASSERT_TRUE(bf.decryptCipherData(enc, dec));
    EXPECT_EQ(toHex(dec.getData(), 32), toHex(zeroCompleted));
    // The Into calls write to memory the caller has allocated. 16 bytes cannot take the 32 that a
    // length of 21 needs, so the call refuses.
    CipherData small;
    small.allocate(16);
    EXPECT_FALSE(bf.decryptCipherDataInto(enc, small));
    CipherData into;
    into.allocate(32);
    ASSERT_TRUE(bf.encryptCipherDataInto(in, into));
    EXPECT_EQ(toHex(into.getData(), 32), toHex(enc.getData(), 32));

    CryptHeader header;
    // 200 bits are 25 whole bytes, so the length is kept as given and can be recognised in the
    // header.
    bf.setKeyLength(200);
    bf.fillHeader(header);
    EXPECT_TRUE(header.isValid());
    EXPECT_EQ(header.algorithm, CryptHeader::kAlgorithmBlowFish);
    EXPECT_EQ(header.mode, 0);
    EXPECT_EQ(header.keyBits, 200u);
    BlowFish other;
    // The key length must be taken over from a header whose mode is not the 0 that fillHeader
    // writes.
    header.mode = 1;
    other.applyHeader(header);
    EXPECT_EQ(other.getKeyLength(), 200);
}

TEST(BlowFish, ChainedChunksEqualOneShot) {
    struct Case {
        const char *what;
        int32_t scheme;
        // Sizes in call order. The empty ones must give an empty buffer and not null, or "<null>"
        // would end up in the joined text.
        std::vector<size_t> chunks;
    };
    const Case cases[] = {
        {"16+16+16", 0, {16, 16, 16}},
        {"partial last chunk", 0, {64, 16, 3}},
        {"empty last chunk after data", 0, {32, 0}},
        {"only a last chunk", 0, {0, 0, 19}},
    };
    std::mt19937 rng(47);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        BlowFish bf;
        setKey(bf, randomBytes(rng, 16), 128);
        bf.setPaddingScheme(c.scheme);
        std::vector<std::string> parts;
        std::string plain;
        for (size_t n : c.chunks) {
            parts.push_back(randomBytes(rng, n));
            plain += parts.back();
        }
        const std::string oneShot = resultBytes(bf.encryptBuffer(fromBytes(plain)));
        std::string chunked;
        for (size_t i = 0; i < parts.size(); ++i) {
            const DataBuffer in = fromBytes(parts[i]);
            // First, Next and Last are chosen by position. No chain value is passed between the
            // calls, unlike with BlowFish2, and only Last adds the pad.
            chunked += resultBytes(i == 0                 ? bf.encryptChunkFirst(in)
                                   : i + 1 < parts.size() ? bf.encryptChunkNext(in)
                                                          : bf.encryptChunkLast(in));
        }
        EXPECT_EQ(toHex(chunked), toHex(oneShot));

        // The results here have 32 to 96 bytes, so the cut falls after the first 16. The pad then
        // lies in the last piece, where it is checked and removed.
        const size_t split = oneShot.size() > 16 ? 16 : 0;
        std::string back = resultBytes(bf.decryptChunkFirst(fromBytes(oneShot.substr(0, split))));
        back += resultBytes(bf.decryptChunkLast(fromBytes(oneShot.substr(split))));
        EXPECT_EQ(toHex(back), toHex(plain));
    }

    // A last decrypted chunk that is empty after data leaves the pad unchecked: refused.
    BlowFish bf;
    // 16 characters fill a block, so the ciphertext has a second one that is all pad.
    const std::string ct = resultBytes(bf.encryptBuffer(fromBytes("sixteen bytes!!!")));
    // The first call takes the whole ciphertext, pad included, and gives it back undisturbed; only
    // the last call looks at the pad, and here it gets nothing to look at.
    EXPECT_NE(resultBytes(bf.decryptChunkFirst(fromBytes(ct))), "<null>");
    EXPECT_EQ(resultBytes(bf.decryptChunkLast(DataBuffer())), "<null>");
}
