// The .Z form of the classic compress utility checked against ncompress (compress, compress -d,
// uncompress) and gzip -d, through the public UnixCompress class.
#include <Vantrel/UnixCompress.h>

#include "tests/support/DeflateCorpus.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vt = vantrel::test;

namespace {

Vantrel::ByteArray toArray(const std::string &s) {
    return Vantrel::ByteArray(s.begin(), s.end());
}

std::string toString(const Vantrel::ByteArray &a) {
    return std::string(a.begin(), a.end());
}

// What a tool wrote for the input, and whether it succeeded.
struct ToolRun {
    bool ok;
    std::string out;
};

ToolRun tool(const std::vector<std::string> &argv, const std::string &in) {
    const vt::CommandResult r = vt::runCommand(argv, in);
    return {r.exitCode == 0, r.output};
}

// compress itself: it exits with 2 when the output is not smaller than the input, and writes it
// all the same.
ToolRun compressTool(const std::vector<std::string> &options, const std::string &in) {
    std::vector<std::string> argv = {"compress", "-c"};
    argv.insert(argv.end(), options.begin(), options.end());
    const vt::CommandResult r = vt::runCommand(argv, in);
    return {r.exitCode == 0 || r.exitCode == 2, r.output};
}

// The readers of .Z data besides ours. On Debian `uncompress` is gzip's; ncompress's own is
// `compress -d` (also installed as uncompress.real).
std::vector<std::vector<std::string>> readers() {
    std::vector<std::vector<std::string>> list = {
        {"compress", "-d", "-c"}, {"uncompress", "-c"}, {"gzip", "-d", "-c"}};
    if (!vt::findTool("uncompress.real").empty())
        list.push_back({"uncompress.real", "-c"});
    return list;
}

#define VT_REQUIRE_NCOMPRESS() VT_REQUIRE_TOOL("compress", "ncompress")

} // namespace

TEST(UnixCompressInterop, CorpusEqualsCompressByteForByte) {
    VT_REQUIRE_NCOMPRESS();
    VT_REQUIRE_TOOL("gzip", "gzip");
    VT_REQUIRE_CORPUS();
    Vantrel::UnixCompress z;
    for (const auto &f : vt::deflateCorpus().files) {
        const std::string ours = toString(z.CompressMemory(toArray(f.data)));
        const ToolRun theirs = compressTool({}, f.data);
        ASSERT_TRUE(theirs.ok) << f.name;
        EXPECT_TRUE(ours == theirs.out)
            << f.name << ": " << ours.size() << " bytes, compress " << theirs.out.size();
        for (const auto &reader : readers()) {
            const ToolRun back = tool(reader, ours);
            EXPECT_TRUE(back.ok && back.out == f.data) << f.name << " read by " << reader[0];
        }
    }
}

TEST(UnixCompressInterop, ReadsCompressOutputOfEveryWidth) {
    VT_REQUIRE_NCOMPRESS();
    VT_REQUIRE_CORPUS();
    Vantrel::UnixCompress z;
    for (const auto &f : vt::deflateCorpus().files) {
        for (const char *width : {"-b10", "-b12", "-b13", "-b16"}) {
            const ToolRun theirs = compressTool({width}, f.data);
            ASSERT_TRUE(theirs.ok) << f.name << " " << width;
            EXPECT_TRUE(toString(z.UncompressMemory(toArray(theirs.out))) == f.data)
                << f.name << " " << width << ": " << z.get_LastErrorText().utf8();
        }
    }
}

// ncompress 4.2.4 writes -b9 streams that no reader follows once the 9-bit table is full (it
// sends the 10-bit code 512 in 9 bits), and -C streams flagged as not block mode whose strings
// start at 257 as in block mode. Where ncompress or gzip read such a stream back, so do we.
TEST(UnixCompressInterop, ReadsNineBitAndOldFormStreamsTheToolsRead) {
    VT_REQUIRE_NCOMPRESS();
    VT_REQUIRE_TOOL("gzip", "gzip");
    VT_REQUIRE_CORPUS();
    std::vector<std::string> inputs;
    std::string distinct;
    for (int i = 0; i < 256; ++i)
        distinct.push_back(static_cast<char>(i));
    inputs.push_back(distinct);
    for (const auto &f : vt::deflateCorpus().files) {
        for (const size_t n : {64, 256, 300, 1000})
            inputs.push_back(f.data.substr(0, n));
    }
    Vantrel::UnixCompress z;
    int checked[2] = {0, 0};
    for (const auto &in : inputs) {
        for (int mode = 0; mode < 2; ++mode) {
            const ToolRun theirs = compressTool({mode == 0 ? "-b9" : "-C"}, in);
            ASSERT_TRUE(theirs.ok);
            const bool toolsRead = (tool({"compress", "-d", "-c"}, theirs.out).out == in) ||
                                   (tool({"gzip", "-d", "-c"}, theirs.out).out == in);
            if (!toolsRead)
                continue;
            ++checked[mode];
            EXPECT_TRUE(toString(z.UncompressMemory(toArray(theirs.out))) == in)
                << (mode == 0 ? "-b9" : "-C") << ", " << in.size() << " bytes";
        }
    }
    EXPECT_GT(checked[0], 0);
    EXPECT_GT(checked[1], 0);
}

// 110 MB: the 16-bit table fills many times over and the ratio check clears it again and again.
TEST(UnixCompressInterop, LargeLibraryEqualsCompressByteForByte) {
    VT_REQUIRE_NCOMPRESS();
    std::string path;
    for (const char *p :
         {"/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1", "/usr/lib/llvm-14/lib/libLLVM-14.so.1"}) {
        if (std::filesystem::exists(p)) {
            path = p;
            break;
        }
    }
    if (path.empty())
        GTEST_SKIP() << "libLLVM-14.so.1 not found; install the Debian package clang-14";
    const std::string data = vt::readFileBytes(path);
    ASSERT_GT(data.size(), 100u << 20);
    Vantrel::UnixCompress z;
    const std::string ours = toString(z.CompressFileToMem(path));
    const ToolRun theirs = compressTool({}, data);
    ASSERT_TRUE(theirs.ok);
    ASSERT_EQ(ours.size(), theirs.out.size());
    EXPECT_TRUE(ours == theirs.out);
}
