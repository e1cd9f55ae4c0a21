#pragma once
#include <cstdint>

namespace vantrel {

// The cache policy of an HTTP client's settings. The periods are in minutes (10080 is a week,
// 525600 a year). The request engine applies it; the caches themselves never read it.
class CacheControl {
public:
    CacheControl() = default;
    virtual ~CacheControl();

    // A host name the disk cache has marked as not resolving fails the request at once.
    uint8_t consultMarkedHosts = 1;
    // A negative disk-cache entry for the URL is passed over without an error entry.
    uint8_t quietNegativeEntries = 0;
    uint8_t updateCache = 1;
    uint8_t fetchFromCache = 1;
    // Lifts no-cache, max-age=0, s-maxage=0, "Pragma: no-cache" and "Expires: 0" (never
    // no-store) for the response store.
    uint8_t ignoreNoCache = 0;
    uint8_t ignoreMustRevalidate = 0;
    int32_t defaultFreshPeriod = 10080;
    // 1: a response with only a Last-Modified date stays fresh for LMFactor percent of its age.
    int32_t freshnessAlgorithm = 1;
    int32_t lmFactor = 25;
    int32_t maxFreshPeriod = 525600;
    int32_t minFreshPeriod = 30;
};

} // namespace vantrel
