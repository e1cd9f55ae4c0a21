/*
 * Keeps the three parts of a login and their serialised form in step. set builds the serialised
 * text from the parts, and setSerialized recovers the parts from the text. Both begin with clear,
 * so nothing of an earlier login stays behind.
 */
#include "crypto/certs/LoginInfo.h"

#include "crypto/certs/SecretText.h"
#include "foundation/core/Memory.h"
#include "foundation/text/ContentCoding.h"
#include "platform/crypto/SecureZero.h"

#include <cstdlib>
#include <cstring>

namespace vantrel {

LoginInfo::LoginInfo() = default;

LoginInfo::LoginInfo(const char *domain, const char *user, const char *password) {
    set(domain, user, password);
}

LoginInfo::LoginInfo(const char *serialized) {
    setSerialized(serialized);
}

LoginInfo::~LoginInfo() {
    clear();
}

void LoginInfo::set(const char *domain, const char *user, const char *password) {
    // The arguments must not point into this object, as the result of its own getPassword() would,
    // because their text is emptied here before it is read.
    clear();
    m_domain.setString(domain ? domain : "");
    m_user.setString(user ? user : "");
    m_password.setString(password ? password : "");
    // Base64 has no comma in its alphabet, so the commas can only be separators. For "a", "b" and
    // "c" the result is "YQ==,Yg==,Yw==".
    ContentCoding coding;
    coding.encodeBase64NoCrLf(m_domain.getString(), static_cast<uint32_t>(m_domain.getSize()),
                              m_serialized);
    m_serialized.append(",");
    coding.encodeBase64NoCrLf(m_user.getString(), static_cast<uint32_t>(m_user.getSize()),
                              m_serialized);
    m_serialized.append(",");
    coding.encodeBase64NoCrLf(m_password.getString(), static_cast<uint32_t>(m_password.getSize()),
                              m_serialized);
}

void LoginInfo::setSerialized(const char *text) {
    clear();
    m_serialized.setString(text ? text : "");
    StringBuffer *parts[] = {&m_domain, &m_user, &m_password};
    const char *piece = m_serialized.getString();
    for (StringBuffer *part : parts) {
        if (!piece)
            break;
        const char *comma = std::strchr(piece, ',');
        const size_t length = comma ? static_cast<size_t>(comma - piece) : std::strlen(piece);
        uint32_t decodedLength = 0;
        unsigned char *decoded =
            ContentCoding::decodeBase64(piece, static_cast<uint32_t>(length), &decodedLength);
        if (decoded) {
            part->appendN(decoded, static_cast<int>(decodedLength));
            // The decoded block may hold the password, so it is zeroed before it goes back to the
            // heap.
            platform::secureWipe(decoded, decodedLength);
            vtFree(decoded);
        }
        // Without a further comma the loop ends: "YQ==,Yg==" gives domain "a", user "b" and an
        // empty password. Text after a third comma is not decoded.
        piece = comma ? comma + 1 : nullptr;
    }
}

void LoginInfo::clear() {
    m_domain.clear();
    m_user.clear();
    wipeText(m_password);
    wipeText(m_serialized);
}

} // namespace vantrel
