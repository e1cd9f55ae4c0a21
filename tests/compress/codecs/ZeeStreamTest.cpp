#include "compress/codecs/ZeeStream.h"
#include "compress/codecs/ZeeDeflateState.h"
#include "crypto/hashes/ShaContext.h"
#include "foundation/log/LogBase.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/support/DeflateCorpus.h"
#include "tests/support/ZlibReference.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace vantrel;

using vantrel::test::zlibRawDeflate;
using vantrel::test::zlibRawInflate;

namespace {

// Collects error texts so that tests can check that a refusal was logged.
class CaptureLog : public LogBase {
public:
    bool logError(const char *text) override {
        if (text)
            errors.emplace_back(text);
        return true;
    }
    std::vector<std::string> errors;
};

// Compresses `in` with the given input chunk and output buffer sizes, the way the pipeline
// does: finish is passed from the call that hands over the last chunk on. Fails the test when
// a step is refused or the stream never reports done.
std::string compress(const std::string &in, int level, size_t inChunk = 60000,
                     size_t outChunk = 25000, std::optional<int> laterLevel = std::nullopt) {
    ZeeStream zs(level);
    zs.setLevel(laterLevel.value_or(level));
    std::vector<uint8_t> buf(outChunk);
    std::string out;
    size_t pos = 0;
    bool done = false;
    size_t calls = 0;
    while (!done) {
        if (zs.availIn == 0 && pos < in.size()) {
            const size_t n = std::min(inChunk, in.size() - pos);
            zs.nextIn = reinterpret_cast<const uint8_t *>(in.data()) + pos;
            zs.availIn = static_cast<uint32_t>(n);
            pos += n;
        }
        zs.nextOut = buf.data();
        zs.availOut = static_cast<uint32_t>(buf.size());
        const bool finish = pos >= in.size();
        EXPECT_TRUE(zs.deflate(finish, done)) << "step refused at input offset " << pos;
        out.append(reinterpret_cast<char *>(buf.data()), buf.size() - zs.availOut);
        if (++calls > 100 + in.size() * 4) {
            ADD_FAILURE() << "the stream never reported done";
            break;
        }
    }
    return out;
}

std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(gen());
    return s;
}

// Text-like input: words from a small vocabulary with numbers, so matches are common but
// not trivial.
std::string wordText(size_t n, uint32_t seed) {
    static const char *const words[] = {"deflate", "window", "block",  "symbol", "tree",
                                        "length",  "code",   "stream", "the",    "of",
                                        "and",     "match",  "chain",  "hash",   "bits"};
    std::mt19937 gen(seed);
    std::string s;
    while (s.size() < n) {
        s += words[gen() % 15];
        s += (gen() % 11 == 0) ? ".\n" : " ";
        if (gen() % 7 == 0)
            s += std::to_string(gen() % 100000);
    }
    s.resize(n);
    return s;
}

// Random 32000-byte stretches, each repeated far back with a few changes: many long matches
// at distances near the window limit, the pattern that gives fixed blocks with far matches.
std::string distantRepeats(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s;
    while (s.size() < n) {
        std::string part = randomBytes(32000, gen());
        s += part;
        for (int copy = 0; copy < 3; copy++) {
            for (int k = 0; k < 40; k++)
                part[gen() % part.size()] = static_cast<char>(gen());
            s += part;
        }
    }
    s.resize(n);
    return s;
}

struct Input {
    const char *what;
    std::string data;
};

const std::vector<Input> &inputs() {
    static const std::vector<Input> all = [] {
        std::vector<Input> v;
        v.push_back({"empty", ""});
        v.push_back({"one byte", "x"});
        v.push_back({"two bytes", "xy"});
        v.push_back({"text", wordText(100000, 1)});
        v.push_back({"random", randomBytes(150000, 2)});
        v.push_back({"one long run", std::string(300000, 'a')});
        std::string runs;
        for (int i = 0; runs.size() < 200000; i++)
            runs += std::string(static_cast<size_t>(1 + (i * 37) % 300), static_cast<char>(i));
        v.push_back({"runs of varying length", runs});
        v.push_back({"long distant repeats", distantRepeats(400000, 3)});
        std::string big = wordText(300000, 4) + randomBytes(100000, 5) + wordText(300000, 6);
        v.push_back({"larger than several windows", big});
        return v;
    }();
    return all;
}

std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace

TEST(ZeeStream, EveryLevelRoundTripsThroughZlib) {
    for (const Input &in : inputs()) {
        for (int level = 0; level <= 9; level++) {
            SCOPED_TRACE(std::string(in.what) + " at level " + std::to_string(level));
            const std::string packed = compress(in.data, level);
            const auto back = zlibRawInflate(packed, true);
            ASSERT_TRUE(back.has_value()) << "zlib rejected the stream";
            EXPECT_TRUE(*back == in.data) << "inflated " << back->size() << " of " << in.data.size()
                                          << " bytes, content differs";
        }
    }
}

// The compressed size is never more than 1 % above zlib's at the same level (the block choice
// is zlib's; the match finder, hashing four bytes, finds as much with shorter chains).
TEST(ZeeStream, SizeStaysWithinOnePercentOfZlib) {
    const std::string cases[] = {wordText(400000, 7), distantRepeats(300000, 8)};
    for (const std::string &data : cases) {
        for (int level = 0; level <= 9; level++) {
            SCOPED_TRACE("level " + std::to_string(level));
            const double ours = static_cast<double>(compress(data, level, data.size()).size());
            const double theirs = static_cast<double>(zlibRawDeflate(data, level).size());
            EXPECT_LE(ours, theirs * 1.01);
        }
    }
}

// A thread's next stream takes the blocks of its last one: what they still hold never shows in
// the output, which is that of a thread compressing for the first time.
TEST(ZeeStream, KeptBlocksLeaveNoTrace) {
    const std::string before = distantRepeats(200000, 3) + wordText(100000, 4);
    const std::string smalls[] = {"", "abcabcabc", wordText(3000, 5), before.substr(150000, 40000)};
    for (int level : {1, 6, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        for (const std::string &data : smalls) {
            std::string fresh;
            std::thread([&] { fresh = compress(data, level); }).join();
            compress(before, level);
            EXPECT_TRUE(compress(data, level) == fresh) << data.size() << " bytes";
        }
    }
}

TEST(ZeeStream, KnownOutputs) {
    struct Case {
        const char *what;
        int level;
        std::string in;
        std::string hexOut;
    };
    const Case cases[] = {
        {"empty at level 6: a final fixed block with only the end code", 6, "", "0300"},
        {"empty at level 1", 1, "", "0300"},
        {"empty at level 0: a final empty stored block", 0, "", "010000ffff"},
        {"one byte at level 0", 0, "A", "010100feff41"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hex(compress(c.in, c.level)), c.hexOut);
    }
}

TEST(ZeeStream, LevelsOutsideTheRangeActLikeSix) {
    const std::string text = wordText(80000, 9);
    const std::string six = compress(text, 6);
    for (int level : {-1, 10, 99}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(compress(text, level), six);
        ZeeStream zs(3);
        EXPECT_EQ(zs.setLevel(level), level);
        EXPECT_EQ(zs.state->level, 6);
    }
}

// A later level only changes the level recorded; the routine and parameters chosen at
// construction stay, so no level change can drop or garble data.
TEST(ZeeStream, SetLevelToAnotherLevelKeepsTheDataIntact) {
    struct Case {
        const char *what;
        int constructed;
        int later;
    };
    const Case cases[] = {
        {"stored stream set to 6", 0, 6},
        {"lazy stream set to 0", 6, 0},
        {"lazy stream set to 1", 6, 1},
        {"fast stream set to 9", 1, 9},
    };
    const std::string data = wordText(150000, 20) + randomBytes(20000, 21) + wordText(90000, 22);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto back =
            zlibRawInflate(compress(data, c.constructed, 60000, 25000, c.later), true);
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == data);
    }
}

// Streaming changes where bytes cross the interface; above level 0 never the bytes themselves.
TEST(ZeeStream, TinyBuffersGiveTheSameStream) {
    struct Case {
        const char *what;
        size_t inChunk;
        size_t outChunk;
    };
    const Case cases[] = {
        {"1-byte output buffer", 60000, 1},
        {"7-byte output buffer", 60000, 7},
        {"1-byte input chunks", 1, 25000},
        {"13-byte input chunks, 5-byte output", 13, 5},
    };
    const std::string text = wordText(40000, 10) + randomBytes(3000, 11) + wordText(30000, 12);
    for (int level : {0, 1, 6, 9}) {
        const std::string whole = compress(text, level, text.size(), 1 << 20);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at level " + std::to_string(level));
            const std::string packed = compress(text, level, c.inChunk, c.outChunk);
            // Stored blocks end where input chunks do; Huffman blocks do not depend on them.
            if (level != 0) {
                EXPECT_TRUE(packed == whole);
            }
            const auto back = zlibRawInflate(packed, true);
            ASSERT_TRUE(back.has_value());
            EXPECT_TRUE(*back == text);
        }
    }
}

// `done` comes with the last byte, not before; later finishing calls find nothing to do.
TEST(ZeeStream, DoneComesOnlyWithTheLastByte) {
    for (int level : {0, 6}) {
        SCOPED_TRACE(level);
        const std::string text = wordText(5000, 13);
        const std::string expected = compress(text, level);
        ZeeStream zs(level);
        zs.setLevel(level);
        zs.nextIn = reinterpret_cast<const uint8_t *>(text.data());
        zs.availIn = static_cast<uint32_t>(text.size());
        std::string out;
        bool done = false;
        while (!done && out.size() <= expected.size()) {
            uint8_t byte = 0;
            zs.nextOut = &byte;
            zs.availOut = 1;
            ASSERT_TRUE(zs.deflate(true, done));
            if (zs.availOut == 0)
                out += static_cast<char>(byte);
            EXPECT_EQ(done, out.size() == expected.size() && zs.availOut == 1)
                << "after " << out.size() << " bytes";
        }
        EXPECT_TRUE(out == expected);
        EXPECT_EQ(zs.status, ZeeStream::kStatusFinished);

        uint8_t spare[16];
        zs.nextOut = spare;
        zs.availOut = sizeof spare;
        EXPECT_TRUE(zs.deflate(true, done));
        EXPECT_TRUE(done);
        EXPECT_EQ(zs.getAvailOut(), sizeof spare);
    }
}

// Without finish the stream holds back what it cannot yet decide; the end needs finish.
TEST(ZeeStream, StepsWithoutFinishThenFinish) {
    const std::string text = wordText(200000, 14);
    ZeeStream zs(6);
    zs.setLevel(6);
    std::vector<uint8_t> buf(1 << 20);
    std::string out;
    bool done = true;
    for (size_t pos = 0; pos < text.size(); pos += 50000) {
        zs.nextIn = reinterpret_cast<const uint8_t *>(text.data()) + pos;
        zs.availIn = 50000;
        while (zs.availIn != 0) {
            zs.nextOut = buf.data();
            zs.availOut = static_cast<uint32_t>(buf.size());
            ASSERT_TRUE(zs.deflate(false, done));
            EXPECT_FALSE(done);
            out.append(reinterpret_cast<char *>(buf.data()), buf.size() - zs.availOut);
        }
    }
    EXPECT_EQ(zs.getAvailIn(), 0u);
    EXPECT_EQ(zs.status, ZeeStream::kStatusBusy);
    ASSERT_FALSE(zlibRawInflate(out, true).has_value()) << "no final block without finish";

    zs.nextOut = buf.data();
    zs.availOut = static_cast<uint32_t>(buf.size());
    EXPECT_FALSE(zs.deflate(false, done)) << "a step without input or finish has nothing to do";
    ASSERT_TRUE(zs.deflate(true, done));
    EXPECT_TRUE(done);
    out.append(reinterpret_cast<char *>(buf.data()), buf.size() - zs.availOut);
    const auto back = zlibRawInflate(out, true);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == text);
}

TEST(ZeeStream, RefusedStepsLogAndChangeNothing) {
    struct Case {
        const char *what;
        bool nullOut;
        bool nullIn;
        uint32_t availIn;
        uint32_t availOut;
        bool finishFirst;
        bool finish;
    };
    const Case cases[] = {
        {"no output buffer", true, false, 10, 100, false, true},
        {"input count without input", false, true, 10, 100, false, true},
        {"no output space", false, false, 10, 0, false, true},
        {"no finish after the end", false, false, 0, 100, true, false},
        {"input after the end", false, false, 10, 100, true, true},
    };
    const std::string text = "some input bytes";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZeeStream zs(6);
        zs.setLevel(6);
        uint8_t out[100];
        bool done = false;
        if (c.finishFirst) {
            zs.nextIn = reinterpret_cast<const uint8_t *>(text.data());
            zs.availIn = static_cast<uint32_t>(text.size());
            zs.nextOut = out;
            zs.availOut = sizeof out;
            ASSERT_TRUE(zs.deflate(true, done));
            ASSERT_TRUE(done);
        }
        zs.nextIn = c.nullIn ? nullptr : reinterpret_cast<const uint8_t *>(text.data());
        zs.availIn = c.availIn;
        zs.nextOut = c.nullOut ? nullptr : out;
        zs.availOut = c.availOut;
        CaptureLog log;
        done = true;
        EXPECT_FALSE(zs.deflate(c.finish, done, &log));
        EXPECT_FALSE(done);
        EXPECT_EQ(log.errors.size(), 1u);
        EXPECT_EQ(zs.getAvailIn(), c.availIn);
        EXPECT_EQ(zs.getAvailOut(), c.availOut);
    }
}

// Stored blocks: the first follows the 60000-byte chunk, none exceeds 65535 bytes, and a
// whole-input chunk far above 64 KB (the largest stored block plus header) fits the pending
// block.
TEST(ZeeStream, StoredBlockSizes) {
    struct Case {
        const char *what;
        size_t size;
        size_t inChunk;
        size_t firstBlock;
    };
    const Case cases[] = {
        {"60000-byte chunks", 200000, 60000, 60000},
        {"one chunk of 300000 bytes", 300000, 300000, 65535},
        {"one chunk of exactly 65536 bytes", 65536, 65536, 65535},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = randomBytes(c.size, 15);
        const std::string packed = compress(data, 0, c.inChunk);
        std::vector<size_t> blocks;
        size_t pos = 0;
        bool final = false;
        std::string content;
        while (!final && pos + 5 <= packed.size()) {
            const auto header = static_cast<unsigned char>(packed[pos]);
            ASSERT_EQ(header & 6, 0) << "not a stored block";
            final = header & 1;
            const size_t len = static_cast<unsigned char>(packed[pos + 1]) |
                               static_cast<size_t>(static_cast<unsigned char>(packed[pos + 2]))
                                   << 8;
            const size_t nlen = static_cast<unsigned char>(packed[pos + 3]) |
                                static_cast<size_t>(static_cast<unsigned char>(packed[pos + 4]))
                                    << 8;
            ASSERT_EQ(len ^ nlen, 0xffffu);
            content += packed.substr(pos + 5, len);
            blocks.push_back(len);
            pos += 5 + len;
        }
        EXPECT_TRUE(final);
        EXPECT_EQ(pos, packed.size());
        EXPECT_TRUE(content == data);
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks.front(), c.firstBlock);
        EXPECT_LE(*std::max_element(blocks.begin(), blocks.end()), 65535u);
    }
}

// Incompressible input at level 6 comes out as stored blocks, barely larger than the input.
TEST(ZeeStream, RandomInputIsStoredAtLevelSix) {
    const std::string data = randomBytes(200000, 16);
    const std::string packed = compress(data, 6);
    EXPECT_GT(packed.size(), data.size());
    EXPECT_LT(packed.size(), data.size() + data.size() / 1000 + 16);
    EXPECT_EQ(static_cast<unsigned char>(packed[0]) & 6, 0) << "first block not stored";
    const auto back = zlibRawInflate(packed, true);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == data);
}

namespace {

std::string sha256Hex(const std::string &data) {
    ShaContext ctx(ShaContext::kSha256);
    ctx.update(reinterpret_cast<const unsigned char *>(data.data()),
               static_cast<uint32_t>(data.size()));
    unsigned char digest[64];
    ctx.final(digest);
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; ++i) {
        s += hex[digest[i] >> 4];
        s += hex[digest[i] & 15];
    }
    return s;
}

// Feeding patterns of the digest list: the whole file at once with ample output room at every
// level, and the pipeline's input pieces and output buffer at the levels of each block routine
// (stored, fast, lazy) and the strongest.
struct Feed {
    const char *name;
    size_t inChunk;
    size_t outChunk;
    std::vector<int> levels;
};
const Feed kFeeds[] = {{"whole", 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                       {"pieces", 60000, 25000, {0, 1, 6, 9}}};

std::string feedDigest(const std::string &in, int level, const Feed &feed) {
    const size_t inChunk = feed.inChunk == 0 ? in.size() + 1 : feed.inChunk;
    const size_t outChunk = feed.outChunk == 0 ? in.size() + in.size() / 100 + 1024 : feed.outChunk;
    return sha256Hex(compress(in, level, inChunk, outChunk));
}

} // namespace

// The output of every corpus file at every level, fed whole and in pieces, against the SHA-256
// list in tests/data/deflate/output-digests.txt, so that work on the compressor keeps its output
// byte for byte. Lines: "file input-sha256 level feed output-sha256". With
// VANTREL_WRITE_DEFLATE_DIGESTS=<file> the test writes the list of the current code instead.
TEST(ZeeStream, OutputMatchesTheCommittedDigestList) {
    VT_REQUIRE_CORPUS();
    const auto &files = vantrel::test::deflateCorpus().files;
    if (const char *target = std::getenv("VANTREL_WRITE_DEFLATE_DIGESTS")) {
        std::ofstream out(target);
        for (const auto &f : files) {
            const std::string inputSha = sha256Hex(f.data);
            for (const Feed &feed : kFeeds)
                for (int level : feed.levels)
                    out << f.name << ' ' << inputSha << ' ' << level << ' ' << feed.name << ' '
                        << feedDigest(f.data, level, feed) << '\n';
        }
        ASSERT_TRUE(out.good()) << target;
        GTEST_SKIP() << "wrote " << target;
    }

    std::ifstream list(vantrel::test::dataPath("deflate/output-digests.txt"));
    ASSERT_TRUE(list.is_open()) << "tests/data/deflate/output-digests.txt is missing";
    // Input and output digests by "file level feed".
    std::map<std::string, std::pair<std::string, std::string>> expected;
    std::string name, inputSha, level, feed, outputSha;
    while (list >> name >> inputSha >> level >> feed >> outputSha)
        expected[name + ' ' + level + ' ' + feed] = {inputSha, outputSha};

    size_t compared = 0;
    for (const auto &f : files) {
        const std::string sha = sha256Hex(f.data);
        for (const Feed &fd : kFeeds) {
            for (int lv : fd.levels) {
                const std::string key = f.name + ' ' + std::to_string(lv) + ' ' + fd.name;
                const auto it = expected.find(key);
                ASSERT_NE(it, expected.end()) << "no digest for " << key;
                // A machine with other package versions has other corpus files; those cannot
                // be compared (the generated and tiny files always can).
                if (it->second.first != sha) {
                    std::cout << "[ note ] " << key << ": the input differs from the listed one\n";
                    continue;
                }
                EXPECT_EQ(feedDigest(f.data, lv, fd), it->second.second)
                    << "deflate output changed: " << key;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 0u);
}
