/*
 * Holds one cookie's attributes with its name and value pairs, and decides whether it applies to a
 * host and path and whether it has expired. Setters store text as given, so domain, path and date
 * are interpreted only when matches or getExpiryTime is called. Pairs are kept in insertion order,
 * which the index getters and dump follow.
 */
#include "web/cookies/Cookie.h"
#include "foundation/text/StringFunctions.h"
#include "foundation/text/StringPair.h"
#include "foundation/time/DateParser.h"
#include "platform/time/SysTime.h"

#include <cstring>

namespace vantrel {

Cookie::Cookie() = default;

Cookie::~Cookie() {
    m_pairs.removeAllObjects();
}

void Cookie::clear() {
    m_pairs.removeAllObjects();
    m_domain.clear();
    m_path.clear();
    m_expire.clear();
    m_version = 0;
    m_secure = 0;
    m_discard = 0;
    m_maxAge = 0;
    m_hasMaxAge = false;
}

void Cookie::setDomain(const char *domain) {
    m_domain.setString(domain ? domain : "");
}

void Cookie::setPath(const char *path) {
    m_path.setString(path ? path : "");
}

void Cookie::setExpire(const char *expire) {
    m_expire.setString(expire ? expire : "");
}

bool Cookie::getNameAt(int index, StringBuffer &out) const {
    out.clear();
    const auto *pair = m_pairs.elementAtT<StringPair>(index);
    if (!pair)
        return false;
    out.append(pair->getKey());
    return true;
}

bool Cookie::getValueAt(int index, StringBuffer &out) const {
    out.clear();
    const auto *pair = m_pairs.elementAtT<StringPair>(index);
    if (!pair)
        return false;
    out.append(pair->getValue());
    return true;
}

void Cookie::setNameValue(const char *name, const char *value) {
    if (!name)
        name = "";
    for (int i = 0; i < m_pairs.getSize(); ++i) {
        auto *pair = m_pairs.elementAtT<StringPair>(i);
        // A match keeps its position and the spelling of its stored name; only the value changes.
        // Setting "ID" after "id" therefore leaves a single pair called "id".
        if (pair && stricmpNullSafe(pair->getKey(), name) == 0) {
            pair->setValue(value);
            return;
        }
    }
    m_pairs.append(new StringPair(name, value));
}

bool Cookie::removeName(const char *name) {
    for (int i = 0; i < m_pairs.getSize(); ++i) {
        auto *pair = m_pairs.elementAtT<StringPair>(i);
        if (pair && stricmpNullSafe(pair->getKey(), name ? name : "") == 0) {
            // removeAt takes the pair out of the list without freeing it, so it is deleted here.
            // Returning at once also avoids walking on with shifted indexes.
            delete static_cast<StringPair *>(m_pairs.removeAt(i));
            return true;
        }
    }
    return false;
}

namespace {

// A simple test by characters: a colon means IPv6, and otherwise only digits and dots may occur.
// An empty host is not an address.
bool isIpAddress(const char *host) {
    if (std::strchr(host, ':'))
        return true;
    for (const char *p = host; *p; ++p) {
        if (!(*p == '.' || (*p >= '0' && *p <= '9')))
            return false;
    }
    return *host != '\0';
}

// Folds ASCII letters only and doesn't stop at a terminator, so both strings must hold at least n
// characters.
bool equalsIgnoreCaseN(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

bool Cookie::matches(const char *host, const char *path) const {
    // A leading dot in the cookie's domain admits hosts below it; without one, the whole host must
    // be equal, ignoring case.
    if (!host)
        host = "";
    const char *domain = m_domain.getString();
    if (domain[0] == '.') {
        // Domain-match (RFC 6265 section 5.1.3): the domain itself or a host below it.
        const char *bare = domain + 1;
        const size_t hostLen = std::strlen(host);
        const size_t bareLen = std::strlen(bare);
        if (bareLen == 0)
            return false;
        if (hostLen == bareLen) {
            if (!equalsIgnoreCaseN(host, bare, hostLen))
                return false;
        } else if (hostLen > bareLen) {
            if (isIpAddress(host) || host[hostLen - bareLen - 1] != '.' ||
                !equalsIgnoreCaseN(host + hostLen - bareLen, bare, bareLen))
                return false;
        } else {
            return false;
        }
    } else if (stricmpNullSafe(domain, host) != 0) {
        return false;
    }
    // A null path argument, or a cookie path that is empty or "/", sets no limit, so the host
    // alone decides.
    if (path && m_path.getSize() > 0 && !m_path.equals("/"))
        return std::strncmp(path, m_path.getString(), static_cast<size_t>(m_path.getSize())) == 0;
    return true;
}

bool Cookie::getExpiryTime(int64_t &seconds) const {
    StringBuffer text(m_expire);
    text.trimWhitespace();
    platform::SystemTime t;
    // An empty or unreadable date returns false and leaves the caller's seconds unchanged.
    if (text.getSize() == 0 || !DateParser::parseRfc822Date(text.getString(), &t))
        return false;
    // Whole days plus the time of day: 01:02:03 adds 3600 + 120 + 3 = 3723 seconds.
    seconds = platform::daysFromCivil(t.wYear, t.wMonth, t.wDay) * 86400 + t.wHour * 3600 +
              t.wMinute * 60 + t.wSecond;
    return true;
}

bool Cookie::isExpiredAt(int64_t now) const {
    int64_t expiry = 0;
    // A cookie without a readable date never counts as expired, and one whose expiry equals now
    // already does. The max-age fields play no part.
    return getExpiryTime(expiry) && expiry <= now;
}

void Cookie::dump(StringBuffer &out) const {
    out.append("Domain: ");
    out.appendSb(m_domain);
    out.append("\nPath: ");
    out.appendSb(m_path);
    out.append("\nExpire: ");
    out.appendSb(m_expire);
    out.append("\nVersion: ");
    out.appendInt(m_version);
    out.append(m_secure ? "\nSecure: Yes\n" : "\nSecure: No\n");
    for (int i = 0; i < m_pairs.getSize(); ++i) {
        const auto *pair = m_pairs.elementAtT<StringPair>(i);
        if (!pair)
            continue;
        out.append(pair->getKey());
        out.append(": ");
        out.append(pair->getValue());
        out.append("\n");
    }
}

} // namespace vantrel
