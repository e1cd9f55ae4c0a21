// Reference resolution per RFC 3986 section 5.2.
#pragma once
#include <cstddef>
#include <string>

namespace vantrel::platform {

// Longest joined URL the combiner delivers: the system call it replaces writes into a 2000-byte
// buffer, so 1999 characters and the terminator.
inline constexpr size_t kMaxCombinedUrlLength = 1999;

// Resolves `relative` against the absolute URL `base` (strict RFC 3986 section 5.2: a reference
// with a scheme of its own stands alone; dot segments are removed; the base's fragment is
// dropped) and replaces `out` by the result. Returns false and leaves `out` empty when either
// argument is null, the base has no scheme, or the result is longer than `maxLength`.
bool combineUrl(const char *base, const char *relative, std::string &out,
                size_t maxLength = kMaxCombinedUrlLength);

// The "remove_dot_segments" step of RFC 3986 section 5.2.4 on its own.
std::string removeDotSegments(const std::string &path);

} // namespace vantrel::platform
