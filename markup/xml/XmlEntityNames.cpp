// XML 1.0 (W3C Recommendation, Fifth Edition), section 4.2: entity declarations.
#include "markup/xml/XmlEntityNames.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

namespace {

inline bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The end of the construct that begins at p with `open` and ends with `close`, or `end`.
const char *skipPast(const char *p, const char *end, const char *open, const char *close) {
    const size_t n = std::strlen(close);
    for (const char *q = p + std::strlen(open); end - q >= static_cast<ptrdiff_t>(n); ++q) {
        if (std::memcmp(q, close, n) == 0)
            return q + n;
    }
    return end;
}

inline bool beginsWith(const char *p, const char *end, const char *word) {
    const size_t n = std::strlen(word);
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

bool isPredefined(std::string_view name) {
    return name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos";
}

} // namespace

void XmlEntityNames::read(const char *text, size_t length) {
    const char *p = text;
    const char *end = text + length;
    while (p < end) {
        const char c = *p;
        if (c == '"' || c == '\'') {
            const void *close = std::memchr(p + 1, c, static_cast<size_t>(end - p - 1));
            p = close ? static_cast<const char *>(close) + 1 : end;
        } else if (beginsWith(p, end, "<!--")) {
            p = skipPast(p, end, "<!--", "-->");
        } else if (beginsWith(p, end, "<?")) {
            p = skipPast(p, end, "<?", "?>");
        } else if (beginsWith(p, end, "<!ENTITY") && end - p > 8 && isSpace(p[8])) {
            p += 8;
            while (p < end && isSpace(*p))
                ++p;
            if (p < end && *p == '%')
                continue;
            const char *name = p;
            while (p < end && !isSpace(*p) && *p != '"' && *p != '\'' && *p != '>' && *p != '<')
                ++p;
            const std::string_view found(name, static_cast<size_t>(p - name));
            if (!found.empty() && !isPredefined(found)) {
                m_names.emplace(found);
                m_longest = std::max(m_longest, found.size());
            }
        } else {
            ++p;
        }
    }
}

bool XmlEntityNames::referenceAfter(const char *name, const char *end) const {
    if (m_names.empty() || name >= end)
        return false;
    // The look ends at the first byte no name holds, so that the looks at the references of
    // a text never cover the same bytes twice.
    const char *limit = name + std::min(static_cast<size_t>(end - name), m_longest + 1);
    const char *semi = name;
    while (semi < limit && *semi != ';' && *semi != '&' && *semi != '<' && !isSpace(*semi))
        ++semi;
    if (semi >= limit || *semi != ';' || semi == name)
        return false;
    return m_names.find(std::string_view(name, static_cast<size_t>(semi - name))) != m_names.end();
}

} // namespace vantrel
