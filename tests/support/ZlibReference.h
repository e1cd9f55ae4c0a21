#pragma once
#include <zlib.h>

#include <optional>
#include <string>

namespace vantrel::test {

// A raw deflate stream (RFC 1951, window 15, memLevel 8) made by the linked zlib.
std::string zlibRawDeflate(const std::string &in, int level, int strategy = Z_DEFAULT_STRATEGY);

// What zlib's raw inflate makes of a stream: the output up to the end of the final block, or
// nothing when zlib rejects it. With `requireAllInput`, bytes after the final block are a
// rejection too.
std::optional<std::string> zlibRawInflate(const std::string &in, bool requireAllInput = false);

} // namespace vantrel::test
