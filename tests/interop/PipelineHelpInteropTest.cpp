// The copying and deflating builders against Python's zlib: CRC-32 and byte counts equal
// zlib.crc32 and len, and deflated output (raw RFC 1951) expands with zlib.decompress(b, -15).
#include "compress/pipeline/PipelineHelp.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "platform/files/File.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LogText.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using vantrel::DataBuffer;
using vantrel::PipelineHelp;
namespace vt = vantrel::test;

namespace {

// For each pair of arguments (original, deflated or "-"), one line: crc32 and len of the
// original, then crc32 and len of the deflated file expanded (or "- -").
const char *kPythonReport = R"(import sys, zlib
args = sys.argv[1:]
for original, packed in zip(args[0::2], args[1::2]):
    data = open(original, 'rb').read()
    line = '%d %d' % (zlib.crc32(data), len(data))
    if packed != '-':
        expanded = zlib.decompress(open(packed, 'rb').read(), -15)
        line += ' %d %d' % (zlib.crc32(expanded), len(expanded))
    else:
        line += ' - -'
    print(line)
)";

// One builder call and what it reported. Entry i of the results belongs to the i-th pair of script
// arguments and so to the i-th line of output, which holds only while both lists grow together.
struct Result {
    std::string what;
    size_t size;
    uint32_t crc;
    // Bytes of original data by the builder's own count: read when deflating, since written is
    // then the compressed size, and written when copying.
    uint64_t count;
    std::string packedPath; // "-" for the copy builders
};

TEST(PipelineHelpInterop, CrcAndCountsEqualPythonZlib) {
    VT_REQUIRE_TOOL("python3", "python3");
    vt::TempDir dir;
    // Empty input, a single byte, one step to either side of 60000, and ten million bytes.
    const size_t sizes[] = {0, 1, 59999, 60000, 60001, 10 * 1000 * 1000};
    std::vector<Result> results;
    std::vector<std::string> args = {"python3", "-c", kPythonReport};
    for (size_t size : sizes) {
        const std::string content = vt::mixedSample(size, static_cast<uint32_t>(size));
        const std::string original = dir.file("data" + std::to_string(size));
        vt::writeFileBytes(original, content);
        // Kind 0 deflates memory, 1 deflates a file, 2 copies memory and 3 copies a file.
        for (int kind = 0; kind < 4; ++kind) {
            const bool deflate = kind < 2;
            const bool fromFile = (kind % 2) == 1;
            PipelineHelp help;
            DataBuffer out;
            vantrel::OutputDataBuffer output(&out);
            vantrel::Logger log;
            uint32_t crc = 0;
            uint64_t written = 0;
            uint64_t read = 0;
            // Opened anew for each kind, so a file builder starts at offset 0 and not where the
            // previous one stopped reading.
            vantrel::platform::File file;
            ASSERT_TRUE(file.openForRead(original.c_str()));
            const auto n = static_cast<uint32_t>(content.size());
            bool ok = false;
            // The big input deflates at level 1 to keep the test quick under the sanitizers.
            const int level = size > 100000 ? 1 : 6;
            if (deflate && fromFile)
                ok = help.deflateFileToOutput(&file, &output, crc, written, read, level, log);
            else if (deflate)
                ok = help.deflateMemoryToOutput(content.data(), n, &output, crc, written, read,
                                                level, log);
            else if (fromFile)
                ok = help.copyFileToOutput(&file, &output, crc, written, log);
            else
                ok = help.copyMemoryToOutput(content.data(), n, &output, crc, written, log);
            const std::string what = std::string(deflate ? "deflate" : "copy") +
                                     (fromFile ? " file " : " memory ") + std::to_string(size);
            ASSERT_TRUE(ok) << what << "\n" << vt::logText(log);
            // For deflate this is the compressed size, since written counts what reached the
            // output.
            EXPECT_EQ(written, out.getSize()) << what;
            if (deflate) {
                EXPECT_EQ(read, size) << what;
            } else {
                // Compared inside EXPECT_TRUE so that a mismatch does not print up to ten million
                // bytes.
                EXPECT_TRUE(vt::bytesOf(out) == content) << what;
            }
            std::string packed = "-";
            if (deflate) {
                // The index the result is about to get makes the name unique: packed0 and packed1
                // for the first size, packed4 and packed5 for the second.
                packed = dir.file("packed" + std::to_string(results.size()));
                vt::writeFileBytes(packed, vt::bytesOf(out));
            }
            results.push_back({what, size, crc, deflate ? read : written, packed});
            args.push_back(original);
            args.push_back(packed);
        }
    }
    // One Python process covers all 24 pairs, six sizes times four kinds.
    const vt::CommandResult python = vt::runCommand(args);
    ASSERT_EQ(python.exitCode, 0);
    std::istringstream lines(python.output);
    for (const Result &r : results) {
        std::string crc, len, expandedCrc, expandedLen;
        // Copy lines end in two dashes, so every line gives four fields and the reads stay aligned
        // with the results.
        ASSERT_TRUE(lines >> crc >> len >> expandedCrc >> expandedLen) << r.what;
        EXPECT_EQ(crc, std::to_string(r.crc)) << r.what;
        EXPECT_EQ(len, std::to_string(r.count)) << r.what;
        if (r.packedPath != "-") {
            // The first two fields of the line describe the original, so this checks that the
            // deflated output expands to the same CRC-32 and length.
            EXPECT_EQ(expandedCrc, crc) << r.what;
            EXPECT_EQ(expandedLen, len) << r.what;
        }
    }
}

} // namespace
