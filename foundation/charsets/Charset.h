#pragma once
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

// A charset as the library carries it: a Windows code page and its canonical name.
// Either both are empty/0, or the code page is non-zero and the name is its canonical name
// (empty for the few code pages that have none).
class Charset : public VantrelObject {
public:
    Charset();
    ~Charset() override;

    void copy(const Charset &other);
    // Never null; empty when unset.
    const char *getName() const;
    int32_t getCodePage() const;
    void clear();
    // Stores a code page that has a canonical name; any other code page clears.
    void setByCodePage(int32_t codePage);
    // Null changes nothing; "default" and "x-user-defined" (exactly so) clear; "ansi" and "oem"
    // in any case take the process's ANSI and OEM code pages; an unknown name clears; a known
    // one sets its code page and that code page's canonical name.
    void setByName(const char *name);
    // Whether text in this code page may use more than one byte per character (the CJK, Thai,
    // UTF-16, EBCDIC DBCS and the 50000-and-above families).
    bool isMultiByte() const;

private:
    StringBuffer m_name;
    int32_t m_codePage = 0;
};

} // namespace vantrel
