// GET request headers (RFC 9112 section 3, RFC 9110 sections 7.2 and 11.6.2, RFC 6265
// section 5.4) in the library's own form and in two browser forms.
#pragma once
#include "foundation/text/StringBuffer.h"
#include "platform/time/SysTime.h"

namespace vantrel {

class HttpControl;
class LogBase;

// The writers of a GET request's header. Each empties `out` first and returns false, `out`
// empty and the reason logged, when a setting, a field, a stored cookie or the host would add
// a line of its own (a control byte) to the request.
class RequestProfiles {
public:
    // What the writers need to know of the request.
    struct Target {
        // The target through a proxy: scheme, host, a non-default port, path and query.
        StringBuffer absoluteUrl;
        // Lower case, without port.
        StringBuffer host;
        // 0 for the scheme's default port, which the Host line leaves out.
        int port = 0;
        StringBuffer path;
        StringBuffer query;
        // The request goes over TLS (Secure cookies may go with it).
        bool secure = false;
        // The request goes to a proxy: the request line carries `absoluteUrl`.
        bool viaProxy = false;
        // The Basic credentials for this target; empty when none apply to it.
        StringBuffer login;
        StringBuffer password;
        // The NTLM package (base64) of a login with this target's origin; empty otherwise.
        StringBuffer ntlmToken;
    };

    static bool writeRequestOwn(const Target &target, const HttpControl &settings, bool conditional,
                                const StringBuffer &etag, const platform::SystemTime &time,
                                StringBuffer &out, LogBase &log);
    static bool writeRequestMimicIE(const Target &target, const HttpControl &settings,
                                    StringBuffer &out, LogBase &log);
    static bool writeRequestMimicFireFox(const Target &target, const HttpControl &settings,
                                         StringBuffer &out, LogBase &log);
    // The profile the settings choose (MimicIE, then MimicFireFox, else the own one without
    // conditional fields).
    static bool writeRequest(const Target &target, const HttpControl &settings, StringBuffer &out,
                             LogBase &log);

    // The caller's extra fields, one line each, then CR LF; nothing when there are none.
    static bool appendExtraHeaders(const HttpControl &settings, StringBuffer &out, LogBase &log);
    // "Authorization: NTLM ..." when the target carries an NTLM package.
    static bool appendNtlmAuth(const Target &target, StringBuffer &out, LogBase &log);
    // "Authorization: Basic ..." when login and password are given and NTLM is off.
    static void appendBasicAuth(const Target &target, const HttpControl &settings,
                                StringBuffer &out);
    // Appends "Basic " and the base64 of login, ':' and password.
    static void appendBasicValue(const StringBuffer &login, const StringBuffer &password,
                                 StringBuffer &out);
    // "Cookie: ..." of the stored cookies that go with the target, when cookies are on.
    static bool appendCookieHeader(const Target &target, const HttpControl &settings,
                                   StringBuffer &out, LogBase &log);

private:
    static void appendRequestLine(const Target &target, StringBuffer &out);
    static void appendHostLine(const Target &target, StringBuffer &out);
    // "Name: value" CR LF when the value is not empty; false when the value is unsafe.
    static bool appendSetting(const char *name, const StringBuffer &value, StringBuffer &out,
                              LogBase &log);
};

} // namespace vantrel
