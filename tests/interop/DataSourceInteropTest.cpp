/*
 * Compares marker searches and positioned writes with Python's bytes.find and io.BytesIO. Both
 * tests first build all their inputs, hand them to a single python3 process and match its answers
 * to the inputs by order, so the two must stay in step. The search test writes each case to a file
 * and runs it through two views and, where the search starts at 0, two sources. The write test
 * performs each operation on an OutputDataBuffer and notes it for the script in the same step.
 */
#include "foundation/containers/DataBuffer.h"
#include "foundation/files/FileAccess.h"
#include "foundation/files/FileDataSource.h"
#include "foundation/files/MemoryData.h"
#include "foundation/streams/MemoryDataSource.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using vantrel::DataBuffer;
using vantrel::test::runCommand;
using vantrel::test::TempDir;
using vantrel::test::toHex;

namespace {

const uint32_t kSig = 0x06054b50; // "PK\5\6" as a little-endian word
const std::string kSigBytes("PK\x05\x06", 4);

// Bytes drawn from the marker's own letters (and one other), so near misses are frequent.
std::string nearMissBytes(std::mt19937 &rng, size_t n) {
    // The array holds five letters and no terminator, which fits the range 0 to 4. A whole marker
    // starts at a given place with a chance of 1 in 625, so short texts mostly hold near misses
    // alone and long ones nearly always a match.
    static const char alphabet[] = {'P', 'K', '\x05', '\x06', 'x'};
    std::uniform_int_distribution<int> pick(0, 4);
    std::string s(n, 'x');
    for (char &c : s)
        c = alphabet[pick(rng)];
    return s;
}

// Marker search cases: a file, where the search starts, and Python's answer.
struct SearchCase {
    std::string what;
    std::string content;
    uint32_t start = 0;
    // -1 is also what bytes.find gives when there is no match.
    long long expected = -1;
};

} // namespace

// Every marker search (file source, file view, memory source, memory view) must find what
// Python's bytes.find finds, with markers at 0, at the end and straddling the 20000-byte reads.
TEST(DataSourceInterop, MarkerSearchMatchesPythonFind) {
    VT_REQUIRE_TOOL("python3", "python3");
    std::mt19937 rng(1220);
    std::vector<SearchCase> cases;
    // Needs at + 4 <= size, so that planting the marker keeps the length of the content.
    auto withMarkerAt = [&](const std::string &what, size_t size, size_t at, uint32_t start) {
        SearchCase c;
        c.what = what;
        // Plain filler keeps the planted marker the first one.
        c.content = std::string(size, 'z');
        // Each lone P is a false start that a search has to give up again.
        for (size_t i = 0; i < size; i += 97)
            c.content[i] = 'P';
        c.content.replace(at, 4, kSigBytes);
        c.start = start;
        cases.push_back(c);
    };
    withMarkerAt("marker at 0", 50000, 0, 0);
    withMarkerAt("marker at the end", 50000, 49996, 0);
    withMarkerAt("marker at the end, searched from near it", 50000, 49996, 49990);
    // A marker at 19996 ends just before offset 20000 and one at 20000 starts there. Those at
    // 19997 to 19999 cross it, the first with three bytes before and one after.
    for (size_t at : {19996u, 19997u, 19998u, 19999u, 20000u, 39991u, 39992u, 39993u, 39994u})
        withMarkerAt("marker at " + std::to_string(at), 60000, at, 0);
    // A read of 20000 bytes from offset 7 ends before 20007, so it cuts the marker at 20005 in
    // half.
    withMarkerAt("straddling a read from an odd start", 60000, 20005, 7);
    for (int i = 0; i < 30; ++i) {
        SearchCase c;
        c.what = "random near misses " + std::to_string(i);
        c.content = nearMissBytes(rng, 1 + rng() % 70000);
        // The start may lie at the end of the content or one past it, where Python finds nothing.
        c.start = static_cast<uint32_t>(rng() % (c.content.size() + 2));
        cases.push_back(c);
    }
    for (int i = 0; i < 10; ++i) {
        SearchCase c;
        c.what = "random without marker " + std::to_string(i);
        // Every byte is a possible start of the marker and none leads to one. The length may be 0.
        c.content = std::string(rng() % 45000, 'P');
        cases.push_back(c);
    }

    TempDir dir;
    std::ostringstream script;
    // split cuts at blanks, so the paths must hold none. The doubled backslashes reach Python as
    // single ones.
    script << "import sys\nfor line in sys.stdin:\n    path, start = line.split()\n"
              "    print(open(path, 'rb').read().find(b'PK\\x05\\x06', int(start)))\n";
    std::string input;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string path = dir.file("f" + std::to_string(i));
        vantrel::test::writeFileBytes(path, cases[i].content);
        input += path + " " + std::to_string(cases[i].start) + "\n";
    }
    auto py = runCommand({"python3", "-c", script.str()}, input);
    ASSERT_EQ(py.exitCode, 0);
    std::istringstream answers(py.output);
    for (SearchCase &c : cases)
        ASSERT_TRUE(answers >> c.expected);

    for (size_t i = 0; i < cases.size(); ++i) {
        const SearchCase &c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("f" + std::to_string(i));
        const bool found = c.expected >= 0;

        // The file view searches from any offset.
        vantrel::MemoryData fileView;
        ASSERT_TRUE(fileView.setDataFromFileUtf8(path.c_str(), nullptr));
        // Goes in as the start and comes out as the marker's offset from the beginning of the
        // content, not from the start; a miss must leave it unchanged.
        uint32_t offset = c.start;
        const unsigned char *p = fileView.findSignature(&offset, kSig);
        EXPECT_EQ(p != nullptr, found);
        if (found) {
            EXPECT_EQ(offset, static_cast<uint32_t>(c.expected));
            // EXPECT_EQ does not stop the test, so a null pointer has to be kept out here.
            if (p) {
                EXPECT_EQ(toHex(p, 4), toHex(kSigBytes));
            }
        } else {
            EXPECT_EQ(offset, c.start);
        }

        vantrel::MemoryData memView;
        // The bytes belong to the case, so the view must not free them.
        memView.setOwnsMemory(false);
        memView.setDataFromMemory(c.content.data(), static_cast<uint32_t>(c.content.size()));
        offset = c.start;
        p = memView.findSignature(&offset, kSig);
        EXPECT_EQ(p != nullptr, found);
        if (found) {
            EXPECT_EQ(offset, static_cast<uint32_t>(c.expected));
        }

        // The sources search from where they stand and continue after the marker.
        if (c.start != 0)
            continue;
        std::unique_ptr<vantrel::FileDataSource> src(
            vantrel::FileDataSource::openFileUtf8(path.c_str(), nullptr));
        ASSERT_TRUE(src);
        // The source begins at 0 in the cases that get here, so the number of skipped bytes equals
        // the marker's offset.
        uint32_t skipped = 0;
        EXPECT_EQ(src->findSignature(kSig, &skipped), found);
        if (found) {
            EXPECT_EQ(skipped, static_cast<uint32_t>(c.expected));
            // One byte more than the content, so a single read can take all that is left. After a
            // marker at the very end that is nothing, and readChunk still has to succeed with n at
            // 0.
            std::vector<char> buf(c.content.size() + 1);
            uint32_t n = 0;
            ASSERT_TRUE(src->readChunk(buf.data(), static_cast<uint32_t>(buf.size()), &n));
            EXPECT_EQ(std::string(buf.data(), n), c.content.substr(c.expected + 4));
        }
        vantrel::MemoryDataSource memSrc;
        memSrc.initializeMemSource(c.content.data(), static_cast<uint32_t>(c.content.size()));
        EXPECT_EQ(memSrc.findSignature(kSig, &skipped), found);
        if (found) {
            EXPECT_EQ(skipped, static_cast<uint32_t>(c.expected));
        }
    }
}

// Random seek/write/seek-to-end sequences on an OutputDataBuffer must leave the same bytes and
// report the same positions as io.BytesIO.
TEST(DataSourceInterop, OutputDataBufferMatchesBytesIO) {
    VT_REQUIRE_TOOL("python3", "python3");
    std::mt19937 rng(4711);
    const int kSequences = 200;
    std::string input;
    std::vector<std::string> ours;
    for (int s = 0; s < kSequences; ++s) {
        DataBuffer db;
        const std::string initial = nearMissBytes(rng, rng() % 40);
        db.append(initial.data(), static_cast<uint32_t>(initial.size()));
        // The script seeks to the end before its first operation, so this stream too is expected
        // to start behind the initial bytes.
        vantrel::OutputDataBuffer out(&db);
        std::string line = "I" + toHex(initial);
        std::string result;
        // At least one operation, because with none Python's line would start with a blank and
        // ours would not.
        const int ops = 1 + static_cast<int>(rng() % 30);
        for (int k = 0; k < ops; ++k) {
            switch (rng() % 4) {
            case 0: {
                // Reaches up to 59 bytes past the end. BytesIO fills such a gap with zeros at the
                // next write and changes nothing if none follows: with 10 bytes, a seek to 14 and
                // a write of 3 give 17 bytes, 4 of them zero.
                const uint32_t to = static_cast<uint32_t>(rng() % (db.getSize() + 60));
                ASSERT_TRUE(out.seek(to));
                line += " S" + std::to_string(to);
                break;
            }
            case 1:
                ASSERT_TRUE(out.seekToEnd());
                line += " E";
                break;
            default: {
                const std::string data = nearMissBytes(rng, 1 + rng() % 50);
                // An even length is written in items of two bytes, so 10 bytes go as 5 items and 7
                // bytes as 7. The result of write is checked as a count of items, not of bytes.
                const uint32_t size = (data.size() % 2 == 0) ? 2 : 1;
                ASSERT_EQ(out.write(data.data(), size, static_cast<uint32_t>(data.size()) / size),
                          data.size() / size);
                line += " W" + toHex(data);
                break;
            }
            }
            result += std::to_string(out.tell()) + " ";
        }
        const std::string content =
            db.getSize() ? std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize())
                         : std::string();
        // result already ends in the blank that the script prints before the hex, so empty
        // contents leave a blank at the end of both lines.
        ours.push_back(result + toHex(content));
        input += line + "\n";
    }
    const char *script = R"(import io, sys
for line in sys.stdin:
    ops = line.split()
    b = io.BytesIO(bytes.fromhex(ops[0][1:]))
    b.seek(0, 2)
    tells = []
    for op in ops[1:]:
        if op[0] == 'S':
            b.seek(int(op[1:]))
        elif op[0] == 'E':
            b.seek(0, 2)
        else:
            b.write(bytes.fromhex(op[1:]))
        tells.append(str(b.tell()))
    print(' '.join(tells) + ' ' + b.getvalue().hex())
)";
    auto py = runCommand({"python3", "-c", script}, input);
    ASSERT_EQ(py.exitCode, 0);
    std::istringstream lines(py.output);
    std::string expected;
    for (int s = 0; s < kSequences; ++s) {
        SCOPED_TRACE("sequence " + std::to_string(s));
        ASSERT_TRUE(std::getline(lines, expected));
        EXPECT_EQ(ours[s], expected);
    }
}
