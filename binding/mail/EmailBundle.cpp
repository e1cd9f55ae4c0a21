/*
 * Puts the public EmailBundle class over a native ClsEmailBundle held in m_bundle. Both
 * constructors leave that member non-null, so the methods use it without a test. Email arguments
 * are unwrapped to native pointers and text is converted to XString on the way down; native
 * results come back as wrappers through adoptResult or as String. The last-error members read from
 * the same native object.
 */
#include <Vantrel/EmailBundle.h>

#include "binding/runtime/LastError.h"
#include "binding/runtime/NativeAccess.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "include/mime/ClsEmailBundle.h"
#include "include/foundation/ClsStringArray.h"

namespace Vantrel {

EmailBundle::EmailBundle() : m_bundle(new vantrel::ClsEmailBundle()) {}

// A null argument is replaced by a new native bundle, which keeps m_bundle non-null for the other
// methods.
EmailBundle::EmailBundle(vantrel::ClsEmailBundle *native)
    : m_bundle(native ? native : new vantrel::ClsEmailBundle()) {}

EmailBundle::~EmailBundle() = default;

int32_t EmailBundle::get_MessageCount() {
    return m_bundle->get_MessageCount();
}

bool EmailBundle::AddEmail(Email *email) {
    return m_bundle->AddEmail(NativeAccess::native(email));
}

// The index goes down as given; no range check happens at this level.
std::unique_ptr<Email> EmailBundle::GetEmail(int32_t index) {
    return adoptResult<Email>(m_bundle->GetEmail(index));
}

bool EmailBundle::RemoveEmail(Email *email) {
    return m_bundle->RemoveEmail(NativeAccess::native(email));
}

std::unique_ptr<StringArray> EmailBundle::GetUidls() {
    return adoptResult<StringArray>(m_bundle->GetUidls());
}

void EmailBundle::SortBySubject(bool ascending) {
    m_bundle->SortBySubject(ascending);
}

void EmailBundle::SortBySender(bool ascending) {
    m_bundle->SortBySender(ascending);
}

void EmailBundle::SortByRecipient(bool ascending) {
    m_bundle->SortByRecipient(ascending);
}

void EmailBundle::SortByDate(bool ascending) {
    m_bundle->SortByDate(ascending);
}

String EmailBundle::GetXml() {
    vantrel::XString out;
    m_bundle->GetXmlX(out);
    return VtMarshal::XToString(&out);
}

// PathToX can refuse the filename, and the short-circuit then returns false before the native
// bundle is asked to write to a half-converted path.
bool EmailBundle::SaveXml(const String &filename) {
    vantrel::XString x;
    return VtMarshal::PathToX(filename, x) && m_bundle->SaveXmlX(x);
}

bool EmailBundle::LoadXmlString(const String &xmlStr) {
    vantrel::XString x = VtMarshal::ToX(xmlStr);
    return m_bundle->LoadXmlStringX(x);
}

bool EmailBundle::LoadXml(const String &filename) {
    vantrel::XString x;
    return VtMarshal::PathToX(filename, x) && m_bundle->LoadXmlX(x);
}

String EmailBundle::get_LastErrorText() {
    return lastErrorText(*m_bundle);
}

String EmailBundle::get_LastErrorXml() {
    return lastErrorXml(*m_bundle);
}

String EmailBundle::get_LastErrorHtml() {
    return lastErrorHtml(*m_bundle);
}

bool EmailBundle::SaveLastError(const String &path) {
    return saveLastError(*m_bundle, path);
}

// Changes nothing, so the bundle can still be used after this call.
void EmailBundle::Dispose() {}

} // namespace Vantrel
