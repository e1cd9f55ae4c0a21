/*
 * Keeps a cookie document as a vector of elements, each with its vector of pairs, and finds them
 * through two hash maps that hold indexes into those vectors. Removing something marks it dead
 * instead of erasing it, so stored indexes stay valid while the vectors grow. Data comes in
 * through load, is changed by store, is trimmed by removeExpired and removeOverCap, and leaves
 * through write as XML or through fillJar as Cookie objects. Live counters and a running clock are
 * shared by these steps: the counters show when an element has emptied, and the clock orders pairs
 * by when they were last stored.
 */
#include "web/cookies/CookieDocument.h"
#include "foundation/text/StringBuffer.h"
#include "include/markup/ClsXml.h"
#include "web/cookies/Cookie.h"
#include "web/cookies/CookieJar.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace vantrel {

namespace {

// An element name the XML writer keeps as it is.
bool isPlainTag(const char *name) {
    // Compares against ASCII ranges, so a name with UTF-8 bytes beyond ASCII fails here and write
    // puts it in a "name" attribute instead.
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

// The cookie name of a pair element: its "name" attribute when the name was no plain tag.
void pairName(ClsXml &element, StringBuffer &out) {
    out.clear();
    // An empty "name" attribute counts the same as a missing one, and the tag is used.
    if (!element.GetAttrValue("name", out) || out.getSize() == 0)
        element.get_Tag(out);
}

// The line feed keeps key and name apart: without it, key "a.com,/x" with name "y" and key
// "a.com,/" with name "xy" would give the same text. Names are compared byte for byte, so "SID"
// and "sid" are separate entries.
std::string nameKey(const std::string &key, const std::string &name) {
    std::string out = key;
    out += '\n';
    out += name;
    return out;
}

} // namespace

// A secure cookie without expiry gives ".a.com,/\n0\n\n0\ns-" for key ".a.com,/", version 0 and
// max-age 0. Pairs and the parsed expiry are not part of it, so changing pairs never requires
// reindexing the element.
std::string CookieDocument::signature(const Element &e) {
    std::string out = e.key;
    out += '\n';
    out += std::to_string(e.version);
    out += '\n';
    out += e.expire;
    out += '\n';
    out += std::to_string(e.maxAge);
    out += e.secure ? "\ns" : "\n-";
    out += e.discard ? "d" : "-";
    return out;
}

size_t CookieDocument::addElement(Element element) {
    // The expiry text is parsed once here, by a temporary Cookie, so that removeExpired and
    // removeOverCap can compare plain numbers.
    Cookie probe;
    probe.setExpire(element.expire.c_str());
    element.hasExpiry = probe.getExpiryTime(element.expiry);
    const size_t index = m_elements.size();
    // The signature must be taken before the element is moved into the vector, since the move may
    // empty its texts.
    m_bySignature[signature(element)].push_back(index);
    m_elements.push_back(std::move(element));
    return index;
}

void CookieDocument::addPair(size_t element, const std::string &name, const std::string &value) {
    Element &e = m_elements[element];
    // The size before the push is the index the new pair is about to get, so the reference has to
    // be recorded first.
    m_byName[nameKey(e.key, name)].push_back({element, e.pairs.size()});
    e.pairs.push_back({name, value, true, ++m_clock});
    ++e.livePairs;
    ++m_livePairs;
}

// Marks a pair dead and updates both counters; the element goes with its last live pair. The early
// return makes a second call for the same pair harmless, which matters because m_byName may still
// refer to pairs that removeExpired or removeOverCap has already killed.
void CookieDocument::killPair(const PairRef &ref) {
    Element &e = m_elements[ref.element];
    Pair &p = e.pairs[ref.pair];
    if (!p.live)
        return;
    p.live = false;
    --m_livePairs;
    if (--e.livePairs == 0)
        e.removed = true;
}

void CookieDocument::load(ClsXml &root) {
    StringBuffer text, name, content;
    const int count = root.get_NumChildren();
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<ClsXml> child(root.GetChild(i));
        if (!child || child->get_NumChildren() == 0)
            continue;
        Element e;
        if (child->GetAttrValue("key", text))
            e.key = text.getString();
        e.version = child->GetAttrValueI("v");
        if (child->GetAttrValue("expire", text))
            e.expire = text.getString();
        e.maxAge = child->GetAttrValueI("maxAge");
        e.secure = child->HasAttrWithValue("secure", "yes");
        e.discard = child->HasAttrWithValue("discard", "yes");
        const size_t index = addElement(std::move(e));
        const int pairs = child->get_NumChildren();
        for (int j = 0; j < pairs; ++j) {
            std::unique_ptr<ClsXml> pair(child->GetChild(j));
            if (!pair)
                continue;
            pairName(*pair, name);
            pair->get_Content(content);
            addPair(index, name.getString(), content.getString());
        }
        // Reached when no child could be fetched. Marking the element keeps store from choosing it
        // as a target.
        if (m_elements[index].livePairs == 0)
            m_elements[index].removed = true;
    }
}

// Works in two passes over the cookie's names: the first clears them out of the key's other
// elements, the second writes the values into the target element. The target is chosen before
// anything is killed.
void CookieDocument::store(const Cookie &cookie, int64_t now) {
    Element wanted;
    wanted.key = cookie.getDomain();
    wanted.key += ',';
    wanted.key += cookie.getPath();
    wanted.version = cookie.getVersion();
    wanted.expire = cookie.getExpire();
    wanted.maxAge = cookie.getMaxAge();
    wanted.secure = cookie.getSecure() != 0;
    wanted.discard = cookie.getDiscard() != 0;

    // Each cookie keeps its own attributes: its pairs live in the element of the key whose
    // attributes are the cookie's and leave any other element of the key (an expired cookie
    // lives in none).
    const bool expired = cookie.isExpiredAt(now);
    // No element can have this index, so for an expired cookie the first pass finds no reference
    // to keep and kills every pair of those names. This is how a cookie is deleted.
    const size_t none = std::numeric_limits<size_t>::max();
    size_t target = none;
    if (!expired) {
        auto found = m_bySignature.find(signature(wanted));
        if (found != m_bySignature.end()) {
            // A loaded document may hold several elements with the same signature; the first one
            // not removed is used.
            for (size_t index : found->second) {
                if (!m_elements[index].removed) {
                    target = index;
                    break;
                }
            }
        }
    }
    StringBuffer name, value;
    for (int i = 0; i < cookie.getNumPairs(); ++i) {
        cookie.getNameAt(i, name);
        auto refs = m_byName.find(nameKey(wanted.key, name.getString()));
        if (refs == m_byName.end())
            continue;
        std::vector<PairRef> kept;
        for (const PairRef &ref : refs->second) {
            // Live pairs of the target are kept, so the target cannot become empty in this pass.
            // References to dead pairs are dropped from the list as well.
            if (ref.element == target && m_elements[ref.element].pairs[ref.pair].live)
                kept.push_back(ref);
            else
                killPair(ref);
        }
        refs->second.swap(kept);
    }
    if (expired)
        return;
    // From here on the key is read from the stored element, because wanted has been moved away.
    if (target == none)
        target = addElement(std::move(wanted));
    for (int i = 0; i < cookie.getNumPairs(); ++i) {
        cookie.getNameAt(i, name);
        cookie.getValueAt(i, value);
        Element &e = m_elements[target];
        auto refs = m_byName.find(nameKey(e.key, name.getString()));
        if (refs != m_byName.end() && !refs->second.empty()) {
            // The first pass left only references into the target under this name, so the pair
            // index can be used on e.pairs without checking ref.element.
            Pair &p = e.pairs[refs->second.front().pair];
            p.value = value.getString();
            // An overwritten pair keeps its place in the document but counts as newly stored when
            // removeOverCap picks what to drop.
            p.stored = ++m_clock;
            continue;
        }
        addPair(target, name.getString(), value.getString());
    }
    // An element made for a cookie without pairs is not kept.
    if (m_elements[target].livePairs == 0)
        m_elements[target].removed = true;
}

void CookieDocument::removeExpired(int64_t now) {
    for (size_t i = 0; i < m_elements.size(); ++i) {
        Element &e = m_elements[i];
        if (e.removed || !e.hasExpiry || e.expiry > now)
            continue;
        for (size_t j = 0; j < e.pairs.size() && !e.removed; ++j)
            killPair({i, j});
        e.removed = true;
    }
}

int CookieDocument::removeOverCap(int cap) {
    // A negative cap means no limit.
    if (cap < 0 || m_livePairs <= cap)
        return 0;
    std::vector<PairRef> order;
    // m_livePairs equals the number of live pairs gathered below, so the loop at the end, which
    // kills m_livePairs - cap of them, stays inside the list.
    order.reserve(static_cast<size_t>(m_livePairs));
    for (size_t i = 0; i < m_elements.size(); ++i) {
        const Element &e = m_elements[i];
        if (e.removed)
            continue;
        for (size_t j = 0; j < e.pairs.size(); ++j)
            if (e.pairs[j].live)
                order.push_back({i, j});
    }
    const auto expiry = [this](const PairRef &r) {
        const Element &e = m_elements[r.element];
        return e.hasExpiry ? e.expiry : std::numeric_limits<int64_t>::max();
    };
    std::sort(order.begin(), order.end(), [&](const PairRef &a, const PairRef &b) {
        const int64_t ea = expiry(a), eb = expiry(b);
        if (ea != eb)
            return ea < eb;
        // Clock values are unique, so the order is fully determined even among pairs with the same
        // expiry.
        return m_elements[a.element].pairs[a.pair].stored <
               m_elements[b.element].pairs[b.pair].stored;
    });
    const int over = m_livePairs - cap;
    for (int i = 0; i < over; ++i)
        killPair(order[static_cast<size_t>(i)]);
    return over;
}

void CookieDocument::write(ClsXml &root) const {
    root.put_Tag("cookies");
    for (const Element &e : m_elements) {
        if (e.removed || e.livePairs == 0)
            continue;
        std::unique_ptr<ClsXml> element(root.NewChild("cookie", ""));
        if (!element)
            continue;
        element->UpdateAttribute("key", e.key.c_str());
        element->UpdateAttributeInt("v", e.version);
        if (!e.expire.empty())
            element->UpdateAttribute("expire", e.expire.c_str());
        if (e.maxAge != 0)
            element->UpdateAttributeInt("maxAge", e.maxAge);
        if (e.secure)
            element->UpdateAttribute("secure", "yes");
        if (e.discard)
            element->UpdateAttribute("discard", "yes");
        for (const Pair &p : e.pairs) {
            if (!p.live)
                continue;
            StringBuffer tag(p.name.c_str());
            tag.trimWhitespace();
            tag.replaceChar(' ', '_');
            // A name becomes the tag only if trimming and replacing left it unchanged. "my id"
            // would turn into "my_id", so it is written as a "pair" element with name="my id", and
            // pairName reads the original back.
            const bool plain = isPlainTag(tag.getString()) && tag.equals(p.name.c_str());
            std::unique_ptr<ClsXml> child(
                element->NewChild(plain ? tag.getString() : "pair", p.value.c_str()));
            if (child && !plain)
                child->UpdateAttribute("name", p.name.c_str());
        }
    }
}

void CookieDocument::fillJar(CookieJar &jar) const {
    for (const Element &e : m_elements) {
        if (e.removed)
            continue;
        // Splits at the first comma, so a path may contain commas: ".a.com,/x,y" gives domain
        // ".a.com" and path "/x,y".
        const size_t comma = e.key.find(',');
        if (comma == std::string::npos || comma == 0)
            continue;
        auto *cookie = new Cookie();
        cookie->setDomain(e.key.substr(0, comma).c_str());
        cookie->setPath(e.key.c_str() + comma + 1);
        if (!e.expire.empty())
            cookie->setExpire(e.expire.c_str());
        if (e.version != 0)
            cookie->setVersion(e.version);
        if (e.secure)
            cookie->setSecure(1);
        if (e.version == 1) {
            if (e.maxAge != 0)
                cookie->setMaxAge(e.maxAge);
            if (e.discard)
                cookie->setDiscard(1);
        }
        for (const Pair &p : e.pairs)
            if (p.live)
                cookie->setNameValue(p.name.c_str(), p.value.c_str());
        jar.addCookie(cookie);
    }
}

} // namespace vantrel
