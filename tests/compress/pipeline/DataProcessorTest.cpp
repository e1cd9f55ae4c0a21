/*
 * Exercises the processing stages alone and in chains, and checks the bytes they write, their
 * input and output counts, their CRCs, their byte limit and their names. The path is the same in
 * nearly every test: runChain() gives the first stage a source and an input buffer, makes each
 * stage the sink of the one before it, and collects the end of the chain in a DataBuffer. The
 * result is then undone by independent means, with decrypt() for the encryption and the zlib
 * reference for deflate, and compared with the input. Encryption has to be set on a stage before
 * its run, and the same password and CRC have to be given when decrypting.
 */
#include "compress/pipeline/DataProcessor.h"

#include "compress/codecs/InflateState2.h"
#include "compress/pipeline/CrcProcessor.h"
#include "compress/pipeline/DataPipeline.h"
#include "compress/pipeline/DataSink.h"
#include "compress/pipeline/DeflateProcessor.h"
#include "compress/pipeline/ZipCrcProcessor.h"
#include "compress/pipeline/ZipDecodeProcessor.h"
#include "compress/zip/PwdProtect.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/digests/ZipCRC.h"
#include "foundation/log/LogNull.h"
#include "foundation/log/Logger.h"
#include "foundation/streams/MemoryDataSource.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LogText.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestStreams.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZlibReference.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using vantrel::CrcProcessor;
using vantrel::DataBuffer;
using vantrel::DataBufferSink;
using vantrel::DataPipeline;
using vantrel::DataProcessor;
using vantrel::DeflateProcessor;
using vantrel::PwdProtect;
using vantrel::ZipCrcProcessor;
using vantrel::ZipDecodeProcessor;
namespace vt = vantrel::test;
using vantrel::test::crcOf;

namespace {

// Sets the three fields an encrypting stage works from. The tests pass arbitrary CRC values here,
// not the CRC of the data; what matters is that decrypt() is given the same value, because the
// header is checked against it.
void encryptWith(DataProcessor &stage, const char *password, uint32_t crc) {
    stage.passwordProtect = 1;
    stage.password.setString(password);
    stage.crc = crc;
}

// Checks the header against `crc` and removes the encryption; nothing when the check fails.
std::optional<std::string> decrypt(const std::string &data, const char *password, uint32_t crc) {
    // The header check reads the first 12 bytes, so shorter data is turned away before its pointer
    // is used.
    if (data.size() < PwdProtect::kHeaderSize)
        return std::nullopt;
    PwdProtect keys;
    // The order matters: the password comes first, then the keys are set up from it, then the
    // header is checked. Traditional zip encryption advances its keys with each byte, so the data
    // decrypts only with keys that have already gone through the header.
    keys.setPassword(password);
    keys.initKeys();
    if (!keys.checkEncryptionHeader(reinterpret_cast<const unsigned char *>(data.data()), 0, crc,
                                    false))
        return std::nullopt;
    // The header is dropped and the rest is decrypted in place in a copy, so the caller's string
    // stays encrypted.
    std::string rest = data.substr(PwdProtect::kHeaderSize);
    keys.decryptBuffer(reinterpret_cast<unsigned char *>(rest.data()),
                       static_cast<uint32_t>(rest.size()));
    return rest;
}

// Runs the stages as one chain: the first pulls from the source, the last writes to `out`.
bool runChain(const std::vector<DataProcessor *> &stages, vantrel::DataSource &source,
              DataBuffer &out, uint32_t inputBufferSize, vantrel::LogBase &log) {
    DataBufferSink sink;
    sink.setTarget(&out);
    // Only the first stage needs a source and an input buffer, since the later ones are written to
    // by the stage before them.
    stages.front()->setSource(&source);
    stages.front()->allocInputBuffer(inputBufferSize);
    DataPipeline pipeline;
    for (size_t i = 0; i < stages.size(); ++i) {
        // A stage is itself a DataSink, which is what lets it stand as the target of its
        // predecessor. The cast gives both branches of the conditional a common pointer type.
        stages[i]->setSink(i + 1 < stages.size() ? static_cast<vantrel::DataSink *>(stages[i + 1])
                                                 : &sink);
        pipeline.addProcessor(stages[i]);
    }
    return pipeline.run(nullptr, log);
}

// Each kind alone over inputs that take one chunk, several chunks, or none, from a source that
// hands out chunks of various sizes: what it writes, its counts and its CRC.
TEST(DataProcessor, KindsCountTransformAndCrc) {
    struct Kind {
        const char *name;
        std::function<std::unique_ptr<DataProcessor>()> make;
        // The expected output for the input, or nothing when `check` judges it.
        std::function<bool(const std::string &in, const std::string &out)> check;
        uint32_t headerBytes;
    };
    // The reference inflater returns nothing for a stream it cannot expand, so broken output fails
    // the check like wrong output does.
    auto inflates = [](const std::string &in, const std::string &out) {
        auto expanded = vt::zlibRawInflate(out, true);
        return expanded && *expanded == in;
    };
    PwdProtect decryptor;
    const Kind kinds[] = {
        {"deflate", [] { return std::make_unique<DeflateProcessor>(6); }, inflates, 0},
        {"deflate, encrypted",
         [] {
             auto p = std::make_unique<DeflateProcessor>(1);
             encryptWith(*p, "pw", 0x12345678);
             return p;
         },
         [&](const std::string &in, const std::string &out) {
             // The stage compresses first and encrypts the result, so the encryption has to come
             // off before the data can be inflated.
             auto plain = decrypt(out, "pw", 0x12345678);
             return plain && inflates(in, *plain);
         },
         12},
        {"crc",
         [] {
             // Encryption settings do not make the CRC stage encrypt.
             auto p = std::make_unique<CrcProcessor>();
             encryptWith(*p, "pw", 1);
             return p;
         },
         [](const std::string &in, const std::string &out) { return in == out; }, 0},
        {"zip crc, plain", [] { return std::make_unique<ZipCrcProcessor>(); },
         [](const std::string &in, const std::string &out) { return in == out; }, 0},
        {"zip crc, encrypted",
         [] {
             auto p = std::make_unique<ZipCrcProcessor>();
             encryptWith(*p, "pw", 0xABCD0000);
             return p;
         },
         [](const std::string &in, const std::string &out) {
             return decrypt(out, "pw", 0xABCD0000) == in;
         },
         12},
        {"decode without decryptor", [] { return std::make_unique<ZipDecodeProcessor>(); },
         [](const std::string &in, const std::string &out) { return in == out; }, 0},
    };
    // With a 60000-byte input buffer, 70000 bytes need at least two fills and 130001 bytes at
    // least three, while the first two inputs cover no data and a single byte.
    const std::string inputs[] = {"", "z", vt::mixedSample(70000, 1), vt::mixedSample(130001, 2)};
    for (const Kind &k : kinds) {
        for (const std::string &in : inputs) {
            // At most 7 bytes a time gives very many short reads. 100000 is more than the input
            // buffer holds, so there the buffer sets the limit. Six kinds, four inputs and two
            // chunk sizes make 48 runs.
            for (uint32_t maxChunk : {7u, 100000u}) {
                SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(in.size()) +
                             " bytes, chunks up to " + std::to_string(maxChunk));
                auto stage = k.make();
                vt::ChunkedSource source(in, maxChunk, 5);
                DataBuffer out;
                vantrel::Logger log;
                ASSERT_TRUE(runChain({stage.get()}, source, out, 60000, log)) << vt::logText(log);
                const std::string got = vt::bytesOf(out);
                EXPECT_TRUE(k.check(in, got)) << got.size() << " bytes out";
                // The input counts leave out the encryption header, while the output count
                // includes it: an encrypting CRC stage fed 70000 bytes reports 70000 in and 70012
                // out.
                EXPECT_EQ(stage->getInputByteCount(), in.size());
                EXPECT_EQ(stage->getByteCount(), in.size());
                EXPECT_EQ(stage->getOutputByteCount(), got.size());
                // Nothing may stay behind in the stage once the run has reported success.
                EXPECT_EQ(stage->pendingBytes(), 0u);
                // The header is written even when there is no data, so an encrypted empty input
                // still gives at least 12 bytes.
                EXPECT_GE(got.size(), k.headerBytes);
                // The CRC is taken over the bytes that enter the stage, before compression or
                // encryption, so it is compared with the CRC of the input and not of the output.
                if (auto *d = dynamic_cast<DeflateProcessor *>(stage.get())) {
                    EXPECT_EQ(d->getCrc(), crcOf(in));
                }
                if (auto *c = dynamic_cast<CrcProcessor *>(stage.get())) {
                    EXPECT_EQ(c->getCrc(), crcOf(in));
                }
            }
        }
    }
}

TEST(DataProcessor, EmptyDeflateIsTheTwoByteStreamAndTypeNamesAreFixed) {
    DeflateProcessor deflate;
    vantrel::MemoryDataSource source;
    source.initializeMemSource("", 0);
    DataBuffer out;
    vantrel::LogNull log;
    ASSERT_TRUE(runChain({&deflate}, source, out, 60000, log));
    // An empty deflate stream is one final block with fixed codes. Its bits are 1 for final, 01
    // for the type and seven zeros for end of block, which packed from the low bit up give the
    // bytes 03 00.
    EXPECT_EQ(vt::toHex(vt::bytesOf(out)), "0300");
    EXPECT_EQ(deflate.getCrc(), 0u);

    struct Case {
        std::unique_ptr<DataProcessor> p;
        const char *name;
    };
    // ZipCrcProcessor answers with the same name as CrcProcessor, so the type name alone cannot
    // tell the two apart.
    Case cases[] = {{std::make_unique<DataProcessor>(), "nothing"},
                    {std::make_unique<DeflateProcessor>(), "DeflateProcessor"},
                    {std::make_unique<CrcProcessor>(), "CrcProcessor"},
                    {std::make_unique<ZipCrcProcessor>(), "CrcProcessor"},
                    {std::make_unique<ZipDecodeProcessor>(), "PassThruProcessor"}};
    for (Case &c : cases)
        EXPECT_STREQ(c.p->getTypeName(), c.name);
}

// Stages fed from the ring of the stage before them; the encrypting stage writes its header
// into a ring without overfilling it.
TEST(DataProcessor, ChainsPassDataThroughTheRings) {
    const std::string in = vt::mixedSample(230000, 9);
    {
        CrcProcessor first;
        DeflateProcessor deflate(6);
        ZipCrcProcessor encrypt;
        encryptWith(encrypt, "chain", 0x5A000000);
        vt::ChunkedSource source(in, 65536, 3);
        DataBuffer out;
        vantrel::Logger log;
        ASSERT_TRUE(runChain({&first, &deflate, &encrypt}, source, out, 60000, log))
            << vt::logText(log);
        // The steps are undone from the end of the chain backwards: decrypt first, then inflate.
        auto plain = decrypt(vt::bytesOf(out), "chain", 0x5A000000);
        ASSERT_TRUE(plain);
        EXPECT_EQ(vt::zlibRawInflate(*plain, true), in);
        EXPECT_EQ(first.getCrc(), crcOf(in));
        EXPECT_EQ(deflate.getCrc(), crcOf(in));
        EXPECT_EQ(deflate.getInputByteCount(), in.size());
        EXPECT_EQ(deflate.getOutputByteCount(), plain->size());
        // The encrypting stage takes its CRC over what it receives, here the deflated bytes, and
        // before it encrypts them. Its output is longer than its input by exactly the 12-byte
        // header.
        EXPECT_EQ(encrypt.getCrc(), crcOf(*plain));
        EXPECT_EQ(encrypt.getOutputByteCount(), plain->size() + 12);
    }
    {
        ZipCrcProcessor encrypt;
        encryptWith(encrypt, "ring", 0x77000000);
        CrcProcessor after;
        ZipDecodeProcessor pass;
        vt::ChunkedSource source(in, 100000, 4);
        DataBuffer out;
        vantrel::Logger log;
        ASSERT_TRUE(runChain({&encrypt, &after, &pass}, source, out, 60000, log))
            << vt::logText(log);
        EXPECT_EQ(decrypt(vt::bytesOf(out), "ring", 0x77000000), in);
        // To the stage after the encryption the header is ordinary data, so 230000 bytes become
        // 230012.
        EXPECT_EQ(after.getInputByteCount(), in.size() + 12);
    }
    {
        // Encrypted bytes after their header, decrypted by a keyed stage.
        ZipCrcProcessor encrypt;
        encryptWith(encrypt, "pw", 0x11000000);
        vantrel::MemoryDataSource source;
        source.initializeMemSource(in.data(), static_cast<uint32_t>(in.size()));
        DataBuffer packed;
        vantrel::LogNull log;
        ASSERT_TRUE(runChain({&encrypt}, source, packed, 60000, log));
        PwdProtect keys;
        keys.setPassword("pw");
        keys.initKeys();
        // This check also moves the keys past the header, so they are ready for the first data
        // byte. The source below therefore starts at offset 12; feeding the header in again would
        // put keys and data out of step.
        ASSERT_TRUE(keys.checkEncryptionHeader(packed.getData2(), 0, 0x11000000, false));
        ZipDecodeProcessor decode;
        decode.setDecryptor(&keys);
        DeflateProcessor deflate(1);
        // Chunks of at most 999 bytes against an input buffer of 1000 spread the 230000 bytes over
        // at least 231 reads, so the keys have to carry over from one to the next.
        vt::ChunkedSource rest(vt::bytesOf(packed).substr(12), 999, 8);
        DataBuffer out;
        ASSERT_TRUE(runChain({&decode, &deflate}, rest, out, 1000, log));
        EXPECT_EQ(vt::zlibRawInflate(vt::bytesOf(out), true), in);
    }
}

// Counts are 64-bit and checked against the stage's limit instead of wrapping.
TEST(DataProcessor, ByteLimitFailsTheRun) {
    const std::string in = vt::mixedSample(5000, 6);
    struct Case {
        const char *what;
        uint64_t limit;
        bool encrypted;
        bool ok;
    };
    // The limit holds for input and output separately. With 5011 the 5000 input bytes fit, but
    // header and data make 5012 bytes of output and the run fails; with 5012 both fit.
    const Case cases[] = {
        {"input at the limit", 5000, false, true},
        {"input over the limit", 4999, false, false},
        {"header takes the output over", 5011, true, false},
        {"header and data at the limit", 5012, true, true},
    };
    for (const Case &c : cases) {
        ZipCrcProcessor stage;
        if (c.encrypted)
            encryptWith(stage, "pw", 0);
        // The limit has to be set before the run, since it is checked while the bytes are being
        // counted.
        stage.setByteLimit(c.limit);
        vt::ChunkedSource source(in, 700, 1);
        DataBuffer out;
        vantrel::Logger log;
        EXPECT_EQ(runChain({&stage}, source, out, 60000, log), c.ok) << c.what;
        if (!c.ok) {
            // The message speaks of 4 GiB even though the test has set a far lower limit.
            EXPECT_NE(vt::logText(log).find("4 GiB"), std::string::npos) << vt::logText(log);
        }
    }
}

// The name counters are process-wide and safe to raise from several threads at once.
TEST(DataProcessor, NamesAreUniqueAcrossThreads) {
    std::vector<std::vector<std::string>> names(4);
    std::vector<std::thread> threads;
    for (auto &list : names) {
        // Each thread appends only to its own list, and the outer vector does not grow while they
        // run, so the lists need no lock. The name counters are the only thing the threads compete
        // for.
        threads.emplace_back([&list] {
            for (int i = 0; i < 300; ++i) {
                CrcProcessor p;
                DataPipeline pipe;
                list.push_back(p.getName());
                list.push_back(pipe.getName());
            }
        });
    }
    // The lists may be read only after every thread has been joined.
    for (auto &t : threads)
        t.join();
    std::set<std::string> all;
    for (const auto &list : names)
        all.insert(list.begin(), list.end());
    // Four threads make 300 processors and 300 pipelines each, 2400 names in all. A name given out
    // twice would make the set smaller.
    EXPECT_EQ(all.size(), 4u * 300 * 2);
    // The set is sorted and an upper-case D comes before a lower-case p, so the first entry is a
    // pipeline name and the last a processor name. Calling rfind() with position 0 tests for a
    // prefix.
    EXPECT_EQ(all.begin()->rfind("DataPipeline_", 0), 0u);
    EXPECT_EQ(all.rbegin()->rfind("processor_", 0), 0u);
}

} // namespace
