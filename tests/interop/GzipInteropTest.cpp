// gzip members (RFC 1952) checked against gzip, pigz, libdeflate-gzip and Python's gzip and
// zlib modules, through the public Gzip class and the in-memory decoder.
#include <Vantrel/Gzip.h>

#include "compress/gzip/Gzip.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/DeflateCorpus.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vt = vantrel::test;
namespace fs = std::filesystem;

namespace {

Vantrel::ByteArray toArray(const std::string &s) {
    return Vantrel::ByteArray(s.begin(), s.end());
}

// The range constructor keeps zero bytes. Decoded data and the ExtraData checks contain them, and
// building from a plain char pointer would stop at the first one.
std::string toString(const Vantrel::ByteArray &a) {
    return std::string(a.begin(), a.end());
}

// The inputs the producers compress: text from this machine and bytes of every kind.
std::vector<std::string> inputs() {
    // The two short entries are the edge cases. An empty input still gives a member with a header
    // and a trailer, and "x" is the smallest input with any data.
    std::vector<std::string> list = {vt::mixedSample(400000, 12), "", "x"};
    for (const auto &f : vt::deflateCorpus().files) {
        // rfind with position 0 can match only at the start, so this is a prefix test on the
        // corpus name.
        if (f.name.rfind("text-license", 0) == 0)
            list.push_back(f.data);
    }
    return list;
}

// Python's gzip.compress, and a member Python builds field by field with FEXTRA, FNAME,
// FCOMMENT and FHCRC around zlib's raw deflate data.
const char *kPythonMembers = R"(
import gzip, struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
open(sys.argv[2], 'wb').write(gzip.compress(data, compresslevel=9, mtime=1234567890))
extra = b'AB\x03\x00xyz'
name = b'python-name.txt'
comment = b'built by hand'
head = struct.pack('<BBBBIBB', 0x1f, 0x8b, 8, 0x02 | 0x04 | 0x08 | 0x10, 987654321, 0, 3)
head += struct.pack('<H', len(extra)) + extra + name + b'\0' + comment + b'\0'
head += struct.pack('<H', zlib.crc32(head) & 0xffff)
c = zlib.compressobj(6, zlib.DEFLATED, -15)
body = c.compress(data) + c.flush()
open(sys.argv[3], 'wb').write(head + body + struct.pack('<II', zlib.crc32(data), len(data) & 0xffffffff))
)";

// One external compressor: the label that failure messages show and the command line that
// DecodesTheToolsMembers runs with the input on its standard input.
struct Producer {
    std::string name;
    std::vector<std::string> argv; // reads standard input, writes standard output
};

// The order of this list is part of the contract, because DecodesTheToolsMembers picks members by
// index. The nine gzip levels take 0 to 8, gzip -n is 9, pigz is 10 and libdeflate-gzip is 11. Add
// new producers at the end, or adjust the indexes there.
std::vector<Producer> producers() {
    std::vector<Producer> list;
    for (int level = 1; level <= 9; ++level)
        list.push_back(
            {"gzip -" + std::to_string(level), {"gzip", "-c", "-" + std::to_string(level)}});
    list.push_back({"gzip -n", {"gzip", "-c", "-n"}});
    list.push_back({"pigz -p 1", {"pigz", "-c", "-p", "1"}});
    list.push_back({"libdeflate-gzip -12", {"libdeflate-gzip", "-c", "-12"}});
    return list;
}

// Decodes the stream three ways: the public class from a file and from memory, and the
// in-memory decoder the HTTP client uses.
void expectDecodes(const std::string &member, const std::string &data, const std::string &what) {
    vt::TempDir dir;
    vt::writeFileBytes(dir.file("in.gz"), member);
    Vantrel::Gzip gz;
    EXPECT_TRUE(gz.UncompressFile(dir.file("in.gz"), dir.file("out")))
        << what << ": " << gz.get_LastErrorText().utf8();
    EXPECT_TRUE(vt::readFileBytes(dir.file("out")) == data) << what << " (UncompressFile)";
    // UncompressMemory has no separate status here, so for an empty input an empty result says
    // little. The boolean results of UncompressFile and of the in-memory decoder decide that case.
    EXPECT_TRUE(toString(gz.UncompressMemory(toArray(member))) == data)
        << what << " (UncompressMemory)";
    vantrel::Gzip routines;
    vantrel::DataBuffer out;
    vantrel::Logger log;
    EXPECT_TRUE(routines.uncompressMemory(vt::fromBytes(member), out, log)) << what;
    EXPECT_TRUE(vt::bytesOf(out) == data) << what << " (Gzip::uncompressMemory)";
}

// Requires the three decoding paths to refuse the member and gzip -d to exit with an error, so a
// damage case counts only when the reference tool rejects it too. Pass members of non-empty data:
// an empty array is what marks failure for UncompressMemory.
void expectFails(const std::string &member, const std::string &what) {
    vt::TempDir dir;
    vt::writeFileBytes(dir.file("in.gz"), member);
    Vantrel::Gzip gz;
    EXPECT_FALSE(gz.UncompressFile(dir.file("in.gz"), dir.file("out"))) << what;
    // The directory is new for each call, so a file found here can only come from the failed call
    // above.
    EXPECT_FALSE(fs::exists(dir.file("out"))) << what;
    EXPECT_TRUE(gz.UncompressMemory(toArray(member)).empty()) << what;
    vantrel::Gzip routines;
    vantrel::DataBuffer out;
    vantrel::Logger log;
    EXPECT_FALSE(routines.uncompressMemory(vt::fromBytes(member), out, log)) << what;
    // gzip -d agrees.
    EXPECT_NE(vt::runCommand({"gzip", "-d", "-c"}, member).exitCode, 0) << what;
}

// The do/while (0) turns the checks into one statement that takes a semicolon. As a macro it
// expands in the test body, so a return inside a check leaves the test itself and not a helper.
#define VT_REQUIRE_GZIP_TOOLS()                                                                    \
    do {                                                                                           \
        VT_REQUIRE_TOOL("gzip", "gzip");                                                           \
        VT_REQUIRE_TOOL("pigz", "pigz");                                                           \
        VT_REQUIRE_TOOL("libdeflate-gzip", "libdeflate-tools");                                    \
        VT_REQUIRE_CORPUS();                                                                       \
    } while (0)

} // namespace

TEST(GzipInterop, OurMembersPassGzipAndPython) {
    VT_REQUIRE_GZIP_TOOLS();
    // gzip -l prints times in the local zone. With UTC fixed, the stored 1700000000 reads as Nov
    // 14 22:13, the text searched for below; in another zone the hour, and perhaps the day, would
    // differ.
    setenv("TZ", "UTC0", 1);
    tzset();
    for (const auto &data : inputs()) {
        vt::TempDir dir;
        // The source sits in a subdirectory while packed.gz sits one level up. The name gzip lists
        // beside the member then differs from the real source path, which shows that the header
        // holds the bare name without "in/".
        const std::string in = dir.file("in/source file.txt");
        fs::create_directory(dir.file("in"));
        vt::writeFileBytes(in, data);
        const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
        // Sets access and modification time. It has to come after the write, which would reset the
        // time, and before CompressFile, which stores it in the header.
        ASSERT_EQ(::utimensat(AT_FDCWD, in.c_str(), times, 0), 0);
        Vantrel::Gzip gz;
        // The text is given as UTF-8 and the header is expected to hold Latin-1: each two-byte c3
        // a9 becomes the single byte e9, hence "e974e9" at the end of the comment's hexadecimal
        // below.
        gz.put_Comment("comment \xc3\xa9t\xc3\xa9");
        // One extra subfield: the identifier "Vt", the length 4 as a little-endian 16-bit value,
        // then four data bytes. The explicit size 8 is needed because the length's high byte is
        // zero and would end a C string.
        gz.put_ExtraData(toArray(std::string("Vt\x04\x00\x01\x02\x03\x04", 8)));
        const std::string packed = dir.file("packed.gz");
        ASSERT_TRUE(gz.CompressFile(in, packed)) << gz.get_LastErrorText().utf8();

        EXPECT_EQ(vt::runCommand({"gzip", "-t", packed}).exitCode, 0) << data.size();
        const vt::CommandResult dc = vt::runCommand({"gzip", "-d", "-c", packed});
        EXPECT_EQ(dc.exitCode, 0);
        EXPECT_TRUE(dc.output == data) << data.size();

        // gzip -lvN: the stored name beside the member's directory and the stored time.
        const vt::CommandResult list = vt::runCommand({"gzip", "-l", "-v", "-N", packed});
        EXPECT_NE(list.output.find("Nov 14 22:13"), std::string::npos) << list.output;
        EXPECT_NE(list.output.find(dir.file("source file.txt")), std::string::npos) << list.output;

        // Python reads the data and the time, and the header fields are as we wrote them.
        const vt::CommandResult py = vt::runCommand(
            {"python3", "-c",
             "import gzip, struct, sys\n"
             "f = gzip.open(sys.argv[1]); d = f.read(); assert d == open(sys.argv[2], "
             "'rb').read()\n"
             "print(f.mtime)\n"
             "b = open(sys.argv[1], 'rb').read(); flags = b[3]; p = 10\n"
             "xlen = struct.unpack('<H', b[p:p + 2])[0]; print(b[p + 2:p + 2 + xlen].hex()); p += "
             "2 + xlen\n"
             "e = b.index(b'\\0', p); print(b[p:e].decode('latin-1')); p = e + 1\n"
             "e = b.index(b'\\0', p); print(b[p:e].hex()); print(flags, b[8], b[9])\n",
             packed, in});
        EXPECT_EQ(py.exitCode, 0);
        // The flags value 28 is 4 + 8 + 16: extra field, name and comment are present, and the
        // header CRC bit (2) is not. The script relies on this, walking from offset 10 through
        // those three fields in that order. The last two numbers are the header's XFL and OS
        // bytes.
        EXPECT_EQ(py.output, "1700000000\n5674040001020304\nsource file.txt\n"
                             "636f6d6d656e7420e974e9\n28 0 11\n")
            << py.output;
    }
}

TEST(GzipInterop, DecodesTheToolsMembers) {
    VT_REQUIRE_GZIP_TOOLS();
    for (const auto &data : inputs()) {
        std::vector<std::string> made;
        for (const auto &p : producers()) {
            const vt::CommandResult r = vt::runCommand(p.argv, data);
            ASSERT_EQ(r.exitCode, 0) << p.name;
            expectDecodes(r.output, data, p.name + ", " + std::to_string(data.size()) + " bytes");
            made.push_back(r.output);
        }
        vt::TempDir dir;
        vt::writeFileBytes(dir.file("data"), data);
        const vt::CommandResult py =
            vt::runCommand({"python3", "-c", kPythonMembers, dir.file("data"), dir.file("py.gz"),
                            dir.file("fields.gz")});
        ASSERT_EQ(py.exitCode, 0);
        expectDecodes(vt::readFileBytes(dir.file("py.gz")), data, "gzip.compress");
        const std::string fields = vt::readFileBytes(dir.file("fields.gz"));
        expectDecodes(fields, data, "a Python member with every field");
        Vantrel::Gzip gz;
        // Called for its side effect: decoding fills the Filename, Comment and ExtraData
        // properties that the next lines read. The data itself was checked by expectDecodes.
        gz.UncompressMemory(toArray(fields));
        EXPECT_EQ(gz.get_Filename().utf8(), "python-name.txt");
        EXPECT_EQ(gz.get_Comment().utf8(), "built by hand");
        EXPECT_EQ(toString(gz.get_ExtraData()), std::string("AB\x03\x00xyz", 7));

        // cat a.gz b.gz, and zero padding after the last member as gzip -d accepts it.
        const std::string both = made[0] + made[10];
        // Index 0 is the gzip -1 member and index 10 the pigz one, so the joined stream changes
        // producer at the border. The decoder must go on after the first trailer and return the
        // data twice.
        EXPECT_TRUE(vt::runCommand({"gzip", "-d", "-c"}, both).output == data + data);
        expectDecodes(both, data + data, "cat a.gz b.gz");
        const std::string padded = made[5] + std::string(1024, '\0');
        EXPECT_EQ(vt::runCommand({"gzip", "-d", "-c"}, padded).exitCode, 0);
        expectDecodes(padded, data, "zero padding");
    }
}

TEST(GzipInterop, DamagedMembersFailAndLeaveNoFile) {
    VT_REQUIRE_GZIP_TOOLS();
    const std::string data = vt::mixedSample(200000, 3);
    const std::string member = vt::runCommand({"gzip", "-c", "-6"}, data).output;
    // Guards the arithmetic below. If gzip gave no output, the size minus 8 would wrap around and
    // the flips would write outside the string.
    ASSERT_GT(member.size(), 20u);
    // Flips one bit, counted from the end because the trailer is the last eight bytes: CRC-32,
    // then ISIZE, both little-endian. Offsets 8 and 5 are the lowest and highest CRC bytes, 4 and
    // 1 those of ISIZE. At offset 4 the stored length changes by 32, at offset 1 by 536870912.
    auto flipped = [&member](size_t fromEnd) {
        std::string s = member;
        s[s.size() - fromEnd] ^= 0x20;
        return s;
    };
    expectFails(flipped(8), "a flipped CRC-32 byte");
    expectFails(flipped(5), "another CRC-32 byte");
    expectFails(flipped(4), "a flipped ISIZE byte");
    expectFails(flipped(1), "the last ISIZE byte");
    // The deflate data is complete here, so the fault shows only after all output has been
    // decoded; the output file must still be gone.
    expectFails(member.substr(0, member.size() - 8), "no trailer");
    // Leaves the CRC-32 whole and two of the four ISIZE bytes.
    expectFails(member.substr(0, member.size() - 2), "half a trailer");
    expectFails(member.substr(0, member.size() / 2), "cut in the data");
}
