// The cached listing of an FTP session: LIST with a pattern, and the entries by index and name.
#include "web/ftp/Ftp2.h"

#include "foundation/files/FileInfo.h"
#include "foundation/log/LogBase.h"
#include "platform/files/FileTime.h"
#include "platform/time/SysTime.h"
#include "web/ftp/FtpListing.h"

#include <string>

namespace vantrel {

// listDirectory calls this only after the server has accepted LIST or answered 550, so a command
// that fails earlier leaves the previous listing usable.
void Ftp2::clearCache() {
    m_listingValid = false;
    m_listingText.clear();
    m_nameIndex.clear();
    m_entries.removeAllObjects();
}

// Appends to m_entries and m_nameIndex without emptying them, so clearCache must have run first.
void Ftp2::parseListing(const std::vector<std::string> &lines, LogBase &log) {
    (void)log;
    platform::SystemTime now;
    platform::getSystemTime(now);
    // The current year completes entries whose listing shows a time of day in place of a year.
    m_listingFormat = FtpListing::parse(lines, now.wYear, m_entries);
    for (int i = 0; i < m_entries.getSize(); ++i) {
        const FileInfo *e = m_entries.elementAtT<FileInfo>(i);
        // The index is stored as decimal text, which entryNamed turns back into a number.
        m_nameIndex.insertString(e->m_path.getString(), std::to_string(i).c_str());
    }
}

bool Ftp2::listWithPattern(const char *pattern, LogBase &log, ProgressMonitor *monitor,
                           StringBuffer &rawOut) {
    StringBuffer p(pattern ? pattern : "");
    // One pass can leave new pairs behind: "****" becomes "**" and only then "*".
    while (p.replaceAllOccurances("**", "*") > 0) {
    }
    p.trimWhitespace();
    StringBuffer command("LIST");
    // "*" and "*.*" ask for everything, so they send a bare LIST, while " *.txt " sends "LIST
    // *.txt".
    if (p.getSize() > 0 && !p.equals("*") && !p.equals("*.*")) {
        command.appendChar(' ');
        command.appendSb(p);
    }
    command.trimWhitespace();
    return listDirectory(command.getString(), log, monitor, rawOut);
}

// Goes to the server only when no complete listing is cached. The raw text can be dropped because
// listDirectory also keeps it in m_listingText.
bool Ftp2::ensureListing(ProgressMonitor *monitor, LogBase &log) {
    if (m_listingValid)
        return true;
    if (refuseUnsendable(m_listPattern, log))
        return false;
    StringBuffer raw;
    return listWithPattern(m_listPattern.getString(), log, monitor, raw);
}

// Sends LIST even when the cache is valid, and the entries cached afterwards are those of this
// pattern.
bool Ftp2::getTextListing(const char *pattern, StringBuffer &rawOut, LogBase &log,
                          ProgressMonitor *monitor) {
    return listWithPattern(pattern, log, monitor, rawOut);
}

bool Ftp2::getXmlListing(const char *pattern, StringBuffer &out, LogBase &log,
                         ProgressMonitor *monitor) {
    StringBuffer raw;
    listWithPattern(pattern, log, monitor, raw);
    // The XML is built from the parsed entries, not from the raw text.
    FtpListing::writeXml(m_entries, out);
    return true;
}

const FileInfo *Ftp2::entryAt(int index) const {
    return m_entries.elementAtT<FileInfo>(index);
}

// Returns null for a null name and for one the index does not hold; callers must test for it.
const FileInfo *Ftp2::entryNamed(const char *name) const {
    StringBuffer index;
    if (name == nullptr || !m_nameIndex.lookupString(name, index))
        return nullptr;
    return entryAt(index.intValue());
}

int Ftp2::getEntryCount() const {
    return m_entries.getSize();
}

bool Ftp2::getEntryName(int index, StringBuffer &out) const {
    out.clear();
    const FileInfo *e = entryAt(index);
    if (e == nullptr)
        return false;
    out.setSb(e->m_path);
    return true;
}

// The size is high * 2^32 + low, so 5368709120 bytes give high 1 and low 1073741824. A missing
// entry gives 0 and 0, just like an empty file.
void Ftp2::getEntrySize64(int index, uint32_t &low, uint32_t &high) const {
    const FileInfo *e = entryAt(index);
    low = e ? e->m_sizeLow : 0;
    high = e ? e->m_sizeHigh : 0;
}

int Ftp2::getEntrySize(int index) const {
    const FileInfo *e = entryAt(index);
    // Here -1 tells a missing entry from an empty file.
    return e ? static_cast<int>(e->m_sizeLow) : -1;
}

namespace {

// The entry's time of that kind; false when the listing gave no readable date.
bool entryTime(const FileInfo &e, int kind, platform::SystemTime &out) {
    // Any other kind falls through to the last write time.
    const platform::FileTime &t = kind == Ftp2::kCreation     ? e.m_creationTime
                                  : kind == Ftp2::kLastAccess ? e.m_lastAccessTime
                                                              : e.m_lastWriteTime;
    out = platform::SystemTime();
    // Both halves zero is how setTimes marks an unreadable date; converted, it would pass for a
    // day in 1601.
    if (t.dwLowDateTime == 0 && t.dwHighDateTime == 0)
        return false;
    return platform::fileTimeToSystemTime(t, out);
}

} // namespace

bool Ftp2::getEntryTime(int index, int kind, platform::SystemTime &out) const {
    const FileInfo *e = entryAt(index);
    out = platform::SystemTime();
    return e != nullptr && entryTime(*e, kind, out);
}

// Answers from the cached entry without asking the server, so a symbolic link in a Unix listing
// counts as a directory.
bool Ftp2::probeIsDirectory(int index, LogBase &log) const {
    (void)log;
    const FileInfo *e = entryAt(index);
    return e != nullptr && e->m_isDirectory;
}

int Ftp2::getEntrySizeByName(const char *name) const {
    const FileInfo *e = entryNamed(name);
    return e ? static_cast<int>(e->m_sizeLow) : -1;
}

bool Ftp2::getEntryTimeByName(const char *name, int kind, platform::SystemTime &out) const {
    const FileInfo *e = entryNamed(name);
    out = platform::SystemTime();
    return e != nullptr && entryTime(*e, kind, out);
}

} // namespace vantrel
