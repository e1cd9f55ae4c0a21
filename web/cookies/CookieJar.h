#pragma once
#include "foundation/containers/ExtPtrArray.h"

#include <cstdint>

namespace vantrel {

class Cookie;
class LogBase;
class StringBuffer;

// The cookies of one cookie document (one registrable domain), owned, in document order.
class CookieJar {
public:
    CookieJar();
    virtual ~CookieJar();
    CookieJar(const CookieJar &) = delete;
    CookieJar &operator=(const CookieJar &) = delete;

    // The cookie with that domain and path (both compared ignoring ASCII case), or null.
    Cookie *findCookie(const char *domain, const char *path) const;
    // Takes ownership; null is ignored.
    void addCookie(Cookie *cookie);
    void clear();
    int getNumCookies() const { return m_cookies.getSize(); }
    Cookie *getCookieAt(int index) const;

    // The longest Cookie line value built.
    static constexpr int kMaxCookieLineBytes = 8192;

    // The value of a Cookie line for a request to `host` and `path` over a channel that is TLS
    // (`secureChannel`) or not, at `now` (seconds since 1970): "name=value" of every matching
    // cookie's pairs joined by "; ", only the first pair of each name, a value holding a blank
    // in double quotes. Secure cookies go only over TLS; expired ones never. A pair that would
    // take the value past kMaxCookieLineBytes is left out; returns how many were.
    int getCookieHeaderValue(const char *host, const char *path, bool secureChannel, int64_t now,
                             StringBuffer &out) const;
    // Copies the pairs of `cookie` into the jar's cookie of the same domain and path, adding a
    // new one (with the cookie's attributes) when there is none.
    void mergeCookie(const Cookie &cookie);
    // mergeCookie for every Cookie of the list.
    void mergeCookies(const ExtPtrArray &cookies);
    void logJar(LogBase &log) const;

private:
    ExtPtrArray m_cookies; // owned Cookie
};

} // namespace vantrel
