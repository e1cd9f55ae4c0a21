/*
 * Classifies a provider's algorithm by the class bits of its identifier and translates its name
 * into an object identifier. The class is settled first and selects the name table that getOid
 * searches, so a name is only ever compared with names of its own kind.
 */
#include "crypto/provider/CryptoAlg.h"

#include "platform/crypto/CryptProvider.h"

#include <strings.h>

namespace vantrel {

// A null name is stored as an empty string, which matches no table entry in getOid.
CryptoAlg::CryptoAlg(uint32_t algId, int bits, const char *name)
    : m_algId(algId), m_bits(bits), m_name(name ? name : "") {}

CryptoAlg::~CryptoAlg() = default;

// Masking leaves only the class: SHA-1's 0x8004 becomes 0x8000, the hash class.
bool CryptoAlg::isHash() const {
    return (m_algId & platform::ALG_CLASS_MASK) == platform::ALG_CLASS_HASH;
}

bool CryptoAlg::isKeyExchange() const {
    return (m_algId & platform::ALG_CLASS_MASK) == platform::ALG_CLASS_KEY_EXCHANGE;
}

bool CryptoAlg::isSignature() const {
    return (m_algId & platform::ALG_CLASS_MASK) == platform::ALG_CLASS_SIGNATURE;
}

bool CryptoAlg::isEncrypt() const {
    const uint32_t cls = m_algId & platform::ALG_CLASS_MASK;
    return cls == platform::ALG_CLASS_DATA_ENCRYPT || cls == platform::ALG_CLASS_MSG_ENCRYPT;
}

// Text already in `out` is kept, as identifiers are only appended. The fallbacks are appended even
// when the result is false, so only the return value tells a recognised name from a substitute.
bool CryptoAlg::getOid(StringBuffer &out) const {
    struct Entry {
        const char *name;
        const char *oid;
    };
    const char *name = m_name.getString();
    if (isHash()) {
        // Providers' names are matched whole, ignoring case, so spellings with and without the
        // hyphen need separate rows.
        static const Entry kHashes[] = {
            {"sha1", "1.3.14.3.2.26"},
            {"sha-1", "1.3.14.3.2.26"},
            {"sha", "1.3.14.3.2.18"},
            {"md5", "1.2.840.113549.2.5"},
            {"md4", "1.2.840.113549.2.4"},
            {"md2", "1.2.840.113549.2.2"},
            {"sha-256", "2.16.840.1.101.3.4.2.1"},
            {"sha256", "2.16.840.1.101.3.4.2.1"},
            {"sha-384", "2.16.840.1.101.3.4.2.2"},
            {"sha384", "2.16.840.1.101.3.4.2.2"},
            {"sha-512", "2.16.840.1.101.3.4.2.3"},
            {"sha512", "2.16.840.1.101.3.4.2.3"},
        };
        for (const Entry &e : kHashes) {
            if (strcasecmp(name, e.name) == 0) {
                out.append(e.oid);
                return true;
            }
        }
        out.append("1.3.14.3.2.26");
        return false;
    }
    if (!isEncrypt())
        return false;
    static const Entry kCiphers[] = {
        {"des", "1.3.14.3.2.7"},
        {"3des", "1.2.840.113549.3.7"},
        {"3des two key", "1.2.840.113549.3.7"},
        {"rc2", "1.2.840.113549.3.2"},
        {"rc4", "1.2.840.113549.3.4"},
    };
    for (const Entry &e : kCiphers) {
        if (strcasecmp(name, e.name) == 0) {
            out.append(e.oid);
            return true;
        }
    }
    // "AES", "AES 128", "AES 192", "AES 256": the first word names the cipher.
    if (strncasecmp(name, "aes", 3) == 0 && (name[3] == '\0' || name[3] == ' ')) {
        // The bits decide, not the number in the name; any length other than 128 or 192 gets the
        // 256-bit identifier. All three denote AES in CBC mode.
        out.append(m_bits == 128   ? "2.16.840.1.101.3.4.1.2"
                   : m_bits == 192 ? "2.16.840.1.101.3.4.1.22"
                                   : "2.16.840.1.101.3.4.1.42");
        return true;
    }
    out.append("1.2.840.113549.3.2");
    return false;
}

} // namespace vantrel
