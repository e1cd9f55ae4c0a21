/*
 * Encrypts Zip entries with AES and decrypts them from memory and from streams, whole, damaged and
 * cut short. An entry is a salt, a two-byte password verifier, the encrypted data and a ten-byte
 * authentication code, and the offsets used in the tests follow from that layout. The helpers run
 * one operation and return its output, with decryption also reporting the outcome, both failure
 * flags and the log as a Result, so the two decryption paths can be held to the same table of
 * cases. Salts are random, so entries are compared by size or by what they decrypt to, not with
 * fixed bytes.
 */
#include "compress/zip/WinZipAes.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "foundation/streams/MemoryDataSource.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/ChunkedSource.h"
#include "tests/support/CipherVectors.h"
#include "tests/support/LogText.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using vantrel::DataBuffer;
using vantrel::Logger;
using vantrel::OutputDataBuffer;
using vantrel::StringBuffer;
using vantrel::WinZipAes;
using vantrel::test::bytesOf;
using vantrel::test::ChunkedSource;
using vantrel::test::logText;

namespace {

// badPassword and authFailed are separate because they mean different things: the verifier did not
// match, or the code over the data did not. Both stay false for failures of another kind, such as
// a bad mode.
struct Result {
    bool ok = false;
    std::string out;
    bool badPassword = false;
    bool authFailed = false;
    std::string log;
};

std::string encryptMemory(const std::string &plain, const std::string &password, int mode) {
    DataBuffer out;
    OutputDataBuffer sink(&out);
    Logger log;
    // A failure is recorded with EXPECT, so the helper still returns what was written and the
    // calling test runs on.
    const bool ok = WinZipAes().encryptMemory(plain.data(), static_cast<uint32_t>(plain.size()),
                                              StringBuffer(password.c_str()), mode, sink, log);
    EXPECT_TRUE(ok) << logText(log);
    return bytesOf(out);
}

Result decryptMemory(const std::string &entry, const std::string &password, int mode) {
    Result r;
    DataBuffer out;
    // The buffer starts with foreign bytes to show that decryption replaces its contents. If it
    // appended, "left over" would stand before the plain data, and would also remain after an
    // authentication mismatch, where empty output is expected.
    out.append("left over");
    Logger log;
    r.ok = WinZipAes().decryptMemory(entry.data(), static_cast<uint32_t>(entry.size()),
                                     StringBuffer(password.c_str()), mode, out, log, r.badPassword,
                                     r.authFailed);
    r.out = bytesOf(out);
    r.log = logText(log);
    return r;
}

// Through a source that delivers 1 to `maxChunk` bytes per read.
Result decryptStream(const std::string &entry, const std::string &password, int mode,
                     uint32_t maxChunk = 7) {
    Result r;
    // The default limit of 7 bytes is below the shortest salt of 8, so even the salt has to be
    // gathered from several reads.
    ChunkedSource source(entry, maxChunk, 11);
    DataBuffer out;
    OutputDataBuffer sink(&out);
    Logger log;
    r.ok = WinZipAes().decryptStream(source, StringBuffer(password.c_str()), mode, sink, log,
                                     r.badPassword, r.authFailed);
    r.out = bytesOf(out);
    r.log = logText(log);
    return r;
}

// An output that accepts nothing.
class RefusingOutput : public vantrel::Output {
public:
    // Nothing is thrown, so the caller can learn of the refusal from the return value alone.
    uint32_t write(const void *, uint32_t, uint32_t) override { return 0; }
};

} // namespace

// Every key length and sizes around the pieces: the entry is the data plus the overhead, and
// memory and stream decryption (short reads included) give the plain data back; stream
// encryption from a short-reading source gives entries of the same shape.
TEST(WinZipAes, RoundTrips) {
    // The fixed seed makes the plain data the same on each run, though the salts, and with them
    // the entries, still differ.
    std::mt19937 rng(3131);
    for (int mode = 1; mode <= 3; ++mode) {
        // 15 and 16 lie around the AES block size, and 8095 to 8097 around 8096. 8106 and 8116 are
        // one and two code lengths of ten bytes beyond 8096, where the code at the end can be
        // split between pieces.
        for (size_t length : {0u, 1u, 15u, 16u, 8095u, 8096u, 8097u, 8106u, 8116u, 30000u}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(length));
            const std::string plain = vantrel::test::randomBytes(rng, length);
            const std::string entry = encryptMemory(plain, "pass word", mode);
            EXPECT_EQ(entry.size(), length + WinZipAes::overheadSize(mode));

            const Result m = decryptMemory(entry, "pass word", mode);
            EXPECT_TRUE(m.ok) << m.log;
            EXPECT_EQ(m.out, plain);
            // From one byte per read up to reads larger than 8096, so the result must not depend
            // on how the source divides the entry.
            for (uint32_t chunk : {1u, 7u, 9000u}) {
                const Result s = decryptStream(entry, "pass word", mode, chunk);
                EXPECT_TRUE(s.ok) << s.log;
                EXPECT_EQ(s.out, plain);
            }

            ChunkedSource source(plain, 5000, 7);
            DataBuffer streamed;
            OutputDataBuffer sink(&streamed);
            Logger log;
            // Starts at a value that is not 0 to show that encryptStream sets the counter to the
            // number of plain bytes and does not add to it.
            uint32_t counter = 99;
            ASSERT_TRUE(WinZipAes().encryptStream(source, StringBuffer("pass word"), mode, sink,
                                                  log, counter));
            EXPECT_EQ(counter, length);
            // The streamed entry has a salt of its own and cannot be compared with the one made in
            // memory, so it is judged by decrypting it.
            EXPECT_EQ(decryptMemory(bytesOf(streamed), "pass word", mode).out, plain);
        }
    }
    // The overhead is salt, verifier and code: 12 + 2 + 10 = 24 for mode 2 and 16 + 2 + 10 = 28
    // for mode 3. Modes outside 1 to 3 answer 20, the same as mode 1 with its salt of 8.
    EXPECT_EQ(WinZipAes::overheadSize(2), 24u);
    EXPECT_EQ(WinZipAes::overheadSize(3), 28u);
    EXPECT_EQ(WinZipAes::overheadSize(0), 20u);
    EXPECT_EQ(WinZipAes::overheadSize(7), 20u);
}

// Salts come fresh from the kernel for every entry, even in quick succession.
TEST(WinZipAes, EverySaltDiffers) {
    const std::string a = encryptMemory("same data", "pw", 3);
    const std::string b = encryptMemory("same data", "pw", 3);
    // In mode 3 the salt is the first 16 bytes and the verifier the next two, so the data starts
    // at 18. The keys are derived from password and salt, so equal data under an equal password
    // must still come out different.
    EXPECT_NE(a.substr(0, 16), b.substr(0, 16));
    EXPECT_NE(a.substr(18), b.substr(18));
}

// What decryption refuses, with its message and flags. Memory decryption checks the code
// before it decrypts, so its output is empty on a mismatch.
TEST(WinZipAes, DecryptionFailures) {
    std::mt19937 rng(7);
    const std::string plain = vantrel::test::randomBytes(rng, 20000);
    const std::string entry = encryptMemory(plain, "right", 3);
    // Returns a changed copy and leaves the good entry for the other cases. Toggling a bit with
    // XOR is sure to change the byte, whatever its random value was.
    auto flipped = [&](size_t at) {
        std::string e = entry;
        e[at] = static_cast<char>(e[at] ^ 0x40);
        return e;
    };
    // The cases keep pointers from c_str(), so this string has to outlive the table.
    const std::string mismatch = "WinZip AES authentication code mismatch";
    struct Case {
        const char *what;
        std::string entry;
        std::string password;
        int mode;
        const char *memoryMessage;
        const char *streamMessage;
        bool badPassword;
        bool authFailed;
        // Memory decryption refuses a short entry before looking for its code.
        bool memoryAuthFailed = authFailed;
    };
    // The entry is 16 + 2 + 20000 + 10 = 20028 bytes long, so size - 11 is the last data byte and
    // size - 1 the last byte of the code. Cuts at 15, 17 and 27 end one byte short of the salt,
    // the verifier and the smallest whole entry. At 27 the two paths differ: memory decryption
    // refuses by length, while the stream has already accepted the verifier and reports a
    // mismatched code.
    const Case cases[] = {
        {"wrong password", entry, "wrong", 3, "Invalid password for WinZip AES decryption",
         "Invalid password for WinZip AES decryption;", true, false},
        {"flipped data byte", flipped(18 + 9000), "right", 3, mismatch.c_str(), mismatch.c_str(),
         false, true},
        {"flipped last data byte", flipped(entry.size() - 11), "right", 3, mismatch.c_str(),
         mismatch.c_str(), false, true},
        {"flipped code byte", flipped(entry.size() - 1), "right", 3, mismatch.c_str(),
         mismatch.c_str(), false, true},
        {"data cut short", entry.substr(0, entry.size() - 1), "right", 3, mismatch.c_str(),
         mismatch.c_str(), false, true},
        {"mode of another key length", entry, "right", 1, "Invalid password for WinZip AES",
         "Invalid password for WinZip AES", true, false},
        {"bad mode", entry, "right", 4, "WinZip AES decrypt initialization failed",
         "WinZip AES decrypt initialization failed", false, false},
        {"password over 128 bytes", entry, std::string(129, 'p'), 3,
         "WinZip AES decrypt initialization failed", "WinZip AES decrypt initialization failed",
         false, false},
        {"within the salt", entry.substr(0, 15), "right", 3,
         "Not enough data for a WinZip AES entry", "Failed to read salt value for AES decryption",
         false, false},
        {"within the verifier", entry.substr(0, 17), "right", 3,
         "Not enough data for a WinZip AES entry",
         "Failed to read pwd verification for AES decryption", false, false},
        {"no room for a code", entry.substr(0, 27), "right", 3,
         "Not enough data for a WinZip AES entry", mismatch.c_str(), false, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Result m = decryptMemory(c.entry, c.password, c.mode);
        EXPECT_FALSE(m.ok);
        EXPECT_NE(m.log.find(c.memoryMessage), std::string::npos) << m.log;
        EXPECT_EQ(m.badPassword, c.badPassword);
        EXPECT_EQ(m.authFailed, c.memoryAuthFailed);
        // Asked of memory decryption alone; a stream reaches the code after the data, so its
        // output is not checked on a mismatch.
        if (c.memoryAuthFailed) {
            EXPECT_EQ(m.out, "") << "plain data handed out before the code matched";
        }
        const Result s = decryptStream(c.entry, c.password, c.mode);
        EXPECT_FALSE(s.ok);
        EXPECT_NE(s.log.find(c.streamMessage), std::string::npos) << s.log;
        EXPECT_EQ(s.badPassword, c.badPassword);
        EXPECT_EQ(s.authFailed, c.authFailed);
        // The verifier stands before the data, so even a stream can refuse the password before it
        // writes anything.
        if (c.badPassword) {
            EXPECT_EQ(s.out, "") << "data written before the password was checked";
        }
    }
}

// An entry of exactly the overhead is empty data; a buffer may be decrypted into itself.
TEST(WinZipAes, EdgesOfMemoryDecryption) {
    const std::string empty = encryptMemory("", "pw", 1);
    // 8 bytes of salt, 2 of verifier, no data and 10 of code.
    ASSERT_EQ(empty.size(), 20u);
    const Result r = decryptMemory(empty, "pw", 1);
    EXPECT_TRUE(r.ok) << r.log;
    EXPECT_EQ(r.out, "");

    const std::string plain(10000, 'x');
    DataBuffer buffer = vantrel::test::fromBytes(encryptMemory(plain, "pw", 2));
    Logger log;
    // Both flags start as true, so the checks at the end show that a successful call clears them
    // and does not merely leave them alone.
    bool bad = true, auth = true;
    // Input and output are the same object, so decryptBuffer must not empty its output before it
    // has finished reading the entry.
    ASSERT_TRUE(WinZipAes().decryptBuffer(buffer, StringBuffer("pw"), 2, buffer, log, bad, auth))
        << logText(log);
    EXPECT_EQ(bytesOf(buffer), plain);
    EXPECT_FALSE(bad);
    EXPECT_FALSE(auth);
}

// Encryption refuses an unusable password or mode before writing anything, and reports
// failed reads and writes.
TEST(WinZipAes, EncryptionFailures) {
    const std::string plain(9000, 'y');
    struct Case {
        const char *what;
        std::string password;
        int mode;
    };
    const Case cases[] = {
        {"password over 128 bytes", std::string(129, 'p'), 3},
        {"mode 0", "pw", 0},
        {"mode 4", "pw", 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DataBuffer out;
        OutputDataBuffer sink(&out);
        Logger log;
        EXPECT_FALSE(WinZipAes().encryptMemory(plain.data(), 9000, StringBuffer(c.password.c_str()),
                                               c.mode, sink, log));
        EXPECT_NE(logText(log).find("WinZip AES encrypt initialization failed"), std::string::npos);
        // Not even the salt may be written when the password or mode is refused.
        EXPECT_EQ(out.getSize(), 0u);
    }
    {
        // 128 bytes is the longest password accepted, the other side of the 129-byte case above.
        // Decrypting with it shows that the full length works in both directions.
        std::string password(128, 'p');
        DataBuffer out;
        OutputDataBuffer sink(&out);
        Logger log;
        EXPECT_TRUE(WinZipAes().encryptMemory(plain.data(), 9000, StringBuffer(password.c_str()), 3,
                                              sink, log));
        EXPECT_EQ(decryptMemory(bytesOf(out), password, 3).out, plain);
    }
    {
        RefusingOutput refusing;
        Logger log;
        EXPECT_FALSE(
            WinZipAes().encryptMemory(plain.data(), 9000, StringBuffer("pw"), 1, refusing, log));
        EXPECT_NE(logText(log).find("Failed to write WinZip AES data"), std::string::npos);
    }
    {
        ChunkedSource source(plain, 100, 3);
        // The source breaks off after part of the data has been delivered. This must be reported
        // as a failed read; taking it for the end would yield a well-formed entry with the rest of
        // the data missing.
        source.failFrom(5000);
        DataBuffer out;
        OutputDataBuffer sink(&out);
        Logger log;
        uint32_t counter = 0;
        EXPECT_FALSE(WinZipAes().encryptStream(source, StringBuffer("pw"), 1, sink, log, counter));
        EXPECT_NE(logText(log).find("Failed to read data for WinZip AES encryption"),
                  std::string::npos);
    }
    {
        DataBuffer out;
        OutputDataBuffer sink(&out);
        Logger log;
        uint32_t counter = 5;
        EXPECT_FALSE(WinZipAes().encryptFile("/nonexistent/dir/file", StringBuffer("pw"), 1, sink,
                                             log, counter));
        // The counter is reset even though the file cannot be opened, so a caller does not read a
        // stale count after a failure.
        EXPECT_EQ(counter, 0u);
        EXPECT_EQ(out.getSize(), 0u);
    }
}

// A memory source answers false at its end; stream decryption takes that as the end.
TEST(WinZipAes, MemorySourceStream) {
    const std::string plain(20000, 'm');
    const std::string entry = encryptMemory(plain, "pw", 3);
    vantrel::MemoryDataSource source;
    source.initializeMemSource(entry.data(), static_cast<uint32_t>(entry.size()));
    DataBuffer out;
    OutputDataBuffer sink(&out);
    Logger log;
    bool bad = false, auth = false;
    // The end of the source is not judged by its answer but by the authentication code: a whole
    // entry passes here, while one that ends early fails with a mismatch, as in
    // DecryptionFailures.
    EXPECT_TRUE(WinZipAes().decryptStream(source, StringBuffer("pw"), 3, sink, log, bad, auth))
        << logText(log);
    EXPECT_EQ(bytesOf(out), plain);
}
