// TwoFish in CBC against libgcrypt's Twofish (libgcrypt20-dev).
#include "crypto/ciphers/TwoFish.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/CipherVectors.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#ifdef VANTREL_HAVE_GCRYPT
#include <gcrypt.h>
#endif

using vantrel::DataBuffer;
using vantrel::TwoFish;
using vantrel::test::bytesOf;
using vantrel::test::fromBytes;
using vantrel::test::randomBytes;
using vantrel::test::resultBytes;
using vantrel::test::toHex;

#ifdef VANTREL_HAVE_GCRYPT

namespace {

// One libgcrypt CBC pass over whole blocks; libgcrypt's Twofish takes 128- and 256-bit keys.
std::string gcryptCbc(const std::string &key, const std::string &iv, const std::string &in,
                      bool encrypt) {
    // A static initialised by a lambda runs its body once, on the first call. The order matters to
    // libgcrypt: the version check comes first, then the secure memory setting, and the end of
    // initialisation is declared last, before a cipher is opened.
    static const bool ready = [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)ready;
    gcry_cipher_hd_t h = nullptr;
    // Any key that is not 16 bytes long selects the 256-bit variant, so callers must pass 16 or 32
    // bytes.
    const int algo = key.size() == 16 ? GCRY_CIPHER_TWOFISH128 : GCRY_CIPHER_TWOFISH;
    EXPECT_EQ(gcry_cipher_open(&h, algo, GCRY_CIPHER_MODE_CBC, 0), 0u);
    EXPECT_EQ(gcry_cipher_setkey(h, key.data(), key.size()), 0u);
    EXPECT_EQ(gcry_cipher_setiv(h, iv.data(), iv.size()), 0u);
    // CBC without flags adds and removes no padding, so the output is as long as the input, and
    // the input must be a multiple of 16 bytes.
    std::string out(in.size(), '\0');
    const gcry_error_t e =
        encrypt ? gcry_cipher_encrypt(h, out.data(), out.size(), in.data(), in.size())
                : gcry_cipher_decrypt(h, out.data(), out.size(), in.data(), in.size());
    EXPECT_EQ(e, 0u) << gcry_strerror(e);
    gcry_cipher_close(h);
    return out;
}

std::string padded(const std::string &plain) {
    // The padding is 1 to 16 bytes, each holding the padding length. Five bytes get eleven bytes
    // of 0x0B; 16 bytes get a whole further block of 0x10, 32 in all, so the padding can always be
    // told from data.
    const size_t n = 16 - plain.size() % 16;
    return plain + std::string(n, static_cast<char>(n));
}

} // namespace

// Whole buffers of random sizes under random 128- and 256-bit keys and IVs, both directions.
TEST(TwofishInterop, CbcMatchesLibgcrypt) {
    std::mt19937 rng(71);
    for (int round = 0; round < 40; ++round) {
        // Even rounds use 128-bit keys and odd rounds 256-bit keys, 20 of each.
        const size_t keySize = round % 2 ? 32 : 16;
        const size_t size = rng() % 5000;
        const std::string key = randomBytes(rng, keySize);
        const std::string iv = randomBytes(rng, 16);
        const std::string plain = randomBytes(rng, size);
        SCOPED_TRACE(std::to_string(keySize * 8) + "-bit key, " + std::to_string(size) + " bytes");
        TwoFish tf;
        tf.setKeyBytes(fromBytes(key));
        tf.setKeyLength(static_cast<int32_t>(keySize * 8));
        tf.setIV(reinterpret_cast<const unsigned char *>(iv.data()));
        const std::string ours = resultBytes(tf.encryptBuffer(fromBytes(plain)));
        // Empty input is expected to give empty output, not a block of padding. padded("") would
        // be 16 bytes long, so the comparison with libgcrypt is left out for this size.
        if (size == 0) {
            EXPECT_EQ(ours, "");
            continue;
        }
        const std::string theirs = gcryptCbc(key, iv, padded(plain), true);
        EXPECT_EQ(toHex(ours), toHex(theirs));
        // libgcrypt does not strip padding, so its decryption is compared with the padded text,
        // while our decryptBuffer must give back the bare one.
        EXPECT_EQ(toHex(gcryptCbc(key, iv, ours, false)), toHex(padded(plain)));
        EXPECT_EQ(toHex(resultBytes(tf.decryptBuffer(fromBytes(theirs)))), toHex(plain));
    }
}

// Chained chunks, fed the way the crypt component feeds them, give libgcrypt's one pass.
TEST(TwofishInterop, ChunkedCbcMatchesLibgcrypt) {
    std::mt19937 rng(73);
    const std::string key = randomBytes(rng, 32);
    const std::string iv = randomBytes(rng, 16);
    // 197608 bytes make three full chunks and a last one of 1000 bytes. The last is padded by 8 to
    // 1008, so the ciphertext has 197616 bytes.
    const std::string plain = randomBytes(rng, 3 * 65536 + 1000);
    TwoFish tf;
    tf.setKeyBytes(fromBytes(key));
    tf.setIV(reinterpret_cast<const unsigned char *>(iv.data()));

    std::string chunked;
    DataBuffer chain;
    for (size_t off = 0; off < plain.size(); off += 65536) {
        const DataBuffer in = fromBytes(plain.substr(off, 65536));
        // For this size the calls are First, Next, Next, Last. Only Last may add padding; padding
        // in an earlier chunk would make the total longer than libgcrypt's.
        DataBuffer *out = off == 0                     ? tf.encryptChunkFirst(in)
                          : off + 65536 < plain.size() ? tf.encryptChunkNext(in, chain)
                                                       : tf.encryptChunkLast(in, chain);
        ASSERT_NE(out, nullptr);
        chunked += resultBytes(out);
        // In CBC the previous ciphertext block takes the place of the IV, so the last 16 bytes
        // produced so far are handed to the next call. The buffer is cleared first because append
        // would otherwise leave older blocks in front.
        chain.clear();
        chain.append(chunked.substr(chunked.size() - 16));
    }
    const std::string theirs = gcryptCbc(key, iv, padded(plain), true);
    EXPECT_EQ(chunked.size(), theirs.size());
    EXPECT_TRUE(chunked == theirs);

    // The same 16 bytes go to all the decrypt calls and are not filled here, so what links one
    // chunk to the next has to be written by the calls themselves.
    unsigned char area[16];
    std::string back;
    // Half the chunk size used for encryption, so decryption also splits the data where encryption
    // did not. The calls are First, five times Next, then Last with 1008 bytes.
    for (size_t off = 0; off < theirs.size(); off += 32768) {
        const DataBuffer in = fromBytes(theirs.substr(off, 32768));
        DataBuffer *out = off == 0                      ? tf.decryptChunkFirst(in, area)
                          : off + 32768 < theirs.size() ? tf.decryptChunkNext(in, area)
                                                        : tf.decryptChunkLast(in, area);
        ASSERT_NE(out, nullptr);
        back += resultBytes(out);
    }
    EXPECT_TRUE(back == plain);
}

#else

// The test keeps its name in a build without libgcrypt, so it shows up as skipped with a reason
// instead of vanishing from the results.
TEST(TwofishInterop, CbcMatchesLibgcrypt) {
    GTEST_SKIP() << "libgcrypt not found at configure time; install the Debian package "
                    "libgcrypt20-dev";
}

#endif
