#pragma once
#include "foundation/charsets/AsciiRuns.h"

#include <cstddef>
#include <cstdint>

namespace vantrel {

// UTF-8 (RFC 3629) and UTF-16LE (RFC 2781) text converted a block at a time with SSE2 or AVX2,
// on the path ascii_runs::chosenPath() names. A block is taken only when every UTF-8 character
// in it is well formed (no overlong form, no encoded surrogate, nothing above U+10FFFF) or,
// from UTF-16, when every surrogate in it is half of a pair. Each function stops before the
// first block that holds anything else and returns how many input bytes it took, always whole
// characters; the caller converts what follows.
namespace utf_blocks {

using ascii_runs::Path;

// UTF-8 at p (n bytes) to UTF-16LE at w, which has room for 2 * n + kSlack bytes; *written
// gets the output bytes.
size_t utf8ToUtf16(const unsigned char *p, size_t n, unsigned char *w, size_t *written);
// UTF-16LE units at p (n bytes, n even) to UTF-8 at w, which has room for n / 2 * 3 + kSlack
// bytes; *written gets the output bytes.
size_t utf16ToUtf8(const unsigned char *p, size_t n, unsigned char *w, size_t *written);

// Bytes of a single-byte code page at p (n bytes) to UTF-16LE at w (room for 2 * n bytes)
// through the page's unit of each byte in table (0 where the byte has none, byte 0 aside),
// stopping before the first 16-byte block with a byte that has none. asciiSame: the bytes
// below 0x80 are their own units. Returns the bytes taken.
size_t tableToUtf16(const uint16_t *table, bool asciiSame, const unsigned char *p, size_t n,
                    unsigned char *w);

// The same on a given path; the AVX2 path may be used only where ascii_runs::cpuHasAvx2().
size_t tableToUtf16With(Path path, const uint16_t *table, bool asciiSame, const unsigned char *p,
                        size_t n, unsigned char *w);
size_t utf8ToUtf16With(Path path, const unsigned char *p, size_t n, unsigned char *w,
                       size_t *written);
size_t utf16ToUtf8With(Path path, const unsigned char *p, size_t n, unsigned char *w,
                       size_t *written);

// The bytes past the converted output a block may write over.
constexpr size_t kSlack = 32;

} // namespace utf_blocks
} // namespace vantrel
