/*
 * Puts the public MailMan class over one native ClsMailMan, which holds the SMTP and POP settings
 * and does the sending, fetching and loading. Property methods pass values straight through, while
 * operations convert text to XString, unwrap object arguments and adopt native results as
 * caller-owned wrappers. Many network operations run through withEvents, which supplies a callback
 * sink tied to this object's id. That id is the key in a shared event table, where
 * put_EnableEvents, Dispose and the destructor manage the entry. The settings an operation depends
 * on must be put before it is called.
 */
#include <Vantrel/MailMan.h>

#include "binding/runtime/LastError.h"
#include "binding/runtime/MailManEventBridge.h"
#include "binding/runtime/NativeAccess.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "include/mime/ClsEmailBundle.h"
#include "include/mail/ClsMailMan.h"
#include "include/foundation/ClsStringArray.h"

#include <mutex>
#include <new>
#include <utility>

namespace Vantrel {

namespace {

// Turns a null from the factory into std::bad_alloc, so a constructed MailMan has a native object
// and its methods can call through m_man without a test.
vantrel::ClsMailMan *makeMailMan() {
    vantrel::ClsMailMan *man = vantrel::ClsMailMan::CreateMailman();
    if (man == nullptr)
        throw std::bad_alloc();
    return man;
}

// XToString takes a pointer, so the argument must be a named XString and not a temporary.
String fromX(vantrel::XString &x) {
    return VtMarshal::XToString(&x);
}

// A facade call with this object's events, when they are on (withEventBridge).
template <class Operation> auto withEvents(bool on, int32_t id, Operation &&operation) {
    // The deduced return type lets one helper serve operations that give a bool and those that
    // give a unique_ptr. Forwarding avoids a copy of the lambda, whose captures refer to the
    // calling method's locals and are valid only until that method returns.
    return withEventBridge<MailManEventBridge>(on, id, std::forward<Operation>(operation));
}

} // namespace

// Draws an id but makes no event table entry; that waits until put_EnableEvents is called. If
// makeMailMan throws, no object exists and the destructor doesn't run.
MailMan::MailMan() : m_man(makeMailMan()), m_myHashCode(mailManIds().next()) {}

MailMan::~MailMan() {
    // The table entry goes before the facade, so no callback finds a half-destroyed object.
    mailManEventTable().remove(m_myHashCode);
}

bool MailMan::get_EnableEvents() const {
    return m_enableEvents;
}

void MailMan::put_EnableEvents(bool on) {
    // Setting the current value again does nothing, so repeated calls don't enter the object in
    // the table twice.
    if (on == m_enableEvents)
        return;
    // The flag isn't assigned in this method. It goes to the table together with the new value, so
    // the entry and the flag are dealt with in one call; keep them together when changing this.
    mailManEventTable().enable(m_myHashCode, this, on, m_enableEvents);
}

// The id comes from the shared id source in the constructor and has nothing to do with the
// object's settings, so two MailMan objects with equal settings aren't matched by it.
int32_t MailMan::GetMyHashCode() const {
    return m_myHashCode;
}

// Finds an object from its id alone. The pointer is borrowed: the table was given a plain this
// pointer, so the caller must not delete it or use it after that MailMan is destroyed.
MailMan *MailMan::LookupMailMan(int32_t id) {
    return mailManEventTable().lookup(id);
}

// Takes the object out of the event table but leaves the native object and its settings in place.
// The destructor removes the same id again, so remove has to accept an id with no entry, as it
// also must for objects that never turned events on.
void MailMan::Dispose() {
    mailManEventTable().remove(m_myHashCode);
}

// The string getters below repeat this pattern: the native call fills a local XString and fromX
// copies the text out before the local is destroyed.
String MailMan::get_SmtpHost() {
    vantrel::XString out;
    m_man->get_SmtpHostX(out);
    return fromX(out);
}

// Each string setter converts into a named local first and passes that to the native setter. No
// value is checked at this level.
void MailMan::put_SmtpHost(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_man->put_SmtpHostX(x);
}

String MailMan::get_SmtpUsername() {
    vantrel::XString out;
    m_man->get_SmtpUsernameX(out);
    return fromX(out);
}

void MailMan::put_SmtpUsername(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_man->put_SmtpUsernameX(x);
}

String MailMan::get_SmtpPassword() {
    vantrel::XString out;
    m_man->get_SmtpPasswordX(out);
    return fromX(out);
}

void MailMan::put_SmtpPassword(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_man->put_SmtpPasswordX(x);
}

String MailMan::get_SmtpLoginDomain() {
    vantrel::XString out;
    m_man->get_SmtpLoginDomainX(out);
    return fromX(out);
}

void MailMan::put_SmtpLoginDomain(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_man->put_SmtpLoginDomainX(x);
}

String MailMan::get_SmtpAuthMethod() {
    vantrel::XString out;
    m_man->get_SmtpAuthMethodX(out);
    return fromX(out);
}

void MailMan::put_SmtpAuthMethod(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_man->put_SmtpAuthMethodX(x);
}

String MailMan::get_HeloHostname() {
    vantrel::XString out;
    m_man->get_HeloHostnameX(out);
    return fromX(out);
}

void MailMan::put_HeloHostname(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_man->put_HeloHostnameX(x);
}

String MailMan::get_DsnNotify() {
    vantrel::XString out;
    m_man->get_DsnNotifyX(out);
    return fromX(out);
}

void MailMan::put_DsnNotify(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_man->put_DsnNotifyX(x);
}

String MailMan::get_DsnRet() {
    vantrel::XString out;
    m_man->get_DsnRetX(out);
    return fromX(out);
}

void MailMan::put_DsnRet(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_man->put_DsnRetX(x);
}

String MailMan::get_DsnEnvid() {
    vantrel::XString out;
    m_man->get_DsnEnvidX(out);
    return fromX(out);
}

void MailMan::put_DsnEnvid(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_man->put_DsnEnvidX(x);
}

String MailMan::get_MailHost() {
    vantrel::XString out;
    m_man->get_MailHostX(out);
    return fromX(out);
}

void MailMan::put_MailHost(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_man->put_MailHostX(x);
}

String MailMan::get_Filter() {
    vantrel::XString out;
    m_man->get_FilterX(out);
    return fromX(out);
}

void MailMan::put_Filter(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_man->put_FilterX(x);
}

String MailMan::get_LogMailSentFilename() {
    vantrel::XString out;
    m_man->get_LogMailSentFilenameX(out);
    return fromX(out);
}

void MailMan::put_LogMailSentFilename(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_man->put_LogMailSentFilenameX(x);
}

String MailMan::get_LogMailReceivedFilename() {
    vantrel::XString out;
    m_man->get_LogMailReceivedFilenameX(out);
    return fromX(out);
}

void MailMan::put_LogMailReceivedFilename(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_man->put_LogMailReceivedFilenameX(x);
}

String MailMan::get_PopUsername() {
    vantrel::XString out;
    m_man->get_PopUsernameX(out);
    return fromX(out);
}

void MailMan::put_PopUsername(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_man->put_PopUsernameX(x);
}

String MailMan::get_PopPassword() {
    vantrel::XString out;
    m_man->get_PopPasswordX(out);
    return fromX(out);
}

void MailMan::put_PopPassword(const String &value) {
    vantrel::XString x = VtMarshal::ToX(value);
    m_man->put_PopPasswordX(x);
}

// Has no matching setter here; the value comes from the native object.
String MailMan::get_LastSendQFilename() {
    vantrel::XString out;
    m_man->get_LastSendQFilenameX(out);
    return fromX(out);
}

String MailMan::get_Version() {
    vantrel::XString out;
    m_man->get_VersionX(out);
    return fromX(out);
}

// Numeric and boolean properties need no conversion and go straight through. Range limits, if a
// setting has them, are not applied here.
int32_t MailMan::get_SmtpPort() {
    return m_man->get_SmtpPort();
}

void MailMan::put_SmtpPort(int32_t value) {
    m_man->put_SmtpPort(value);
}

int32_t MailMan::get_MailPort() {
    return m_man->get_MailPort();
}

void MailMan::put_MailPort(int32_t value) {
    m_man->put_MailPort(value);
}

int32_t MailMan::get_MaxCount() {
    return m_man->get_MaxCount();
}

void MailMan::put_MaxCount(int32_t value) {
    m_man->put_MaxCount(value);
}

int32_t MailMan::get_SizeLimit() {
    return m_man->get_SizeLimit();
}

void MailMan::put_SizeLimit(int32_t value) {
    m_man->put_SizeLimit(value);
}

int32_t MailMan::get_ReadTimeout() {
    return m_man->get_ReadTimeout();
}

void MailMan::put_ReadTimeout(int32_t value) {
    m_man->put_ReadTimeout(value);
}

int32_t MailMan::get_ConnectTimeout() {
    return m_man->get_ConnectTimeout();
}

void MailMan::put_ConnectTimeout(int32_t value) {
    m_man->put_ConnectTimeout(value);
}

// This is state kept in the native object, so read it right after the operation of interest,
// before another send can replace it.
int32_t MailMan::get_LastSmtpStatus() {
    return m_man->get_LastSmtpStatus();
}

bool MailMan::get_SmtpSsl() {
    return m_man->get_SmtpSsl();
}

void MailMan::put_SmtpSsl(bool on) {
    m_man->put_SmtpSsl(on);
}

bool MailMan::get_StartTLS() {
    return m_man->get_StartTLS();
}

void MailMan::put_StartTLS(bool on) {
    m_man->put_StartTLS(on);
}

bool MailMan::get_AllOrNone() {
    return m_man->get_AllOrNone();
}

void MailMan::put_AllOrNone(bool on) {
    m_man->put_AllOrNone(on);
}

bool MailMan::get_SendIndividual() {
    return m_man->get_SendIndividual();
}

void MailMan::put_SendIndividual(bool on) {
    m_man->put_SendIndividual(on);
}

bool MailMan::get_AutoGenMessageId() {
    return m_man->get_AutoGenMessageId();
}

void MailMan::put_AutoGenMessageId(bool on) {
    m_man->put_AutoGenMessageId(on);
}

bool MailMan::get_ResetDateOnLoad() {
    return m_man->get_ResetDateOnLoad();
}

void MailMan::put_ResetDateOnLoad(bool on) {
    m_man->put_ResetDateOnLoad(on);
}

bool MailMan::get_OpaqueSigning() {
    return m_man->get_OpaqueSigning();
}

void MailMan::put_OpaqueSigning(bool on) {
    m_man->put_OpaqueSigning(on);
}

bool MailMan::get_AutoUnwrapSecurity() {
    return m_man->get_AutoUnwrapSecurity();
}

void MailMan::put_AutoUnwrapSecurity(bool on) {
    m_man->put_AutoUnwrapSecurity(on);
}

bool MailMan::get_EmbedCertChain() {
    return m_man->get_EmbedCertChain();
}

void MailMan::put_EmbedCertChain(bool on) {
    m_man->put_EmbedCertChain(on);
}

bool MailMan::get_AutoSaveCerts() {
    return m_man->get_AutoSaveCerts();
}

void MailMan::put_AutoSaveCerts(bool on) {
    m_man->put_AutoSaveCerts(on);
}

bool MailMan::get_PopSsl() {
    return m_man->get_PopSsl();
}

void MailMan::put_PopSsl(bool on) {
    m_man->put_PopSsl(on);
}

bool MailMan::get_Pop3SPA() {
    return m_man->get_Pop3SPA();
}

void MailMan::put_Pop3SPA(bool on) {
    m_man->put_Pop3SPA(on);
}

// Sends through the event bridge. The null test comes before the mutex is taken, so a refused call
// never waits for another thread.
bool MailMan::SendEmail(Email *email) {
    if (email == nullptr)
        return false;
    vantrel::ClsEmail *native = nullptr;
    {
        // The lock covers just the unwrapping and ends with this block, before the send starts.
        // Holding it longer would make other threads wait out the network traffic, and a callback
        // that called RenderToMime on the same thread would lock a std::mutex it already holds.
        std::lock_guard<std::mutex> hold(mailManMutex());
        native = NativeAccess::native(email);
    }
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::MailManCallback *sink) {
        return m_man->SendEmail(native, sink);
    });
}

bool MailMan::SendBundle(EmailBundle *bundle) {
    // Unwraps first and tests the native pointer, where SendEmail tests the public one. The lambda
    // can then use native without a further test.
    vantrel::ClsEmailBundle *native = NativeAccess::native(bundle);
    if (native == nullptr)
        return false;
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::MailManCallback *sink) {
        return m_man->SendBundle(native, sink);
    });
}

// Both objects must be present, since the lambda unwraps them when it runs. They stay owned by the
// caller and must live until the call returns.
bool MailMan::SendToDistributionList(Email *email, StringArray *addresses) {
    if (addresses == nullptr || email == nullptr)
        return false;
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::MailManCallback *sink) {
        return m_man->SendToDistributionList(NativeAccess::native(email),
                                             NativeAccess::native(addresses), sink);
    });
}

bool MailMan::QuickSend(const String &from, const String &to, const String &subject,
                        const String &body, const String &smtpServer) {
    // The conversions happen before the bridge is entered, and the lambda captures the locals by
    // reference. That works because the operation's result is this method's return value, so the
    // lambda has finished before they are destroyed.
    vantrel::XString xFrom = VtMarshal::ToX(from), xTo = VtMarshal::ToX(to),
                     xSubject = VtMarshal::ToX(subject), xBody = VtMarshal::ToX(body),
                     xServer = VtMarshal::ToX(smtpServer);
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::MailManCallback *sink) {
        return m_man->QuickSendX(xFrom, xTo, xSubject, xBody, xServer, sink);
    });
}

// Sender and recipients are passed apart from the MIME text, because SMTP takes the envelope
// addresses separately from the message headers.
bool MailMan::SendMime(const String &from, const String &recipients, const String &mimeText) {
    vantrel::XString xFrom = VtMarshal::ToX(from), xTo = VtMarshal::ToX(recipients),
                     xMime = VtMarshal::ToX(mimeText);
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::MailManCallback *sink) {
        return m_man->SendMimeX(xFrom, xTo, xMime, sink);
    });
}

bool MailMan::SendMimeToList(const String &from, const String &distListFile,
                             const String &mimeText) {
    // The list filename is converted like ordinary text, and the file isn't opened or checked at
    // this level.
    vantrel::XString xFrom = VtMarshal::ToX(from), xList = VtMarshal::ToX(distListFile),
                     xMime = VtMarshal::ToX(mimeText);
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::MailManCallback *sink) {
        return m_man->SendMimeToListX(xFrom, xList, xMime, sink);
    });
}

// The queue methods call the native object directly, without withEvents, so no callback sink is
// passed even when events are on.
bool MailMan::SendQ(Email *email) {
    if (email == nullptr)
        return false;
    return m_man->SendQ(NativeAccess::native(email));
}

bool MailMan::SendQ2(Email *email, const String &queueDir) {
    if (email == nullptr)
        return false;
    vantrel::XString dir = VtMarshal::ToX(queueDir);
    // Passes the address of a local, so the pointer is good only for the length of this call.
    return m_man->SendQ2X(NativeAccess::native(email), &dir);
}

bool MailMan::SendMimeQ(const String &from, const String &recipients, const String &mimeText) {
    vantrel::XString xFrom = VtMarshal::ToX(from), xTo = VtMarshal::ToX(recipients),
                     xMime = VtMarshal::ToX(mimeText);
    return m_man->SendMimeQX(xFrom, xTo, xMime);
}

std::unique_ptr<Email> MailMan::LoadQueuedEmail(const String &emlFilename) {
    vantrel::XString x = VtMarshal::ToX(emlFilename);
    return adoptResult<Email>(m_man->LoadQueuedEmailX(x));
}

// The return value is just a bool, so any addresses the check reports have to come back through
// the caller's own badAddrs object. That is why a null array is refused instead of ignored.
bool MailMan::VerifyRecipients(Email *email, StringArray *badAddrs) {
    if (email == nullptr || badAddrs == nullptr)
        return false;
    return m_man->VerifyRecipients(NativeAccess::native(email), NativeAccess::native(badAddrs));
}

bool MailMan::VerifySmtpConnection() {
    return m_man->VerifySmtpConnection();
}

bool MailMan::VerifySmtpLogin() {
    return m_man->VerifySmtpLogin();
}

bool MailMan::IsSmtpDsnCapable() {
    return m_man->IsSmtpDsnCapable();
}

// A failed lookup returns a default-constructed String and ignores whatever is in host.
String MailMan::MxLookup(const String &emailAddress) {
    vantrel::XString address = VtMarshal::ToX(emailAddress);
    vantrel::XString host;
    if (!m_man->MxLookup(address, host))
        return String();
    return fromX(host);
}

String MailMan::RenderToMime(Email *email) {
    if (email == nullptr)
        return String();
    vantrel::XString out;
    // Uses the same mutex as SendEmail but keeps it for the whole render and for the conversion in
    // the return statement. It is declared after out, so it is released before out is destroyed.
    std::lock_guard<std::mutex> hold(mailManMutex());
    if (!m_man->RenderToMimeX(NativeAccess::native(email), out))
        return String();
    return fromX(out);
}

int32_t MailMan::CheckMail() {
    return m_man->CheckMail();
}

std::unique_ptr<StringArray> MailMan::GetUidls() {
    return adoptResult<StringArray>(m_man->GetUidls());
}

std::unique_ptr<EmailBundle> MailMan::GetAllHeaders(int32_t numBodyLines) {
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::MailManCallback *sink) {
        // Adopting inside the lambda gives the raw result an owner as soon as the native call
        // returns, before control goes back through the event bridge. The other fetch methods that
        // return objects do this too.
        return adoptResult<EmailBundle>(m_man->GetAllHeaders(numBodyLines, sink));
    });
}

// The limits aren't compared or clamped here, so a fromIndex above toIndex reaches the native call
// unchanged.
std::unique_ptr<EmailBundle> MailMan::GetHeaders(int32_t numBodyLines, int32_t fromIndex,
                                                 int32_t toIndex) {
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::MailManCallback *sink) {
        return adoptResult<EmailBundle>(m_man->GetHeaders(numBodyLines, fromIndex, toIndex, sink));
    });
}

std::unique_ptr<EmailBundle> MailMan::CopyMail() {
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::MailManCallback *sink) {
        return adoptResult<EmailBundle>(m_man->CopyMail(sink));
    });
}

std::unique_ptr<EmailBundle> MailMan::TransferMail() {
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::MailManCallback *sink) {
        return adoptResult<EmailBundle>(m_man->TransferMail(sink));
    });
}

std::unique_ptr<Email> MailMan::FetchEmail(const String &uidl) {
    vantrel::XString x = VtMarshal::ToX(uidl);
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::MailManCallback *sink) {
        return adoptResult<Email>(m_man->FetchEmailX(x, sink));
    });
}

// The success flag returned by the lambda is not used, so the caller receives bytes and nothing
// else to tell a failed fetch from an empty message.
ByteArray MailMan::FetchMime(const String &uidl) {
    vantrel::XString x = VtMarshal::ToX(uidl);
    vantrel::DataBuffer out;
    // The bytes the buffer holds whatever the result: the facade empties it first.
    withEvents(m_enableEvents, m_myHashCode,
               [&](vantrel::MailManCallback *sink) { return m_man->FetchMimeX(x, sink, out); });
    return VtMarshal::DbToByteArray(out);
}

// The result is a separate Email owned by the caller; the one passed in stays with its owner and
// isn't replaced.
std::unique_ptr<Email> MailMan::GetFullEmail(Email *email) {
    if (email == nullptr)
        return nullptr;
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::MailManCallback *sink) {
        return adoptResult<Email>(m_man->GetFullEmail(NativeAccess::native(email), sink));
    });
}

// Tests the array before entering the bridge, so a null argument returns nullptr without starting
// any event handling. The other methods that take a UIDL array also make this test first.
std::unique_ptr<EmailBundle> MailMan::FetchMultiple(StringArray *uidlArray) {
    if (uidlArray == nullptr)
        return nullptr;
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::MailManCallback *sink) {
        return adoptResult<EmailBundle>(
            m_man->FetchMultiple(NativeAccess::native(uidlArray), sink));
    });
}

std::unique_ptr<EmailBundle> MailMan::FetchMultipleHeaders(StringArray *uidlArray,
                                                           int32_t numBodyLines) {
    if (uidlArray == nullptr)
        return nullptr;
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::MailManCallback *sink) {
        return adoptResult<EmailBundle>(
            m_man->FetchMultipleHeaders(NativeAccess::native(uidlArray), numBodyLines, sink));
    });
}

// Shares its native call with TransferMultipleMime. The last argument is the one difference
// between the two, false here and true there, so a change to this call usually belongs in both.
std::unique_ptr<StringArray> MailMan::FetchMultipleMime(StringArray *uidlArray) {
    if (uidlArray == nullptr)
        return nullptr;
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::MailManCallback *sink) {
        return adoptResult<StringArray>(
            m_man->FetchMultipleMime(NativeAccess::native(uidlArray), sink, false));
    });
}

std::unique_ptr<StringArray> MailMan::TransferMultipleMime(StringArray *uidlArray) {
    if (uidlArray == nullptr)
        return nullptr;
    return withEvents(m_enableEvents, m_myHashCode, [&](vantrel::MailManCallback *sink) {
        // Adopts the returned list at once, as FetchMultipleMime does; the true passed below is
        // what makes this the transfer form.
        return adoptResult<StringArray>(
            m_man->FetchMultipleMime(NativeAccess::native(uidlArray), sink, true));
    });
}

// The delete methods run without the event bridge and send no callback sink. A null object returns
// false before the native side is reached.
bool MailMan::DeleteEmail(Email *email) {
    if (email == nullptr)
        return false;
    return m_man->DeleteEmail(NativeAccess::native(email));
}

bool MailMan::DeleteBundle(EmailBundle *bundle) {
    if (bundle == nullptr)
        return false;
    return m_man->DeleteBundle(NativeAccess::native(bundle));
}

bool MailMan::DeleteMultiple(StringArray *uidlArray) {
    if (uidlArray == nullptr)
        return false;
    return m_man->DeleteMultiple(NativeAccess::native(uidlArray));
}

// Returns the native integer as it is, unlike the other delete methods, which return a bool, so
// don't treat the two kinds of result alike without checking.
int32_t MailMan::DeleteByUidl(const String &uidl) {
    vantrel::XString x = VtMarshal::ToX(uidl);
    return m_man->DeleteByUidlX(x);
}

bool MailMan::VerifyPopConnection() {
    return m_man->VerifyPopConnection();
}

bool MailMan::VerifyPopLogin() {
    return m_man->VerifyPopLogin();
}

// The load methods from here on also bypass withEvents and give the caller a new object. Filenames
// go through ToX like other text, so this level has no separate failure for a bad path.
std::unique_ptr<EmailBundle> MailMan::LoadMbx(const String &mbxFileName) {
    vantrel::XString x = VtMarshal::ToX(mbxFileName);
    return adoptResult<EmailBundle>(m_man->LoadMbxX(x));
}

std::unique_ptr<EmailBundle> MailMan::LoadXmlFile(const String &filename) {
    vantrel::XString x = VtMarshal::ToX(filename);
    return adoptResult<EmailBundle>(m_man->LoadXmlFileX(x));
}

std::unique_ptr<EmailBundle> MailMan::LoadXmlString(const String &xmlString) {
    vantrel::XString x = VtMarshal::ToX(xmlString);
    return adoptResult<EmailBundle>(m_man->LoadXmlStringX(x));
}

std::unique_ptr<Email> MailMan::LoadEml(const String &emlFilename) {
    vantrel::XString x = VtMarshal::ToX(emlFilename);
    return adoptResult<Email>(m_man->LoadEmlX(x));
}

// Takes the message text itself, whereas LoadEml takes a filename; both are plain Strings, so the
// compiler can't catch a mix-up.
std::unique_ptr<Email> MailMan::LoadMime(const String &mimeText) {
    vantrel::XString x = VtMarshal::ToX(mimeText);
    return adoptResult<Email>(m_man->LoadMimeX(x));
}

std::unique_ptr<Email> MailMan::LoadXmlEmail(const String &filename) {
    vantrel::XString x = VtMarshal::ToX(filename);
    return adoptResult<Email>(m_man->LoadXmlEmailX(x));
}

std::unique_ptr<Email> MailMan::LoadXmlEmailString(const String &xmlString) {
    vantrel::XString x = VtMarshal::ToX(xmlString);
    return adoptResult<Email>(m_man->LoadXmlEmailStringX(x));
}

// Wraps a list obtained from the native object, not the badAddrs array that VerifyRecipients is
// given.
std::unique_ptr<StringArray> MailMan::GetBadEmailAddresses() {
    return adoptResult<StringArray>(m_man->GetBadEmailAddresses());
}

void MailMan::ClearBadEmailAddresses() {
    m_man->ClearBadEmailAddresses();
}

// Error details are read from this object's own native instance. A method that returns early on a
// null argument never reaches that instance, so the text may still describe an earlier operation.
String MailMan::get_LastErrorText() {
    return lastErrorText(*m_man);
}

String MailMan::get_LastErrorXml() {
    return lastErrorXml(*m_man);
}

String MailMan::get_LastErrorHtml() {
    return lastErrorHtml(*m_man);
}

bool MailMan::SaveLastError(const String &filename) {
    return saveLastError(*m_man, filename);
}

} // namespace Vantrel
