// Cache-Control directives of a response (RFC 9111 section 5.2).
#pragma once
#include <cstdint>

namespace vantrel {

class HttpResponseHeader;

// The directives the caches act on, read from every Cache-Control field of a response as one
// comma-separated list (names without regard to case, values possibly quoted).
struct CacheDirectives {
    bool noStore = false;
    bool noCache = false;
    bool hasMaxAge = false;
    // The max-age value; 0 when it is absent or no number.
    int64_t maxAge = 0;
    bool maxAgeZero = false;
    bool sMaxAgeZero = false;

    static CacheDirectives read(const HttpResponseHeader &header);
    static CacheDirectives parse(const char *list);
};

} // namespace vantrel
