// Adding entries to the archive object: files and directory trees from disk, data from memory
// and the entries of another archive. Nothing is read or compressed here; the entries name their
// source, which is read when the archive is written.
#include "compress/zip/ZipCallback.h"
#include "compress/zip/ZipSystem.h"
#include "compress/zip/ZipWalkEntry.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/Memory.h"
#include "foundation/files/FileInfo.h"
#include "foundation/files/FileList.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringFunctions.h"
#include "foundation/text/XString.h"
#include "include/foundation/ClsStringArray.h"
#include "include/compress/ClsZip2.h"
#include "include/compress/ClsZipEntry2.h"
#include "platform/files/File.h"
#include "platform/time/SysTime.h"

#include <cstring>
#include <string>

namespace vantrel {

namespace {

// Event sizes are 32-bit: larger files report the largest value.
uint32_t eventSize(uint64_t size) {
    // A file of 5368709120 bytes is reported as 4294967295, one of 10 bytes as 10. Only events use
    // this; the entries themselves do not take their size from it.
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

bool hasWildcard(const std::string &s) {
    return s.find_first_of("*?") != std::string::npos;
}

// Null becomes an empty string, so the callers need no test of their own before they search or cut
// the result.
std::string slashed(const char *utf8) {
    std::string s = utf8 != nullptr ? utf8 : "";
    for (char &c : s)
        if (c == '\\')
            c = '/';
    return s;
}

// A name taken from a file-system path never starts at the root or above the directory it is
// stored below: leading "/", "./" and "../" are dropped.
std::string relativeName(std::string name) {
    // Loops because dropping one prefix can uncover another: "/.././a" loses "/", then "../", then
    // "./" and ends as "a".
    for (;;) {
        if (!name.empty() && name[0] == '/')
            name.erase(0, 1);
        else if (name.compare(0, 2, "./") == 0)
            name.erase(0, 2);
        else if (name.compare(0, 3, "../") == 0)
            name.erase(0, 3);
        else
            break;
    }
    // A bare "." or ".." has no slash for the loop to match. It becomes empty, which the callers
    // take as having no name or no directory part.
    if (name == "." || name == "..")
        name.clear();
    return name;
}

// Trailing slashes go first, so "a/b/" gives "b". The size test stops at a lone "/", which then
// gives an empty string because nothing follows its slash.
std::string lastComponent(const std::string &path) {
    std::string s = path;
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    const size_t at = s.rfind('/');
    return at == std::string::npos ? s : s.substr(at + 1);
}

} // namespace

// Gives the directory that relative names start from. Unset, empty and "." all mean the current
// directory, asked for anew on each call, so a change of it counts for the next append.
std::string ClsZip2::appendBaseDir() const {
    const char *dir = m_appendFromDir.getString();
    if (dir == nullptr || *dir == '\0' || std::strcmp(dir, ".") == 0)
        return platform::currentDirectory();
    return platform::fullPathName(slashed(dir).c_str());
}

// Puts the entry on the archive's list and on the registry's. Callers must have tested
// m_zipSystem, which is used here without a check. Null passes through, so an append method can
// wrap a create call in this and return the result directly.
ClsZipEntry2 *ClsZip2::listNewEntry(ClsZipEntry2 *entry) {
    if (entry == nullptr)
        return nullptr;
    addEntryObject(entry);
    m_zipSystem->addEntry(entry);
    return entry;
}

// One matching pattern is enough. The path is the one the file list reports, before the directory
// part of the pattern is put in front of it.
bool ClsZip2::isExcluded(XString &relativePath) {
    const char *path = relativePath.getUtf8();
    for (int i = 0; i < m_exclusions.getSize(); ++i) {
        auto *pattern = m_exclusions.elementAtT<XString>(i);
        if (pattern != nullptr && matchesWildcard(path, pattern->getUtf8(), false))
            return true;
    }
    return false;
}

// Wraps appendFilesCore in the begin and end events. Both are sent even when the work fails, so a
// sink can pair them.
bool ClsZip2::AppendFilesEx(XString &pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                            bool includeHidden, bool includeSystem, ZipCallback *sink, int &count) {
    FacadeContext ctx(*this, "AppendFilesEx");
    if (sink != nullptr)
        sink->AddFilesBegin();
    const bool ok = appendFilesCore(pattern, recurse, saveExtraPath, archiveOnly, includeHidden,
                                    includeSystem, sink, count);
    if (sink != nullptr)
        sink->AddFilesEnd();
    return ok;
}

bool ClsZip2::AppendFiles(XString &pattern, bool recurse, ZipCallback *sink, int &count) {
    return AppendFilesEx(pattern, recurse, false, false, true, true, sink, count);
}

bool ClsZip2::AppendMultiple(ClsStringArray *patterns, bool recurse, ZipCallback *sink,
                             int &count) {
    count = 0;
    if (patterns == nullptr) {
        // Opened only for this error; otherwise AppendFilesEx opens a context for each pattern.
        FacadeContext ctx(*this, "AppendMultiple");
        getLog().logError("NULL argument");
        return false;
    }
    // A failing pattern does not stop the ones after it. The result is then false, while `count`
    // still sums what was reported for each pattern. The sink sees a begin and an end for each
    // pattern.
    bool all = true;
    for (int i = 0; i < patterns->get_Count(); ++i) {
        StringBuffer text;
        if (!patterns->getString(i, text))
            continue;
        XString pattern;
        pattern.setFromUtf8(text.getString());
        int added = 0;
        if (!AppendFilesEx(pattern, recurse, false, false, true, true, sink, added))
            all = false;
        count += added;
    }
    return all;
}

// Resolves the pattern, lists what it matches and makes an entry for each item that passes the
// exclusions and the sink. When the listing cannot be built nothing is added. Once it is built the
// result is true, even if no item passed or the sink stopped the run.
bool ClsZip2::appendFilesCore(XString &pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                              bool includeHidden, bool includeSystem, ZipCallback *sink,
                              int &count) {
    LogBase &log = getLog();
    if (m_zipSystem == nullptr) {
        log.logError("Internal error: Zip system is missing.");
        return false;
    }
    count = 0;
    const std::string base = appendBaseDir();
    const std::string given = slashed(pattern.getUtf8());
    // Relative patterns are resolved against AppendFromDir; the process's current directory is
    // never changed.
    const std::string resolved = platform::fullPathName(given.c_str(), base.c_str());

    // Without a wildcard the text may name one existing file, which needs no listing. A directory,
    // or a path whose status cannot be read, goes on to the file list.
    if (!hasWildcard(given)) {
        platform::FileStatus st;
        if (platform::getFileStatus(resolved.c_str(), st) && !st.isDirectory)
            return appendOneFileOrDir(pattern, saveExtraPath, sink);
    }

    FileList list;
    list.setArchiveOnly(archiveOnly);
    list.setIncludeHidden(includeHidden);
    list.setIncludeSystem(includeSystem);
    log.logData("CurrentDir", base.c_str());
    log.logData("FilePattern", pattern.getUtf8());
    XString spec;
    spec.setFromUtf8(resolved.c_str());
    list.setPattern(spec);
    list.setRecurse(recurse);

    // The directory part of a relative pattern is kept in front of every stored name.
    std::string dirPart;
    const size_t lastSlash = given.rfind('/');
    if (lastSlash != std::string::npos && given[0] != '/')
        dirPart = relativeName(given.substr(0, lastSlash + 1));

    if (m_excludedDirs.getSize() > 0)
        list.setExclusions(&m_excludedDirs);
    // The list only borrows m_excludedDirs for the build. The pointer is taken back before the
    // result is tested, so success and failure both leave the list without it.
    const bool built = list.buildList();
    list.setExclusions(nullptr);
    if (!built) {
        log.logError("Failed to add files, source directory may not exist.");
        return false;
    }

    if (!saveExtraPath && !dirPart.empty()) {
        // One entry per level of the directory part, deepest first.
        std::string level = dirPart;
        // "docs/img/" loses its slash and gives the entry "docs/img"; cutting after the slash at 4
        // leaves "docs/", which gives "docs"; then no slash is left and the loop ends.
        while (!level.empty()) {
            if (level.back() == '/')
                level.pop_back();
            if (level.empty())
                break;
            std::string source = base;
            if (source.empty() || source.back() != '/')
                source += '/';
            source += level;
            listNewEntry(ClsZipEntry2::createFileEntry(this, level.c_str(), source.c_str()));
            const size_t up = level.rfind('/');
            level = up == std::string::npos ? std::string() : level.substr(0, up + 1);
        }
    }

    list.reset();
    while (list.hasMoreFiles()) {
        const std::string rel = slashed(list.getRelativePathUtf8());
        const std::string full = slashed(list.getFullPathUtf8());
        const bool isDir = list.isDirectory();
        const uint32_t size = eventSize(list.getFileSize64());
        // Moves on only after all values of the item are copied out, and ahead of the tests below.
        // Were it at the end of the loop, each `continue` would come back to the same item for
        // ever.
        list.next();
        XString relX;
        relX.setFromUtf8(rel.c_str());
        if (isExcluded(relX))
            continue;
        // With saveExtraPath the full path is stored without its root: "/data/in/a.txt" becomes
        // "data/in/a.txt".
        const std::string name = saveExtraPath ? relativeName(full) : dirPart + rel;
        if (name.empty())
            continue;
        if (sink != nullptr) {
            // Starts as false, so a sink that does not touch it keeps the item.
            bool exclude = false;
            if (isDir)
                sink->DirToBeAdded(full.c_str(), &exclude);
            else
                sink->ToBeAdded(full.c_str(), size, &exclude);
            if (exclude)
                continue;
        }
        listNewEntry(ClsZipEntry2::createFileEntry(this, name.c_str(), full.c_str()));
        // Counts what came from the listing; the entries for the levels of dirPart are not
        // included.
        ++count;
        if (!isDir && sink != nullptr) {
            // Sent for files only, after the entry is listed. An abort ends the loop but takes
            // nothing back: this file and those before it stay in the archive.
            bool abort = false;
            sink->FileAdded(full.c_str(), size, &abort);
            if (abort)
                break;
        }
    }
    return true;
}

bool ClsZip2::AppendOneFileOrDir(XString &path, bool saveExtraPath) {
    FacadeContext ctx(*this, "AppendOneFileOrDir");
    return appendOneFileOrDir(path, saveExtraPath, nullptr);
}

// Adds one path without wildcards or exclusions, for AppendOneFileOrDir and for the single-file
// case of appendFilesCore. File information is loaded first, so a path for which that fails adds
// nothing and sends no event.
bool ClsZip2::appendOneFileOrDir(XString &path, bool saveExtraPath, ZipCallback *sink) {
    if (m_zipSystem == nullptr) {
        getLog().logError("Internal error: Zip system is missing.");
        return false;
    }
    const std::string given = slashed(path.getUtf8());
    const std::string full = platform::fullPathName(given.c_str(), appendBaseDir().c_str());
    FileInfo info;
    if (!info.loadFileInfoUtf8(full.c_str(), &getLog()))
        return false;
    // Given "in/a.txt", the stored name is "in/a.txt" with saveExtraPath and "a.txt" without. A
    // path of just "/" leaves no name and is refused.
    const std::string name = relativeName(saveExtraPath ? given : lastComponent(given));
    if (name.empty()) {
        getLog().logError("No filename was provided");
        return false;
    }
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. High 1 and low 0 make 4294967296, which eventSize reports as 4294967295.
    const uint32_t size = eventSize((uint64_t{info.m_sizeHigh} << 32) | uint64_t{info.m_sizeLow});
    if (sink != nullptr) {
        // The events only inform here: neither answer is acted on. They carry the stored name,
        // whereas those sent from the listing carry the full path.
        bool ignored = false;
        sink->ToBeAdded(name.c_str(), size, &ignored);
    }
    listNewEntry(ClsZipEntry2::createFileEntry(this, name.c_str(), full.c_str()));
    if (sink != nullptr) {
        bool ignored = false;
        sink->FileAdded(name.c_str(), size, &ignored);
    }
    return true;
}

ClsZipEntry2 *ClsZip2::AppendData(const char *context, XString &name, const DataBuffer &data) {
    return appendBytes(context, name, data.getData2(), data.getSize());
}

// The caller names the log context, so one routine can serve several public methods. Empty data is
// accepted and gives an entry of length 0.
ClsZipEntry2 *ClsZip2::appendBytes(const char *context, XString &name, const void *data,
                                   uint32_t length) {
    FacadeContext ctx(*this, context != nullptr ? context : "AppendData");
    if ((name.getSizeUtf8() == 0)) {
        getLog().logError("No filename was provided");
        return nullptr;
    }
    if (m_zipSystem == nullptr) {
        getLog().logError("Internal error: Zip system is missing.");
        return nullptr;
    }
    return listNewEntry(ClsZipEntry2::createMemoryEntry(this, name.getUtf8(), data, length));
}

// Shared by AppendCompressed, AppendBase64 and AppendHex. It opens no context of its own, so
// errors appear under the method that was called. Unlike appendBytes it refuses null and empty
// data.
ClsZipEntry2 *ClsZip2::appendCompressedCore(XString &name, const void *data, uint32_t length,
                                            uint64_t maxSize) {
    LogBase &log = getLog();
    if (data == nullptr) {
        log.logError("null parameter");
        return nullptr;
    }
    if (length == 0) {
        log.logError("Data length must be > 0");
        return nullptr;
    }
    if ((name.getSizeUtf8() == 0)) {
        log.logError("No filename was provided");
        return nullptr;
    }
    if (m_zipSystem == nullptr) {
        log.logError("Internal error: Zip system is missing.");
        return nullptr;
    }
    return listNewEntry(
        ClsZipEntry2::createFromCompressed(this, name.getUtf8(), data, length, log, maxSize));
}

ClsZipEntry2 *ClsZip2::AppendCompressed(XString &name, const void *data, uint32_t length,
                                        uint64_t maxSize) {
    FacadeContext ctx(*this, "AppendCompressed");
    return appendCompressedCore(name, data, length, maxSize);
}

// The decoded bytes are taken as compressed data, not as the content of the file; they go the same
// way as those of AppendCompressed, with the default maxSize.
ClsZipEntry2 *ClsZip2::AppendBase64(XString &name, XString &text) {
    FacadeContext ctx(*this, "AppendBase64");
    LogBase &log = getLog();
    if ((name.getSizeUtf8() == 0)) {
        log.logError("No filename was provided");
        return nullptr;
    }
    const char *encoded = text.getAnsi();
    DataBuffer bytes;
    if (!ContentCoding::decodeBase64ToDb(encoded, static_cast<uint32_t>(std::strlen(encoded)),
                                         bytes, nullptr)) {
        log.logError("Base64 data is invalid");
        return nullptr;
    }
    // Text can decode without an error and still give no bytes, which gets a message of its own.
    if (bytes.getSize() == 0) {
        log.logError("Base64 data size is 0");
        return nullptr;
    }
    ClsZipEntry2 *entry = appendCompressedCore(name, bytes.getData2(), bytes.getSize());
    if (entry != nullptr)
        log.logInfo("Success");
    return entry;
}

ClsZipEntry2 *ClsZip2::AppendHex(XString &name, XString &text) {
    FacadeContext ctx(*this, "AppendHex");
    LogBase &log = getLog();
    if ((name.getSizeUtf8() == 0)) {
        log.logError("No filename was provided");
        return nullptr;
    }
    // As in AppendBase64, the decoded bytes are compressed data and not the file's content.
    StringBuffer hex(text.getAnsi());
    DataBuffer bytes;
    hex.hexStringToBinary(bytes);
    if (bytes.getSize() == 0) {
        log.logError("Data size is 0");
        return nullptr;
    }
    return appendCompressedCore(name, bytes.getData2(), bytes.getSize());
}

ClsZipEntry2 *ClsZip2::AppendNew(XString &name) {
    FacadeContext ctx(*this, "AppendNew");
    return appendEmpty(name);
}

// Serves AppendNew and InsertNew, which each open their own context. The entry starts with null
// data of length 0.
ClsZipEntry2 *ClsZip2::appendEmpty(XString &name) {
    if (name.getSizeUtf8() == 0) {
        getLog().logError("empty filename");
        return nullptr;
    }
    if (m_zipSystem == nullptr) {
        getLog().logError("Internal error: Zip system is missing.");
        return nullptr;
    }
    return listNewEntry(ClsZipEntry2::createMemoryEntry(this, name.getUtf8(), nullptr, 0));
}

ClsZipEntry2 *ClsZip2::InsertNew(XString &name, int /*index*/) {
    FacadeContext ctx(*this, "InsertNew");
    return appendEmpty(name);
}

// Works in two passes: each entry is first copied into `added`, then all copies are listed or all
// are deleted. Once the other archive exists a failure only clears `ok`, so that control still
// reaches the release at the end.
bool ClsZip2::AppendZip(XString &path) {
    FacadeContext ctx(*this, "AppendZip");
    LogBase &log = getLog();
    if (m_zipSystem == nullptr) {
        log.logError("Internal error: Zip system is missing.");
        return false;
    }
    // The other archive lives on a registry of its own for the length of the copy.
    auto *system = new ZipSystem();
    system->addRef();
    auto *other = new ClsZip2(system);
    system->addZip(other);
    // Handed over before OpenZip, so that the other archive is opened with this one's code page
    // and password.
    other->m_oemCodePage = m_oemCodePage;
    other->m_oemCodePageChosen = m_oemCodePageChosen;
    other->SetPassword(m_password.getString());
    bool ok = other->OpenZip(path);
    if (!ok) {
        log.logError("Failed to open the Zip archive to append.");
        log.logData("path", path.getUtf8());
    }
    // Each entry is decoded (its CRC checked) first, so that nothing is added unless all of
    // them can be.
    ExtPtrArray added;
    for (int i = 0; ok && i < other->get_NumEntries(); ++i) {
        ClsZipEntry2 *src = other->entryAt(i);
        if (src == nullptr || src->isKindNone())
            continue;
        StringBuffer name;
        src->get_FileName(name);
        name.replaceChar('\\', '/');
        const ZipWalkEntry *walked = src->getWalkEntry();
        // Bit 0 of the flags at offset 6, or a nonzero `encryption`, is enough to refuse the whole
        // append, even though the password was passed on.
        if (walked != nullptr && ((walked->localHeader[6] & 1) != 0 || walked->encryption != 0)) {
            log.logError("Encrypted entries cannot be appended from another archive.");
            log.logData("entry", name.getString());
            ok = false;
            break;
        }
        DataBuffer data;
        const bool isDir = src->isDirectory();
        // A directory has nothing to decode, so `data` stays empty and the copy has length 0.
        if (!isDir && !src->inflateToBuffer(data, &log)) {
            log.logData("entry", name.getString());
            ok = false;
            break;
        }
        ClsZipEntry2 *copy = ClsZipEntry2::createMemoryEntry(this, name.getString(),
                                                             data.getData2(), data.getSize());
        if (copy == nullptr) {
            ok = false;
            break;
        }
        platform::SystemTime when;
        // The time and the directory mark are not among the arguments of createMemoryEntry, so
        // they are carried over separately.
        src->get_FileDateTime(when);
        copy->put_FileDateTime(when);
        copy->setDirectory(isDir);
        added.append(copy);
    }
    // Until now the copies are on neither the archive's list nor the registry's. After a failure
    // they can therefore be deleted directly, with no reference to give back.
    for (int i = 0; i < added.getSize(); ++i) {
        auto *copy = added.elementAtT<ClsZipEntry2>(i);
        if (ok)
            listNewEntry(copy);
        else
            delete copy;
    }
    // The copies are listed or deleted by now, so the array only has to forget its pointers.
    added.removeAll();
    system->release();
    return ok;
}

} // namespace vantrel
