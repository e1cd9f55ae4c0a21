// libFuzzer target: bytes expanded by the crypt facade's bzip2 buffer form, as bytes and as a
// text. Nothing may crash; an expansion that succeeds must compress back to data that expands
// to the same bytes.
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCrypt.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace vantrel;
    ClsCrypt crypt;
    DataBuffer in;
    in.append(data, static_cast<uint32_t>(size));
    std::unique_ptr<DataBuffer> out(crypt.InflateBytes(in));
    if (out) {
        std::unique_ptr<DataBuffer> packed(crypt.CompressBytes(*out));
        if (!packed)
            std::abort();
        std::unique_ptr<DataBuffer> again(crypt.InflateBytes(*packed));
        if (!again || again->getSize() != out->getSize() ||
            (out->getSize() != 0 &&
             std::memcmp(again->getData2(), out->getData2(), out->getSize()) != 0))
            std::abort();
    }
    XString text;
    const bool ok = crypt.InflateX(in, text);
    if (ok != (out != nullptr))
        std::abort();
    return 0;
}
