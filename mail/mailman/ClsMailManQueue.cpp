// The hand-off to the queue product: queue files (the MIME text of an e-mail with the SMTP
// settings in extra header fields, some AES-encrypted under the queue password) written into
// its queue directory, and read back into an e-mail and the facade's settings.
#include "include/mail/ClsMailMan.h"

#include "crypto/ciphers/EasyCrypt.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/VT_Registry.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "mime/email/Email2.h"
#include "mime/message/MimeMessage2.h"
#include "platform/crypto/SecureZero.h"
#include "platform/files/File.h"
#include "platform/system/OsError.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

namespace {

// The encrypted settings in the order they are written.
constexpr const char *kPortField = "x-smtpPort";
constexpr const char *kHostField = "x-smtpHost";
constexpr const char *kUserField = "x-smtpUsername";
constexpr const char *kPasswordField = "x-smtpPassword";
constexpr const char *kDomainField = "x-smtpDomain";
constexpr const char *kMethodField = "x-smtpAuthMethod";
// Holds the encrypted BCC list when an e-mail is queued as one file; LoadQueuedEmailX turns it
// back into recipients.
constexpr const char *kBccField = "x-vtBcc";
// Attempts at a file name that no other file has.
constexpr int kNameAttempts = 20;

// Overwrites the buffer by its capacity rather than by the text's length, so that remains of a
// longer earlier value behind the current end go too. The size test avoids asking for the first
// character of a buffer that has no storage.
void wipe(StringBuffer &text) {
    if (text.getBufferSize() > 0)
        platform::secureWipe(text.pCharAt(0), static_cast<size_t>(text.getBufferSize()));
    text.clear();
}

std::string encrypted(const char *value, const std::string &password) {
    // A null value is treated as an empty text. The buffer is encrypted in place, so it starts
    // with the plain value and ends with base64; the result is copied out before the wipe.
    StringBuffer text(value ? value : "");
    EasyCrypt().encryptToBase64(password.c_str(), text);
    std::string out(text.getString());
    wipe(text);
    return out;
}

} // namespace

void ClsMailMan::normalizeQueueDir(StringBuffer &dir) {
    dir.trimWhitespace();
    const int n = dir.getSize();
    // The size test keeps the index from going below zero. Either kind of slash counts as an
    // ending: "/var/q" becomes "/var/q/", while "C:\q\" stays as it is.
    const char last = n > 0 ? dir.getString()[n - 1] : '\0';
    if (last != '/' && last != '\\')
        dir.append("/");
}

bool ClsMailMan::readQueueDir(StringBuffer &dir) {
    VT_Registry registry;
    dir.clear();
    // The outcome is judged by the text that arrives, not by the call's result. A value of nothing
    // but white space is trimmed to empty below and treated like a missing one.
    registry.getProductValueReadOnly(getCompanyKey().c_str(), kQueueProduct, kQueueDirValue, dir,
                                     getLog());
    dir.trimWhitespace();
    if (dir.getSize() > 0)
        return true;
    getLog().logError("Vantrel Mailvane is not installed on this computer");
    return false;
}

// Writes the six SMTP settings, encrypted under the queue password, into the header of the given
// e-mail. queueEmail uses it on the message to be queued, queueMime on a scratch e-mail.
void ClsMailMan::addQueueSettings(Email2 &copy) {
    const std::string password = getQueuePassword();
    // Needs a variable of its own: the table below stores only the pointer from c_str, which must
    // stay valid until the loop is done.
    const std::string port = std::to_string(m_smtpPort);
    const std::pair<const char *, const char *> fields[] = {
        {kPortField, port.c_str()},
        {kHostField, m_smtpHost.getString()},
        {kUserField, m_smtpUsername.getString()},
        {kPasswordField, m_smtpPassword.getString()},
        {kDomainField, m_smtpLoginDomain.getString()},
        {kMethodField, m_smtpAuthMethod.getString()},
    };
    for (const auto &[name, value] : fields) {
        std::string text = encrypted(value, password);
        copy.setHeaderField(name, text.c_str());
        platform::secureWipe(text.data(), text.size());
    }
}

bool ClsMailMan::writeQueueFile(const StringBuffer &dir, const Email2 &nameSource,
                                const StringBuffer &text) {
    // The queue product takes every ".eml" file it finds: the text is written under another
    // name, readable by the owner alone (it carries the SMTP password), and renamed into place
    // without replacing anything.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        // A new name is generated on each attempt, so a clash with an existing file is answered
        // with another name rather than by waiting.
        StringBuffer name;
        nameSource.generateEmlFilename(name);
        std::string path = std::string(dir.getString()) + name.getString();
        // Recorded before the file exists: after a failed write it holds the last name tried.
        m_lastSendQFilename.setString(path.c_str());
        // Cuts the last four characters, which relies on the generated name ending in ".eml":
        // "/q/a.eml" gives "/q/a.tmp" in the same directory, so the rename stays within one
        // directory.
        const std::string temporary = path.substr(0, path.size() - 4) + ".tmp";
        platform::File file;
        if (!file.open(temporary.c_str(), platform::kGenericWrite, platform::kCreateNew,
                       platform::kOpenPrivate | platform::kOpenNoFollow)) {
            // Error 80 is the only failure here that leads to another name; any other one ends the
            // call.
            if (platform::getLastError() == 80)
                continue;
            getLog().logError("Failed to write EML file.");
            getLog().logData("path", temporary.c_str());
            return false;
        }
        const bool written = file.writeAll(text.getString(), static_cast<uint64_t>(text.getSize()));
        file.close();
        if (!written) {
            // A partly written file is removed at once. It had not been renamed, so no ".eml" file
            // with incomplete content came into being.
            platform::deleteFile(temporary.c_str());
            getLog().logError("Failed to write EML file.");
            return false;
        }
        if (platform::moveFile(temporary.c_str(), path.c_str()))
            return true;
        // The error is read before the delete, because that call may set an error of its own. As
        // with the open above, only 80 leads to another attempt.
        const uint32_t error = platform::getLastError();
        platform::deleteFile(temporary.c_str());
        if (error != 80) {
            getLog().logError("Failed to write EML file.");
            return false;
        }
    }
    // Reached when all 20 attempts met a name that was taken.
    getLog().logError("Failed to write EML file.");
    return false;
}

bool ClsMailMan::queueMime(const char *from, const char *recipients, const StringBuffer &mime,
                           const StringBuffer &dir) {
    MimeMessage2 tree;
    tree.loadMimeSb(mime, &getLog());
    Email2 fields;
    // These three fields mark the file as ready-made MIME and carry the envelope beside it, since
    // sender and recipients are given separately from the text. LoadQueuedEmailX strips them
    // again.
    tree.setHeaderField("x-sendMime", "yes");
    tree.setHeaderField("x-from", from);
    tree.setHeaderField("x-recipients", recipients);
    {
        // The encrypted settings go through an e-mail's header so that both forms share the
        // code; they are copied to the tree in the same order.
        addQueueSettings(fields);
        StringBuffer value;
        for (const char *name :
             {kPortField, kHostField, kUserField, kPasswordField, kDomainField, kMethodField}) {
            // Cleared on each round, so the value of one field cannot run into the next.
            value.clear();
            fields.getHeaderField(name, value);
            tree.setHeaderField(name, value.getString());
        }
        wipe(value);
    }
    tree.setHeaderField("x-sendIndividual", m_sendIndividual ? "yes" : "no");
    tree.setHeaderField("x-startTls", m_startTls ? "yes" : "no");
    DataBuffer bytes;
    tree.getMimeDb(bytes);
    StringBuffer text;
    // Appended by pointer and length, so the serialized message does not depend on a terminating
    // zero.
    text.appendN(reinterpret_cast<const char *>(bytes.getData2()),
                 static_cast<int>(bytes.getSize()));
    // A default e-mail made only to generate the file name; nothing of it goes into the queued
    // text.
    std::unique_ptr<Email2> stamp(Email2::createDefault());
    if (!stamp)
        return false;
    return writeQueueFile(dir, *stamp, text);
}

bool ClsMailMan::queueEmail(ClsEmail *email, const StringBuffer &dir) {
    LogBase &log = getLog();
    // The steps below work on this prepared e-mail. It also names the main queue file at the end,
    // even when a secured form supplies the text.
    std::unique_ptr<Email2> copy(prepareForSend(email, false, log));
    if (!copy) {
        log.logError("Failed to prepare email for sending.");
        return false;
    }
    StringBuffer bcc;
    // Read before any securing, because the list decides below how many files are written.
    copy->getBccList(bcc);
    std::unique_ptr<Email2> secured;
    if (copy->getSendSigned() || copy->getSendEncrypted()) {
        if (copy->getSendEncrypted() && bcc.getSize() > 0) {
            // No envelope of an encrypted e-mail names a blind copy: each blind copy is a file
            // of its own, encrypted for its recipient too, with the address as its recipient.
            StringBuffer sender;
            copy->getBounceAddress(sender);
            std::unique_ptr<Email2> source;
            // Signing comes first and is done once; the encryption then wraps the same signed form
            // for each blind recipient.
            if (copy->getSendSigned()) {
                source.reset(copy->createSignedEmail(m_embedCertChain, &log));
                if (!source) {
                    log.logError("Failed to prepare email for sending.");
                    return false;
                }
            }
            Email2 &base = source ? *source : *copy;
            // Two To and two BCC recipients give three files: one for each blind copy here and the
            // common one below.
            for (int i = 0; i < copy->getNumBcc(); ++i) {
                StringBuffer address;
                copy->getBccAddr(i, address);
                std::unique_ptr<Email2> sealed(
                    base.createEncryptedEmail(&log, address.getString()));
                if (!sealed) {
                    log.logError("Failed to prepare email for sending.");
                    return false;
                }
                StringBuffer text;
                sealed->getMime(sealed.get(), text, nullptr, &log, 0, false);
                // The first copy that cannot be queued ends the call; files already written for
                // earlier addresses remain in the directory.
                if (!queueMime(sender.getString(), address.getString(), text, dir))
                    return false;
            }
            // The blind copies are now queued, so the list is emptied to keep the common file from
            // getting a BCC field.
            bcc.clear();
            // With no To or Cc recipient, nobody is left for a common file, and the blind copies
            // were the whole job.
            if (copy->getNumTo() == 0 && copy->getNumCc() == 0)
                return true;
        }
        secured.reset(createSecureEmail(copy.get(), log));
        if (!secured) {
            log.logError("Failed to prepare email for sending.");
            return false;
        }
    }
    Email2 &out = secured ? *secured : *copy;
    // The settings go on after signing or encrypting, into the header of the outermost form, where
    // they can be read without opening the S/MIME content.
    addQueueSettings(out);
    // Not empty only for e-mails that are not encrypted, plain or just signed: the encrypted case
    // cleared the list above.
    if (bcc.getSize() > 0) {
        std::string text = encrypted(bcc.getString(), getQueuePassword());
        out.setHeaderField(kBccField, text.c_str());
    }
    out.setHeaderField("x-sendIndividual", m_sendIndividual ? "yes" : "no");
    out.setHeaderField("x-startTls", m_startTls ? "yes" : "no");
    StringBuffer text;
    out.getMime(&out, text, nullptr, &log, 0, false);
    return writeQueueFile(dir, *copy, text);
}

bool ClsMailMan::SendQ(ClsEmail *email) {
    FacadeContext ctx(*this, "SendQ");
    // Cleared before the checks, so a call that fails early does not leave the file name of a
    // previous one.
    m_lastSendQFilename.clear();
    if (!email) {
        getLog().logError("Email parameter is NULL in SendQ");
        return false;
    }
    StringBuffer dir;
    if (!readQueueDir(dir))
        return false;
    normalizeQueueDir(dir);
    return queueEmail(email, dir);
}

bool ClsMailMan::SendQ2X(ClsEmail *email, XString *queueDir) {
    FacadeContext ctx(*this, "SendQ2");
    m_lastSendQFilename.clear();
    if (!email) {
        getLog().logError("Email parameter is NULL in SendQ2");
        return false;
    }
    if (!queueDir) {
        getLog().logError("Queue Directory parameter is NULL in SendQ2");
        return false;
    }
    // The directory is copied before it is normalized, so the caller's string is left alone.
    // Unlike SendQ, this call does not consult the registry.
    StringBuffer dir(queueDir->getUtf8());
    normalizeQueueDir(dir);
    return queueEmail(email, dir);
}

bool ClsMailMan::SendMimeQX(XString &from, XString &recipients, XString &mimeText) {
    FacadeContext ctx(*this, "SendMimeQ");
    m_lastSendQFilename.clear();
    StringBuffer dir;
    if (!readQueueDir(dir))
        return false;
    normalizeQueueDir(dir);
    return queueMime(from.getUtf8(), recipients.getUtf8(), mimeText.getUtf8Sb(), dir);
}

ClsEmail *ClsMailMan::LoadQueuedEmailX(XString &path) {
    FacadeContext ctx(*this, "LoadQueuedEmail");
    LogBase &log = getLog();
    std::unique_ptr<ClsEmail> email(new ClsEmail());
    // The file is read as it was queued: a signed or encrypted e-mail keeps its S/MIME form,
    // so that sending it again sends that form (unwrapped with a key this process holds, an
    // encrypted e-mail would go out in the clear).
    std::unique_ptr<StringBuffer> text(StringBuffer::createFromFileX(path, log));
    if (!text || !email->SetFromMimeText(*text, false)) {
        log.logError("Failed to load EML file to create email object.");
        log.logData("filename", path.getAnsi());
        return nullptr;
    }
    for (const char *name : {"x-sendMime", "x-from", "x-recipients"})
        email->RemoveHeaderField(name);

    const std::string password = getQueuePassword();
    EasyCrypt crypt;
    // This order fixes the indexes used below: 0 is the host, 1 the port, 2 the user, 3 the
    // password, 4 the domain and 5 the method. It differs from the order of writing, so a change
    // here must be matched in the assignments at the end.
    const char *names[] = {kHostField,     kPortField,   kUserField,
                           kPasswordField, kDomainField, kMethodField};
    StringBuffer values[6];
    for (int i = 0; i < 6; ++i) {
        email->GetHeaderField(names[i], values[i]);
        // Decrypts in place, so the array holds plain values, the password among them, until the
        // end of the method.
        crypt.decryptFromBase64(password.c_str(), values[i]);
    }
    StringBuffer flag;
    // Only "yes" changes the setting; with "no" or a missing field the facade keeps the value it
    // had.
    if (email->GetHeaderField("x-startTls", flag) && flag.equals("yes"))
        m_startTls = true;
    // Removed only after the values were read, so the loaded e-mail no longer carries the SMTP
    // settings in its header.
    for (const char *name : names)
        email->RemoveHeaderField(name);
    email->RemoveHeaderField("x-sendIndividual");
    email->RemoveHeaderField("x-startTls");

    // The blind copies of the queued e-mail become its BCC recipients again; the field stays
    // (a send leaves it off the wire).
    StringBuffer bcc;
    if (email->GetHeaderField(kBccField, bcc)) {
        crypt.decryptFromBase64(password.c_str(), bcc);
        email->getEmail2()->addMultipleBcc(bcc.getString(), &log);
    }

    // The facade's settings are replaced only now; a file that could not be loaded has returned
    // above and left them untouched.
    m_smtpHost.setSb(values[0]);
    // std::atoi gives 0 for text that does not start with a number, so the port is then 0.
    m_smtpPort = std::atoi(values[1].getString());
    m_smtpUsername.setSb(values[2]);
    setSecret(m_smtpPassword, values[3].getString());
    m_smtpLoginDomain.setSb(values[4]);
    m_smtpAuthMethod.setSb(values[5]);
    // The password's local copy is overwritten after setSecret has read it; wiping earlier would
    // store an empty password.
    wipe(values[3]);
    return email.release();
}

} // namespace vantrel
