#include "foundation/core/ClsBase.h"

#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "platform/system/Fatal.h"

#include <cstring>

namespace vantrel {

namespace {

// Sets `out` from a rendered log form, with CR LF line ends when asked.
void deliverLog(StringBuffer &form, XString &out, bool crlf) {
    if (crlf)
        form.toCRLF();
    out.setFromUtf8(form.getString());
}

} // namespace

ClsBase::ClsBase() = default;

ClsBase::~ClsBase() {
    m_magic = 0;
}

void ClsBase::checkObject() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "ClsBase");
}

Logger &ClsBase::getLog() {
    checkObject();
    return m_log;
}

void ClsBase::GetTextLogX(XString &out, bool crlf) {
    checkObject();
    StringBuffer form;
    m_log.getTextLog(form);
    deliverLog(form, out, crlf);
}

void ClsBase::GetXmlLogX(XString &out, bool crlf) {
    checkObject();
    StringBuffer form;
    m_log.getXmlLog(form);
    deliverLog(form, out, crlf);
}

void ClsBase::GetHtmlLogX(XString &out, bool crlf) {
    checkObject();
    StringBuffer form;
    m_log.getHtmlLog(form);
    deliverLog(form, out, crlf);
}

void ClsBase::getTextLog(StringBuffer &out) {
    checkObject();
    m_log.getTextLog(out);
}

void ClsBase::getXmlLog(StringBuffer &out) {
    checkObject();
    m_log.getXmlLog(out);
}

void ClsBase::getHtmlLog(StringBuffer &out) {
    checkObject();
    m_log.getHtmlLog(out);
}

bool ClsBase::SaveXmlLogX(XString &path) {
    checkObject();
    // Linux paths are UTF-8 bytes, so the UTF-8 form is the path's exact form. A path with a
    // zero character inside would name a different file once cut there, so it is refused.
    const char *utf8 = path.getUtf8();
    if (std::strlen(utf8) != static_cast<size_t>(path.getSizeUtf8()))
        return false;
    return SaveXmlLog(utf8);
}

bool ClsBase::SaveXmlLog(const char *path) {
    checkObject();
    if (!path)
        return false;
    StringBuffer trimmed(path);
    trimmed.trimWhitespace();
    if (trimmed.getSize() == 0)
        return false;
    return m_log.saveXmlLog(trimmed.getString());
}

FacadeContext::FacadeContext(ClsBase &facade, const char *name) : m_log(facade.getLog()) {
    m_log.clearLog();
    m_log.enterContext(name, true);
}

FacadeContext::~FacadeContext() {
    m_log.leaveContext();
}

} // namespace vantrel
