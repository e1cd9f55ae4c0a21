// The mail manager's facade: settings, the refused-address list and the SMTP session set-up.
#include "include/mail/ClsMailMan.h"

#include "foundation/log/LogBase.h"
#include "foundation/text/XString.h"
#include "include/foundation/ClsStringArray.h"
#include "mail/smtp/SmtpConnImpl.h"
#include "platform/crypto/SecureZero.h"

#include <mutex>
#include <new>

namespace vantrel {

namespace {

// Settings shared by every mail manager in the process. The lock guards all three strings, so go
// through setShared and getShared.
struct ProcessSettings {
    std::mutex lock;
    std::string providerHost;
    std::string queuePassword = ClsMailMan::kDefaultQueuePassword;
    std::string companyKey = ClsMailMan::kDefaultCompanyKey;
};

// Built on first use; C++ makes the initialization of a local static safe when several threads get
// here at once.
ProcessSettings &settings() {
    static ProcessSettings s;
    return s;
}

// Null restores the fallback, while an empty string is stored as it is. The member pointer picks
// the field, so one function serves all three.
void setShared(std::string ProcessSettings::*field, const char *text, const char *fallback) {
    ProcessSettings &s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    std::string &value = s.*field;
    // The old bytes are wiped before the assignment, which may free or only partly overwrite the
    // buffer that holds them.
    platform::secureWipe(value.data(), value.size());
    value = text ? text : fallback;
}

// Returns a copy made while the lock is held; a reference could be changed by another thread
// during reading.
std::string getShared(std::string ProcessSettings::*field) {
    ProcessSettings &s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.*field;
}

} // namespace

void ClsMailMan::setProviderHost(const char *host) {
    setShared(&ProcessSettings::providerHost, host, "");
}
std::string ClsMailMan::getProviderHost() {
    return getShared(&ProcessSettings::providerHost);
}
void ClsMailMan::setQueuePassword(const char *password) {
    setShared(&ProcessSettings::queuePassword, password, kDefaultQueuePassword);
}
std::string ClsMailMan::getQueuePassword() {
    return getShared(&ProcessSettings::queuePassword);
}
void ClsMailMan::setCompanyKey(const char *company) {
    setShared(&ProcessSettings::companyKey, company, kDefaultCompanyKey);
}
std::string ClsMailMan::getCompanyKey() {
    return getShared(&ProcessSettings::companyKey);
}

// Gives null when the memory for the object cannot be had, so callers must check.
ClsMailMan *ClsMailMan::CreateMailman() {
    return new (std::nothrow) ClsMailMan();
}

ClsMailMan::ClsMailMan() {
    m_smtpHost.setString("localhost");
    // Hands the engine this object's initial value, so that the two start out in agreement.
    m_engine.setAutoSaveCerts(m_autoSaveCerts);
}

ClsMailMan::~ClsMailMan() {
    m_badAddresses.clear();
    setSecret(m_smtpPassword, nullptr);
}

// Replaces a secret after wiping the old one; null just wipes and clears. The text must not point
// into the field itself, as it is read only after the wipe.
void ClsMailMan::setSecret(StringBuffer &field, const char *text) {
    // The wipe runs over the buffer's size, not the text's length. An empty buffer is skipped, as
    // it has no first character to point to.
    if (field.getBufferSize() > 0)
        platform::secureWipe(field.pCharAt(0), static_cast<size_t>(field.getBufferSize()));
    field.clear();
    if (text)
        field.setString(text);
}

// Defines a getter and setter pair that passes a member through as UTF-8: SmtpHost gives
// get_SmtpHostX and put_SmtpHostX. The setter does not wipe the old text, so a secret needs
// setSecret instead.
#define VT_MAILMAN_TEXT(Name, field)                                                               \
    void ClsMailMan::get_##Name##X(XString &out) {                                                 \
        out.setFromUtf8(field.getString());                                                        \
    }                                                                                              \
    void ClsMailMan::put_##Name##X(XString &text) {                                                \
        field.setString(text.getUtf8());                                                           \
    }

VT_MAILMAN_TEXT(SmtpHost, m_smtpHost)
VT_MAILMAN_TEXT(SmtpUsername, m_smtpUsername)
VT_MAILMAN_TEXT(SmtpLoginDomain, m_smtpLoginDomain)
VT_MAILMAN_TEXT(SmtpAuthMethod, m_smtpAuthMethod)
VT_MAILMAN_TEXT(HeloHostname, m_heloHostname)
VT_MAILMAN_TEXT(DsnNotify, m_dsnNotify)
VT_MAILMAN_TEXT(DsnRet, m_dsnRet)
VT_MAILMAN_TEXT(DsnEnvid, m_dsnEnvid)
VT_MAILMAN_TEXT(LogMailSentFilename, m_logMailSentFilename)
VT_MAILMAN_TEXT(LogMailReceivedFilename, m_logMailReceivedFilename)

#undef VT_MAILMAN_TEXT

void ClsMailMan::get_MailHostX(XString &out) {
    // The engine holds this value, not the facade, so it is fetched into a local buffer first.
    StringBuffer host;
    m_engine.getMailHost(host);
    out.setFromUtf8(host.getString());
}
void ClsMailMan::put_MailHostX(XString &text) {
    m_engine.setMailHost(text.getUtf8());
}
void ClsMailMan::get_FilterX(XString &out) {
    StringBuffer filter;
    m_engine.getFilter(filter);
    out.setFromUtf8(filter.getString());
}
void ClsMailMan::put_FilterX(XString &text) {
    m_engine.setFilter(text.getUtf8());
}

void ClsMailMan::get_SmtpPasswordX(XString &out) {
    out.setFromUtf8(m_smtpPassword.getString());
}
// Goes through setSecret so that the previous password is wiped before the new one is stored.
void ClsMailMan::put_SmtpPasswordX(XString &text) {
    setSecret(m_smtpPassword, text.getUtf8());
}
void ClsMailMan::get_LastSendQFilenameX(XString &out) {
    out.setFromUtf8(m_lastSendQFilename.getString());
}
void ClsMailMan::get_VersionX(XString &out) {
    out.setFromUtf8(kVersion);
}

// The POP name and password pass to and from the engine as ANSI bytes, unlike the UTF-8 settings
// above, so getter and setter must keep to the same encoding.
void ClsMailMan::get_PopUsernameX(XString &out) {
    StringBuffer user;
    m_engine.getPopUsername(user);
    out.setFromAnsi(user.getString());
}
void ClsMailMan::get_PopPasswordX(XString &out) {
    StringBuffer password;
    m_engine.getPopPassword(password);
    out.setFromAnsi(password.getString());
    // Wipes the local copy, which would otherwise leave the password in released memory.
    setSecret(password, nullptr);
}

// Text that does not fit the ANSI code page is refused before the engine is touched, so the
// earlier name stays in force.
bool ClsMailMan::put_PopUsernameX(XString &text) {
    if (!text.isAnsiConvertible()) {
        getLog().logError("PopUsername has characters the ANSI code page cannot hold");
        return false;
    }
    m_engine.setPopUsername(text.getAnsi());
    return true;
}

// Same check as for the name. The log entry names the property but not the password.
bool ClsMailMan::put_PopPasswordX(XString &text) {
    if (!text.isAnsiConvertible()) {
        getLog().logError("PopPassword has characters the ANSI code page cannot hold");
        return false;
    }
    m_engine.setPopPassword(text.getAnsi());
    return true;
}

ClsStringArray *ClsMailMan::GetBadEmailAddresses() {
    FacadeContext ctx(*this, "GetBadEmailAddresses");
    auto *array = new (std::nothrow) ClsStringArray();
    if (!array)
        return nullptr;
    // Switched on before the first append, so that it applies to the whole fill.
    array->put_Unique(true);
    for (int i = 0; i < m_badAddresses.getCount(); ++i)
        array->appendString(m_badAddresses.getAddress(i));
    return array;
}

void ClsMailMan::ClearBadEmailAddresses() {
    FacadeContext ctx(*this, "ClearBadEmailAddresses");
    m_badAddresses.clear();
}

// The first four settings are only ever switched on or filled in here: a connection that already
// has SSL on keeps it even when m_smtpSsl is false. The two signing options are passed on either
// way.
void ClsMailMan::configureSmtp(SmtpConnImpl &conn, bool sending) {
    if (m_smtpSsl)
        conn.setSsl(true);
    if (m_allOrNone)
        conn.setAllOrNone(true);
    if (m_startTls)
        conn.setStartTls(true);
    if (m_heloHostname.getSize() > 0)
        conn.setHeloHostname(m_heloHostname.getString());
    conn.setOpaqueSigning(m_opaqueSigning);
    conn.setEmbedCertChain(m_embedCertChain);
    // Delivery notification settings are passed only for a sending session; otherwise the
    // connection's own stay untouched.
    if (sending)
        conn.setDsnParams(m_dsnNotify.getString(), m_dsnEnvid.getString(), m_dsnRet.getString());
}

// Host and port come from the caller and need not match m_smtpHost; the login data and time limits
// come from this object. It applies none of configureSmtp's settings, so a caller that needs them
// must make that call as well.
bool ClsMailMan::connectSmtp(SmtpConnImpl &conn, const char *host, int port) {
    return conn.smtpConnect(host, port, m_smtpUsername.getString(), m_smtpPassword.getString(),
                            m_smtpLoginDomain.getString(), m_smtpAuthMethod.getString(),
                            connectLimit(), readLimitMs(),
                            getLog());
}

} // namespace vantrel
