/*
 * Stores cookies as XML documents, one for each base domain, either as files in a directory or as
 * strings in a caller's map. Cookies from a response pass through acceptReceived, which checks
 * them against the request host and settles their domain and expiry, and then through saveCookie,
 * which reads the document, merges the cookie and writes it back. loadCookieJar turns a document
 * back into cookie objects. Both directions derive the document name with cookieFileName and
 * choose the storage with usesMemory, so they must be given the same directory and map to meet the
 * same data.
 */
#include "web/http/CookieMgr.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/HashMap.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/VantrelUrl.h"
#include "foundation/text/XString.h"
#include "foundation/time/DateParser.h"
#include "include/ClsXml.h"
#include "platform/File.h"
#include "platform/SysTime.h"
#include "web/http/Cookie.h"
#include "web/http/CookieJar.h"
#include "web/http/HttpHeaderRules.h"
#include "web/http/HttpResponseHeader.h"

#include <cstring>
#include <memory>

namespace vantrel {

namespace {

// Judges by form only: a colon means IPv6, and text of nothing but digits and dots counts as IPv4,
// without a check of ranges or the number of parts. An empty host is no address.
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

// An address has no parent domain, so it stands for itself; cutting it at its dots like a host
// name would lump unrelated machines together.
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
    VantrelUrl::getBaseDomain(below, base);
    // For "co.uk" the probe "x.co.uk" is its own base, so the answer is true; for "example.com"
    // the probe "x.example.com" has the base "example.com", so it is false.
    return base.equalsSb(below);
}

// An element name the XML writer keeps as it is.
bool isPlainTag(const char *name) {
    const auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (!name || !letter(*name))
        return false;
    for (const char *p = name + 1; *p; ++p) {
        if (!letter(*p) && !(*p >= '0' && *p <= '9') && *p != '-' && *p != '.')
            return false;
    }
    return true;
}

// The document path in the cookie directory.
void documentPath(const char *dir, const StringBuffer &name, StringBuffer &out) {
    out.setString(dir);
    // Either kind of slash at the end of the directory is accepted, so no second separator is
    // added.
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
    if (CookieMgr::usesMemory(dir, store))
        return store->lookupString(name.getString(), text);
    StringBuffer path;
    documentPath(dir, name, path);
    // A missing file is the normal first-use case and leaves unreadable false, which lets
    // saveCookie start a new document.
    if (!FileSys::fileExistsUtf8(path.getString(), nullptr))
        return false;
    DataBuffer bytes;
    if (!bytes.loadFileUtf8(path.getString(), &log)) {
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
    // Mode 0600 limits the file to its owner, since cookie values often carry login sessions. The
    // new content counts only once commit succeeds; a failure in any of the three steps is logged
    // and returned.
    if (!file.begin(path.getString(), 0600) ||
        !file.write(xml.getString(), static_cast<uint64_t>(xml.getSize())) || !file.commit()) {
        log.logError("Failed to write the cookie file.");
        log.logData("path", path.getString());
        return false;
    }
    return true;
}

// The cookie name of a pair element: its "name" attribute when the name was no plain tag.
void pairName(ClsXml &element, StringBuffer &out) {
    out.clear();
    if (!element.GetAttrValue("name", out) || out.getSize() == 0)
        element.get_Tag(out);
}

// The child element holding the pair `name`, as a new handle, or null.
ClsXml *findPair(ClsXml &cookieElement, const char *name) {
    // The caller owns the returned handle. Handles of children that do not match are deleted on
    // the way, which leaves the elements themselves in the tree.
    StringBuffer n;
    const int count = cookieElement.get_NumChildren();
    for (int i = 0; i < count; ++i) {
        ClsXml *child = cookieElement.GetChild(i);
        if (!child)
            continue;
        pairName(*child, n);
        if (n.equals(name))
            return child;
        delete child;
    }
    return nullptr;
}

// The "cookie" element whose key is `key` exactly and whose attributes are those the cookie
// writes, as a new handle; or null.
ClsXml *findElement(ClsXml &root, const StringBuffer &key, const Cookie &cookie) {
    StringBuffer k, expire;
    const int count = root.get_NumChildren();
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<ClsXml> child(root.GetChild(i));
        if (!child || !child->GetAttrValue("key", k) || !k.equals(key.getString()))
            continue;
        // saveCookie writes no expire attribute for a cookie without an expiry, so a missing one
        // is compared as empty text.
        if (!child->GetAttrValue("expire", expire))
            expire.clear();
        if (child->GetAttrValueI("v") == cookie.getVersion() && expire.equals(cookie.getExpire()) &&
            child->GetAttrValueI("maxAge") == cookie.getMaxAge() &&
            child->HasAttrWithValue("secure", "yes") == (cookie.getSecure() != 0) &&
            child->HasAttrWithValue("discard", "yes") == (cookie.getDiscard() != 0))
            return child.release();
    }
    return nullptr;
}

void removeExpiredElements(ClsXml &root, int64_t now) {
    StringBuffer expire;
    // Runs from the last child to the first, so removing one does not shift the indexes still to
    // be visited. Elements without an expire attribute are kept.
    for (int i = root.get_NumChildren() - 1; i >= 0; --i) {
        std::unique_ptr<ClsXml> child(root.GetChild(i));
        if (!child || !child->GetAttrValue("expire", expire))
            continue;
        Cookie probe;
        probe.setExpire(expire.getString());
        if (probe.isExpiredAt(now))
            root.RemoveChildByIndex(i);
    }
}

bool isSafeCookieText(const char *text) {
    return HttpHeaderRules::isSafeValue(text);
}

} // namespace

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
        // Replacing everything but lower-case letters and digits keeps separators, dots and colons
        // of the host out of the file name.
        out.appendChar((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '_');
    }
    out.append(".xml");
    return true;
}

// Memory needs a map and a directory that is null, empty or "memory" in any case. Without a map
// the answer is false, so callers may use the store pointer freely once this returns true.
bool CookieMgr::usesMemory(const char *dir, const HashMap *store) {
    if (!store)
        return false;
    StringBuffer d(dir ? dir : "");
    return d.getSize() == 0 || d.equalsIgnoreCase("memory");
}

int64_t CookieMgr::currentTime() {
    platform::SystemTime t;
    platform::getSystemTime(t);
    // Turns the calendar fields into a count of seconds: a time of 02:03:04 adds 7200 + 180 + 4 =
    // 7384 to the seconds of the whole days.
    return platform::daysFromCivil(t.wYear, t.wMonth, t.wDay) * 86400 + t.wHour * 3600 +
           t.wMinute * 60 + t.wSecond;
}

// The caller owns the returned jar. Null covers a domain that gives no name, an absent, unreadable
// or malformed document, and a document without usable cookies.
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
    auto *jar = new CookieJar();
    StringBuffer key, expire, pair, content;
    const int count = doc.get_NumChildren();
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<ClsXml> element(doc.GetChild(i));
        if (!element || !element->GetAttrValue("key", key))
            continue;
        // The key is the domain and path joined by a comma, as saveCookie builds it. Splitting at
        // the first comma lets the path hold more of them: ".example.com,/a,b" gives the path
        // "/a,b". Elements with no domain before the comma are skipped.
        const char *comma = std::strchr(key.getString(), ',');
        if (!comma || comma == key.getString())
            continue;
        auto *cookie = new Cookie();
        StringBuffer domainPart;
        domainPart.appendN(key.getString(), static_cast<int>(comma - key.getString()));
        cookie->setDomain(domainPart.getString());
        cookie->setPath(comma + 1);
        if (element->GetAttrValue("expire", expire) && expire.getSize() > 0)
            cookie->setExpire(expire.getString());
        const int version = element->GetAttrValueI("v");
        if (version != 0)
            cookie->setVersion(version);
        if (element->HasAttrWithValue("secure", "yes"))
            cookie->setSecure(1);
        // Max-Age and the discard flag are read back for version 1 only; cookies of other versions
        // keep the defaults of 0.
        if (version == 1) {
            const int maxAge = element->GetAttrValueI("maxAge");
            if (maxAge != 0)
                cookie->setMaxAge(maxAge);
            if (element->HasAttrWithValue("discard", "yes"))
                cookie->setDiscard(1);
        }
        const int pairs = element->get_NumChildren();
        for (int j = 0; j < pairs; ++j) {
            std::unique_ptr<ClsXml> child(element->GetChild(j));
            if (!child)
                continue;
            pairName(*child, pair);
            child->get_Content(content);
            cookie->setNameValue(pair.getString(), content.getString());
        }
        jar->addCookie(cookie);
    }
    // An empty jar is turned into null, so callers have one result to test for having no cookies.
    if (jar->getNumCookies() == 0) {
        delete jar;
        return nullptr;
    }
    return jar;
}

bool CookieMgr::saveCookie(const char *dir, HashMap *store, const Cookie &cookie, LogBase &log,
                           int64_t now) {
    // A negative time asks for the current clock. The one value then serves both the cookie's own
    // expiry test and the clean-up of the document.
    if (now < 0)
        now = currentTime();
    StringBuffer name;
    if (!cookieFileName(cookie.getDomain(), name))
        return false;
    StringBuffer text;
    bool unreadable = false;
    const bool exists = readDocument(dir, store, name, text, unreadable, log);
    // Going on here would write a document holding only this cookie over the one that could not be
    // read.
    if (unreadable)
        return false;
    ClsXml doc;
    if (exists) {
        if (!doc.LoadXml(text.getString(), true)) {
            // The stored cookies stay as they are rather than being replaced by this one.
            log.logError("Failed to parse the cookie document.");
            log.logData("document", name.getString());
            return false;
        }
    } else {
        doc.put_Tag("cookies");
    }

    StringBuffer key(cookie.getDomain());
    key.appendChar(',');
    key.append(cookie.getPath());
    StringBuffer pair, value;
    // Each cookie keeps its own attributes: its pairs live in the element of the key whose
    // attributes are the cookie's and leave any other element of the key (an expired cookie
    // lives in none).
    const bool expired = cookie.isExpiredAt(now);
    std::unique_ptr<ClsXml> target(expired ? nullptr : findElement(doc, key, cookie));
    // Takes the cookie's names out of the other elements with this key. If "sid" was stored with
    // one expiry and now arrives with another, the old copy goes here and the new one is written
    // below. The loop runs backwards because it may remove children. Handles are compared by the
    // node they point to, since GetChild hands out a new handle each time.
    for (int i = doc.get_NumChildren() - 1; i >= 0; --i) {
        std::unique_ptr<ClsXml> element(doc.GetChild(i));
        if (!element || !element->GetAttrValue("key", value) || !value.equals(key.getString()) ||
            (target && element->getCurrentNode() == target->getCurrentNode()))
            continue;
        for (int j = 0; j < cookie.getNumPairs(); ++j) {
            cookie.getNameAt(j, pair);
            // Repeats until no pair of that name is left, as a document may hold the same name
            // more than once.
            for (;;) {
                std::unique_ptr<ClsXml> child(findPair(*element, pair.getString()));
                if (!child)
                    break;
                child->RemoveFromTree();
            }
        }
        if (element->get_NumChildren() == 0)
            doc.RemoveChildByIndex(i);
    }
    // For an expired cookie the removal above was the whole job; this is how a server deletes a
    // cookie, by sending it again with a past date.
    if (!expired) {
        std::unique_ptr<ClsXml> element(std::move(target));
        if (!element) {
            // No element of this key has the same attributes, so a new one is made. Attributes
            // other than key and version are written only when set, and findElement and
            // loadCookieJar read them back under the same names.
            element.reset(doc.NewChild("cookie", ""));
            if (!element)
                return false;
            element->UpdateAttribute("key", key.getString());
            element->UpdateAttributeInt("v", cookie.getVersion());
            if (cookie.getExpire()[0])
                element->UpdateAttribute("expire", cookie.getExpire());
            if (cookie.getMaxAge() != 0)
                element->UpdateAttributeInt("maxAge", cookie.getMaxAge());
            if (cookie.getSecure())
                element->UpdateAttribute("secure", "yes");
            if (cookie.getDiscard())
                element->UpdateAttribute("discard", "yes");
        }
        for (int i = 0; i < cookie.getNumPairs(); ++i) {
            cookie.getNameAt(i, pair);
            cookie.getValueAt(i, value);
            std::unique_ptr<ClsXml> child(findPair(*element, pair.getString()));
            if (child) {
                child->put_Content(value.getString());
                continue;
            }
            StringBuffer tag(pair);
            tag.trimWhitespace();
            tag.replaceChar(' ', '_');
            // The name serves as the element tag only if it needs no change. "sid" becomes a sid
            // element, but "my id" would turn into "my_id" and lose its spelling, so it is stored
            // as a pair element with the real name in an attribute, where pairName finds it.
            const bool plain = isPlainTag(tag.getString()) && tag.equals(pair.getString());
            child.reset(element->NewChild(plain ? tag.getString() : "pair", value.getString()));
            if (child && !plain)
                child->UpdateAttribute("name", pair.getString());
        }
    }
    // Covers the whole document, so each save also clears expired cookies of other hosts and paths
    // under the same base domain.
    removeExpiredElements(doc, now);
    return writeDocument(dir, store, name, doc, log);
}

// Returns false when the cookie must be dropped. On success the cookie has been changed in place:
// its domain is in the form to be stored, and a Max-Age has become an expiry date, so this has to
// run before saveCookie.
bool CookieMgr::acceptReceived(Cookie &cookie, const char *requestHost, int64_t now, LogBase &log) {
    StringBuffer host(requestHost ? requestHost : "");
    host.trimWhitespace();
    host.toLowerCaseAscii();
    StringBuffer pair;
    for (int i = 0; i < cookie.getNumPairs(); ++i) {
        StringBuffer value;
        cookie.getNameAt(i, pair);
        cookie.getValueAt(i, value);
        // One bad pair rejects the whole cookie, and an empty name counts as bad.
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
        // Stored without a leading dot, which sets a cookie for this host alone apart from the
        // dotted form given to shared domains below.
        cookie.setDomain(host.getString());
    } else {
        StringBuffer suffix(".");
        suffix.appendSb(domain);
        // The dot in front makes the match end at a label: "shop.example.com" ends with
        // ".example.com", but "badexample.com" does not. An address can match only as a whole,
        // never by its ending.
        if (!ownName && (isIpAddress(host) || !host.endsWith(suffix.getString()))) {
            log.logError("Cookie ignored: its domain does not match the host.");
            log.logData("domain", domain.getString());
            log.logData("host", host.getString());
            return false;
        }
        // Domain and base are both endings of the host, so a shorter domain lies above the base.
        // For host "a.shop.co.uk" the base is "shop.co.uk", and the domain "co.uk" is refused.
        if (domain.getSize() < base.getSize()) {
            log.logError("Cookie ignored: its domain is a public suffix.");
            log.logData("domain", domain.getString());
            return false;
        }
        suffix.setString(".");
        suffix.appendSb(domain);
        cookie.setDomain(suffix.getString());
    }

    if (cookie.hasMaxAge()) {
        // Max-Age counts from receipt and wins over Expires.
        const int64_t expiry = cookie.getMaxAge() <= 0 ? now - 1 : now + cookie.getMaxAge();
        int64_t y = 0;
        int m = 0, d = 0;
        // C++ division rounds toward zero, so a time before the epoch needs one day less and its
        // remainder raised by 86400: -1 becomes day -1 at second 86399.
        platform::civilFromDays(expiry / 86400 - (expiry % 86400 < 0 ? 1 : 0), y, m, d);
        int64_t secs = expiry % 86400;
        if (secs < 0)
            secs += 86400;
        platform::SystemTime t;
        t.wYear = static_cast<uint16_t>(y < 1601 ? 1601 : (y > 9999 ? 9999 : y));
        t.wMonth = static_cast<uint16_t>(m);
        t.wDay = static_cast<uint16_t>(d);
        t.wHour = static_cast<uint16_t>(secs / 3600);
        t.wMinute = static_cast<uint16_t>(secs / 60 % 60);
        t.wSecond = static_cast<uint16_t>(secs % 60);
        StringBuffer text;
        DateParser::generateDateRFC822(&t, text, true);
        // Overwrites the date from Expires, leaving a single expiry text for saveCookie to test
        // and store.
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
    // Read once, so the Max-Age of every cookie in the response counts from the same moment.
    const int64_t now = currentTime();
    for (int i = 0; i < cookies.getSize(); ++i) {
        Cookie *cookie = cookies.elementAtT<Cookie>(i);
        // The result of the save is not used: a cookie that cannot be stored does not stop the
        // ones after it.
        if (cookie && acceptReceived(*cookie, requestHost, now, log))
            saveCookie(dir, store, *cookie, log, now);
    }
    cookies.removeAllObjects();
}

} // namespace vantrel
