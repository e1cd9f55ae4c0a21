/*
 * Checks the HAVAL hash through its buffer, C-string, file and incremental entry points. Known
 * digests from a vector file anchor the results, and bufferDigest then serves as the reference for
 * the file and incremental paths. The output length is set in fptlen before hashing, and the
 * incremental path runs start, then hash for each piece, then end on a caller-owned HavalState.
 * Output buffers are filled with 0x5a where a test must show that a refused call wrote nothing.
 */
#include "crypto/hashes/Haval.h"
#include "tests/support/DigestVectors.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using vantrel::Haval;
using vantrel::HavalState;

using vantrel::test::toHex;

namespace {

// The pointer is borrowed from the string. In a call such as hashBuffer(bytes("abc"), 3, out) the
// temporary string lives until the whole call expression ends, so the pointer is good for that
// call but must not be stored.
const unsigned char *bytes(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// Sets fptlen before hashing, since it decides how much of the digest is produced. The 32-byte
// buffer fits the longest output, and only bits / 8 bytes are converted because the rest is
// uninitialized: 160 bits give 20 bytes and 40 hex digits.
std::string bufferDigest(int bits, const std::string &message) {
    Haval haval;
    haval.fptlen = bits;
    unsigned char out[32];
    haval.hashBuffer(bytes(message), static_cast<uint32_t>(message.size()), out);
    return toHex(out, static_cast<size_t>(bits / 8));
}

constexpr int kLengths[] = {128, 160, 192, 224, 256};

} // namespace

// Every vector of haval.txt through hashBuffer, hashString and start / hash / end in pieces.
TEST(Haval, KnownAnswersFromFile) {
    const std::vector<vantrel::test::DigestVector> vectors =
        vantrel::test::readDigestVectors("crypto/haval.txt");
    // Guards against a missing or truncated vector file, with which the loop below would pass
    // after checking little or nothing.
    ASSERT_GE(vectors.size(), 70u);
    for (const vantrel::test::DigestVector &v : vectors) {
        // Skips a six-character prefix as long as "HAVAL-", so a section named "HAVAL-160" gives
        // 160; std::stoi throws if no number follows.
        const int bits = std::stoi(v.section.substr(6));
        SCOPED_TRACE("HAVAL-" + std::to_string(bits) + " vector at line " + std::to_string(v.line));
        std::string message;
        for (uint32_t i = 0; i < v.repeat; ++i)
            message += v.text;
        EXPECT_EQ(bufferDigest(bits, message), v.digest);

        Haval haval;
        haval.fptlen = bits;
        unsigned char out[32];
        // hashString takes no length and stops at the first zero byte, so a message containing one
        // would be cut short and give another digest.
        if (message.find('\0') == std::string::npos) {
            haval.hashString(message.c_str(), out);
            EXPECT_EQ(toHex(out, v.digest.size() / 2), v.digest);
        }

        HavalState state;
        haval.start(&state);
        size_t at = 0;
        // Piece sizes run 1, 2, 3 up to 140 and start again at 1, which covers pieces both shorter
        // and longer than HAVAL's 128-byte block. An empty message skips the loop, so end directly
        // follows start.
        for (uint32_t piece = 1; at < message.size(); piece = piece % 140 + 1) {
            // Trims the last piece to what is left: a 5-byte message is fed as 1, 2 and 2 bytes.
            const size_t n = std::min<size_t>(piece, message.size() - at);
            haval.hash(&state, bytes(message) + at, static_cast<uint32_t>(n));
            at += n;
        }
        haval.end(&state, out);
        EXPECT_EQ(toHex(out, v.digest.size() / 2), v.digest);
    }
}

TEST(Haval, DefaultsTo256BitsAndClearsTheState) {
    Haval haval;
    EXPECT_EQ(haval.fptlen, 256);
    HavalState state;
    haval.start(&state);
    EXPECT_EQ(state.fingerprint[0], 0x243F6A88u);
    EXPECT_EQ(state.fingerprint[7], 0xEC4E6C89u);
    const std::string text(300, 'x');
    haval.hash(&state, bytes(text), static_cast<uint32_t>(text.size()));
    // The count is kept in bits: 300 bytes * 8 = 2400.
    EXPECT_EQ(state.count[0], 2400u);
    unsigned char out[32];
    haval.end(&state, out);
    HavalState zero;
    // memset also zeroes any padding, because memcmp compares the full size of the struct. A match
    // means that end wiped the state, so start must run again before the state is reused.
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&state, &zero, sizeof state), 0);
    EXPECT_EQ(toHex(out, 32), bufferDigest(256, text));
}

// Null arguments and zero lengths change nothing; the empty buffer still gets a digest.
TEST(Haval, IgnoresNullAndZeroLength) {
    Haval haval;
    unsigned char out[32];
    std::memset(out, 0x5a, sizeof out);
    haval.hashBuffer(nullptr, 10, out);
    haval.hashString(nullptr, out);
    haval.start(nullptr);
    haval.hash(nullptr, out, 1);
    haval.end(nullptr, out);
    for (unsigned char b : out)
        ASSERT_EQ(b, 0x5a);

    HavalState state;
    haval.start(&state);
    haval.hash(&state, nullptr, 5);
    haval.hash(&state, out, 0);
    EXPECT_EQ(state.count[0], 0u);
    // With a null output, end returns without finishing or wiping the state. The fingerprint check
    // below is what shows this, since a wiped state would also have a zero count.
    haval.end(&state, nullptr);
    EXPECT_EQ(state.count[0], 0u);
    EXPECT_EQ(state.fingerprint[0], 0x243F6A88u);

    // A valid pointer with length 0 is an empty message and gets a digest, unlike the null pointer
    // above, which leaves the output untouched.
    const unsigned char none[1] = {0};
    haval.hashBuffer(none, 0, out);
    EXPECT_EQ(toHex(out, 32), "4f6938531f0bc8991f62da7bbd6f7de3fad44562b8c6f4ebf146d5b4e46f7c17");
}

// A length other than the five is refused: nothing is written or printed, and hashFile fails.
TEST(Haval, RefusesOtherOutputLengths) {
    vantrel::test::TempDir dir;
    const std::string path = dir.file("data.bin");
    vantrel::test::writeFileBytes(path, "abc");
    for (int bits : {0, -128, 64, 100, 255, 257, 512, 1 << 20}) {
        SCOPED_TRACE("fptlen " + std::to_string(bits));
        Haval haval;
        haval.fptlen = bits;
        // 64 bytes leave room for the 512-bit case, so a digest written by mistake at that length
        // would show up as changed bytes rather than overrun the buffer.
        unsigned char out[64];
        std::memset(out, 0x5a, sizeof out);
        haval.hashBuffer(bytes("abc"), 3, out);
        haval.hashString("abc", out);
        // The file exists and is readable, so the 1 comes from the refused length and not from a
        // failed open.
        EXPECT_EQ(haval.hashFile(path.c_str(), out), 1);
        for (unsigned char b : out)
            ASSERT_EQ(b, 0x5a);
        testing::internal::CaptureStdout();
        haval.print(out);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

// Files are read in pieces of 1024 bytes; the digest equals that of the same bytes in memory.
TEST(Haval, HashFileMatchesHashBuffer) {
    vantrel::test::TempDir dir;
    std::mt19937 rng(21);
    // The lengths sit around the read size: none, part of a piece, one byte short of a piece,
    // exactly one, one byte over, exactly two, and 5000 = 4 * 1024 + 904.
    for (size_t length : {0, 1, 1023, 1024, 1025, 2048, 5000}) {
        std::string content(length, '\0');
        for (auto &c : content)
            c = static_cast<char>(rng());
        const std::string path = dir.file("f" + std::to_string(length));
        vantrel::test::writeFileBytes(path, content);
        for (int bits : kLengths) {
            SCOPED_TRACE(std::to_string(length) + " bytes, " + std::to_string(bits) + " bits");
            Haval haval;
            haval.fptlen = bits;
            unsigned char out[32];
            ASSERT_EQ(haval.hashFile(path.c_str(), out), 0);
            EXPECT_EQ(toHex(out, static_cast<size_t>(bits / 8)), bufferDigest(bits, content));
        }
    }
}

// A file that cannot be opened or read gives 1 and leaves the output as it was.
TEST(Haval, HashFileFailures) {
    vantrel::test::TempDir dir;
    // A std::string cannot hold a null pointer, so nullPath tells the loop to pass nullptr instead
    // of path.
    struct Case {
        const char *what;
        std::string path;
        bool nullPath;
    };
    const Case cases[] = {
        {"missing file", dir.file("missing.bin"), false},
        {"directory", dir.path(), false},
        {"null path", "", true},
        // Opens, but its first page is not mapped, so the read fails.
        {"read error", "/proc/self/mem", false},
    };
    Haval haval;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char out[32];
        std::memset(out, 0x5a, sizeof out);
        EXPECT_EQ(haval.hashFile(c.nullPath ? nullptr : c.path.c_str(), out), 1);
        for (unsigned char b : out)
            ASSERT_EQ(b, 0x5a);
    }
}

TEST(Haval, PrintWritesUpperCaseHex) {
    for (int bits : kLengths) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        Haval haval;
        haval.fptlen = bits;
        unsigned char out[32];
        haval.hashString("HAVAL", out);
        // print emits bits / 8 bytes as upper-case digits with no separator or newline, so the
        // captured text must equal this string exactly.
        std::string expected = toHex(out, static_cast<size_t>(bits / 8));
        for (auto &ch : expected)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        testing::internal::CaptureStdout();
        haval.print(out);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    }
    testing::internal::CaptureStdout();
    Haval().print(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
