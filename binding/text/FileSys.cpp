/*
 * Reads a text file in a given charset into a string through one native object; the other methods
 * return or save that object's last-error record.
 */
#include <Vantrel/FileSys.h>

#include "binding/runtime/LastError.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/text/XString.h"
#include "include/foundation/ClsFileSys.h"

namespace Vantrel {

FileSys::FileSys() : m_fs(new vantrel::ClsFileSys()) {}

FileSys::~FileSys() = default;

String FileSys::ReadTextFile(const String &path, const String &charset) {
    vantrel::XString xPath;
    vantrel::XString xCharset;
    vantrel::XString out;
    // Both arguments must cross before the native object is called, so a text that is too long
    // ends here and the file is not opened.
    if (!VtMarshal::StringToX(path, &xPath) || !VtMarshal::StringToX(charset, &xCharset))
        return String();
    if (!m_fs->ReadTextFile(xPath, xCharset, out))
        return String();
    return VtMarshal::XToString(&out);
}

String FileSys::get_LastError() {
    // Gives the XML form, the same as get_LastErrorXml.
    return lastErrorXml(*m_fs);
}

String FileSys::get_LastErrorText() {
    return lastErrorText(*m_fs);
}

String FileSys::get_LastErrorXml() {
    return lastErrorXml(*m_fs);
}

String FileSys::get_LastErrorHtml() {
    return lastErrorHtml(*m_fs);
}

bool FileSys::SaveLastError(const String &path) {
    return saveLastError(*m_fs, path);
}

void FileSys::Dispose() {}

} // namespace Vantrel
