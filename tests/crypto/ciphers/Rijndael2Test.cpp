/*
 * Exercises the AES cipher class Rijndael2, from its raw block routines up to padded buffers,
 * chained chunks, CipherData slots and header settings. Vectors read from files fix the expected
 * bytes; other tests compare two ways to the same result, such as AES instructions against
 * portable code, or chunks against one whole-buffer call. The block routines need init with a mode
 * and a direction first, while the whole-buffer calls work without it. The switch between the two
 * code paths is static and so shared by all objects, which is why tests that change it set it
 * back.
 */
#include "crypto/ciphers/Rijndael2.h"
#include "crypto/ciphers/CipherData.h"
#include "crypto/ciphers/CryptHeader.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/CipherVectors.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using vantrel::CipherData;
using vantrel::CryptHeader;
using vantrel::DataBuffer;
using vantrel::Rijndael2;
using vantrel::test::bytesOf;
using vantrel::test::fromBytes;
using vantrel::test::randomBytes;
using vantrel::test::resultBytes;
using vantrel::test::swap4;
using vantrel::test::toHex;

namespace {

// The pointer leads into the string's own storage and holds only while that string lives
// unchanged.
const unsigned char *bytes(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// One vector of the aes-*.txt files (format in their header comment).
struct AesVector {
    std::string where;
    bool cbc = false;
    // These are raw bytes, not hex text: configure takes the key size times 8 as the key length.
    // For ECB the iv stays empty.
    std::string key, iv, plain, cipher;
};

std::vector<AesVector> readAesVectors(const std::string &relative) {
    std::vector<AesVector> out;
    for (const vantrel::test::CipherVector &v : vantrel::test::readCipherVectors(relative)) {
        // EXPECT is used because ASSERT cannot return from a function that has a result. A bad
        // vector is therefore reported and still added.
        EXPECT_TRUE(v.section == "ECB" || v.section == "CBC") << relative << ":" << v.line;
        AesVector a;
        a.where = relative + ":" + std::to_string(v.line);
        a.cbc = v.section == "CBC";
        a.key = v.bytes("Key");
        a.iv = v.bytes("IV");
        a.plain = v.bytes("Plaintext");
        a.cipher = v.bytes("Ciphertext");
        EXPECT_EQ(a.plain.size(), a.cipher.size()) << a.where;
        // An IV must be present exactly when the section is CBC, so an ECB vector with a stray IV
        // is reported as well.
        EXPECT_EQ(a.cbc, v.has("IV")) << a.where;
        out.push_back(a);
    }
    return out;
}

// Runs the body with the AES instructions (where the processor has them) and with the
// portable code, restoring the default afterwards.
template <typename Body> void onBothPaths(Body body) {
    for (bool hardware : {true, false}) {
        // Without AES instructions this round would only repeat the portable one under a wrong
        // name.
        if (hardware && !Rijndael2::cpuHasAesNi())
            continue;
        Rijndael2::setHardwareAllowed(hardware);
        SCOPED_TRACE(hardware ? "AES instructions" : "portable");
        // A failed ASSERT in a lambda body returns from the lambda only, so the loop goes on and
        // the default below is still restored.
        body();
    }
    Rijndael2::setHardwareAllowed(true);
}

void configure(Rijndael2 &aes, const std::string &key, bool cbc, const std::string &iv = {}) {
    aes.setKeyBytes(fromBytes(key));
    // The length follows from the key itself: 16, 24 or 32 bytes give 128, 192 or 256 bits, values
    // that setKeyLength keeps as they are.
    aes.setKeyLength(static_cast<int32_t>(key.size() * 8));
    if (cbc)
        aes.setCbcMode();
    else
        aes.setEcbMode();
    // setIV reads a full block, so a missing or short IV is completed with zeros and a longer one
    // cut to 16 bytes.
    unsigned char ivBytes[16] = {};
    std::memcpy(ivBytes, iv.data(), std::min<size_t>(iv.size(), 16));
    aes.setIV(ivBytes);
}

// Owns a result buffer of the cipher; "<null>" stands for a null result.
} // namespace

// FIPS-197 appendix C and SP 800-38A appendix F, through the block routines (in separate and
// in the same buffers) and through the padded whole-buffer operations.
TEST(Rijndael2, KnownAnswersFromFiles) {
    std::vector<AesVector> vectors = readAesVectors("crypto/aes-fips197.txt");
    const std::vector<AesVector> sp = readAesVectors("crypto/aes-sp800-38a.txt");
    // The fixed counts guard against a file that reads short or empty, for which the loop below
    // would pass without checking enough.
    ASSERT_EQ(vectors.size(), 3u);
    ASSERT_EQ(sp.size(), 6u);
    vectors.insert(vectors.end(), sp.begin(), sp.end());
    onBothPaths([&] {
        for (const AesVector &v : vectors) {
            SCOPED_TRACE(v.where);
            // The block routines take their length in bits and return the bits processed, so one
            // 16-byte block is 128.
            const int64_t bits = static_cast<int64_t>(v.plain.size()) * 8;
            Rijndael2 aes;
            configure(aes, v.key, v.cbc, v.iv);
            const int32_t mode = v.cbc ? Rijndael2::kModeCbc : Rijndael2::kModeEcb;

            ASSERT_EQ(aes.init(mode, Rijndael2::kEncrypt), 0);
            std::string out(v.plain.size(), '\0');
            EXPECT_EQ(aes.blockEncrypt(bytes(v.plain), bits,
                                       reinterpret_cast<unsigned char *>(out.data())),
                      bits);
            EXPECT_EQ(toHex(out), toHex(v.cipher));
            std::string inPlace = v.plain;
            auto *p = reinterpret_cast<unsigned char *>(inPlace.data());
            // No init comes between the two encryptions, so equal CBC output also shows that
            // blockEncrypt starts from the set IV each time and does not carry the chain over.
            aes.blockEncrypt(p, bits, p);
            EXPECT_EQ(toHex(inPlace), toHex(v.cipher));

            ASSERT_EQ(aes.init(mode, Rijndael2::kDecrypt), 0);
            EXPECT_EQ(aes.blockDecrypt(bytes(v.cipher), bits,
                                       reinterpret_cast<unsigned char *>(out.data())),
                      bits);
            EXPECT_EQ(toHex(out), toHex(v.plain));
            // p still points at the ciphertext of the in-place encryption, which is now turned
            // back where it lies.
            aes.blockDecrypt(p, bits, p);
            EXPECT_EQ(toHex(inPlace), toHex(v.plain));

            // The last init was for decryption, yet encryptBuffer works, so it must prepare the
            // schedule it needs by itself. The vectors are whole blocks, so padding adds one more
            // block after the expected ciphertext.
            const std::string padded = resultBytes(aes.encryptBuffer(fromBytes(v.plain)));
            ASSERT_EQ(padded.size(), v.plain.size() + 16);
            EXPECT_EQ(toHex(padded.substr(0, v.cipher.size())), toHex(v.cipher));
            EXPECT_EQ(toHex(resultBytes(aes.decryptBuffer(fromBytes(padded)))), toHex(v.plain));
        }
    });
}

// The two block paths give the same bytes for every key size, mode, direction and a spread
// of lengths around the eight- and 32-block groups of the parallel code (the 32-block groups
// run where the processor has the 512-bit AES instructions); decryption in place too.
TEST(Rijndael2, HardwareAndPortablePathsAgree) {
    // Without AES instructions both rounds would run the portable code and agree without proving
    // anything.
    if (!Rijndael2::cpuHasAesNi())
        GTEST_SKIP() << "this processor has no AES instructions";
    std::mt19937 rng(2024);
    // Padding adds a block, so 7 and 31 give exactly 8 and 32 blocks, 8 and 32 leave one over, and
    // 131 gives four groups of 32 with four blocks left.
    const size_t blockCounts[] = {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 100, 131};
    for (int bits : {128, 192, 256}) {
        for (bool cbc : {false, true}) {
            for (size_t blocks : blockCounts) {
                SCOPED_TRACE(std::to_string(bits) + (cbc ? " CBC " : " ECB ") +
                             std::to_string(blocks) + " blocks");
                const std::string key = randomBytes(rng, static_cast<size_t>(bits / 8));
                const std::string iv = randomBytes(rng, 16);
                const std::string plain = randomBytes(rng, blocks * 16);
                // The first index is the path, 0 with AES instructions allowed and 1 portable; the
                // second is 0 for the ciphertext and 1 for the decrypted text.
                std::string results[2][2];
                for (int path = 0; path < 2; ++path) {
                    Rijndael2::setHardwareAllowed(path == 0);
                    Rijndael2 aes;
                    configure(aes, key, cbc, iv);
                    results[path][0] = resultBytes(aes.encryptBuffer(fromBytes(plain)));
                    results[path][1] = resultBytes(aes.decryptBuffer(fromBytes(results[path][0])));
                    // In CBC each plaintext block needs the ciphertext block before it, which an
                    // in-place run overwrites, so code that works on groups of blocks must read it
                    // first. The result still ends in the pad block, hence the comparison over
                    // plain.size() bytes only.
                    std::string inPlace = results[path][0];
                    auto *p = reinterpret_cast<unsigned char *>(inPlace.data());
                    ASSERT_EQ(aes.init(cbc ? Rijndael2::kModeCbc : Rijndael2::kModeEcb,
                                       Rijndael2::kDecrypt),
                              0);
                    aes.blockDecrypt(p, static_cast<int64_t>(inPlace.size()) * 8, p);
                    EXPECT_EQ(toHex(inPlace.substr(0, plain.size())), toHex(plain));
                }
                Rijndael2::setHardwareAllowed(true);
                EXPECT_EQ(toHex(results[0][0]), toHex(results[1][0]));
                EXPECT_EQ(toHex(results[0][1]), toHex(plain));
                EXPECT_EQ(toHex(results[1][1]), toHex(plain));
            }
        }
    }
}

TEST(Rijndael2, KeyLengthAndKeyMaterial) {
    struct LengthCase {
        int32_t in, out;
    };
    // The length is rounded up to 128, 192 or 256 and held within that range: 129 becomes 192, 193
    // becomes 256, and values below 128, negative ones included, become 128. The call returns the
    // length it has stored.
    const LengthCase lengths[] = {{-5, 128},  {0, 128},   {100, 128}, {128, 128}, {129, 192},
                                  {160, 192}, {192, 192}, {193, 256}, {1000, 256}};
    for (const LengthCase &c : lengths) {
        Rijndael2 aes;
        EXPECT_EQ(aes.setKeyLength(c.in), c.out) << c.in;
        EXPECT_EQ(aes.getKeyLength(), c.out) << c.in;
    }

    // A short key buffer is completed with zeros and a long one cut to the key length.
    struct Case {
        const char *what;
        int32_t bits;
        std::string keyBuffer;
        std::string effectiveKey;
    };
    const std::string forty(40, '\x5a');
    const Case cases[] = {
        {"5 bytes at 128 bits", 128, "\x01\x02\x03\x04\x05",
         std::string("\x01\x02\x03\x04\x05") + std::string(11, '\0')},
        {"10 bytes at 192 bits", 192, "0123456789", "0123456789" + std::string(14, '\0')},
        {"40 bytes at 256 bits", 256, forty, forty.substr(0, 32)},
        {"32 bytes at 128 bits", 128, forty.substr(0, 32), forty.substr(0, 16)},
    };
    const DataBuffer plain = fromBytes("sixteen byte msg");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both objects keep the same default mode and IV, so a difference in ciphertext can come
        // only from the key. At 192 bits a key has 24 bytes, so 10 given bytes are followed by 14
        // zeros.
        Rijndael2 shortKey, exactKey;
        shortKey.setKeyBytes(fromBytes(c.keyBuffer));
        shortKey.setKeyLength(c.bits);
        exactKey.setKeyBytes(fromBytes(c.effectiveKey));
        exactKey.setKeyLength(c.bits);
        EXPECT_EQ(toHex(resultBytes(shortKey.encryptBuffer(plain))),
                  toHex(resultBytes(exactKey.encryptBuffer(plain))));
    }
}

// Padding schemes 0..4 round-trip every length; the caller's input never changes; schemes
// outside 0..4 are refused instead of leaving a block unencrypted.
TEST(Rijndael2, PaddingSchemesAndLengths) {
    std::mt19937 rng(7);
    for (int scheme = 0; scheme <= 4; ++scheme) {
        for (size_t n = 0; n <= 40; ++n) {
            SCOPED_TRACE("scheme " + std::to_string(scheme) + ", " + std::to_string(n) + " bytes");
            Rijndael2 aes;
            aes.setPaddingScheme(scheme);
            const std::string plain = randomBytes(rng, n);
            DataBuffer in = fromBytes(plain);
            DataBuffer *enc = aes.encryptBuffer(in);
            ASSERT_NE(enc, nullptr);
            EXPECT_EQ(bytesOf(in), plain);
            const bool alwaysPads = scheme <= 1;
            // For 16 bytes, schemes 0 and 1 give (16 / 16 + 1) * 16 = 32 and schemes 2 to 4 give
            // 16; for 17 bytes they all give 32. Empty input gives empty output with each scheme.
            size_t expected = n == 0 ? 0 : (n / 16 + 1) * 16;
            if (!alwaysPads && n % 16 == 0)
                expected = n;
            EXPECT_EQ(enc->getSize(), expected);
            if (n) {
                // The buffer must have room for 32 bytes beyond the plaintext, however long the
                // pad really is: 16 bytes need a capacity of at least 48.
                EXPECT_GE(enc->getCapacity(), n + 32);
            }
            const std::string dec = resultBytes(aes.decryptBuffer(*enc));
            // The caller owns enc. It is deleted by hand because its size and capacity are needed
            // first, unlike results passed straight to resultBytes.
            delete enc;
            if (alwaysPads) {
                EXPECT_EQ(toHex(dec), toHex(plain));
            } else {
                // Schemes 2 to 4 keep their pad bytes; the plaintext comes first.
                EXPECT_EQ(dec.size(), expected);
                EXPECT_EQ(toHex(dec.substr(0, n)), toHex(plain));
            }
        }
    }
    for (int scheme : {-1, 5, 99}) {
        Rijndael2 aes;
        aes.setPaddingScheme(scheme);
        EXPECT_EQ(resultBytes(aes.encryptBuffer(fromBytes("0123456789"))), "<null>") << scheme;
    }
}

// A decrypted pad that is not exactly right (as after a wrong key or damaged data) fails
// the decryption instead of returning altered bytes as success.
TEST(Rijndael2, BadPadFailsDecryption) {
    struct Case {
        const char *what;
        int scheme;
        std::string lastBytes; // the end of a 16-byte plaintext block
        bool ok;
        // Number of bytes left once the pad is removed; the failing cases do not use it.
        size_t kept;
    };
    // Scheme 0 compares each pad byte with the count, so 03 02 03 fails, while 04 03 03 03 has a
    // count of 3 and keeps 13 bytes, the 04 among them. Scheme 1 reads the last byte alone: 05
    // after filler bytes removes five and keeps 11. With both schemes a count of 0 or above 16
    // fails.
    const Case cases[] = {
        {"one pad byte", 0, "\x01", true, 15},
        {"a whole block of pad", 0, std::string(16, '\x10'), true, 0},
        {"three pad bytes", 0, "\x03\x03\x03", true, 13},
        {"zero count", 0, std::string("\x00", 1), false, 16},
        {"count above the block", 0, "\x11", false, 16},
        {"pad byte differs", 0, "\x03\x02\x03", false, 16},
        {"the byte before the pad is data", 0, "\x04\x03\x03\x03", true, 13},
        {"scheme 1 count", 1, "\x05", true, 11},
        {"scheme 1 zero count", 1, std::string("\x00", 1), false, 16},
        {"scheme 1 count above the block", 1, "\x20", false, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string block(16, 'x');
        block.replace(16 - c.lastBytes.size(), c.lastBytes.size(), c.lastBytes);
        Rijndael2 aes;
        aes.setPaddingScheme(3); // an aligned block gets no pad of its own
        const std::string enc = resultBytes(aes.encryptBuffer(fromBytes(block)));
        ASSERT_EQ(enc.size(), 16u);
        // Only the scheme changes between the two directions, so decryption meets the chosen bytes
        // where it expects a pad.
        aes.setPaddingScheme(c.scheme);

        const std::string dec = resultBytes(aes.decryptBuffer(fromBytes(enc)));
        DataBuffer out;
        const bool dataOk = aes.decryptData(fromBytes(enc), out);
        unsigned char chain[16] = {};
        // No decryptChunkFirst runs here, so init has to supply the decryption schedule that
        // decryptChunkLast works with.
        ASSERT_EQ(aes.init(Rijndael2::kModeCbc, Rijndael2::kDecrypt), 0);
        const std::string last = resultBytes(aes.decryptChunkLast(fromBytes(enc), chain));
        if (c.ok) {
            EXPECT_EQ(dec, block.substr(0, c.kept));
            EXPECT_TRUE(dataOk);
            EXPECT_EQ(bytesOf(out), block.substr(0, c.kept));
            EXPECT_EQ(last, block.substr(0, c.kept));
        } else {
            // The three calls fail alike: two return null, and decryptData returns false with the
            // output still empty.
            EXPECT_EQ(dec, "<null>");
            EXPECT_FALSE(dataOk);
            EXPECT_EQ(out.getSize(), 0u);
            EXPECT_EQ(last, "<null>");
        }
    }
}

TEST(Rijndael2, BufferEdgeCases) {
    Rijndael2 aes;
    // Empty input is a success with an empty buffer, which resultBytes keeps apart from a null
    // result.
    EXPECT_EQ(resultBytes(aes.encryptBuffer(DataBuffer())), "");
    EXPECT_EQ(resultBytes(aes.decryptBuffer(DataBuffer())), "");
    // Ciphertext must be whole blocks.
    EXPECT_EQ(resultBytes(aes.decryptBuffer(fromBytes("12345678"))), "<null>");
    // The 19 bytes take a pad of 13, which makes two blocks. The first 24 bytes of that are a
    // block and a half and are refused.
    const std::string enc = resultBytes(aes.encryptBuffer(fromBytes("0123456789abcdefXYZ")));
    ASSERT_EQ(enc.size(), 32u);
    EXPECT_EQ(resultBytes(aes.decryptBuffer(fromBytes(enc.substr(0, 24)))), "<null>");

    // The IV is not advanced by whole-buffer operations.
    EXPECT_EQ(resultBytes(aes.encryptBuffer(fromBytes("0123456789abcdefXYZ"))), enc);

    // Raw decryption keeps the pad; an empty input leaves the output alone.
    DataBuffer raw;
    EXPECT_TRUE(aes.decryptDataRaw(fromBytes(enc), raw));
    EXPECT_EQ(bytesOf(raw), "0123456789abcdefXYZ" + std::string(13, '\x0d'));
    EXPECT_TRUE(aes.encryptData(DataBuffer(), raw));
    // 32 is the size that decryptDataRaw left, so the call with empty input succeeded without
    // clearing the buffer.
    EXPECT_EQ(raw.getSize(), 32u);
    DataBuffer data;
    EXPECT_TRUE(aes.encryptData(fromBytes("0123456789abcdefXYZ"), data));
    EXPECT_EQ(bytesOf(data), enc);
    EXPECT_GE(data.getCapacity(), 19u + 32u);
}

TEST(Rijndael2, ByteSwapComesBeforeUnpadding) {
    Rijndael2 aes;
    const std::string plain = "abcdefghijkl"; // 12 bytes: the pad is 04 04 04 04
    const std::string enc = resultBytes(aes.encryptBuffer(fromBytes(plain)));
    // The swap reverses each group of four decrypted bytes. Here the pad is a group of its own
    // with four equal bytes, so reversing it changes nothing and it is still recognised.
    aes.setByteSwap(true);
    EXPECT_EQ(resultBytes(aes.decryptBuffer(fromBytes(enc))), swap4(plain));

    // 13 bytes: pad 03 03 03 at the end of the last group, which the swap moves to its
    // front, so the unpadding sees the swapped byte there and fails.
    const std::string enc13 = resultBytes(Rijndael2().encryptBuffer(fromBytes("abcdefghijklm")));
    // The last group is 6d 03 03 03 before the swap and 03 03 03 6d after it. The final byte is
    // then 109, above 16, so it is no valid count.
    EXPECT_EQ(resultBytes(aes.decryptBuffer(fromBytes(enc13))), "<null>");
}

// First/Next/Last give the bytes of one whole-buffer operation, in both directions and
// modes, with the caller carrying the chain as the cipher expects.
TEST(Rijndael2, ChainedChunksEqualOneShot) {
    struct Case {
        const char *what;
        bool cbc;
        std::vector<size_t> chunks;
    };
    // The pieces for First and Next are whole blocks or empty. Just the last one may be partial,
    // and it carries the pad even when it is empty.
    const Case cases[] = {
        {"three blocks, CBC", true, {16, 16, 16}},
        {"three blocks, ECB", false, {16, 16, 16}},
        {"large chunks with a short last one", true, {4096, 160, 33}},
        {"first and last only", true, {128, 7}},
        {"empty last chunk", true, {64, 64, 0}},
        {"single last chunk", true, {0, 0, 40}},
    };
    std::mt19937 rng(99);
    onBothPaths([&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            std::vector<std::string> pieces;
            std::string plain;
            for (size_t n : c.chunks) {
                pieces.push_back(randomBytes(rng, n));
                plain += pieces.back();
            }
            const std::string key = randomBytes(rng, 32);
            const std::string iv = randomBytes(rng, 16);
            Rijndael2 whole;
            configure(whole, key, c.cbc, iv);
            const std::string expected = resultBytes(whole.encryptBuffer(fromBytes(plain)));

            Rijndael2 chunked;
            configure(chunked, key, c.cbc, iv);
            std::string joined;
            DataBuffer chainIv;
            for (size_t i = 0; i < pieces.size(); ++i) {
                const DataBuffer in = fromBytes(pieces[i]);
                // First takes no chain and starts from the IV set by configure. With only two
                // pieces Next is not called at all.
                DataBuffer *out = i == 0                  ? chunked.encryptChunkFirst(in)
                                  : i + 1 < pieces.size() ? chunked.encryptChunkNext(in, chainIv)
                                                          : chunked.encryptChunkLast(in, chainIv);
                ASSERT_NE(out, nullptr);
                if (in.getSize()) {
                    EXPECT_GE(out->getCapacity(), in.getSize() + 32);
                }
                const std::string s = resultBytes(out);
                // The chain is the last 16 bytes of ciphertext so far. An empty piece gives no
                // output and must leave the earlier chain in place. In the 0, 0, 40 case nothing
                // has been output before the last piece, so chainIv is still empty and the cipher
                // goes on with its own IV.
                if (s.size() >= 16) {
                    chainIv.clear();
                    chainIv.append(s.data() + s.size() - 16, 16);
                }
                joined += s;
            }
            EXPECT_EQ(toHex(joined), toHex(expected));

            // Decrypt in different pieces: whole blocks, the last one carrying the pad.
            Rijndael2 back;
            configure(back, key, c.cbc, iv);
            unsigned char chain[16] = {};
            // At least one block is kept back for decryptChunkLast, which has to see the pad. With
            // 48 bytes of plaintext there are 64 of ciphertext, so First takes 48 and Last 16.
            const size_t firstLen = std::min<size_t>(expected.size() - 16, 48);
            std::string recovered =
                resultBytes(back.decryptChunkFirst(fromBytes(expected.substr(0, firstLen)), chain));
            size_t at = firstLen;
            // The loop ends with 16 or 32 bytes left, so the last call gets a piece that is not
            // empty and Next is never given the pad. Unlike in encryption, the cipher updates the
            // chain itself, and the same array is passed from call to call.
            while (expected.size() - at > 32) {
                recovered +=
                    resultBytes(back.decryptChunkNext(fromBytes(expected.substr(at, 32)), chain));
                at += 32;
            }
            recovered += resultBytes(back.decryptChunkLast(fromBytes(expected.substr(at)), chain));
            EXPECT_EQ(toHex(recovered), toHex(plain));
        }
    });
}

TEST(Rijndael2, ChunksRefuseMisuse) {
    Rijndael2 aes;
    DataBuffer iv;
    // Next and Last without a First have no schedule.
    EXPECT_EQ(resultBytes(aes.encryptChunkNext(fromBytes(std::string(16, 'a')), iv)), "<null>");
    EXPECT_EQ(resultBytes(aes.encryptChunkLast(fromBytes("abc"), iv)), "<null>");
    // First and Next take whole blocks only: a partial block would be lost.
    EXPECT_EQ(resultBytes(aes.encryptChunkFirst(fromBytes(std::string(20, 'a')))), "<null>");
    // A successful First leaves an encryption schedule, so the refusal that follows comes from the
    // 20 bytes and not from a missing schedule.
    ASSERT_NE(resultBytes(aes.encryptChunkFirst(fromBytes(std::string(16, 'a')))), "<null>");
    EXPECT_EQ(resultBytes(aes.encryptChunkNext(fromBytes(std::string(20, 'a')), iv)), "<null>");
    // A short IV buffer is completed with zeros.
    DataBuffer shortIv = fromBytes("\x01\x02");
    ASSERT_NE(resultBytes(aes.encryptChunkNext(fromBytes(std::string(16, 'a')), shortIv)),
              "<null>");
    // Sixteen zeros are appended to the caller's own buffer, 2 + 16 = 18. The cipher takes the
    // first 16 bytes as its IV, which getIV then returns as 01 02 and 14 zeros.
    EXPECT_EQ(shortIv.getSize(), 18u);
    unsigned char now[16];
    aes.getIV(now);
    EXPECT_EQ(toHex(now, 16), "0102" + std::string(28, '0'));
    // Decryption chunks after an encrypting schedule are refused.
    unsigned char chain[16] = {};
    EXPECT_EQ(resultBytes(aes.decryptChunkNext(fromBytes(std::string(16, 'a')), chain)), "<null>");
}

TEST(Rijndael2, CoreResultCodes) {
    Rijndael2 aes;
    unsigned char in[48] = {}, out[48];
    EXPECT_EQ(aes.blockEncrypt(in, 128, out), Rijndael2::kNotInitialised);
    // A refused init leaves the object without a schedule, so the block call after these two still
    // reports kNotInitialised.
    EXPECT_EQ(aes.init(2, Rijndael2::kEncrypt), Rijndael2::kBadMode);
    EXPECT_EQ(aes.init(Rijndael2::kModeEcb, 2), Rijndael2::kBadDirection);
    EXPECT_EQ(aes.blockEncrypt(in, 128, out), Rijndael2::kNotInitialised);
    ASSERT_EQ(aes.init(Rijndael2::kModeEcb, Rijndael2::kEncrypt), 0);
    EXPECT_EQ(aes.blockDecrypt(in, 128, out), Rijndael2::kWrongDirection);
    // Having nothing to do is no error: null data, zero bits or less than one block of 128 bits
    // return 0. Of 300 bits two whole blocks, 256, are processed and the remaining 44 are left
    // out.
    EXPECT_EQ(aes.blockEncrypt(nullptr, 128, out), 0);
    EXPECT_EQ(aes.blockEncrypt(in, 0, out), 0);
    EXPECT_EQ(aes.blockEncrypt(in, 127, out), 0);
    EXPECT_EQ(aes.blockEncrypt(in, 300, out), 256);
    EXPECT_EQ(aes.decryptWithIv(in, 128, out, in, true), Rijndael2::kWrongDirection);
    ASSERT_EQ(aes.init(Rijndael2::kModeCbc, Rijndael2::kEncrypt), 0);
    DataBuffer iv;
    EXPECT_EQ(aes.encryptWithIv(in, 384, out, iv, true), 384);

    // Decryption continued from a chaining area gives the plaintext, and the area then holds
    // the last ciphertext block.
    ASSERT_EQ(aes.init(Rijndael2::kModeCbc, Rijndael2::kDecrypt), 0);
    unsigned char chain[16] = {}, plain[48];
    // The call for the first 32 bytes passes true and starts the chain. The one for the last 16
    // passes false and goes on from chain, which by then holds the ciphertext block at out + 16.
    EXPECT_EQ(aes.decryptWithIv(out, 256, plain, chain, true), 256);
    EXPECT_EQ(0, std::memcmp(chain, out + 16, 16));
    EXPECT_EQ(aes.decryptWithIv(out + 32, 128, plain + 32, chain, false), 128);
    EXPECT_EQ(toHex(plain, 48), toHex(in, 48));
    EXPECT_EQ(0, std::memcmp(chain, out + 32, 16));
}

// The chunk slots process the whole padded length from the IV on every call, and keep the
// meaningful length.
TEST(Rijndael2, CipherDataSlots) {
    onBothPaths([] {
        Rijndael2 aes;
        const std::string text = "twenty bytes of txt!";
        CipherData in;
        in.setData(bytes(text), 20);
        CipherData enc;
        ASSERT_TRUE(aes.encryptCipherData(in, enc));
        // The 20 bytes are filled up to 32 with zeros and get no pad that could be recognised
        // later, so the length of 20 kept beside the padded length is what tells text from filler.
        EXPECT_EQ(enc.getLength(), 20);
        EXPECT_EQ(enc.getPaddedLength(), 32);
        const std::string encBytes(reinterpret_cast<const char *>(enc.getData()), 32);

        // The same bytes as the block routine over the zero-filled 32 bytes.
        std::string zeroFilled = text + std::string(12, '\0');
        std::string expected(32, '\0');
        ASSERT_EQ(aes.init(Rijndael2::kModeCbc, Rijndael2::kEncrypt), 0);
        aes.blockEncrypt(bytes(zeroFilled), 256,
                         reinterpret_cast<unsigned char *>(expected.data()));
        EXPECT_EQ(toHex(encBytes), toHex(expected));

        CipherData again;
        // A second call gives the same bytes, because the chain starts from the IV again.
        ASSERT_TRUE(aes.encryptCipherData(in, again));
        EXPECT_EQ(0, std::memcmp(again.getData(), enc.getData(), 32));

        CipherData dec;
        ASSERT_TRUE(aes.decryptCipherData(enc, dec));
        EXPECT_EQ(dec.getLength(), 20);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(dec.getData()), 32), zeroFilled);

        CipherData into;
        // The Into forms write to a block that the caller has allocated. 32 bytes are enough for
        // the padded 20, while the 16 bytes of small below are refused.
        into.allocate(32);
        ASSERT_TRUE(aes.decryptCipherDataInto(enc, into));
        EXPECT_EQ(0, std::memcmp(into.getData(), dec.getData(), 32));
        ASSERT_TRUE(aes.encryptCipherDataInto(in, into));
        EXPECT_EQ(0, std::memcmp(into.getData(), enc.getData(), 32));

        CipherData small;
        small.allocate(16);
        EXPECT_FALSE(aes.encryptCipherDataInto(in, small));

        CipherData empty;
        CipherData withBlock;
        withBlock.allocate(64);
        // Empty input succeeds, and the 64-byte block that the output held is given up, which
        // leaves a null pointer and a padded length of 0.
        EXPECT_TRUE(aes.encryptCipherData(empty, withBlock));
        EXPECT_EQ(withBlock.getData(), nullptr);
        EXPECT_EQ(withBlock.getPaddedLength(), 0);
    });
}

TEST(Rijndael2, HeaderSlots) {
    struct Case {
        const char *what;
        int32_t bits;
        bool ecb;
    };
    const Case cases[] = {
        {"192 bits CBC", 192, false},
        {"128 bits ECB", 128, true},
        {"256 bits CBC", 256, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rijndael2 writer;
        writer.setKeyLength(c.bits);
        // A new object is in CBC mode, so only the ECB case has to set one.
        if (c.ecb)
            writer.setEcbMode();
        CryptHeader header;
        // 77 stands for a value left from earlier use; fillHeader must bring it back to 0.
        header.plainLength = 77;
        EXPECT_EQ(&writer.fillHeader(header), &header);
        EXPECT_TRUE(header.isValid());
        EXPECT_EQ(header.algorithm, 1);
        EXPECT_EQ(header.mode, c.ecb ? 1 : 0);
        EXPECT_EQ(header.format, 1);
        EXPECT_EQ(header.keyBits, static_cast<uint32_t>(c.bits));
        EXPECT_EQ(header.plainLength, 0u);

        Rijndael2 reader;
        // The reader starts in the opposite mode, so a match afterwards can come only from
        // applyHeader.
        if (!c.ecb)
            reader.setEcbMode();
        reader.applyHeader(header);
        EXPECT_EQ(reader.getKeyLength(), c.bits);
        EXPECT_EQ(reader.getMode(), c.ecb ? Rijndael2::kModeEcb : Rijndael2::kModeCbc);
    }
}

// The object's own storage holds no round key after it died.
TEST(Rijndael2, DestructorWipesTheKeySchedule) {
    // No byte of the key is zero, since the conversion from a C string would stop there and give a
    // shorter key.
    const std::string key = "\x91\x82\x73\x64\x55\x46\x37\x28\x19\x0a\xfb\xec\xdd\xce\xbf\xa0";
    alignas(Rijndael2) unsigned char storage[sizeof(Rijndael2)];
    // The object is built in a local array so that its bytes can still be read after the
    // destructor has run. Placement new needs the array to be aligned for the type.
    auto *aes = new (storage) Rijndael2();
    aes->setKeyBytes(fromBytes(key));
    aes->setKeyLength(128);
    ASSERT_EQ(aes->init(Rijndael2::kModeEcb, Rijndael2::kEncrypt), 0);
    const std::string before(reinterpret_cast<const char *>(storage), sizeof storage);
    // If the key could not be found at this point, the searches after the destructor would pass
    // without meaning.
    ASSERT_NE(before.find(key), std::string::npos); // round key 0 is the key itself
    aes->~Rijndael2();
    const std::string after(reinterpret_cast<const char *>(storage), sizeof storage);
    EXPECT_EQ(after.find(key), std::string::npos);
    // Searching for the first half as well catches a wipe that clears only part of the round key.
    EXPECT_EQ(after.find(key.substr(0, 8)), std::string::npos);
}
