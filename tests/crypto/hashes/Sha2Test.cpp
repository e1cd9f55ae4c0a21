/*
 * Checks the one-call SHA-256, SHA-384 and SHA-512 functions and the factories that create
 * ready-made contexts. The one-call functions read one DataBuffer and append raw digest bytes to
 * another, which hexOf turns into text for comparison. The factories are checked by hashing the
 * same message with a created context and with a directly constructed ShaContext.
 */
#include "crypto/hashes/Sha2.h"
#include "foundation/containers/DataBuffer.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::DataBuffer;
using vantrel::ShaContext;

namespace {

// Converts the bytes from index `from` to the end, high half first, so 0xba becomes "ba". Starting
// at 4 skips the "keep" prefix; a start at or past the end gives an empty string.
std::string hexOf(const DataBuffer &db, uint32_t from) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint32_t i = from; i < db.getSize(); ++i) {
        s.push_back(digits[db.getData2()[i] >> 4]);
        s.push_back(digits[db.getData2()[i] & 15]);
    }
    return s;
}

} // namespace

// The one-call digests append to what the output already holds (FIPS 180-2 "abc" values and
// the digests of the empty message).
TEST(Sha2, OneCallDigestsAppend) {
    using Fn = void (*)(const DataBuffer &, DataBuffer &);
    // The function pointer lets the three digests share one loop, as they have the same signature.
    struct Case {
        const char *what;
        Fn fn;
        std::string input;
        const char *digest;
    };
    const Case cases[] = {
        {"SHA-256 abc", vantrel::sha256Of, "abc",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"SHA-384 abc", vantrel::sha384Of, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
         "34c825a7"},
        {"SHA-512 abc", vantrel::sha512Of, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
         "a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"SHA-256 empty", vantrel::sha256Of, "",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"SHA-384 empty", vantrel::sha384Of, "",
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f1"
         "4898b95b"},
        {"SHA-512 empty", vantrel::sha512Of, "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2"
         "877eec2f63b931bd47417a81a538327af927da3e"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DataBuffer in;
        in.append(c.input);
        DataBuffer out;
        c.fn(in, out);
        EXPECT_EQ(hexOf(out, 0), c.digest);

        // Repeats the call on an output that already holds four bytes. The size must grow by
        // exactly one digest, for example 4 + 32 = 36 for SHA-256, with the old bytes still in
        // front.
        DataBuffer prefixed;
        prefixed.append(std::string("keep"));
        c.fn(in, prefixed);
        ASSERT_EQ(prefixed.getSize(), 4 + out.getSize());
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(prefixed.getData2()), 4), "keep");
        EXPECT_EQ(hexOf(prefixed, 4), c.digest);
        // The input must keep its size, since the same buffer was hashed twice.
        EXPECT_EQ(in.getSize(), c.input.size());
    }
}

// A created context must carry the right type and accept update at once, with no separate begin or
// reset call.
TEST(Sha2, CreatedContextsAreReady) {
    struct Case {
        const char *what;
        std::unique_ptr<ShaContext> ctx;
        int32_t type;
    };
    Case cases[] = {
        {"SHA-256", vantrel::createSha256(), ShaContext::kSha256},
        {"SHA-384", vantrel::createSha384(), ShaContext::kSha384},
        {"SHA-512", vantrel::createSha512(), ShaContext::kSha512},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.ctx);
        EXPECT_EQ(c.ctx->type, c.type);
        const unsigned char abc[] = {'a', 'b', 'c'};
        c.ctx->update(abc, 3);
        // 64 bytes fit the longest digest, that of SHA-512; shorter digests leave the tail
        // uninitialized.
        unsigned char created[64], fresh[64];
        c.ctx->final(created);
        ShaContext direct(c.type);
        direct.update(abc, 3);
        direct.final(fresh);
        // The explicit length keeps zero bytes inside a digest from ending the string, and limits
        // the comparison to the bytes that final wrote.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(created), c.ctx->digestSize()),
                  std::string(reinterpret_cast<char *>(fresh), direct.digestSize()));
    }
}
