// MD2 beside nettle's (nettle-dev) on random inputs of 1000 random lengths.
#include "platform/crypto/Md2.h"
#include "platform/crypto/SecureRandom.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#if VANTREL_HAVE_NETTLE
#include <nettle/md2.h>
#endif

// Fills one buffer with random bytes and, for 1000 random lengths, hashes the same tail of it with
// both MD2 implementations and compares the digests as hex. Without nettle at build time the test
// only reports itself skipped.
TEST(Md2Interop, EqualsNettleOnRandomLengths) {
#if !VANTREL_HAVE_NETTLE
    GTEST_SKIP() << "nettle not found; install the Debian package nettle-dev";
#else
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<size_t> length(0, 1500);
    std::vector<unsigned char> data(1500);
    ASSERT_TRUE(vantrel::platform::secureRandomBytes(data.data(), data.size()));
    for (int i = 0; i < 1000; ++i) {
        const size_t n = length(rng);
        unsigned char ours[vantrel::platform::Md2::kDigestSize];
        // The message is the last n bytes, so it ends exactly where the buffer ends: n = 100
        // starts at offset 1400, and n = 0 starts one past the last byte.
        vantrel::platform::Md2::digest(data.data() + (data.size() - n), n, ours);
        struct md2_ctx ctx;
        md2_init(&ctx);
        md2_update(&ctx, n, data.data() + (data.size() - n));
        unsigned char theirs[MD2_DIGEST_SIZE];
        md2_digest(&ctx, MD2_DIGEST_SIZE, theirs);
        ASSERT_EQ(vantrel::test::toHex(ours, sizeof ours),
                  vantrel::test::toHex(theirs, sizeof theirs))
            << "length " << n;
    }
#endif
}
