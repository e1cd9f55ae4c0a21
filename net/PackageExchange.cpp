/*
 * Supplies failing defaults: without overrides, both sends report false, log nothing and leave
 * `received` untouched.
 */
#include "net/PackageExchange.h"

namespace vantrel {

PackageExchange::~PackageExchange() = default;

bool PackageExchange::exchangePackage(DataBuffer &, const DataBuffer &, LogBase &) {
    return false;
}

bool PackageExchange::sendFinal(const DataBuffer &, LogBase &) {
    return false;
}

} // namespace vantrel
