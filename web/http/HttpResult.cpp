/*
 * Resets one request's outcome to its initial values; a new member must be reset in clear() as
 * well.
 */
#include "web/http/HttpResult.h"

namespace vantrel {

HttpResult::HttpResult() = default;
HttpResult::~HttpResult() = default;

void HttpResult::clear() {
    wasRedirected = 0;
    finalRedirectUrl.clear();
    cachedRedirectFailed = 0;
    cacheState = 0;
    reserved = 0;
    fromCache = 0;
    deadConnection = 0;
    responseHeader.clear();
}

} // namespace vantrel
