#pragma once
#include "foundation/containers/HashMap.h"
#include "foundation/text/StringBuffer.h"
#include "include/web/ClsCache2.h"
#include "mime/header/MimeHeader.h"
#include "web/cache/CacheControl.h"
#include "web/cache/HttpCache.h"

#include <cstdint>

namespace vantrel {

class DataBuffer;

// Gives a response body its block before the body is read, so that the bytes land where the
// caller keeps them instead of being copied there afterwards.
class BodyRoom {
public:
    virtual ~BodyRoom() = default;
    // Called with the empty body buffer and the Content-Length of a response whose body is
    // about to be read; may point the buffer at a block of at least that many bytes.
    virtual void provide(DataBuffer &body, uint32_t length) = 0;
};

// Every setting of an HTTP request. The Http facade owns one and its properties read and write
// the fields directly; the request engine reads them (and writes only `ntlmToken` during an
// NTLM login).
class HttpControl {
public:
    HttpControl();
    virtual ~HttpControl();
    HttpControl(const HttpControl &) = delete;
    HttpControl &operator=(const HttpControl &) = delete;

    CacheControl cachePolicy;
    // 0: documents go to the response store; any other value: to the disk cache, which then
    // also remembers host names that failed to resolve.
    int32_t cacheKind = 0;
    ClsCache2 responseStore;
    HttpCache diskCache;
    // The cookie documents when `cookieDir` is "memory": document name -> XML text.
    HashMap memoryCookies{400};
    // The own request profile writes a Host line.
    uint8_t autoAddHostHeader = 1;
    StringBuffer userAgent;
    StringBuffer referer;
    StringBuffer accept;
    StringBuffer connection;
    StringBuffer acceptCharset;
    StringBuffer acceptLanguage;
    // The NTLM package of the request in flight (base64); empty outside an NTLM login. It goes
    // only to the login's origin.
    StringBuffer ntlmToken;
    // The caller's own request header fields.
    MimeHeader extraHeaders;
    uint8_t mimicIE = 0;
    uint8_t mimicFireFox = 0;
    // The two browser profiles ask for gzip.
    uint8_t allowGzip = 1;
    StringBuffer login;
    StringBuffer password;
    uint8_t ntlmAuth = 0;
    int32_t proxyPort = 80;
    // The proxy host; empty for direct connections.
    StringBuffer proxyDomain;
    // The cookie directory, or "memory" for `memoryCookies`; empty: no cookies sent or saved.
    StringBuffer cookieDir;
    uint8_t sendCookies = 1;
    uint8_t saveCookies = 1;
    // Characters.
    int32_t maxUrlLen = 2000;
    // Bytes of a response body, also after decoding; 0 = unlimited.
    int32_t maxResponseSize = 0;
    // Seconds.
    int32_t connectTimeout = 10;
    int32_t readTimeout = 20;
    uint8_t followRedirects = 1;
    // Set for one GET by a caller that gives the body its final block; null otherwise.
    BodyRoom *bodyRoom = nullptr;
};

} // namespace vantrel
