// Sending e-mail over SMTP: the copy that goes out, the sends, the SMTP checks, MX look-up and
// the rendering of the copy.
#include "include/mail/ClsMailMan.h"

#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "include/mime/ClsEmailBundle.h"
#include "include/foundation/ClsStringArray.h"
#include "mail/mailman/ClsMailManProgress.h"
#include "mail/mailman/MailManCallback.h"
#include "mail/smtp/Mx.h"
#include "mail/smtp/SmtpConnImpl.h"
#include "mime/email/Email2.h"

#include <memory>
#include <string>
#include <strings.h>

namespace vantrel {

namespace {

constexpr const char *kAborted = "Mail sending aborted by application";
constexpr const char *kConnectFailed = "Failed to connect to SMTP server.";
constexpr const char *kPrepareFailed = "Failed to prepare email for sending.";

// Progress total for an estimated size: half as much again plus 200, in integer arithmetic. An
// estimate of 1000 gives 1000 * 3 / 2 + 200 = 1700, and an estimate of 0 still gives 200, so the
// total does not drop to zero for an empty bundle.
int64_t sendTotal(int64_t estimated) {
    return estimated * 3 / 2 + 200;
}

// True means refused: the text cannot be converted to ANSI, the reason is logged and the caller
// must return. It runs before getAnsi is used, so characters are not lost in the conversion.
// `what` opens the logged sentence, as in "The MIME text has characters ...".
bool refuseAnsi(XString &text, const char *what, LogBase &log) {
    if (text.isAnsiConvertible())
        return false;
    std::string message(what);
    message += " has characters the ANSI code page cannot hold";
    log.logError(message.c_str());
    return true;
}

} // namespace

// Builds the copy that goes out, so that the header edits below do not touch the caller's e-mail.
// The result is owned by the caller, who has to free it; null stands for a null e-mail, a failed
// clone or failed signing or encryption. `secure` decides whether the signing and encryption flags
// are acted on here.
Email2 *ClsMailMan::prepareForSend(ClsEmail *email, bool secure, LogBase &log) {
    if (!email)
        return nullptr;
    Email2 *source = email->getEmail2();
    std::unique_ptr<Email2> copy;
    if (email->hasReplacePatterns()) {
        copy.reset(email->cloneWithReplacements(log));
        if (!copy) {
            log.logError("Failed to clone with replacements.");
            return nullptr;
        }
    } else {
        copy.reset(source->clone(&log));
        if (!copy)
            return nullptr;
    }

    StringBuffer value;
    if (copy->getHeaderField("VTX-ReturnReceipt", value) && value.equals("YES")) {
        StringBuffer notify;
        copy->getHeaderField("Disposition-Notification-To", notify);
        notify.trimWhitespace();
        if (notify.getSize() == 0) {
            StringBuffer from;
            copy->getFromAddress(from);
            notify.setString("<");
            notify.appendSb(from);
            notify.append(">");
            copy->setHeaderField("Disposition-Notification-To", notify.getString());
        }
        // The marker has done its work once the real header is in place, and must not travel with
        // the message.
        copy->removeHeaderField("VTX-ReturnReceipt");
    }

    // Blind copies are envelope recipients only; a field that came with fetched, loaded or
    // parsed MIME text must not add recipients.
    value.clear();
    // The result of this call is ignored and only the buffer is looked at, which is why it was
    // emptied first: the "YES" of the receipt check could otherwise be taken for a recipient.
    copy->getHeaderField("VTX-Bcc", value);
    value.trimWhitespace();
    if (value.getSize() > 0) {
        if (copy->getBccFieldFromText() || SmtpConnImpl::isOutsideOrigin(source->getOrigin()))
            log.logInfo("Ignoring VTX-Bcc of an e-mail that was read from MIME text");
        else
            copy->addMultipleBcc(value.getString(), &log);
    }
    // Removed whether the addresses were taken over or ignored, and after they were read; left in,
    // the field would show the blind copies to the other recipients.
    copy->removeHeaderField("VTX-Bcc");
    // The queue file's list of blind copies, restored as recipients on loading.
    copy->removeHeaderField("x-vtBcc");

    // With `secure` false the copy comes back neither signed nor encrypted, even when the flags
    // are set. SendEmail and SendBundle ask for that form, RenderToMimeX for the secured one, and
    // SendToDistributionList chooses by the encryption flag.
    if (!secure || (!source->getSendSigned() && !source->getSendEncrypted()))
        return copy.release();
    // The plain copy is freed when this returns, so createSecureEmail has to hand back an object
    // of its own and not its argument.
    return createSecureEmail(copy.get(), log);
}

// Signs, encrypts or does both, and returns a new e-mail that the caller owns, or null. The flags
// are read from the e-mail passed in, whereas prepareForSend tests those of the source, so a clone
// must carry them over or the call ends in the internal error below.
Email2 *ClsMailMan::createSecureEmail(Email2 *email, LogBase &log) {
    const bool sign = email && email->getSendSigned();
    const bool encrypt = email && email->getSendEncrypted();
    if (!sign && !encrypt) {
        log.logError("Internal error: called createSecureEmail without needing security");
        return nullptr;
    }
    // Only a mail that is signed and not encrypted follows m_opaqueSigning: set, the signature is
    // opaque; clear, it is detached.
    if (!encrypt)
        return m_opaqueSigning ? email->createSignedEmail(m_embedCertChain, &log)
                               : email->createDetachedSignedEmail(m_embedCertChain, &log);
    if (!sign)
        return email->createEncryptedEmail(&log);
    // With both flags set, signing comes first and the signed mail is what gets encrypted, so the
    // signature lies inside the encryption. This path uses createSignedEmail whatever
    // m_opaqueSigning says. The intermediate mail is freed on return.
    std::unique_ptr<Email2> signedMail(email->createSignedEmail(m_embedCertChain, &log));
    if (!signedMail)
        return nullptr;
    return signedMail->createEncryptedEmail(&log);
}

// Hands one prepared copy to an open connection with the settings of this object. `sent`, `tried`
// and `messageRefused` are filled by the connection, and m_badAddresses is passed along to it. The
// copy may lose its return-path header here, so it must not be the caller's own e-mail.
bool ClsMailMan::sendPrepared(SmtpConnImpl &conn, Email2 &copy, ProgressMonitor *monitor,
                              bool &messageRefused, int &sent, int &tried) {
    // The field is dropped only when the configured SMTP host is the provider host, compared
    // without regard to ASCII case; an empty provider name matches nothing.
    const std::string provider = getProviderHost();
    if (!provider.empty() && strcasecmp(provider.c_str(), m_smtpHost.getString()) == 0)
        copy.removeHeaderField("return-path");
    return conn.sendEmail(&copy, nullptr, m_logMailSentFilename.getString(), getLog(), monitor,
                          sent, tried, messageRefused, &m_badAddresses, m_sendIndividual,
                          m_autoGenMessageId);
}

// The opening every SMTP send shares: a progress step, the session configured and connected, a
// second step. False, logged, when the application aborts; false when the connection fails
// (logged as such where the caller says so).
bool ClsMailMan::openSendSession(SmtpConnImpl &conn, CallProgress &progress,
                                 bool logConnectFailure, LogBase &log) {
    // A true result from step means the application wants to stop. The abort exits leave without
    // progress.finish, while a failed connection does call it, so a caller must not call finish
    // again after a false result.
    if (progress.step(200)) {
        log.logError(kAborted);
        return false;
    }
    configureSmtp(conn, true);
    if (!connectSmtp(conn, m_smtpHost.getString(), m_smtpPort)) {
        if (logConnectFailure)
            log.logError(kConnectFailed);
        progress.finish();
        return false;
    }
    if (progress.step(200)) {
        log.logError(kAborted);
        return false;
    }
    return true;
}

bool ClsMailMan::SendEmail(ClsEmail *email, MailManCallback *sink) {
    // Cleared before the first check, so that a call which ends early does not leave the reply
    // code of the previous send to be read as its own.
    m_lastSmtpStatus = 0;
    FacadeContext ctx(*this, "SendEmail");
    LogBase &log = getLog();
    if (sink)
        sink->setSending(true);
    if (!email) {
        log.logError("Email parameter is NULL in SendEmail");
        return false;
    }
    CallProgress progress(sink, sendTotal(email->getEmail2()->estimateSize()));
    SmtpConnImpl conn;
    if (!openSendSession(conn, progress, true, log))
        return false;
    // Prepared after the connection is up: an abort or a failed connection then costs no clone.
    std::unique_ptr<Email2> copy(prepareForSend(email, false, log));
    if (!copy) {
        log.logError(kPrepareFailed);
        progress.finish();
        return false;
    }
    if (progress.step(50)) {
        log.logError(kAborted);
        return false;
    }
    int sent = 0, tried = 0;
    bool refused = false;
    const bool ok = sendPrepared(conn, *copy, progress.handed, refused, sent, tried);
    // Read while conn is still in scope, and for failed sends too, since the reply code is most
    // useful then.
    m_lastSmtpStatus = conn.getLastReplyCode();
    copy.reset();
    progress.finish();
    if (ok)
        return true;
    log.logError(sent != 0 && sent == tried ? "Partial send failure." : "Send failed.");
    return false;
}

// Sends the messages of the bundle one after another over a single connection. A message that
// cannot be prepared or is refused turns the result false but does not stop the ones behind it; an
// abort ends the call at once. m_lastSmtpStatus is overwritten per message, so after the loop it
// belongs to the last one handed to the connection.
bool ClsMailMan::SendBundle(ClsEmailBundle *bundle, MailManCallback *sink) {
    m_lastSmtpStatus = 0;
    FacadeContext ctx(*this, "SendBundle");
    LogBase &log = getLog();
    if (sink)
        sink->setSending(true);
    if (!bundle) {
        log.logError("Bundle parameter is NULL in SendBundle");
        return false;
    }
    const int count = bundle->get_MessageCount();
    log.logDataInt("MessageCount", count);
    // One progress total covers the whole bundle. Two messages estimated at 1000 and 3000 give
    // 4000 * 3 / 2 + 200 = 6200. A null entry adds nothing.
    int64_t estimated = 0;
    for (int i = 0; i < count; ++i)
        if (ClsEmail *e = bundle->getEmailRef(i))
            estimated += e->getEmail2()->estimateSize();
    CallProgress progress(sink, sendTotal(estimated));
    SmtpConnImpl conn;
    if (!openSendSession(conn, progress, true, log))
        return false;
    bool allOk = true;
    for (int i = 0; i < count; ++i) {
        ClsEmail *email = bundle->getEmailRef(i);
        if (!email) {
            log.logError("Failed to get email from bundle");
            continue;
        }
        std::unique_ptr<Email2> copy(prepareForSend(email, false, log));
        // The abort is looked at before the copy is checked, so an application that stops here
        // gets the abort message and not a preparation error.
        if (progress.step(75)) {
            log.logError(kAborted);
            return false;
        }
        if (!copy) {
            log.logError("Failed to create email for sending.");
            allOk = false;
            continue;
        }
        const std::string sending = "Sending message " + std::to_string(i + 1);
        log.logInfo(sending.c_str());
        int sent = 0, tried = 0;
        bool refused = false;
        {
            // The inner block ends this log context before the abort message below is written.
            LogContextExitor inner(log, "SendMessage");
            sendPrepared(conn, *copy, progress.handed, refused, sent, tried);
        }
        m_lastSmtpStatus = conn.getLastReplyCode();
        if (progress.aborted()) {
            log.logError(kAborted);
            return false;
        }
        if (refused)
            allOk = false;
    }
    progress.finish();
    return allOk;
}

// Sends the copy once per address and adds up the counts. The one Email2 is reused, so its
// recipients are cleared before the loop and again after each send; an address left behind would
// receive the next person's mail as well. An empty list would return true without sending, which
// is why the caller turns away an empty array first.
bool ClsMailMan::sendEncryptedToList(SmtpConnImpl &conn, Email2 &copy, DistributionList &list,
                                     ProgressMonitor *monitor, int &sent, int &tried) {
    // Each copy is encrypted for its one To recipient: the envelope and the enveloped-data
    // name the same person.
    copy.clearTo();
    copy.clearCc();
    copy.clearBcc();
    copy.removeHeaderField("VTX-FileDistList");
    bool ok = true;
    for (int i = 0; i < list.getCount(); ++i) {
        copy.addMultipleTo(list.getAddress(i), &getLog());
        int s = 0, t = 0;
        bool refused = false;
        // The send stands to the left of &&, so it runs even when an earlier address has failed;
        // with `ok &&` in front, the first failure would skip the remaining addresses. The first
        // of the two closing true arguments sits where sendPrepared passes m_sendIndividual.
        ok = conn.sendEmail(&copy, nullptr, m_logMailSentFilename.getString(), getLog(), monitor, s,
                            t, refused, &m_badAddresses, true, true) &&
             ok;
        // Counted before the abort check, so the totals include the message during which the
        // application stopped.
        sent += s;
        tried += t;
        copy.clearTo();
        if (monitor && monitor->wasAborted())
            return false;
    }
    return ok;
}

bool ClsMailMan::SendToDistributionList(ClsEmail *email, ClsStringArray *addresses,
                                        MailManCallback *sink) {
    m_lastSmtpStatus = 0;
    FacadeContext ctx(*this, "SendToDistributionList");
    LogBase &log = getLog();
    if (!email || !addresses) {
        log.logError("NULL parameter(s)");
        return false;
    }
    if (addresses->get_Count() == 0) {
        log.logError("Distribution list is empty.");
        return false;
    }
    if (sink)
        sink->setSending(true);
    DistributionList list;
    for (int i = 0; i < addresses->get_Count(); ++i)
        if (const char *a = addresses->stringAt(i))
            list.addAddress(a);
    const bool encrypt = email->getEmail2()->getSendEncrypted();
    // Checked before connecting. One shared message cannot be encrypted for a single To recipient
    // at a time, which is how sendEncryptedToList works.
    if (encrypt && !m_sendIndividual) {
        log.logError("An encrypted e-mail goes to a distribution list only one copy per "
                     "address (SendIndividual)");
        return false;
    }
    int64_t estimated = email->getEmail2()->estimateSize();
    // Individual sending transmits the message once per address, so the estimate grows with the
    // list: 1000 for 10 addresses becomes 10000, and the progress total 15200.
    if (m_sendIndividual)
        estimated *= addresses->get_Count();
    CallProgress progress(sink, sendTotal(estimated));
    SmtpConnImpl conn;
    if (!openSendSession(conn, progress, false, log))
        return false;
    // Encrypted copies are made per address below; a signed one is signed once here.
    std::unique_ptr<Email2> copy(prepareForSend(email, !encrypt, log));
    if (!copy) {
        log.logError(kPrepareFailed);
        progress.finish();
        return false;
    }
    if (progress.step(50)) {
        log.logError(kAborted);
        return false;
    }
    int sent = 0, tried = 0;
    bool refused = false;
    const bool ok =
        encrypt ? sendEncryptedToList(conn, *copy, list, progress.handed, sent, tried)
                : conn.sendToDistList(list, copy.get(), nullptr, m_logMailSentFilename.getString(),
                                      log, progress.handed, sent, tried, refused, &m_badAddresses,
                                      m_sendIndividual);
    m_lastSmtpStatus = conn.getLastReplyCode();
    copy.reset();
    progress.finish();
    if (ok)
        return true;
    log.logError(sent != 0 && sent == tried ? "Partial send failure." : "Send failed.");
    return false;
}

// Builds a plain mail from the texts given and sends it to `smtpServer` on port 25, not to the
// configured host and port. The mail is made here from scratch, so it goes straight to the
// connection without a clone from prepareForSend.
bool ClsMailMan::QuickSendX(XString &from, XString &to, XString &subject, XString &body,
                            XString &smtpServer, MailManCallback *sink) {
    FacadeContext ctx(*this, "QuickSend");
    LogBase &log = getLog();
    if (sink)
        sink->setSending(false);
    std::unique_ptr<Email2> email(Email2::createDefault());
    if (!email)
        return false;
    email->setHeaderField("subject", subject.getUtf8());
    const StringBuffer &text = body.getUtf8Sb();
    email->setBodyUtf8(text.getString(), static_cast<uint32_t>(text.getSize()), false);
    email->addMultipleTo(to.getUtf8(), &log);
    email->setFrom(from.getUtf8());
    CallProgress progress(sink, sendTotal(email->estimateSize()));
    progress.step(200);
    SmtpConnImpl conn;
    configureSmtp(conn, true);
    if (!connectSmtp(conn, smtpServer.getUtf8(), 25)) {
        log.logError(kConnectFailed);
        progress.finish();
        return false;
    }
    int sent = 0, tried = 0;
    bool refused = false;
    const bool ok = conn.sendEmail(email.get(), nullptr, m_logMailSentFilename.getString(), log,
                                   progress.handed, sent, tried, refused, &m_badAddresses,
                                   m_sendIndividual, true);
    progress.finish();
    if (!ok)
        log.logError("Send failed.");
    return ok;
}

// Sends finished MIME text as it stands: prepareForSend is not involved, so header fields in the
// text are not edited here and the recipients come from the argument alone.
bool ClsMailMan::SendMimeX(XString &from, XString &recipients, XString &mimeText,
                           MailManCallback *sink) {
    m_lastSmtpStatus = 0;
    FacadeContext ctx(*this, "SendMime");
    LogBase &log = getLog();
    if (sink)
        sink->setSending(true);
    if (refuseAnsi(mimeText, "The MIME text", log))
        return false;
    StringBuffer mime(mimeText.getAnsi());
    CallProgress progress(sink, static_cast<int64_t>(mime.getSize()) + 5200);
    SmtpConnImpl conn;
    if (!openSendSession(conn, progress, false, log))
        return false;
    StringBuffer fromSb(from.getUtf8());
    StringBuffer recipientsSb(recipients.getUtf8());
    const bool ok = conn.sendMime(fromSb, recipientsSb, mime, log, progress.handed);
    m_lastSmtpStatus = conn.getLastReplyCode();
    // After an abort the progress is left where it stopped and is not reported as finished.
    if (!progress.aborted())
        progress.finish();
    return ok;
}

bool ClsMailMan::SendMimeToListX(XString &from, XString &distListFile, XString &mimeText,
                                 MailManCallback *sink) {
    m_lastSmtpStatus = 0;
    FacadeContext ctx(*this, "SendMimeToList");
    LogBase &log = getLog();
    if (sink)
        sink->setSending(true);
    if (refuseAnsi(mimeText, "The MIME text", log))
        return false;
    DistributionList list;
    // A negative result is a failed load. The list is read before connecting, so an unreadable
    // file opens no connection.
    if (list.loadFromFile(distListFile.getUtf8(), log) < 0)
        return false;
    SmtpConnImpl conn;
    configureSmtp(conn, true);
    if (!connectSmtp(conn, m_smtpHost.getString(), m_smtpPort))
        return false;
    StringBuffer fromSb(from.getUtf8());
    StringBuffer mime(mimeText.getAnsi());
    // No monitor is passed, so this send reports no progress; the sink hears only setSending.
    const bool ok = conn.sendMimeToDistList(list, fromSb, mime, log, nullptr);
    m_lastSmtpStatus = conn.getLastReplyCode();
    return ok;
}

bool ClsMailMan::VerifyRecipients(ClsEmail *email, ClsStringArray *badAddresses) {
    FacadeContext ctx(*this, "VerifyRecipients");
    LogBase &log = getLog();
    if (!email || !badAddresses) {
        log.logError("Email parameter is NULL in SendEmail");
        return false;
    }
    SmtpConnImpl conn;
    configureSmtp(conn, false);
    if (!connectSmtp(conn, m_smtpHost.getString(), m_smtpPort)) {
        log.logError(kConnectFailed);
        return false;
    }
    // The caller's own e-mail is examined, not a copy from prepareForSend, so replacement patterns
    // have not been applied to it.
    return conn.verifyRecipients(email->getEmail2(), *badAddresses, log);
}

bool ClsMailMan::VerifySmtpConnection() {
    FacadeContext ctx(*this, "VerifySmtpConnection");
    SmtpConnImpl conn;
    configureSmtp(conn, false);
    return conn.verifyConnection(m_smtpHost.getString(), m_smtpPort,
                                 connectLimit(),
                                 getLog());
}

// Goes through connectSmtp like the sends do, but transmits no message. The reply code is stored
// before the result is examined, so a failed login leaves its code in m_lastSmtpStatus.
bool ClsMailMan::VerifySmtpLogin() {
    m_lastSmtpStatus = 0;
    FacadeContext ctx(*this, "VerifySmtpLogin");
    SmtpConnImpl conn;
    configureSmtp(conn, false);
    const bool ok = connectSmtp(conn, m_smtpHost.getString(), m_smtpPort);
    m_lastSmtpStatus = conn.getLastReplyCode();
    if (!ok)
        getLog().logError(kConnectFailed);
    return ok;
}

bool ClsMailMan::IsSmtpDsnCapable() {
    m_lastSmtpStatus = 0;
    FacadeContext ctx(*this, "IsSmtpDsnCapable");
    SmtpConnImpl conn;
    configureSmtp(conn, false);
    const bool ok = conn.smtpHello(
        m_smtpHost.getString(), m_smtpPort,
        connectLimit(),
        readLimitMs(), getLog());
    m_lastSmtpStatus = conn.getLastReplyCode();
    if (!ok)
        getLog().logError(kConnectFailed);
    return conn.isDsnCapable();
}

bool ClsMailMan::MxLookup(XString &emailAddress, XString &host) {
    FacadeContext ctx(*this, "MxLookup");
    // Cleared first, so that a refused address or a failed look-up leaves an empty host and not
    // the result of an earlier call.
    host.clear();
    if (refuseAnsi(emailAddress, "The e-mail address", getLog()))
        return false;
    StringBuffer out;
    Mx mx;
    if (!mx.lookupMx(emailAddress.getAnsi(), out, getLog()))
        return false;
    host.setFromAnsi(out.getString());
    return true;
}

// Gives the text of a prepared copy, signed and encrypted as the flags ask, without connecting.
// The clone and its header edits are the same as for a send, so the internal VTX-Bcc field does
// not show up in the output. On failure `out` stays empty.
bool ClsMailMan::RenderToMimeX(ClsEmail *email, XString &out) {
    FacadeContext ctx(*this, "RenderToMime");
    out.clear();
    if (!email) {
        getLog().logError("NULL parameter");
        return false;
    }
    std::unique_ptr<Email2> copy(prepareForSend(email, true, getLog()));
    if (!copy) {
        getLog().logError("Failed to prepare email");
        return false;
    }
    StringBuffer text;
    copy->getMime(copy.get(), text, nullptr, &getLog(), 0, false);
    // Pure 7-bit text reads the same as ASCII and as UTF-8. Anything with high bytes is taken to
    // be in the ANSI code page.
    if (text.is7bit())
        out.setFromUtf8(text.getString());
    else
        out.setFromAnsi(text.getString());
    return true;
}

} // namespace vantrel
