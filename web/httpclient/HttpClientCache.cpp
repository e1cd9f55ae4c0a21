// The cache's part in a GET. The response caches come with their own component; until then
// every look-up misses and nothing is stored.
#include "web/http/HttpResult.h"
#include "web/httpclient/HttpClient.h"

namespace vantrel {

void HttpClient::lookupCache(const char *url, int depth, HttpControl &settings, DataBuffer &body,
                             HttpResult &result, bool &expired, LogBase &log) {
    (void)url;
    (void)depth;
    (void)settings;
    (void)body;
    (void)log;
    expired = false;
    result.cacheState = 0;
}

void HttpClient::offerToCache(HttpControl &settings, HttpResult &result, DataBuffer &body,
                              const char *url, LogBase &log) {
    (void)settings;
    (void)result;
    (void)body;
    (void)url;
    (void)log;
}

void HttpClient::storeFailure(HttpControl &settings, HttpResult &result, DataBuffer &body,
                              const char *url, LogBase &log) {
    (void)settings;
    (void)result;
    (void)body;
    (void)url;
    (void)log;
}

} // namespace vantrel
