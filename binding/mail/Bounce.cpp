/*
 * Hands a message, given as an Email object, as MIME text or as a path, to a native ClsBounce and
 * exposes the type, address and data it reports. The getters take no message and read the same
 * native object, so call one of the Examine methods first. Examining another message on the same
 * instance uses that object again.
 */
#include <Vantrel/Bounce.h>
#include <Vantrel/Email.h>

#include "binding/runtime/LastError.h"
#include "binding/runtime/NativeAccess.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsBounce.h"
#include "include/mime/ClsEmail.h"

namespace Vantrel {

Bounce::Bounce() : m_bounce(new vantrel::ClsBounce()) {}

Bounce::~Bounce() = default;

void Bounce::Dispose() {}

// False can also mean that the argument had no native email, in which case CheckEmail is not
// called.
bool Bounce::ExamineEmail(Email *email) {
    vantrel::ClsEmail *native = NativeAccess::native(email);
    return native && m_bounce->CheckEmail(*native);
}

bool Bounce::ExamineMime(const String &mimeText) {
    vantrel::XString x = VtMarshal::ToX(mimeText);
    return m_bounce->CheckMime(x);
}

bool Bounce::ExamineEml(const String &path) {
    vantrel::XString x = VtMarshal::ToX(path);
    return m_bounce->ExamineEml(x);
}

int32_t Bounce::get_BounceType() {
    return m_bounce->get_BounceType();
}

String Bounce::get_BounceAddress() {
    vantrel::XString out;
    m_bounce->get_BounceAddr(out);
    return VtMarshal::XToString(&out);
}

String Bounce::get_BounceData() {
    vantrel::XString out;
    m_bounce->get_BounceData(out);
    return VtMarshal::XToString(&out);
}

String Bounce::get_LastErrorText() {
    return lastErrorText(*m_bounce);
}

String Bounce::get_LastErrorXml() {
    return lastErrorXml(*m_bounce);
}

String Bounce::get_LastErrorHtml() {
    return lastErrorHtml(*m_bounce);
}

bool Bounce::SaveLastError(const String &path) {
    return saveLastError(*m_bounce, path);
}

} // namespace Vantrel
