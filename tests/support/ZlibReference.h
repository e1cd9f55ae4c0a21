#pragma once
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel::test {

// A raw deflate stream (RFC 1951, window 15, memLevel 8) made by the linked zlib.
std::string zlibRawDeflate(const std::string &in, int level, int strategy = Z_DEFAULT_STRATEGY);

// `size` zero bytes as one raw deflate stream (level 9), made a mebibyte at a time so that the
// plain data never sits in memory: a compression bomb of any size.
std::string zlibRawDeflateZeros(uint64_t size);

// What zlib's raw inflate makes of a stream: the output up to the end of the final block, or
// nothing when zlib rejects it. With `requireAllInput`, bytes after the final block are a
// rejection too.
std::optional<std::string> zlibRawInflate(const std::string &in, bool requireAllInput = false);

} // namespace vantrel::test
