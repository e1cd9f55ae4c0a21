// Raw deflate (RFC 1951) checked against Python's zlib, the linked zlib and libdeflate-gzip,
// whose gzip members (RFC 1952) are unwrapped here.
#include "compress/codecs/InflateState2.h"
#include "compress/codecs/ZeeStream.h"
#include "compress/pipeline/DataSink.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/DeflateCorpus.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/support/ZlibReference.h"
#if VANTREL_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using vantrel::DataBuffer;
using vantrel::DataBufferSink;
using vantrel::InflateState2;
using vantrel::ZeeStream;
namespace vt = vantrel::test;

using vantrel::test::zlibRawDeflate;
using vantrel::test::zlibRawInflate;

namespace {

using vantrel::test::CorpusFile;

const vantrel::test::DeflateCorpus &theCorpus() {
    return vantrel::test::deflateCorpus();
}

// Returned by reference, so the pointers that the mutation test keeps to single files stay usable
// for its whole run.
const std::vector<CorpusFile> &corpus() {
    return theCorpus().files;
}

uint64_t corpusBytes() {
    return theCorpus().bytes();
}

// Compresses with our deflate. The default sizes are those of the deflating pipeline stage: input
// in chunks of 60000 bytes and a 25000-byte output buffer; finish is passed from the call that
// hands over the last chunk.
std::string ourDeflate(const std::string &in, int level, size_t inChunk = 60000,
                       size_t outChunk = 25000) {
    ZeeStream zs(level);
    zs.setLevel(level);
    std::vector<uint8_t> buf(outChunk);
    std::string out;
    size_t pos = 0;
    bool done = false;
    // Every step either takes input or gives output, so this many steps are plenty.
    const size_t maxSteps = 100 + in.size() / 100;
    // The step limit turns an encoder that stops making progress into a test failure instead of a
    // hang. An input of 1000000 bytes gets 100 + 10000 = 10100 steps.
    for (size_t steps = 0; !done; ++steps) {
        if (steps > maxSteps) {
            ADD_FAILURE() << "deflate never reports done";
            break;
        }
        // New input is handed over only once the last chunk is used up. nextIn points straight
        // into `in`, so nothing is copied. Empty input never gets here: pos >= in.size() holds at
        // once, and the first call already carries finish.
        if (zs.availIn == 0 && pos < in.size()) {
            const size_t n = std::min<size_t>(inChunk, in.size() - pos);
            zs.nextIn = reinterpret_cast<const uint8_t *>(in.data()) + pos;
            zs.availIn = static_cast<uint32_t>(n);
            pos += n;
        }
        // The whole buffer is offered again at each step, because the previous step's output has
        // already been appended. That is why buf.size() - availOut below is exactly what this step
        // wrote.
        zs.nextOut = buf.data();
        zs.availOut = static_cast<uint32_t>(buf.size());
        // With 130000 bytes of input, pos goes 60000, 120000, 130000, so finish is first true
        // together with the last 10000 bytes. It stays true for the later steps that only drain
        // output.
        if (!zs.deflate(pos >= in.size(), done)) {
            ADD_FAILURE() << "deflate step refused at input offset " << pos;
            break;
        }
        out.append(reinterpret_cast<const char *>(buf.data()), buf.size() - zs.availOut);
    }
    return out;
}

// Our inflate from memory; nothing when it fails.
std::optional<std::string> ourInflate(const std::string &in, uint64_t *used = nullptr) {
    // `out` and `sink` are declared before the inflater and so are destroyed after it, which keeps
    // the pointers handed over here valid for as long as it lives.
    DataBuffer out;
    DataBufferSink sink;
    sink.setTarget(&out);
    InflateState2 inflater;
    inflater.setSink(&sink);
    vantrel::LogNull log;
    const bool ok = inflater.inflateMemory(in.data(), static_cast<uint32_t>(in.size()), log);
    // The return value and failed() must be opposites. Equal values mean the decoder's two ways of
    // reporting its result disagree, which counts as a failure whatever the stream was.
    if (ok == inflater.failed())
        ADD_FAILURE() << "inflateMemory returned " << ok << " but failed() is "
                      << inflater.failed();
    // Set on failure too, so a caller must look at the returned optional before giving this count
    // any meaning.
    if (used != nullptr)
        *used = inflater.inputBytesUsed();
    if (!ok)
        return std::nullopt;
    return vt::bytesOf(out);
}

// Where two byte strings first differ, for failure messages that do not dump megabytes.
std::string difference(const std::string &got, const std::string &want) {
    // Stops at the first unequal byte or at the end of the shorter string: "abcd" against "abXd"
    // gives 2, "ab" against "abcd" also gives 2, and the two sizes in the message tell these cases
    // apart.
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    std::ostringstream s;
    s << "got " << got.size() << " bytes, want " << want.size() << ", first difference at " << i;
    return s.str();
}

// The name serves both as a file name suffix and, behind "Z_", as the attribute looked up in
// Python's zlib module; the value goes to the linked zlib.
struct Strategy {
    const char *name;
    int value;
};
// DEFAULT is the one name the Python script maps by hand; any other entry must match a Python
// constant once "Z_" is put before it. The mutation test draws from this table by index, so adding
// or reordering entries changes its streams.
const Strategy kStrategies[] = {{"DEFAULT", Z_DEFAULT_STRATEGY},
                                {"FILTERED", Z_FILTERED},
                                {"HUFFMAN_ONLY", Z_HUFFMAN_ONLY},
                                {"RLE", Z_RLE},
                                {"FIXED", Z_FIXED}};

// Reads four bytes, least significant first: 78 56 34 12 gives 0x12345678. The caller must make
// sure that at + 4 does not pass the end. The cast to uint8_t keeps a byte such as 0xff from being
// sign-extended over the higher bits.
uint32_t le32(const std::string &s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
    return v;
}

// The parts of a gzip member: where the deflate body starts and ends, and the trailer fields.
struct GzipMember {
    size_t bodyStart = 0;
    // One past the last body byte, so the body length is bodyEnd - bodyStart.
    size_t bodyEnd = 0;
    uint32_t crc = 0;
    // Uncompressed length modulo 2^32, as the field has only four bytes.
    uint32_t isize = 0;
};

// Parses one gzip member that fills `s`; nothing when the header is malformed.
std::optional<GzipMember> parseGzip(const std::string &s) {
    enum : uint8_t { kText = 1, kHcrc = 2, kExtra = 4, kName = 8, kComment = 16 };
    // 18 bytes are the 10-byte fixed header plus the 8-byte trailer. This check also keeps the
    // reads of s[0] to s[3] and the later s.size() - 8 in range.
    if (s.size() < 18 || static_cast<uint8_t>(s[0]) != 0x1f || static_cast<uint8_t>(s[1]) != 0x8b ||
        s[2] != 8)
        return std::nullopt;
    const auto flags = static_cast<uint8_t>(s[3]);
    // The top three flag bits are reserved. A set one could announce a field this parser cannot
    // skip, and the body start would then be wrong.
    if ((flags & 0xE0) != 0)
        return std::nullopt;
    // Optional fields start after the fixed header and must be skipped in the order extra, name,
    // comment, header checksum, since each one's start depends on the end of the one before.
    size_t pos = 10;
    if (flags & kExtra) {
        if (pos + 2 > s.size())
            return std::nullopt;
        // Little-endian length: bytes 05 01 give 5 + 256 = 261. A length that leads past the end
        // is not caught here but by the search for a zero byte or by the size check before the
        // result is filled in.
        const size_t xlen = static_cast<uint8_t>(s[pos]) | size_t{static_cast<uint8_t>(s[pos + 1])}
                                                               << 8;
        pos += 2 + xlen;
    }
    for (const uint8_t zeroEnded : {kName, kComment}) {
        if (flags & zeroEnded) {
            // A start position beyond the end makes find return npos, so an oversized extra field
            // is rejected here as well.
            const size_t nul = s.find('\0', pos);
            if (nul == std::string::npos)
                return std::nullopt;
            pos = nul + 1;
        }
    }
    if (flags & kHcrc)
        pos += 2;
    // Guarantees bodyStart <= bodyEnd, which the caller's substr relies on. An 18-byte member with
    // no optional fields passes with pos 10 and has an empty body.
    if (pos + 8 > s.size())
        return std::nullopt;
    GzipMember m;
    m.bodyStart = pos;
    m.bodyEnd = s.size() - 8;
    m.crc = le32(s, s.size() - 8);
    m.isize = le32(s, s.size() - 4);
    return m;
}

} // namespace

TEST(DeflateInterop, OurStreamsOfEveryLevelInflateWithPython) {
    VT_REQUIRE_CORPUS();
    vt::TempDir packed;
    // Every level as the pipeline feeds it; some levels also with the whole file as one input
    // and a large output buffer, where stored blocks reach their largest size.
    struct Case {
        // Becomes the last part of the packed file's name. The script cuts at the last dot to find
        // the original, so a tag must not contain a dot, while corpus names may.
        std::string tag;
        int level;
        size_t inChunk;
        size_t outChunk;
    };
    std::vector<Case> cases;
    for (int level = 0; level <= 9; ++level)
        cases.push_back({std::to_string(level), level, 60000, 25000});
    // SIZE_MAX makes std::min in ourDeflate choose the whole remaining input, so finish is passed
    // from the very first call.
    cases.push_back({"0whole", 0, SIZE_MAX, 1 << 20});
    cases.push_back({"1whole", 1, SIZE_MAX, 1 << 20});
    cases.push_back({"6whole", 6, SIZE_MAX, 1 << 20});
    cases.push_back({"9whole", 9, SIZE_MAX, 1 << 20});
    // Compared with the number of files the script found. Two cases sharing a tag would overwrite
    // each other's file and show up as a lower count.
    size_t written = 0;
    for (const auto &f : corpus()) {
        for (const Case &c : cases) {
            vt::writeFileBytes(packed.file(f.name + "." + c.tag),
                               ourDeflate(f.data, c.level, c.inChunk, c.outChunk));
            ++written;
        }
    }
    // zlib.decompress must give the original; a decompressor object also proves that the
    // stream ends exactly at its last byte.
    const std::string script = R"(
import os, sys, zlib
corpus, packed = sys.argv[1], sys.argv[2]
count = 0
for name in sorted(os.listdir(packed)):
    original = open(os.path.join(corpus, name.rsplit('.', 1)[0]), 'rb').read()
    data = open(os.path.join(packed, name), 'rb').read()
    count += 1
    try:
        if zlib.decompress(data, -15) != original:
            print('FAIL', name, 'output differs')
        d = zlib.decompressobj(-15)
        d.decompress(data)
        if not d.eof or d.unused_data:
            print('FAIL', name, 'stream does not end at its last byte')
    except zlib.error as e:
        print('FAIL', name, e)
print('checked', count)
)";
    const vt::CommandResult r =
        vt::runCommand({"python3", "-c", script, theCorpus().dir.path(), packed.path()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The script reports differences by printing FAIL and still exits with 0, so the exit code
    // alone does not prove that the streams matched.
    EXPECT_EQ(r.output.find("FAIL"), std::string::npos) << r.output;
    // The newline is part of the search text, so that "checked 14" cannot match "checked 140".
    EXPECT_NE(r.output.find("checked " + std::to_string(written) + "\n"), std::string::npos)
        << r.output;
}

TEST(DeflateInterop, InflatesPythonStreamsOfEveryLevelAndStrategy) {
    VT_REQUIRE_CORPUS();
    vt::TempDir packed;
    std::string names;
    // Builds "DEFAULT,FILTERED,HUFFMAN_ONLY,RLE,FIXED", which the script splits at the commas.
    for (const Strategy &st : kStrategies)
        names += std::string(names.empty() ? "" : ",") + st.name;
    // One process writes every stream as <file>.<level>.<strategy>.
    const std::string script = R"(
import os, sys, zlib
corpus, packed, strategies = sys.argv[1], sys.argv[2], sys.argv[3].split(',')
for name in sorted(os.listdir(corpus)):
    data = open(os.path.join(corpus, name), 'rb').read()
    for level in range(10):
        for st in strategies:
            value = getattr(zlib, 'Z_DEFAULT_STRATEGY' if st == 'DEFAULT' else 'Z_' + st)
            c = zlib.compressobj(level, 8, -15, 8, value)
            with open(os.path.join(packed, '%s.%d.%s' % (name, level, st)), 'wb') as f:
                f.write(c.compress(data) + c.flush())
print('written')
)";
    const vt::CommandResult r =
        vt::runCommand({"python3", "-c", script, theCorpus().dir.path(), packed.path(), names});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (const auto &f : corpus()) {
        for (int level = 0; level <= 9; ++level) {
            for (const Strategy &st : kStrategies) {
                // Must be built just like '%s.%d.%s' in the script, or the file is not found.
                const std::string name = f.name + "." + std::to_string(level) + "." + st.name;
                SCOPED_TRACE(name);
                const std::string stream = vt::readFileBytes(packed.file(name));
                // Deflate needs at least one block even for empty input, so an empty stream means
                // that nothing usable was written.
                ASSERT_FALSE(stream.empty());
                uint64_t used = 0;
                const std::optional<std::string> out = ourInflate(stream, &used);
                // Ends the test before an empty optional would be dereferenced below.
                ASSERT_TRUE(out.has_value());
                // Comparing inside EXPECT_TRUE keeps gtest from printing both strings in full when
                // they differ.
                EXPECT_TRUE(*out == f.data) << difference(*out, f.data);
                // Correct output is not enough: the decoder must also count every byte of the
                // stream as used, and none beyond.
                EXPECT_EQ(used, stream.size());
            }
        }
    }
}

TEST(DeflateInterop, InflatesLibdeflateGzipBodies) {
    VT_REQUIRE_CORPUS();
    VT_REQUIRE_TOOL("libdeflate-gzip", "libdeflate-tools");
    for (const auto &f : corpus()) {
        SCOPED_TRACE(f.name);
        const vt::CommandResult r = vt::runCommand({"libdeflate-gzip", "-12", "-c"}, f.data);
        ASSERT_EQ(r.exitCode, 0);
        // parseGzip takes the last 8 bytes of its input as the trailer, so the output must be one
        // single member with nothing after it.
        const std::optional<GzipMember> member = parseGzip(r.output);
        ASSERT_TRUE(member.has_value())
            << "not a gzip member: " << vt::toHex(r.output.substr(0, 16));
        const std::string body =
            r.output.substr(member->bodyStart, member->bodyEnd - member->bodyStart);
        uint64_t used = 0;
        const std::optional<std::string> out = ourInflate(body, &used);
        ASSERT_TRUE(out.has_value());
        EXPECT_TRUE(*out == f.data) << difference(*out, f.data);
        // The body ends exactly where the trailer begins, and the trailer describes our output.
        EXPECT_EQ(used, body.size());
        // The checksum is computed over our output rather than the corpus file, which ties the
        // trailer directly to what the inflater produced.
        EXPECT_EQ(member->crc, crc32(0, reinterpret_cast<const Bytef *>(out->data()),
                                     static_cast<uInt>(out->size())));
        EXPECT_EQ(member->isize, static_cast<uint32_t>(out->size()));
    }
}

#if VANTREL_HAVE_LIBDEFLATE
// libdeflate's own block splitting and length-limited codes, at each of its levels.
TEST(DeflateInterop, InflatesLibdeflateStreamsOfEveryLevel) {
    VT_REQUIRE_CORPUS();
    for (int level = 1; level <= 12; ++level) {
        libdeflate_compressor *c = libdeflate_alloc_compressor(level);
        ASSERT_NE(c, nullptr);
        for (const auto &f : corpus()) {
            SCOPED_TRACE(f.name + " at libdeflate level " + std::to_string(level));
            // Sized for the worst case, so the compressor has room for any input of this length.
            std::string stream(libdeflate_deflate_compress_bound(c, f.data.size()), '\0');
            // The arguments are evaluated before resize runs, so the compressor still sees the
            // full buffer. It returns 0 when the output does not fit, which leaves the string
            // empty for the check below.
            stream.resize(libdeflate_deflate_compress(c, f.data.data(), f.data.size(),
                                                      stream.data(), stream.size()));
            ASSERT_FALSE(stream.empty());
            uint64_t used = 0;
            const std::optional<std::string> out = ourInflate(stream, &used);
            ASSERT_TRUE(out.has_value());
            EXPECT_TRUE(*out == f.data) << difference(*out, f.data);
            EXPECT_EQ(used, stream.size());
        }
        libdeflate_free_compressor(c);
    }
}
#endif

// Sums over the corpus per level; each level's line (ours, zlib, ratio, then each file's ratio)
// is printed and recorded as a test property.
TEST(DeflateInterop, CompressedSizeWithinOnePercentOfZlib) {
    VT_REQUIRE_CORPUS();
    for (int level = 0; level <= 9; ++level) {
        uint64_t ours = 0;
        uint64_t theirs = 0;
        std::string perFile;
        for (const auto &f : corpus()) {
            // Uses the default chunk sizes, so the ratio is the one the pipeline stage would
            // reach. Only sizes are compared here.
            const size_t a = ourDeflate(f.data, level).size();
            const size_t b = zlibRawDeflate(f.data, level, Z_DEFAULT_STRATEGY).size();
            ours += a;
            theirs += b;
            char item[160];
            // snprintf cuts the text at 159 characters, so a long file name shortens the report
            // without writing past the buffer.
            std::snprintf(item, sizeof(item), " %s %zu/%zu=%.4f", f.name.c_str(), a, b,
                          static_cast<double>(a) / static_cast<double>(b));
            perFile += item;
        }
        const double ratio = static_cast<double>(ours) / static_cast<double>(theirs);
        char summary[160];
        std::snprintf(summary, sizeof(summary), "ours %llu zlib %llu ratio %.4f;",
                      static_cast<unsigned long long>(ours),
                      static_cast<unsigned long long>(theirs), ratio);
        RecordProperty("level" + std::to_string(level), summary + perFile);
        std::printf("level %d (corpus %llu bytes): %s\n", level,
                    static_cast<unsigned long long>(corpusBytes()), summary);
        // Integer form of ours / theirs <= 1.01, free of rounding: if zlib needs 1000000 bytes,
        // 1010000 pass and 1010001 fail. The limit holds for the sum per level, so one file may
        // exceed it if others make up for it.
        EXPECT_LE(ours * 100, theirs * 101) << "level " << level << ": " << summary << perFile;
    }
}

namespace {

// Ways a stream is damaged.
enum class Mutation { BitFlip, ByteSet, Truncate, DuplicateSpan, RemoveSpan, Count };
// Indexed by the value of Mutation, so the order must follow the enum.
const char *const kMutationNames[] = {"bit flip", "byte set", "truncation", "duplicated span",
                                      "removed span"};

// Applies one mutation. Half of the positions fall in the first 64 bytes, where block headers
// and code tables lie.
void mutate(std::string &s, Mutation kind, std::mt19937_64 &rng) {
    // Returns an index below `limit`, or 0 when `limit` is 0. The min with 64 keeps the near
    // branch in range for short streams.
    auto pick = [&](size_t limit) -> size_t {
        if (limit == 0)
            return 0;
        if (rng() & 1)
            return static_cast<size_t>(rng() % std::min<size_t>(limit, 64));
        return static_cast<size_t>(rng() % limit);
    };
    // A first truncation or removal may leave nothing, and a second mutation would then compute
    // rng() % 0.
    if (s.empty())
        return;
    switch (kind) {
    case Mutation::BitFlip:
        // Flips exactly one bit, so this kind always changes the stream.
        s[pick(s.size())] ^= static_cast<char>(1u << (rng() % 8));
        break;
    case Mutation::ByteSet: {
        // Setting a byte may write the value it already had, in which case the stream stays as it
        // was.
        const uint8_t values[] = {0x00, 0xff, static_cast<uint8_t>(rng())};
        s[pick(s.size())] = static_cast<char>(values[rng() % 3]);
        break;
    }
    case Mutation::Truncate:
        // The new length runs from 0 to size - 1, so at least one byte is lost.
        s.resize(static_cast<size_t>(rng() % s.size()));
        break;
    case Mutation::DuplicateSpan: {
        const size_t from = pick(s.size());
        // `from` is below the size, so the modulus is at least 1. With 100 bytes and from = 90 the
        // length is 1 to 10; it never exceeds 64.
        const size_t len = 1 + static_cast<size_t>(rng() % std::min<size_t>(s.size() - from, 64));
        const std::string span = s.substr(from, len);
        // The limit is size + 1 so that the copy can also land behind the last byte.
        s.insert(pick(s.size() + 1), span);
        break;
    }
    case Mutation::RemoveSpan: {
        const size_t from = pick(s.size());
        s.erase(from, 1 + static_cast<size_t>(rng() % std::min<size_t>(s.size() - from, 64)));
        break;
    }
    case Mutation::Count:
        break;
    }
}

// Mutated streams per shard; the shards run as separate tests, so ctest can run them in
// parallel.
constexpr int kShards = 8;
// 25000 streams at 50 mutants each make 500 originals per shard, and 8 shards make 200000 streams
// in all.
constexpr int kStreamsPerShard = 25000;
// Mutants made from each original stream.
constexpr int kMutantsPerStream = 50;

// The parameter is the shard number, which serves only to seed the random generator.
class MutatedStreams : public ::testing::TestWithParam<int> {};

} // namespace

// Damaged zlib streams: our inflate never crashes, rejects everything zlib rejects, and where
// zlib accepts gives the same output.
TEST_P(MutatedStreams, RejectedWhereZlibRejectsElseSameOutput) {
    VT_REQUIRE_CORPUS();
    std::vector<const CorpusFile *> sources;
    for (const auto &f : corpus()) {
        // Together with the smallest drawn length of 64, this makes every slice at least 64 bytes
        // long.
        if (f.data.size() >= 64)
            sources.push_back(&f);
    }
    // Also guards the modulus by sources.size() below.
    ASSERT_FALSE(sources.empty());
    // A fixed seed per shard makes each run repeat the same streams. Any draw added or removed
    // shifts all later ones in that shard.
    std::mt19937_64 rng(0x5eed0000u + static_cast<uint64_t>(GetParam()));
    // First index is the mutation kind, second is zlib's verdict: 0 rejected, 1 accepted.
    int counts[static_cast<int>(Mutation::Count)][2] = {};
    int mismatches = 0;
    std::string original;
    for (int n = 0; n < kStreamsPerShard; ++n) {
        if (n % kMutantsPerStream == 0) {
            // A slice of 64-4096 bytes, shorter ones as likely as longer ones.
            const CorpusFile &f = *sources[rng() % sources.size()];
            // The exponent runs evenly from 0 to 1, giving 64 at 0, 512 at one half and 4096 at 1,
            // so each doubling of the length is about equally likely. A shorter file caps the
            // slice at its own size.
            const size_t len = std::min<size_t>(
                f.data.size(), static_cast<size_t>(64.0 * std::pow(64.0, (rng() % 1000) / 999.0)));
            // The + 1 admits the last possible start and keeps the modulus from being 0 when the
            // slice is the whole file.
            const size_t at = static_cast<size_t>(rng() % (f.data.size() - len + 1));
            const Strategy &st = kStrategies[rng() % std::size(kStrategies)];
            original =
                zlibRawDeflate(f.data.substr(at, len), static_cast<int>(rng() % 10), st.value);
        }
        // Works on a copy, so damage does not pile up from one mutant to the next.
        std::string stream = original;
        const auto kind = static_cast<Mutation>(rng() % static_cast<int>(Mutation::Count));
        mutate(stream, kind, rng);
        // A second mutation now and then.
        if (rng() % 4 == 0)
            mutate(stream, static_cast<Mutation>(rng() % static_cast<int>(Mutation::Count)), rng);

        const std::optional<std::string> want = zlibRawInflate(stream);
        const std::optional<std::string> got = ourInflate(stream);
        // A stream mutated twice is counted under its first kind only.
        ++counts[static_cast<int>(kind)][want.has_value() ? 1 : 0];
        // True when both reject, or when both accept with equal output. The order of the tests
        // ensures that neither optional is dereferenced while empty.
        const bool same = want.has_value() == got.has_value() && (!want || *want == *got);
        // Only the first three mismatches are printed with their stream, but all are counted, and
        // the check after the loop reports the total.
        if (!same && ++mismatches <= 3) {
            ADD_FAILURE() << kMutationNames[static_cast<int>(kind)] << ": zlib "
                          << (want ? "accepts" : "rejects") << ", ours "
                          << (got ? "accepts" : "rejects")
                          << (want && got ? " with other output: " + difference(*got, *want) : "")
                          << "\nstream: " << vt::toHex(stream);
        }
    }
    EXPECT_EQ(mismatches, 0);
    std::string summary;
    int accepted = 0;
    for (int k = 0; k < static_cast<int>(Mutation::Count); ++k) {
        summary += std::string(kMutationNames[k]) + ": " + std::to_string(counts[k][0]) +
                   " rejected, " + std::to_string(counts[k][1]) + " accepted; ";
        accepted += counts[k][1];
    }
    RecordProperty("verdicts", summary);
    // Both verdicts must occur, or the mutations do not reach the decoder's checks.
    EXPECT_GT(accepted, kStreamsPerShard / 50) << summary;
    // With 25000 streams per shard, zlib must accept more than 500 and fewer than 12500.
    EXPECT_LT(accepted, kStreamsPerShard / 2) << summary;
}

// The end of Range is exclusive, so the shards are 0 to 7.
INSTANTIATE_TEST_SUITE_P(DeflateInterop, MutatedStreams, ::testing::Range(0, kShards));
