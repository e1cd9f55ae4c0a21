/*
 * Tests the one-call helpers that build a pipeline, run it and report a CRC and byte counts:
 * deflating, copying, inflating and decrypting, from memory, a file or a source. runBuilder() puts
 * the deflating and copying calls behind one signature, so the same checks run over all five, with
 * and without encryption. Encryption is switched on through fields of the PipelineHelp object
 * before the call, while decryption takes a PwdProtect whose keys have already passed the 12-byte
 * header. The remaining tests cover refused arguments, outputs that fill up, damaged streams and
 * the file size at which inflating changes from loading whole to streaming.
 */
#include "compress/pipeline/PipelineHelp.h"

#include "compress/zip/PwdProtect.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/digests/ZipCRC.h"
#include "foundation/log/LogNull.h"
#include "foundation/log/Logger.h"
#include "foundation/streams/MemoryDataSource.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "platform/files/File.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LogText.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestStreams.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZlibReference.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using vantrel::DataBuffer;
using vantrel::OutputDataBuffer;
using vantrel::PipelineHelp;
using vantrel::PwdProtect;
namespace vt = vantrel::test;
using vantrel::test::crcOf;

namespace {

// The helpers take 32-bit lengths and this cast does not check, so it is meant for strings below 4
// GiB. The samples here stay in the hundreds of thousands of bytes.
uint32_t size32(const std::string &s) {
    return static_cast<uint32_t>(s.size());
}

// What one deflating or copying builder reports.
struct Counts {
    bool ok = false;
    uint32_t crc = 0;
    uint64_t written = 0;
    // Only the deflating calls report this themselves; for the copying calls runBuilder() fills it
    // in.
    uint64_t read = 0;
    std::string out;
};

enum class Builder { DeflateMemory, DeflateFile, DeflateSource, CopyMemory, CopyFile };

// With a null `output` the bytes are collected in a local buffer and returned in `out`. With an
// output given, as in the failure test, they go there and `out` stays empty.
Counts runBuilder(Builder b, const std::string &in, PipelineHelp &help, vantrel::Output *output,
                  const vt::TempDir &dir) {
    Counts c;
    // Starts at a value that matches no expected count, so a deflating call that forgot to set it
    // would show up.
    c.read = 99;
    DataBuffer out;
    OutputDataBuffer buffer(&out);
    vantrel::Output *target = output ? output : &buffer;
    const std::string path = dir.file("input");
    // The file is written and opened whichever call is chosen, which keeps the setup the same for
    // all. Each run overwrites the one before.
    vt::writeFileBytes(path, in);
    vantrel::platform::File file;
    EXPECT_TRUE(file.openForRead(path.c_str()));
    vt::ChunkedSource source(in, 5000, 1);
    vantrel::LogNull log;
    switch (b) {
    case Builder::DeflateMemory:
        c.ok = help.deflateMemoryToOutput(in.data(), size32(in), target, c.crc, c.written, c.read,
                                          6, log);
        break;
    case Builder::DeflateFile:
        c.ok = help.deflateFileToOutput(&file, target, c.crc, c.written, c.read, 6, log);
        break;
    case Builder::DeflateSource:
        c.ok = help.deflateSourceToOutput(&source, target, c.crc, c.written, c.read, 6, log);
        break;
    case Builder::CopyMemory:
        c.ok = help.copyMemoryToOutput(in.data(), size32(in), target, c.crc, c.written, log);
        // The copying calls have no read count to give back, so it is derived from the result: the
        // whole input on success, 0 on failure.
        c.read = c.ok ? in.size() : 0;
        break;
    case Builder::CopyFile:
        c.ok = help.copyFileToOutput(&file, target, c.crc, c.written, log);
        c.read = c.ok ? in.size() : 0;
        break;
    }
    c.out = vt::bytesOf(out);
    return c;
}

const Builder kBuilders[] = {Builder::DeflateMemory, Builder::DeflateFile, Builder::DeflateSource,
                             Builder::CopyMemory, Builder::CopyFile};

// Tells the calls whose output has to be inflated before comparing from those whose output is the
// input itself.
bool deflates(Builder b) {
    return b == Builder::DeflateMemory || b == Builder::DeflateFile || b == Builder::DeflateSource;
}

// Every builder, with and without traditional encryption: counts, CRC and the bytes, which
// decrypt (with the header checked against the settings' CRC) and expand to the input.
TEST(PipelineHelp, BuildersCountAndEncryptWhenAsked) {
    vt::TempDir dir;
    const std::string inputs[] = {"", "a", vt::mixedSample(150001, 3)};
    for (const std::string &in : inputs) {
        for (Builder b : kBuilders) {
            SCOPED_TRACE("builder " + std::to_string(static_cast<int>(b)) + ", " +
                         std::to_string(in.size()) + " bytes");
            PipelineHelp plainHelp;
            const Counts plain = runBuilder(b, in, plainHelp, nullptr, dir);
            PipelineHelp secretHelp;
            secretHelp.passwordProtect = 1;
            secretHelp.password.setString("pw");
            // This value goes into the encryption header and is the CRC of the original input,
            // also where the data is deflated first. The header check further down has to use the
            // same one.
            secretHelp.crc = crcOf(in);
            const Counts secret = runBuilder(b, in, secretHelp, nullptr, dir);
            ASSERT_TRUE(plain.ok && secret.ok);
            // Encryption may not change what is reported about the input; only the written count
            // differs, as it includes the header.
            for (const Counts *c : {&plain, &secret}) {
                EXPECT_EQ(c->crc, crcOf(in));
                EXPECT_EQ(c->read, in.size());
                EXPECT_EQ(c->written, c->out.size());
            }
            // The cipher keeps the length of the data, so the only difference in size is the
            // 12-byte header.
            EXPECT_EQ(secret.written, plain.written + PwdProtect::kHeaderSize);
            if (deflates(b)) {
                EXPECT_EQ(vt::zlibRawInflate(plain.out, true), in);
            } else {
                EXPECT_EQ(plain.out, in);
            }

            PwdProtect keys;
            keys.setPassword("pw");
            keys.initKeys();
            // Checking the header also advances the keys to the first data byte.
            // decryptMemoryToOutput() is then given just the bytes after the header.
            ASSERT_TRUE(keys.checkEncryptionHeader(
                reinterpret_cast<const unsigned char *>(secret.out.data()), 0, crcOf(in), false));
            DataBuffer decrypted;
            OutputDataBuffer decryptedOut(&decrypted);
            vantrel::LogNull log;
            const std::string rest = secret.out.substr(PwdProtect::kHeaderSize);
            ASSERT_TRUE(secretHelp.decryptMemoryToOutput(rest.data(), size32(rest), &decryptedOut,
                                                         &keys, log));
            // Compared with the unencrypted run and not with the input, so this also shows that
            // encrypting leaves the compressed bytes themselves unchanged.
            EXPECT_EQ(vt::bytesOf(decrypted), plain.out);
        }
    }
}

TEST(PipelineHelp, CrcOnlyBuildersAndTheDecryptingSource) {
    vt::TempDir dir;
    const std::string in = vt::mixedSample(123457, 8);
    PipelineHelp help;
    vantrel::LogNull log;
    uint32_t crc = 0;
    ASSERT_TRUE(help.deflateMemoryCrc(in.data(), size32(in), crc, 6, log));
    EXPECT_EQ(crc, crcOf(in));
    const std::string path = dir.file("in");
    vt::writeFileBytes(path, in);
    vantrel::platform::File file;
    ASSERT_TRUE(file.openForRead(path.c_str()));
    // Cleared so that the correct value left by the memory call cannot pass for the result of the
    // file call.
    crc = 0;
    ASSERT_TRUE(help.deflateFileCrc(&file, crc, 1, log));
    // The CRC covers the input and not the compressed data, so level 1 gives the same value here
    // as level 6 did above.
    EXPECT_EQ(crc, crcOf(in));

    // Encrypt a copy, then decrypt it back from a source in small chunks.
    help.passwordProtect = 1;
    help.password.setString("source");
    // Has to be set before the copy, since the header is made from it. The copy then stores its
    // own CRC in `crc`, which is the same number because the input is the same, so the header
    // check below can use it.
    help.crc = crc;
    DataBuffer packed;
    OutputDataBuffer packedOut(&packed);
    uint64_t count = 0;
    ASSERT_TRUE(help.copyMemoryToOutput(in.data(), size32(in), &packedOut, crc, count, log));
    PwdProtect keys;
    keys.setPassword("source");
    keys.initKeys();
    ASSERT_TRUE(keys.checkEncryptionHeader(packed.getData2(), 0, crc, false));
    vt::ChunkedSource rest(vt::bytesOf(packed).substr(12), 333, 4);
    DataBuffer plain;
    OutputDataBuffer plainOut(&plain);
    ASSERT_TRUE(help.decryptSourceToOutput(&rest, &plainOut, &keys, log));
    // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 123457 bytes.
    EXPECT_TRUE(vt::bytesOf(plain) == in);
}

// Missing arguments are refused at once; a failed run reports no counts.
TEST(PipelineHelp, RefusalsAndFailuresLeaveNoCounts) {
    vt::TempDir dir;
    PipelineHelp help;
    vantrel::LogNull log;
    DataBuffer out;
    OutputDataBuffer output(&out);
    vantrel::platform::File closed;
    PwdProtect keys;
    vantrel::MemoryDataSource source;
    source.initializeMemSource("abc", 3);
    // The starting value 7 makes it visible whether a refused call has touched its results.
    uint32_t crc = 7;
    uint64_t a = 7, b = 7;
    // Each entry lacks one thing its call cannot do without: a file, an open file, the data behind
    // a length, an output, a source or the keys. The other arguments are usable, so the refusal
    // can only come from the one that is missing.
    const std::function<bool()> refused[] = {
        [&] { return help.deflateFileToOutput(nullptr, &output, crc, a, b, 6, log); },
        [&] { return help.deflateFileToOutput(&closed, &output, crc, a, b, 6, log); },
        [&] { return help.deflateMemoryToOutput(nullptr, 3, &output, crc, a, b, 6, log); },
        [&] { return help.deflateMemoryToOutput("abc", 3, nullptr, crc, a, b, 6, log); },
        [&] { return help.deflateSourceToOutput(nullptr, &output, crc, a, b, 6, log); },
        [&] { return help.deflateFileCrc(&closed, crc, 6, log); },
        [&] { return help.deflateMemoryCrc(nullptr, 3, crc, 6, log); },
        [&] { return help.copyFileToOutput(&closed, &output, crc, a, log); },
        [&] { return help.copyMemoryToOutput("abc", 3, nullptr, crc, a, log); },
        [&] { return help.decryptSourceToOutput(&source, &output, nullptr, log); },
        [&] { return help.decryptMemoryToOutput("abc", 3, &output, nullptr, log); },
        [&] { return help.inflateFileToOutput(nullptr, &output, log); },
        [&] { return help.inflateSourceToOutput(nullptr, &output, log); },
        [&] { return help.inflateMemoryToOutput("abc", 3, nullptr, log); },
    };
    for (size_t i = 0; i < std::size(refused); ++i) {
        crc = 7;
        a = b = 7;
        EXPECT_FALSE(refused[i]()) << "call " << i;
        // A refused call may leave the CRC at 7 or clear it to 0; any other number fails.
        EXPECT_EQ(crc == 7 ? 0u : crc, 0u) << "call " << i;
    }
    // Many of the calls above were given this output, so an empty buffer shows that they refused
    // before writing to it.
    EXPECT_EQ(out.getSize(), 0u);

    // An output that fills up fails the run, and the counts are cleared.
    const std::string in = vt::mixedSample(50000, 2);
    for (Builder builder : kBuilders) {
        vt::LimitedOutput full(1000);
        // The deflating calls start with a read count of 99 here, so the 0 expected below shows
        // that they clear it on failure.
        const Counts c = runBuilder(builder, in, help, &full, dir);
        EXPECT_FALSE(c.ok);
        EXPECT_EQ(c.crc, 0u);
        EXPECT_EQ(c.written, 0u);
        EXPECT_EQ(c.read, 0u);
    }
    vt::LimitedOutput full(1000);
    const std::string packed = vt::zlibRawDeflate(in, 6);
    EXPECT_FALSE(help.inflateMemoryToOutput(packed.data(), size32(packed), &full, log));
}

TEST(PipelineHelp, InflatingBuilders) {
    vt::TempDir dir;
    const std::string in = vt::mixedSample(300000, 5);
    const std::string good = vt::zlibRawDeflate(in, 6);
    // Without its last 10 bytes the final block never reaches its end, so the stream has to be
    // reported as incomplete and not as a shorter result.
    const std::string truncated = good.substr(0, good.size() - 10);
    struct Case {
        const char *what;
        std::string data;
        bool ok;
        std::string out;
    };
    // The low three bits of FF mark a final block of type 3, which deflate reserves, so that
    // stream fails at its first byte. Empty input counts as success with no output.
    const Case cases[] = {
        {"good stream", good, true, in},
        {"truncated stream", truncated, false, ""},
        {"empty input", "", true, ""},
        {"not deflate data", std::string(50, '\xFF'), false, ""},
    };
    for (const Case &c : cases) {
        // Way 0 inflates from memory, way 1 from a file path and way 2 from a source in chunks of
        // at most 4096 bytes.
        for (int way = 0; way < 3; ++way) {
            SCOPED_TRACE(std::string(c.what) + ", way " + std::to_string(way));
            PipelineHelp help;
            DataBuffer out;
            OutputDataBuffer output(&out);
            vantrel::Logger log;
            bool ok = false;
            if (way == 0) {
                ok = help.inflateMemoryToOutput(c.data.data(), size32(c.data), &output, log);
            } else if (way == 1) {
                const std::string path = dir.file("packed");
                vt::writeFileBytes(path, c.data);
                ok = help.inflateFileToOutput(path.c_str(), &output, log);
                // All these files are far below 4,000,000 bytes, so each is loaded whole.
                EXPECT_FALSE(help.lastInflateStreamed());
            } else {
                // The empty input is tried only through memory and file.
                if (c.data.empty())
                    continue;
                vt::ChunkedSource source(c.data, 4096, 9);
                ok = help.inflateSourceToOutput(&source, &output, log);
            }
            EXPECT_EQ(ok, c.ok) << vt::logText(log);
            // For streams that fail only the result is checked, not what the output holds by then.
            if (c.ok) {
                EXPECT_TRUE(vt::bytesOf(out) == c.out);
            }
        }
    }
    PipelineHelp help;
    DataBuffer out;
    OutputDataBuffer output(&out);
    vantrel::Logger log;
    // A path that does not exist is an ordinary failure, reported through the result.
    EXPECT_FALSE(help.inflateFileToOutput(dir.file("missing").c_str(), &output, log));
}

// A deflate stream of exactly `total` bytes: stored blocks of random bytes.
std::string storedStream(size_t total, std::string &content) {
    // One block more than the whole 65000s in `total` keeps each block at 65000 bytes or less,
    // under the 65535 a stored block can hold. For 4000000 that is 61 + 1 = 62 blocks.
    const size_t blocks = total / 65000 + 1;
    // Each block costs 5 bytes of its own: one for its type and four for its length. 62 blocks
    // take 310, which leaves 3999690 bytes of content, so `total` has to be at least 5.
    content = vt::mixedSample(total - 5 * blocks, 31);
    std::string s;
    size_t at = 0;
    for (size_t i = 0; i < blocks; ++i) {
        // Shares what is left evenly among the blocks still to come. The last one divides by 1 and
        // takes the whole rest, so nothing is lost to rounding; the first of 62 gets 64511 bytes.
        const size_t n = (content.size() - at) / (blocks - i);
        // Bit 0 marks the last block and the two type bits stay 0 for stored. Stored data ends on
        // a byte boundary, so each header can begin with a full byte.
        s.push_back(i + 1 == blocks ? '\x01' : '\x00');
        // The length is followed by its complement, both low byte first. 64511 is FBFF, so the
        // four bytes are FF FB 00 04, and an inflater rejects the block if the two do not match.
        for (uint32_t v : {static_cast<uint32_t>(n), static_cast<uint32_t>(~n & 0xFFFF)}) {
            s.push_back(static_cast<char>(v & 0xFF));
            s.push_back(static_cast<char>((v >> 8) & 0xFF));
        }
        s.append(content, at, n);
        at += n;
    }
    return s;
}

// Files larger than 4,000,000 bytes are inflated in chunks, others are loaded whole.
TEST(PipelineHelp, InflateFileStreamsAboveTheThreshold) {
    vt::TempDir dir;
    // The two sizes sit on either side of the threshold: exactly 4000000 is still loaded whole,
    // and one byte more is streamed.
    for (size_t total : {size_t{4000000}, size_t{4000001}}) {
        std::string content;
        const std::string packed = storedStream(total, content);
        // The test depends on the exact size, so it stops here if the stream is even one byte off.
        ASSERT_EQ(packed.size(), total);
        const std::string path = dir.file("packed" + std::to_string(total));
        vt::writeFileBytes(path, packed);
        PipelineHelp help;
        DataBuffer out;
        OutputDataBuffer output(&out);
        vantrel::Logger log;
        ASSERT_TRUE(help.inflateFileToOutput(path.c_str(), &output, log)) << vt::logText(log);
        EXPECT_EQ(help.lastInflateStreamed(), total > 4000000) << total;
        // Whichever way was taken, the content has to come out the same.
        EXPECT_TRUE(vt::bytesOf(out) == content) << total;
    }
}

} // namespace
