/*
 * Keeps a User-Agent identity as one full string beside the four parts it can be built from. The
 * robot and library presets fill the parts and then call formatFullValue, while the browser preset
 * and setFullValue write the full string directly. Reading never rebuilds that string, so code
 * that changes a part has to format again.
 */
#include "web/http/UserAgent.h"
#include "web/http/BuildSettings.h"

namespace vantrel {

UserAgent::UserAgent() {
    setDefaultBrowser();
}

UserAgent::~UserAgent() = default;

void UserAgent::setDefaultBrowser() {
    m_product.setString("Mozilla");
    m_version.setString("4.0");
    m_contact.clear();
    m_infoPage.clear();
    // Written out, not formatted: formatFullValue would make "Mozilla/4.0 (; )" of these parts.
    m_full.setString("Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)");
}

void UserAgent::setRobotIdentity() {
    m_product.setString("VantrelBot");
    m_version.setString("1.0");
    m_contact.setString(kRobotContact);
    m_infoPage.setString(kRobotInfoUrl);
    formatFullValue();
}

void UserAgent::setLibraryIdentity() {
    m_product.setString("Vantrel");
    m_version.setString("1.0");
    m_contact.setString(kLibraryContact);
    m_infoPage.setString(kLibraryInfoUrl);
    formatFullValue();
}

void UserAgent::setFullValue(const char *value) {
    m_full.setString(value ? value : "");
    m_product.clear();
    m_version.clear();
    m_contact.clear();
    m_infoPage.clear();
}

void UserAgent::formatFullValue() {
    m_full.clear();
    m_full.appendSb(m_product);
    m_full.appendChar('/');
    m_full.appendSb(m_version);
    m_full.append(" (");
    m_full.appendSb(m_contact);
    m_full.append("; ");
    m_full.appendSb(m_infoPage);
    m_full.appendChar(')');
}

void UserAgent::getProductName(StringBuffer &out) const {
    out.clear();
    if (m_product.getSize() > 0) {
        out.appendSb(m_product);
    } else {
        // After setFullValue("Agent/2.1 (x)") the product is empty, so the name is cut from the
        // full text: "Agent".
        out.appendSb(m_full);
        out.chopAtFirstChar('/');
    }
    out.trimWhitespace();
}

void UserAgent::copyFrom(const UserAgent &other) {
    m_full.setSb(other.m_full);
    m_product.setSb(other.m_product);
    m_version.setSb(other.m_version);
    m_contact.setSb(other.m_contact);
    m_infoPage.setSb(other.m_infoPage);
}

} // namespace vantrel
