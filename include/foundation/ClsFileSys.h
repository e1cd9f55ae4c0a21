#pragma once
#include "foundation/core/ClsBase.h"

namespace vantrel {

class XString;

// The facade of the public FileSys class: whole text files read and written in a named charset.
// A charset name that names no code page means the process's ANSI code page.
class ClsFileSys : public ClsBase {
public:
    ClsFileSys();
    ~ClsFileSys() override;

    // Reads the whole file and decodes it from the charset into `out`. A byte-order mark of
    // that charset (UTF-8, UTF-16LE, UTF-16BE) at the start is not part of the text. `out` is
    // cleared first and set on success; the log tells why a file could not be read.
    bool ReadTextFile(XString &path, XString &charset, XString &out);

    // Writes the text in the charset, after the byte-order mark of UTF-8, UTF-16LE or UTF-16BE,
    // as the whole file (replacing it as a whole). Nothing is logged.
    static bool WriteTextFile(XString &path, XString &charset, XString &text);
};

} // namespace vantrel
