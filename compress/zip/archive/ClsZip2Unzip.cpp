// Extracting an archive's entries below a directory: the whole-archive password check, the
// choice pass (pattern, newer only, the application's exclusions) and the extraction pass.
#include "include/compress/ClsZip2.h"

#include "compress/zip/ZipCallback.h"
#include "compress/zip/archive/ZipPasswordMarker.h"
#include "compress/zip/entries/MemoryDataPool.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/StringFunctions.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsZipEntry2.h"
#include "platform/files/BeneathDir.h"
#include "platform/time/TimeZone.h"

#include <cstring>

namespace vantrel {

namespace {

// Extracts the archive's entries below a target directory in two passes over m_entries. The public
// methods differ only in the pattern, newerOnly and withoutPaths arguments they give unzipCommon,
// and in whether the caller receives the count. unzipCommon checks the password and opens the
// directory, then unzipEntries first marks exclusions and adds up sizes, and afterwards extracts.
// The passes share the excluded flag kept on each entry, so the first must run before the second.
// This constant spaces out the abort checks of the first pass.
constexpr int kAbortCheckEvery = 50;

bool nameMatches(ClsZipEntry2 &entry, const StringBuffer &pattern) {
    StringBuffer name;
    entry.get_FileName(name);
    name.replaceChar('\\', '/');
    return matchesWildcard(name.getString(), pattern.getString(), false);
}

} // namespace

bool ClsZip2::Unzip(XString &dir, ZipCallback *sink, int &count) {
    return unzipCommon(dir, nullptr, false, false, sink, "Unzip", count);
}

bool ClsZip2::UnzipInto(XString &dir, ZipCallback *sink, int &count) {
    return unzipCommon(dir, nullptr, false, true, sink, "UnzipInto", count);
}

bool ClsZip2::UnzipNewer(XString &dir, ZipCallback *sink, int &count) {
    return unzipCommon(dir, nullptr, true, false, sink, "UnzipNewer", count);
}

// The unnamed bool is accepted but has no effect on the matching.
bool ClsZip2::UnzipMatching(XString &dir, XString &pattern, bool, ZipCallback *sink, int &count) {
    return unzipCommon(dir, &pattern, false, false, sink, "UnzipMatching", count);
}

bool ClsZip2::UnzipMatchingInto(XString &dir, XString &pattern, bool, ZipCallback *sink,
                                int &count) {
    return unzipCommon(dir, &pattern, false, true, sink, "UnzipMatchingInto", count);
}

// The Extract methods run the same path as the Unzip methods and drop the count, so a caller
// learns only whether it succeeded.
bool ClsZip2::Extract(XString &dir, ZipCallback *sink) {
    int count = 0;
    return unzipCommon(dir, nullptr, false, false, sink, "Extract", count);
}

bool ClsZip2::ExtractInto(XString &dir, ZipCallback *sink) {
    int count = 0;
    return unzipCommon(dir, nullptr, false, true, sink, "ExtractInto", count);
}

bool ClsZip2::ExtractNewer(XString &dir, ZipCallback *sink) {
    int count = 0;
    return unzipCommon(dir, nullptr, true, false, sink, "ExtractNewer", count);
}

bool ClsZip2::ExtractMatching(XString &dir, XString &pattern, ZipCallback *sink) {
    int count = 0;
    return unzipCommon(dir, &pattern, false, false, sink, "ExtractMatching", count);
}

bool ClsZip2::ExtractMatchingInto(XString &dir, XString &pattern, ZipCallback *sink) {
    int count = 0;
    return unzipCommon(dir, &pattern, false, true, sink, "ExtractMatchingInto", count);
}

bool ClsZip2::unzipCommon(XString &dir, XString *pattern, bool newerOnly, bool withoutPaths,
                          ZipCallback *sink, const char *context, int &count) {
    // The count is zeroed before any check, so an early failure never leaves the caller's old
    // value.
    count = 0;
    FacadeContext ctx(*this, context);
    LogBase &log = getLog();
    if (sink != nullptr)
        sink->UnzipBegin();
    // The destructor pairs UnzipBegin with UnzipEnd on every return below. Declared after ctx, it
    // is destroyed first, so UnzipEnd is called while the logging context still exists.
    struct EndCall {
        ZipCallback *sink;
        ~EndCall() {
            if (sink != nullptr)
                sink->UnzipEnd();
        }
    } end{sink};

    // An archive under the library's own ciphers opens only with the password of its comment.
    if (std::strncmp(m_comment.getString(), ZipPasswordMarker::kMarker,
                     ZipPasswordMarker::kMarkedPrefixLength) == 0) {
        if (m_password.getSize() == 0) {
            log.logError("This Zip is encrypted and requires a password.");
            return false;
        }
        bool refused = false;
        // The check runs against the password as it is now, which may differ from the one used at
        // opening. Passing true selects the memory order of key lengths, even for an archive
        // opened from a file.
        if (checkMarkedComment(true, log, refused) && refused) {
            log.logError("Invalid password (5)");
            return false;
        }
    }

    const char *dirUtf8 = dir.getUtf8();
    // An empty directory means the current one.
    const char *where = *dirUtf8 != '\0' ? dirUtf8 : ".";
    platform::BeneathDir target;
    // The tree must exist before the target can be opened. Entries are then extracted relative to
    // the opened target and not to the path text.
    if (!createDirectoryTree(where, &log) || !target.open(where)) {
        log.logData("directory", where);
        log.logError("Cannot set current directory");
        return false;
    }
    // One pool serves all entries of this call and is released when it returns.
    MemoryDataPool pool;
    const bool ok = unzipEntries(target, withoutPaths, pattern, newerOnly, sink, count, pool);
    if (!ok) {
        log.logError("Not all files extracted successfully.");
        return false;
    }
    return true;
}

// Returns false if any entry fails, yet goes on with the others, so count can be above zero on
// failure. An abort before the extraction pass also returns false, with count still 0.
bool ClsZip2::unzipEntries(const platform::BeneathDir &target, bool withoutPaths, XString *pattern,
                           bool newerOnly, ZipCallback *sink, int &count, MemoryDataPool &pool) {
    LogBase &log = getLog();
    count = 0;
    auto aborted = [&]() {
        bool abort = false;
        if (sink != nullptr)
            sink->AbortCheck(&abort);
        if (abort)
            log.logError("Unzip aborted by application");
        return abort;
    };
    if (aborted())
        return false;
    StringBuffer wanted;
    if (pattern != nullptr) {
        wanted.setString(pattern->getUtf8());
        wanted.replaceChar('\\', '/');
    }

    // Every entry's time is converted with the zone settings read once here.
    const platform::TimeZoneHold zone;
    uint64_t total = 0;
    for (int i = 0; i < m_entries.getSize(); ++i) {
        ClsZipEntry2 *e = entryAt(i);
        if (e == nullptr || e->isKindNone())
            continue;
        // The application is asked at index 0, 50, 100 and so on, if that slot holds a usable
        // entry.
        if (i % kAbortCheckEvery == 0 && sink != nullptr && aborted())
            return false;
        // The flag outlives the call, so a mark left by an earlier extraction must be cleared
        // before this one decides.
        e->setExcluded(false);
        if (newerOnly && !e->isNewerThanFileBelow(target)) {
            e->setExcluded(true);
            continue;
        }
        // A name that does not match is skipped without being marked, which is why the extraction
        // pass has to test the pattern again.
        if (pattern != nullptr && !nameMatches(*e, wanted))
            continue;
        if (sink != nullptr) {
            sink->setWriting(false);
            StringBuffer name;
            e->get_FileName(name);
            bool exclude = false;
            sink->ToBeUnzipped(name.getString(), e->get_CompressedLength(),
                               e->get_UncompressedLength(), e->get_IsDirectory(), &exclude);
            if (exclude) {
                e->setExcluded(true);
                continue;
            }
        }
        // Only entries that passed every test add to the total, and directories add nothing, so
        // progress is measured against the data to be extracted.
        if (!e->get_IsDirectory())
            total += e->getSourceSize();
    }

    ProgressMonitor monitor(sink, 0);
    // The 64-bit total is passed as low and high halves: 5 GiB, 0x140000000, becomes 0x40000000
    // and 1.
    monitor.beginCount64(static_cast<uint32_t>(total), static_cast<uint32_t>(total >> 32));
    bool ok = true;
    // An empty setting is passed on as null, meaning that no temporary directory was chosen.
    const char *tempDir = *get_TempDir() != '\0' ? get_TempDir() : nullptr;
    for (int i = 0; i < m_entries.getSize(); ++i) {
        ClsZipEntry2 *e = entryAt(i);
        if (e == nullptr || e->isKindNone() || e->isExcluded())
            continue;
        if (pattern != nullptr && !nameMatches(*e, wanted))
            continue;
        if (!e->extractToDisk(target, withoutPaths, log, &monitor, tempDir, &pool)) {
            // A failed entry is logged and remembered, but does not end the loop.
            ok = false;
            StringBuffer name;
            e->get_FileName(name);
            log.logData("failedEntry", name.getString());
        } else {
            const bool isDir = e->get_IsDirectory();
            // In a newer-only run directories are still extracted and reported to the sink, but
            // not counted, so the count stands for files.
            if (!(newerOnly && isDir))
                ++count;
            if (sink != nullptr) {
                StringBuffer name;
                e->get_FileName(name);
                bool abort = false;
                sink->FileUnzipped(name.getString(), e->get_CompressedLength(),
                                   e->get_UncompressedLength(), isDir, &abort);
                // Stopping here leaves ok unchanged: with no earlier failure the call returns
                // true, and count tells how many entries were done.
                if (abort)
                    break;
            }
        }
        if (monitor.wasAborted())
            break;
    }
    // Progress not used up by the loop, for example after a failed entry, is settled here, unless
    // the monitor itself was aborted.
    if (!monitor.wasAborted())
        monitor.consumeRemaining();
    return ok;
}

} // namespace vantrel
