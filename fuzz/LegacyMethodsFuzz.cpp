// libFuzzer target: the legacy zip methods shrink and implode (PKWARE APPNOTE.TXT sections 5.1
// and 5.3). The first byte chooses the decoder (bit 0: implode) and implode's flags (bit 1: 8 KB
// dictionary, bit 2: literal tree), the next three give the entry's size (little-endian), the
// rest is the compressed data. The decoders must never read or write out of bounds, and a
// success must give exactly the size asked for.
#include "compress/codecs/Implode.h"
#include "compress/codecs/Unshrink.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4 || size > (1u << 20))
        return 0;
    const uint8_t mode = data[0];
    const uint64_t want = data[1] | (data[2] << 8) | (static_cast<uint32_t>(data[3]) << 16);
    const unsigned char *packed = data + 4;
    const auto packedSize = static_cast<uint32_t>(size - 4);
    vantrel::DataBuffer out;
    vantrel::LogNull log;
    bool ok = false;
    if (mode & 1) {
        vantrel::Implode decoder;
        decoder.setInput(packed, packedSize);
        ok = decoder.explode((mode & 2) != 0, (mode & 4) != 0, want, out, log);
    } else {
        vantrel::Unshrink decoder;
        ok = decoder.unshrink(packed, packedSize, want, out, log);
    }
    if (out.getSize() > want || (ok && out.getSize() != want))
        std::abort();
    return 0;
}
