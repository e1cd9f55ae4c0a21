/*
 * Forwards the FTP facade's properties and operations to one Ftp2 engine, converting between
 * XString and the byte strings the engine takes. A typical operation opens a FacadeContext, turns
 * its names into checked buffers with wireText or utf8Text, builds an optional progress monitor,
 * calls the engine and passes the result through finish. Remote names travel as ANSI bytes, while
 * local paths are UTF-8. The entry getters by index or name work on the engine's current listing,
 * which must be ensured before an entry is read.
 */
#include "include/web/ClsFtp2.h"

#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/XString.h"
#include "web/ftp/Ftp2.h"
#include "web/ftp/FtpCallback.h"

#include <memory>
#include <string>

namespace vantrel {

// Without a sink the result is null, and callers hand that null on to the engine and to finish, so
// an operation needs no separate path for running without progress.
std::unique_ptr<ProgressMonitor> ClsFtp2::monitorFor(FtpCallback *sink, uint64_t total) {
    if (sink == nullptr)
        return nullptr;
    auto monitor = std::make_unique<ProgressMonitor>(sink, 0);
    // The 64-bit total goes in as a low and a high half: 5368709120 (5 GiB) is passed as low
    // 1073741824 and high 1.
    monitor->beginCount64(static_cast<uint32_t>(total), static_cast<uint32_t>(total >> 32));
    return monitor;
}

// Consumes what is left of the monitor's count only after success; a failed operation leaves the
// count where it stopped. The result passes through unchanged, so callers can return this call
// directly. A null monitor is allowed.
bool ClsFtp2::finish(ProgressMonitor *monitor, bool ok) {
    if (monitor != nullptr && ok)
        monitor->consumeRemaining();
    return ok;
}

// The facade owns the engine from construction to destruction, which is why the methods use
// m_engine without a null check.
ClsFtp2::ClsFtp2() : m_engine(new Ftp2()) {}

ClsFtp2::~ClsFtp2() {
    delete m_engine;
}

// Copies the ANSI form of a remote name or command into `out` and returns false when the engine
// refuses to send it. Callers must stop on false, before anything goes to the server.
bool ClsFtp2::wireText(XString &text, StringBuffer &out) {
    // Called for its effect on the XString, not for its result: the raw buffer read below has to
    // hold the ANSI form first.
    text.getAnsi();
    out.clear();
    // The buffer is appended as a whole instead of as a C string, so a NUL inside the text reaches
    // the check below and does not cut the name short.
    out.appendSb(text.getAnsiSbRaw());
    return !Ftp2::refuseUnsendable(out, getLog());
}

// The UTF-8 counterpart of wireText, used for local paths and for the SITE parameters. The same
// check applies, so a local path with refused content fails before the file system is touched.
bool ClsFtp2::utf8Text(XString &text, StringBuffer &out) {
    text.getUtf8();
    out.clear();
    out.appendSb(text.getUtf8SbRaw());
    return !Ftp2::refuseUnsendable(out, getLog());
}

void ClsFtp2::get_Hostname(XString &out) {
    out.setFromAnsi(m_engine->getHostname().getString());
}

void ClsFtp2::put_Hostname(XString &host) {
    m_engine->setHostname(host.getAnsi());
}

int ClsFtp2::get_Port() {
    return m_engine->getPort();
}

void ClsFtp2::put_Port(int port) {
    m_engine->setPort(port);
}

void ClsFtp2::get_Username(XString &out) {
    out.setFromAnsi(m_engine->getUsername().getString());
}

void ClsFtp2::put_Username(XString &user) {
    // Every byte is kept, so that a NUL makes the login refuse the name rather than cut it.
    user.getAnsi();
    m_engine->setUsername(user.getAnsiSbRaw());
}

void ClsFtp2::get_Password(XString &out) {
    out.setFromAnsi(m_engine->getPassword().getString());
}

void ClsFtp2::put_Password(XString &password) {
    // Goes through the raw buffer as put_Username does, so the engine receives every byte of the
    // password and not just those before a NUL.
    password.getAnsi();
    m_engine->setPassword(password.getAnsiSbRaw());
}

bool ClsFtp2::get_Passive() {
    return m_engine->getPassive();
}

void ClsFtp2::put_Passive(bool on) {
    m_engine->setPassive(on);
}

void ClsFtp2::get_ListPattern(XString &out) {
    out.setFromAnsi(m_engine->getListPattern().getString());
}

void ClsFtp2::put_ListPattern(XString &pattern) {
    // Every byte is kept, so that a NUL makes the listing refuse the pattern rather than cut it.
    pattern.getAnsi();
    m_engine->setListPattern(pattern.getAnsiSbRaw());
}

bool ClsFtp2::get_KeepSessionLog() {
    return m_engine->getKeepSessionLog();
}

void ClsFtp2::put_KeepSessionLog(bool on) {
    m_engine->setKeepSessionLog(on);
}

void ClsFtp2::get_SessionLogX(XString &out) {
    // The log is copied into a local buffer first, so the caller gets a snapshot that later
    // session traffic does not change.
    StringBuffer text;
    m_engine->getSessionLog(text);
    out.setFromAnsi(text.getString());
}

void ClsFtp2::ClearSessionLog() {
    m_engine->clearSessionLog();
}

int ClsFtp2::get_ReadTimeout() {
    return m_engine->getReadTimeout();
}

void ClsFtp2::put_ReadTimeout(int secs) {
    m_engine->setReadTimeout(secs);
}

int ClsFtp2::get_ConnectTimeout() {
    return m_engine->getConnectTimeout();
}

void ClsFtp2::put_ConnectTimeout(int secs) {
    m_engine->setConnectTimeout(secs);
}

int ClsFtp2::get_ProgressMonSize() {
    return m_engine->getProgressMonSize();
}

void ClsFtp2::put_ProgressMonSize(int size) {
    m_engine->setProgressMonSize(size);
}

bool ClsFtp2::get_SkipFinalReply() {
    return m_engine->getSkipFinalReply();
}

void ClsFtp2::put_SkipFinalReply(bool on) {
    m_engine->setSkipFinalReply(on);
}

void ClsFtp2::put_Proxy(XString &proxy) {
    m_proxy.setString(proxy.getAnsi());
}

void ClsFtp2::get_Version(XString &out) {
    out.setFromUtf8("1.5.0");
}

bool ClsFtp2::get_IsConnected() {
    return m_engine->isConnectedProbe();
}

// Login is tried only after the connection and greeting succeeded; a false result can come from
// either step, and the log tells which.
bool ClsFtp2::Connect() {
    FacadeContext ctx(*this, "Connect");
    return m_engine->connectAndGreet(getLog()) && m_engine->login(getLog());
}

// Reports true whatever the engine did, so callers cannot use the result to learn whether a
// connection was open.
bool ClsFtp2::Disconnect() {
    FacadeContext ctx(*this, "Disconnect");
    m_engine->disconnect(getLog());
    return true;
}

bool ClsFtp2::GetCurrentRemoteDir(XString &out) {
    FacadeContext ctx(*this, "GetCurrentRemoteDir");
    // Cleared before the request, so a failure leaves `out` empty and not with an older directory.
    out.clear();
    StringBuffer dir;
    if (!m_engine->printWorkingDirectory(dir, getLog())) {
        getLog().logError("Failed to get current remote directory");
        return false;
    }
    out.setFromAnsi(dir.getString());
    return true;
}

bool ClsFtp2::ChangeRemoteDir(XString &dir) {
    FacadeContext ctx(*this, "ChangeRemoteDir");
    StringBuffer name;
    // The && order matters: the directory is changed only with a name that passed wireText. The
    // other directory and file commands below follow the same pattern.
    return wireText(dir, name) && m_engine->changeDirectory(name.getString(), getLog());
}

bool ClsFtp2::CreateRemoteDir(XString &dir) {
    FacadeContext ctx(*this, "CreateRemoteDir");
    StringBuffer name;
    return wireText(dir, name) && m_engine->makeDirectory(name.getString(), getLog());
}

bool ClsFtp2::RemoveRemoteDir(XString &dir) {
    FacadeContext ctx(*this, "RemoveRemoteDir");
    StringBuffer name;
    return wireText(dir, name) && m_engine->removeDirectory(name.getString(), getLog());
}

bool ClsFtp2::DeleteRemoteFile(XString &name) {
    FacadeContext ctx(*this, "DeleteRemoteFile");
    StringBuffer wire;
    return wireText(name, wire) && m_engine->deleteFile(wire.getString(), getLog());
}

bool ClsFtp2::RenameRemoteFile(XString &from, XString &to) {
    FacadeContext ctx(*this, "RenameRemoteFile");
    StringBuffer a;
    StringBuffer b;
    // Both names are checked before the rename starts, so a refused target name cannot leave a
    // half-finished rename sequence on the server.
    return wireText(from, a) && wireText(to, b) &&
           m_engine->renameFile(a.getString(), b.getString(), getLog());
}

bool ClsFtp2::SetTypeBinary() {
    FacadeContext ctx(*this, "SetTransferModeBinary");
    // 'I' is FTP's image type, which transfers bytes unchanged.
    return m_engine->setTransferType('I', getLog());
}

bool ClsFtp2::SetTypeAscii() {
    FacadeContext ctx(*this, "SetTransferModeAscii");
    // 'A' is FTP's ASCII type, under which line ends may be converted in transit, so it suits text
    // files and would damage binary ones.
    return m_engine->setTransferType('A', getLog());
}

bool ClsFtp2::Site(XString &params) {
    FacadeContext ctx(*this, "Site");
    StringBuffer text;
    if (!utf8Text(params, text))
        return false;
    // Trimmed after the check in utf8Text, so an unsendable character at either end still refuses
    // the call and is not quietly removed.
    text.trimWhitespace();
    return m_engine->site(text.getString(), getLog());
}

bool ClsFtp2::Syst(XString &out) {
    FacadeContext ctx(*this, "Syst");
    StringBuffer text;
    const bool ok = m_engine->syst(text, getLog());
    // The reply text is handed over before the result is returned, so a caller can read what was
    // received even when the command failed. Stat does the same.
    out.setFromUtf8(text.getString());
    return ok;
}

bool ClsFtp2::Stat(XString &out) {
    FacadeContext ctx(*this, "Stat");
    StringBuffer text;
    const bool ok = m_engine->stat(text, getLog());
    out.setFromUtf8(text.getString());
    return ok;
}

bool ClsFtp2::SendCommand(XString &command, XString &out) {
    FacadeContext ctx(*this, "SendCommand");
    // Cleared first, so a command refused by wireText, which is not sent, leaves no reply from an
    // earlier call behind.
    out.clear();
    StringBuffer text;
    if (!wireText(command, text))
        return false;
    StringBuffer reply;
    const bool ok = m_engine->sendCommand(text.getString(), reply, getLog());
    // Set for failures too: a server's refusal is often just what the caller of a raw command
    // wants to read.
    out.setFromUtf8(reply.getString());
    return ok;
}

bool ClsFtp2::GetFile(XString &remote, XString &local, FtpCallback *sink) {
    FacadeContext ctx(*this, "GetFile");
    StringBuffer name;
    StringBuffer path;
    if (!wireText(remote, name) || !utf8Text(local, path))
        return false;
    // Only the local path is trimmed. The remote name goes out as given, since spaces can be part
    // of it.
    path.trimWhitespace();
    // No total is given here, because this method does not ask for the remote size.
    auto monitor = monitorFor(sink);
    // The third argument is true for a single file and false in MGetFiles, where one monitor with
    // a combined total serves several files.
    return finish(monitor.get(), m_engine->retrieveToFile(name.getString(), monitor.get(), true,
                                                          path.getString(), getLog()));
}

// The common body of PutFile and AppendFile; `append` picks the engine call and `context` names
// the public operation in the log.
bool ClsFtp2::putLocalFile(const char *context, bool append, XString &local, XString &remote,
                           FtpCallback *sink) {
    FacadeContext ctx(*this, context);
    StringBuffer path;
    StringBuffer name;
    if (!utf8Text(local, path) || !wireText(remote, name))
        return false;
    path.trimWhitespace();
    XString x;
    x.setFromUtf8(path.getString());
    // The size is needed for the progress total, and it doubles as an early check: a negative
    // result ends the call before the server is asked to store anything. It also makes the cast to
    // unsigned below valid.
    const int64_t size = FileSys::fileSizeX(x, &getLog());
    if (size < 0)
        return false;
    auto monitor = monitorFor(sink, static_cast<uint64_t>(size));
    const bool ok = append ? m_engine->appendFileFromPath(name.getString(), path.getString(),
                                                          monitor.get(), getLog())
                           : m_engine->putFileFromPath(name.getString(), path.getString(),
                                                       monitor.get(), getLog());
    return finish(monitor.get(), ok);
}

bool ClsFtp2::PutFile(XString &local, XString &remote, FtpCallback *sink) {
    return putLocalFile("PutFile", false, local, remote, sink);
}

bool ClsFtp2::AppendFile(XString &local, XString &remote, FtpCallback *sink) {
    return putLocalFile("AppendFile", true, local, remote, sink);
}

bool ClsFtp2::GetRemoteFileBinaryData(XString &remote, DataBuffer &out, FtpCallback *sink) {
    FacadeContext ctx(*this, "GetRemoteFileBinaryData");
    // Cleared before the name check, so a refused name leaves an empty buffer. The engine then
    // writes straight into `out`, unlike GetRemoteFileTextData, which goes through a scratch
    // buffer.
    out.clear();
    StringBuffer name;
    if (!wireText(remote, name))
        return false;
    auto monitor = monitorFor(sink);
    return finish(monitor.get(),
                  m_engine->retrieveToMemory(name.getString(), monitor.get(), true, out, getLog()));
}

// Downloads into memory and reads the bytes as ANSI text. The transfer fills `scratch`, so `out`
// stays empty unless the whole download succeeded.
bool ClsFtp2::GetRemoteFileTextData(XString &remote, XString &out, FtpCallback *sink) {
    FacadeContext ctx(*this, "GetRemoteFileTextData");
    out.clear();
    StringBuffer name;
    if (!wireText(remote, name))
        return false;
    auto monitor = monitorFor(sink);
    DataBuffer scratch;
    if (!finish(monitor.get(), m_engine->retrieveToMemory(name.getString(), monitor.get(), true,
                                                          scratch, getLog())))
        return false;
    // The length is passed along because file content has no terminator of its own and may contain
    // NUL bytes.
    out.setFromAnsiN(reinterpret_cast<const char *>(scratch.getData2()),
                     static_cast<int>(scratch.getSize()));
    return true;
}

// The common body of the binary put and append operations. The data is already in memory, so its
// size serves directly as the progress total.
bool ClsFtp2::putMemory(const char *context, bool append, XString &remote, const DataBuffer &data,
                        FtpCallback *sink) {
    FacadeContext ctx(*this, context);
    StringBuffer name;
    if (!wireText(remote, name))
        return false;
    auto monitor = monitorFor(sink, data.getSize());
    const bool ok =
        append ? m_engine->appendFromMemory(name.getString(), data, monitor.get(), getLog())
               : m_engine->putFromMemory(name.getString(), data, monitor.get(), getLog());
    return finish(monitor.get(), ok);
}

bool ClsFtp2::PutFileFromBinaryData(XString &remote, const DataBuffer &data, FtpCallback *sink) {
    return putMemory("PutFileFromBinaryData", false, remote, data, sink);
}

bool ClsFtp2::AppendFileFromBinaryData(XString &remote, const DataBuffer &data, FtpCallback *sink) {
    return putMemory("AppendFileFromBinaryData", true, remote, data, sink);
}

// The common body of the text put and append operations: converts the text to the named charset,
// then sends the converted bytes from memory.
bool ClsFtp2::putText(const char *context, bool append, XString &remote, XString &text,
                      XString &charset, FtpCallback *sink) {
    FacadeContext ctx(*this, context);
    StringBuffer name;
    if (!wireText(remote, name))
        return false;
    const StringBuffer &utf8 = text.getUtf8Sb();
    DataBuffer converted;
    EncodingConvert conv;
    // 65001 is the code page number of UTF-8, the form in which the text is read from the XString.
    const bool convertedOk = conv.convertToName(65001, charset.getUtf8(), utf8.getString(),
                                                static_cast<uint32_t>(utf8.getSize()), converted);
    // A charset that converts nothing would store an empty file in place of the text.
    if (!convertedOk || (utf8.getSize() > 0 && converted.getSize() == 0)) {
        getLog().logError("Failed to convert the text to the charset.");
        getLog().logData("charset", charset.getUtf8());
        return false;
    }
    // The total is the converted size, as those are the bytes sent: a lone "é" is 2 bytes in UTF-8
    // but counts 1 when the charset is iso-8859-1.
    auto monitor = monitorFor(sink, converted.getSize());
    const bool ok =
        append ? m_engine->appendFromMemory(name.getString(), converted, monitor.get(), getLog())
               : m_engine->putFromMemory(name.getString(), converted, monitor.get(), getLog());
    return finish(monitor.get(), ok);
}

bool ClsFtp2::PutFileFromTextData(XString &remote, XString &text, XString &charset,
                                  FtpCallback *sink) {
    return putText("PutFileFromTextData", false, remote, text, charset, sink);
}

bool ClsFtp2::AppendFileFromTextData(XString &remote, XString &text, XString &charset,
                                     FtpCallback *sink) {
    return putText("AppendFileFromTextData", true, remote, text, charset, sink);
}

bool ClsFtp2::GetTextDirListing(XString &pattern, XString &out, FtpCallback *sink) {
    FacadeContext ctx(*this, "GetTextDirListing");
    out.clear();
    StringBuffer p;
    if (!wireText(pattern, p))
        return false;
    auto monitor = monitorFor(sink);
    StringBuffer raw;
    const bool ok = m_engine->getTextListing(p.getString(), raw, getLog(), monitor.get());
    // Copied whether or not the listing succeeded, so `ok` and not an empty `out` is the sign of
    // failure. GetXmlDirListing behaves the same way.
    out.setFromAnsi(raw.getString());
    return ok;
}

bool ClsFtp2::GetXmlDirListing(XString &pattern, XString &out, FtpCallback *sink) {
    FacadeContext ctx(*this, "GetXmlDirListing");
    out.clear();
    StringBuffer p;
    if (!wireText(pattern, p))
        return false;
    auto monitor = monitorFor(sink);
    StringBuffer xml;
    const bool ok = m_engine->getXmlListing(p.getString(), xml, getLog(), monitor.get());
    out.setFromAnsi(xml.getString());
    return ok;
}

// The gate for the entry getters: indices and names mean something only against a listing, so they
// call this before touching an entry. It logs the failure, so callers just return their own
// failure value.
bool ClsFtp2::listingReady(ProgressMonitor *monitor) {
    if (m_engine->ensureListing(monitor, getLog()))
        return true;
    getLog().logError("Failed to get directory contents");
    return false;
}

int ClsFtp2::get_NumFilesAndDirs(FtpCallback *sink) {
    auto monitor = monitorFor(sink);
    // The result is not looked at; the count returned is whatever the engine holds afterwards.
    // Callers who must tell a failed listing from an empty directory need another method, such as
    // GetTextDirListing.
    m_engine->ensureListing(monitor.get(), getLog());
    return m_engine->getEntryCount();
}

bool ClsFtp2::GetFilename(int index, XString &out, FtpCallback *sink) {
    FacadeContext ctx(*this, "GetFilename");
    out.clear();
    auto monitor = monitorFor(sink);
    StringBuffer name;
    if (!listingReady(monitor.get()) || !m_engine->getEntryName(index, name))
        return false;
    out.setFromAnsi(name.getString());
    return true;
}

bool ClsFtp2::GetIsDirectory(int index, FtpCallback *sink) {
    FacadeContext ctx(*this, "GetIsDirectory");
    auto monitor = monitorFor(sink);
    // False stands for both "not a directory" and "no listing"; only the log separates the two.
    return listingReady(monitor.get()) && m_engine->probeIsDirectory(index, getLog());
}

int ClsFtp2::GetSize(int index, FtpCallback *sink) {
    FacadeContext ctx(*this, "GetSize");
    auto monitor = monitorFor(sink);
    // -1 marks a missing listing. For sizes beyond the int range, use GetSizeStr.
    return listingReady(monitor.get()) ? m_engine->getEntrySize(index) : -1;
}

bool ClsFtp2::GetSizeStr(int index, XString &out, FtpCallback *sink) {
    FacadeContext ctx(*this, "GetSizeStr");
    out.clear();
    auto monitor = monitorFor(sink);
    if (!listingReady(monitor.get()))
        return false;
    uint32_t low = 0;
    uint32_t high = 0;
    m_engine->getEntrySize64(index, low, high);
    // Joins the two 32-bit halves before formatting: high 1 and low 0 give "4294967296". The cast
    // must come before the shift, as shifting a 32-bit value by 32 is undefined.
    out.setFromUtf8(std::to_string((static_cast<uint64_t>(high) << 32) | low).c_str());
    return true;
}

int ClsFtp2::GetSizeByName(XString &name, FtpCallback *sink) {
    FacadeContext ctx(*this, "GetSizeByName");
    auto monitor = monitorFor(sink);
    StringBuffer wire;
    // The name is checked first, so a refused one returns -1 without causing a listing.
    if (!wireText(name, wire) || !listingReady(monitor.get()))
        return -1;
    return m_engine->getEntrySizeByName(wire.getString());
}

// The common body of the three getters by index; `kind` is one of the Ftp2 time constants and
// selects which time is read.
bool ClsFtp2::entryTime(const char *context, int index, int kind, platform::SystemTime &out,
                        FtpCallback *sink) {
    FacadeContext ctx(*this, context);
    // Reset at the start, so the failure paths here leave a default time and not the caller's old
    // value.
    out = platform::SystemTime();
    auto monitor = monitorFor(sink);
    if (!listingReady(monitor.get()))
        return false;
    // Checked after listingReady, because the entry count belongs to the listing. With 3 entries,
    // indices 0 to 2 pass, while -1 and 3 are logged and refused.
    if (index < 0 || index >= m_engine->getEntryCount()) {
        getLog().logError("Failed to get directory information");
        getLog().logDataInt("index", index);
        return false;
    }
    return m_engine->getEntryTime(index, kind, out);
}

// The counterpart of entryTime for the getters by name, with the same reset of `out` and the same
// order of listing before lookup.
bool ClsFtp2::entryTimeByName(const char *context, XString &name, int kind,
                              platform::SystemTime &out, FtpCallback *sink) {
    FacadeContext ctx(*this, context);
    out = platform::SystemTime();
    auto monitor = monitorFor(sink);
    StringBuffer wire;
    if (!wireText(name, wire) || !listingReady(monitor.get()))
        return false;
    // Looked up separately so that an unknown name is logged as such, distinct from an entry whose
    // time the engine cannot supply.
    if (!m_engine->hasEntryNamed(wire.getString())) {
        getLog().logError("Failed to get directory information");
        getLog().logData("filename", wire.getString());
        return false;
    }
    return m_engine->getEntryTimeByName(wire.getString(), kind, out);
}

bool ClsFtp2::GetLastModifiedSysTime(int index, platform::SystemTime &out, FtpCallback *sink) {
    // The context names leave out "Sys", so the log shows GetLastModifiedTime for this method; the
    // other time getters do likewise.
    return entryTime("GetLastModifiedTime", index, Ftp2::kLastModified, out, sink);
}

bool ClsFtp2::GetCreateSysTime(int index, platform::SystemTime &out, FtpCallback *sink) {
    return entryTime("GetCreateTime", index, Ftp2::kCreation, out, sink);
}

bool ClsFtp2::GetLastAccessSysTime(int index, platform::SystemTime &out, FtpCallback *sink) {
    return entryTime("GetLastAccessTime", index, Ftp2::kLastAccess, out, sink);
}

bool ClsFtp2::GetLastModifiedSysTimeByName(XString &name, platform::SystemTime &out,
                                           FtpCallback *sink) {
    return entryTimeByName("GetLastModifiedTimeByName", name, Ftp2::kLastModified, out, sink);
}

bool ClsFtp2::GetCreateSysTimeByName(XString &name, platform::SystemTime &out, FtpCallback *sink) {
    return entryTimeByName("GetCreateTimeByName", name, Ftp2::kCreation, out, sink);
}

bool ClsFtp2::GetLastAccessSysTimeByName(XString &name, platform::SystemTime &out,
                                         FtpCallback *sink) {
    return entryTimeByName("GetLastAccessTimeByName", name, Ftp2::kLastAccess, out, sink);
}

} // namespace vantrel
