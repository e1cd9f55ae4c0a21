// Reference resolution per RFC 3986 section 5.2.
#include "platform/net/UrlResolver.h"

#include <string_view>

namespace vantrel::platform {

namespace {

// The five components of RFC 3986 section 3; an undefined component differs from an empty one.
struct UriParts {
    // The flags keep "present but empty" apart from "absent": a reference "a?" has a query of
    // length zero while "a" has none, and the final joining writes the "?" only for the first.
    bool hasScheme = false;
    bool hasAuthority = false;
    bool hasQuery = false;
    bool hasFragment = false;
    // The views point into the string given to split, so that string must outlive the struct.
    std::string_view scheme;
    std::string_view authority;
    std::string_view path;
    std::string_view query;
    std::string_view fragment;
};

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool isScheme(std::string_view s) {
    if (s.empty() || !isAlpha(s[0]))
        return false;
    for (char c : s)
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

// Splits like the expression of Appendix B, except that a prefix before ":" counts as a scheme
// only when it has the scheme syntax (so "1a:b" is a relative path).
UriParts split(std::string_view s) {
    UriParts p;
    // The first delimiter decides: in "a/b:c" the slash comes before the colon, so there is no
    // scheme and the text stays a path.
    size_t stop = s.find_first_of(":/?#");
    if (stop != std::string_view::npos && s[stop] == ':' && isScheme(s.substr(0, stop))) {
        p.hasScheme = true;
        p.scheme = s.substr(0, stop);
        s.remove_prefix(stop + 1);
    }
    if (s.starts_with("//")) {
        s.remove_prefix(2);
        // The authority ends at the first "/", "?" or "#", which stays in s for the steps below;
        // "//h?q" gives authority "h" and an empty path.
        size_t end = s.find_first_of("/?#");
        if (end == std::string_view::npos)
            end = s.size();
        p.hasAuthority = true;
        p.authority = s.substr(0, end);
        s.remove_prefix(end);
    }
    // The fragment is cut before the query because it may hold a "?" itself: "p#x?y" gives path
    // "p" and fragment "x?y", with no query.
    size_t hash = s.find('#');
    if (hash != std::string_view::npos) {
        p.hasFragment = true;
        p.fragment = s.substr(hash + 1);
        s = s.substr(0, hash);
    }
    size_t question = s.find('?');
    if (question != std::string_view::npos) {
        p.hasQuery = true;
        p.query = s.substr(question + 1);
        s = s.substr(0, question);
    }
    p.path = s;
    return p;
}

// Drops the last segment and its "/" from the output buffer (rule 2C of section 5.2.4).
void popSegment(std::string &out) {
    // Without a slash the whole buffer is dropped, and an empty buffer stays empty, so surplus
    // ".." segments have no effect.
    size_t slash = out.rfind('/');
    out.resize(slash == std::string::npos ? 0 : slash);
}

// Moves segments from the front of in to out. For "/a/b/../c", out grows to "/a/b", the "/.."
// takes it back to "/a", and "/c" then gives "/a/c". Each turn shortens in, so the loop ends.
std::string removeDots(std::string_view in) {
    static constexpr std::string_view kSlash = "/";
    std::string out;
    out.reserve(in.size());
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = kSlash;
        } else if (in.starts_with("/../")) {
            in.remove_prefix(3);
            popSegment(out);
        } else if (in == "/..") {
            in = kSlash;
            popSegment(out);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // The search starts at 1 so that a leading slash belongs to its segment and at least
            // one character is taken.
            size_t next = in.find('/', 1);
            if (next == std::string_view::npos)
                next = in.size();
            out.append(in.substr(0, next));
            in.remove_prefix(next);
        }
    }
    return out;
}

// Section 5.2.3: the reference's path appended to the base path's directory.
std::string merge(const UriParts &base, std::string_view relativePath) {
    std::string merged;
    if (base.hasAuthority && base.path.empty()) {
        merged = "/";
    } else {
        size_t slash = base.path.rfind('/');
        if (slash != std::string_view::npos)
            merged.assign(base.path.substr(0, slash + 1));
    }
    merged.append(relativePath);
    return merged;
}

} // namespace

std::string removeDotSegments(const std::string &path) {
    return removeDots(path);
}

// Neither input may point into out, since it is cleared before they are read.
bool combineUrl(const char *base, const char *relative, std::string &out, size_t maxLength) {
    out.clear();
    if (base == nullptr || relative == nullptr)
        return false;
    UriParts b = split(base);
    if (!b.hasScheme)
        return false;
    UriParts r = split(relative);

    // Section 5.2.2, strict: a reference with a scheme is never read as relative.
    std::string_view scheme = b.scheme;
    std::string_view authority = b.authority;
    bool hasAuthority = b.hasAuthority;
    std::string path;
    std::string_view query;
    bool hasQuery = false;
    if (r.hasScheme) {
        scheme = r.scheme;
        hasAuthority = r.hasAuthority;
        authority = r.authority;
        path = removeDots(r.path);
        hasQuery = r.hasQuery;
        query = r.query;
    } else if (r.hasAuthority) {
        hasAuthority = true;
        authority = r.authority;
        path = removeDots(r.path);
        hasQuery = r.hasQuery;
        query = r.query;
    } else if (r.path.empty()) {
        // An empty reference path keeps the base path as it is, without removing dots; a lone "?"
        // in the reference still replaces the base query by an empty one.
        path.assign(b.path);
        hasQuery = r.hasQuery || b.hasQuery;
        query = r.hasQuery ? r.query : b.query;
    } else {
        path = removeDots(r.path.starts_with('/') ? std::string(r.path) : merge(b, r.path));
        hasQuery = r.hasQuery;
        query = r.query;
    }

    // Section 5.3: recomposition.
    std::string joined;
    joined.reserve(scheme.size() + authority.size() + path.size() + query.size() +
                   r.fragment.size() + 5);
    joined.append(scheme).push_back(':');
    if (hasAuthority)
        joined.append("//").append(authority);
    joined.append(path);
    if (hasQuery)
        joined.append("?").append(query);
    if (r.hasFragment)
        joined.append("#").append(r.fragment);
    // The result is built aside and swapped in last, so one that is too long leaves out empty.
    if (joined.size() > maxLength)
        return false;
    out.swap(joined);
    return true;
}

} // namespace vantrel::platform
