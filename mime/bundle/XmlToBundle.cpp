/*
 * Turns XML text into e-mails in two stages: the text is parsed into MIME trees, and each tree is
 * converted into an Email2 held by a MailBundle. Only when parsing has succeeded are the e-mails
 * moved on to the ClsEmailBundle, so a failed parse adds nothing to it.
 */
#include "mime/bundle/XmlToBundle.h"

#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "include/mime/ClsEmail.h"
#include "include/mime/ClsEmailBundle.h"
#include "mime/bundle/MailBundle.h"
#include "mime/email/Email2.h"
#include "mime/message/MimeMessage2.h"

#include <memory>

namespace vantrel {

namespace {

constexpr int kOriginLoadedFromXml = 4;

} // namespace

bool readEmailsFromXml(const StringBuffer &xml, bool unwrapSecurity, bool useRegistryStore,
                       MailBundle &out, LogBase &log) {
    ExtPtrArray trees;
    if (!MimeMessage2::loadAllFromXml(xml, "mime_message", trees, false, &log)) {
        // A failed parse may already have produced some trees; the array holds plain pointers, so
        // they are deleted explicitly.
        trees.removeAllObjects();
        return false;
    }
    for (int i = 0; i < trees.getSize(); ++i) {
        std::unique_ptr<MimeMessage2> tree(trees.elementAtT<MimeMessage2>(i));
        // The unique_ptr deletes the tree at the end of this pass, so the array must not keep its
        // pointer. A conversion that gives null is dropped by addEmail, and the rest still load.
        trees.setAt(i, nullptr);
        out.addEmail(Email2::createFromMime(tree.get(), unwrapSecurity, useRegistryStore, &log));
    }
    return true;
}

bool xmlTreeToBundle(const StringBuffer *xml, ClsEmailBundle *bundle, LogBase *log) {
    LogNull none;
    LogBase &lg = log ? *log : none;
    if (!xml || !bundle)
        return false;
    MailBundle emails;
    if (!readEmailsFromXml(*xml, false, false, emails, lg))
        return false;
    // Taking from the end also keeps the indexes right while the list shrinks: with three e-mails,
    // removing 2, then 1, then 0 shifts none of those still to come.
    for (int i = emails.getNumEmails() - 1; i >= 0; --i) {
        Email2 *email = emails.detachEmail(i);
        if (!email)
            continue;
        email->fixTransferEncodings(nullptr);
        email->setOrigin(kOriginLoadedFromXml);
        bundle->appendEmail(new ClsEmail(email));
    }
    return true;
}

bool xmlFileToBundle(const char *pathUtf8, ClsEmailBundle *bundle, LogBase *log) {
    LogNull none;
    LogBase &lg = log ? *log : none;
    if (!pathUtf8 || !bundle)
        return false;
    std::unique_ptr<StringBuffer> text(StringBuffer::createFromFileUtf8(pathUtf8, lg));
    if (!text)
        return false;
    return xmlTreeToBundle(text.get(), bundle, &lg);
}

} // namespace vantrel
