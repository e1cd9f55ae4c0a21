#pragma once
#include "foundation/text/StringBuffer.h"
#include "web/http/HttpResponseHeader.h"

#include <cstdint>

namespace vantrel {

// The outcome of the last request: how it was reached and the response header.
class HttpResult {
public:
    HttpResult();
    virtual ~HttpResult();
    HttpResult(const HttpResult &) = delete;
    HttpResult &operator=(const HttpResult &) = delete;

    // Every flag and number 0, the final redirect URL empty, the header cleared.
    void clear();

    // A 301 or 302 was met.
    int32_t wasRedirected = 0;
    // The absolute URL of the last redirect.
    StringBuffer finalRedirectUrl;
    int32_t cachedRedirectFailed = 0;
    // 0 nothing, 1 cache entry found, 2 negative entry found.
    int32_t cacheState = 0;
    int32_t reserved = 0;
    uint8_t fromCache = 0;
    // The request never reached the server over the kept connection (it was found closed), so
    // one re-open and retry is safe.
    uint8_t deadConnection = 0;
    HttpResponseHeader responseHeader;
};

} // namespace vantrel
