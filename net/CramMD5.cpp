// CRAM-MD5 responses, RFC 2195.
#include "net/CramMD5.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/digests/DigestMD5.h"
#include "foundation/digests/HmacMD5.h"
#include "foundation/text/StringBuffer.h"

namespace vantrel {

CramMD5::~CramMD5() = default;

void CramMD5::buildResponse(const StringBuffer &user, const StringBuffer &password,
                            const DataBuffer &challenge, StringBuffer &out) const {
    // For the user "user1" this appends "user1", a blank and 32 digits, 38 characters in all.
    out.appendSb(user);
    out.appendChar(' ');
    hmacMd5Hex(password, challenge, out);
}

void CramMD5::hmacMd5Hex(const StringBuffer &password, const DataBuffer &challenge,
                         StringBuffer &out) const {
    unsigned char digest[16];
    HmacMD5 md5;
    // The challenge is the message and the password is the key; exchanging the two pairs would
    // still compile but give a digest the server does not accept.
    md5.hmacMd5(challenge.getData2(), challenge.getSize(),
                reinterpret_cast<const unsigned char *>(password.getString()), password.getSize(),
                digest);
    DigestMD5().toHexLower(digest, sizeof digest, out);
}

} // namespace vantrel
