/*
 * Defines the event record's destructor outside its header.
 */
#include "compress/zip/entries/ZippedFileInfo.h"

namespace vantrel {

ZippedFileInfo::~ZippedFileInfo() = default;

} // namespace vantrel
