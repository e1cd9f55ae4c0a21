/*
 * Turns the library's hexadecimal stub text back into bytes, piece by piece, for the caller to
 * expand.
 */
#include "compress/sfx/SfxRuntime.h"

#include "foundation/containers/DataBuffer.h"

namespace vantrel {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

SfxRuntime::~SfxRuntime() = default;

void SfxRuntime::getStub(DataBuffer &out) {
    for (const char *const *piece = stubPieces(); *piece != nullptr; ++piece) {
        unsigned char bytes[40];
        uint32_t n = 0;
        // Each pair of digits gives one byte: "4D" becomes 4 << 4 | 13 = 77. A piece of 80 digits
        // fills the block of 40 bytes exactly, a longer one is flushed in between, and a lone last
        // digit is dropped.
        for (const char *p = *piece; p[0] != '\0' && p[1] != '\0'; p += 2) {
            const int high = hexValue(p[0]);
            const int low = hexValue(p[1]);
            if (high < 0 || low < 0)
                break;
            bytes[n++] = static_cast<unsigned char>(high << 4 | low);
            if (n == sizeof bytes) {
                out.append(bytes, n);
                n = 0;
            }
        }
        out.append(bytes, n);
    }
}

} // namespace vantrel
