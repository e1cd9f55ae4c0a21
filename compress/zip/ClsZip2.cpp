/*
 * Numbers archive objects: fetch_add returns the value before the increment, so the first gets 1.
 */
#include "include/ClsZip2.h"

#include <atomic>

namespace vantrel {

namespace {

std::atomic<int32_t> g_nextZipId{1};

} // namespace

ClsZip2::ClsZip2(ZipSystem *zipSystem)
    : m_zipId(g_nextZipId.fetch_add(1)), m_zipSystem(zipSystem) {}

ClsZip2::~ClsZip2() {
    m_zipSystem = nullptr;
}

} // namespace vantrel
