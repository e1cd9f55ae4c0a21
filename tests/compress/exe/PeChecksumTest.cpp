// The PE checksum fed in pieces: any split of the file, odd ones included, gives the sum of
// the whole file taken one 16-bit word at a time.
#include "compress/exe/PeChecksum.h"

#include "tests/support/Pe32Builder.h"
#include "tests/support/SampleData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt = vantrel::test;

namespace {

TEST(PeChecksum, PiecesOfAnySizeAgreeWithTheWholeFile) {
    // Files whose CheckSum field is 0 (the writer sums them so), of even and odd lengths, with
    // words that carry (0xFFFF runs) and without.
    std::vector<std::string> files = {std::string(101, '\0'), std::string(100, '\xFF'),
                                      vt::mixedSample(100001, 3), vt::mixedSample(4096, 4)};
    for (auto &f : files)
        f.replace(60, 4, std::string(4, '\0')); // e_lfanew 0: the field sits at 88
    const std::vector<std::vector<size_t>> splits = {{}, {1}, {3, 5, 7}, {8, 8, 8}, {1, 1, 1, 1}};
    for (const auto &file : files) {
        std::string zeroed = file;
        zeroed.replace(88, 4, std::string(4, '\0'));
        const uint32_t expected = vt::peChecksumOf(zeroed);
        for (const auto &split : splits) {
            vantrel::PeChecksum sum;
            size_t at = 0;
            for (size_t piece : split) {
                sum.add(reinterpret_cast<const unsigned char *>(zeroed.data()) + at, piece);
                at += piece;
            }
            // The rest in pieces of 4097 bytes, an odd size.
            while (at < zeroed.size()) {
                const size_t n = std::min<size_t>(4097, zeroed.size() - at);
                sum.add(reinterpret_cast<const unsigned char *>(zeroed.data()) + at, n);
                at += n;
            }
            EXPECT_EQ(sum.finish(zeroed.size()), expected) << file.size() << " " << split.size();
        }
    }
}

} // namespace
