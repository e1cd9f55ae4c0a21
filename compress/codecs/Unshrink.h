// The shrinking method (zip method 1), PKWARE APPNOTE.TXT section 5.1.
#pragma once
#include <cstdint>

namespace vantrel {

class DataBuffer;
class LogBase;

// Expands a Zip entry stored with the legacy shrink method: LZW with code sizes from 9 to 13
// bits, raised by the control code 256,1, and partial clearing of the leaf codes by 256,2.
// The tables live only during the call.
class Unshrink {
public:
    Unshrink();
    Unshrink(const Unshrink &) = delete;
    Unshrink &operator=(const Unshrink &) = delete;
    virtual ~Unshrink();

    // Expands the data, appending at most `uncompressedSize` bytes (the entry's size) to `out`.
    // False, with the reason logged, when the data does not start with a literal, refers to an
    // unused code, raises the code size beyond 13 bits, holds a string longer than the 8192-byte
    // stack, or ends before the size is reached; `out` then holds what was expanded before.
    bool unshrink(const unsigned char *data, uint32_t length, uint64_t uncompressedSize,
                  DataBuffer &out, LogBase &log);
};

} // namespace vantrel
