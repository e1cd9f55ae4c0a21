#include "foundation/text/StringParse.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/Memory.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vantrel {

namespace {

inline bool isBreak(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

void appendLine(ExtPtrArray &out, const char *start, size_t length) {
    char *line = static_cast<char *>(vtAlloc(length + 1));
    std::memcpy(line, start, length);
    line[length] = 0;
    out.append(line);
}

} // namespace

void StringParse::wordWrap(const char *text, int width, ExtPtrArray *out) {
    if (!text || !out || width < 1)
        return;
    // A copy, so that the text may live in a block that the caller changes meanwhile.
    const std::string copy(text);
    const size_t n = copy.size();
    const char *s = copy.c_str();
    const size_t w = static_cast<size_t>(width);
    if (n == 0) {
        appendLine(*out, s, 0);
        return;
    }
    size_t start = 0;
    while (start < n) {
        const size_t probe = start + w - 1;
        if (probe > n) {
            appendLine(*out, s + start, n - start);
            return;
        }
        // The byte that ends the line; the terminator at probe == n is never a break.
        size_t last = probe;
        if (probe == n || !isBreak(s[probe])) {
            while (last > start && !isBreak(s[last - 1]))
                --last;
            // No break between the line start and the probe: a hard cut after w bytes.
            last = last > start ? last - 1 : std::min(start + w, n) - 1;
        }
        appendLine(*out, s + start, last - start + 1);
        start = last + 1;
    }
}

} // namespace vantrel
