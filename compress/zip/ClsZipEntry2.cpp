/*
 * Numbers entries from an atomic counter, so constructors running on several threads need no lock.
 */
#include "compress/zip/ClsZipEntry2.h"

#include <atomic>

namespace vantrel {

namespace {

std::atomic<int32_t> g_nextEntryId{1};

} // namespace

ClsZipEntry2::ClsZipEntry2() : m_entryId(g_nextEntryId.fetch_add(1)) {}

ClsZipEntry2::~ClsZipEntry2() = default;

} // namespace vantrel
