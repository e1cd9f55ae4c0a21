#pragma once
#include "foundation/text/StringBuffer.h"

#include <cstring>

namespace vantrel {

// Whether the text holds the marker of an RFC 2047 encoded word, "?Q?" or "?B?" in either case
// (`encoding` 'Q' or 'B'; 0 for either). Header values are tested for it on every load, so it
// jumps from '?' to '?' instead of comparing at every byte.
inline bool hasEncodedWordMarker(const StringBuffer &text, char encoding = 0) {
    const char *s = text.getString();
    const char *end = s + text.getSize();
    while (s + 2 < end) {
        const auto *q =
            static_cast<const char *>(std::memchr(s, '?', static_cast<size_t>(end - s)));
        if (!q || q + 2 >= end)
            return false;
        const char e = static_cast<char>(q[1] & ~0x20);
        if (q[2] == '?' && (encoding ? e == encoding : (e == 'Q' || e == 'B')))
            return true;
        s = q + 1;
    }
    return false;
}

} // namespace vantrel
