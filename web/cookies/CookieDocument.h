// One cookie document (RFC 6265 section 5.3) held in memory while the cookies of a response
// are stored in it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantrel {

class ClsXml;
class Cookie;
class CookieJar;

// The "cookie" elements of a document (key "domain,path", attributes, name/value pairs) with
// look-ups by key, attributes and pair name, so that storing a cookie costs the same however
// many the document holds. Read once from the parsed document, changed by any number of
// cookies, then written once.
class CookieDocument {
public:
    // Takes the "cookie" elements of `root` (pairs named by their "name" attribute, else by
    // their tag); elements without pairs are left out.
    void load(ClsXml &root);
    // Stores the cookie's pairs under the key domain + "," + path in the element whose
    // attributes are the cookie's, adding one when there is none, and removes those names from
    // every other element of the key. An expired cookie (at `now`) only removes.
    void store(const Cookie &cookie, int64_t now);
    // Removes the elements whose expiry lies at or before `now`.
    void removeExpired(int64_t now);
    // Removes pairs until at most `cap` are left: the soonest to expire first (no expiry counts
    // as the latest), among those the least recently stored first. Returns how many went.
    int removeOverCap(int cap);
    // The number of pairs held.
    int numPairs() const { return m_livePairs; }
    // Writes the elements that still hold pairs, in document order, as the children of `root`,
    // a new document, and tags it "cookies".
    void write(ClsXml &root) const;
    // Adds a Cookie to the jar for every element whose key has a domain: max-age and discard
    // only for version 1, the pairs merged by name ignoring case.
    void fillJar(CookieJar &jar) const;

private:
    struct Pair {
        std::string name;
        std::string value;
        bool live = true;
        // When the pair was loaded or last stored; larger is later.
        uint64_t stored = 0;
    };
    struct Element {
        std::string key;
        int version = 0;
        std::string expire;
        int maxAge = 0;
        bool secure = false;
        bool discard = false;
        bool hasExpiry = false;
        int64_t expiry = 0;
        bool removed = false;
        int livePairs = 0;
        std::vector<Pair> pairs;
    };
    struct PairRef {
        size_t element;
        size_t pair;
    };

    // The key and the attributes that tell elements of one key apart, as one text.
    static std::string signature(const Element &e);
    size_t addElement(Element element);
    void addPair(size_t element, const std::string &name, const std::string &value);
    void killPair(const PairRef &ref);

    std::vector<Element> m_elements;
    // signature -> elements in document order.
    std::unordered_map<std::string, std::vector<size_t>> m_bySignature;
    // key + "\n" + pair name -> the live pairs of that name under the key, in the order they
    // were added.
    std::unordered_map<std::string, std::vector<PairRef>> m_byName;
    int m_livePairs = 0;
    uint64_t m_clock = 0;
};

} // namespace vantrel
