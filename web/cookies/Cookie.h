// HTTP cookies (RFC 6265).
#pragma once
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

// One HTTP cookie as received in a Set-Cookie field: its name/value pairs in order and the
// attributes that came with them. Texts are kept as received (the expiry date is not parsed).
class Cookie : public VantrelObject {
public:
    // No pairs, empty texts, numbers and flags 0.
    Cookie();
    ~Cookie() override;
    Cookie(const Cookie &) = delete;
    Cookie &operator=(const Cookie &) = delete;

    // Removes every pair and empties domain, path and expire; version, secure, discard and
    // max-age become 0.
    void clear();

    const char *getDomain() const { return m_domain.getString(); }
    void setDomain(const char *domain);
    const char *getPath() const { return m_path.getString(); }
    void setPath(const char *path);
    const char *getExpire() const { return m_expire.getString(); }
    void setExpire(const char *expire);

    int32_t getVersion() const { return m_version; }
    void setVersion(int32_t version) { m_version = version; }
    uint8_t getSecure() const { return m_secure; }
    void setSecure(uint8_t secure) { m_secure = secure; }
    uint8_t getDiscard() const { return m_discard; }
    void setDiscard(uint8_t discard) { m_discard = discard; }
    // Seconds, as received. Setting it also records that a Max-Age attribute came, so that
    // "Max-Age=0" (expire now) differs from no Max-Age at all.
    int32_t getMaxAge() const { return m_maxAge; }
    void setMaxAge(int32_t maxAge) {
        m_maxAge = maxAge;
        m_hasMaxAge = true;
    }
    bool hasMaxAge() const { return m_hasMaxAge; }

    int getNumPairs() const { return m_pairs.getSize(); }
    // Empty `out`, then append the name or value of the pair at the index; false outside the
    // list.
    bool getNameAt(int index, StringBuffer &out) const;
    bool getValueAt(int index, StringBuffer &out) const;
    // The first pair whose name equals `name` ignoring ASCII case gets the value; otherwise a new
    // pair is appended. Null texts count as empty.
    void setNameValue(const char *name, const char *value);
    // Removes the pair of that name (ASCII case ignored); false when there is none.
    bool removeName(const char *name);

    // Whether the cookie goes with a request to `host` and `path` (null: any path). A domain
    // that begins with '.' matches that domain and the host names below it (never an IP
    // address); any other domain matches only the identical host. A path other than "" and "/"
    // must begin `path`.
    bool matches(const char *host, const char *path) const;
    // Seconds since 1970 at which the cookie ends, from the expire text; false when the text is
    // empty or not a date.
    bool getExpiryTime(int64_t &seconds) const;
    // The expiry lies at or before `now` (seconds since 1970).
    bool isExpiredAt(int64_t now) const;
    // A readable dump of the attributes and pairs, one LF-ended line each.
    void dump(StringBuffer &out) const;

private:
    ExtPtrArray m_pairs; // owned StringPair
    int32_t m_version = 0;
    uint8_t m_secure = 0;
    StringBuffer m_domain;
    StringBuffer m_path;
    StringBuffer m_expire;
    uint8_t m_discard = 0;
    int32_t m_maxAge = 0;
    bool m_hasMaxAge = false;
};

} // namespace vantrel
