// E-mail sends over an SMTP session (RFC 5321 section 3.3): the envelope and MIME text of an
// e-mail object handed to the session's transactions.
#include "mail/smtp/SmtpConnImpl.h"

#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/LogBase.h"
#include "mail/smtp/DistributionList.h"
#include "mime/email/Email2.h"

#include <cstdio>
#include <memory>
#include <string>

namespace vantrel {

namespace {

constexpr const char *kNullEmail = "email argument to SmtpConnImpl is NULL";
// The library's field naming a file of recipient addresses.
constexpr const char *kFileDistList = "VTX-FileDistList";
// Room the MIME text is rendered into at first.
constexpr int kRenderReserve = 50000;

// The bounce address and the bare To, CC and BCC addresses.
void envelopeOf(const Email2 &email, SmtpEnvelope &env) {
    email.getBounceAddress(env.sender);
    StringBuffer a;
    for (int i = 0; i < email.getNumTo(); ++i) {
        a.clear();
        email.getToAddr(i, a);
        env.to.emplace_back(a.getString());
    }
    for (int i = 0; i < email.getNumCc(); ++i) {
        a.clear();
        email.getCcAddr(i, a);
        env.cc.emplace_back(a.getString());
    }
    for (int i = 0; i < email.getNumBcc(); ++i) {
        a.clear();
        email.getBccAddr(i, a);
        env.bcc.emplace_back(a.getString());
    }
}

// The text that goes out: the ready text when given, else the e-mail's MIME text without the
// library's own fields.
const StringBuffer &messageText(Email2 &email, const StringBuffer *mime, StringBuffer &rendered,
                                LogBase &log) {
    if (mime)
        return *mime;
    rendered.expectNumBytes(kRenderReserve);
    email.getMime(&email, rendered, "VTX-", &log, 0, false);
    return rendered;
}

// Clears the results; false, with the message refused, when there is no e-mail.
bool startSend(const Email2 *email, LogBase &log, int &sentCount, int &recipientCount,
               bool &messageRefused) {
    sentCount = 0;
    recipientCount = 0;
    messageRefused = false;
    if (email)
        return true;
    log.logError(kNullEmail);
    messageRefused = true;
    return false;
}

} // namespace

bool SmtpConnImpl::isOutsideOrigin(int origin) {
    // Copied or transferred from a POP3 server, loaded from XML or an mbox file, or a header
    // copied from a POP3 server.
    return origin == 1 || origin == 2 || origin == 4 || origin == 5 || origin == 7;
}

bool SmtpConnImpl::sendTransaction(Email2 *email, const StringBuffer *mime, const char *sentLogPath,
                                   LogBase &log, ProgressMonitor *monitor, int &sentCount,
                                   int &recipientCount, bool &messageRefused,
                                   DistributionList *badAddresses) {
    if (!startSend(email, log, sentCount, recipientCount, messageRefused))
        return false;
    SmtpEnvelope env;
    envelopeOf(*email, env);
    StringBuffer subject;
    email->getSubject(subject);
    log.logData("subject", subject.getString());
    StringBuffer rendered;
    SmtpSendCounts counts;
    bool ok = sendPrepared(env, messageText(*email, mime, rendered, log), sentLogPath, log, monitor,
                           counts, badAddresses);
    sentCount = counts.sent;
    recipientCount = counts.attempted;
    messageRefused = counts.messageRefused;
    return ok;
}

bool SmtpConnImpl::sendToDistList(DistributionList &list, Email2 *email, const StringBuffer *mime,
                                  const char *sentLogPath, LogBase &log, ProgressMonitor *monitor,
                                  int &sentCount, int &recipientCount, bool &messageRefused,
                                  DistributionList *badAddresses, bool sendIndividually) {
    m_lastReplyCode = 0;
    if (list.getCount() == 0) {
        sentCount = recipientCount = 0;
        messageRefused = false;
        return true;
    }
    if (!startSend(email, log, sentCount, recipientCount, messageRefused))
        return false;
    email->clearTo();
    email->clearCc();
    email->clearBcc();

    // One transaction with a new Message-ID; false when the rest of the list must not follow:
    // the message itself was refused, or the caller aborted (the connection is closed then).
    auto transaction = [&]() {
        email->generateMessageId();
        int sent = 0, tried = 0;
        bool refused = false;
        sendTransaction(email, mime, sentLogPath, log, monitor, sent, tried, refused, badAddresses);
        sentCount += sent;
        recipientCount += tried;
        if (refused) {
            messageRefused = true;
            return false;
        }
        return !(monitor && monitor->wasAborted());
    };

    const int count = list.getCount();
    if (sendIndividually) {
        for (int i = 0; i < count; ++i) {
            email->addTo(nullptr, list.getAddress(i));
            bool goOn = transaction();
            email->clearTo();
            if (!goOn)
                return false;
        }
        return true;
    }
    int inBatch = 0;
    for (int i = 0; i < count; ++i) {
        email->addBcc(nullptr, list.getAddress(i));
        if (++inBatch < kListBatch && i + 1 < count)
            continue;
        inBatch = 0;
        bool goOn = transaction();
        email->clearBcc();
        if (!goOn)
            return false;
    }
    return true;
}

bool SmtpConnImpl::sendEmail(Email2 *email, const StringBuffer *mime, const char *sentLogPath,
                             LogBase &log, ProgressMonitor *monitor, int &sentCount,
                             int &recipientCount, bool &messageRefused,
                             DistributionList *badAddresses, bool sendIndividually,
                             bool newMessageId) {
    m_lastReplyCode = 0;
    if (!startSend(email, log, sentCount, recipientCount, messageRefused))
        return false;
    if (newMessageId)
        email->generateMessageId();

    DistributionList fileList;
    StringBuffer path;
    email->getHeaderField(kFileDistList, path);
    path.trimWhitespace();
    if (path.getSize() > 0) {
        // Mail that came from outside (fetched, loaded, or read from MIME text) could
        // otherwise send itself to the addresses of any file this process can read.
        if (isOutsideOrigin(email->getOrigin()) || email->getFileDistListFromText())
            log.logInfo("Ignoring VTX-FileDistList of an e-mail that was fetched or loaded");
        else
            fileList.loadFromFile(path.getString(), log);
    }

    bool ok = false;
    if (!mime && (email->getSendSigned() || email->getSendEncrypted())) {
        SmtpSendCounts counts;
        ok = sendSecured(*email, fileList.getCount() > 0, fileList, sentLogPath, log, monitor,
                         counts, badAddresses, sendIndividually);
        sentCount = counts.sent;
        recipientCount = counts.attempted;
        messageRefused = counts.messageRefused;
    } else {
        ok = fileList.getCount() > 0
                 ? sendToDistList(fileList, email, mime, sentLogPath, log, monitor, sentCount,
                                  recipientCount, messageRefused, badAddresses, sendIndividually)
                 : sendTransaction(email, mime, sentLogPath, log, monitor, sentCount,
                                   recipientCount, messageRefused, badAddresses);
    }
    if (ok) {
        char text[80];
        std::snprintf(text, sizeof text, "Mail sent to %d recipient%s", sentCount,
                      sentCount > 1 ? "s" : "");
        log.logInfo(text);
    }
    return ok;
}

bool SmtpConnImpl::sendSecured(Email2 &email, bool toFileList, DistributionList &fileList,
                               const char *sentLogPath, LogBase &log, ProgressMonitor *monitor,
                               SmtpSendCounts &counts, DistributionList *badAddresses,
                               bool sendIndividually) {
    const bool encrypt = email.getSendEncrypted();
    auto refuse = [&]() {
        log.logError("Failed to prepare email for sending.");
        counts.messageRefused = true;
        return false;
    };
    if (encrypt && toFileList) {
        // The addresses of the file have no place in the envelope.
        log.logError("An encrypted e-mail is not sent to a recipient file");
        return refuse();
    }
    // The signed form: opaque when it is to be encrypted too; the detached form takes the
    // custom fields off the e-mail it is made from, so it is made from a copy.
    std::unique_ptr<Email2> signedMail;
    if (email.getSendSigned()) {
        if (m_opaqueSigning || encrypt) {
            signedMail.reset(email.createSignedEmail(m_embedCertChain, &log));
        } else {
            std::unique_ptr<Email2> work(email.clone(&log));
            if (work)
                signedMail.reset(work->createDetachedSignedEmail(m_embedCertChain, &log));
        }
        if (!signedMail)
            return refuse();
    }
    if (!encrypt) {
        int sent = 0, tried = 0;
        bool refused = false;
        const bool ok = toFileList ? sendToDistList(fileList, signedMail.get(), nullptr,
                                                    sentLogPath, log, monitor, sent, tried, refused,
                                                    badAddresses, sendIndividually)
                                   : sendTransaction(signedMail.get(), nullptr, sentLogPath, log,
                                                     monitor, sent, tried, refused, badAddresses);
        counts.sent = sent;
        counts.attempted = tried;
        counts.messageRefused = refused;
        return ok;
    }

    // No envelope names a blind-copy recipient to the others: the envelope for the To and Cc
    // recipients, and for each BCC recipient a copy that they can open too.
    Email2 &source = signedMail ? *signedMail : email;
    bool ok = true;
    auto send = [&](Email2 &sealed, const SmtpEnvelope &env) {
        StringBuffer text;
        sealed.getMime(&sealed, text, "VTX-", &log, 0, false);
        SmtpSendCounts one;
        ok = sendPrepared(env, text, sentLogPath, log, monitor, one, badAddresses) && ok;
        counts.sent += one.sent;
        counts.attempted += one.attempted;
        counts.messageRefused = counts.messageRefused || one.messageRefused;
    };
    SmtpEnvelope everyone;
    envelopeOf(email, everyone);
    if (!everyone.to.empty() || !everyone.cc.empty()) {
        std::unique_ptr<Email2> sealed(source.createEncryptedEmail(&log));
        if (!sealed)
            return refuse();
        SmtpEnvelope env = everyone;
        env.bcc.clear();
        send(*sealed, env);
    }
    for (const std::string &bcc : everyone.bcc) {
        std::unique_ptr<Email2> sealed(source.createEncryptedEmail(&log, bcc.c_str()));
        if (!sealed) {
            ok = refuse();
            continue;
        }
        SmtpEnvelope env;
        env.sender.setSb(everyone.sender);
        env.bcc.push_back(bcc);
        send(*sealed, env);
    }
    return ok;
}

bool SmtpConnImpl::verifyRecipients(Email2 *email, ClsStringArray &refused, LogBase &log) {
    if (!email) {
        log.logError(kNullEmail);
        return false;
    }
    SmtpEnvelope env;
    envelopeOf(*email, env);
    return verifyEnvelope(env, refused, log);
}

} // namespace vantrel
