/*
 * Puts the public Ftp2 facade in front of a vantrel::ClsFtp2 object. Text arguments are converted
 * to XString, local paths go through PathToX, which can refuse them, and results are converted
 * back. Transfers, listings and directory entry queries run inside withEvents, which supplies the
 * callback sink from m_enableEvents and m_myHashCode. That hash code is also the key under which
 * ftpEventTable() knows the object, so the entry has to be removed before the object dies.
 */
#include <Vantrel/Ftp2.h>

#include "binding/runtime/FtpEventBridge.h"
#include "binding/runtime/LastError.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/web/ClsFtp2.h"
#include "platform/time/SysTime.h"

#include <stdexcept>
#include <utility>

namespace Vantrel {

namespace {

// Last step of the string getters: the native call fills a local XString and this converts it. A
// caller that does not test the native result returns whatever the XString holds at that point.
String fromX(vantrel::XString &x) {
    return VtMarshal::XToString(&x);
}

// A facade date; DateTime() when the call failed or gave no valid date.
DateTime dateOf(bool ok, const vantrel::platform::SystemTime &st) {
    // Tested first, so that a time left unfilled by a failed call is never converted.
    if (!ok)
        return DateTime();
    // A time that DateTime cannot represent becomes the default date instead of an exception in
    // the caller's code. Other exception types still pass through.
    try {
        return VtMarshal::SystemTimeToDateTime(st);
    } catch (const std::out_of_range &) {
        return DateTime();
    }
}

// A facade call with this object's events, when they are on (withEventBridge).
template <class Operation> auto withEvents(bool on, int32_t id, Operation &&operation) {
    // The result type follows the operation's bridge call, so one helper serves both the bool and
    // the int32_t methods. The operations passed in capture locals by reference, so they have to
    // run before this call returns.
    return withEventBridge<FtpEventBridge>(on, id, std::forward<Operation>(operation));
}

} // namespace

// The id is drawn once and not changed afterwards in this class's code, which keeps the event
// table key stable. Construction does not enter the object in the table; put_EnableEvents hands it
// over.
Ftp2::Ftp2() : m_ftp(new vantrel::ClsFtp2()), m_myHashCode(sharedZipFtpIds().next()) {}

Ftp2::~Ftp2() {
    // The table was given a raw pointer to this object, so the entry must go now or LookupFtp
    // could return a dangling pointer. This also runs when events were never enabled or Dispose
    // came first, so remove has to accept an id with no entry.
    ftpEventTable().remove(m_myHashCode);
}

bool Ftp2::get_EnableEvents() const {
    return m_enableEvents;
}

void Ftp2::put_EnableEvents(bool on) {
    // Setting the present value again is a no-op, so the table is called on changes only.
    if (on == m_enableEvents)
        return;
    // The flag is not assigned in this method but passed to enable() together with the id and the
    // object. The transfer methods read the same flag later, when they call withEvents.
    ftpEventTable().enable(m_myHashCode, this, on, m_enableEvents);
}

int32_t Ftp2::GetMyHashCode() const {
    return m_myHashCode;
}

// Maps an id from GetMyHashCode back to the object. The pointer carries no ownership, so the
// caller must not delete it or keep it past the object's life.
Ftp2 *Ftp2::LookupFtp(int32_t id) {
    return ftpEventTable().lookup(id);
}

// Takes the object out of the event table ahead of destruction. It neither disconnects nor
// releases m_ftp.
void Ftp2::Dispose() {
    ftpEventTable().remove(m_myHashCode);
}

String Ftp2::get_Hostname() {
    vantrel::XString out;
    m_ftp->get_Hostname(out);
    return fromX(out);
}

void Ftp2::put_Hostname(const String &host) {
    vantrel::XString x = VtMarshal::ToX(host);
    m_ftp->put_Hostname(x);
}

int32_t Ftp2::get_Port() {
    return m_ftp->get_Port();
}

// No range check happens here; the number goes to the native object as given. The timeouts and
// ProgressMonSize are handled the same way.
void Ftp2::put_Port(int32_t port) {
    m_ftp->put_Port(port);
}

String Ftp2::get_Username() {
    vantrel::XString out;
    m_ftp->get_Username(out);
    return fromX(out);
}

void Ftp2::put_Username(const String &user) {
    vantrel::XString x = VtMarshal::ToX(user);
    m_ftp->put_Username(x);
}

String Ftp2::get_Password() {
    vantrel::XString out;
    m_ftp->get_Password(out);
    return fromX(out);
}

void Ftp2::put_Password(const String &password) {
    vantrel::XString x = VtMarshal::ToX(password);
    m_ftp->put_Password(x);
}

bool Ftp2::get_Passive() {
    return m_ftp->get_Passive();
}

void Ftp2::put_Passive(bool on) {
    m_ftp->put_Passive(on);
}

String Ftp2::get_ListPattern() {
    vantrel::XString out;
    m_ftp->get_ListPattern(out);
    return fromX(out);
}

void Ftp2::put_ListPattern(const String &pattern) {
    vantrel::XString x = VtMarshal::ToX(pattern);
    m_ftp->put_ListPattern(x);
}

bool Ftp2::get_KeepSessionLog() {
    return m_ftp->get_KeepSessionLog();
}

void Ftp2::put_KeepSessionLog(bool on) {
    m_ftp->put_KeepSessionLog(on);
}

String Ftp2::get_SessionLog() {
    vantrel::XString out;
    m_ftp->get_SessionLogX(out);
    return fromX(out);
}

void Ftp2::ClearSessionLog() {
    m_ftp->ClearSessionLog();
}

int32_t Ftp2::get_ReadTimeout() {
    return m_ftp->get_ReadTimeout();
}

void Ftp2::put_ReadTimeout(int32_t secs) {
    m_ftp->put_ReadTimeout(secs);
}

int32_t Ftp2::get_ConnectTimeout() {
    return m_ftp->get_ConnectTimeout();
}

void Ftp2::put_ConnectTimeout(int32_t secs) {
    m_ftp->put_ConnectTimeout(secs);
}

int32_t Ftp2::get_ProgressMonSize() {
    return m_ftp->get_ProgressMonSize();
}

void Ftp2::put_ProgressMonSize(int32_t size) {
    m_ftp->put_ProgressMonSize(size);
}

bool Ftp2::get_SkipFinalReply() {
    return m_ftp->get_SkipFinalReply();
}

void Ftp2::put_SkipFinalReply(bool on) {
    m_ftp->put_SkipFinalReply(on);
}

// Does not ask m_ftp: a fixed literal is returned, so a value set with put_Proxy cannot be read
// back here.
String Ftp2::get_Proxy() {
    return String(u"");
}

void Ftp2::put_Proxy(const String &proxy) {
    vantrel::XString x = VtMarshal::ToX(proxy);
    m_ftp->put_Proxy(x);
}

String Ftp2::get_Version() {
    vantrel::XString out;
    m_ftp->get_Version(out);
    return fromX(out);
}

bool Ftp2::get_IsConnected() {
    return m_ftp->get_IsConnected();
}

bool Ftp2::Connect() {
    return m_ftp->Connect();
}

bool Ftp2::Disconnect() {
    return m_ftp->Disconnect();
}

String Ftp2::GetCurrentRemoteDir() {
    vantrel::XString out;
    // A failed call gives a default String instead of the converted buffer, unlike Syst and Stat,
    // which convert their buffer without a test.
    if (!m_ftp->GetCurrentRemoteDir(out))
        return String();
    return fromX(out);
}

bool Ftp2::ChangeRemoteDir(const String &dir) {
    vantrel::XString x = VtMarshal::ToX(dir);
    return m_ftp->ChangeRemoteDir(x);
}

bool Ftp2::CreateRemoteDir(const String &dir) {
    vantrel::XString x = VtMarshal::ToX(dir);
    return m_ftp->CreateRemoteDir(x);
}

bool Ftp2::RemoveRemoteDir(const String &dir) {
    vantrel::XString x = VtMarshal::ToX(dir);
    return m_ftp->RemoveRemoteDir(x);
}

bool Ftp2::DeleteRemoteFile(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    return m_ftp->DeleteRemoteFile(x);
}

// Both names belong to the server, so they are converted as plain text and not as local paths. The
// order is the existing name first, then the new one.
bool Ftp2::RenameRemoteFile(const String &from, const String &to) {
    vantrel::XString a = VtMarshal::ToX(from);
    vantrel::XString b = VtMarshal::ToX(to);
    return m_ftp->RenameRemoteFile(a, b);
}

bool Ftp2::SetTypeBinary() {
    return m_ftp->SetTypeBinary();
}

bool Ftp2::SetTypeAscii() {
    return m_ftp->SetTypeAscii();
}

bool Ftp2::Site(const String &params) {
    vantrel::XString x = VtMarshal::ToX(params);
    return m_ftp->Site(x);
}

String Ftp2::Syst() {
    vantrel::XString out;
    // No result is tested, so the text in the buffer is all the caller gets to judge the outcome
    // by.
    m_ftp->Syst(out);
    return fromX(out);
}

String Ftp2::Stat() {
    vantrel::XString out;
    m_ftp->Stat(out);
    return fromX(out);
}

// Uses separate buffers for the command and the reply. As in Syst, the reply is returned without a
// test for failure.
String Ftp2::SendCommand(const String &command) {
    vantrel::XString x = VtMarshal::ToX(command);
    vantrel::XString out;
    m_ftp->SendCommand(x, out);
    return fromX(out);
}

// The remote name is plain text for the server, while the local one must pass PathToX. A refused
// local path returns false before the native object is asked for anything.
bool Ftp2::GetFile(const String &remote, const String &local) {
    vantrel::XString r = VtMarshal::ToX(remote);
    vantrel::XString l;
    if (!VtMarshal::PathToX(local, l))
        return false;
    return withEvents(m_enableEvents, m_myHashCode,
                      [&](vantrel::FtpCallback *sink) { return m_ftp->GetFile(r, l, sink); });
}

// The argument order is the reverse of GetFile: source first, so the local path leads here. The
// path is checked before the remote name is converted.
bool Ftp2::PutFile(const String &local, const String &remote) {
    vantrel::XString l;
    if (!VtMarshal::PathToX(local, l))
        return false;
    vantrel::XString r = VtMarshal::ToX(remote);
    return withEvents(m_enableEvents, m_myHashCode,
                      [&](vantrel::FtpCallback *sink) { return m_ftp->PutFile(l, r, sink); });
}

// Follows the same steps as PutFile and differs only in the native call, so a change to path
// handling or events in one belongs in the other too.
bool Ftp2::AppendFile(const String &local, const String &remote) {
    vantrel::XString l;
    if (!VtMarshal::PathToX(local, l))
        return false;
    vantrel::XString r = VtMarshal::ToX(remote);
    return withEvents(m_enableEvents, m_myHashCode,
                      [&](vantrel::FtpCallback *sink) { return m_ftp->AppendFile(l, r, sink); });
}

ByteArray Ftp2::GetRemoteFileBinaryData(const String &remote) {
    vantrel::XString r = VtMarshal::ToX(remote);
    vantrel::DataBuffer out;
    // The result is kept because it decides whether the buffer may be returned at all.
    const bool ok = withEvents(m_enableEvents, m_myHashCode, [&](vantrel::FtpCallback *sink) {
        return m_ftp->GetRemoteFileBinaryData(r, out, sink);
    });
    // Bytes received before a failure are dropped, so the caller never mistakes a partial download
    // for the file.
    return ok ? VtMarshal::DbToByteArray(out) : ByteArray();
}

String Ftp2::GetRemoteFileTextData(const String &remote) {
    vantrel::XString r = VtMarshal::ToX(remote);
    vantrel::XString out;
    // The result is not used, unlike in GetRemoteFileBinaryData: after a failure the caller gets
    // whatever text the buffer holds.
    withEvents(m_enableEvents, m_myHashCode, [&](vantrel::FtpCallback *sink) {
        return m_ftp->GetRemoteFileTextData(r, out, sink);
    });
    return fromX(out);
}

bool Ftp2::PutFileFromBinaryData(const String &remote, const ByteArray &data) {
    vantrel::XString r = VtMarshal::ToX(remote);
    vantrel::DataBuffer db;
    // The bytes are put in a native buffer before the upload starts; if that fails, nothing is
    // sent and the result is false.
    if (!VtMarshal::AppendToDb(data, db))
        return false;
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::FtpCallback *sink) {
        return m_ftp->PutFileFromBinaryData(r, db, sink);
    });
}

// Shares the preparation of PutFileFromBinaryData, including the early false when the buffer
// cannot be filled; only the native call differs.
bool Ftp2::AppendFileFromBinaryData(const String &remote, const ByteArray &data) {
    vantrel::XString r = VtMarshal::ToX(remote);
    vantrel::DataBuffer db;
    if (!VtMarshal::AppendToDb(data, db))
        return false;
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::FtpCallback *sink) {
        return m_ftp->AppendFileFromBinaryData(r, db, sink);
    });
}

// The charset travels as a name beside the text. No encoding into bytes happens here; that is left
// to the native call.
bool Ftp2::PutFileFromTextData(const String &remote, const String &text, const String &charset) {
    vantrel::XString r = VtMarshal::ToX(remote);
    vantrel::XString t = VtMarshal::ToX(text);
    vantrel::XString c = VtMarshal::ToX(charset);
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::FtpCallback *sink) {
        return m_ftp->PutFileFromTextData(r, t, c, sink);
    });
}

bool Ftp2::AppendFileFromTextData(const String &remote, const String &text, const String &charset) {
    vantrel::XString r = VtMarshal::ToX(remote);
    vantrel::XString t = VtMarshal::ToX(text);
    vantrel::XString c = VtMarshal::ToX(charset);
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::FtpCallback *sink) {
        return m_ftp->AppendFileFromTextData(r, t, c, sink);
    });
}

// The pattern is matched against remote entries, so it is converted as text and not as a local
// path. The result is ignored and the buffer returned as it stands.
String Ftp2::GetTextDirListing(const String &pattern) {
    vantrel::XString p = VtMarshal::ToX(pattern);
    vantrel::XString out;
    withEvents(m_enableEvents, m_myHashCode,
               [&](vantrel::FtpCallback *sink) { return m_ftp->GetTextDirListing(p, out, sink); });
    return fromX(out);
}

// Works like GetTextDirListing, with the native object producing XML into the buffer.
String Ftp2::GetXmlDirListing(const String &pattern) {
    vantrel::XString p = VtMarshal::ToX(pattern);
    vantrel::XString out;
    withEvents(m_enableEvents, m_myHashCode,
               [&](vantrel::FtpCallback *sink) { return m_ftp->GetXmlDirListing(p, out, sink); });
    return fromX(out);
}

// Although it reads like a plain property, this runs with the event sink, as a transfer does. The
// native number is passed on unchanged.
int32_t Ftp2::get_NumFilesAndDirs() {
    return withEvents(m_enableEvents, m_myHashCode,
                      [&](vantrel::FtpCallback *sink) { return m_ftp->get_NumFilesAndDirs(sink); });
}

// The index is not checked here and no failure is reported apart from the text, so callers should
// stay within the count from get_NumFilesAndDirs.
String Ftp2::GetFilename(int32_t index) {
    vantrel::XString out;
    withEvents(m_enableEvents, m_myHashCode,
               [&](vantrel::FtpCallback *sink) { return m_ftp->GetFilename(index, out, sink); });
    return fromX(out);
}

bool Ftp2::GetIsDirectory(int32_t index) {
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::FtpCallback *sink) {
        return m_ftp->GetIsDirectory(index, sink);
    });
}

// The result is limited to 2,147,483,647 by its type. A file of 3 GiB has 3,221,225,472 bytes and
// does not fit, so use GetSizeStr where entries may be that large.
int32_t Ftp2::GetSize(int32_t index) {
    return withEvents(m_enableEvents, m_myHashCode,
                      [&](vantrel::FtpCallback *sink) { return m_ftp->GetSize(index, sink); });
}

// Carries the size as text, so the int32_t limit of GetSize does not apply to the return value.
String Ftp2::GetSizeStr(int32_t index) {
    vantrel::XString out;
    withEvents(m_enableEvents, m_myHashCode,
               [&](vantrel::FtpCallback *sink) { return m_ftp->GetSizeStr(index, out, sink); });
    return fromX(out);
}

// Has the same int32_t limit as GetSize, but finds the entry by name instead of by index.
int32_t Ftp2::GetSizeByName(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    return withEvents(m_enableEvents, m_myHashCode,
                      [&](vantrel::FtpCallback *sink) { return m_ftp->GetSizeByName(x, sink); });
}

// The native call fills st and reports success, and dateOf combines the two. A failed call and a
// date out of range both come back as DateTime(), so the caller cannot tell them apart from the
// value.
DateTime Ftp2::GetLastModifiedTime(int32_t index) {
    vantrel::platform::SystemTime st;
    const bool ok = withEvents(m_enableEvents, m_myHashCode, [&](vantrel::FtpCallback *sink) {
        return m_ftp->GetLastModifiedSysTime(index, st, sink);
    });
    return dateOf(ok, st);
}

DateTime Ftp2::GetCreateTime(int32_t index) {
    vantrel::platform::SystemTime st;
    const bool ok = withEvents(m_enableEvents, m_myHashCode, [&](vantrel::FtpCallback *sink) {
        return m_ftp->GetCreateSysTime(index, st, sink);
    });
    return dateOf(ok, st);
}

DateTime Ftp2::GetLastAccessTime(int32_t index) {
    vantrel::platform::SystemTime st;
    const bool ok = withEvents(m_enableEvents, m_myHashCode, [&](vantrel::FtpCallback *sink) {
        return m_ftp->GetLastAccessSysTime(index, st, sink);
    });
    return dateOf(ok, st);
}

// Looks the entry up by name but reports failure exactly as the index version does. The other two
// ByName methods follow the same steps.
DateTime Ftp2::GetLastModifiedTimeByName(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    vantrel::platform::SystemTime st;
    const bool ok = withEvents(m_enableEvents, m_myHashCode, [&](vantrel::FtpCallback *sink) {
        return m_ftp->GetLastModifiedSysTimeByName(x, st, sink);
    });
    return dateOf(ok, st);
}

DateTime Ftp2::GetCreateTimeByName(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    vantrel::platform::SystemTime st;
    const bool ok = withEvents(m_enableEvents, m_myHashCode, [&](vantrel::FtpCallback *sink) {
        return m_ftp->GetCreateSysTimeByName(x, st, sink);
    });
    return dateOf(ok, st);
}

DateTime Ftp2::GetLastAccessTimeByName(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    vantrel::platform::SystemTime st;
    const bool ok = withEvents(m_enableEvents, m_myHashCode, [&](vantrel::FtpCallback *sink) {
        return m_ftp->GetLastAccessSysTimeByName(x, st, sink);
    });
    return dateOf(ok, st);
}

int32_t Ftp2::DeleteMatching(const String &pattern) {
    vantrel::XString x = VtMarshal::ToX(pattern);
    return withEvents(m_enableEvents, m_myHashCode,
                      [&](vantrel::FtpCallback *sink) { return m_ftp->DeleteMatching(x, sink); });
}

// The pattern names remote files and is converted as text; only the target directory is a local
// path.
int32_t Ftp2::MGetFiles(const String &pattern, const String &localDir) {
    vantrel::XString p = VtMarshal::ToX(pattern);
    vantrel::XString dir;
    // A refused directory gives -1, which keeps it apart from a result of zero files.
    if (!VtMarshal::PathToX(localDir, dir))
        return -1;
    return withEvents(m_enableEvents, m_myHashCode,
                      [&](vantrel::FtpCallback *sink) { return m_ftp->MGetFiles(p, dir, sink); });
}

int32_t Ftp2::MPutFiles(const String &pattern) {
    vantrel::XString p;
    // Here the pattern selects local files, so unlike in MGetFiles it has to pass PathToX. Refusal
    // again gives -1.
    if (!VtMarshal::PathToX(pattern, p))
        return -1;
    return withEvents(m_enableEvents, m_myHashCode,
                      [&](vantrel::FtpCallback *sink) { return m_ftp->MPutFiles(p, sink); });
}

bool Ftp2::PutTree(const String &localDir) {
    vantrel::XString dir;
    if (!VtMarshal::PathToX(localDir, dir))
        return false;
    // The native call needs a plan buffer in both of its uses. Here its content is discarded;
    // CreatePlan is the method that returns it.
    vantrel::StringBuffer plan;
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::FtpCallback *sink) {
        return m_ftp->PutTree(dir, plan, false, sink);
    });
}

String Ftp2::CreatePlan(const String &localDir) {
    vantrel::XString dir;
    if (!VtMarshal::PathToX(localDir, dir))
        return String(u"");
    vantrel::StringBuffer plan;
    // The same native call as in PutTree, but with the third argument true and the plan kept. The
    // null sink means no events are raised through this object, even when they are enabled. The
    // result is not tested.
    m_ftp->PutTree(dir, plan, true, nullptr);
    // The plan is held as UTF-8 bytes in a StringBuffer, not an XString, so fromX cannot be used.
    return VtMarshal::Utf8ToString(plan.getString());
}

// The plan is passed as text, in the form CreatePlan returns, while doneFile is a local path. The
// native call gets no event sink.
bool Ftp2::PutPlan(const String &plan, const String &doneFile) {
    vantrel::XString p = VtMarshal::ToX(plan);
    vantrel::XString done;
    if (!VtMarshal::PathToX(doneFile, done))
        return false;
    return m_ftp->PutPlan(p, done);
}

// The error helpers work on the native object itself, so each facade reports on its own m_ftp.
String Ftp2::get_LastErrorText() {
    return lastErrorText(*m_ftp);
}

String Ftp2::get_LastErrorXml() {
    return lastErrorXml(*m_ftp);
}

String Ftp2::get_LastErrorHtml() {
    return lastErrorHtml(*m_ftp);
}

bool Ftp2::SaveLastError(const String &path) {
    return saveLastError(*m_ftp, path);
}

} // namespace Vantrel
