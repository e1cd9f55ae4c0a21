#pragma once
#include <cstdint>

namespace vantrel {

class DataBuffer;
class LogBase;
class StringBuffer;

// One-call MD5 digests of the library's string and byte buffers (over HmacMD5), for the
// cipher key derivation, the "md5" hash, the disk cache names and the hash containers.
// No state: callers create one on the stack.
class DigestMD5 {
public:
    DigestMD5() = default;
    virtual ~DigestMD5();

    // The 16 digest bytes of the text's bytes (no terminator).
    void digestString(const StringBuffer &text, unsigned char digest[16]) const;
    // The 16 digest bytes of the buffer's content.
    void digestData(const DataBuffer &data, unsigned char digest[16]) const;
    // Appends two lower-case hexadecimal digits per byte; a count below 1 appends nothing.
    void toHexLower(const unsigned char *bytes, int32_t count, StringBuffer &out) const;

    // Appends the client's answer to a decoded SASL DIGEST-MD5 challenge (RFC 2831, qop "auth",
    // no security layer) with a fresh client nonce. Returns false, with nothing appended and the
    // reason logged, when the challenge cannot be parsed, has no nonce or says "stale".
    bool buildResponse(const StringBuffer &challenge, const StringBuffer &userName,
                       const StringBuffer &password, const StringBuffer &serviceName,
                       const StringBuffer &hostName, const StringBuffer &authzId, StringBuffer &out,
                       LogBase &log) const;
    // The same with the client nonce given by the caller (reproducible answers).
    bool buildResponseWithCnonce(const StringBuffer &challenge, const StringBuffer &userName,
                                 const StringBuffer &password, const StringBuffer &serviceName,
                                 const StringBuffer &hostName, const StringBuffer &authzId,
                                 const StringBuffer &cnonce, StringBuffer &out, LogBase &log) const;
};

} // namespace vantrel
