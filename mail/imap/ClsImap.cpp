// The IMAP facade (RFC 3501): session, logins, settings and the conventions its operations share.
#include "include/mail/ClsImap.h"

#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/XString.h"
#include "mail/imap/ImapResultSet.h"

#include <cctype>
#include <cstring>

namespace vantrel {

namespace {

// The length test comes first, so the loop stays within size bytes. This is a prefix test only:
// "OKAY" passes for "OK", so both callers look at the byte after the word themselves. The casts to
// unsigned char are needed because std::tolower is undefined for negative char values, which bytes
// above 127 can be.
bool startsWithNoCase(const char *p, int size, const char *word) {
    const int n = static_cast<int>(std::strlen(word));
    if (size < n)
        return false;
    for (int i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(p[i])) !=
            std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    }
    return true;
}

// An IMAP greeting that lets the session go on: "* OK" or "* PREAUTH" (RFC 3501 section 7.1),
// in any case, followed by a blank or the line end.
bool isWelcome(const StringBuffer &greeting) {
    const char *p = greeting.getString();
    const int size = greeting.getSize();
    for (const char *word : {"* OK", "* PREAUTH"}) {
        const int n = static_cast<int>(std::strlen(word));
        // The size == n test has to stand before the reads of p[n], since a greeting of exactly "*
        // OK" has no byte there to compare. "* OKAY" is refused: n is 4 and p[4] is 'A'.
        if (startsWithNoCase(p, size, word) &&
            (size == n || p[n] == ' ' || p[n] == '\r' || p[n] == '\n'))
            return true;
    }
    return false;
}

// Whether the last line of an answer is a tagged OK.
bool answerEndsOk(const StringBuffer &answer) {
    // Trimming a copy removes the final line end, which would otherwise make the last line empty.
    // For "* X\r\na1 OK done\r\n" the last '\n' left is the one before "a1", so line is "a1 OK
    // done" and status is "OK done".
    StringBuffer text(answer);
    text.trimWhitespace();
    const char *p = text.getString();
    const char *last = std::strrchr(p, '\n');
    const char *line = last ? last + 1 : p;
    const char *blank = std::strchr(line, ' ');
    // A line starting with '*' is untagged and one starting with '+' asks for more input, so
    // neither can settle the command. A line without a blank has no status word.
    if (!blank || line[0] == '*' || line[0] == '+')
        return false;
    const char *status = blank + 1;
    // The prefix match proves that two characters are there, so status[2] is at worst the
    // terminating NUL.
    return startsWithNoCase(status, static_cast<int>(std::strlen(status)), "OK") &&
           (status[2] == ' ' || status[2] == '\0');
}

} // namespace

ClsImap::ClsImap() = default;

ClsImap::~ClsImap() = default;

// Lines are joined with CRLF between them and none after the last. The size check keeps shorten(2)
// from running on an empty list. Callers do this before they look at the result, so that the
// server's words are kept on failure too and logRefusal can print them.
void ClsImap::setLastResponseFrom(const ExtPtrArray &lines) {
    m_lastResponse.clear();
    for (int i = 0; i < lines.getSize(); ++i) {
        const StringBuffer *line = lines.elementAtT<StringBuffer>(i);
        m_lastResponse.appendN(line->getString(), line->getSize());
        m_lastResponse.append("\r\n");
    }
    if (m_lastResponse.getSize() > 0)
        m_lastResponse.shorten(2);
}

bool ClsImap::isConnected() const {
    return m_engine.isConnected();
}

// Looks only at the stored user name, which disconnect() leaves in place. Use isAuthenticated()
// where a live connection matters as well.
bool ClsImap::isLoggedIn() const {
    return m_loggedInUser.getSize() > 0;
}

bool ClsImap::isAuthenticated() const {
    return m_engine.isConnected() && m_loggedInUser.getSize() > 0;
}

// Guard for commands that need a selected mailbox. Without a login it logs two errors, with a
// login but no mailbox only the second. The last response is overwritten so that it does not show
// the answer to an earlier command.
bool ClsImap::checkSelected() {
    LogBase &log = getLog();
    if (isAuthenticated() && m_selected)
        return true;
    if (!isAuthenticated())
        log.logError("Not authenticated, but need to be authenticated with a mailbox selected.");
    log.logError("Not in the selected state");
    m_lastResponse.setString("Not in the selected state");
    return false;
}

bool ClsImap::checkAuthenticated() {
    if (isAuthenticated())
        return true;
    getLog().logError("Not in the authenticated state");
    m_lastResponse.setString("Not in the authenticated state");
    return false;
}

// For operations that hand the engine only the line list of a result set, which leaves its tag
// unset. The tag is the first word of the last command: "a5 STORE 3 ..." gives "a5". Call it
// before another command goes out and before rs.isOK().
void ClsImap::tagFromLastCommand(ImapResultSet &rs) const {
    StringBuffer command;
    m_engine.getLastCommand(command);
    command.chopAtFirstChar(' ');
    rs.setTag(command.getString());
}

// Prints m_lastResponse, so setLastResponseFrom() must have run for the refused command first. A
// null error means that the caller has already logged its own message.
void ClsImap::logRefusal(const char *error) {
    LogBase &log = getLog();
    if (error)
        log.logError(error);
    StringBuffer answer(m_lastResponse);
    answer.trimWhitespace();
    log.logData("ImapResponse", answer.getString());
}

bool ClsImap::argText(XString &text, StringBuffer &out, const char *what) {
    const StringBuffer &utf8 = text.getUtf8Sb();
    if (static_cast<size_t>(utf8.getSize()) != std::strlen(utf8.getString())) {
        getLog().logError("A value for the command holds CR, LF or NUL; the command was not sent");
        getLog().logData("argument", what);
        return false;
    }
    out.setSb(utf8);
    return true;
}

bool ClsImap::connectX(XString &host) {
    FacadeContext ctx(*this, "Connect");
    LogBase &log = getLog();
    m_engine.disconnect();
    // A new connection is not authenticated, whatever the last one was.
    m_loggedInUser.clear();
    // Login and selection are reset before the connection attempt, so a failed attempt cannot
    // leave the state of the previous session behind.
    m_selected = false;
    m_greeting.clear();
    bool ok = m_engine.connect(host.getUtf8(), m_port, m_greeting, log);
    // A server may accept the TCP connection and still turn the client away, for instance with "*
    // BYE". The connection is closed here so that isConnected() agrees with the false result.
    if (ok && !isWelcome(m_greeting)) {
        log.logError("The server did not greet with OK or PREAUTH; connection closed");
        m_engine.disconnect();
        ok = false;
    }
    if (ok)
        m_connectedHost.setString(host.getUtf8());
    // Set on failure as well, so the caller can read what the server said when it refused.
    m_lastResponse.setSb(m_greeting);
    log.logData("greeting", m_greeting.getString());
    return ok;
}

bool ClsImap::disconnect() {
    FacadeContext ctx(*this, "Disconnect");
    m_selected = false;
    m_connectedHost.clear();
    m_engine.disconnect();
    return true;
}

// m_authMethod picks the way in, ignoring case: "CRAM-MD5", "NTLM", and for any other value, the
// empty one included, the plain login of login2().
bool ClsImap::LoginX(XString &user, XString &password) {
    FacadeContext ctx(*this, "Login");
    StringBuffer name;
    if (!argText(user, name, "login"))
        return false;
    const StringBuffer &secret = password.getUtf8Sb();
    if (m_authMethod.equalsIgnoreCase("CRAM-MD5"))
        return authenticateCramMd5(name.getString(), secret.getString());
    if (m_authMethod.equalsIgnoreCase("NTLM")) {
        bool notSupported = false;
        if (authenticateNtlm(name.getString(), secret.getString(),
                             m_domain.getSize() > 0 ? m_domain.getString() : nullptr, notSupported))
            return true;
        // Only an NTLM attempt that reports notSupported goes on to login2(). An attempt that
        // failed in another way ends here, without a second try by another method.
        if (!notSupported)
            return false;
    }
    return login2(name.getString(), secret.getString());
}

// The user name is cleared before the attempt and set only after success. Since isAuthenticated()
// rests on that name, a failed second login also ends the authenticated state of the first.
bool ClsImap::login2(const char *user, const char *password) {
    LogContextExitor ctx(getLog(), "Login2");
    m_loginResponse.clear();
    m_loggedInUser.clear();
    m_logoutResponse.clear();
    const bool ok = m_engine.login(user, password, m_loginResponse, getLog());
    if (ok)
        m_loggedInUser.setString(user);
    m_lastResponse.setSb(m_loginResponse);
    return ok;
}

bool ClsImap::authenticateCramMd5(const char *user, const char *password) {
    LogContextExitor ctx(getLog(), "AuthenticateCramMd5");
    m_loginResponse.clear();
    m_loggedInUser.clear();
    m_logoutResponse.clear();
    bool ok = m_engine.authenticateCramMd5(user, password, m_loginResponse, getLog());
    // A true result from the engine is not enough here: the exchange may have run to its end and
    // closed with a tagged NO. Only a tagged OK on the last line counts as a login.
    if (ok && !answerEndsOk(m_loginResponse)) {
        getLog().logError("CRAM-MD5 login refused");
        ok = false;
    }
    if (ok)
        m_loggedInUser.setString(user);
    m_lastResponse.setSb(m_loginResponse);
    return ok;
}

bool ClsImap::authenticateNtlm(const char *user, const char *password, const char *domain,
                               bool &notSupported) {
    LogContextExitor ctx(getLog(), "AuthenticateNTLM");
    m_loginResponse.clear();
    m_loggedInUser.clear();
    m_logoutResponse.clear();
    const bool ok = m_engine.authenticateNtlm(user, password, domain, getLog(), notSupported);
    if (ok)
        m_loggedInUser.setString(user);
    m_lastResponse.setSb(m_loginResponse);
    return ok;
}

// Selection and user name are dropped before the command is sent, so the facade counts as logged
// out even if the server never answers.
bool ClsImap::logout() {
    FacadeContext ctx(*this, "Logout");
    m_selected = false;
    m_loggedInUser.clear();
    const bool ok = m_engine.logout(m_logoutResponse);
    m_lastResponse.setSb(m_logoutResponse);
    return ok;
}

// The answer lines go to m_lastResponse in either case, but to out only on success. The tagged
// status is not examined here, so a true result can come with a NO or BAD that the caller has to
// read in the text.
bool ClsImap::sendRawCommandUtf8(const char *command, StringBuffer &out) {
    LogContextExitor ctx(getLog(), "SendRawCommand");
    out.clear();
    m_lastResponse.clear();
    ImapResultSet rs;
    const bool ok = m_engine.sendRawCommand(command, rs, getLog());
    setLastResponseFrom(rs.getLines());
    if (ok)
        out.setSb(m_lastResponse);
    return ok;
}

bool ClsImap::SendRawCommandX(XString &command, XString &out) {
    out.clear();
    const char *ansi = command.getAnsi();
    if (static_cast<int>(std::strlen(ansi)) != command.getSizeAnsi()) {
        LogContextExitor ctx(getLog(), "SendRawCommand");
        m_lastResponse.clear();
        getLog().logError("A value for the command holds CR, LF or NUL; the command was not sent");
        return false;
    }
    StringBuffer answer;
    const bool ok = sendRawCommandUtf8(ansi, answer);
    if (ok)
        out.setFromAnsiN(answer.getString(), answer.getSize());
    return ok;
}

void ClsImap::ClearLog() {
    getLog().clearLog();
}

void ClsImap::get_DomainX(XString &out) const {
    out.setFromUtf8(m_domain.getString());
}

void ClsImap::put_DomainX(XString &domain) {
    m_domain.setString(domain.getUtf8());
}

void ClsImap::get_AuthMethodX(XString &out) const {
    out.setFromUtf8(m_authMethod.getString());
}

void ClsImap::put_AuthMethodX(XString &method) {
    m_authMethod.setString(method.getUtf8());
}

void ClsImap::getConnectedToHostX(XString &out) const {
    out.setFromUtf8(m_connectedHost.getString());
}

void ClsImap::getLoggedInUserX(XString &out) const {
    out.setFromUtf8(m_loggedInUser.getString());
}

void ClsImap::getLastReponseX(XString &out) const {
    out.setFromUtf8N(m_lastResponse.getString(), m_lastResponse.getSize());
}

void ClsImap::getLastCommandX(XString &out) const {
    StringBuffer text;
    m_engine.getLastCommand(text);
    out.setFromUtf8N(text.getString(), text.getSize());
}

void ClsImap::getLastAppendedMimeX(XString &out) const {
    StringBuffer text;
    m_engine.getLastAppendedMime(text);
    out.setFromUtf8N(text.getString(), text.getSize());
}

void ClsImap::getLastIntermediateResponseX(XString &out) const {
    StringBuffer text;
    m_engine.getLastIntermediateResponse(text);
    out.setFromUtf8N(text.getString(), text.getSize());
}

} // namespace vantrel
