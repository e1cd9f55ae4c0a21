// Reading e-mail: local sources (mbox and EML files, MIME text, the XML forms) and the POP3
// calls, which run on the mail-manager engine.
#include "include/mail/ClsMailMan.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "include/mime/ClsEmailBundle.h"
#include "include/foundation/ClsStringArray.h"
#include "mail/mailman/ClsMailManProgress.h"
#include "mail/mailman/MailManCallback.h"
#include "mime/bundle/MailBundle.h"
#include "mime/bundle/XmlToBundle.h"
#include "mime/email/Email2.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace vantrel {

namespace {

// The origins of the e-mails this facade hands out.
constexpr int32_t kOriginCopied = 1;
// Given to e-mails fetched with keep false, the way TransferMail fetches them.
constexpr int32_t kOriginTransferred = 2;
constexpr int32_t kOriginXml = 4;
constexpr int32_t kOriginMbox = 5;
constexpr int32_t kOriginHeaderOnly = 7;

// The e-mails of an engine bundle in bundle order, taken out of it.
std::vector<std::unique_ptr<Email2>> takeAll(MailBundle &from) {
    std::vector<std::unique_ptr<Email2>> out;
    // Walking down from the last index means that a detach cannot shift an e-mail still to be
    // visited. Three e-mails come out as 2, 1, 0, and the reverse below puts them back as 0, 1, 2.
    for (int i = from.getNumEmails() - 1; i >= 0; --i)
        out.emplace_back(from.detachEmail(i));
    std::reverse(out.begin(), out.end());
    return out;
}

// Wraps the e-mail and appends it; false (the e-mail freed) when memory runs out.
bool adopt(ClsEmailBundle &bundle, std::unique_ptr<Email2> email) {
    // A null e-mail is refused here, so callers may pass on whatever a detach gave them without
    // adding an empty wrapper to the bundle.
    if (!email)
        return false;
    // The wrapper is built on the raw pointer while the unique_ptr still holds it: if the
    // allocation fails, the return frees the e-mail. Only once the wrapper exists does the release
    // below hand ownership over.
    auto *wrapped = new (std::nothrow) ClsEmail(email.get());
    if (!wrapped)
        return false;
    email.release();
    return bundle.appendEmail(wrapped);
}

// Takes ownership of the e-mail at once, whatever the outcome: a null e-mail gives null, and when
// the wrapper cannot be allocated the e-mail is freed and null comes back. The caller must not use
// its own pointer afterwards.
ClsEmail *wrap(Email2 *email) {
    std::unique_ptr<Email2> owned(email);
    if (!owned)
        return nullptr;
    auto *wrapped = new (std::nothrow) ClsEmail(owned.get());
    if (wrapped)
        owned.release();
    return wrapped;
}

// A list of UIDL texts made for an engine call, freed with it.
struct UidlList {
    UidlList() = default;
    // Copies the texts, so the list does not depend on the caller's array. Null entries are
    // dropped in either mode, empty ones only with skipEmpty: "a", "", "b" gives two items with it
    // and three without.
    UidlList(ClsStringArray &from, bool skipEmpty) {
        for (int i = 0; i < from.get_Count(); ++i) {
            const char *uidl = from.stringAt(i);
            if (uidl && (*uidl || !skipEmpty))
                items.append(new StringBuffer(uidl));
        }
    }
    ~UidlList() { items.removeAllObjects(); }
    // Copying is ruled out because two lists holding the same pointers would both free them in
    // their destructors.
    UidlList(const UidlList &) = delete;
    UidlList &operator=(const UidlList &) = delete;
    ExtPtrArray items;
};

constexpr const char *kNullEmail = "Null email reference";
constexpr const char *kNullUidls = "UIDL array input parameter is NULL";
constexpr const char *kFetchFailed = "Failed to fetch email from mail server";

} // namespace

bool ClsMailMan::xmlTreeToBundle(const StringBuffer *xml, ClsEmailBundle *bundle, LogBase *log) {
    // The namespace qualification is needed: the bare name would find this member first, and the
    // method would call itself without end.
    return vantrel::xmlTreeToBundle(xml, bundle, log);
}

bool ClsMailMan::xmlFileToBundle(const char *pathUtf8, ClsEmailBundle *bundle, LogBase *log) {
    return vantrel::xmlFileToBundle(pathUtf8, bundle, log);
}

// Applies the date reset to a bundle that is already filled, as LoadXmlFileX needs. wrapLoaded and
// LoadMime do the same on the bare e-mail before it is wrapped.
void ClsMailMan::afterLoad(ClsEmailBundle &bundle) {
    if (!m_resetDateOnLoad)
        return;
    for (int i = 0; i < bundle.get_MessageCount(); ++i)
        if (ClsEmail *email = bundle.getEmailRef(i))
            email->getEmail2()->setDateNow();
}

ClsEmail *ClsMailMan::LoadEmlX(XString &path) {
    FacadeContext ctx(*this, "LoadEml");
    std::unique_ptr<ClsEmail> email(new (std::nothrow) ClsEmail());
    if (!email)
        return nullptr;
    // On failure the unique_ptr frees the half-made object on the way out; on success the release
    // below passes it to the caller.
    if (!email->LoadEmlX(path)) {
        getLog().logError("Failed to load EML file to create email object.");
        getLog().logData("filename", path.getAnsi());
        return nullptr;
    }
    return email.release();
}

ClsEmail *ClsMailMan::LoadMime(const StringBuffer &mimeText) {
    FacadeContext ctx(*this, "LoadMime");
    Email2 *email =
        Email2::createFromMimeText(mimeText, m_autoUnwrapSecurity, m_autoSaveCerts, &getLog());
    if (!email) {
        getLog().logError("Failed to create email object from MIME string");
        return nullptr;
    }
    if (m_resetDateOnLoad)
        email->setDateNow();
    return new (std::nothrow) ClsEmail(email);
}

ClsEmail *ClsMailMan::LoadMimeX(XString &mimeText) {
    // No context is opened here because LoadMime opens its own; the settings for unwrapping and
    // the date reset are applied there too.
    return LoadMime(mimeText.getUtf8Sb());
}

ClsEmailBundle *ClsMailMan::LoadXmlFileX(XString &path) {
    FacadeContext ctx(*this, "LoadXmlFile");
    std::unique_ptr<ClsEmailBundle> bundle(new (std::nothrow) ClsEmailBundle());
    // A file that does not read gives null here and the new bundle is freed, whereas
    // LoadXmlStringX answers unreadable XML with an empty bundle.
    if (!bundle || !xmlFileToBundle(path.getUtf8(), bundle.get(), &getLog()))
        return nullptr;
    afterLoad(*bundle);
    return bundle.release();
}

ClsEmailBundle *ClsMailMan::LoadXmlStringX(XString &xml) {
    FacadeContext ctx(*this, "LoadXmlString");
    // XML that does not read gives an empty bundle (the reasons are in the log).
    return wrapLoaded(m_engine.loadXmlText(xml.getUtf8Sb(), m_autoUnwrapSecurity, &getLog()),
                      kOriginXml);
}

ClsEmail *ClsMailMan::LoadXmlEmailX(XString &path) {
    FacadeContext ctx(*this, "LoadXmlEmail");
    std::unique_ptr<ClsEmail> email(new (std::nothrow) ClsEmail());
    if (!email)
        return nullptr;
    if (!email->LoadXmlX(path)) {
        getLog().logError("Failed to load XML email");
        getLog().logData("filename", path.getUtf8());
        return nullptr;
    }
    return email.release();
}

ClsEmail *ClsMailMan::LoadXmlEmailStringX(XString &xml) {
    FacadeContext ctx(*this, "LoadXmlEmailString");
    std::unique_ptr<ClsEmail> email(new (std::nothrow) ClsEmail());
    if (!email)
        return nullptr;
    // The parser works on the object made above, so a failure only has to return: the unique_ptr
    // discards whatever was read so far.
    if (!email->LoadXmlStringX(xml)) {
        getLog().logError("Failed to load XML email");
        return nullptr;
    }
    return email.release();
}

// Takes ownership of the engine's bundle and moves its e-mails into a new facade bundle. A null
// source gives an empty bundle, so null comes back only when the facade bundle cannot be
// allocated.
ClsEmailBundle *ClsMailMan::wrapLoaded(MailBundle *loaded, int origin) {
    std::unique_ptr<MailBundle> owned(loaded);
    auto *bundle = new (std::nothrow) ClsEmailBundle();
    if (!bundle || !owned)
        return bundle;
    // Last to first: the bundle holds the source's messages in reverse order.
    for (int i = owned->getNumEmails() - 1; i >= 0; --i) {
        // Detaching passes ownership of this one e-mail to the loop. With three messages the order
        // of appending is 2, 1, 0, unlike fetchToBundle, which keeps the engine's order through
        // takeAll.
        std::unique_ptr<Email2> email(owned->detachEmail(i));
        if (!email)
            continue;
        if (m_resetDateOnLoad)
            email->setDateNow();
        email->fixTransferEncodings(&getLog());
        email->setOrigin(origin);
        // The result is not checked: an e-mail that cannot be wrapped is freed by adopt, and the
        // loop goes on with the rest.
        adopt(*bundle, std::move(email));
    }
    return bundle;
}

ClsEmailBundle *ClsMailMan::LoadMbxX(XString &path) {
    FacadeContext ctx(*this, "LoadMbx");
    // A file that cannot be read gives an empty bundle.
    return wrapLoaded(m_engine.loadMbxFile(path.getAnsi(), m_autoUnwrapSecurity, &getLog()),
                      kOriginMbox);
}

int ClsMailMan::CheckMail() {
    FacadeContext ctx(*this, "CheckMail");
    // A POP3 server fixes the list of messages when a session begins, so an old session would not
    // show mail that came in since. Closing it first makes the count come from a new login.
    m_engine.closePop();
    bool ok = false;
    const int32_t count = m_engine.getMailboxCount(ok, &getLog());
    // The separate flag keeps an empty mailbox (0) apart from a failed call (-1).
    return ok ? count : -1;
}

ClsStringArray *ClsMailMan::GetUidls() {
    FacadeContext ctx(*this, "GetUidls");
    // As in CheckMail, a fresh session is needed for the list to include mail that arrived after
    // the last login.
    m_engine.closePop();
    UidlList uidls;
    // Failure gives null; a mailbox without messages passes this test and gives an empty array
    // instead.
    if (!m_engine.getUidls(uidls.items, &getLog()))
        return nullptr;
    auto *array = new (std::nothrow) ClsStringArray();
    if (!array)
        return nullptr;
    // Set before the first append so that the array keeps one entry for each UIDL the engine
    // listed, equal ones included.
    array->put_Unique(false);
    getLog().logDataInt("NumUidls", uidls.items.getSize());
    for (int i = 0; i < uidls.items.getSize(); ++i)
        if (const auto *uidl = uidls.items.elementAtT<StringBuffer>(i))
            array->appendString(uidl->getString());
    return array;
}

// Shared by the four calls that read the mailbox without a UIDL list. A false keep selects the
// transfer whatever headerOnly says; with keep set, headerOnly chooses between headers and full
// copies. The values all, first, last and lines reach the engine only on the header path.
ClsEmailBundle *ClsMailMan::fetchToBundle(bool keep, bool headerOnly, int lines, bool all,
                                          int first, int last, MailManCallback *sink) {
    if (sink)
        sink->setSending(false);
    CallProgress progress(sink, 1000);
    const char *logFile = m_logMailReceivedFilename.getString();
    MailBundle *fetched =
        !keep ? m_engine.transferMail(logFile, progress.handed, m_autoUnwrapSecurity, &getLog())
        : !headerOnly ? m_engine.copyMail(logFile, progress.handed, m_autoUnwrapSecurity, &getLog())
                      : m_engine.fetchHeaders(all, first, last, lines, progress.handed, &getLog());
    std::unique_ptr<MailBundle> owned(fetched);
    // No bundle at all means the fetch failed and gives null. A bundle with no e-mails is a valid
    // result and leads to an empty facade bundle.
    if (!owned) {
        getLog().logError("Failed to get mail.");
        return nullptr;
    }
    auto *bundle = new (std::nothrow) ClsEmailBundle();
    if (!bundle)
        return nullptr;
    // The abort test keeps the log from calling a mailbox empty when the caller merely stopped the
    // fetch before a message was read.
    if (owned->getNumEmails() == 0 && !progress.aborted())
        getLog().logInfo("No messages found on the POP3 server.");
    const int32_t origin = headerOnly ? kOriginHeaderOnly
                           : keep     ? kOriginCopied
                                      : kOriginTransferred;
    // The vector from takeAll lives until the loop ends and owns what has not been adopted yet, so
    // an e-mail that is skipped or cannot be wrapped is still freed.
    for (std::unique_ptr<Email2> &email : takeAll(*owned)) {
        if (!email)
            continue;
        email->setOrigin(origin);
        adopt(*bundle, std::move(email));
        // The answer of step is ignored on purpose of the loop's contract: a stop request at this
        // stage does not drop e-mails that were already fetched.
        progress.step(100);
    }
    // After an abort the remaining progress is not reported, so the sink does not see a stopped
    // call run to its full amount.
    if (!progress.aborted())
        progress.finish();
    return bundle;
}

ClsEmailBundle *ClsMailMan::GetAllHeaders(int numBodyLines, MailManCallback *sink) {
    FacadeContext ctx(*this, "GetAllHeaders");
    return fetchToBundle(true, true, numBodyLines, true, 0, 0, sink);
}

ClsEmailBundle *ClsMailMan::GetHeaders(int numBodyLines, int fromIndex, int toIndex,
                                       MailManCallback *sink) {
    FacadeContext ctx(*this, "GetHeaders");
    // With all passed as false, the engine receives the caller's two indexes unchanged; no range
    // check is made on this side.
    return fetchToBundle(true, true, numBodyLines, false, fromIndex, toIndex, sink);
}

ClsEmailBundle *ClsMailMan::CopyMail(MailManCallback *sink) {
    FacadeContext ctx(*this, "CopyMail");
    return fetchToBundle(true, false, 0, true, 0, 0, sink);
}

ClsEmailBundle *ClsMailMan::TransferMail(MailManCallback *sink) {
    FacadeContext ctx(*this, "TransferMail");
    return fetchToBundle(false, false, 0, true, 0, 0, sink);
}

// Common to FetchEmailX and GetFullEmail, which have checked that the UIDL is not empty. The
// result is a new object owned by the caller, or null after a logged failure.
ClsEmail *ClsMailMan::fetchOneByUidl(const char *uidl, MailManCallback *sink, bool setOrigin) {
    CallProgress progress(sink, 1000);
    Email2 *email = m_engine.fetchByUidl(true, uidl, m_logMailReceivedFilename.getString(),
                                         progress.handed, true, m_autoUnwrapSecurity, &getLog());
    // A UIDL the server does not list leaves the engine's session open: no session outlives
    // the call.
    m_engine.closePop();
    progress.finish();
    if (!email) {
        getLog().logData("uidl", uidl);
        getLog().logError(kFetchFailed);
        return nullptr;
    }
    // FetchEmailX asks for the origin to be set; GetFullEmail does not, and its e-mail keeps the
    // origin the engine gave it.
    if (setOrigin)
        email->setOrigin(kOriginCopied);
    return wrap(email);
}

ClsEmail *ClsMailMan::FetchEmailX(XString &uidl, MailManCallback *sink) {
    FacadeContext ctx(*this, "FetchEmail");
    if (sink)
        sink->setSending(false);
    // Checked before any contact with the server, so an empty UIDL costs no login.
    if (uidl.getSizeUtf8() == 0) {
        getLog().logError("UIDL parameter is empty.");
        return nullptr;
    }
    return fetchOneByUidl(uidl.getUtf8(), sink, true);
}

bool ClsMailMan::FetchMimeX(XString &uidl, MailManCallback *sink, DataBuffer &out) {
    FacadeContext ctx(*this, "FetchMime");
    // Emptied before the checks, so an early return cannot leave the bytes of a previous call in
    // the caller's buffer.
    out.clear();
    if (sink)
        sink->setSending(false);
    if (uidl.getSizeUtf8() == 0) {
        getLog().logError("UIDL parameter is empty.");
        return false;
    }
    CallProgress progress(sink, 1000);
    const bool ok =
        m_engine.fetchMimeByUidl(true, uidl.getUtf8(), progress.handed, true, &getLog(), out);
    // The session is closed and the progress completed before the result is looked at, so success
    // and failure leave the same state behind.
    m_engine.closePop();
    progress.finish();
    if (!ok) {
        getLog().logData("uidl", uidl.getUtf8());
        getLog().logError(kFetchFailed);
    }
    return ok;
}

ClsEmail *ClsMailMan::GetFullEmail(ClsEmail *email, MailManCallback *sink) {
    FacadeContext ctx(*this, "GetFullEmail");
    if (sink)
        sink->setSending(false);
    if (!email) {
        getLog().logError(kNullEmail);
        return nullptr;
    }
    StringBuffer uidl;
    // The passed e-mail serves only as the source of the UIDL. It is not filled in: the full
    // message is fetched into a separate object.
    email->getUidl(uidl);
    if (uidl.getSize() == 0) {
        getLog().logError("This email does not have a UIDL");
        return nullptr;
    }
    return fetchOneByUidl(uidl.getString(), sink, false);
}

ClsEmailBundle *ClsMailMan::fetchListToBundle(ClsStringArray *uidls, bool headerOnly, int lines,
                                              MailManCallback *sink) {
    if (sink)
        sink->setSending(false);
    if (!uidls) {
        getLog().logError(kNullUidls);
        return nullptr;
    }
    // Empty entries are left out, so the engine is asked only for UIDLs that have text.
    UidlList list(*uidls, true);
    CallProgress progress(sink, 1000);
    // The line count is forced to 0 for full messages, so it has a meaning only in header mode.
    std::unique_ptr<MailBundle> fetched(m_engine.fetchMultiple(
        list.items, headerOnly, headerOnly ? lines : 0, m_logMailReceivedFilename.getString(),
        progress.handed, m_autoUnwrapSecurity, &getLog()));
    progress.finish();
    if (!fetched) {
        getLog().logError("Failed to fetch emails by UIDL from mail server");
        // A failed fetch goes on with an empty bundle: the caller gets a bundle without e-mails
        // and finds the reason in the log. Null is kept for a null UIDL array or a failed facade
        // allocation.
        fetched = std::make_unique<MailBundle>();
    }
    auto *bundle = new (std::nothrow) ClsEmailBundle();
    if (!bundle)
        return nullptr;
    // takeAll keeps the engine's order, and adopt passes over null entries by itself. Unlike
    // fetchToBundle, this path sets no origin.
    for (std::unique_ptr<Email2> &email : takeAll(*fetched))
        adopt(*bundle, std::move(email));
    return bundle;
}

ClsEmailBundle *ClsMailMan::FetchMultiple(ClsStringArray *uidls, MailManCallback *sink) {
    FacadeContext ctx(*this, "FetchMultiple");
    return fetchListToBundle(uidls, false, 0, sink);
}

ClsEmailBundle *ClsMailMan::FetchMultipleHeaders(ClsStringArray *uidls, int numBodyLines,
                                                 MailManCallback *sink) {
    FacadeContext ctx(*this, "FetchMultipleHeaders");
    return fetchListToBundle(uidls, true, numBodyLines, sink);
}

ClsStringArray *ClsMailMan::FetchMultipleMime(ClsStringArray *uidls, MailManCallback *sink,
                                              bool deleteAfter) {
    FacadeContext ctx(*this, "FetchMultipleMime");
    if (sink)
        sink->setSending(false);
    if (!uidls) {
        getLog().logError(kNullUidls);
        return nullptr;
    }
    auto *array = new (std::nothrow) ClsStringArray();
    // An empty request returns an empty array without contacting the server; a failed allocation
    // takes the same exit and gives null.
    if (!array || uidls->get_Count() == 0)
        return array;
    UidlList list(*uidls, true);
    CallProgress progress(sink, 1000);
    ExtPtrArray texts;
    m_engine.fetchMultipleMime(list.items, progress.handed, &getLog(), texts, deleteAfter);
    for (int i = 0; i < texts.getSize(); ++i) {
        if (const auto *text = texts.elementAtT<DataBuffer>(i)) {
            // The buffer carries a length rather than a promised end mark, so the text is built
            // from pointer and size; the std::string then supplies the terminator that
            // appendString needs.
            const std::string mime(reinterpret_cast<const char *>(text->getData2()),
                                   text->getSize());
            array->appendString(mime.c_str());
        }
    }
    // The array received copies of the texts, so the buffers the engine put in the list are freed
    // here.
    texts.removeAllObjects();
    progress.finish();
    return array;
}

bool ClsMailMan::DeleteEmail(ClsEmail *email) {
    FacadeContext ctx(*this, "DeleteEmail");
    if (!email) {
        getLog().logError(kNullEmail);
        return false;
    }
    StringBuffer uidl;
    email->getUidl(uidl);
    if (uidl.getSize() == 0) {
        getLog().logError("Cannot delete, message matching UIDL not found on server.");
        return false;
    }
    // A failed DELE is a failure; a UIDL the server no longer lists counts as deleted.
    return m_engine.deleteByUidl(uidl.getString(), true, &getLog());
}

bool ClsMailMan::DeleteBundle(ClsEmailBundle *bundle) {
    FacadeContext ctx(*this, "DeleteBundle");
    if (!bundle) {
        getLog().logError("Bundle input parameter is NULL");
        return false;
    }
    // Nothing to delete counts as success, and no session is opened for it.
    if (bundle->get_MessageCount() == 0)
        return true;
    UidlList list;
    for (int i = 0; i < bundle->get_MessageCount(); ++i) {
        ClsEmail *email = bundle->getEmailRef(i);
        if (!email)
            continue;
        auto uidl = std::make_unique<StringBuffer>();
        email->getUidl(*uidl);
        // E-mails without a UIDL are passed over: of three e-mails with one lacking it, two go to
        // the engine. The release gives the text to the list, which frees it.
        if (uidl->getSize() > 0)
            list.items.append(uidl.release());
    }
    return m_engine.deleteMultiple(list.items, nullptr, true, &getLog());
}

bool ClsMailMan::DeleteMultiple(ClsStringArray *uidls) {
    FacadeContext ctx(*this, "DeleteMultiple");
    if (!uidls) {
        getLog().logError(kNullUidls);
        return false;
    }
    if (uidls->get_Count() == 0)
        return true;
    // Empty entries are kept here, in contrast to the fetch calls; only null ones are dropped
    // before the list goes to the engine.
    UidlList list(*uidls, false);
    return m_engine.deleteMultiple(list.items, nullptr, true, &getLog());
}

int ClsMailMan::DeleteByUidlX(XString &uidl) {
    FacadeContext ctx(*this, "DeleteByUidl");
    if (uidl.getSizeUtf8() == 0) {
        getLog().logError("UIDL parameter is empty");
        // The result has three values: -3 for an empty UIDL, found before any server contact, then
        // 1 or 0 for the engine's success or failure.
        return -3;
    }
    return m_engine.deleteByUidl(uidl.getUtf8(), true, &getLog()) ? 1 : 0;
}

bool ClsMailMan::VerifyPopLogin() {
    FacadeContext ctx(*this, "VerifyPopLogin");
    return m_engine.verifyPopLogin(&getLog());
}

bool ClsMailMan::VerifyPopConnection() {
    FacadeContext ctx(*this, "VerifyPopConnection");
    return m_engine.verifyPopConnection(&getLog());
}

} // namespace vantrel
