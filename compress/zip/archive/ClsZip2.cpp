/*
 * Holds the archive object's settings and its list of entries, with the ways to find, remove and
 * export them. Entries are reference counted: addEntryObject takes a reference, and DeleteEntry
 * and clearArchive give it back without deleting the object. m_nameIndex follows the positions in
 * m_entries, so it has to be told of an append, a removal or a rename. Opening from the web
 * downloads first, walks the bytes into a separate list and replaces the current archive only when
 * that walk succeeds.
 */
#include "include/compress/ClsZip2.h"

#include "compress/zip/ZipSystem.h"
#include "compress/zip/ZipWalk.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/files/MemoryData.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringFunctions.h"
#include "foundation/text/StringPair.h"
#include "foundation/text/XString.h"
#include "include/foundation/ClsStringArray.h"
#include "include/compress/ClsZipEntry2.h"
#include "markup/xml/TreeNode.h"
#include "platform/system/CodePages.h"
#include "web/http/HttpControl.h"
#include "web/http/HttpResult.h"
#include "web/httpclient/HttpConnPool.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace vantrel {

namespace {

std::atomic<int32_t> g_nextZipId{1};

constexpr const char *kVersion = "12.4.0";

// Keeps what a routine logs, to be passed on to the object's log once its result is taken.
class HeldLog : public LogBase {
public:
    bool logError(const char *text) override { return hold(Kind::Error, text); }
    bool logInfo(const char *text) override { return hold(Kind::Info, text); }
    bool logRaw(const char *text) override { return hold(Kind::Raw, text); }
    bool clearLog() override {
        m_held.clear();
        return true;
    }
    // The second argument is not recorded, so passOn enters the context with the receiving log's
    // default for it.
    bool enterContext(const char *tag, bool = true) override { return hold(Kind::Enter, tag); }
    bool leaveContext() override { return hold(Kind::Leave, ""); }
    bool logData(const char *name, const char *value) override {
        return hold(Kind::Data, name, value);
    }
    // Numbers are held as text: 404 is replayed through logData as "404", not through logDataInt.
    bool logDataInt(const char *name, int value) override {
        return hold(Kind::Data, name, std::to_string(value).c_str());
    }

    // Replays in the order recorded, so contexts nest as they did while held. Nothing is cleared,
    // so a second call would log it all again.
    void passOn(LogBase &log) const {
        for (const Held &h : m_held) {
            switch (h.kind) {
            case Kind::Error:
                log.logError(h.text.c_str());
                break;
            case Kind::Info:
                log.logInfo(h.text.c_str());
                break;
            case Kind::Raw:
                log.logRaw(h.text.c_str());
                break;
            case Kind::Enter:
                log.enterContext(h.text.c_str());
                break;
            case Kind::Leave:
                log.leaveContext();
                break;
            case Kind::Data:
                log.logData(h.text.c_str(), h.value.c_str());
                break;
            }
        }
    }

private:
    enum class Kind { Error, Info, Raw, Enter, Leave, Data };
    struct Held {
        Kind kind;
        std::string text;
        std::string value;
    };
    // Copies the strings, since the caller's pointers may be gone by the time of the replay. Null
    // is refused because a std::string cannot be built from it.
    bool hold(Kind kind, const char *text, const char *value = "") {
        if (text == nullptr || value == nullptr)
            return false;
        m_held.push_back(Held{kind, text, value});
        return true;
    }

    std::vector<Held> m_held;
};

void setX(const StringBuffer &from, XString &out) {
    out.setFromUtf8(from.getString());
}

void putX(XString &from, StringBuffer &to) {
    to.setString(from.getUtf8());
}

} // namespace

// The atomic add gives objects made on different threads different ids. The "." for the append
// directory stands for the process's current directory, looked up when files are added.
ClsZip2::ClsZip2(ZipSystem *zipSystem)
    : m_zipId(g_nextZipId.fetch_add(1)), m_oemCodePage(platform::getOemCodePage()),
      m_entries(64, 1024), m_fileName("unnamed.zip"), m_tempDir("."), m_appendFromDir("."),
      m_zipSystem(zipSystem) {}

// The pattern lists own their strings, so these are deleted with them. The registry pointer is
// only forgotten; no reference to it is released here.
ClsZip2::~ClsZip2() {
    clearArchive();
    m_exclusions.removeAllObjects();
    m_excludedDirs.removeAllObjects();
    m_zipSystem = nullptr;
}

// The getters that take a StringBuffer add to what it already holds, so pass an empty one to get
// the bare value. The X variants set the string instead.
void ClsZip2::get_Comment(StringBuffer &out) const {
    out.appendSb(m_comment);
}
void ClsZip2::get_CommentX(XString &out) const {
    setX(m_comment, out);
}
void ClsZip2::put_Comment(XString &text) {
    putX(text, m_comment);
}

void ClsZip2::get_Proxy(StringBuffer &out) const {
    out.appendSb(m_proxy);
}
void ClsZip2::get_ProxyX(XString &out) const {
    setX(m_proxy, out);
}
void ClsZip2::put_Proxy(XString &text) {
    putX(text, m_proxy);
    m_proxy.trimWhitespace();
}

// Going from some encryption to 0 also drops the archive comment. Setting 0 when it is 0 already,
// or changing between two nonzero values, keeps it.
void ClsZip2::put_Encryption(int32_t encryption) {
    if (encryption == 0 && m_encryption != 0)
        m_comment.clear();
    m_encryption = encryption;
}

void ClsZip2::get_FileName(StringBuffer &out) const {
    out.appendSb(m_fileName);
}
void ClsZip2::get_FileNameX(XString &out) const {
    setX(m_fileName, out);
}
void ClsZip2::put_FileName(XString &path) {
    putX(path, m_fileName);
}

void ClsZip2::get_TempDir(StringBuffer &out) const {
    out.appendSb(m_tempDir);
}
void ClsZip2::get_TempDirX(XString &out) const {
    setX(m_tempDir, out);
}
void ClsZip2::put_TempDir(XString &dir) {
    putX(dir, m_tempDir);
}

void ClsZip2::get_AppendFromDir(StringBuffer &out) const {
    out.appendSb(m_appendFromDir);
}
void ClsZip2::get_AppendFromDirX(XString &out) const {
    setX(m_appendFromDir, out);
}
void ClsZip2::put_AppendFromDir(XString &dir) {
    putX(dir, m_appendFromDir);
}

void ClsZip2::get_PathPrefixX(XString &out) const {
    setX(m_pathPrefix, out);
}
void ClsZip2::put_PathPrefix(XString &prefix) {
    putX(prefix, m_pathPrefix);
}

void ClsZip2::get_AutoRun(StringBuffer &out) const {
    out.appendSb(m_autoRun);
}
void ClsZip2::get_AutoRunX(XString &out) const {
    setX(m_autoRun, out);
}
void ClsZip2::put_AutoRun(XString &text) {
    putX(text, m_autoRun);
}

void ClsZip2::get_ExeUnzipDir(StringBuffer &out) const {
    out.appendSb(m_exeUnzipDir);
}
void ClsZip2::get_ExeUnzipDirX(XString &out) const {
    setX(m_exeUnzipDir, out);
}
void ClsZip2::put_ExeUnzipDir(XString &text) {
    putX(text, m_exeUnzipDir);
}

void ClsZip2::get_AutoRunParams(StringBuffer &out) const {
    out.appendSb(m_autoRunParams);
}
void ClsZip2::get_AutoRunParamsX(XString &out) const {
    setX(m_autoRunParams, out);
}
void ClsZip2::put_AutoRunParams(XString &text) {
    putX(text, m_autoRunParams);
}

void ClsZip2::get_ExeTitle(StringBuffer &out) const {
    out.appendSb(m_exeTitle);
}
void ClsZip2::get_ExeTitleX(XString &out) const {
    setX(m_exeTitle, out);
}
void ClsZip2::put_ExeTitle(XString &text) {
    putX(text, m_exeTitle);
}

void ClsZip2::get_ExeIconFile(StringBuffer &out) const {
    out.appendSb(m_exeIconFile);
}
void ClsZip2::get_ExeIconFileX(XString &out) const {
    setX(m_exeIconFile, out);
}
void ClsZip2::put_ExeIconFile(XString &text) {
    putX(text, m_exeIconFile);
}

void ClsZip2::get_ExeUnzipCaption(StringBuffer &out) const {
    out.appendSb(m_exeUnzipCaption);
}
void ClsZip2::get_ExeUnzipCaptionX(XString &out) const {
    setX(m_exeUnzipCaption, out);
}
void ClsZip2::put_ExeUnzipCaption(XString &text) {
    putX(text, m_exeUnzipCaption);
}

int ClsZip2::get_NumEntries() const {
    return m_entries.getSize();
}

// Leaves directories out: a list of "a/", "a/x" and "a/y" has three entries and a file count of 2.
int ClsZip2::get_FileCount() const {
    int count = 0;
    for (int i = 0; i < m_entries.getSize(); ++i) {
        const ClsZipEntry2 *e = entryAt(i);
        if (e != nullptr && !e->get_IsDirectory())
            ++count;
    }
    return count;
}

void ClsZip2::get_Version(StringBuffer &out) const {
    out.append(kVersion);
}

void ClsZip2::get_VersionX(XString &out) const {
    out.setFromUtf8(kVersion);
}

ClsZipEntry2 *ClsZip2::entryAt(int index) const {
    return m_entries.elementAtT<ClsZipEntry2>(index);
}

bool ClsZip2::NewZip(XString &path) {
    FacadeContext ctx(*this, "NewZip");
    // Drops the entries, the comment, the end record and the memory image, but not the settings:
    // password, exclusions and temp directory carry over to the new archive.
    clearArchive();
    putX(path, m_fileName);
    return true;
}

bool ClsZip2::CloseZip() {
    FacadeContext ctx(*this, "CloseZip");
    clearArchive();
    return true;
}

ClsZipEntry2 *ClsZip2::FirstEntry() {
    FacadeContext ctx(*this, "FirstEntry");
    return entryAt(0);
}

ClsZipEntry2 *ClsZip2::GetEntryByIndex(int index) {
    FacadeContext ctx(*this, "GetEntryByIndex");
    // With no entries every index is refused, and max_index is logged as -1.
    if (index < 0 || index >= m_entries.getSize()) {
        getLog().logDataInt("index", index);
        getLog().logDataInt("max_index", m_entries.getSize() - 1);
        getLog().logError("Bad index");
        return nullptr;
    }
    return entryAt(index);
}

ClsZipEntry2 *ClsZip2::GetEntryByName(XString &name, int *position) {
    FacadeContext ctx(*this, "GetEntryByName");
    StringBuffer wanted(name.getUtf8());
    if (wanted.getSize() == 0) {
        getLog().logError("null parameter");
        return nullptr;
    }
    // Slashes and backslashes are the same separator; the whole name counts.
    wanted.replaceChar('\\', '/');
    const int at = m_nameIndex.find(
        m_entries, std::string(wanted.getString(), static_cast<size_t>(wanted.getSize())));
    if (ClsZipEntry2 *e = at >= 0 ? entryAt(at) : nullptr) {
        // Written only on a hit, so after a miss the caller's variable still holds its old value.
        if (position != nullptr)
            *position = at;
        return e;
    }
    getLog().logData("filename", name.getUtf8());
    getLog().logError("File not found in zip archive");
    return nullptr;
}

// Scans from the front. A miss returns null with nothing logged, unlike the searches by name and
// by pattern.
ClsZipEntry2 *ClsZip2::GetEntryByID(int32_t id) {
    FacadeContext ctx(*this, "GetEntryByID");
    for (int i = 0; i < m_entries.getSize(); ++i) {
        ClsZipEntry2 *e = entryAt(i);
        if (e != nullptr && e->getEntryId() == id)
            return e;
    }
    return nullptr;
}

ClsZipEntry2 *ClsZip2::FirstMatchingEntry(XString &pattern) {
    FacadeContext ctx(*this, "FirstMatchingEntry");
    StringBuffer wanted(pattern.getUtf8());
    if (wanted.getSize() == 0) {
        getLog().logError("null parameter");
        return nullptr;
    }
    wanted.replaceChar('\\', '/');
    // The first hit in list order wins, so the result depends on the order in which entries were
    // added.
    for (int i = 0; i < m_entries.getSize(); ++i) {
        ClsZipEntry2 *e = entryAt(i);
        if (e != nullptr &&
            matchesWildcard(EntryNameIndex::keyOf(*e).c_str(), wanted.getString(), false))
            return e;
    }
    getLog().logData("pattern", pattern.getUtf8());
    getLog().logError("Matching file not found in zip archive.");
    return nullptr;
}

// Removes by id and not by pointer. False means a null argument only; an id that no listed entry
// carries still gives true.
bool ClsZip2::DeleteEntry(ClsZipEntry2 *entry) {
    FacadeContext ctx(*this, "DeleteEntry");
    if (entry == nullptr)
        return false;
    const int32_t id = entry->getEntryId();
    // Runs from the back, so that a removal shifts only positions already visited.
    for (int i = m_entries.getSize() - 1; i >= 0; --i) {
        ClsZipEntry2 *e = entryAt(i);
        if (e != nullptr && e->getEntryId() == id) {
            m_entries.removeAt(i);
            // The index gets the position the entry held, before the loop moves on; without this,
            // later lookups could return positions that have shifted.
            m_nameIndex.removed(*e, i);
            e->decRefCount();
            // Parked and not cleared at once, because the caller may still be using the pointer it
            // passed in. clearArchive clears the data later.
            if (e->getRefCount() == 0)
                m_released.push_back(e);
        }
    }
    return true;
}

void ClsZip2::entryRenamed(const ClsZipEntry2 &entry, const std::string &oldKey) {
    m_nameIndex.renamed(m_entries, entry, oldKey);
}

// Reaches only the entries listed now; one added later keeps the level it is created with.
void ClsZip2::SetCompressionLevel(int level) {
    FacadeContext ctx(*this, "SetCompressionLevel");
    for (int i = 0; i < m_entries.getSize(); ++i) {
        if (ClsZipEntry2 *e = entryAt(i))
            e->put_CompressionLevel(level);
    }
}

void ClsZip2::SetPassword(const char *utf8Password) {
    m_password.setString(utf8Password);
}

void ClsZip2::SetExclusions(ClsStringArray *patterns) {
    FacadeContext ctx(*this, "SetExclusions");
    // The new patterns replace the old ones completely, and a null argument leaves the list empty.
    m_exclusions.removeAllObjects();
    if (patterns == nullptr)
        return;
    for (int i = 0; i < patterns->get_Count(); ++i) {
        StringBuffer text;
        if (!patterns->getString(i, text))
            continue;
        // Stored with forward slashes because appendFilesCore converts the relative paths the same
        // way before isExcluded compares them.
        text.replaceChar('\\', '/');
        auto *pattern = new XString();
        pattern->setFromUtf8(text.getString());
        m_exclusions.append(pattern);
    }
}

ClsStringArray *ClsZip2::GetExclusions() {
    FacadeContext ctx(*this, "GetExclusions");
    auto *list = new ClsStringArray();
    for (int i = 0; i < m_exclusions.getSize(); ++i)
        list->appendString(m_exclusions.elementAtT<XString>(i)->getUtf8());
    return list;
}

// Adds one name to those that appendFilesCore lends to the file list for its build. They are
// separate from the wildcard patterns, and SetExclusions does not clear them.
void ClsZip2::ExcludeDir(XString &dir) {
    StringBuffer name(dir.getUtf8());
    name.trimWhitespace();
    name.stripDirectory();
    auto *kept = new XString();
    kept->setFromUtf8(name.getString());
    m_excludedDirs.append(kept);
}

// Returns the object to holding no archive; NewZip, CloseZip and the destructor share it.
// m_fileName is left alone, so after CloseZip the last name can still be read.
void ClsZip2::clearArchive() {
    for (int i = 0; i < m_entries.getSize(); ++i) {
        ClsZipEntry2 *e = entryAt(i);
        if (e == nullptr)
            continue;
        e->decRefCount();
        // Only the list's own reference is given up. An entry that is still referenced elsewhere
        // keeps its data.
        if (e->getRefCount() == 0)
            e->clearData();
    }
    m_entries.removeAll();
    m_nameIndex.drop();
    // Deleted entries that nothing listed again end with the archive as the listed ones do.
    for (ClsZipEntry2 *e : m_released) {
        if (e->getRefCount() == 0)
            e->clearData();
    }
    m_released.clear();
    std::fill(std::begin(m_endRecord), std::end(m_endRecord), 0);
    m_comment.clear();
    m_openedPath.clear();
    m_memoryImage.reset();
}

// The reference taken here is the one DeleteEntry and clearArchive give back. No check is made for
// an entry that has the same name or is already listed.
void ClsZip2::addEntryObject(ClsZipEntry2 *entry) {
    if (entry == nullptr)
        return;
    m_entries.append(entry);
    entry->incRefCount();
    // Has to follow the append: only then is size - 1 the position of the new entry.
    m_nameIndex.appended(*entry, m_entries.getSize() - 1);
}

uint64_t ClsZip2::totalSourceSize() const {
    // Summed in 64 bits, since two sources of 3 GB already pass the 32-bit range.
    uint64_t total = 0;
    for (int i = 0; i < m_entries.getSize(); ++i) {
        const ClsZipEntry2 *e = entryAt(i);
        if (e != nullptr && !e->isKindNone())
            total += e->getSourceSize();
    }
    return total;
}

// The entry names as a tree of "dir" elements (attribute "name") holding "file" elements, each
// level sorted, below the root "zip_contents".
bool ClsZip2::GetDirectoryAsXML(StringBuffer &out) {
    FacadeContext ctx(*this, "GetDirectoryAsXML");
    out.clear();
    TreeNode *root = TreeNode::createRoot("zip_contents");
    if (root == nullptr)
        return false;
    for (int i = 0; i < m_entries.getSize(); ++i) {
        ClsZipEntry2 *e = entryAt(i);
        if (e == nullptr || e->isKindNone())
            continue;
        StringBuffer sb;
        e->get_FileName(sb);
        std::string name = sb.getString();
        std::replace(name.begin(), name.end(), '\\', '/');
        // Without this, "a/b/" would split into "a", "b" and an empty piece. A name that is just
        // "/" becomes empty and is skipped.
        if (!name.empty() && name.back() == '/')
            name.pop_back();
        if (name.empty())
            continue;
        std::vector<std::string> pieces;
        for (size_t at = 0;;) {
            const size_t slash = name.find('/', at);
            // The last piece has no slash behind it, so npos goes in as the length and takes the
            // rest: "a/b/c.txt" gives "a", "b" and "c.txt".
            pieces.push_back(name.substr(at, slash == std::string::npos ? slash : slash - at));
            if (slash == std::string::npos)
                break;
            at = slash + 1;
        }
        const bool isDir = e->isDirectory();
        // For a directory each piece is a level; for a file the last piece is the leaf. So
        // "a/b/c.txt" needs two "dir" elements and one "file", while "a/b/" needs just the two.
        const size_t levels = isDir ? pieces.size() : pieces.size() - 1;
        TreeNode *node = root;
        for (size_t k = 0; k < levels && node != nullptr; ++k) {
            StringPair pair("name", pieces[k].c_str());
            // Finds the element an earlier entry made for this name, so the files of one directory
            // end up below one "dir", whether or not the archive lists the directory itself.
            node = node->findOrInsertChildSorted("dir", &pair);
        }
        if (!isDir && node != nullptr)
            node->insertNewChildSorted("file", pieces.back().c_str());
    }
    root->getXml(out, 0, &getLog());
    root->deleteTree();
    return true;
}

// The download is the HTTP client's (redirects, TLS, body limits); only a body that walks as an
// archive replaces the open one.
bool ClsZip2::OpenFromWeb(XString &url) {
    FacadeContext ctx(*this, "OpenFromWeb");
    LogBase &log = getLog();
    HttpControl settings;
    const std::string proxy = m_proxy.getString() != nullptr ? m_proxy.getString() : "";
    if (!proxy.empty()) {
        std::string host = proxy;
        // The setting is read as host or host:port. "proxy1:8080" gives port 8080; 80 stays when
        // there is no colon, or when the text behind the first one is read as zero or less.
        int port = 80;
        const size_t colon = proxy.find(':');
        if (colon != std::string::npos) {
            host = proxy.substr(0, colon);
            const int parsed = std::atoi(proxy.c_str() + colon + 1);
            if (parsed > 0)
                port = parsed;
        }
        log.logData("ProxyHost", host.c_str());
        log.logDataInt("ProxyPort", port);
        settings.proxyDomain.setString(host.c_str());
        settings.proxyPort = port;
    }
    DataBuffer body;
    HttpResult result;
    HttpConnPool pool;
    if (!pool.getUrl(url.getUtf8(), settings, body, result, log)) {
        log.logError("Failed to download the Zip archive.");
        return false;
    }
    const int status = result.responseHeader.getStatusCode();
    // Tested before the body is looked at, so a server's error page is reported by its status and
    // not as a broken archive.
    if (status < 200 || status > 299) {
        log.logError("The server did not send the Zip archive.");
        log.logDataInt("statusCode", status);
        return false;
    }
    const uint32_t length = body.getSize();
    if (length == 0) {
        log.logError("Data length must be > 0");
        return false;
    }
    // The archive's memory image keeps 32 bytes of slack past its end, as OpenFromMemory's.
    body.ensureCapacity(length + 32);
    // The walk that tells an archive from other data is the one the archive opens with; what it
    // logs counts only for an archive.
    ExtPtrArray walked(64, 1024);
    // The walk fills locals, so a failure leaves the open archive's own comment, end record and
    // entries untouched.
    StringBuffer comment;
    unsigned char endRecord[22] = {};
    HeldLog walkLog;
    if (!ZipWalk().walkZipMemory(body.getData2(), length, walkLog, walked, comment, endRecord,
                                 m_oemCodePage)) {
        // The walk may have listed entries before it failed. They still belong to this function,
        // so they are deleted here.
        walked.removeAllObjects();
        log.logError("The downloaded data is not a Zip archive.");
        // logDataInt takes an int, so a longer length is capped at 0x7FFFFFFF and cannot show as
        // negative.
        log.logDataInt("numBytes", static_cast<int>(std::min<uint32_t>(length, 0x7FFFFFFF)));
        return false;
    }
    walkLog.passOn(log);
    rememberOpenedWith();
    // The bytes are detached from `body` because it ends with this function, while the opened
    // archive goes on using them.
    return openWalkedMemory(body.detachData(), length, true, walked, comment, endRecord);
}

} // namespace vantrel
