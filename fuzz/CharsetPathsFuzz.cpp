// libFuzzer target: bytes converted between UTF-8, UTF-16 and single-byte pages on the scalar
// path and on each vector path the CPU has; every path must give the same output and the same
// success. The first byte picks the pair of pages and the error action.
#include "foundation/charsets/AsciiRuns.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using vantrel::ascii_runs::Path;

struct Pair {
    int32_t from, to;
};
constexpr Pair kPairs[] = {
    {65001, 1200}, {1200, 65001}, {1201, 65001}, {1252, 1200},  {1200, 1252},  {20127, 1200},
    {1200, 1251},  {37, 1200},    {1200, 1256},  {65001, 1252}, {1252, 65001},
};

struct Result {
    bool ok;
    vantrel::DataBuffer out;
};

void convert(Path path, const Pair &pair, int32_t action, const uint8_t *data, size_t size,
             Result &r) {
    vantrel::ascii_runs::usePath(path);
    vantrel::EncodingConvert ec;
    ec.setErrorAction(action);
    if (action == vantrel::EncodingConvert::kSubstitute)
        ec.setErrorBytes("?", 1);
    r.ok = ec.EncConvert(pair.from, pair.to, data, static_cast<uint32_t>(size), r.out);
    vantrel::ascii_runs::useBestPath();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const Pair &pair = kPairs[data[0] % (sizeof kPairs / sizeof kPairs[0])];
    const int32_t actions[] = {
        vantrel::EncodingConvert::kDrop, vantrel::EncodingConvert::kSubstitute,
        vantrel::EncodingConvert::kHexReference, vantrel::EncodingConvert::kPassThrough};
    const int32_t action = actions[(data[0] >> 4) % 4];
    Result scalar;
    convert(Path::Scalar, pair, action, data + 1, size - 1, scalar);
    const Path paths[] = {Path::Sse2, Path::Avx2};
    for (Path path : paths) {
        if (path == Path::Avx2 && !vantrel::ascii_runs::cpuHasAvx2())
            continue;
        Result r;
        convert(path, pair, action, data + 1, size - 1, r);
        if (r.ok != scalar.ok || r.out.getSize() != scalar.out.getSize() ||
            (r.out.getSize() > 0 &&
             std::memcmp(r.out.getData2(), scalar.out.getData2(), r.out.getSize()) != 0))
            std::abort();
    }
    return 0;
}
