/*
 * Puts the public Imap class over one native ClsImap, created in the constructor and used by
 * nearly every method; connection, login and mailbox state live there, not in the wrapper. Text is
 * converted to XString before a native call and back to String after it, and native objects return
 * through adoptResult as wrappers owned by the caller. IMAP sets the usual order of calls:
 * connect, log in, select or examine a mailbox, then search, fetch or change flags. The mail size
 * and attachment getters differ, as they read from the Email they are given and not from the
 * session.
 */
#include <Vantrel/Imap.h>

#include "binding/runtime/LastError.h"
#include "binding/runtime/NativeAccess.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "include/mime/ClsEmailBundle.h"
#include "include/mail/ClsImap.h"
#include "include/mail/ClsMailboxes.h"
#include "include/mail/ClsMessageSet.h"
#include "include/foundation/ClsStringArray.h"

namespace Vantrel {

namespace {

// Takes a non-const reference because XToString wants a pointer to the XString, so the text must
// sit in a named local first.
String fromX(vantrel::XString &x) {
    return VtMarshal::XToString(&x);
}

} // namespace

Imap::Imap() : m_imap(new vantrel::ClsImap()) {}

Imap::~Imap() = default;

// The string getters share this shape: the native call fills a local XString, which is converted
// before the local goes away.
String Imap::get_AuthMethod() {
    vantrel::XString out;
    m_imap->get_AuthMethodX(out);
    return fromX(out);
}

void Imap::put_AuthMethod(const String &str) {
    vantrel::XString x = VtMarshal::ToX(str);
    m_imap->put_AuthMethodX(x);
}

bool Imap::get_AutoUnwrapSecurity() {
    return m_imap->get_AutoUnwrap();
}

void Imap::put_AutoUnwrapSecurity(bool bUnwrap) {
    m_imap->put_AutoUnwrap(bUnwrap);
}

int32_t Imap::get_ConnectTimeout() {
    return m_imap->get_ConnectTimeout();
}

void Imap::put_ConnectTimeout(int32_t newVal) {
    m_imap->put_ConnectTimeout(newVal);
}

int32_t Imap::get_ReadTimeout() {
    return m_imap->get_ReadTimeout();
}

void Imap::put_ReadTimeout(int32_t newVal) {
    m_imap->put_ReadTimeout(newVal);
}

String Imap::get_ConnectedToHost() {
    vantrel::XString out;
    m_imap->getConnectedToHostX(out);
    return fromX(out);
}

String Imap::get_LoggedInUser() {
    vantrel::XString out;
    m_imap->getLoggedInUserX(out);
    return fromX(out);
}

String Imap::get_Domain() {
    vantrel::XString out;
    m_imap->get_DomainX(out);
    return fromX(out);
}

void Imap::put_Domain(const String &str) {
    vantrel::XString x = VtMarshal::ToX(str);
    m_imap->put_DomainX(x);
}

String Imap::get_LastAppendedMime() {
    vantrel::XString out;
    m_imap->getLastAppendedMimeX(out);
    return fromX(out);
}

String Imap::get_LastCommand() {
    vantrel::XString out;
    m_imap->getLastCommandX(out);
    return fromX(out);
}

String Imap::get_LastIntermediateResponse() {
    vantrel::XString out;
    m_imap->getLastIntermediateResponseX(out);
    return fromX(out);
}

String Imap::get_LastResponse() {
    vantrel::XString out;
    m_imap->getLastReponseX(out);
    return fromX(out);
}

String Imap::get_LastErrorText() {
    return lastErrorText(*m_imap);
}

String Imap::get_LastErrorXml() {
    return lastErrorXml(*m_imap);
}

String Imap::get_LastErrorHtml() {
    return lastErrorHtml(*m_imap);
}

bool Imap::get_PeekMode() {
    return m_imap->get_PeekMode();
}

void Imap::put_PeekMode(bool bMode) {
    m_imap->put_PeekMode(bMode);
}

bool Imap::get_Ssl() {
    return m_imap->get_Ssl();
}

void Imap::put_Ssl(bool on) {
    m_imap->put_Ssl(on);
}

int32_t Imap::get_Port() {
    return m_imap->get_Port();
}

void Imap::put_Port(int32_t port) {
    m_imap->put_Port(port);
}

// Just the host name is passed; port, SSL and timeouts have their own setters, so set them before
// this call if the connection is to use them.
bool Imap::Connect(const String &hostname) {
    vantrel::XString x = VtMarshal::ToX(hostname);
    return m_imap->connectX(x);
}

// Returns true in every case, so the result says nothing about the session; IsConnected asks the
// native object for its state.
bool Imap::Disconnect() {
    m_imap->disconnect();
    return true;
}

bool Imap::IsConnected() {
    return m_imap->isConnected();
}

bool Imap::IsLoggedIn() {
    return m_imap->isLoggedIn();
}

bool Imap::Login(const String &login, const String &password) {
    vantrel::XString user = VtMarshal::ToX(login);
    vantrel::XString secret = VtMarshal::ToX(password);
    return m_imap->LoginX(user, secret);
}

bool Imap::Logout() {
    return m_imap->logout();
}

bool Imap::SaveLastError(const String &filename) {
    return saveLastError(*m_imap, filename);
}

// A refused command returns a String made from nullptr, and whatever the native call left in out
// is dropped. Only a true result gets its response converted.
String Imap::SendRawCommand(const String &cmd) {
    vantrel::XString x = VtMarshal::ToX(cmd);
    vantrel::XString out;
    if (!m_imap->SendRawCommandX(x, out))
        return nullptr;
    return fromX(out);
}

bool Imap::SelectMailbox(const String &mailbox) {
    vantrel::XString x = VtMarshal::ToX(mailbox);
    return m_imap->selectMailboxX(x);
}

// In IMAP, EXAMINE opens a mailbox read-only, while SELECT opens it for changes, so choose
// SelectMailbox before storing flags or expunging.
bool Imap::ExamineMailbox(const String &mailbox) {
    vantrel::XString x = VtMarshal::ToX(mailbox);
    return m_imap->examineMailboxX(x);
}

bool Imap::CreateMailbox(const String &mailbox) {
    vantrel::XString x = VtMarshal::ToX(mailbox);
    return m_imap->createMailboxX(x);
}

bool Imap::DeleteMailbox(const String &mailbox) {
    vantrel::XString x = VtMarshal::ToX(mailbox);
    return m_imap->deleteMailboxX(x);
}

bool Imap::RenameMailbox(const String &fromMailbox, const String &toMailbox) {
    vantrel::XString from = VtMarshal::ToX(fromMailbox);
    vantrel::XString to = VtMarshal::ToX(toMailbox);
    return m_imap->renameMailboxX(from, to);
}

// Unlike Search, where the native call returns the object, here the wrapper creates the result and
// the native call fills it.
std::unique_ptr<Mailboxes> Imap::ListMailboxes(const String &reference,
                                               const String &wildcardedMailbox) {
    vantrel::XString ref = VtMarshal::ToX(reference);
    vantrel::XString pattern = VtMarshal::ToX(wildcardedMailbox);
    // Held in a unique_ptr so that the early return below frees the list when the native call
    // fails.
    auto boxes = std::make_unique<vantrel::ClsMailboxes>();
    if (!m_imap->listMailboxesX(ref, pattern, *boxes))
        return nullptr;
    // release gives up ownership in the same expression that hands the list to adoptResult, so it
    // isn't deleted twice.
    return adoptResult<Mailboxes>(boxes.release());
}

// bUid is passed along with the criteria. Keep the same choice when using the resulting numbers,
// because an IMAP UID and a sequence number can be equal and still mean different messages.
std::unique_ptr<MessageSet> Imap::Search(const String &criteria, bool bUid) {
    vantrel::XString x = VtMarshal::ToX(criteria);
    return adoptResult<MessageSet>(m_imap->SearchX(x, bUid));
}

std::unique_ptr<MessageSet> Imap::GetAllUids() {
    return adoptResult<MessageSet>(m_imap->GetAllUids());
}

// Expunging renumbers messages in IMAP: if message 3 of 5 is removed, the old 4 and 5 become 3 and
// 4. Sequence numbers saved earlier are then stale, while UIDs still name the same messages.
bool Imap::Expunge() {
    return m_imap->expunge();
}

bool Imap::ExpungeAndClose() {
    return m_imap->expungeAndClose();
}

bool Imap::Copy(int32_t msgId, bool bUid, const String &copyToMailbox) {
    vantrel::XString x = VtMarshal::ToX(copyToMailbox);
    return m_imap->copyX(msgId, bUid, x);
}

// msgId has no meaning without bUid, which says how the number is to be read, so both go down
// together. A failed fetch returns a String made from nullptr.
String Imap::FetchSingleAsMime(int32_t msgId, bool bUid) {
    vantrel::XString out;
    if (!m_imap->FetchSingleAsMimeX(msgId, bUid, out))
        return nullptr;
    return fromX(out);
}

// The null test has to come first, because the native call takes the set by reference and the
// unwrapped pointer is dereferenced to make it.
std::unique_ptr<EmailBundle> Imap::FetchBundle(MessageSet *messageSet) {
    if (!messageSet)
        return nullptr;
    return adoptResult<EmailBundle>(m_imap->FetchBundle(*NativeAccess::native(messageSet)));
}

std::unique_ptr<EmailBundle> Imap::FetchHeaders(MessageSet *messageSet) {
    if (!messageSet)
        return nullptr;
    return adoptResult<EmailBundle>(m_imap->FetchHeaders(*NativeAccess::native(messageSet)));
}

std::unique_ptr<StringArray> Imap::FetchBundleAsMime(MessageSet *messageSet) {
    if (!messageSet)
        return nullptr;
    return adoptResult<StringArray>(m_imap->FetchBundleAsMime(*NativeAccess::native(messageSet)));
}

// Has no failure branch, unlike FetchSingleAsMime: the caller gets whatever text is in out after
// the native call.
String Imap::FetchFlags(int32_t msgId, bool bUid) {
    vantrel::XString out;
    m_imap->FetchFlagsStrX(msgId, bUid, out);
    return fromX(out);
}

bool Imap::AppendMime(const String &mailbox, const String &mimeText) {
    vantrel::XString box = VtMarshal::ToX(mailbox);
    vantrel::XString mime = VtMarshal::ToX(mimeText);
    return m_imap->AppendMimeX(box, mime);
}

bool Imap::SetFlag(int32_t msgId, bool bUid, const String &flagName, int32_t value) {
    vantrel::XString x = VtMarshal::ToX(flagName);
    return m_imap->SetFlagX(msgId, bUid, x, value);
}

bool Imap::StoreFlags(int32_t msgId, bool bUid, const String &flagNames, int32_t value) {
    vantrel::XString x = VtMarshal::ToX(flagNames);
    return m_imap->StoreFlagsX(msgId, bUid, x, value);
}

// The set version of SetFlag. A null set returns false before the dereference, and value is passed
// on as an integer with no check here.
bool Imap::SetFlags(MessageSet *messageSet, const String &flagName, int32_t value) {
    if (!messageSet)
        return false;
    vantrel::XString x = VtMarshal::ToX(flagName);
    return m_imap->SetFlagsX(*NativeAccess::native(messageSet), x, value);
}

std::unique_ptr<Email> Imap::FetchSingle(int32_t msgId, bool bUid) {
    // Clears the native log first, so entries from earlier calls don't mix with those of this
    // fetch. FetchSingleHeader does the same; the other fetch methods here don't.
    m_imap->ClearLog();
    return adoptResult<Email>(m_imap->FetchSingle(msgId, bUid));
}

std::unique_ptr<Email> Imap::FetchSingleHeader(int32_t msgId, bool bUid) {
    m_imap->ClearLog();
    return adoptResult<Email>(m_imap->FetchSingleHeader(msgId, bUid));
}

// Prefers the size recorded in a header field over the size of the email object. With a field
// value of 50000 and a get_Size() of 2000, the result is 50000; without the field it is 2000. This
// matters when the object holds less than the whole message. The session isn't used, and a null
// native email gives 0.
int32_t Imap::GetMailSize(Email *email) {
    vantrel::ClsEmail *e = NativeAccess::native(email);
    if (!e)
        return 0;
    return e->HasHeaderField("vtx-imap-totalsize") ? e->GetHeaderFieldInt("vtx-imap-totalsize")
                                                   : e->get_Size();
}

// Follows the same rule as GetMailSize: a field value of 3 wins even if the object itself holds no
// attachments. Renaming the field here without changing its writer would silently switch to the
// fallback count.
int32_t Imap::GetMailNumAttach(Email *email) {
    vantrel::ClsEmail *e = NativeAccess::native(email);
    if (!e)
        return 0;
    return e->HasHeaderField("vtx-imap-numattach") ? e->GetHeaderFieldInt("vtx-imap-numattach")
                                                   : e->get_NumAttachments();
}

// A result of 0 can stand for a missing email as well as for a native answer of 0. attachIndex
// isn't checked here.
int32_t Imap::GetMailAttachSize(Email *email, int32_t attachIndex) {
    vantrel::ClsEmail *e = NativeAccess::native(email);
    return e ? e->GetImapAttachSize(attachIndex) : 0;
}

String Imap::GetMailAttachFilename(Email *email, int32_t attachIndex) {
    vantrel::ClsEmail *e = NativeAccess::native(email);
    vantrel::XString out;
    // The null test must stay on the left, since the right side calls through e. Either failure
    // returns a String made from nullptr.
    if (!e || !e->GetImapAttachFilenameX(attachIndex, out))
        return nullptr;
    return fromX(out);
}

bool Imap::AppendMail(const String &mailbox, Email *email) {
    if (!email)
        return false;
    vantrel::XString box = VtMarshal::ToX(mailbox);
    return m_imap->AppendMailX(box, NativeAccess::native(email));
}

bool Imap::SetMailFlag(Email *email, const String &flagName, int32_t value) {
    if (!email)
        return false;
    vantrel::XString x = VtMarshal::ToX(flagName);
    return m_imap->SetMailFlagX(NativeAccess::native(email), x, value);
}

// A null email gives 0, which looks the same as a native result of 0, so callers who care must
// test the pointer themselves.
int32_t Imap::GetMailFlag(Email *email, const String &flagName) {
    if (!email)
        return 0;
    vantrel::XString x = VtMarshal::ToX(flagName);
    return m_imap->GetMailFlagX(NativeAccess::native(email), x);
}

bool Imap::RefetchMailFlags(Email *email) {
    if (!email)
        return false;
    return m_imap->RefetchMailFlags(NativeAccess::native(email));
}

// Does not log out or disconnect; call Logout and Disconnect when the session should end at a
// known point.
void Imap::Dispose() {}

} // namespace Vantrel
