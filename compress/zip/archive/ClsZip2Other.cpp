// Walking the entry list, testing an archive file for a password and cutting an archive (PKWARE
// APPNOTE.TXT) off the end of a file.
#include "include/compress/ClsZip2.h"

#include "compress/zip/ZipCallback.h"
#include "compress/zip/ZipWalk.h"
#include "compress/zip/ZipWalkEntry.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsZipEntry2.h"
#include "platform/files/File.h"

#include <algorithm>

namespace vantrel {

// Finds the entry after a given one, tells whether an archive file is traditionally encrypted, and
// truncates a file where its archive begins. The search runs over m_entries and skips empty slots
// and entries of kind none. The two file operations walk the named file into local lists instead,
// so the entries and comment of the archive held here stay as they are.
bool ClsZip2::getNextEntry(int32_t entryId, int &hint, int32_t &nextId, int &nextIndex) const {
    auto matches = [&](int i) {
        const ClsZipEntry2 *e = entryAt(i);
        return e != nullptr && !e->isKindNone() && e->get_EntryID() == entryId;
    };
    int at = -1;
    // A caller stepping through the list passes the last position back as hint, which avoids a
    // search from the start. A stale or out-of-range hint only costs that search.
    if (hint >= 0 && hint < m_entries.getSize() && matches(hint))
        at = hint;
    for (int i = 0; at < 0 && i < m_entries.getSize(); ++i)
        if (matches(i))
            at = i;
    if (at < 0)
        return false;
    // From here hint is updated even if no later entry exists; nextId and nextIndex are set only
    // on success.
    hint = at;
    for (int i = at + 1; i < m_entries.getSize(); ++i) {
        const ClsZipEntry2 *e = entryAt(i);
        if (e != nullptr && !e->isKindNone()) {
            nextId = e->get_EntryID();
            nextIndex = i;
            return true;
        }
    }
    return false;
}

bool ClsZip2::IsPasswordProtected(XString &path) {
    FacadeContext ctx(*this, "IsPasswordProtected");
    LogBase &log = getLog();
    if (path.getSizeUtf8() == 0) {
        log.logError("null parameter");
        return false;
    }
    {
        platform::File probe = FileSys::openForReading(path, &log);
        if (!probe.isOpen())
            return false;
    }
    ExtPtrArray walked;
    StringBuffer comment;
    unsigned char endRecord[22] = {};
    const bool ok =
        ZipWalk().walkZipFile(path.getUtf8(), log, walked, comment, endRecord, m_oemCodePage);
    bool encrypted = false;
    if (ok && walked.getSize() > 0) {
        // The answer rests on entry 0 and on traditional encryption alone. False is also returned
        // for an empty path, an unreadable file, a failed walk and an archive without entries.
        const auto *first = walked.elementAtT<ZipWalkEntry>(0);
        encrypted = first != nullptr && first->isTraditionallyEncrypted();
    }
    walked.removeAllObjects();
    return encrypted;
}

bool ClsZip2::ChopZip(XString &path) {
    FacadeContext ctx(*this, "ChopZip");
    return chopZipFile(path);
}

// Returns true when there is nothing to cut, leaving the file untouched; false means that it could
// not be opened, measured or shortened.
bool ClsZip2::chopZipFile(XString &path) {
    LogBase &log = getLog();
    int64_t size = 0;
    {
        platform::File probe = FileSys::openForReading(path, &log);
        if (!probe.isOpen())
            return false;
        size = FileSys::fileSize64(probe, &log);
        if (size < 0)
            return false;
    }
    // The cut is where the archive that the end record leads to begins, and only when every
    // entry matched its central record. Bytes that merely look like a header inside other data
    // are never a reason to cut.
    ExtPtrArray walked;
    StringBuffer comment;
    unsigned char endRecord[22] = {};
    // A file that holds no archive is an ordinary case here, so the walk's errors are kept out of
    // the log.
    LogNull quiet;
    const bool found =
        ZipWalk().walkZipFile(path.getUtf8(), quiet, walked, comment, endRecord, m_oemCodePage);
    int64_t cut = -1;
    if (found && walked.getSize() > 0) {
        // Starting from the file size, the cut moves down to the lowest local header, since
        // entries need not be stored in list order. Headers at 9000 and 5000 in a file of 20000
        // bytes give a cut at 5000.
        cut = size;
        for (int i = 0; i < walked.getSize(); ++i) {
            const auto *w = walked.elementAtT<ZipWalkEntry>(i);
            // One entry without a central record position cancels the whole cut.
            if (w == nullptr || w->dirEntryPos == 0) {
                cut = -1;
                break;
            }
            cut = std::min<int64_t>(cut, w->localHeaderPos);
        }
    } else if (found && load32le(endRecord) == 0x06054B50u) {
        // An archive without entries is its end record and comment.
        const int64_t at = size - 22 - load16le(endRecord + 20);
        if (at >= 0)
            cut = at;
    }
    walked.removeAllObjects();
    // A cut at 0 is valid and leaves an empty file.
    if (cut < 0 || cut >= size)
        return true;
    platform::File file = FileSys::openForAppend(path, &log);
    if (!file.isOpen())
        return false;
    // setEndOfFile truncates at the current position, so the seek must succeed first.
    if (!file.seek(cut, platform::SeekFrom::Begin) || !file.setEndOfFile()) {
        log.logError("Failed to cut the file.");
        return false;
    }
    return true;
}

} // namespace vantrel
