/*
 * Packs header text and body into one buffer behind a four-byte offset, and finds the two parts
 * again. The body isn't copied out by split; the caller takes it from the returned offset to the
 * end.
 */
#include "web/cache/StoreBuffer.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/text/StringBuffer.h"

namespace vantrel {

void StoreBuffer::build(const StringBuffer &headerText, const DataBuffer &body, DataBuffer &out) {
    out.clear();
    unsigned char offset[4];
    // The offset counts its own four bytes, so 15 bytes of header text put the body at 19.
    store32le(offset, static_cast<uint32_t>(4 + headerText.getSize()));
    out.ensureCapacity(static_cast<uint32_t>(4 + headerText.getSize() + body.getSize()));
    out.append(offset, 4);
    out.appendSb(headerText);
    out.append(body);
}

bool StoreBuffer::split(const unsigned char *data, uint32_t size, StringBuffer &headerText,
                        int32_t &offset) {
    headerText.clear();
    offset = 0;
    if (!data || size <= 20)
        return false;
    offset = static_cast<int32_t>(load32le(data));
    // Values of 2^31 and above turn negative in the cast and fail the first test, which makes the
    // second cast harmless. An offset of 4 means empty header text, and one equal to the size an
    // empty body.
    if (offset < 4 || static_cast<uint32_t>(offset) > size)
        return false;
    headerText.appendN(data + 4, offset - 4);
    return true;
}

} // namespace vantrel
