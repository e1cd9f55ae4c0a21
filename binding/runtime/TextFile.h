#pragma once
#include <Vantrel/String.h>

namespace Vantrel {

// The ReadFileToString and WriteStringToFile members that several public classes offer: the
// whole file's text read in the charset (null when it cannot be read), and the text written as
// the whole file in the charset. A charset without a code page means the ANSI code page.
String readFileToString(const String &path, const String &charset);
bool writeStringToFile(const String &path, const String &text, const String &charset);

} // namespace Vantrel
