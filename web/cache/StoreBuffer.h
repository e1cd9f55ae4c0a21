#pragma once
#include <cstdint>

namespace vantrel {

class DataBuffer;
class StringBuffer;

// What the HTTP client keeps per URL in the response store: an int32 LE offset of the body
// (4 + the header text's length), the header text (status line, CR LF, fields) and the body.
class StoreBuffer {
public:
    static void build(const StringBuffer &headerText, const DataBuffer &body, DataBuffer &out);
    // The header text and where the body starts. False, with `offset` as read, when the buffer
    // is 20 bytes or fewer or its offset lies before the header or past the end.
    static bool split(const unsigned char *data, uint32_t size, StringBuffer &headerText,
                      int32_t &offset);
};

} // namespace vantrel
