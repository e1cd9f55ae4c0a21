// SMTP AUTH (RFC 4954): LOGIN, PLAIN (RFC 4616), CRAM-MD5 (RFC 2195) and NTLM through the
// security package.
#include "mail/smtp/SmtpConnImpl.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/ContentCoding.h"
#include "net/CramMD5.h"
#include "net/VantrelSSPI.h"
#include "platform/crypto/SecureZero.h"

#include <cstring>
#include <vector>

namespace vantrel {

namespace {

// Wipes the whole block of a buffer that held a credential.
void wipe(StringBuffer &sb) {
    if (sb.getBufferSize() > 0)
        platform::secureWipe(sb.pCharAt(0), static_cast<size_t>(sb.getBufferSize()));
    sb.clear();
}

bool present(const char *s) {
    return s && *s;
}

} // namespace

// Sends one line of an AUTH dialogue. The 16 extra bytes make up for the remainder that length / 3
// drops: 5 bytes give 1 * 4 + 16 = 20, enough for 8 base64 characters, CR LF and a terminating
// zero. The line is wiped whether or not the send worked.
bool SmtpConnImpl::sendBase64Line(const void *bytes, uint32_t length, LogBase &log) {
    // Sized up front, so that no smaller block with part of the secret is left unwiped.
    StringBuffer line(static_cast<int>(length / 3 * 4 + 16));
    ContentCoding coder;
    coder.encodeBase64NoCrLf(bytes, length, line);
    line.append("\r\n");
    bool ok = sendDirectText(line, log);
    wipe(line);
    return ok;
}

// Skips the reply code and the character after it, 4 in all, and decodes the rest: "334 AQID"
// gives the bytes 1, 2, 3. A line of 4 characters or fewer, or text that does not decode, leaves
// the output empty. The decoded block is handed to the output buffer and not freed here.
void SmtpConnImpl::decodeChallenge(const StringBuffer &line, DataBuffer &out) {
    out.clear();
    if (line.getSize() <= 4)
        return;
    uint32_t n = 0;
    unsigned char *bytes = ContentCoding::decodeBase64(
        line.getString() + 4, static_cast<uint32_t>(line.getSize() - 4), &n);
    if (bytes)
        out.takeData(bytes, n);
}

// Has to run before fullLogin(), which reads the flags changed here. The name is matched without
// regard to case or surrounding blanks; null, empty and unknown names leave the flags as they are.
// A forced method is switched on even when its flag was off before.
void SmtpConnImpl::applyForcedMethod(const char *method) {
    if (!method || !*method)
        return;
    StringBuffer m(method);
    m.toUpperCase();
    m.trim();
    struct Forced {
        const char *name;
        SmtpMechanism mech;
    };
    static const Forced forced[] = {
        {"LOGIN", kMechLogin}, {"PLAIN", kMechPlain}, {"CRAM-MD5", kMechCramMd5},
        {"NTLM", kMechNtlm},   {"MSN", kMechMsn},
    };
    if (m.equals("NONE")) {
        for (bool &f : m_mechanisms)
            f = false;
        return;
    }
    for (const auto &f : forced) {
        if (m.equals(f.name)) {
            for (bool &flag : m_mechanisms)
                flag = false;
            m_mechanisms[f.mech] = true;
            return;
        }
    }
}

// Picks one method from m_mechanisms in a fixed order: NTLM, MSN unless LOGIN is set too, LOGIN,
// CRAM-MD5, PLAIN. A method that fails is not followed by the next one, except for the step from
// NTLM or MSN to LOGIN when fallBack is set. Without a user name or password nothing is sent and
// the result is true.
bool SmtpConnImpl::fullLogin(const char *user, const char *password, const char *domain,
                             LogBase &log) {
    if (!present(user) || !present(password)) {
        log.logData("login_method", "NONE or already authenticated");
        return true;
    }
    struct Unsupported {
        SmtpMechanism mech;
        const char *name;
        const char *error;
    };
    if (m_mechanisms[kMechNtlm] || m_mechanisms[kMechMsn]) {
        bool ntlm = m_mechanisms[kMechNtlm];
        // With MSN and LOGIN both set this is true, and control drops through to the LOGIN branch
        // below; NTLM, when set, is tried first regardless of LOGIN.
        bool loginFirst = !ntlm && m_mechanisms[kMechLogin];
        if (!loginFirst) {
            log.logData("login_method", ntlm ? "NTLM" : "MSN");
            // Has to start as false, because authSspi() can return before it assigns it.
            bool fallBack = false;
            bool ok = ntlm ? authNtlm(domain, user, password, log, fallBack)
                           : authMsn(domain, user, password, log, fallBack);
            if (ok)
                return true;
            if (!fallBack) {
                log.logInfo(ntlm ? "Failed to login using NTLM method"
                                 : "Failed to login using MSN method");
                return false;
            }
            // fallBack means that the package was not found and no AUTH command went out, so the
            // server is still ready for AUTH LOGIN. The LOGIN flag is not consulted here.
            log.logData("alt_login_method", "LOGIN");
            if (authLogin(user, password, log))
                return true;
            log.logInfo("Failed to login using LOGIN method");
            return false;
        }
    }
    if (m_mechanisms[kMechLogin]) {
        log.logData("login_method", "LOGIN");
        if (authLogin(user, password, log))
            return true;
        log.logInfo("Failed to login using LOGIN method");
        return false;
    }
    if (m_mechanisms[kMechCramMd5]) {
        log.logData("login_method", "CRAM_MD5");
        if (authCramMd5(user, password, log))
            return true;
        log.logInfo("Failed to login using CRAM-MD5 method");
        return false;
    }
    if (m_mechanisms[kMechPlain]) {
        log.logData("login_method", "PLAIN");
        if (authPlain(user, password, log))
            return true;
        log.logInfo("Failed to login using PLAIN method");
        return false;
    }
    static const Unsupported unsupported[] = {
        {kMechDigestMd5, "DIGEST-MD5", "DIGEST-MD5 login method not supported"},
        {kMechGssapi, "GSSAPI", "GSSAPI login method not supported"},
        {kMechKerberosV4, "Kerberos-V4", "Kerberos v4 login method not supported"},
        {kMechAnonymous, "anonymous", "Anonymous login method not supported"},
    };
    for (const auto &u : unsupported) {
        if (m_mechanisms[u.mech]) {
            log.logData("login_method", u.name);
            log.logError(u.error);
            return true;
        }
    }
    log.logData("login_method", "NONE or already authenticated");
    return true;
}

// Takes the method from its argument and does not look at m_mechanisms. Only LOGIN and PLAIN lead
// to a login; for other names, or without both credentials, it logs NONE and returns true with
// nothing sent.
bool SmtpConnImpl::reducedLogin(const char *user, const char *password, const char *method,
                                LogBase &log) {
    StringBuffer m(method ? method : "");
    m.toUpperCase();
    m.trim();
    if (present(user) && present(password)) {
        if (m.equals("LOGIN")) {
            log.logData("login_method", "LOGIN");
            if (authLogin(user, password, log))
                return true;
            log.logInfo("Failed to login using LOGIN method");
            return false;
        }
        if (m.equals("PLAIN")) {
            log.logData("login_method", "PLAIN");
            if (authPlain(user, password, log))
                return true;
            log.logInfo("Failed to login using PLAIN method");
            return false;
        }
    }
    log.logData("login_method", "NONE");
    return true;
}

// The dialogue runs in lock step: AUTH LOGIN, 334, name, 334, password, 235, with name and
// password each sent as a base64 line. The text of the 334 prompts is not examined here, only the
// code.
bool SmtpConnImpl::authLogin(const char *user, const char *password, LogBase &log) {
    if (!present(user) || !present(password)) {
        log.logError("Username and/or password is empty");
        return false;
    }
    bool sent = false;
    if (!sendCommand("AUTH LOGIN\r\n", 334, log, nullptr, sent)) {
        log.logError("Failed to send AUTH LOGIN");
        logTranscript(log);
        return false;
    }
    if (!sendBase64Line(user, static_cast<uint32_t>(std::strlen(user)), log)) {
        log.logError("Failed to send login name");
        return false;
    }
    // Waiting for this 334 keeps the password back until the server has taken the name.
    if (!readReply(334, log, nullptr)) {
        log.logError("Failed to get response to login name");
        log.logError("Check your username/password or your SMTP server's auth settings");
        logTranscript(log);
        return false;
    }
    if (!sendBase64Line(password, static_cast<uint32_t>(std::strlen(password)), log)) {
        log.logError("Failed to send login password");
        return false;
    }
    if (!readReply(235, log, nullptr)) {
        log.logError("Failed to get response to login password");
        logTranscript(log);
        return false;
    }
    return true;
}

// Sends everything in one line: the user name as authorization identity, the user name again as
// login name, then the password, with a zero byte between the parts. A name of 3 characters and a
// password of 6 make 2 * 3 + 6 + 2 = 14 bytes.
bool SmtpConnImpl::authPlain(const char *user, const char *password, LogBase &log) {
    if (!present(user) || !present(password)) {
        log.logError("Username and/or password is empty");
        return false;
    }
    size_t u = std::strlen(user);
    size_t p = std::strlen(password);
    std::vector<unsigned char> message;
    // Reserving the full size keeps the vector from moving while it grows, which would leave a
    // freed block with the credentials in it.
    message.reserve(2 * u + p + 2);
    message.insert(message.end(), user, user + u);
    message.push_back(0);
    message.insert(message.end(), user, user + u);
    message.push_back(0);
    message.insert(message.end(), password, password + p);
    // For a message of 14 bytes this gives 4 * 4 + 32 = 48; needed are 11 for the prefix, 20 for
    // the base64 text, 2 for CR LF and 1 for the terminator.
    StringBuffer line(static_cast<int>(message.size() / 3 * 4 + 32));
    line.append("AUTH PLAIN ");
    ContentCoding coder;
    coder.encodeBase64NoCrLf(message.data(), static_cast<uint32_t>(message.size()), line);
    line.append("\r\n");
    platform::secureWipeAndClear(message);
    bool ok = sendDirectText(line, log);
    wipe(line);
    if (!ok || !readReply(235, log, nullptr)) {
        logTranscript(log);
        return false;
    }
    return true;
}

// The server's challenge comes with the 334 reply, and the answer is the user name with a keyed
// digest of that challenge, so the password itself is not sent.
bool SmtpConnImpl::authCramMd5(const char *user, const char *password, LogBase &log) {
    if (!present(user) || !present(password)) {
        log.logError("Username and/or password is empty");
        return false;
    }
    if (!sendRaw("AUTH CRAM-MD5\r\n", 15, log, nullptr))
        return false;
    StringBuffer line;
    if (!readReplyLine(334, line, log, nullptr))
        return false;
    DataBuffer challenge;
    decodeChallenge(line, challenge);
    StringBuffer userSb(user);
    // Sized before the append, as growth could leave a copy of the password in a freed block.
    StringBuffer passwordSb(static_cast<int>(std::strlen(password) + 8));
    passwordSb.append(password);
    StringBuffer response(static_cast<int>(userSb.getSize() + 48));
    CramMD5 cram;
    cram.buildResponse(userSb, passwordSb, challenge, response);
    wipe(passwordSb);
    bool sent =
        sendBase64Line(response.getString(), static_cast<uint32_t>(response.getSize()), log);
    wipe(response);
    if (!sent) {
        log.logError("Failed to send CRAM-MD5 response");
        return false;
    }
    if (!readReply(235, log, nullptr)) {
        log.logError("Failed to get CRAM-MD5 response");
        log.logError("Check your username/password or your SMTP server's auth settings");
        logTranscript(log);
        return false;
    }
    return true;
}

// Runs NTLM or MSN through the security package. fallBack becomes true only when the package is
// not found, that is before anything is sent; once the AUTH command is out, a failure is final.
bool SmtpConnImpl::authSspi(const char *package, const char *domain, const char *user,
                            const char *password, LogBase &log, bool &fallBack) {
    if (!present(user) || !present(password))
        return false;
    VantrelSSPI sspi;
    int index = sspi.findPackageIndex(package);
    if (index < 0) {
        fallBack = true;
        return false;
    }
    fallBack = false;
    bool ntlm = std::strcmp(package, "NTLM") == 0;
    bool sent = false;
    if (!sendCommand(ntlm ? "AUTH NTLM\r\n" : "AUTH MSN\r\n", 334, log, nullptr, sent)) {
        log.logError(ntlm ? "Failed to send AUTH NTLM" : "Failed to send AUTH MSN");
        logTranscript(log);
        return false;
    }
    // Has to be set before authenticate(), which exchanges its tokens with the server through this
    // object's exchangePackage() and sendFinal().
    sspi.setPackageExchange(this);
    if (!sspi.authenticate(index, present(domain) ? domain : nullptr, user, password, log)) {
        log.logError(ntlm ? "NTLM authentication failed" : "MSN authentication failed");
        return false;
    }
    return true;
}

bool SmtpConnImpl::authNtlm(const char *domain, const char *user, const char *password,
                            LogBase &log, bool &fallBack) {
    return authSspi("NTLM", domain, user, password, log, fallBack);
}

bool SmtpConnImpl::authMsn(const char *domain, const char *user, const char *password, LogBase &log,
                           bool &fallBack) {
    return authSspi("MSN", domain, user, password, log, fallBack);
}

bool SmtpConnImpl::exchangePackage(DataBuffer &received, const DataBuffer &toSend, LogBase &log) {
    return exchangePackageLog(received, toSend, &log);
}

bool SmtpConnImpl::sendFinal(const DataBuffer &toSend, LogBase &log) {
    return sendFinalLog(toSend, &log);
}

// One round trip of the package exchange: the token goes out as a base64 line and the server's
// token comes back in a 334 reply. A 334 without data leaves received empty and still counts as
// success.
bool SmtpConnImpl::exchangePackageLog(DataBuffer &received, const DataBuffer &toSend,
                                      LogBase *log) {
    LogNull quiet;
    LogBase &l = log ? *log : quiet;
    if (!sendBase64Line(toSend.getData2(), toSend.getSize(), l)) {
        l.logError("exchangePackage: failed to send package on socket");
        return false;
    }
    StringBuffer line;
    if (!readReplyLine(334, line, l, nullptr)) {
        l.logError("exchangePackage: failed to get success response");
        return false;
    }
    decodeChallenge(line, received);
    return true;
}

// Sends the last token. Only 235 completes the login; a further 334 is not expected at this point
// and counts as a failure.
bool SmtpConnImpl::sendFinalLog(const DataBuffer &toSend, LogBase *log) {
    LogNull quiet;
    LogBase &l = log ? *log : quiet;
    if (!sendBase64Line(toSend.getData2(), toSend.getSize(), l)) {
        l.logError("sendFinal: failed to send package on socket");
        return false;
    }
    StringBuffer line;
    if (!readReplyLine(235, line, l, nullptr)) {
        l.logData("response", line.getString());
        l.logError("Logon denied.  Check username, password, and domain");
        return false;
    }
    return true;
}

} // namespace vantrel
