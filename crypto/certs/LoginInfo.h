#pragma once
#include "foundation/text/StringBuffer.h"

namespace vantrel {

// A login as domain, user name and password, with its one-line serialised form: the base64 of
// each joined by commas. The password and the serialised form are wiped when replaced,
// cleared or destroyed.
class LoginInfo {
public:
    LoginInfo();
    LoginInfo(const char *domain, const char *user, const char *password);
    explicit LoginInfo(const char *serialized);
    virtual ~LoginInfo();
    LoginInfo(const LoginInfo &) = delete;
    LoginInfo &operator=(const LoginInfo &) = delete;

    void set(const char *domain, const char *user, const char *password);
    // Splits at commas and decodes pieces 0, 1 and 2 into domain, user and password; a
    // missing piece, or one that decodes to nothing, leaves its part empty.
    void setSerialized(const char *text);
    void clear();

    const char *getDomain() const { return m_domain.getString(); }
    const char *getUser() const { return m_user.getString(); }
    const char *getPassword() const { return m_password.getString(); }
    const char *getSerialized() const { return m_serialized.getString(); }

private:
    StringBuffer m_domain;
    StringBuffer m_user;
    StringBuffer m_password;
    StringBuffer m_serialized;
};

} // namespace vantrel
