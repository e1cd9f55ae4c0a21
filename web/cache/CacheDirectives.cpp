/*
 * Reduces the Cache-Control fields of a response to the few values the caches act on. The fields
 * are joined with commas, the joined list is cut at commas outside quotes, and each piece is
 * folded into one result. Flags go from false to true and not back, so a later directive cannot
 * undo an earlier one. Directives with other names are ignored.
 */
#include "web/cache/CacheDirectives.h"
#include "foundation/text/StringBuffer.h"
#include "web/http/HttpResponseHeader.h"

#include <string>

namespace vantrel {

namespace {

std::string trimmed(const std::string &s) {
    const size_t start = s.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return std::string();
    return s.substr(start, s.find_last_not_of(" \t\r\n") - start + 1);
}

// A delta-seconds value: digits only; `ok` false for anything else.
int64_t secondsOf(const std::string &value, bool &ok) {
    // Eighteen digits stay below 10^18, which fits an int64_t, so the loop below cannot overflow.
    ok = !value.empty() && value.size() <= 18;
    int64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') {
            ok = false;
            return 0;
        }
        n = n * 10 + (c - '0');
    }
    return ok ? n : 0;
}

void apply(const std::string &directive, CacheDirectives &out) {
    const size_t eq = directive.find('=');
    // Without '=' eq is npos, and substr then takes the whole directive as the name.
    std::string name = trimmed(directive.substr(0, eq));
    for (char &c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
    std::string value = eq == std::string::npos ? std::string() : trimmed(directive.substr(eq + 1));
    // A quoted number counts like a bare one: max-age="60" gives 60.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    bool number = false;
    if (name == "no-store") {
        out.noStore = true;
    } else if (name == "no-cache") {
        out.noCache = true;
    } else if (name == "max-age") {
        const int64_t n = secondsOf(value, number);
        // The first max-age supplies the number, even if malformed (then 0), but a later zero
        // still sets maxAgeZero: "max-age=60, max-age=0" gives maxAge 60 and maxAgeZero true.
        if (!out.hasMaxAge) {
            out.hasMaxAge = true;
            out.maxAge = n;
        }
        out.maxAgeZero = out.maxAgeZero || (number && n == 0);
    } else if (name == "s-maxage") {
        const int64_t n = secondsOf(value, number);
        out.sMaxAgeZero = out.sMaxAgeZero || (number && n == 0);
    }
}

} // namespace

CacheDirectives CacheDirectives::parse(const char *list) {
    CacheDirectives out;
    if (!list)
        return out;
    std::string directive;
    bool quoted = false;
    for (const char *p = list;; ++p) {
        if (*p == '"')
            quoted = !quoted;
        // A comma inside quotes does not split, so no-cache="a,b" stays one directive. The closing
        // NUL ends the last piece even when a quote is still open.
        if (*p == 0 || (*p == ',' && !quoted)) {
            apply(directive, out);
            directive.clear();
            if (*p == 0)
                break;
            continue;
        }
        directive.push_back(*p);
    }
    return out;
}

CacheDirectives CacheDirectives::read(const HttpResponseHeader &header) {
    StringBuffer all;
    StringBuffer name;
    StringBuffer value;
    for (int i = 0; i < header.getNumFields(); ++i) {
        if (!header.getNameAt(i, name) || !name.equalsIgnoreCase("Cache-Control") ||
            !header.getValueAt(i, value))
            continue;
        if (all.getSize() > 0)
            all.appendChar(',');
        all.appendSb(value);
    }
    return parse(all.getString());
}

} // namespace vantrel
