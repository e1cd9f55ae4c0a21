/*
 * Forwards the calls of the public Mht to the native ClsMht in m_mht, which holds the settings and
 * does the fetching, converting and saving. Setters with one text argument go through putText, and
 * text getters through textOf. Options set on an object stay in that native object, so they must
 * be put before the call that is to use them. File targets of the save and zip methods are
 * converted by PathToX, which can refuse a name before any native work starts.
 */
#include <Vantrel/Mht.h>

#include "binding/runtime/LastError.h"
#include "binding/runtime/NativeAccess.h"
#include "binding/web/HttpShared.h"
#include "include/mime/ClsEmail.h"
#include "include/web/ClsMht.h"
#include "include/mime/ClsMime.h"

namespace Vantrel {

using namespace httpshared;

namespace {

using Setter = void (vantrel::ClsMht::*)(vantrel::XString &);

// Serves every ClsMht method that returns nothing and takes one XString by non-const reference,
// not just property setters: RemoveCustomHeader and AddExternalStyleSheet use it too. A method
// with another signature does not match Setter and needs its own forwarder.
void putText(vantrel::ClsMht &mht, Setter setter, const String &value) {
    // The native method takes a non-const reference, which cannot bind to a temporary, so the
    // converted text needs a named local. It lives only until putText returns.
    vantrel::XString x = VtMarshal::ToX(value);
    (mht.*setter)(x);
}

} // namespace

Mht::Mht() : m_mht(new vantrel::ClsMht()) {}

// Takes the pointer as it is. The methods dereference m_mht without a test, so null is not
// allowed.
Mht::Mht(vantrel::ClsMht *native) : m_mht(native) {}

Mht::~Mht() = default;

int32_t Mht::get_ConnectTimeout() {
    return m_mht->get_ConnectTimeout();
}

// The number is passed on as given; zero and negative values are not filtered here.
void Mht::put_ConnectTimeout(int32_t seconds) {
    m_mht->put_ConnectTimeout(seconds);
}

int32_t Mht::get_ReadTimeout() {
    return m_mht->get_ReadTimeout();
}

void Mht::put_ReadTimeout(int32_t seconds) {
    m_mht->put_ReadTimeout(seconds);
}

bool Mht::get_UseCids() {
    return m_mht->get_UseCids();
}

void Mht::put_UseCids(bool on) {
    m_mht->put_UseCids(on);
}

bool Mht::get_PreferMHTScripts() {
    return m_mht->get_PreferMHTScripts();
}

void Mht::put_PreferMHTScripts(bool on) {
    m_mht->put_PreferMHTScripts(on);
}

bool Mht::get_NoScripts() {
    return m_mht->get_NoScripts();
}

void Mht::put_NoScripts(bool on) {
    m_mht->put_NoScripts(on);
}

bool Mht::get_EmbedImages() {
    return m_mht->get_EmbedImages();
}

void Mht::put_EmbedImages(bool on) {
    m_mht->put_EmbedImages(on);
}

bool Mht::get_NtlmAuth() {
    return m_mht->get_NtlmAuth();
}

void Mht::put_NtlmAuth(bool on) {
    m_mht->put_NtlmAuth(on);
}

bool Mht::get_DebugTagCleaning() {
    return m_mht->get_DebugTagCleaning();
}

void Mht::put_DebugTagCleaning(bool on) {
    m_mht->put_DebugTagCleaning(on);
}

String Mht::get_WebSiteLogin() {
    return textOf([&](vantrel::XString &o) { m_mht->get_WebSiteLoginX(o); });
}

void Mht::put_WebSiteLogin(const String &login) {
    putText(*m_mht, &vantrel::ClsMht::put_WebSiteLoginX, login);
}

String Mht::get_WebSitePassword() {
    return textOf([&](vantrel::XString &o) { m_mht->get_WebSitePasswordX(o); });
}

void Mht::put_WebSitePassword(const String &password) {
    putText(*m_mht, &vantrel::ClsMht::put_WebSitePasswordX, password);
}

String Mht::get_DebugHtmlBefore() {
    return textOf([&](vantrel::XString &o) { m_mht->get_DebugHtmlBeforeX(o); });
}

void Mht::put_DebugHtmlBefore(const String &path) {
    putText(*m_mht, &vantrel::ClsMht::put_DebugHtmlBeforeX, path);
}

String Mht::get_DebugHtmlAfter() {
    return textOf([&](vantrel::XString &o) { m_mht->get_DebugHtmlAfterX(o); });
}

void Mht::put_DebugHtmlAfter(const String &path) {
    putText(*m_mht, &vantrel::ClsMht::put_DebugHtmlAfterX, path);
}

String Mht::get_BaseUrl() {
    return textOf([&](vantrel::XString &o) { m_mht->get_BaseUrlX(o); });
}

void Mht::put_BaseUrl(const String &url) {
    putText(*m_mht, &vantrel::ClsMht::put_BaseUrlX, url);
}

String Mht::get_Proxy() {
    return textOf([&](vantrel::XString &o) { m_mht->get_ProxyX(o); });
}

void Mht::put_Proxy(const String &proxy) {
    putText(*m_mht, &vantrel::ClsMht::put_ProxyX, proxy);
}

String Mht::get_Version() {
    return textOf([&](vantrel::XString &o) { m_mht->get_VersionX(o); });
}

// Two text arguments do not fit Setter, so both are converted here instead of in putText.
void Mht::AddCustomHeader(const String &name, const String &value) {
    vantrel::XString n = VtMarshal::ToX(name);
    vantrel::XString v = VtMarshal::ToX(value);
    m_mht->AddCustomHeader(n, v);
}

// Removal takes just the name and so fits putText, although it sets no property.
void Mht::RemoveCustomHeader(const String &name) {
    putText(*m_mht, &vantrel::ClsMht::RemoveCustomHeader, name);
}

void Mht::ClearCustomHeaders() {
    m_mht->ClearCustomHeaders();
}

void Mht::AddExternalStyleSheet(const String &url) {
    putText(*m_mht, &vantrel::ClsMht::AddExternalStyleSheetX, url);
}

void Mht::ExcludeImagesMatching(const String &pattern) {
    putText(*m_mht, &vantrel::ClsMht::ExcludeImagesMatchingX, pattern);
}

void Mht::RestoreDefaults() {
    m_mht->RestoreDefaults();
}

// Built on textOf, so the result is never the null that HtmlToMHT gives on failure. The caller
// receives the text the native call left in the XString, which is empty if it wrote nothing.
String Mht::GetMHT(const String &url) {
    vantrel::XString x = VtMarshal::ToX(url);
    return textOf([&](vantrel::XString &o) { m_mht->GetMHTX(x, o); });
}

String Mht::GetEML(const String &url) {
    vantrel::XString x = VtMarshal::ToX(url);
    return textOf([&](vantrel::XString &o) { m_mht->GetEMLX(x, o); });
}

// Works on HTML passed in as text, where GetMHT takes a URL. The native call answers with a bool,
// and textOrNull turns false into null, even if some text was already written to the XString.
String Mht::HtmlToMHT(const String &htmlText) {
    vantrel::XString x = VtMarshal::ToX(htmlText);
    return textOrNull([&](vantrel::XString &o) { return m_mht->HtmlToMHTX(x, o); });
}

String Mht::HtmlToEML(const String &htmlText) {
    vantrel::XString x = VtMarshal::ToX(htmlText);
    return textOrNull([&](vantrel::XString &o) { return m_mht->HtmlToEMLX(x, o); });
}

bool Mht::GetAndSaveMHT(const String &url, const String &mhtFilename) {
    vantrel::XString u = VtMarshal::ToX(url);
    vantrel::XString f;
    // The order matters: && stops at a failed path conversion, so GetAndSaveMHTX never runs with
    // an unfilled `f`. False can therefore mean a refused file name or a failed native call.
    return VtMarshal::PathToX(mhtFilename, f) && m_mht->GetAndSaveMHTX(u, f);
}

bool Mht::GetAndSaveEML(const String &url, const String &emlFilename) {
    vantrel::XString u = VtMarshal::ToX(url);
    vantrel::XString f;
    return VtMarshal::PathToX(emlFilename, f) && m_mht->GetAndSaveEMLX(u, f);
}

bool Mht::GetAndZipMHT(const String &url, const String &zipEntryFilename,
                       const String &zipFilename) {
    vantrel::XString u = VtMarshal::ToX(url);
    // The entry name is converted as plain text by ToX, while the zip file's own name goes through
    // PathToX. Only the latter can end the call early.
    vantrel::XString e = VtMarshal::ToX(zipEntryFilename);
    vantrel::XString z;
    return VtMarshal::PathToX(zipFilename, z) && m_mht->GetAndZipMHTX(u, e, z);
}

bool Mht::GetAndZipEML(const String &url, const String &zipEntryFilename,
                       const String &zipFilename) {
    vantrel::XString u = VtMarshal::ToX(url);
    vantrel::XString e = VtMarshal::ToX(zipEntryFilename);
    vantrel::XString z;
    return VtMarshal::PathToX(zipFilename, z) && m_mht->GetAndZipEMLX(u, e, z);
}

// adoptResult turns the native result into a public Mime held by unique_ptr, so the caller owns
// the wrapper and it goes away with that pointer.
std::unique_ptr<Mime> Mht::GetMime(const String &url) {
    vantrel::XString u = VtMarshal::ToX(url);
    return adoptResult<Mime>(m_mht->GetMimeX(u));
}

std::unique_ptr<Email> Mht::GetEmail(const String &url) {
    vantrel::XString u = VtMarshal::ToX(url);
    return adoptResult<Email>(m_mht->GetEmailX(u));
}

// All four arguments have the same type, so the compiler does not notice a swap. Keep the order
// equal to that of UnpackMHTX.
bool Mht::UnpackMHT(const String &mhtFilename, const String &unpackDir, const String &htmlFilename,
                    const String &partsSubDir) {
    vantrel::XString m = VtMarshal::ToX(mhtFilename);
    vantrel::XString d = VtMarshal::ToX(unpackDir);
    vantrel::XString h = VtMarshal::ToX(htmlFilename);
    vantrel::XString p = VtMarshal::ToX(partsSubDir);
    return m_mht->UnpackMHTX(m, d, h, p);
}

// The error text is read from the native object behind this Mht, so ask the same object whose call
// failed.
String Mht::get_LastErrorText() {
    return lastErrorText(*m_mht);
}

String Mht::get_LastErrorXml() {
    return lastErrorXml(*m_mht);
}

String Mht::get_LastErrorHtml() {
    return lastErrorHtml(*m_mht);
}

bool Mht::SaveLastError(const String &path) {
    return saveLastError(*m_mht, path);
}

// Leaves m_mht untouched, so the object and its settings remain usable afterwards and repeated
// calls change nothing.
void Mht::Dispose() {}

} // namespace Vantrel
