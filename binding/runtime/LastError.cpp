/*
 * Moves a facade's log into public strings, or its XML form into a file. Each getter fills a
 * temporary XString and converts it with VtMarshal.
 */
#include "binding/runtime/LastError.h"

#include "binding/runtime/VtMarshal.h"
#include "foundation/core/ClsBase.h"
#include "foundation/text/XString.h"

namespace Vantrel {

String lastErrorText(vantrel::ClsBase &facade) {
    vantrel::XString x;
    facade.GetTextLogX(x, true);
    return VtMarshal::XToString(&x);
}

String lastErrorXml(vantrel::ClsBase &facade) {
    vantrel::XString x;
    facade.GetXmlLogX(x, true);
    return VtMarshal::XToString(&x);
}

String lastErrorHtml(vantrel::ClsBase &facade) {
    vantrel::XString x;
    facade.GetHtmlLogX(x, true);
    return VtMarshal::XToString(&x);
}

bool saveLastError(vantrel::ClsBase &facade, const String &path) {
    vantrel::XString x;
    // A null or empty path passes this test, leaving x empty, so SaveXmlLogX is what decides that
    // case.
    if (!VtMarshal::StringToX(path, &x))
        return false;
    return facade.SaveXmlLogX(x);
}

} // namespace Vantrel
