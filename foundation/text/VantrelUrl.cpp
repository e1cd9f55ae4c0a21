#include "foundation/text/VantrelUrl.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/text/StringBuffer.h"
#include "platform/net/UrlResolver.h"

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

namespace {

// Blog and home-page hosting services under ".com" or ".net" whose customers each get their own
// sub-domain, so that "joe.<service>.com" and "ann.<service>.com" are different sites.
constexpr std::string_view kSharedHostingLabels[] = {
    "blogspot", "wordpress", "livejournal", "typepad",   "tumblr",
    "tripod",   "angelfire", "weebly",      "homestead",
};

// Generic top-level domains under which the registrable domain is the last two labels.
constexpr std::string_view kGenericTopLevel[] = {
    "com", "org", "edu", "net", "mil", "biz", "info", "coop", "name", "aero", "museum",
};

// Second-level labels under a country domain that are followed by the registrant's label.
constexpr std::string_view kCountrySecondLevel[] = {"co", "com", "edu", "org", "net"};

// The longest text a StringBuffer holds.
constexpr size_t kMaxStringSize = INT_MAX - 1;

template <size_t N> bool isOneOf(std::string_view s, const std::string_view (&set)[N]) {
    return std::find(std::begin(set), std::end(set), s) != std::end(set);
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void setText(StringBuffer &sb, std::string_view text) {
    sb.clear();
    sb.appendN(text.data(), static_cast<int>(text.size()));
}

// The leading decimal digits as a port; anything outside 1..65535 leaves `port` as it was.
void readPort(std::string_view digits, int32_t &port) {
    int32_t value = 0;
    size_t i = 0;
    for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i) {
        value = value * 10 + (digits[i] - '0');
        if (value > 65535)
            return;
    }
    if (i > 0 && value > 0)
        port = value;
}

// Trims blanks and TABs, cuts at the first byte that cannot be part of a host name, and trims
// again.
void cleanHost(StringBuffer &host) {
    host.trim();
    const char *text = host.getString();
    size_t cut = std::string_view(text).find_first_of(":%&?= ");
    if (cut != std::string_view::npos)
        host.shorten(host.getSize() - static_cast<int>(cut));
    host.trim();
}

// Only ASCII letters: host bytes above 0x7F are UTF-8 or another multi-byte form and must not
// be changed by a Latin-1 case mapping.
void asciiLower(StringBuffer &sb) {
    for (int i = 0; i < sb.getSize(); ++i) {
        char *c = sb.pCharAt(i);
        if (*c >= 'A' && *c <= 'Z')
            *c = static_cast<char>(*c - 'A' + 'a');
    }
}

std::string encodeForm(const unsigned char *p, size_t n) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = p[i];
        if (isAsciiLetter(static_cast<char>(c)) || (c >= '0' && c <= '9')) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

// A "%" counts as an escape only when two hexadecimal digits follow inside the text; otherwise
// it is copied like any other byte, so no read goes past the end.
std::string decodeForm(const char *p, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        char c = p[i];
        if (c == '+') {
            out.push_back(' ');
            continue;
        }
        if (c == '%' && n - i > 2) {
            int high = hexDigitValue(static_cast<unsigned char>(p[i + 1]));
            int low = hexDigitValue(static_cast<unsigned char>(p[i + 2]));
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

std::vector<std::string_view> splitLabels(std::string_view host) {
    std::vector<std::string_view> labels;
    size_t start = 0;
    for (;;) {
        size_t dot = host.find('.', start);
        if (dot == std::string_view::npos) {
            labels.push_back(host.substr(start));
            return labels;
        }
        labels.push_back(host.substr(start, dot - start));
        start = dot + 1;
    }
}

// The registrable domain of an already cleaned host.
std::string baseDomainOf(std::string_view host) {
    std::vector<std::string_view> labels = splitLabels(host);
    size_t n = labels.size();
    if (n < 2)
        return std::string(host);
    std::string_view last = labels[n - 1];
    std::string_view second = labels[n - 2];
    std::string_view third = n >= 3 ? labels[n - 3] : std::string_view();
    auto join = [](std::string_view a, std::string_view b) {
        std::string s(a);
        s.push_back('.');
        s.append(b);
        return s;
    };
    std::string lastTwo = join(second, last);
    std::string lastThree = join(third, lastTwo);

    if (n == 2 || isOneOf(last, kGenericTopLevel)) {
        if (n == 3 && (last == "com" || last == "net") && isOneOf(second, kSharedHostingLabels))
            return lastThree;
        return lastTwo;
    }
    if (last == "us") {
        if (second.size() == 2 || second == "dni" || second == "fed") {
            if (host.starts_with("www."))
                host.remove_prefix(4);
            return std::string(host);
        }
        return lastTwo;
    }
    if (isOneOf(second, kCountrySecondLevel))
        return lastThree;
    if (second == "gov" && last.size() == 2 && !third.empty())
        return lastThree;
    return lastTwo;
}

} // namespace

VantrelUrl::~VantrelUrl() = default;

bool VantrelUrl::crackUrl(const char *url, StringBuffer &host, int32_t &port, StringBuffer &login,
                          StringBuffer &password, StringBuffer &path, StringBuffer &query,
                          StringBuffer &fragment) {
    // Copied first: the url may be the text of one of the outputs.
    std::string text(url != nullptr ? url : "");
    host.clear();
    login.clear();
    password.clear();
    path.clear();
    query.clear();
    fragment.clear();
    port = 80;
    if (url == nullptr)
        return false;

    std::replace(text.begin(), text.end(), '\\', '/');
    std::string_view rest(text);

    // Only the file scheme (or no recognised scheme) can be followed by a drive letter; after
    // the network schemes "a:8080" is a one-letter host with a port.
    bool mayHaveDrive = false;
    if (startsWithNoCase(rest, "http://")) {
        rest.remove_prefix(7);
    } else if (startsWithNoCase(rest, "https://")) {
        rest.remove_prefix(8);
        port = 443;
    } else if (startsWithNoCase(rest, "file:///")) {
        rest.remove_prefix(8);
        mayHaveDrive = true;
    } else if (startsWithNoCase(rest, "ftp://")) {
        rest.remove_prefix(6);
    } else {
        mayHaveDrive = true;
    }

    // RFC 3986 section 3.2: the authority ends at the first "/", "?" or "#", so an "@" in the
    // path, query or fragment never starts a host.
    size_t authorityEnd = rest.find_first_of("/?#");
    if (authorityEnd == std::string_view::npos)
        authorityEnd = rest.size();
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view afterAuthority = rest.substr(authorityEnd);

    bool drive = mayHaveDrive && rest.size() >= 2 && isAsciiLetter(rest[0]) && rest[1] == ':';
    if (!drive) {
        // The last "@" ends the user info, so a password may hold a raw "@".
        size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            std::string_view userInfo = authority.substr(0, at);
            size_t colon = userInfo.find(':');
            if (colon != std::string_view::npos) {
                setText(login, userInfo.substr(0, colon));
                setText(password, userInfo.substr(colon + 1));
            }
            authority.remove_prefix(at + 1);
        }
        size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            readPort(authority.substr(colon + 1), port);
            authority = authority.substr(0, colon);
        }
        setText(host, authority);
        asciiLower(host);
        cleanHost(host);
    }

    // The first "#" starts the fragment, the first "?" before it the query.
    std::string_view pathText = afterAuthority;
    size_t hash = pathText.find('#');
    if (hash != std::string_view::npos) {
        setText(fragment, pathText.substr(hash + 1));
        pathText = pathText.substr(0, hash);
    }
    size_t question = pathText.find('?');
    if (question != std::string_view::npos) {
        setText(query, pathText.substr(question + 1));
        pathText = pathText.substr(0, question);
    }
    setText(path, pathText.empty() ? std::string_view("/") : pathText);
    path.trim();
    return true;
}

bool VantrelUrl::getHostFromUrl(const char *url, StringBuffer &host) {
    StringBuffer login, password, path, query, fragment;
    int32_t port = 0;
    return crackUrl(url, host, port, login, password, path, query, fragment);
}

bool VantrelUrl::getPathFromUrl(const char *url, StringBuffer &path) {
    StringBuffer host, login, password, query, fragment;
    int32_t port = 0;
    return crackUrl(url, host, port, login, password, path, query, fragment);
}

bool VantrelUrl::combineUrl(const StringBuffer &base, const StringBuffer &relative,
                            StringBuffer &out) {
    std::string rel(relative.getString());
    std::string_view relView(rel);
    if (*base.getString() == '\0' || startsWithNoCase(relView, "http:") ||
        startsWithNoCase(relView, "https:")) {
        setText(out, rel);
        return true;
    }
    std::string joined;
    if (!platform::combineUrl(base.getString(), rel.c_str(), joined)) {
        out.clear();
        return false;
    }
    setText(out, joined);
    return true;
}

void VantrelUrl::setUrlText(const char *url, StringBuffer &out) {
    out.setString(url);
}

bool VantrelUrl::urlEncode(const DataBuffer &bytes, StringBuffer &out) {
    std::string encoded = encodeForm(bytes.getData2(), bytes.getSize());
    if (encoded.size() > kMaxStringSize)
        return false;
    return out.appendN(encoded.data(), static_cast<int>(encoded.size()));
}

bool VantrelUrl::urlDecode(const StringBuffer &text, DataBuffer &out) {
    std::string decoded = decodeForm(text.getString(), static_cast<size_t>(text.getSize()));
    return out.append(decoded);
}

bool VantrelUrl::urlEncodeInPlace(StringBuffer &text) {
    std::string encoded = encodeForm(reinterpret_cast<const unsigned char *>(text.getString()),
                                     static_cast<size_t>(text.getSize()));
    if (encoded.size() > kMaxStringSize)
        return false;
    setText(text, encoded);
    return true;
}

bool VantrelUrl::urlDecodeInPlace(StringBuffer &text) {
    std::string decoded = decodeForm(text.getString(), static_cast<size_t>(text.getSize()));
    text.clear();
    return text.appendN(decoded.data(), static_cast<int>(decoded.size()));
}

void VantrelUrl::getBaseDomain(const StringBuffer &host, StringBuffer &out) {
    StringBuffer cleaned(host);
    cleanHost(cleaned);
    std::string domain = baseDomainOf(cleaned.getString());
    setText(out, domain);
}

} // namespace vantrel
