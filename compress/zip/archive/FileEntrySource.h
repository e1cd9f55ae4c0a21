#pragma once
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"

namespace vantrel {

// Where a file entry's data comes from: the full path of the file (UTF-8, as given) and the
// date the entry is to carry instead of the file's own.
class FileEntrySource : public VantrelObject {
public:
    FileEntrySource() = default;
    ~FileEntrySource() override;

    StringBuffer path;
    // An OLE Automation date (days since 1899-12-30) taken as local time; 0 means the file's
    // last write time.
    double dateTime = 0;
};

} // namespace vantrel
