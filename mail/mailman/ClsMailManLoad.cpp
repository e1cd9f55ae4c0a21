// Reading e-mail: local sources (EML files, MIME text, the XML forms) and the POP3 calls.
#include "include/ClsMailMan.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/XString.h"
#include "include/ClsEmail.h"
#include "include/ClsEmailBundle.h"
#include "include/ClsStringArray.h"
#include "mail/mailman/MailManCallback.h"
#include "mime/bundle/XmlToBundle.h"
#include "mime/email/Email2.h"

#include <memory>
#include <new>

namespace vantrel {

bool ClsMailMan::xmlTreeToBundle(const StringBuffer *xml, ClsEmailBundle *bundle, LogBase *log) {
    return vantrel::xmlTreeToBundle(xml, bundle, log);
}

bool ClsMailMan::xmlFileToBundle(const char *pathUtf8, ClsEmailBundle *bundle, LogBase *log) {
    return vantrel::xmlFileToBundle(pathUtf8, bundle, log);
}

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
    return LoadMime(mimeText.getUtf8Sb());
}

ClsEmailBundle *ClsMailMan::LoadXmlFileX(XString &path) {
    FacadeContext ctx(*this, "LoadXmlFile");
    std::unique_ptr<ClsEmailBundle> bundle(new (std::nothrow) ClsEmailBundle());
    if (!bundle || !xmlFileToBundle(path.getUtf8(), bundle.get(), &getLog()))
        return nullptr;
    afterLoad(*bundle);
    return bundle.release();
}

ClsEmailBundle *ClsMailMan::LoadXmlStringX(XString &xml) {
    FacadeContext ctx(*this, "LoadXmlString");
    auto *bundle = new (std::nothrow) ClsEmailBundle();
    if (!bundle)
        return nullptr;
    // XML that does not read gives an empty bundle (the reasons are in the log).
    if (xmlTreeToBundle(&xml.getUtf8Sb(), bundle, &getLog()))
        afterLoad(*bundle);
    return bundle;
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
    if (!email->LoadXmlStringX(xml)) {
        getLog().logError("Failed to load XML email");
        return nullptr;
    }
    return email.release();
}

// The POP3 calls and the mbox loader run on the mail-manager engine, which this facade does
// not hold yet: each fails with its failure value and says so.

ClsEmailBundle *ClsMailMan::LoadMbxX(XString &) {
    FacadeContext ctx(*this, "LoadMbx");
    notBuilt("LoadMbx");
    return new (std::nothrow) ClsEmailBundle();
}

int ClsMailMan::CheckMail() {
    FacadeContext ctx(*this, "CheckMail");
    notBuilt("CheckMail");
    return -1;
}

ClsStringArray *ClsMailMan::GetUidls() {
    FacadeContext ctx(*this, "GetUidls");
    notBuilt("GetUidls");
    return nullptr;
}

#define VT_MAILMAN_POP_BUNDLE(Member, ...)                                                         \
    ClsEmailBundle *ClsMailMan::Member(__VA_ARGS__) {                                              \
        FacadeContext ctx(*this, #Member);                                                         \
        notBuilt(#Member);                                                                         \
        return nullptr;                                                                            \
    }

VT_MAILMAN_POP_BUNDLE(GetAllHeaders, int, MailManCallback *)
VT_MAILMAN_POP_BUNDLE(GetHeaders, int, int, int, MailManCallback *)
VT_MAILMAN_POP_BUNDLE(CopyMail, MailManCallback *)
VT_MAILMAN_POP_BUNDLE(TransferMail, MailManCallback *)
VT_MAILMAN_POP_BUNDLE(FetchMultiple, ClsStringArray *, MailManCallback *)
VT_MAILMAN_POP_BUNDLE(FetchMultipleHeaders, ClsStringArray *, int, MailManCallback *)

#undef VT_MAILMAN_POP_BUNDLE

ClsEmail *ClsMailMan::FetchEmailX(XString &, MailManCallback *) {
    FacadeContext ctx(*this, "FetchEmail");
    notBuilt("FetchEmail");
    return nullptr;
}

bool ClsMailMan::FetchMimeX(XString &, MailManCallback *, DataBuffer &out) {
    FacadeContext ctx(*this, "FetchMime");
    out.clear();
    notBuilt("FetchMime");
    return false;
}

ClsEmail *ClsMailMan::GetFullEmail(ClsEmail *, MailManCallback *) {
    FacadeContext ctx(*this, "GetFullEmail");
    notBuilt("GetFullEmail");
    return nullptr;
}

ClsStringArray *ClsMailMan::FetchMultipleMime(ClsStringArray *, MailManCallback *, bool) {
    FacadeContext ctx(*this, "FetchMultipleMime");
    notBuilt("FetchMultipleMime");
    return nullptr;
}

bool ClsMailMan::DeleteEmail(ClsEmail *) {
    FacadeContext ctx(*this, "DeleteEmail");
    notBuilt("DeleteEmail");
    return false;
}

bool ClsMailMan::DeleteBundle(ClsEmailBundle *) {
    FacadeContext ctx(*this, "DeleteBundle");
    notBuilt("DeleteBundle");
    return false;
}

bool ClsMailMan::DeleteMultiple(ClsStringArray *) {
    FacadeContext ctx(*this, "DeleteMultiple");
    notBuilt("DeleteMultiple");
    return false;
}

int ClsMailMan::DeleteByUidlX(XString &) {
    FacadeContext ctx(*this, "DeleteByUidl");
    notBuilt("DeleteByUidl");
    return 0;
}

bool ClsMailMan::VerifyPopLogin() {
    FacadeContext ctx(*this, "VerifyPopLogin");
    notBuilt("VerifyPopLogin");
    return false;
}

bool ClsMailMan::VerifyPopConnection() {
    FacadeContext ctx(*this, "VerifyPopConnection");
    notBuilt("VerifyPopConnection");
    return false;
}

} // namespace vantrel
