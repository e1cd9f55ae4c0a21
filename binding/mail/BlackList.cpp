/*
 * Keeps a list of banned domains in a native ClsBlackList and tests text, HTML and emails against
 * it. Public strings become XString on the way in, and results come back either as a bool, as text
 * through an XString, or in a StringArray supplied by the caller. Methods that take an Email or
 * StringArray first fetch its native object and return false if there is none. The domains, the
 * two ban switches and the last error all sit in the same native object.
 */
#include <Vantrel/BlackList.h>
#include <Vantrel/Email.h>
#include <Vantrel/StringArray.h>

#include "binding/runtime/LastError.h"
#include "binding/runtime/NativeAccess.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsBlackList.h"
#include "include/mime/ClsEmail.h"
#include "include/foundation/ClsStringArray.h"

namespace Vantrel {

BlackList::BlackList() : m_list(new vantrel::ClsBlackList()) {}

BlackList::~BlackList() = default;

void BlackList::Dispose() {}

bool BlackList::AddDomains(const String &domains) {
    vantrel::XString x = VtMarshal::ToX(domains);
    return m_list->AddDomainsX(x);
}

bool BlackList::RemoveDomains(const String &domains) {
    vantrel::XString x = VtMarshal::ToX(domains);
    return m_list->RemoveDomainsX(x);
}

bool BlackList::IsBlackListed(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    return m_list->IsBlackListedX(x);
}

bool BlackList::ContainsBlackListedDomain(const String &html) {
    vantrel::XString x = VtMarshal::ToX(html);
    return m_list->ContainsBlackListedDomainX(x);
}

// The native call takes a reference, so the pointer is tested before it is dereferenced. False
// therefore means either that the native check found nothing or that there was no native email to
// check.
bool BlackList::IsEmailBlackListed(Email *email) {
    vantrel::ClsEmail *native = NativeAccess::native(email);
    return native && m_list->ContainsBlackListedDomain(*native);
}

// The output array is checked first, so without one the text is neither converted nor scanned. The
// results go into the caller's own native array, not into a new one.
bool BlackList::ExtractDomains(const String &text, StringArray *domains) {
    vantrel::ClsStringArray *out = NativeAccess::native(domains);
    if (!out)
        return false;
    vantrel::XString x = VtMarshal::ToX(text);
    return m_list->ExtractDomainsX(x, *out);
}

// Both pointers must be non-null before either is dereferenced; the order of the && operands
// guarantees this.
bool BlackList::ExtractEmailDomains(Email *email, StringArray *domains) {
    vantrel::ClsEmail *native = NativeAccess::native(email);
    vantrel::ClsStringArray *out = NativeAccess::native(domains);
    return native && out && m_list->ExtractDomains(*native, *out);
}

bool BlackList::ExtractEmailIpAddresses(Email *email, StringArray *addresses) {
    vantrel::ClsEmail *native = NativeAccess::native(email);
    vantrel::ClsStringArray *out = NativeAccess::native(addresses);
    return native && out && m_list->ExtractIpAddresses(*native, *out);
}

// No success flag reaches the caller. The result is the text of out after the native call, so a
// lookup that writes nothing gives the text of a fresh XString.
String BlackList::DomainToIpAddress(const String &domain) {
    vantrel::XString x = VtMarshal::ToX(domain);
    vantrel::XString out;
    m_list->GetIpAddressX(x, out);
    return VtMarshal::XToString(&out);
}

// The index is passed on without a range check here, and as in DomainToIpAddress the result
// carries no failure flag.
String BlackList::GetDomain(int32_t index) {
    vantrel::XString out;
    m_list->GetDomainX(index, out);
    return VtMarshal::XToString(&out);
}

int32_t BlackList::get_Count() {
    return m_list->get_Count();
}

bool BlackList::get_BanDotInfo() {
    return m_list->get_BanDotInfo();
}

void BlackList::put_BanDotInfo(bool ban) {
    m_list->put_BanDotInfo(ban);
}

bool BlackList::get_BanDotBiz() {
    return m_list->get_BanDotBiz();
}

void BlackList::put_BanDotBiz(bool ban) {
    m_list->put_BanDotBiz(ban);
}

void BlackList::put_FilePassPhrase(const String &phrase) {
    vantrel::XString x = VtMarshal::ToX(phrase);
    m_list->put_FilePassPhrase(x);
}

bool BlackList::Load(const String &path) {
    vantrel::XString x = VtMarshal::ToX(path);
    return m_list->Load(x);
}

bool BlackList::Save(const String &path) {
    vantrel::XString x = VtMarshal::ToX(path);
    return m_list->Save(x);
}

bool BlackList::Export(const String &path) {
    vantrel::XString x = VtMarshal::ToX(path);
    return m_list->ExportTextFileX(x);
}

// The native import takes the text file first and the blacklist file second, so keep this order;
// both are plain strings and a swap would still compile.
bool BlackList::Convert(const String &textPath, const String &blackListPath) {
    vantrel::XString text = VtMarshal::ToX(textPath);
    vantrel::XString file = VtMarshal::ToX(blackListPath);
    return m_list->ImportTextFileX(text, file);
}

String BlackList::get_LastErrorText() {
    return lastErrorText(*m_list);
}

String BlackList::get_LastErrorXml() {
    return lastErrorXml(*m_list);
}

String BlackList::get_LastErrorHtml() {
    return lastErrorHtml(*m_list);
}

bool BlackList::SaveLastError(const String &path) {
    return saveLastError(*m_list, path);
}

} // namespace Vantrel
