// The zip facades: each call finds its object in the registry by id and forwards to it.
#include "compress/zip/ZipDn.h"

#include "compress/zip/ZipSystem.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsZip2.h"
#include "include/compress/ClsZipEntry2.h"
#include "platform/system/CodePages.h"
#include "platform/time/SysTime.h"

#include <new>
#include <string>

namespace vantrel {

namespace {

// Hands a StringBuffer result to the caller's XString. The bytes are read as UTF-8, so callers
// must fill the buffer with UTF-8 text.
void setOut(XString &out, const StringBuffer &sb) {
    out.setFromUtf8(sb.getString());
}

} // namespace

// The archive object, or `neutral` from the calling member when there is none.
#define ZIP_OR(neutral)                                                                            \
    ClsZip2 *z = getZip();                                                                         \
    if (z == nullptr)                                                                              \
    return neutral

// The registry has to exist first, because the archive object is constructed with it. The addRef
// is this facade's own share, which the destructor gives back.
ZipDn::ZipDn() : m_zipSystem(new ZipSystem()) {
    m_zipSystem->addRef();
    auto *zip = new ClsZip2(m_zipSystem);
    // The id is read before addZip hands the object over to the registry. From then on the facade
    // keeps no pointer to the archive, just this id and the slot that addZip returned.
    m_zipId = zip->getZipId();
    m_indexHint = m_zipSystem->addZip(zip);
}

// Releases the facade's share and does not delete the archive object directly. Each ZipEntryDn
// made from here holds its own reference, so the registry outlives this facade while such entries
// remain.
ZipDn::~ZipDn() {
    if (m_zipSystem != nullptr)
        m_zipSystem->release();
    m_zipSystem = nullptr;
}

ZipDn *ZipDn::CreateZipDn() {
    return new (std::nothrow) ZipDn();
}

// Looks the archive up afresh on every call instead of caching the pointer, so a caller gets null,
// not a stale address, when findZip no longer knows the id. The slot stored by the constructor
// goes along as the hint.
ClsZip2 *ZipDn::getZip() {
    return m_zipSystem != nullptr ? m_zipSystem->findZip(m_zipId, m_indexHint) : nullptr;
}

// Turns an entry pointer into a facade that remembers the entry by id. A null entry gives null, so
// callers can pass the result of a failed append or search straight in without checking it first.
ZipEntryDn *ZipDn::wrap(ClsZipEntry2 *entry, int listPosition) {
    if (entry == nullptr || m_zipSystem == nullptr)
        return nullptr;
    const int32_t id = entry->get_EntryID();
    // A new entry is the last one registered.
    int slot = m_zipSystem->getEntryCount() - 1;
    // Called for its effect on `slot`, not for its result. With 5 registered entries the guess is
    // slot 4; for an entry found by a search that guess may be wrong, and the lookup replaces it
    // with the real slot.
    m_zipSystem->findEntry(id, slot);
    return new ZipEntryDn(m_zipSystem, id, slot, listPosition);
}

// The argument is evaluated before this body runs, so get_NumEntries already counts the new entry.
// Appending to an archive of 3 entries gives a count of 4 and therefore list position 3. After a
// failed append the position is computed too, but wrap drops it along with the null entry.
ZipEntryDn *ZipDn::wrapAppended(ClsZipEntry2 *entry) {
    ClsZip2 *z = getZip();
    return wrap(entry, z != nullptr ? z->get_NumEntries() - 1 : -1);
}

// Defines a getter and setter pair for a text setting. The getter goes through a local
// StringBuffer, and `out` is written after the archive has been found, so it keeps its old text
// when there is none. ZIP_OR with an empty argument expands to a bare return, as a void method
// needs.
#define ZIP_STRING_PROPERTY(Name)                                                                  \
    void ZipDn::get_##Name(XString &out) {                                                         \
        ZIP_OR();                                                                                  \
        StringBuffer sb;                                                                           \
        z->get_##Name(sb);                                                                         \
        setOut(out, sb);                                                                           \
    }                                                                                              \
    void ZipDn::put_##Name(XString &value) {                                                       \
        ZIP_OR();                                                                                  \
        z->put_##Name(value);                                                                      \
    }

// Defines the pair for a setting passed by value. Type{} is the neutral result, false for bool and
// 0 for int32_t, so a setting whose fallback differs cannot use this macro.
#define ZIP_VALUE_PROPERTY(Type, Name)                                                             \
    Type ZipDn::get_##Name() {                                                                     \
        ZIP_OR(Type{});                                                                            \
        return z->get_##Name();                                                                    \
    }                                                                                              \
    void ZipDn::put_##Name(Type value) {                                                           \
        ZIP_OR();                                                                                  \
        z->put_##Name(value);                                                                      \
    }

// Each line expands to two member definitions. A new property needs both declarations in the
// header and a get_ and put_ of the same name in ClsZip2, with the parameter forms that the chosen
// macro uses.
ZIP_STRING_PROPERTY(AppendFromDir)
ZIP_STRING_PROPERTY(Comment)
ZIP_STRING_PROPERTY(FileName)
ZIP_STRING_PROPERTY(Proxy)
ZIP_STRING_PROPERTY(TempDir)
ZIP_STRING_PROPERTY(AutoRun)
ZIP_STRING_PROPERTY(AutoRunParams)
ZIP_STRING_PROPERTY(ExeIconFile)
ZIP_STRING_PROPERTY(ExeTitle)
ZIP_STRING_PROPERTY(ExeUnzipCaption)
ZIP_STRING_PROPERTY(ExeUnzipDir)
ZIP_VALUE_PROPERTY(bool, DiscardPaths)
ZIP_VALUE_PROPERTY(int32_t, EncryptKeyLength)
ZIP_VALUE_PROPERTY(int32_t, Encryption)
ZIP_VALUE_PROPERTY(bool, PasswordProtect)
ZIP_VALUE_PROPERTY(bool, ClearArchiveAttribute)
ZIP_VALUE_PROPERTY(bool, AutoTemp)
ZIP_VALUE_PROPERTY(bool, ExeNoInterface)

void ZipDn::get_PathPrefix(XString &out) {
    // Written out by hand because the archive's getter is named get_PathPrefixX and fills an
    // XString directly, which does not fit the text macro.
    ZIP_OR();
    z->get_PathPrefixX(out);
}
void ZipDn::put_PathPrefix(XString &prefix) {
    ZIP_OR();
    z->put_PathPrefix(prefix);
}
int32_t ZipDn::get_OemCodePage() {
    // The macro pastes its argument into the return statement, so the system is asked for its code
    // page just when no archive object is found.
    ZIP_OR(platform::getOemCodePage());
    return z->get_OemCodePage();
}
void ZipDn::put_OemCodePage(int32_t codePage) {
    ZIP_OR();
    z->put_OemCodePage(codePage);
}
int ZipDn::get_FileCount() {
    ZIP_OR(0);
    return z->get_FileCount();
}
int ZipDn::get_NumEntries() {
    ZIP_OR(0);
    return z->get_NumEntries();
}
void ZipDn::get_Version(StringBuffer &out) {
    ZIP_OR();
    z->get_Version(out);
}

void ZipDn::GetLogXml(XString &out, bool crlf) {
    ZIP_OR();
    z->GetXmlLogX(out, crlf);
}
void ZipDn::GetLogHtml(XString &out, bool crlf) {
    ZIP_OR();
    z->GetHtmlLogX(out, crlf);
}
void ZipDn::GetLogText(XString &out, bool crlf) {
    ZIP_OR();
    z->GetTextLogX(out, crlf);
}
bool ZipDn::SaveXmlLog(XString &path) {
    ZIP_OR(false);
    return z->SaveXmlLog(path.getUtf8());
}

bool ZipDn::NewZip(XString &path) {
    ZIP_OR(false);
    return z->NewZip(path);
}
bool ZipDn::OpenZip(XString &path) {
    ZIP_OR(false);
    return z->OpenZip(path);
}
bool ZipDn::OpenFromMemory(const void *data, uint32_t length) {
    ZIP_OR(false);
    return z->OpenFromMemory(data, length);
}
bool ZipDn::CloseZip() {
    ZIP_OR(false);
    return z->CloseZip();
}
bool ZipDn::WriteZip(ZipCallback *sink) {
    ZIP_OR(false);
    return z->WriteZip(sink);
}
bool ZipDn::WriteZipAndClose(ZipCallback *sink) {
    ZIP_OR(false);
    return z->WriteZipAndClose(sink);
}
bool ZipDn::WriteToMemory(DataBuffer &out) {
    ZIP_OR(false);
    // Clearing comes after the archive check, so without an archive the caller's buffer keeps its
    // contents. Once past that check the old contents are gone even if the write fails.
    out.clear();
    return z->WriteToMemory(out);
}
bool ZipDn::WriteExe(XString &path, ZipCallback *sink) {
    ZIP_OR(false);
    return z->WriteExe(path, sink);
}

bool ZipDn::AppendFiles(XString &pattern, bool recurse, ZipCallback *sink, int32_t *count) {
    ZIP_OR(false);
    // The archive reports through a local, which lets callers pass a null `count`. A non-null
    // `count` is set on failure as well, so it can be read whatever the result; it stays untouched
    // only when there is no archive object.
    int n = 0;
    const bool ok = z->AppendFiles(pattern, recurse, sink, n);
    if (count != nullptr)
        *count = n;
    return ok;
}
bool ZipDn::AppendFilesEx(XString &pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                          bool includeHidden, bool includeSystem, ZipCallback *sink,
                          int32_t *count) {
    ZIP_OR(false);
    int n = 0;
    const bool ok = z->AppendFilesEx(pattern, recurse, saveExtraPath, archiveOnly, includeHidden,
                                     includeSystem, sink, n);
    // As in AppendFiles, the count is delivered before the result is returned and does not depend
    // on success.
    if (count != nullptr)
        *count = n;
    return ok;
}
bool ZipDn::AppendMultiple(ClsStringArray *patterns, bool recurse, ZipCallback *sink,
                           int32_t *count) {
    ZIP_OR(false);
    int n = 0;
    const bool ok = z->AppendMultiple(patterns, recurse, sink, n);
    // The count is optional here too, and is stored for a failed call as well.
    if (count != nullptr)
        *count = n;
    return ok;
}
bool ZipDn::AppendOneFileOrDir(XString &path, bool saveExtraPath) {
    ZIP_OR(false);
    return z->AppendOneFileOrDir(path, saveExtraPath);
}
ZipEntryDn *ZipDn::AppendData(XString &name, const DataBuffer &data) {
    ZIP_OR(nullptr);
    // AppendUnicode and AppendAnsi end in this same archive call once they have encoded their
    // text; the string passed first carries the name of the facade method that made the call.
    return wrapAppended(z->AppendData("AppendData", name, data));
}
ZipEntryDn *ZipDn::AppendUnicode(XString &name, XString &text) {
    ZIP_OR(nullptr);
    const char16_t *units = text.getUnicode();
    DataBuffer bytes;
    // Walks the text up to its terminating zero unit; a null pointer or empty text leaves `bytes`
    // empty, and the entry is still appended.
    for (const char16_t *p = units; p != nullptr && *p != 0; ++p) {
        // The low byte goes first whatever the byte order of the machine: U+20AC becomes AC 20. A
        // character outside the basic plane is two units in the text and so takes four bytes.
        const unsigned char pair[2] = {static_cast<unsigned char>(*p & 0xFF),
                                       static_cast<unsigned char>(*p >> 8)};
        bytes.append(pair, 2);
    }
    return wrapAppended(z->AppendData("AppendUnicode", name, bytes));
}
ZipEntryDn *ZipDn::AppendAnsi(XString &name, XString &text) {
    ZIP_OR(nullptr);
    DataBuffer bytes;
    const char *ansi = text.getAnsi();
    // The number of bytes comes from getSizeAnsi, not from the number of characters, since one
    // character can take several bytes in a multi-byte ANSI code page.
    bytes.append(ansi, static_cast<uint32_t>(text.getSizeAnsi()));
    return wrapAppended(z->AppendData("AppendAnsi", name, bytes));
}
ZipEntryDn *ZipDn::appendBytes(const char *utf8Name, const void *data, uint32_t length) {
    ZIP_OR(nullptr);
    XString name;
    // A null name is treated as an empty one, so the conversion never receives a null pointer.
    name.setFromUtf8(utf8Name != nullptr ? utf8Name : "");
    return wrapAppended(z->appendBytes("AppendData", name, data, length));
}
ZipEntryDn *ZipDn::AppendBase64X(XString &name, XString &text) {
    ZIP_OR(nullptr);
    return wrapAppended(z->AppendBase64(name, text));
}
ZipEntryDn *ZipDn::AppendHexX(XString &name, XString &text) {
    ZIP_OR(nullptr);
    return wrapAppended(z->AppendHex(name, text));
}
ZipEntryDn *ZipDn::AppendCompressed(XString &name, const DataBuffer &deflated, uint64_t maxSize) {
    ZIP_OR(nullptr);
    return wrapAppended(
        z->AppendCompressed(name, deflated.getData2(), deflated.getSize(), maxSize));
}
ZipEntryDn *ZipDn::AppendNew(XString &name) {
    ZIP_OR(nullptr);
    return wrapAppended(z->AppendNew(name));
}
ZipEntryDn *ZipDn::InsertNew(XString &name, int32_t index) {
    ZIP_OR(nullptr);
    return wrapAppended(z->InsertNew(name, index));
}
bool ZipDn::AppendZip(XString &path) {
    ZIP_OR(false);
    return z->AppendZip(path);
}

ZipEntryDn *ZipDn::FirstEntry() {
    ZIP_OR(nullptr);
    // The first entry is at list position 0 by definition, so a walk with NextEntry starts with a
    // correct hint.
    return wrap(z->FirstEntry(), 0);
}
ZipEntryDn *ZipDn::FirstMatchingEntry(XString &pattern) {
    ZIP_OR(nullptr);
    // The search gives back the entry but not its place in the list, so the position is marked
    // unknown; a later NextEntry passes that -1 on together with the entry's id.
    return wrap(z->FirstMatchingEntry(pattern), -1);
}
ZipEntryDn *ZipDn::GetEntryByID(int32_t id) {
    ZIP_OR(nullptr);
    return wrap(z->GetEntryByID(id), -1);
}
ZipEntryDn *ZipDn::GetEntryByIndex(int32_t index) {
    ZIP_OR(nullptr);
    // The requested index doubles as the list position. If the archive returns null for it, wrap
    // returns null and the index is not kept.
    return wrap(z->GetEntryByIndex(index), index);
}
ZipEntryDn *ZipDn::GetEntryByName(XString &name) {
    ZIP_OR(nullptr);
    int position = -1;
    // The search is a statement of its own because it fills `position`. Nested inside the wrap
    // call, the order in which the two arguments are evaluated would be unspecified, and wrap
    // could receive the initial -1.
    ClsZipEntry2 *e = z->GetEntryByName(name, &position);
    return wrap(e, position);
}
bool ZipDn::DeleteEntry(ZipEntryDn *entry) {
    ZIP_OR(false);
    // The facade is resolved to its entry object first, so a null facade and one whose entry has
    // ended both give false. The facade itself is not deleted and still belongs to the caller.
    ClsZipEntry2 *e = entry != nullptr ? entry->getEntry() : nullptr;
    if (e == nullptr)
        return false;
    return z->DeleteEntry(e);
}
void ZipDn::SetCompressionLevel(int32_t level) {
    ZIP_OR();
    z->SetCompressionLevel(level);
}
void ZipDn::SetPassword(XString &password) {
    ZIP_OR();
    z->SetPassword(password.getUtf8());
}
void ZipDn::SetExclusions(ClsStringArray *patterns) {
    ZIP_OR();
    if (patterns != nullptr)
        z->SetExclusions(patterns);
}
ClsStringArray *ZipDn::GetExclusions() {
    ZIP_OR(nullptr);
    return z->GetExclusions();
}
void ZipDn::ExcludeDir(XString &dir) {
    ZIP_OR();
    z->ExcludeDir(dir);
}

int32_t ZipDn::Unzip(XString &dir, ZipCallback *sink) {
    ZIP_OR(-1);
    int n = 0;
    // The archive reports success and count separately, and this folds them into one number. A
    // successful run that extracts nothing gives 0, so callers must test for -1, not for zero, to
    // detect failure; a count reached before a failure is lost. The other Unzip methods below work
    // the same way.
    return z->Unzip(dir, sink, n) ? n : -1;
}
int32_t ZipDn::UnzipInto(XString &dir, ZipCallback *sink) {
    ZIP_OR(-1);
    int n = 0;
    return z->UnzipInto(dir, sink, n) ? n : -1;
}
int32_t ZipDn::UnzipNewer(XString &dir, ZipCallback *sink) {
    ZIP_OR(-1);
    int n = 0;
    return z->UnzipNewer(dir, sink, n) ? n : -1;
}
int32_t ZipDn::UnzipMatching(XString &dir, XString &pattern, bool flag, ZipCallback *sink) {
    ZIP_OR(-1);
    int n = 0;
    return z->UnzipMatching(dir, pattern, flag, sink, n) ? n : -1;
}
int32_t ZipDn::UnzipMatchingInto(XString &dir, XString &pattern, bool flag, ZipCallback *sink) {
    ZIP_OR(-1);
    int n = 0;
    return z->UnzipMatchingInto(dir, pattern, flag, sink, n) ? n : -1;
}
bool ZipDn::Extract(XString &dir, ZipCallback *sink) {
    ZIP_OR(false);
    return z->Extract(dir, sink);
}
bool ZipDn::ExtractInto(XString &dir, ZipCallback *sink) {
    ZIP_OR(false);
    int n = 0;
    // Shares the archive call of the facade's UnzipInto but returns just its success; the count is
    // needed for the call and then dropped.
    return z->UnzipInto(dir, sink, n);
}
bool ZipDn::ExtractNewer(XString &dir, ZipCallback *sink) {
    ZIP_OR(false);
    return z->ExtractNewer(dir, sink);
}
bool ZipDn::ExtractMatching(XString &dir, XString &pattern, ZipCallback *sink) {
    ZIP_OR(false);
    return z->ExtractMatching(dir, pattern, sink);
}

void ZipDn::GetDirectoryAsXML(XString &out) {
    ZIP_OR();
    StringBuffer sb;
    // The output is replaced on success alone, so after a failure `out` still holds what the
    // caller had in it.
    if (z->GetDirectoryAsXML(sb))
        setOut(out, sb);
}
bool ZipDn::IsPasswordProtected(XString &path) {
    ZIP_OR(false);
    return z->IsPasswordProtected(path);
}
bool ZipDn::OpenFromWeb(XString &url) {
    ZIP_OR(false);
    return z->OpenFromWeb(url);
}
bool ZipDn::AddEmbedded(XString &exePath, XString &resourceName, XString &zipPath) {
    ZIP_OR(false);
    return z->AddEmbedded(exePath, resourceName, zipPath);
}
bool ZipDn::ReplaceEmbedded(XString &exePath, XString &resourceName, XString &zipPath) {
    ZIP_OR(false);
    return z->ReplaceEmbedded(exePath, resourceName, zipPath);
}
bool ZipDn::RemoveEmbedded(XString &exePath, XString &resourceName) {
    ZIP_OR(false);
    return z->RemoveEmbedded(exePath, resourceName);
}
bool ZipDn::OpenEmbedded(XString &exePath, XString &resourceName) {
    ZIP_OR(false);
    return z->OpenEmbedded(exePath, resourceName);
}
bool ZipDn::OpenMyEmbedded(XString &resourceName) {
    ZIP_OR(false);
    return z->OpenMyEmbedded(resourceName);
}
bool ZipDn::WriteExe2(XString &stubPath, XString &exePath, bool encrypt, int32_t keyLength,
                      XString &password, ZipCallback *sink) {
    ZIP_OR(false);
    return z->WriteExe2(stubPath, exePath, encrypt, keyLength, password, sink);
}

#undef ZIP_OR
#undef ZIP_STRING_PROPERTY
#undef ZIP_VALUE_PROPERTY

// ---- ZipEntryDn

ZipEntryDn::ZipEntryDn(ZipSystem *system, int32_t entryId, int indexHint, int listHint)
    : m_entryId(entryId), m_indexHint(indexHint), m_listHint(listHint), m_zipSystem(system) {
    // Each facade takes a share of its own, which keeps the registry alive after the ZipDn that
    // produced the entry is deleted. A null system is accepted; getEntry then returns null and the
    // calls give their neutral results.
    if (m_zipSystem != nullptr)
        m_zipSystem->addRef();
}

// Gives back the share taken in the constructor. The entry object belongs to the registry, so
// deleting a facade does not remove the entry from its archive.
ZipEntryDn::~ZipEntryDn() {
    if (m_zipSystem != nullptr)
        m_zipSystem->release();
    m_zipSystem = nullptr;
}

ClsZipEntry2 *ZipEntryDn::getEntry() {
    if (m_zipSystem == nullptr)
        return nullptr;
    // The member itself is passed as the hint, so a slot corrected by one lookup serves the
    // following ones. Both conditions of the next test must hold: an entry without an archive that
    // still has data is returned, and so is an empty one that still belongs to an archive.
    ClsZipEntry2 *e = m_zipSystem->findEntry(m_entryId, m_indexHint);
    // An entry that its archive let go of has no data and no archive any more.
    if (e != nullptr && e->isKindNone() && e->getZip() == nullptr)
        return nullptr;
    return e;
}

// The entry counterpart of ZIP_OR: declares `e` in the calling method and returns `neutral` when
// the entry is missing or has ended. It expands to several statements, so it must stand at the top
// level of a method body and not as the branch of an if.
#define ENTRY_OR(neutral)                                                                          \
    ClsZipEntry2 *e = getEntry();                                                                  \
    if (e == nullptr)                                                                              \
    return neutral

void ZipEntryDn::get_Comment(XString &out) {
    ENTRY_OR();
    StringBuffer sb;
    e->get_Comment(sb);
    setOut(out, sb);
}
void ZipEntryDn::put_Comment(XString &text) {
    ENTRY_OR();
    e->put_Comment(text.getUtf8());
}
int32_t ZipEntryDn::get_CompressionLevel() {
    ENTRY_OR(0);
    return e->get_CompressionLevel();
}
void ZipEntryDn::put_CompressionLevel(int32_t level) {
    ENTRY_OR();
    e->put_CompressionLevel(level);
}
int32_t ZipEntryDn::get_CompressionMethod() {
    ENTRY_OR(0);
    return e->get_CompressionMethod();
}
void ZipEntryDn::put_CompressionMethod(int32_t method) {
    ENTRY_OR();
    e->put_CompressionMethod(method);
}
bool ZipEntryDn::get_FileDateTime(platform::SystemTime &out) {
    // The result tells the caller whether `out` was filled; on false the structure still has its
    // previous contents.
    ENTRY_OR(false);
    e->get_FileDateTime(out);
    return true;
}
void ZipEntryDn::put_FileDateTime(const platform::SystemTime &time) {
    ENTRY_OR();
    e->put_FileDateTime(time);
}
void ZipEntryDn::get_FileName(XString &out) {
    ENTRY_OR();
    e->get_FileNameX(out);
}
void ZipEntryDn::put_FileName(XString &name) {
    ENTRY_OR();
    e->put_FileName(name);
}
uint32_t ZipEntryDn::get_CompressedLength() {
    ENTRY_OR(0);
    return e->get_CompressedLength();
}
uint32_t ZipEntryDn::get_UncompressedLength() {
    ENTRY_OR(0);
    return e->get_UncompressedLength();
}
int32_t ZipEntryDn::get_EntryID() {
    // Asks the entry object instead of returning m_entryId, so the result becomes 0 once the entry
    // has ended although the facade still remembers the number.
    ENTRY_OR(0);
    return e->get_EntryID();
}
int32_t ZipEntryDn::get_EntryType() {
    ENTRY_OR(0);
    return e->get_EntryType();
}
bool ZipEntryDn::get_IsDirectory() {
    ENTRY_OR(false);
    return e->get_IsDirectory();
}
void ZipEntryDn::GetLogXml(XString &out, bool crlf) {
    ENTRY_OR();
    e->GetLogXml(out, crlf);
}
void ZipEntryDn::GetLogHtml(XString &out, bool crlf) {
    ENTRY_OR();
    e->GetLogHtml(out, crlf);
}
void ZipEntryDn::GetLogText(XString &out, bool crlf) {
    ENTRY_OR();
    e->GetLogText(out, crlf);
}
bool ZipEntryDn::SaveXmlLog(XString &path) {
    ENTRY_OR(false);
    return e->SaveXmlLog(path);
}
bool ZipEntryDn::AppendData(const DataBuffer &data) {
    ENTRY_OR(false);
    return e->AppendData(data);
}
bool ZipEntryDn::ReplaceData(const DataBuffer &data) {
    ENTRY_OR(false);
    return e->ReplaceData(data);
}
bool ZipEntryDn::Copy(DataBuffer &out) {
    // The lookup comes before any use of `out`, so for an ended entry the buffer is left as it
    // was. CopyToBase64 and CopyToHex behave alike.
    ENTRY_OR(false);
    return e->Copy(out);
}
bool ZipEntryDn::CopyToBase64(StringBuffer &out) {
    ENTRY_OR(false);
    return e->CopyToBase64(out);
}
bool ZipEntryDn::CopyToHex(StringBuffer &out) {
    ENTRY_OR(false);
    return e->CopyToHex(out);
}
bool ZipEntryDn::Extract(XString &dir) {
    ENTRY_OR(false);
    return e->Extract(dir);
}
bool ZipEntryDn::ExtractInto(XString &dir) {
    ENTRY_OR(false);
    return e->ExtractInto(dir);
}
bool ZipEntryDn::Inflate(DataBuffer &out, uint64_t maxSize) {
    ENTRY_OR(false);
    return e->Inflate(out, maxSize);
}
bool ZipEntryDn::InflateToStringAnsi(bool crlf, StringBuffer &out) {
    ENTRY_OR(false);
    return e->InflateToStringAnsi(crlf, out);
}
bool ZipEntryDn::InflateToStringAnsi2(StringBuffer &out) {
    ENTRY_OR(false);
    return e->InflateToStringAnsi2(out);
}
bool ZipEntryDn::InflateToUnicode(XString &charset, XString &out) {
    ENTRY_OR(false);
    return e->InflateToUnicode(charset.getUtf8(), out);
}
// Steps through the archive's list without changing which entry this facade stands for. The caller
// owns the new facade and this one separately, so a loop has to delete each facade after taking
// its successor.
ZipEntryDn *ZipEntryDn::NextEntry() {
    ENTRY_OR(nullptr);
    // getEntry can return an entry that has data but no archive; such an entry has no list to
    // follow, so the walk ends here.
    ClsZip2 *zip = e->getZip();
    if (zip == nullptr)
        return nullptr;
    int32_t nextId = 0;
    int nextIndex = 0;
    // The id identifies the current entry and the remembered position hints at where it is. The
    // call fills both the id and the list position of the successor, and false ends the walk.
    if (!zip->getNextEntry(m_entryId, m_listHint, nextId, nextIndex))
        return nullptr;
    // Entries are registered in list order as they are opened or added, so the next one
    // usually holds the following slot.
    int slot = m_indexHint + 1;
    // Checks the guess and corrects `slot` if needed. From slot 4 the guess is 5; it can miss
    // because registry order and list order may differ, for instance after an insertion.
    m_zipSystem->findEntry(nextId, slot);
    // The successor's list position goes along as its hint, so the next step of the walk starts
    // from there.
    return new ZipEntryDn(m_zipSystem, nextId, slot, nextIndex);
}

#undef ENTRY_OR

} // namespace vantrel
