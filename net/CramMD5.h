// CRAM-MD5 responses, RFC 2195.
#pragma once

namespace vantrel {

class DataBuffer;
class StringBuffer;

// Builds the client's CRAM-MD5 answer to a server challenge. No state: callers create one on
// the stack. The engines base64-decode the challenge before the call and base64-encode the
// response line after it.
class CramMD5 {
public:
    CramMD5() = default;
    virtual ~CramMD5();

    // Appends "<user> <hex digest>" to `out`, which is not cleared first.
    void buildResponse(const StringBuffer &user, const StringBuffer &password,
                       const DataBuffer &challenge, StringBuffer &out) const;
    // Appends HMAC-MD5 of the challenge under the password as 32 lower-case hexadecimal digits.
    void hmacMd5Hex(const StringBuffer &password, const DataBuffer &challenge,
                    StringBuffer &out) const;
};

} // namespace vantrel
