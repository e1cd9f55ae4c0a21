// libFuzzer target: Set-Cookie fields from one of a few hosts through the receiving rules, the
// memory cookie store and the Cookie line of a request. No Cookie line may hold a CR or LF, and
// a line of the request header built from the store holds no control byte but TAB.
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "web/cookies/CookieJar.h"
#include "web/cookies/CookieMgr.h"
#include "web/http/HttpControl.h"
#include "web/http/HttpResponseHeader.h"
#include "web/http/RequestProfiles.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

const char *const kHosts[] = {"www.example.com", "example.co.uk", "127.0.0.1", "localhost"};

void checkLine(const char *text) {
    for (const char *p = text; *p; ++p) {
        if (*p == '\r' || *p == '\n')
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 16))
        return 0;
    const char *host = kHosts[data[0] % 4];
    const bool tls = (data[0] & 4) != 0;
    // Every line of the rest is one Set-Cookie value.
    std::string header = "HTTP/1.1 200 OK\r\n";
    std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    size_t at = 0;
    while (at <= rest.size()) {
        size_t end = rest.find('\n', at);
        if (end == std::string::npos)
            end = rest.size();
        header += "Set-Cookie: " + rest.substr(at, end - at) + "\r\n";
        at = end + 1;
    }
    header += "\r\n";
    vantrel::HttpResponseHeader response;
    response.parse(header.c_str());
    vantrel::HttpControl settings;
    settings.cookieDir.setString("memory");
    vantrel::LogNull log;
    vantrel::CookieMgr::saveResponseCookies("memory", &settings.memoryCookies, response, host, log);

    std::unique_ptr<vantrel::CookieJar> jar(
        vantrel::CookieMgr::loadCookieJar("memory", &settings.memoryCookies, host, log));
    if (jar) {
        vantrel::StringBuffer value;
        jar->getCookieHeaderValue(host, "/", tls, vantrel::CookieMgr::currentTime(), value);
        checkLine(value.getString());
    }
    vantrel::RequestProfiles::Target target;
    target.host.setString(host);
    target.path.setString("/");
    target.secure = tls;
    vantrel::StringBuffer request;
    if (vantrel::RequestProfiles::writeRequest(target, settings, request, log)) {
        // Only CR LF line ends, and no other control byte than TAB.
        const char *text = request.getString();
        for (size_t i = 0; text[i]; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == '\n' && (i == 0 || text[i - 1] != '\r'))
                std::abort();
            if (c == '\r' && text[i + 1] != '\n')
                std::abort();
            if (c < 0x20 && c != '\r' && c != '\n' && c != '\t')
                std::abort();
        }
    }
    return 0;
}
