/*
 * Gives the record's virtual destructor its out-of-line definition.
 */
#include "compress/zip/entries/ZipEntryCache.h"

namespace vantrel {

ZipEntryCache::~ZipEntryCache() = default;

} // namespace vantrel
