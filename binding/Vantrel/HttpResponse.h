#pragma once
#include <Vantrel/ByteArray.h>
#include <Vantrel/DateTime.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace vantrel {
class ClsHttpResponse;
}

namespace Vantrel {

/// The response to Http's SynchronousRequest: status, header fields, body and cookies.
///
/// A response made with the default constructor is empty. Members that read by index give
/// empty texts outside the list; dates that cannot be read are DateTime().
class VANTREL_API HttpResponse {
public:
    /// An empty response.
    HttpResponse();
    /// Frees the response.
    ~HttpResponse();
    HttpResponse(const HttpResponse &) = delete;
    HttpResponse &operator=(const HttpResponse &) = delete;

    /// The header fields as text, without the status line.
    String get_Header();
    /// A copy of the body.
    ByteArray get_Body();
    /// The body decoded from the Content-Type's charset (ISO-8859-1 when it names none).
    String get_BodyStr();
    /// The words after the status code on the status line.
    String get_StatusLine();
    /// The status code.
    int32_t get_StatusCode();
    /// The Content-Type's charset; "us-ascii" when it names none.
    String get_Charset();
    /// The host the request went to.
    String get_Domain();
    /// The Content-Length value; 0 when absent.
    int32_t get_ContentLength();
    /// The Date field (UTC); the current UTC time when absent, DateTime() when no date.
    DateTime get_Date();
    /// The first header field of the name (case ignored); null when absent.
    String GetHeaderField(const String &name);
    /// An attribute of the header field's value (such as Content-Type's charset); null when absent.
    String GetHeaderFieldAttr(const String &name, const String &attr);
    /// The number of header fields.
    int32_t get_NumHeaderFields();
    /// The name of the header field at the index; empty outside the list.
    String GetHeaderName(int32_t index);
    /// The value of the header field at the index; empty outside the list.
    String GetHeaderValue(int32_t index);
    /// The number of cookies the response sets.
    int32_t get_NumCookies();
    /// The cookie's domain; the request's host for a cookie without a Domain attribute.
    String GetCookieDomain(int32_t index);
    /// The cookie's path.
    String GetCookiePath(int32_t index);
    /// The cookie's expire text as received.
    String GetCookieExpiresStr(int32_t index);
    /// The cookie's expire date (UTC); DateTime() when it has none or outside the list.
    DateTime GetCookieExpires(int32_t index);
    /// The name of the cookie.
    String GetCookieName(int32_t index);
    /// The value of the cookie.
    String GetCookieValue(int32_t index);

private:
    friend struct NativeAccess;
    VANTREL_LOCAL explicit HttpResponse(vantrel::ClsHttpResponse *native);
    VANTREL_LOCAL vantrel::ClsHttpResponse *native() const noexcept { return m_resp.get(); }

    FacadePtr<vantrel::ClsHttpResponse> m_resp;
};

} // namespace Vantrel
