/*
 * Reads and writes whole text files through XString, with path, charset and text converted by
 * VtMarshal on the way.
 */
#include "binding/runtime/TextFile.h"

#include "binding/runtime/VtMarshal.h"
#include "foundation/text/XString.h"

namespace Vantrel {

String readFileToString(const String &path, const String &charset) {
    vantrel::XString xPath = VtMarshal::ToX(path);
    vantrel::XString xCharset = VtMarshal::ToX(charset);
    vantrel::XString text;
    // A failed read gives a default String, whereas an empty text comes back from XToString as a
    // non-null empty String.
    if (!text.readFile(xPath, xCharset))
        return String();
    return VtMarshal::XToString(&text);
}

bool writeStringToFile(const String &path, const String &text, const String &charset) {
    vantrel::XString xPath = VtMarshal::ToX(path);
    vantrel::XString xText = VtMarshal::ToX(text);
    vantrel::XString xCharset = VtMarshal::ToX(charset);
    return xText.writeToFile(xPath, xCharset);
}

} // namespace Vantrel
