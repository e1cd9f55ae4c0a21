/*
 * Searches, replacements and small tag edits on page text held in strings, ignoring ASCII case
 * where the name begins with "i". The case-insensitive functions rest on ifind and iequals, and
 * both replace-all functions share one loop that differs only in its search. Positions are byte
 * offsets, and npos means not found.
 */
#include "web/mht/MhtText.h"
#include "foundation/text/HtmlHelp.h"
#include "foundation/text/StringBuffer.h"

#include <algorithm>
#include <cstring>

namespace vantrel::mhttext {

size_t ifind(std::string_view text, std::string_view needle, size_t from) {
    if (needle.empty())
        return from <= text.size() ? from : npos;
    // The order matters: the first test keeps the unsigned subtraction in the second from wrapping
    // around when the needle is longer than the text.
    if (needle.size() > text.size() || from > text.size() - needle.size())
        return npos;
    // Candidates are found with memchr for each case of the first character; the rest of the
    // needle is compared at each.
    const size_t last = text.size() - needle.size();
    const char *data = text.data();
    auto next = [&](char c, size_t at) -> size_t {
        if (at > last)
            return npos;
        // The range ends at the last start where the needle still fits. With 10 bytes of text and
        // a needle of 4, `last` is 6, so no comparison runs past the end.
        const void *p = std::memchr(data + at, c, last + 1 - at);
        return p ? static_cast<size_t>(static_cast<const char *>(p) - data) : npos;
    };
    const char lo = lower(needle[0]);
    const char up = (lo >= 'a' && lo <= 'z') ? static_cast<char>(lo - 'a' + 'A') : lo;
    const std::string_view rest = needle.substr(1);
    size_t nextLo = next(lo, from);
    size_t nextUp = up == lo ? npos : next(up, from);
    for (;;) {
        // The earlier of the two cursors is tried, which keeps matches in text order; after a
        // mismatch only that cursor moves on. For a character without case `nextUp` is npos from
        // the start.
        const size_t i = std::min(nextLo, nextUp);
        if (i == npos)
            return npos;
        if (iequals(text.substr(i + 1, rest.size()), rest))
            return i;
        if (i == nextLo)
            nextLo = next(lo, i + 1);
        else
            nextUp = next(up, i + 1);
    }
}

bool istarts(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

bool icontains(std::string_view text, std::string_view needle) {
    return ifind(text, needle) != npos;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        c = lower(c);
    return out;
}

namespace {

template <class Find>
int replaceWith(std::string &text, std::string_view from, std::string_view to, Find find) {
    // An empty pattern would match without advancing, and the loop below would not end.
    if (from.empty())
        return 0;
    size_t pos = find(text, from, 0);
    if (pos == npos)
        return 0;
    std::string out;
    out.reserve(text.size());
    size_t done = 0;
    int count = 0;
    while (pos != npos) {
        out.append(text, done, pos - done);
        out.append(to);
        done = pos + from.size();
        ++count;
        // The search resumes behind the match in the old text, so inserted text is not looked at
        // again. Replacing "aa" by "b" in "aaa" gives "ba" and a count of 1.
        pos = find(text, from, done);
    }
    out.append(text, done, npos);
    text.swap(out);
    return count;
}

} // namespace

int replaceAll(std::string &text, std::string_view from, std::string_view to) {
    return replaceWith(text, from, to, [](const std::string &t, std::string_view f, size_t at) {
        return t.find(f, at);
    });
}

int ireplaceAll(std::string &text, std::string_view from, std::string_view to) {
    return replaceWith(text, from, to, [](const std::string &t, std::string_view f, size_t at) {
        return ifind(t, f, at);
    });
}

bool replaceFirst(std::string &text, std::string_view from, std::string_view to) {
    const size_t pos = from.empty() ? npos : text.find(from);
    if (pos == npos)
        return false;
    text.replace(pos, from.size(), to);
    return true;
}

void trim(std::string &text) {
    const char *ws = " \t\r\n";
    const size_t first = text.find_first_not_of(ws);
    if (first == npos) {
        text.clear();
        return;
    }
    // The tail goes first, because cutting the front would shift the position found for the end.
    text.erase(text.find_last_not_of(ws) + 1);
    text.erase(0, first);
}

size_t tagEnd(std::string_view text, size_t start, bool closingQuoteEnds) {
    char quote = 0;
    bool justClosed = false;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) {
                quote = 0;
                justClosed = true;
            }
            continue;
        }
        if (c == '"' || c == '\'') {
            // In a tag ending with a doubled quote, such as a="x"", the third quote would open a
            // run that hides the closing bracket. With closingQuoteEnds it is skipped and the tag
            // ends there.
            if (!(closingQuoteEnds && justClosed))
                quote = c;
            justClosed = false;
            continue;
        }
        justClosed = false;
        if (c == '>')
            return i + 1;
    }
    return npos;
}

std::string attribute(const std::string &canonical, const char *name) {
    StringBuffer value;
    HtmlHelp::getTagAttribute(canonical.c_str(), name, value);
    return std::string(value.getString(), static_cast<size_t>(value.getSize()));
}

void setTagAttributeValue(std::string &tag, const char *name, const std::string &value) {
    // The leading space keeps "src" from matching inside "data-src".
    const std::string key = std::string(" ") + name + "=";
    const size_t at = ifind(tag, key);
    // The second condition makes sure a quote character can be read after the "=".
    if (at == npos || at + key.size() >= tag.size())
        return;
    const size_t open = at + key.size();
    const char quote = tag[open];
    const size_t close = tag.find(quote, open + 1);
    if (close == npos)
        return;
    tag.replace(open + 1, close - open - 1, value);
}

} // namespace vantrel::mhttext
