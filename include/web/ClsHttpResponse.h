#pragma once
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"
#include "web/http/HttpResult.h"

namespace vantrel {

class ClsXml;
class Cookie;
class XString;
namespace platform {
struct SystemTime;
}

// The facade of the public HttpResponse class: the status, header fields, body and cookies of
// one response to Http's SynchronousRequest. It keeps no log.
class ClsHttpResponse {
public:
    ClsHttpResponse();
    // Deletes the cookies.
    virtual ~ClsHttpResponse();
    ClsHttpResponse(const ClsHttpResponse &) = delete;
    ClsHttpResponse &operator=(const ClsHttpResponse &) = delete;

    HttpResult &result() { return m_result; }
    DataBuffer &getBodyData() { return m_body; }
    // The host the request went to (ANSI).
    void setDomain(const char *domainAnsi);

    // The header fields as text, without the status line.
    void get_Header(XString &out);
    void copyBody(DataBuffer &out) const;
    // The body decoded from the Content-Type's charset (ISO-8859-1 when it names none).
    void get_BodyStr(XString &out);
    // The words after the status code.
    void get_StatusText(XString &out);
    int get_StatusCode() const;
    // The Content-Type's charset, "us-ascii" when it names none.
    void get_Charset(XString &out);
    void get_Domain(XString &out);
    int get_ContentLength() const;
    // The Date field (UTC); the current UTC time when the response has none, false for a
    // Date field that is no date.
    bool get_Date(platform::SystemTime &out);

    // The first field of the name (ASCII case ignored); false when there is none.
    bool GetHeaderField(XString &name, XString &out);
    bool GetHeaderFieldAttr(XString &name, XString &attr, XString &out);
    int get_NumHeaderFields() const;
    bool GetHeaderName(int index, XString &out);
    bool GetHeaderValue(int index, XString &out);

    // The cookies of the Set-Cookie fields; one without a Domain belongs to the request's host.
    int get_NumCookies();
    bool GetCookieDomain(int index, XString &out);
    bool GetCookiePath(int index, XString &out);
    bool GetCookieExpiresStr(int index, XString &out);
    // The expire text read as a date (UTC); false outside the list or when it is no date.
    bool GetCookieExpires(int index, platform::SystemTime &out);
    // Name and value of the cookie's first pair.
    bool GetCookieName(int index, XString &out);
    bool GetCookieValue(int index, XString &out);

    // Native callers.
    bool getHeaderField(const char *name, StringBuffer &out) const;
    bool getHeaderFieldAttr(const char *name, const char *attr, StringBuffer &out) const;
    // The value of the first cookie whose first pair has the name (ASCII case ignored).
    bool getCookieValue(const char *name, StringBuffer &out);
    // A new document of the body (the caller owns it), or null when the body is no XML.
    ClsXml *getBodyXml();

private:
    void parseCookies();
    Cookie *cookieAt(int index);

    HttpResult m_result;
    DataBuffer m_body;
    StringBuffer m_domain;
    bool m_cookiesParsed = false;
    ExtPtrArray m_cookies; // owned Cookie
};

} // namespace vantrel
