#pragma once
#include "foundation/text/StringBuffer.h"

namespace vantrel {

// A product identity for a User-Agent value: the full text and the parts it is formatted from
// ("%s/%s (%s; %s)" of product, version, contact and information page).
class UserAgent {
public:
    // The default browser identity.
    UserAgent();
    virtual ~UserAgent();
    UserAgent(const UserAgent &) = delete;
    UserAgent &operator=(const UserAgent &) = delete;

    // "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)".
    void setDefaultBrowser();
    void setRobotIdentity();
    void setLibraryIdentity();
    // Sets the full value; the four parts are emptied.
    void setFullValue(const char *value);
    // The full value from the four parts.
    void formatFullValue();
    // The trimmed product, or the full value up to its first '/' when the product is empty.
    void getProductName(StringBuffer &out) const;
    void copyFrom(const UserAgent &other);

    const StringBuffer &getFullValue() const { return m_full; }
    const StringBuffer &getProduct() const { return m_product; }
    const StringBuffer &getVersion() const { return m_version; }
    const StringBuffer &getContact() const { return m_contact; }
    const StringBuffer &getInfoPage() const { return m_infoPage; }

private:
    StringBuffer m_full;
    StringBuffer m_product;
    StringBuffer m_version;
    StringBuffer m_contact;
    StringBuffer m_infoPage;
};

} // namespace vantrel
