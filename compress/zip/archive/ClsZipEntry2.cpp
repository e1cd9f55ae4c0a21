/*
 * Holds one archive entry, whose content comes from a record of an opened archive, a file on disk
 * or a memory buffer. The factories set the kind and the matching source object, and the getters
 * then choose by kind and return a fallback when that source is absent. Names are kept with
 * forward slashes and handed out with backslashes. The back pointer to the archive supplies
 * encryption settings and logs and is told of renames. clearData cuts the entry loose from its
 * archive and its sources, after which the archive's loops pass over it.
 */
#include "include/compress/ClsZipEntry2.h"

#include "compress/zip/ZipCryptParams.h"
#include "compress/zip/ZipWalkEntry.h"
#include "compress/zip/archive/EntryNameIndex.h"
#include "compress/zip/archive/FileEntrySource.h"
#include "compress/zip/entries/AltData.h"
#include "compress/zip/entries/ZipEntryCache.h"
#include "compress/zipformat/ZipFormat.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/files/FileInfo.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "foundation/time/DateParser.h"
#include "include/compress/ClsZip2.h"
#include "platform/files/File.h"
#include "platform/system/Fatal.h"
#include "platform/time/TimeZone.h"

#include <atomic>

namespace vantrel {

namespace {

// Shared by all entries in the process; the atomic add gives two threads creating entries at once
// different numbers.
std::atomic<int32_t> g_nextEntryId{1};

// The local clock as a file time, without a time-zone change: the time of last resort.
void localNowAsFileTime(platform::FileTime &out) {
    platform::SystemTime now;
    platform::getLocalTime(now);
    // If the conversion fails the caller gets a zero time rather than an unset one.
    if (!platform::systemTimeToFileTime(now, out))
        out = platform::FileTime{};
}

// A log form into an XString, CR LF line ends on request.
void setLogText(const StringBuffer &text, bool crlf, XString &out) {
    // Line ends are changed on a copy, so the caller's text stays as it is.
    StringBuffer copy(text);
    if (crlf)
        copy.toCRLF();
    out.setFromUtf8(copy.getString());
}

} // namespace

FileEntrySource::~FileEntrySource() = default;

ClsZipEntry2::ClsZipEntry2() : m_entryId(g_nextEntryId.fetch_add(1)) {}

// Kind and check byte are reset last, so that a late call through a stale pointer has a chance of
// being noticed by check().
ClsZipEntry2::~ClsZipEntry2() {
    check();
    m_kind = kNone;
    m_magic = 0;
}

void ClsZipEntry2::check() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "ClsZipEntry2");
}

// Stores "a\b.txt" as "a/b.txt", the separator that Zip archives use. A null name leaves
// m_fileName unset, and get_FileName then falls back on the name of the walked record.
ClsZipEntry2 *ClsZipEntry2::newEntry(ClsZip2 *zip, uint8_t kind, const char *utf8Name) {
    auto *entry = new ClsZipEntry2();
    entry->m_kind = kind;
    entry->m_zip = zip;
    if (utf8Name != nullptr) {
        entry->m_fileName = std::make_unique<StringBuffer>(utf8Name);
        entry->m_fileName->replaceChar('\\', '/');
    }
    return entry;
}

// Only the path is stored; the file is neither opened nor checked for existence until its size,
// time or data is asked for.
ClsZipEntry2 *ClsZipEntry2::createFileEntry(ClsZip2 *zip, const char *utf8Name,
                                            const char *utf8FullPath) {
    ClsZipEntry2 *entry = newEntry(zip, kFile, utf8Name);
    entry->m_file = std::make_unique<FileEntrySource>();
    entry->m_file->path.setString(utf8FullPath);
    entry->m_file->path.minimizeMemoryUsage();
    return entry;
}

ClsZipEntry2 *ClsZipEntry2::createMemoryEntry(ClsZip2 *zip, const char *utf8Name, const void *data,
                                              uint32_t length) {
    auto alt = std::make_unique<AltData>();
    // A length of 0 is valid and makes an empty entry, so `data` is not touched then. The entry
    // object is created only after the copy succeeded, which leaves nothing to free on failure.
    if (length != 0 && !alt->appendData(data, length))
        return nullptr;
    ClsZipEntry2 *entry = newEntry(zip, kMemory, utf8Name);
    entry->m_alt = std::move(alt);
    entry->setWritten(true);
    return entry;
}

ClsZipEntry2 *ClsZipEntry2::createFromCompressed(ClsZip2 *zip, const char *utf8Name,
                                                 const void *data, uint32_t length, LogBase &log,
                                                 uint64_t maxSize) {
    auto alt = std::make_unique<AltData>();
    // The data is expanded at once, with `maxSize` passed along as the limit, so a bad stream
    // gives null here instead of a failure at writing time.
    if (!alt->inflateFrom(data, length, log, maxSize))
        return nullptr;
    ClsZipEntry2 *entry = newEntry(zip, kMemory, utf8Name);
    entry->m_alt = std::move(alt);
    entry->setWritten(true);
    return entry;
}

ClsZipEntry2 *ClsZipEntry2::createFromWalkEntry(ClsZip2 *zip, ZipWalkEntry *walked) {
    ClsZipEntry2 *entry = newEntry(zip, kMapped, nullptr);
    // The entry takes ownership of `walked`. Null is accepted and gives an entry without a record,
    // which is why the methods test m_walk as well as the kind.
    entry->m_walk.reset(walked);
    if (walked == nullptr)
        return entry;
    // Offsets 4 and 38 of the central header hold the "version made by" and the external
    // attributes. A trailing slash is enough by itself: "docs/" counts as a directory even with no
    // attribute set.
    const bool directory = ZipFormat::isDirectoryAttribute(load16le(walked->dirEntry + 4),
                                                           load32le(walked->dirEntry + 38)) ||
                           walked->fileName.lastChar() == '/';
    entry->setDirectory(directory);
    if (walked->comment)
        entry->m_comment = std::make_unique<StringBuffer>(*walked->comment);
    // Offset 8 of the local header is the compression method.
    entry->m_method = static_cast<uint8_t>(load16le(walked->localHeader + 8));
    return entry;
}

// Appends to `out` instead of replacing it, so a caller that reuses a buffer has to clear it
// first, as writeArchive does. The stored name is not changed by the switch to backslashes.
void ClsZipEntry2::get_FileName(StringBuffer &out) const {
    check();
    const StringBuffer *name = m_fileName.get();
    // A name set with put_FileName wins over the one in the walked record.
    if (name == nullptr && m_walk)
        name = &m_walk->fileName;
    if (name == nullptr)
        return;
    StringBuffer handedOut(*name);
    handedOut.replaceChar('/', '\\');
    out.appendSb(handedOut);
}

void ClsZipEntry2::get_FileNameX(XString &out) const {
    StringBuffer name;
    get_FileName(name);
    out.setFromUtf8(name.getString());
}

void ClsZipEntry2::put_FileName(XString &name) {
    check();
    // The archive's look-up by name learns the old name and the new one.
    const std::string oldKey = m_zip != nullptr ? EntryNameIndex::keyOf(*this) : std::string();
    if (!m_fileName)
        m_fileName = std::make_unique<StringBuffer>();
    m_fileName->setString(name.getUtf8());
    m_fileName->replaceChar('\\', '/');
    // Called after the change, with the key taken before it, so the archive can move its look-up
    // from the old name to the new one.
    if (m_zip != nullptr)
        m_zip->entryRenamed(*this, oldKey);
}

// Appends like get_FileName; without a comment `out` stays unchanged.
void ClsZipEntry2::get_Comment(StringBuffer &out) const {
    check();
    if (m_comment)
        out.appendSb(*m_comment);
}

void ClsZipEntry2::put_Comment(const char *text) {
    check();
    if (!m_comment)
        m_comment = std::make_unique<StringBuffer>();
    m_comment->setString(text);
}

// For a file entry the disk is asked on each call, so the answer can change between calls.
// getSourceSize is the form that gives a 64-bit result.
uint32_t ClsZipEntry2::get_UncompressedLength() const {
    check();
    switch (m_kind) {
    case kMapped:
        return m_walk ? m_walk->getUncompressedSize() : 0;
    case kFile:
        return m_file ? FileSys::fileSizeUtf8(m_file->path.getString(), nullptr, nullptr) : 0;
    case kMemory:
        return m_alt ? m_alt->getDataSize() : 0;
    default:
        return 0;
    }
}

uint32_t ClsZipEntry2::get_CompressedLength() const {
    check();
    if (m_kind == kMapped && m_walk)
        return m_walk->getCompressedSize();
    if (m_kind == kMemory && m_alt)
        return static_cast<uint32_t>(m_alt->getCompressedSize());
    // A file entry has no compressed form before it is written, so it reports 0.
    return 0;
}

uint8_t ClsZipEntry2::get_EntryType() const {
    check();
    return m_kind;
}

int32_t ClsZipEntry2::get_EntryID() const {
    check();
    return m_entryId;
}

bool ClsZipEntry2::get_IsDirectory() const {
    check();
    return isDirectory();
}

uint8_t ClsZipEntry2::get_CompressionMethod() const {
    check();
    return m_method;
}

void ClsZipEntry2::put_CompressionMethod(int32_t method) {
    check();
    // Only stored (0) and deflate (8) are kept: any value other than 0, such as 12, becomes 8.
    m_method = method == 0 ? 0 : 8;
}

uint8_t ClsZipEntry2::get_CompressionLevel() const {
    check();
    return m_level;
}

void ClsZipEntry2::put_CompressionLevel(int32_t level) {
    check();
    // 0 and 6 to 9 are taken as given; anything else, such as 3 or 12, becomes 6.
    const bool kept = level == 0 || (level >= 6 && level <= 9);
    m_level = static_cast<uint8_t>(kept ? level : 6);
}

// Each kind has its own source of time. When a walked record's time cannot be converted or the
// file cannot be read, control falls through to the current local clock.
void ClsZipEntry2::getFileTime(platform::FileTime &out) const {
    check();
    if (m_kind == kMapped && m_walk) {
        platform::SystemTime local;
        // The DOS date at offset 12 and time at offset 10 are local time, so they are turned into
        // UTC before becoming a file time.
        FileInfo::dosDateTimeToSystemTime(load16le(m_walk->localHeader + 12),
                                          load16le(m_walk->localHeader + 10), local);
        platform::SystemTime utc;
        if (platform::localTimeToUtc(local, utc) && platform::systemTimeToFileTime(utc, out))
            return;
    } else if (m_kind == kFile && m_file) {
        FileInfo info;
        if (info.loadFileInfoUtf8(m_file->path.getString(), nullptr)) {
            out = info.m_lastWriteTime;
            return;
        }
    } else if (m_kind == kMemory && m_alt) {
        m_alt->getFileTime(out);
        return;
    }
    localNowAsFileTime(out);
}

void ClsZipEntry2::get_FileDateTime(platform::SystemTime &out) const {
    check();
    // A date set through put_FileDateTime takes priority over the file's own; 0 means that none
    // was set.
    if (m_kind == kFile && m_file && m_file->dateTime != 0) {
        const double date = m_file->dateTime;
        DateParser::variantToSystemTime(&date, &out);
        return;
    }
    platform::FileTime t;
    getFileTime(t);
    if (!platform::fileTimeToSystemTime(t, out))
        out = platform::SystemTime{};
}

void ClsZipEntry2::put_FileDateTime(const platform::SystemTime &time) {
    check();
    if (m_kind == kMapped && m_walk) {
        uint16_t date = 0;
        uint16_t dosTime = 0;
        // A time that DOS fields cannot express leaves both headers as they were.
        if (!FileInfo::systemTimeToDosDateTime(time, &date, &dosTime))
            return;
        // The same pair goes into the local header (offsets 10 and 12) and the central one (12 and
        // 14), since the two must agree.
        store16le(m_walk->localHeader + 10, dosTime);
        store16le(m_walk->localHeader + 12, date);
        store16le(m_walk->dirEntry + 12, dosTime);
        store16le(m_walk->dirEntry + 14, date);
    } else if (m_kind == kFile && m_file) {
        bool ok = false;
        const double date = DateParser::systemTimeToVariant(&time, &ok);
        // Changes only what the entry reports; the file on disk keeps its time.
        if (ok)
            m_file->dateTime = date;
    } else if (m_kind == kMemory && m_alt) {
        m_alt->setFileTime(time);
    }
}

// Uses the entry's name as the path to compare with. An empty name or a file whose time cannot be
// read counts as newer, while equal times do not, because the comparison is strict.
bool ClsZipEntry2::isNewerThanFile() const {
    check();
    StringBuffer name;
    get_FileName(name);
    XString path;
    path.setFromUtf8(name.getString());
    platform::FileTime onDisk;
    if (name.getSize() == 0 || !FileSys::getLastModTime(path, &onDisk, nullptr))
        return true;
    platform::FileTime mine;
    getFileTime(mine);
    return onDisk.value() < mine.value();
}

// Without an archive `out` keeps the values the caller put in.
void ClsZipEntry2::getCryptParams(ZipCryptParams &out) const {
    check();
    if (m_zip == nullptr)
        return;
    out.encryption = m_zip->get_Encryption();
    out.passwordProtect = m_zip->get_PasswordProtect() ? 1 : 0;
    out.keyLength = m_zip->get_EncryptKeyLength();
    out.password.setString(m_zip->getPasswordUtf8());
}

ClsZip2 *ClsZipEntry2::getZip() const {
    check();
    return m_zip;
}

bool ClsZipEntry2::isKindNone() const {
    check();
    return m_kind == kNone;
}

void ClsZipEntry2::incRefCount() {
    check();
    ++m_refCount;
}

// Stops at zero instead of wrapping round, and does not delete the entry when it gets there.
void ClsZipEntry2::decRefCount() {
    check();
    if (m_refCount > 0)
        --m_refCount;
}

uint32_t ClsZipEntry2::getRefCount() const {
    check();
    return m_refCount;
}

// The object itself survives with its id and reference count; with its kind set to none, the
// archive's loops skip it.
void ClsZipEntry2::clearData() {
    check();
    m_cache.reset();
    m_comment.reset();
    m_fileName.reset();
    m_walk.reset();
    m_file.reset();
    m_alt.reset();
    m_zip = nullptr;
    m_kind = kNone;
}

// The log belongs to the archive, not to the entry; without an archive `out` is left untouched.
void ClsZipEntry2::GetLogXml(XString &out, bool crlf) const {
    check();
    if (m_zip == nullptr)
        return;
    StringBuffer text;
    m_zip->getXmlLog(text);
    setLogText(text, crlf, out);
}

void ClsZipEntry2::GetLogHtml(XString &out, bool crlf) const {
    check();
    if (m_zip == nullptr)
        return;
    StringBuffer text;
    m_zip->getHtmlLog(text);
    setLogText(text, crlf, out);
}

void ClsZipEntry2::GetLogText(XString &out, bool crlf) const {
    check();
    if (m_zip == nullptr)
        return;
    StringBuffer text;
    m_zip->getTextLog(text);
    setLogText(text, crlf, out);
}

bool ClsZipEntry2::SaveXmlLog(XString &path) const {
    check();
    // With no archive there is no log to save, and that counts as success.
    if (m_zip == nullptr)
        return true;
    return m_zip->getLog().saveXmlLog(path.getUtf8());
}

void ClsZipEntry2::setFlag(uint8_t bit, bool on) {
    check();
    // Setting adds the bit and clearing masks it out; the other flags keep their state either way.
    m_flags = static_cast<uint8_t>(on ? (m_flags | bit) : (m_flags & ~bit));
}

void ClsZipEntry2::setExcluded(bool on) {
    setFlag(kExcluded, on);
}

bool ClsZipEntry2::isExcluded() const {
    return (m_flags & kExcluded) != 0;
}

void ClsZipEntry2::setWritten(bool on) {
    setFlag(kWritten, on);
}

bool ClsZipEntry2::isWritten() const {
    return (m_flags & kWritten) != 0;
}

void ClsZipEntry2::setDirectory(bool on) {
    setFlag(kDirectory, on);
}

bool ClsZipEntry2::isDirectory() const {
    return (m_flags & kDirectory) != 0;
}

// The size in 64 bits, as checkLimits needs it; a file that is missing or cannot be queried gives
// 0.
uint64_t ClsZipEntry2::getSourceSize() const {
    check();
    switch (m_kind) {
    case kMapped:
        return m_walk ? m_walk->getUncompressedSize() : 0;
    case kFile: {
        // One status call: the writer asks for every file's size before it writes.
        platform::FileStatus st;
        return m_file && platform::getFileStatus(m_file->path.getString(), st) ? st.size : 0;
    }
    case kMemory:
        return m_alt ? m_alt->getDataSize() : 0;
    default:
        return 0;
    }
}

// True only for a walked entry whose archive was opened from the given file. An archive held in
// memory does not depend on the file, so overwriting the file cannot lose its entries.
bool ClsZipEntry2::readsFromFile(const char *utf8Path) const {
    check();
    return m_kind == kMapped && m_zip != nullptr && m_zip->getMemoryImage() == nullptr &&
           utf8Path != nullptr && *m_zip->getOpenedPathUtf8() != '\0' &&
           platform::isSameFile(m_zip->getOpenedPathUtf8(), utf8Path);
}

} // namespace vantrel
