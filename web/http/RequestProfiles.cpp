/*
 * Writes the complete header of a GET request in one of three layouts: one driven by the settings
 * and two that mimic a browser with a fixed field order and fixed values. writeRequest picks the
 * layout; each writer empties out, checks the host, adds the request line and then lets the append
 * helpers add their fields. Helpers that take outside text return false after emptying out, so a
 * writer must stop at once and pass the failure on; carrying on would build a request without its
 * beginning. An empty line ends each successful result.
 */
#include "web/http/RequestProfiles.h"
#include "foundation/charsets/Charset.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/time/DateParser.h"
#include "web/cookies/CookieJar.h"
#include "web/cookies/CookieMgr.h"
#include "web/http/HttpControl.h"
#include "web/http/HttpHeaderRules.h"

#include <memory>

namespace vantrel {

namespace {

// Empties the text built so far, so a caller that overlooks the result cannot send half a header.
// It always returns false, which lets callers refuse and return in one statement.
bool fail(StringBuffer &out, LogBase &log, const char *what) {
    out.clear();
    log.logError("Request refused: a value would break the request header.");
    log.logData("value", what);
    return false;
}

} // namespace

void RequestProfiles::appendRequestLine(const Target &target, StringBuffer &out) {
    out.append("GET ");
    // A proxy needs the absolute URL to know where to connect; a server reached directly gets path
    // and query, so /a and b=1 are joined as /a?b=1.
    if (target.viaProxy) {
        HttpHeaderRules::appendTarget(out, target.absoluteUrl.getString());
    } else {
        HttpHeaderRules::appendTarget(out, target.path.getString());
        if (target.query.getSize() > 0) {
            out.appendChar('?');
            HttpHeaderRules::appendTarget(out, target.query.getString());
        }
    }
    out.append(" HTTP/1.1\r\n");
}

void RequestProfiles::appendHostLine(const Target &target, StringBuffer &out) {
    out.append("Host: ");
    out.appendSb(target.host);
    // Port 0 means that no port is written; 8080 on host h gives Host: h:8080. The host itself is
    // not tested here, so the writers must have run isSafeHost first.
    if (target.port != 0) {
        out.appendChar(':');
        out.appendInt(target.port);
    }
    out.append("\r\n");
}

bool RequestProfiles::appendSetting(const char *name, const StringBuffer &value, StringBuffer &out,
                                    LogBase &log) {
    // An empty setting means the field is not sent, which counts as success.
    if (value.getSize() == 0)
        return true;
    // The check comes before anything is appended: a line break in the value could start a header
    // field of its own. Only the field name goes to the log, so a refused NTLM token is not shown
    // there.
    if (!HttpHeaderRules::isSafeValue(value.getString()))
        return fail(out, log, name);
    out.append(name);
    out.append(": ");
    out.appendSb(value);
    out.append("\r\n");
    return true;
}

bool RequestProfiles::appendExtraHeaders(const HttpControl &settings, StringBuffer &out,
                                         LogBase &log) {
    if (settings.extraHeaders.getNumFields() == 0)
        return true;
    StringBuffer bad;
    // All extra fields are tested before any is written, and bad receives what the log entry will
    // show.
    if (!HttpHeaderRules::fieldsAreSafe(settings.extraHeaders, bad))
        return fail(out, log, bad.getString());
    Charset utf8;
    utf8.setByCodePage(65001);
    StringBuffer text;
    settings.extraHeaders.getUnfoldedHeaderText(text, nullptr, utf8);
    if (text.getSize() == 0)
        return true;
    // The CR LF added here separates the extra fields from the line that follows.
    out.appendSb(text);
    out.append("\r\n");
    return true;
}

bool RequestProfiles::appendNtlmAuth(const Target &target, StringBuffer &out, LogBase &log) {
    // No token means nothing to send at this stage, so the request goes out without this line.
    if (target.ntlmToken.getSize() == 0)
        return true;
    StringBuffer ntlm("NTLM ");
    ntlm.appendSb(target.ntlmToken);
    return appendSetting("Authorization", ntlm, out, log);
}

void RequestProfiles::appendBasicAuth(const Target &target, const HttpControl &settings,
                                      StringBuffer &out) {
    // Basic needs both a login and a password. With ntlmAuth set it is skipped even while the
    // token is still empty, so the password does not go out in this easily decoded form.
    if (target.login.getSize() == 0 || target.password.getSize() == 0 || settings.ntlmAuth)
        return;
    out.append("Authorization: ");
    appendBasicValue(target.login, target.password, out);
    out.append("\r\n");
}

// For login user and password pass the pair user:pass becomes Basic dXNlcjpwYXNz. The encoding
// must be free of line breaks, since one would end the header line; that is also why
// appendBasicAuth needs no value check and cannot fail.
void RequestProfiles::appendBasicValue(const StringBuffer &login, const StringBuffer &password,
                                       StringBuffer &out) {
    StringBuffer pair(login);
    pair.appendChar(':');
    pair.appendSb(password);
    out.append("Basic ");
    ContentCoding coding;
    coding.encodeBase64NoCrLf(pair.getString(), static_cast<uint32_t>(pair.getSize()), out);
}

bool RequestProfiles::appendCookieHeader(const Target &target, const HttpControl &settings,
                                         StringBuffer &out, LogBase &log) {
    // Cookies need both a cookie directory and the sendCookies switch; without either the request
    // is still valid, just without a Cookie line.
    if (settings.cookieDir.getSize() == 0 || !settings.sendCookies)
        return true;
    std::unique_ptr<CookieJar> jar(CookieMgr::loadCookieJar(
        settings.cookieDir.getString(), &settings.memoryCookies, target.host.getString(), log));
    // A jar that cannot be had is no error: the request is sent without cookies.
    if (!jar)
        return true;
    StringBuffer value;
    const int leftOut = jar->getCookieHeaderValue(target.host.getString(), target.path.getString(),
                                                  target.secure, CookieMgr::currentTime(), value);
    // Cookies beyond the length limit are dropped and logged, but the request goes on with the
    // rest.
    if (leftOut > 0) {
        log.logInfo("Cookies left out of the request: the Cookie line would be too long.");
        log.logDataInt("maxCookieLineBytes", CookieJar::kMaxCookieLineBytes);
        log.logDataInt("cookiesLeftOut", leftOut);
    }
    value.trimWhitespace();
    if (value.getSize() == 0)
        return true;
    // Stored cookies get the same check as settings, and one bad value refuses the whole request
    // instead of dropping the line.
    if (!HttpHeaderRules::isSafeValue(value.getString()))
        return fail(out, log, "Cookie");
    out.append("Cookie: ");
    out.appendSb(value);
    out.append("\r\n");
    return true;
}

bool RequestProfiles::writeRequestOwn(const Target &target, const HttpControl &settings,
                                      bool conditional, const StringBuffer &etag,
                                      const platform::SystemTime &time, StringBuffer &out,
                                      LogBase &log) {
    out.clear();
    if (!HttpHeaderRules::isSafeHost(target.host.getString()))
        return fail(out, log, "host");
    appendRequestLine(target, out);
    // The etag wins over the time, so at most one of the two conditions is written here. A wYear
    // of 0 marks a time that is not set; with neither value the request becomes a plain GET.
    if (conditional) {
        if (etag.getSize() > 0) {
            if (!appendSetting("If-None-Match", etag, out, log))
                return false;
        } else if (time.wYear != 0) {
            StringBuffer date;
            DateParser::generateDateRFC822(&time, date);
            out.append("If-Modified-Since: ");
            out.appendSb(date);
            out.append("\r\n");
        }
    }
    if (!appendExtraHeaders(settings, out, log) ||
        !appendSetting("Accept", settings.accept, out, log))
        return false;
    if (!appendNtlmAuth(target, out, log))
        return false;
    if (!appendSetting("Accept-Charset", settings.acceptCharset, out, log) ||
        !appendSetting("Accept-Language", settings.acceptLanguage, out, log) ||
        !appendSetting("Referer", settings.referer, out, log) ||
        !appendSetting("User-Agent", settings.userAgent, out, log) ||
        !appendCookieHeader(target, settings, out, log))
        return false;
    // This is the one credential step without a result to test, as Base64 text cannot break the
    // header.
    appendBasicAuth(target, settings, out);
    // Here the Host line depends on a setting, whereas both mimic layouts write it regardless.
    if (settings.autoAddHostHeader)
        appendHostLine(target, out);
    if (!appendSetting("Connection", settings.connection, out, log))
        return false;
    out.append("\r\n");
    return true;
}

// The order of the lines is part of the imitation, so they should not be regrouped. Accept,
// User-Agent and Connection are fixed texts, and the matching settings are not read; extra
// headers, referer, language, cookies and credentials still come from the caller.
bool RequestProfiles::writeRequestMimicIE(const Target &target, const HttpControl &settings,
                                          StringBuffer &out, LogBase &log) {
    out.clear();
    if (!HttpHeaderRules::isSafeHost(target.host.getString()))
        return fail(out, log, "host");
    appendRequestLine(target, out);
    if (!appendExtraHeaders(settings, out, log))
        return false;
    out.append("Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
               "application/vnd.ms-excel, application/msword, application/x-shockwave-flash, "
               "*/*\r\n");
    if (!appendSetting("Referer", settings.referer, out, log))
        return false;
    // An empty language gets a default here, while appendSetting alone would leave the line out.
    if (settings.acceptLanguage.getSize() > 0) {
        if (!appendSetting("Accept-Language", settings.acceptLanguage, out, log))
            return false;
    } else {
        out.append("Accept-Language: en-us\r\n");
    }
    if (!appendNtlmAuth(target, out, log))
        return false;
    // With gzip off the field is still sent, with an empty value, so the set of lines stays the
    // same.
    out.append(settings.allowGzip ? "Accept-Encoding: gzip\r\n" : "Accept-Encoding: \r\n");
    out.append("User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR "
               "1.0.3705; .NET CLR 1.1.4322)\r\n");
    if (!appendCookieHeader(target, settings, out, log))
        return false;
    appendBasicAuth(target, settings, out);
    out.append("Connection: Keep-Alive\r\n");
    appendHostLine(target, out);
    out.append("\r\n");
    return true;
}

// Differs from the other mimic layout in order and defaults: Host comes directly after the request
// line, and a charset line is written, from the setting or a fixed default.
bool RequestProfiles::writeRequestMimicFireFox(const Target &target, const HttpControl &settings,
                                               StringBuffer &out, LogBase &log) {
    out.clear();
    if (!HttpHeaderRules::isSafeHost(target.host.getString()))
        return fail(out, log, "host");
    appendRequestLine(target, out);
    appendHostLine(target, out);
    out.append("User-Agent: Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.7.7) "
               "Gecko/20050414 Firefox/1.0.3\r\n");
    if (!appendExtraHeaders(settings, out, log))
        return false;
    out.append("Accept: text/xml,application/xml,application/xhtml+xml,text/html;q=0.9,text/"
               "plain;q=0.8,image/png,*/*;q=0.5\r\n");
    if (settings.acceptCharset.getSize() > 0) {
        if (!appendSetting("Accept-Charset", settings.acceptCharset, out, log))
            return false;
    } else {
        out.append("Accept-Charset: ISO-8859-1,utf-8;q=0.7,*;q=0.7\r\n");
    }
    out.append(settings.allowGzip ? "Accept-Encoding: gzip\r\n" : "Accept-Encoding: \r\n");
    if (settings.acceptLanguage.getSize() > 0) {
        if (!appendSetting("Accept-Language", settings.acceptLanguage, out, log))
            return false;
    } else {
        out.append("Accept-Language: en-us,en;q=0.5\r\n");
    }
    out.append("Keep-Alive: 300\r\nConnection: keep-alive\r\n");
    if (!appendNtlmAuth(target, out, log))
        return false;
    // Referer and cookies come after the connection lines in this layout; Basic credentials stay
    // last before the empty line.
    if (!appendSetting("Referer", settings.referer, out, log) ||
        !appendCookieHeader(target, settings, out, log))
        return false;
    appendBasicAuth(target, settings, out);
    out.append("\r\n");
    return true;
}

bool RequestProfiles::writeRequest(const Target &target, const HttpControl &settings,
                                   StringBuffer &out, LogBase &log) {
    // When both mimic switches are set, this first test wins.
    if (settings.mimicIE)
        return writeRequestMimicIE(target, settings, out, log);
    if (settings.mimicFireFox)
        return writeRequestMimicFireFox(target, settings, out, log);
    const platform::SystemTime none;
    // With conditional false the empty etag and the unset time are not read; a caller that wants a
    // conditional request has to call writeRequestOwn itself.
    return writeRequestOwn(target, settings, false, StringBuffer(), none, out, log);
}

} // namespace vantrel
