/*
 * Keeps cookies in one XML document per registrable domain, either as a file in a directory or as
 * an entry in a hash map. For a response, saveResponseCookies checks and normalises each cookie
 * with acceptReceived, groups them by the name cookieFileName gives, and passes each group to
 * saveDocument. That reads the whole document, applies the cookies through CookieDocument and
 * writes it back; loadCookieJar goes the other way and builds a jar from it. These functions keep
 * nothing in memory between calls, so each save starts from what is stored.
 */
#include "web/cookies/CookieMgr.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/HashMap.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/VantrelUrl.h"
#include "foundation/text/XString.h"
#include "foundation/time/DateParser.h"
#include "include/markup/ClsXml.h"
#include "platform/files/File.h"
#include "platform/time/SysTime.h"
#include "web/cookies/Cookie.h"
#include "web/cookies/CookieDocument.h"
#include "web/cookies/CookieJar.h"
#include "web/http/HttpHeaderRules.h"
#include "web/http/HttpResponseHeader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

namespace {

// A colon marks IPv6, since the argument is a bare host without a port. Otherwise a non-empty text
// of digits and dots counts as IPv4, with no check of the number of parts or their range, so
// "1.2.3" is taken as an address too.
bool isIpAddress(const StringBuffer &host) {
    if (host.containsChar(':'))
        return true;
    for (int i = 0; i < host.getSize(); ++i) {
        const char c = host.charAt(i);
        if (!(c == '.' || (c >= '0' && c <= '9')))
            return false;
    }
    return host.getSize() > 0;
}

void registrableDomain(const StringBuffer &host, StringBuffer &out) {
    if (isIpAddress(host))
        out.setSb(host);
    else
        VantrelUrl::getBaseDomain(host, out);
}

// A name under which others register domains ("co.uk"): a name one label below it is its
// own base domain.
bool isPublicSuffix(const StringBuffer &host) {
    StringBuffer below("x.");
    below.appendSb(host);
    StringBuffer base;
    // For "co.uk" the probe "x.co.uk" is its own base domain, so the answer is true. For
    // "example.com" the base of "x.example.com" is "example.com", which differs from the probe.
    VantrelUrl::getBaseDomain(below, base);
    return base.equalsSb(below);
}

// The document path in the cookie directory.
void documentPath(const char *dir, const StringBuffer &name, StringBuffer &out) {
    out.setString(dir);
    const char last = out.lastChar();
    if (last != '/' && last != '\\')
        out.appendChar('/');
    out.appendSb(name);
}

// The document's text, or false when there is none. A document that exists but cannot be read
// gives false with `unreadable` set.
bool readDocument(const char *dir, const HashMap *store, const StringBuffer &name,
                  StringBuffer &text, bool &unreadable, LogBase &log) {
    unreadable = false;
    // usesMemory is true only with a non-null store, so the store can be dereferenced here.
    if (CookieMgr::usesMemory(dir, store))
        return store->lookupString(name.getString(), text);
    StringBuffer path;
    documentPath(dir, name, path);
    if (!FileSys::fileExistsUtf8(path.getString(), nullptr))
        return false;
    DataBuffer bytes;
    if (!bytes.loadFileUtf8(path.getString(), &log)) {
        // Keeps this case apart from a missing file: saveDocument starts an empty document when
        // there is none, which would replace the stored cookies if a read error looked the same.
        unreadable = true;
        return false;
    }
    text.appendDb(bytes);
    return true;
}

bool writeDocument(const char *dir, HashMap *store, const StringBuffer &name, ClsXml &doc,
                   LogBase &log) {
    StringBuffer xml;
    doc.GetXml(xml);
    if (CookieMgr::usesMemory(dir, store))
        return store->insertString(name.getString(), xml.getString());
    StringBuffer path;
    documentPath(dir, name, path);
    platform::FileReplacer file;
    // Mode 0600 gives access to the owner only. The new content counts as written only once commit
    // has succeeded.
    if (!file.begin(path.getString(), 0600) ||
        !file.write(xml.getString(), static_cast<uint64_t>(xml.getSize())) || !file.commit()) {
        log.logError("Failed to write the cookie file.");
        log.logData("path", path.getString());
        return false;
    }
    return true;
}

bool isSafeCookieText(const char *text) {
    return HttpHeaderRules::isSafeValue(text);
}

} // namespace

// Subdomains share the document of their registrable domain: ".Shop.Example.com" becomes
// "shop.example.com", then "example.com", and gives "example_com.xml".
bool CookieMgr::cookieFileName(const char *domain, StringBuffer &out) {
    out.clear();
    StringBuffer d(domain ? domain : "");
    d.trimWhitespace();
    d.toLowerCaseAscii();
    if (d.charAt(0) == '.')
        d.removeChunk(0, 1);
    if (d.getSize() == 0)
        return false;
    StringBuffer base;
    registrableDomain(d, base);
    if (base.getSize() == 0)
        return false;
    for (int i = 0; i < base.getSize(); ++i) {
        const char c = base.charAt(i);
        // The name ends up with lower-case letters, digits and underscores only, so it holds no
        // path separator. Domains that differ just in replaced characters share a document, where
        // the element keys still carry the full domain.
        out.appendChar((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '_');
    }
    out.append(".xml");
    return true;
}

bool CookieMgr::usesMemory(const char *dir, const HashMap *store) {
    // Without a store the directory is used, even when it is called "memory".
    if (!store)
        return false;
    StringBuffer d(dir ? dir : "");
    return d.getSize() == 0 || d.equalsIgnoreCase("memory");
}

int64_t CookieMgr::currentTime() {
    platform::SystemTime t;
    platform::getSystemTime(t);
    return platform::daysFromCivil(t.wYear, t.wMonth, t.wDay) * 86400 + t.wHour * 3600 +
           t.wMinute * 60 + t.wSecond;
}

// Returns null when the domain gives no name, the document is missing, unreadable or malformed, or
// no cookie comes out of it. Otherwise the caller owns the jar. Expired cookies are not filtered
// here; CookieJar::getCookieHeaderValue skips them when the line is built.
CookieJar *CookieMgr::loadCookieJar(const char *dir, const HashMap *store, const char *domain,
                                    LogBase &log) {
    StringBuffer name;
    if (!cookieFileName(domain, name))
        return nullptr;
    StringBuffer text;
    bool unreadable = false;
    if (!readDocument(dir, store, name, text, unreadable, log))
        return nullptr;
    ClsXml doc;
    if (!doc.LoadXml(text.getString(), true)) {
        log.logError("Failed to parse the cookie document.");
        log.logData("document", name.getString());
        return nullptr;
    }
    CookieDocument cookies;
    cookies.load(doc);
    auto *jar = new CookieJar();
    cookies.fillJar(*jar);
    if (jar->getNumCookies() == 0) {
        delete jar;
        return nullptr;
    }
    return jar;
}

// A negative time means the current time. acceptReceived is not run here, so domain and texts are
// taken as the caller gives them.
bool CookieMgr::saveCookie(const char *dir, HashMap *store, const Cookie &cookie, LogBase &log,
                           int64_t now) {
    StringBuffer name;
    if (!cookieFileName(cookie.getDomain(), name))
        return false;
    const Cookie *one[] = {&cookie};
    return saveDocument(dir, store, name, one, 1, log, now < 0 ? currentTime() : now);
}

bool CookieMgr::saveDocument(const char *dir, HashMap *store, const StringBuffer &name,
                             const Cookie *const *cookies, size_t count, LogBase &log,
                             int64_t now) {
    StringBuffer text;
    bool unreadable = false;
    const bool exists = readDocument(dir, store, name, text, unreadable, log);
    // Stops before anything is written, so the existing file is left as it is.
    if (unreadable)
        return false;
    CookieDocument document;
    if (exists) {
        ClsXml stored;
        if (!stored.LoadXml(text.getString(), true)) {
            // The stored cookies stay as they are rather than being replaced by these.
            log.logError("Failed to parse the cookie document.");
            log.logData("document", name.getString());
            return false;
        }
        document.load(stored);
    }
    for (size_t i = 0; i < count; ++i)
        document.store(*cookies[i], now);
    // Runs before the cap so that expired cookies neither take up room nor show up in the logged
    // number of dropped ones.
    document.removeExpired(now);
    const int dropped = document.removeOverCap(kMaxCookiesPerDocument);
    if (dropped > 0) {
        log.logInfo("Cookies over the limit of one domain were dropped, the soonest to expire "
                    "first.");
        log.logDataInt("maxCookies", kMaxCookiesPerDocument);
        log.logDataInt("dropped", dropped);
    }
    ClsXml doc;
    document.write(doc);
    // Also written when no cookie is left; the document then holds just its root element.
    return writeDocument(dir, store, name, doc, log);
}

// Checks a received cookie against the host that sent it and rewrites its domain and expiry into
// the form that is stored. Both are set only after the last check, so a rejected cookie is left
// unchanged.
bool CookieMgr::acceptReceived(Cookie &cookie, const char *requestHost, int64_t now, LogBase &log) {
    StringBuffer host(requestHost ? requestHost : "");
    host.trimWhitespace();
    host.toLowerCaseAscii();
    StringBuffer pair;
    // One empty name or unacceptable text rejects the whole cookie, not just that pair.
    for (int i = 0; i < cookie.getNumPairs(); ++i) {
        StringBuffer value;
        cookie.getNameAt(i, pair);
        cookie.getValueAt(i, value);
        if (pair.getSize() == 0 || !isSafeCookieText(pair.getString()) ||
            !isSafeCookieText(value.getString())) {
            log.logError("Cookie ignored: its name or value holds a control character.");
            return false;
        }
    }
    if (!isSafeCookieText(cookie.getPath()) || !isSafeCookieText(cookie.getExpire()) ||
        cookie.getNumPairs() == 0) {
        log.logError("Cookie ignored: malformed attributes.");
        return false;
    }

    StringBuffer domain(cookie.getDomain());
    domain.trimWhitespace();
    domain.toLowerCaseAscii();
    if (domain.charAt(0) == '.')
        domain.removeChunk(0, 1);
    StringBuffer base;
    registrableDomain(host, base);
    // A Domain naming the host itself widens the cookie to the host's subdomains, except where
    // the host has none to share it with: an IP address, a single label, a public suffix.
    const bool ownName = domain.equalsSb(host);
    if (domain.getSize() == 0 ||
        (ownName && (isIpAddress(host) || !host.containsChar('.') || isPublicSuffix(host)))) {
        // Stored without a leading dot, which Cookie::matches takes as this exact host only.
        cookie.setDomain(host.getString());
    } else {
        StringBuffer suffix(".");
        suffix.appendSb(domain);
        if (!ownName && (isIpAddress(host) || !host.endsWith(suffix.getString()))) {
            log.logError("Cookie ignored: its domain does not match the host.");
            log.logData("domain", domain.getString());
            log.logData("host", host.getString());
            return false;
        }
        if (domain.getSize() < base.getSize()) {
            log.logError("Cookie ignored: its domain is a public suffix.");
            log.logData("domain", domain.getString());
            return false;
        }
        suffix.setString(".");
        suffix.appendSb(domain);
        // The leading dot makes the cookie match this domain and the names below it.
        cookie.setDomain(suffix.getString());
    }

    if (cookie.hasMaxAge()) {
        // Max-Age counts from receipt and wins over Expires.
        const int64_t expiry = cookie.getMaxAge() <= 0 ? now - 1 : now + cookie.getMaxAge();
        int64_t y = 0;
        int m = 0, d = 0;
        // Division truncates toward zero, so times before 1970 need one day less. For -1 the day
        // is 0 - 1 = -1 and the seconds below become 86399, which is 23:59:59 on 31 December 1969.
        platform::civilFromDays(expiry / 86400 - (expiry % 86400 < 0 ? 1 : 0), y, m, d);
        int64_t secs = expiry % 86400;
        if (secs < 0)
            secs += 86400;
        platform::SystemTime t;
        // The clamp keeps the year within 1601 to 9999, so the narrowing to 16 bits loses nothing.
        t.wYear = static_cast<uint16_t>(y < 1601 ? 1601 : (y > 9999 ? 9999 : y));
        t.wMonth = static_cast<uint16_t>(m);
        t.wDay = static_cast<uint16_t>(d);
        t.wHour = static_cast<uint16_t>(secs / 3600);
        t.wMinute = static_cast<uint16_t>(secs / 60 % 60);
        t.wSecond = static_cast<uint16_t>(secs % 60);
        StringBuffer text;
        DateParser::generateDateRFC822(&t, text, true);
        // isExpiredAt works from the expiry text, so Max-Age takes effect by replacing that text.
        cookie.setExpire(text.getString());
    }
    return true;
}

void CookieMgr::saveResponseCookies(const char *dir, HashMap *store,
                                    const HttpResponseHeader &header, const char *requestHost,
                                    LogBase &log) {
    ExtPtrArray cookies;
    // An empty default marks the cookies that named no domain.
    header.getSetCookies(cookies, "");
    // One time serves all the cookies, so an expiry computed in acceptReceived is judged against
    // the same moment when the document is stored.
    const int64_t now = currentTime();
    // The accepted cookies by document, each document read and written once.
    std::vector<std::pair<std::string, std::vector<const Cookie *>>> documents;
    StringBuffer name;
    for (int i = 0; i < cookies.getSize(); ++i) {
        Cookie *cookie = cookies.elementAtT<Cookie>(i);
        // acceptReceived has to come first: it fills in the host for a cookie that named no
        // domain, and cookieFileName fails on an empty one.
        if (!cookie || !acceptReceived(*cookie, requestHost, now, log) ||
            !cookieFileName(cookie->getDomain(), name))
            continue;
        auto it = std::find_if(documents.begin(), documents.end(),
                               [&](const auto &d) { return d.first == name.getString(); });
        if (it == documents.end())
            it = documents.insert(documents.end(), {name.getString(), {}});
        // The groups borrow these pointers while the array keeps the objects, so the array must
        // not be emptied before the last saveDocument. Cookies keep their list order, so the later
        // of two with the same key and name wins.
        it->second.push_back(cookie);
    }
    for (const auto &[document, list] : documents) {
        name.setString(document.c_str());
        // A document that cannot be saved does not stop the others.
        saveDocument(dir, store, name, list.data(), list.size(), log, now);
    }
    cookies.removeAllObjects();
}

} // namespace vantrel
