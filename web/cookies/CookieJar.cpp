/*
 * Holds a list of cookies and turns the ones that fit a request into the value of a Cookie line.
 * Cookies enter either by addCookie, which hands over the object, or by the merge methods, which
 * copy pairs into an existing or new cookie. List order matters throughout: look-ups return the
 * first match, and the header value gives precedence to the earlier cookie when names repeat.
 */
#include "web/cookies/CookieJar.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/StringFunctions.h"
#include "web/cookies/Cookie.h"

#include <set>
#include <string>

namespace vantrel {

CookieJar::CookieJar() = default;

CookieJar::~CookieJar() {
    m_cookies.removeAllObjects();
}

Cookie *CookieJar::findCookie(const char *domain, const char *path) const {
    // Null arguments are compared as empty texts, so a null path finds a cookie whose path is
    // empty, not one with just any path.
    for (int i = 0; i < m_cookies.getSize(); ++i) {
        Cookie *c = m_cookies.elementAtT<Cookie>(i);
        if (c && stricmpNullSafe(c->getDomain(), domain ? domain : "") == 0 &&
            stricmpNullSafe(c->getPath(), path ? path : "") == 0)
            return c;
    }
    return nullptr;
}

void CookieJar::addCookie(Cookie *cookie) {
    if (cookie)
        m_cookies.append(cookie);
}

void CookieJar::clear() {
    m_cookies.removeAllObjects();
}

Cookie *CookieJar::getCookieAt(int index) const {
    return m_cookies.elementAtT<Cookie>(index);
}

int CookieJar::getCookieHeaderValue(const char *host, const char *path, bool secureChannel,
                                    int64_t now, StringBuffer &out) const {
    out.clear();
    std::set<std::string> written;
    StringBuffer name;
    StringBuffer value;
    int leftOut = 0;
    for (int i = 0; i < m_cookies.getSize(); ++i) {
        const Cookie *c = m_cookies.elementAtT<Cookie>(i);
        if (!c || !c->matches(host, path) || (c->getSecure() && !secureChannel) ||
            c->isExpiredAt(now))
            continue;
        for (int j = 0; j < c->getNumPairs(); ++j) {
            c->getNameAt(j, name);
            c->getValueAt(j, value);
            // The name is recorded before the length is checked, so a pair left out for its length
            // still blocks later pairs of that name. Names are compared with case here.
            if (!written.insert(name.getString()).second)
                continue;
            const bool quoted = value.containsChar(' ');
            // Counts the separator, the equals sign and the quotes. With "a=1" already written,
            // name b and value "x y" add 2 + 1 + 1 + 3 + 2 = 9 bytes. A line of exactly
            // kMaxCookieLineBytes is still allowed.
            const int length = (out.getSize() > 0 ? 2 : 0) + name.getSize() + 1 + value.getSize() +
                               (quoted ? 2 : 0);
            // A pair that would take the line past its cap stays out; a later, shorter one may
            // still fit.
            if (out.getSize() + length > kMaxCookieLineBytes) {
                ++leftOut;
                continue;
            }
            if (out.getSize() > 0)
                out.append("; ");
            out.appendSb(name);
            out.appendChar('=');
            if (quoted) {
                out.appendChar('"');
                out.appendSb(value);
                out.appendChar('"');
            } else {
                out.appendSb(value);
            }
        }
    }
    return leftOut;
}

void CookieJar::mergeCookie(const Cookie &cookie) {
    // A cookie that is already in the jar keeps its own expiry, flags and version; only its pairs
    // are changed below.
    Cookie *target = findCookie(cookie.getDomain(), cookie.getPath());
    if (!target) {
        target = new Cookie();
        target->setDomain(cookie.getDomain());
        target->setExpire(cookie.getExpire());
        target->setPath(cookie.getPath());
        target->setVersion(cookie.getVersion());
        target->setSecure(cookie.getSecure());
        // Copied only when present, because setMaxAge also sets the flag that tells "Max-Age=0"
        // from no Max-Age.
        if (cookie.hasMaxAge())
            target->setMaxAge(cookie.getMaxAge());
        target->setDiscard(cookie.getDiscard());
        m_cookies.append(target);
    }
    StringBuffer name;
    StringBuffer value;
    for (int i = 0; i < cookie.getNumPairs(); ++i) {
        cookie.getNameAt(i, name);
        cookie.getValueAt(i, value);
        target->setNameValue(name.getString(), value.getString());
    }
}

void CookieJar::mergeCookies(const ExtPtrArray &cookies) {
    // Later cookies overwrite the values of earlier ones with the same domain, path and name. The
    // list keeps its objects, since mergeCookie copies.
    for (int i = 0; i < cookies.getSize(); ++i) {
        if (const Cookie *c = cookies.elementAtT<Cookie>(i))
            mergeCookie(*c);
    }
}

void CookieJar::logJar(LogBase &log) const {
    LogContextExitor ctx(log, "CookieJar");
}

} // namespace vantrel
