#pragma once
#include "foundation/core/VantrelObject.h"

#include <cstdint>

namespace vantrel {

class StringBuffer;

// The charset name tables: the canonical name of a Windows code page, and the code page of a
// charset name or alias as it appears in MIME parameters, META tags and encoded words.
// Stateless; every member may be used without an instance.
class CharsetNaming : public VantrelObject {
public:
    ~CharsetNaming() override;

    // Empties `name` and appends the canonical name of the code page; false (and `name` left
    // empty) for a code page without one.
    static bool codePageToCharset(uint32_t codePage, StringBuffer &name);
    // The canonical name, or null when the code page has none.
    static const char *canonicalName(uint32_t codePage);
    // The code page of a name or alias, 0 when the name is not in the table. The name is
    // trimmed of blanks, TABs, CR and LF, lower-cased and read with '_' as '-'; names shorter
    // than three bytes give 0.
    static int32_t charsetToCodePage(const char *name);
    static bool isKnownCharset(const char *name);
};

} // namespace vantrel
