/*
 * Checks the buffer's PKCS#7 padding and hex conversion against the openssl and python3 command
 * lines. The inputs come from a generator with a fixed seed or from a table; each goes to the tool
 * through standard input, and the tool's output and exit code serve as the expected answer for
 * DataBuffer. The padding tests pair two openssl runs, one with its padding handling on and one
 * with it off, so that the pad bytes can be seen or chosen freely.
 */
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using vantrel::DataBuffer;
using vantrel::StringBuffer;
using vantrel::test::runCommand;

namespace {

// 32 hex digits, the 16 bytes that -K needs for AES-128.
const char *kKey = "000102030405060708090a0b0c0d0e0f";

std::string bytesOf(const DataBuffer &db) {
    // Returns early so that nothing here depends on what getData2 gives for an empty buffer.
    if (db.getSize() == 0)
        return {};
    return std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize());
}

std::string randomBytes(std::mt19937 &rng, size_t n) {
    // The distribution is over int because the standard does not allow character types there.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>(byte(rng)));
    return s;
}

// AES-128-ECB through the openssl command line; `padding` selects its PKCS#7 handling. The
// error text of a refused decryption is dropped.
vantrel::test::CommandResult aes(bool decrypt, bool padding, const std::string &input) {
    // The command runs through sh for the sake of the redirection. With -nopad the input must be a
    // whole number of 16-byte blocks, or openssl fails.
    std::string command = std::string("openssl enc -aes-128-ecb ") + (decrypt ? "-d " : "-e ") +
                          "-K " + kKey + (padding ? "" : " -nopad") + " 2>/dev/null";
    return runCommand({"sh", "-c", command}, input);
}

} // namespace

// openssl pads with PKCS#7 when it encrypts; decrypting without unpadding hands back the
// padded plaintext, which must equal what appendPadding(0) builds, and removePadding(0)
// must take it off again.
TEST(DataBufferInterop, PaddingMatchesOpensslPkcs7) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    std::mt19937 rng(1101);
    // The range passes two block boundaries. Length 15 gets a single 0x01, 16 gets a whole extra
    // block of 0x10, and the empty input becomes 16 bytes of 0x10.
    for (size_t length = 0; length <= 33; ++length) {
        SCOPED_TRACE("input of " + std::to_string(length) + " bytes");
        const std::string input = randomBytes(rng, length);
        auto cipher = aes(false, true, input);
        ASSERT_EQ(cipher.exitCode, 0);
        auto padded = aes(true, false, cipher.output);
        ASSERT_EQ(padded.exitCode, 0);

        DataBuffer db;
        db.append(input);
        ASSERT_TRUE(db.appendPadding(0));
        EXPECT_EQ(bytesOf(db), padded.output);

        bool ok = false;
        // The returned length alone can't show success, since 0 is the right answer for the empty
        // input; ok settles it.
        EXPECT_EQ(db.removePadding(0, &ok), length);
        EXPECT_TRUE(ok);
        EXPECT_EQ(bytesOf(db), input);
    }
}

// A bad pad: openssl refuses to decrypt exactly the blocks that removePadding(0) refuses.
TEST(DataBufferInterop, BadPaddingIsRefusedLikeOpenssl) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    const std::string body = "fifteen bytes!!";
    struct Case {
        const char *what;
        std::string plain; // a whole number of blocks, encrypted without padding
    };
    // body has 15 bytes, so one more byte fills the block and is also the byte that names the pad
    // length. The table doesn't record which pads are good: openssl's exit code decides that
    // below.
    const Case cases[] = {
        {"good pad of 1", body + "\x01"},
        {"good pad of 16", body + "\x01" + std::string(16, '\x10')},
        {"last byte 0", body + std::string(1, '\0')},
        {"last byte 17", body + "\x11"},
        {"last byte 255", body + "\xFF"},
        {"pad bytes disagree", "thirteen byte" + std::string("\x03\x02\x03", 3)},
        {"one wrong byte in a full pad", std::string(15, '\x10') + "\x10" + std::string(7, '\x10') +
                                             "\x0F" + std::string(8, '\x10')},
        {"pad of 16 over a 16-byte block with a wrong first byte",
         "\x11" + std::string(15, '\x10')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.plain.size() % 16, 0u);
        auto cipher = aes(false, false, c.plain);
        ASSERT_EQ(cipher.exitCode, 0);
        auto theirs = aes(true, true, cipher.output);
        bool opensslAccepts = theirs.exitCode == 0;

        DataBuffer db;
        db.append(c.plain);
        bool ok = false;
        db.removePadding(0, &ok);
        EXPECT_EQ(ok, opensslAccepts);
        if (opensslAccepts) {
            EXPECT_EQ(bytesOf(db), theirs.output);
        } else {
            // A refusal must leave the buffer as it was, bad pad included.
            EXPECT_EQ(bytesOf(db), c.plain);
        }
    }
}

TEST(DataBufferInterop, HexMatchesPython) {
    VT_REQUIRE_TOOL("python3", "python3");
    std::mt19937 rng(250);
    const size_t lengths[] = {0, 1, 2, 249, 250, 251, 500, 1000, 4099};
    for (size_t length : lengths) {
        SCOPED_TRACE("input of " + std::to_string(length) + " bytes");
        const std::string input = randomBytes(rng, length);
        // end='' suppresses the newline that would spoil the comparison. For the empty input
        // Python prints nothing, and the expected text is the bracket alone.
        auto python = runCommand(
            {"python3", "-c", "import sys;print(sys.stdin.buffer.read().hex().upper(), end='')"},
            input);
        ASSERT_EQ(python.exitCode, 0);

        DataBuffer db;
        db.append(input);
        // The bracket put in beforehand shows that toHexString appends and does not replace.
        StringBuffer out("[");
        db.toHexString(out);
        EXPECT_EQ(std::string(out.getString(), out.getSize()), "[" + python.output);

        // Back through the encoding chosen by name.
        DataBuffer back;
        back.appendEncoded(python.output.c_str(), "Hex");
        EXPECT_EQ(bytesOf(back), input);
    }
}
