#pragma once
#include <Vantrel/String.h>

namespace vantrel {
class ClsBase;
}

namespace Vantrel {

// The error-log members that every public class over a ClsBase facade offers: the text, XML
// and HTML forms of the facade's log with CR LF line ends, and the saving of its XML form.
String lastErrorText(vantrel::ClsBase &facade);
String lastErrorXml(vantrel::ClsBase &facade);
String lastErrorHtml(vantrel::ClsBase &facade);
// False for a null, empty or blank path and when the file cannot be written.
bool saveLastError(vantrel::ClsBase &facade, const String &path);

} // namespace Vantrel
