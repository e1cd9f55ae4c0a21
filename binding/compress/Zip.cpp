/*
 * Puts the public Zip class on top of a native ZipDn, converting strings, byte arrays and entries
 * in both directions. Long operations run through withEvents, which ties them to this object by
 * its id while events are on. That id is also the key in the shared event table, where
 * put_EnableEvents registers the object and where Dispose or the destructor removes it. Native
 * entries come back as ZipEntry objects the caller owns. Path conversions that fail end a call
 * before the native archive is reached.
 */
#include <Vantrel/Zip.h>

#include "binding/runtime/NativeAccess.h"
#include "binding/runtime/VtMarshal.h"
#include "binding/runtime/ZipEventBridge.h"
#include "compress/zip/ZipDn.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/foundation/ClsStringArray.h"

#include <mutex>
#include <new>
#include <utility>

namespace Vantrel {

namespace {

// The factory reports failure by null; throwing here keeps a constructor from finishing with an
// empty m_zip, which the other methods use without a check.
vantrel::ZipDn *makeZipDn() {
    vantrel::ZipDn *dn = vantrel::ZipDn::CreateZipDn();
    if (dn == nullptr)
        throw std::bad_alloc();
    return dn;
}

String fromX(vantrel::XString &x) {
    return VtMarshal::XToString(&x);
}

// Wraps a native entry in a new ZipEntry for the caller. All methods here that return an entry end
// in this helper.
std::unique_ptr<ZipEntry> entry(vantrel::ZipEntryDn *dn) {
    return adoptResult<ZipEntry>(dn);
}

// A facade call with this object's events, when they are on (withEventBridge).
template <class Operation> auto withEvents(bool on, int32_t id, Operation &&operation) {
    // The operation's own result type is kept, so one helper serves both the calls that return
    // bool and those that return an int32_t.
    return withEventBridge<ZipEventBridge>(on, id, std::forward<Operation>(operation));
}

} // namespace

Zip::Zip() : m_zip(makeZipDn()), m_myHashCode(sharedZipFtpIds().next()) {}

// Wraps an archive that already exists; it draws its id from the same source as the default
// constructor, so both kinds of object can be registered for events.
Zip::Zip(vantrel::ZipDn *native) : m_zip(native), m_myHashCode(sharedZipFtpIds().next()) {}

Zip::~Zip() {
    // Runs before the members are destroyed, so the event table no longer leads to this object
    // while it is being torn down.
    zipEventTable().remove(m_myHashCode);
}

bool Zip::get_EnableEvents() const {
    return m_enableEvents;
}

void Zip::put_EnableEvents(bool on) {
    // Setting the value already in force leaves the table untouched, so repeated calls don't
    // register or remove twice.
    if (on == m_enableEvents)
        return;
    // The flag isn't assigned here; it is handed to the table's enable together with the id and
    // this object.
    zipEventTable().enable(m_myHashCode, this, on, m_enableEvents);
}

// The id comes from a shared source at construction, not from the archive's contents, so it stays
// the same when another archive is opened.
int32_t Zip::GetMyHashCode() const {
    return m_myHashCode;
}

// Turns an id from GetMyHashCode back into its object by way of the event table. The pointer is
// not an owning one: the Zip still belongs to whoever created it.
Zip *Zip::LookupZip(int32_t id) {
    return zipEventTable().lookup(id);
}

void Zip::Dispose() {
    // Ends only the event registration. The native archive is left as it is; CloseZip is the call
    // that closes it.
    zipEventTable().remove(m_myHashCode);
}

// The text properties share one pattern: the native getter fills a local XString and fromX makes
// the public String from it, while the setter converts with ToX and passes the result on.
String Zip::get_AppendFromDir() {
    vantrel::XString out;
    m_zip->get_AppendFromDir(out);
    return fromX(out);
}

void Zip::put_AppendFromDir(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_zip->put_AppendFromDir(x);
}

String Zip::get_Comment() {
    vantrel::XString out;
    m_zip->get_Comment(out);
    return fromX(out);
}

void Zip::put_Comment(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_zip->put_Comment(x);
}

String Zip::get_FileName() {
    vantrel::XString out;
    m_zip->get_FileName(out);
    return fromX(out);
}

void Zip::put_FileName(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    // Converted with ToX and not PathToX, so a setter, which has no result to report with, never
    // has to refuse a value.
    m_zip->put_FileName(x);
}

String Zip::get_PathPrefix() {
    vantrel::XString out;
    m_zip->get_PathPrefix(out);
    return fromX(out);
}

void Zip::put_PathPrefix(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_zip->put_PathPrefix(x);
}

String Zip::get_Proxy() {
    vantrel::XString out;
    m_zip->get_Proxy(out);
    return fromX(out);
}

void Zip::put_Proxy(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_zip->put_Proxy(x);
}

String Zip::get_TempDir() {
    vantrel::XString out;
    m_zip->get_TempDir(out);
    return fromX(out);
}

void Zip::put_TempDir(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_zip->put_TempDir(x);
}

String Zip::get_AutoRun() {
    vantrel::XString out;
    m_zip->get_AutoRun(out);
    return fromX(out);
}

void Zip::put_AutoRun(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_zip->put_AutoRun(x);
}

String Zip::get_AutoRunParams() {
    vantrel::XString out;
    m_zip->get_AutoRunParams(out);
    return fromX(out);
}

void Zip::put_AutoRunParams(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_zip->put_AutoRunParams(x);
}

String Zip::get_ExeIconFile() {
    vantrel::XString out;
    m_zip->get_ExeIconFile(out);
    return fromX(out);
}

void Zip::put_ExeIconFile(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_zip->put_ExeIconFile(x);
}

String Zip::get_ExeTitle() {
    vantrel::XString out;
    m_zip->get_ExeTitle(out);
    return fromX(out);
}

void Zip::put_ExeTitle(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_zip->put_ExeTitle(x);
}

String Zip::get_ExeUnzipCaption() {
    vantrel::XString out;
    m_zip->get_ExeUnzipCaption(out);
    return fromX(out);
}

void Zip::put_ExeUnzipCaption(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_zip->put_ExeUnzipCaption(x);
}

String Zip::get_ExeUnzipDir() {
    vantrel::XString out;
    m_zip->get_ExeUnzipDir(out);
    return fromX(out);
}

void Zip::put_ExeUnzipDir(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_zip->put_ExeUnzipDir(x);
}

// Flags and numbers need no conversion. They are kept only in the native archive, so a getter
// shows what that holds and not a copy in this class.
bool Zip::get_DiscardPaths() {
    return m_zip->get_DiscardPaths();
}

void Zip::put_DiscardPaths(bool value) {
    m_zip->put_DiscardPaths(value);
}

int32_t Zip::get_EncryptKeyLength() {
    return m_zip->get_EncryptKeyLength();
}

void Zip::put_EncryptKeyLength(int32_t value) {
    // No range check is made in this layer; the value reaches the native archive as given.
    m_zip->put_EncryptKeyLength(value);
}

int32_t Zip::get_Encryption() {
    return m_zip->get_Encryption();
}

void Zip::put_Encryption(int32_t value) {
    m_zip->put_Encryption(value);
}

int32_t Zip::get_OemCodePage() {
    return m_zip->get_OemCodePage();
}

void Zip::put_OemCodePage(int32_t value) {
    m_zip->put_OemCodePage(value);
}

bool Zip::get_PasswordProtect() {
    return m_zip->get_PasswordProtect();
}

void Zip::put_PasswordProtect(bool value) {
    m_zip->put_PasswordProtect(value);
}

bool Zip::get_ClearArchiveAttribute() {
    return m_zip->get_ClearArchiveAttribute();
}

void Zip::put_ClearArchiveAttribute(bool value) {
    m_zip->put_ClearArchiveAttribute(value);
}

bool Zip::get_AutoTemp() {
    return m_zip->get_AutoTemp();
}

void Zip::put_AutoTemp(bool value) {
    m_zip->put_AutoTemp(value);
}

bool Zip::get_ExeNoInterface() {
    return m_zip->get_ExeNoInterface();
}

void Zip::put_ExeNoInterface(bool value) {
    m_zip->put_ExeNoInterface(value);
}

int32_t Zip::get_FileCount() {
    return m_zip->get_FileCount();
}

int32_t Zip::get_NumEntries() {
    return m_zip->get_NumEntries();
}

String Zip::get_Version() {
    vantrel::StringBuffer sb;
    m_zip->get_Version(sb);
    // The native side delivers the version as narrow text in a StringBuffer, so it takes
    // AnsiToString instead of fromX.
    return VtMarshal::AnsiToString(sb.getString());
}

bool Zip::NewZip(const String &path) {
    vantrel::XString x;
    // A refused path gives false with the native archive untouched, so whatever it held before is
    // still there. OpenZip works the same way.
    return VtMarshal::PathToX(path, x) && m_zip->NewZip(x);
}

bool Zip::OpenZip(const String &path) {
    vantrel::XString x;
    return VtMarshal::PathToX(path, x) && m_zip->OpenZip(x);
}

// The native length is 32 bits wide, so larger arrays are refused before the cast: 4294967296
// bytes would otherwise be passed as length 0.
bool Zip::OpenFromMemory(const ByteArray &data) {
    // The facade copies the bytes it keeps, so the caller's array is read in place.
    return data.size() <= UINT32_MAX &&
           m_zip->OpenFromMemory(data.data(), static_cast<uint32_t>(data.size()));
}

bool Zip::OpenFromWeb(const String &url) {
    // A URL is not a file path, so it is converted as plain text without PathToX's check.
    vantrel::XString x = VtMarshal::ToX(url);
    return m_zip->OpenFromWeb(x);
}

void Zip::CloseZip() {
    // The id and the event registration survive, so the same object can go on to open another
    // archive with its events still set up.
    m_zip->CloseZip();
}

bool Zip::WriteZip() {
    // The event bridge supplies the sink for the length of this call; the lambda passes it to the
    // native writer, whose result comes back unchanged.
    return withEvents(m_enableEvents, m_myHashCode,
                      [&](vantrel::ZipCallback *sink) { return m_zip->WriteZip(sink); });
}

bool Zip::WriteZipAndClose() {
    return withEvents(m_enableEvents, m_myHashCode,
                      [&](vantrel::ZipCallback *sink) { return m_zip->WriteZipAndClose(sink); });
}

ByteArray Zip::WriteToMemory() {
    vantrel::DataBuffer out;
    // Called without an event sink, so this way of writing differs from WriteZip even when events
    // are on. A failed write discards the buffer and gives an empty array.
    if (!m_zip->WriteToMemory(out))
        return ByteArray();
    return VtMarshal::DbToByteArray(out);
}

bool Zip::AppendFiles(const String &pattern, bool recurse) {
    vantrel::XString x;
    if (!VtMarshal::PathToX(pattern, x))
        return false;
    // With events off, the native call gets no sink and the event table's lock isn't taken.
    if (!m_enableEvents)
        return m_zip->AppendFiles(x, recurse, nullptr, nullptr);
    // Holds the event table's lock for the whole append, so other threads that need the lock wait
    // until it ends. The mutex is recursive, which lets this thread lock it again while the append
    // is running.
    std::lock_guard<std::recursive_mutex> hold(zipEventTable().lock());
    return withEvents(true, m_myHashCode, [&](vantrel::ZipCallback *sink) {
        return m_zip->AppendFiles(x, recurse, sink, nullptr);
    });
}

bool Zip::AppendFilesEx(const String &pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                        bool includeHidden, bool includeSystem) {
    vantrel::XString x;
    if (!VtMarshal::PathToX(pattern, x))
        return false;
    // Takes the on or off state from m_enableEvents and, unlike AppendFiles, doesn't hold the
    // table's lock itself around the call.
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::ZipCallback *sink) {
        return m_zip->AppendFilesEx(x, recurse, saveExtraPath, archiveOnly, includeHidden,
                                    includeSystem, sink, nullptr);
    });
}

bool Zip::AppendMultiple(StringArray *patterns, bool recurse) {
    // The null test must come before the native list is taken from the object. The patterns then
    // go over as one list, without PathToX.
    if (patterns == nullptr)
        return false;
    vantrel::ClsStringArray *list = NativeAccess::native(patterns);
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::ZipCallback *sink) {
        return m_zip->AppendMultiple(list, recurse, sink, nullptr);
    });
}

bool Zip::AppendOneFileOrDir(const String &path, bool saveExtraPath) {
    vantrel::XString x;
    // No sink is passed for a single file or directory, whatever m_enableEvents says.
    return VtMarshal::PathToX(path, x) && m_zip->AppendOneFileOrDir(x, saveExtraPath);
}

std::unique_ptr<ZipEntry> Zip::AppendData(const String &name, const ByteArray &data) {
    vantrel::XString x = VtMarshal::ToX(name);
    vantrel::DataBuffer db;
    // Data that can't be buffered gives null before the native archive is asked, so no entry is
    // added.
    if (!VtMarshal::AppendToDb(data, db))
        return nullptr;
    return entry(m_zip->AppendData(x, db));
}

std::unique_ptr<ZipEntry> Zip::AppendData2(const String &name, const ByteArray &data,
                                           uint32_t count) {
    // A count of 0 or one that reaches the array's end means all of it. For an array of 10 bytes,
    // a count of 4 stores the first 4, while 0, 10 and 25 each store all 10.
    if (count == 0 || count >= data.size())
        return AppendData(name, data);
    // The first `count` bytes go straight into the entry's buffer, without an array between.
    vantrel::XString x = VtMarshal::ToX(name);
    vantrel::DataBuffer db;
    // The test above leaves count smaller than the array's size, so this never reads past its end.
    if (!db.append(data.data(), count))
        return nullptr;
    return entry(m_zip->AppendData(x, db));
}

std::unique_ptr<ZipEntry> Zip::AppendUnicode(const String &name, const String &text) {
    vantrel::XString x = VtMarshal::ToX(name);
    vantrel::XString t = VtMarshal::ToX(text);
    return entry(m_zip->AppendUnicode(x, t));
}

std::unique_ptr<ZipEntry> Zip::AppendAnsi(const String &name, const String &text) {
    vantrel::XString x = VtMarshal::ToX(name);
    vantrel::XString t = VtMarshal::ToX(text);
    return entry(m_zip->AppendAnsi(x, t));
}

// The bytes are handed over as they are; nothing here inflates them or checks that they are
// deflate data.
std::unique_ptr<ZipEntry> Zip::AppendCompressed(const String &name, const ByteArray &deflated) {
    vantrel::XString x = VtMarshal::ToX(name);
    vantrel::DataBuffer db;
    if (!VtMarshal::AppendToDb(deflated, db))
        return nullptr;
    return entry(m_zip->AppendCompressed(x, db));
}

std::unique_ptr<ZipEntry> Zip::AppendBase64(const String &name, const String &base64) {
    vantrel::XString x = VtMarshal::ToX(name);
    vantrel::XString t = VtMarshal::ToX(base64);
    // The text is still encoded at this point; decoding it is left to the native call, as it is
    // for AppendHex.
    return entry(m_zip->AppendBase64X(x, t));
}

std::unique_ptr<ZipEntry> Zip::AppendHex(const String &name, const String &hex) {
    vantrel::XString x = VtMarshal::ToX(name);
    vantrel::XString t = VtMarshal::ToX(hex);
    return entry(m_zip->AppendHexX(x, t));
}

std::unique_ptr<ZipEntry> Zip::AppendNew(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    return entry(m_zip->AppendNew(x));
}

std::unique_ptr<ZipEntry> Zip::InsertNew(const String &name, int32_t index) {
    vantrel::XString x = VtMarshal::ToX(name);
    // The index isn't checked here, so what becomes of one out of range is up to the native
    // archive.
    return entry(m_zip->InsertNew(x, index));
}

bool Zip::AppendZip(const String &path) {
    vantrel::XString x;
    return VtMarshal::PathToX(path, x) && m_zip->AppendZip(x);
}

// Starting point for a walk through the archive, continued with ZipEntry::NextEntry. Each call
// makes its own ZipEntry, so objects from two calls are separate and are freed separately.
std::unique_ptr<ZipEntry> Zip::FirstEntry() {
    return entry(m_zip->FirstEntry());
}

std::unique_ptr<ZipEntry> Zip::FirstMatchingEntry(const String &pattern) {
    // The pattern is matched against entries, not files on disk, so it is converted as text.
    vantrel::XString x = VtMarshal::ToX(pattern);
    return entry(m_zip->FirstMatchingEntry(x));
}

// Takes the value ZipEntry::get_EntryID gives, which isn't the entry's position; GetEntryByIndex
// is the one for positions.
std::unique_ptr<ZipEntry> Zip::GetEntryByID(int32_t id) {
    return entry(m_zip->GetEntryByID(id));
}

std::unique_ptr<ZipEntry> Zip::GetEntryByIndex(int32_t index) {
    return entry(m_zip->GetEntryByIndex(index));
}

std::unique_ptr<ZipEntry> Zip::GetEntryByName(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    return entry(m_zip->GetEntryByName(x));
}

bool Zip::DeleteEntry(ZipEntry *entry) {
    vantrel::ZipEntryDn *dn = NativeAccess::native(entry);
    // A ZipEntry made with its parameterless constructor has no native entry behind it, so there
    // is nothing to delete and the answer is false.
    if (dn == nullptr)
        return false;
    // Only the native entry is passed on. The ZipEntry object itself isn't freed and still belongs
    // to the caller.
    return m_zip->DeleteEntry(dn);
}

void Zip::SetCompressionLevel(int32_t level) {
    m_zip->SetCompressionLevel(level);
}

void Zip::SetPassword(const String &password) {
    vantrel::XString x = VtMarshal::ToX(password);
    m_zip->SetPassword(x);
}

void Zip::SetExclusions(StringArray *patterns) {
    // A null list is ignored: it doesn't clear the exclusions already set.
    if (patterns != nullptr)
        m_zip->SetExclusions(NativeAccess::native(patterns));
}

std::unique_ptr<StringArray> Zip::GetExclusions() {
    // The caller owns the returned StringArray and frees it through the unique_ptr.
    return adoptResult<StringArray>(m_zip->GetExclusions());
}

void Zip::ExcludeDir(const String &dir) {
    vantrel::XString x = VtMarshal::ToX(dir);
    m_zip->ExcludeDir(x);
}

int32_t Zip::Unzip(const String &dir) {
    vantrel::XString x;
    // A refused directory gives -1 before any native work, so nothing is extracted and no event is
    // raised. The other Unzip methods answer in the same way.
    if (!VtMarshal::PathToX(dir, x))
        return -1;
    return withEvents(m_enableEvents, m_myHashCode,
                      [&](vantrel::ZipCallback *sink) { return m_zip->Unzip(x, sink); });
}

int32_t Zip::UnzipInto(const String &dir) {
    vantrel::XString x;
    if (!VtMarshal::PathToX(dir, x))
        return -1;
    return withEvents(m_enableEvents, m_myHashCode,
                      [&](vantrel::ZipCallback *sink) { return m_zip->UnzipInto(x, sink); });
}

int32_t Zip::UnzipNewer(const String &dir) {
    vantrel::XString x;
    if (!VtMarshal::PathToX(dir, x))
        return -1;
    return withEvents(m_enableEvents, m_myHashCode,
                      [&](vantrel::ZipCallback *sink) { return m_zip->UnzipNewer(x, sink); });
}

int32_t Zip::UnzipMatching(const String &dir, const String &pattern, bool flag) {
    vantrel::XString x;
    if (!VtMarshal::PathToX(dir, x))
        return -1;
    // Only the directory is a path that can be refused; the pattern is text for the native
    // matcher, converted once the directory has been accepted.
    vantrel::XString p = VtMarshal::ToX(pattern);
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::ZipCallback *sink) {
        return m_zip->UnzipMatching(x, p, flag, sink);
    });
}

int32_t Zip::UnzipMatchingInto(const String &dir, const String &pattern, bool flag) {
    vantrel::XString x;
    if (!VtMarshal::PathToX(dir, x))
        return -1;
    vantrel::XString p = VtMarshal::ToX(pattern);
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::ZipCallback *sink) {
        return m_zip->UnzipMatchingInto(x, p, flag, sink);
    });
}

bool Zip::Extract(const String &dir) {
    vantrel::XString x;
    // The Extract methods return bool where the Unzip ones return a number, so a refused directory
    // is false here and not -1.
    if (!VtMarshal::PathToX(dir, x))
        return false;
    return withEvents(m_enableEvents, m_myHashCode,
                      [&](vantrel::ZipCallback *sink) { return m_zip->Extract(x, sink); });
}

bool Zip::ExtractInto(const String &dir) {
    vantrel::XString x;
    if (!VtMarshal::PathToX(dir, x))
        return false;
    return withEvents(m_enableEvents, m_myHashCode,
                      [&](vantrel::ZipCallback *sink) { return m_zip->ExtractInto(x, sink); });
}

bool Zip::ExtractNewer(const String &dir) {
    vantrel::XString x;
    if (!VtMarshal::PathToX(dir, x))
        return false;
    return withEvents(m_enableEvents, m_myHashCode,
                      [&](vantrel::ZipCallback *sink) { return m_zip->ExtractNewer(x, sink); });
}

bool Zip::ExtractMatching(const String &dir, const String &pattern) {
    vantrel::XString x;
    if (!VtMarshal::PathToX(dir, x))
        return false;
    // Converted before the lambda is built, because the lambda captures it by reference; both
    // strings live until the call returns.
    vantrel::XString p = VtMarshal::ToX(pattern);
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::ZipCallback *sink) {
        return m_zip->ExtractMatching(x, p, sink);
    });
}

String Zip::GetDirectoryAsXML() {
    vantrel::XString out;
    m_zip->GetDirectoryAsXML(out);
    return fromX(out);
}

bool Zip::IsPasswordProtected(const String &path) {
    vantrel::XString x;
    // The path is passed as an argument, so the caller needn't open that archive with OpenZip
    // first. False also comes back when the path is refused, not only for an archive without a
    // password.
    return VtMarshal::PathToX(path, x) && m_zip->IsPasswordProtected(x);
}

bool Zip::WriteExe(const String &path) {
    // ToX gives no failure result, so the native writer runs for any path and is the one to report
    // a bad one.
    vantrel::XString x = VtMarshal::ToX(path);
    return withEvents(m_enableEvents, m_myHashCode,
                      [&](vantrel::ZipCallback *sink) { return m_zip->WriteExe(x, sink); });
}

bool Zip::WriteExe2(const String &stubPath, const String &exePath, bool encrypt, int32_t keyLength,
                    const String &password) {
    vantrel::XString stub = VtMarshal::ToX(stubPath);
    vantrel::XString exe = VtMarshal::ToX(exePath);
    vantrel::XString pw = VtMarshal::ToX(password);
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::ZipCallback *sink) {
        // Encryption, key length and password come as arguments of this call and are passed on
        // directly, without setting the properties of the same kind first.
        return m_zip->WriteExe2(stub, exe, encrypt, keyLength, pw, sink);
    });
}

// All three names are converted as text and the native result is returned as it is. No event sink
// is involved, as in the other methods for embedded archives.
bool Zip::AddEmbedded(const String &exePath, const String &resourceName, const String &zipPath) {
    vantrel::XString exe = VtMarshal::ToX(exePath);
    vantrel::XString name = VtMarshal::ToX(resourceName);
    vantrel::XString zip = VtMarshal::ToX(zipPath);
    return m_zip->AddEmbedded(exe, name, zip);
}

bool Zip::ReplaceEmbedded(const String &exePath, const String &resourceName,
                          const String &zipPath) {
    vantrel::XString exe = VtMarshal::ToX(exePath);
    vantrel::XString name = VtMarshal::ToX(resourceName);
    vantrel::XString zip = VtMarshal::ToX(zipPath);
    return m_zip->ReplaceEmbedded(exe, name, zip);
}

bool Zip::RemoveEmbedded(const String &exePath, const String &resourceName) {
    vantrel::XString exe = VtMarshal::ToX(exePath);
    vantrel::XString name = VtMarshal::ToX(resourceName);
    return m_zip->RemoveEmbedded(exe, name);
}

bool Zip::OpenEmbedded(const String &exePath, const String &resourceName) {
    vantrel::XString exe = VtMarshal::ToX(exePath);
    vantrel::XString name = VtMarshal::ToX(resourceName);
    // Runs on this object's own native archive, so entries are afterwards reached through the same
    // methods as after OpenZip.
    return m_zip->OpenEmbedded(exe, name);
}

bool Zip::OpenMyEmbedded(const String &resourceName) {
    vantrel::XString name = VtMarshal::ToX(resourceName);
    return m_zip->OpenMyEmbedded(name);
}

String Zip::get_LastErrorText() {
    vantrel::XString out;
    // Reads the log straight from the native archive, without the helpers Gzip and UnixCompress
    // use. ZipEntry's LastError members show this same log, so a failed entry call can be looked
    // up here too.
    m_zip->GetLogText(out, true);
    return fromX(out);
}

String Zip::get_LastErrorXml() {
    vantrel::XString out;
    m_zip->GetLogXml(out, true);
    return fromX(out);
}

String Zip::get_LastErrorHtml() {
    vantrel::XString out;
    m_zip->GetLogHtml(out, true);
    return fromX(out);
}

bool Zip::SaveLastError(const String &path) {
    vantrel::XString x;
    // Saves the XML form of the log; a refused path gives false and no file is written.
    return VtMarshal::PathToX(path, x) && m_zip->SaveXmlLog(x);
}

} // namespace Vantrel
