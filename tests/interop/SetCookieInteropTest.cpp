// Cookies read from Set-Cookie fields by our header model and by Python's
// http.cookies.SimpleCookie.
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"
#include "mime/header/MimeHeader.h"
#include "tests/support/TestSupport.h"
#include "web/cookies/Cookie.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using vantrel::Cookie;
using vantrel::ExtPtrArray;
using vantrel::MimeHeader;
using vantrel::StringBuffer;
using vantrel::test::fromHex;
using vantrel::test::toHex;

namespace {

// One line per Set-Cookie value (hex): the pairs, then domain, path, expiry, max-age, secure
// and version as SimpleCookie reads them (attributes of the last pair).
const char *kSimpleCookieScript = R"(
import sys
from http.cookies import SimpleCookie
h = lambda s: s.encode().hex()
for line in sys.stdin:
    c = SimpleCookie()
    c.load(bytes.fromhex(line.strip()).decode())
    pairs = ','.join('%s=%s' % (h(k), h(m.value)) for k, m in c.items())
    last = list(c.values())[-1] if c else None
    attr = lambda k: (last[k] if last is not None else '') or ''
    print('\t'.join([pairs or '-', h(attr('domain')) or '-', h(attr('path')) or '-',
                     h(attr('expires')) or '-', str(attr('max-age') or 0),
                     '1' if attr('secure') else '0', str(attr('version') or 0)]))
)";

// Pointer and length are both used, so a NUL byte inside a name or value would reach the
// comparison instead of cutting it short.
std::string str(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// SimpleCookie is the reference: one python3 run parses all forms, then each output line is held
// against the cookie our header model makes of the same form.
TEST(SetCookieInterop, RealFormsMatchSimpleCookie) {
    VT_REQUIRE_TOOL("python3", "python3");
    const std::vector<std::string> forms = {
        "SID=31d4d96e407aad42; Path=/; Domain=example.com",
        "SID=31d4d96e407aad42; Path=/; Secure; HttpOnly",
        "lang=en-US; Expires=Wed, 09 Jun 2021 10:18:14 GMT",
        "id=a3fWa; Expires=Thu, 21 Oct 2021 07:28:00 GMT; Secure; HttpOnly",
        "__Host-ID=123; Secure; Path=/",
        "qwerty=219ffwef9w0f; Domain=somecompany.co.uk; Path=/; Max-Age=3600; SameSite=Lax",
        "NID=204=xYzAbC; expires=Sat, 24-Oct-2020 13:40:04 GMT; path=/; domain=.google.com; "
        "HttpOnly",
        "PREF=ID=1111111111111111:FF=0:TM=1234:LM=1234:S=abcd; expires=Sun, 17-Jan-2038 19:14:07 "
        "GMT; path=/; domain=.google.com",
        "Customer=\"WILE_E_COYOTE\"; Version=\"1\"; Path=\"/acme\"",
        "theme=light; Max-Age=0",
        "csrftoken=abc123; expires=Fri, 01 Jan 2100 00:00:00 GMT; Max-Age=31449600; Path=/; "
        "SameSite=Strict",
        "empty=; Path=/",
        "session-id=137-1234567-8901234; path=/; domain=.amazon.com; expires=Tue, 01-Jan-2036 "
        "08:00:01 GMT",
        "a=1; b=2; Path=/docs",
    };
    std::string input;
    // Hex keeps quotes and separators out of the line framing; the script decodes one value per
    // line and answers in the same order.
    for (const auto &f : forms)
        input += toHex(f) + "\n";
    const auto result = vantrel::test::runCommand({"python3", "-c", kSimpleCookieScript}, input);
    ASSERT_EQ(result.exitCode, 0);
    std::istringstream lines(result.output);

    for (const auto &form : forms) {
        SCOPED_TRACE(form);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        const auto f = vantrel::test::fieldsPerLine(line).at(0);
        // The script writes '-' for an empty text column, so a line has seven columns even for a
        // form with few attributes.
        ASSERT_EQ(f.size(), 7u);

        MimeHeader header;
        header.addField("Set-Cookie", form.c_str());
        ExtPtrArray cookies;
        header.getSetCookies(cookies, "www.example.com");
        // One field gives one cookie, also for "a=1; b=2; Path=/docs": both pairs belong to it,
        // while SimpleCookie hangs the path on b, the last pair.
        ASSERT_EQ(cookies.getSize(), 1);
        const auto *cookie = cookies.elementAtT<Cookie>(0);

        std::string pairs;
        StringBuffer name;
        StringBuffer value;
        for (int i = 0; i < cookie->getNumPairs(); ++i) {
            cookie->getNameAt(i, name);
            cookie->getValueAt(i, value);
            // Rebuilds the script's first column: a=1 and b=2 become 61=31,62=32. With names and
            // values in hex, a value such as 204=xYzAbC cannot be confused with the separators.
            pairs += (i ? "," : "") + toHex(str(name)) + "=" + toHex(str(value));
        }
        EXPECT_EQ(pairs, f[0]);
        // Without a Domain attribute our model falls back to the host given to getSetCookies,
        // where SimpleCookie reports nothing. A leading dot, as in .google.com, must be kept.
        EXPECT_EQ(cookie->getDomain(), f[1].empty() ? "www.example.com" : fromHex(f[1]));
        EXPECT_EQ(cookie->getPath(), fromHex(f[2]));
        // The expiry is compared as text, so neither 09 Jun 2021 nor 24-Oct-2020 may be
        // reformatted.
        EXPECT_EQ(cookie->getExpire(), fromHex(f[3]));
        // A missing Max-Age and Max-Age=0 both read as 0 here, because the script prints 0 for an
        // absent attribute.
        EXPECT_EQ(cookie->getMaxAge(), std::stoi(f[4]));
        EXPECT_EQ(cookie->getSecure(), std::stoi(f[5]));
        EXPECT_EQ(cookie->getVersion(), std::stoi(f[6]));
        cookies.removeAllObjects();
    }
}

} // namespace
