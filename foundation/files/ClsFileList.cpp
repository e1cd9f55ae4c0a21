/*
 * Collects the names FileList finds for a pattern into a newly allocated string list. Both public
 * calls share one template and differ in the FileList member function they pass to it.
 */
#include "foundation/files/ClsFileList.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/files/FileList.h"
#include "foundation/text/StringBuffer.h"
#include "include/foundation/ClsStringArray.h"

namespace vantrel {

namespace {

// Fills a new unique list from one of FileList's listings.
template <class List> ClsStringArray *listing(const char *patternUtf8, List list) {
    auto *out = new ClsStringArray();
    // Set before the first append so that duplicates are refused as the names arrive.
    out->put_Unique(true);
    FileList walker;
    ExtPtrArray names;
    if ((walker.*list)(patternUtf8, &names)) {
        for (int i = 0; i < names.getSize(); ++i)
            out->appendString(names.elementAtT<StringBuffer>(i)->getString());
    }
    // Must follow the loop, which reads the StringBuffer objects held in `names`. A failed listing
    // also comes through here and yields an empty list, not null.
    names.removeAllObjects();
    return out;
}

} // namespace

ClsStringArray *ClsFileList::getFiles(const char *patternUtf8) {
    return listing(patternUtf8, &FileList::listFiles);
}

ClsStringArray *ClsFileList::getDirectories(const char *patternUtf8) {
    return listing(patternUtf8, &FileList::listDirectories);
}

} // namespace vantrel
