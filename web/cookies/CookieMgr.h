// Cookie storage (RFC 6265 sections 5.2 and 5.3): one XML document per registrable domain.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vantrel {

class Cookie;
class CookieJar;
class HashMap;
class HttpResponseHeader;
class LogBase;
class StringBuffer;

// Loads and saves the cookie documents, either files in a cookie directory or XML texts in a
// memory store (document name -> text), and applies the receiving rules to new cookies.
class CookieMgr {
public:
    CookieMgr() = default;
    virtual ~CookieMgr() = default;

    // The most cookies (name/value pairs) a document keeps; RFC 6265 section 6.1 asks for at
    // least 50 per domain.
    static constexpr int kMaxCookiesPerDocument = 180;

    // The document name of a domain: trimmed, lower case, without a leading '.', reduced to its
    // registrable domain (an IP address stays whole), every byte other than a-z and 0-9 as '_',
    // then ".xml". False, `out` empty, for an empty domain.
    static bool cookieFileName(const char *domain, StringBuffer &out);
    // The memory store is used when one is given and `dir` is empty or "memory" (any case).
    static bool usesMemory(const char *dir, const HashMap *store);

    // The cookies of the document that `domain` belongs to, or null when there is none or it
    // holds no cookie. The caller deletes the jar.
    static CookieJar *loadCookieJar(const char *dir, const HashMap *store, const char *domain,
                                    LogBase &log);
    // Stores the cookie's pairs in its document under the key domain + "," + path, creating
    // the document or the element as needed; an expired cookie removes its pairs instead, and
    // expired elements leave the document. Past kMaxCookiesPerDocument the soonest to expire
    // go first (RFC 6265 section 5.3), among those the least recently stored. Files are
    // written whole (mode 0600) and replace the old one only when complete. `now`: seconds
    // since 1970, or -1 for the current time.
    static bool saveCookie(const char *dir, HashMap *store, const Cookie &cookie, LogBase &log,
                           int64_t now = -1);

    // The receiving rules for a cookie that came from `requestHost`: without a Domain it is a
    // host-only cookie of that host; a Domain (a leading '.' ignored) must domain-match the host
    // and be no shorter than the host's registrable domain, and then the cookie also serves
    // the hosts below it (stored with a leading '.'). Max-Age becomes an absolute expiry from
    // `now`. False, with the reason logged, for a cookie to be ignored.
    static bool acceptReceived(Cookie &cookie, const char *requestHost, int64_t now, LogBase &log);
    // acceptReceived and saveCookie for every Set-Cookie field of a response to `requestHost`,
    // each document read and written once for all its cookies.
    static void saveResponseCookies(const char *dir, HashMap *store,
                                    const HttpResponseHeader &header, const char *requestHost,
                                    LogBase &log);
    // Seconds since 1970, UTC.
    static int64_t currentTime();

private:
    // saveCookie for `count` cookies of the document `name`, in order, with one read and one
    // write.
    static bool saveDocument(const char *dir, HashMap *store, const StringBuffer &name,
                             const Cookie *const *cookies, size_t count, LogBase &log, int64_t now);
};

} // namespace vantrel
