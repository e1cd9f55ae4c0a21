#pragma once

namespace vantrel {

class ExtPtrArray;

// Stateless text splitting helpers.
class StringParse {
public:
    virtual ~StringParse() = default;

    // Appends the lines of the text wrapped at `width` bytes to `out`, each a new zero-terminated
    // block from vtAlloc that the array's owner frees (ExtPtrArray::deleteAll). From the start
    // of a line the byte at width - 1 is examined: past the end, the rest is the last line; a
    // blank, TAB, CR or LF ends the line (and is kept in it); otherwise the line ends after the
    // last such byte before it, or is cut after `width` bytes when there is none. An empty
    // text gives one empty line; a null text or array or a width below 1 gives nothing.
    static void wordWrap(const char *text, int width, ExtPtrArray *out);
};

} // namespace vantrel
